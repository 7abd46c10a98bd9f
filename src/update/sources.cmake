list(APPEND STARTER_SOURCES
  src/update/directories.cpp
  src/update/download.cpp
  src/update/download_policy.cpp
  src/update/download_progress.cpp
  src/update/file_server_client.cpp
  src/update/http_client.cpp
  src/update/record_file.cpp
  src/update/resume_file.cpp
  src/update/server_address.cpp
  src/update/tagging.cpp
  src/update/update_driver.cpp
  src/update/update_files.cpp
)
list(APPEND STARTER_POSIX_SOURCES
  src/update/curl_library_posix.cpp
  src/update/download_progress_posix.cpp
  src/update/http_transport_posix.cpp
  src/update/resume_file_posix.cpp
  src/update/update_files_posix.cpp
)
list(APPEND STARTER_WIN32_SOURCES
  src/update/download_progress_win32.cpp
  src/update/http_transport_win32.cpp
  src/update/resume_file_win32.cpp
  src/update/update_files_win32.cpp
)
if(NOT WIN32)
  # Only libcurl's headers: the library itself (and libssl with it) is loaded
  # with dlopen when an update needs HTTP, see src/update/curl_library.h.
  find_package(CURL REQUIRED)
  include_directories(${CURL_INCLUDE_DIRS})
  list(APPEND STARTER_POSIX_LIBRARIES ${CMAKE_DL_LIBS})
endif()
list(APPEND STARTER_WIN32_LIBRARIES comctl32 winhttp)
