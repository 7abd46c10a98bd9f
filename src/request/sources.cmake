list(APPEND STARTER_SOURCES
  src/request/aes_crypto.cpp
  src/request/aes_parameters.cpp
  src/request/bridge_origins.cpp
  src/request/command_line.cpp
  src/request/option_readers.cpp
  src/request/option_table.cpp
  src/request/passphrase_block.cpp
  src/request/site_configuration.cpp
  src/request/site_configuration_check.cpp
  src/request/site_protections.cpp
  src/request/site_text_words.cpp
  src/request/start_options.cpp
)
list(APPEND STARTER_POSIX_SOURCES src/request/aes_crypto_posix.cpp)
list(APPEND STARTER_WIN32_SOURCES src/request/aes_crypto_win32.cpp)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/json-parser.cmake)
list(APPEND STARTER_POSIX_LIBRARIES json_parser)
list(APPEND STARTER_WIN32_LIBRARIES json_parser crypt32 bcrypt)
