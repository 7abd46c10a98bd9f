list(APPEND STARTER_SOURCES
  src/transport/file_server_client.cpp
  src/transport/http_client.cpp
  src/transport/server_address.cpp
  src/transport/site_text_check.cpp
)
list(APPEND STARTER_POSIX_SOURCES
  src/transport/curl_library_posix.cpp
  src/transport/http_transport_posix.cpp
)
list(APPEND STARTER_WIN32_SOURCES
  src/transport/http_transport_win32.cpp
  src/transport/refused_certificate_win32.cpp
)
if(NOT WIN32)
  # Only libcurl's headers: the library itself (and libssl with it) is loaded
  # with dlopen when an update needs HTTP, see src/transport/curl_library.h.
  find_package(CURL REQUIRED)
  include_directories(${CURL_INCLUDE_DIRS})
  list(APPEND STARTER_POSIX_LIBRARIES ${CMAKE_DL_LIBS})
endif()
list(APPEND STARTER_WIN32_LIBRARIES winhttp crypt32)
