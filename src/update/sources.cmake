list(APPEND STARTER_SOURCES
  src/update/http_client.cpp
  src/update/server_address.cpp
)
list(APPEND STARTER_POSIX_SOURCES src/update/http_transport_posix.cpp)
list(APPEND STARTER_WIN32_SOURCES src/update/http_transport_win32.cpp)
if(NOT WIN32)
  find_package(CURL REQUIRED)
  find_package(OpenSSL 3 REQUIRED COMPONENTS SSL Crypto)
  list(APPEND STARTER_POSIX_LIBRARIES CURL::libcurl OpenSSL::SSL)
endif()
list(APPEND STARTER_WIN32_LIBRARIES winhttp)
list(APPEND STARTER_SOURCES src/update/file_server_client.cpp)
