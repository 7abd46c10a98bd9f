list(APPEND STARTER_SOURCES
  src/startup/aes_crypto.cpp
  src/startup/aes_parameters.cpp
  src/startup/command_line.cpp
  src/startup/entry.cpp
  src/startup/modes.cpp
  src/startup/option_readers.cpp
  src/startup/option_table.cpp
  src/startup/passphrase_block.cpp
  src/startup/run_sequence.cpp
  src/startup/signature.cpp
  src/startup/site_configuration.cpp
  src/startup/start_options.cpp
)
list(APPEND STARTER_POSIX_SOURCES src/startup/aes_crypto_posix.cpp src/startup/signature_posix.cpp)
list(APPEND STARTER_WIN32_SOURCES src/startup/aes_crypto_win32.cpp src/startup/signature_win32.cpp)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/json-parser.cmake)
list(APPEND STARTER_POSIX_LIBRARIES json_parser)
list(APPEND STARTER_WIN32_LIBRARIES wintrust json_parser crypt32 bcrypt)
