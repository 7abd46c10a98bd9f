list(APPEND STARTER_SOURCES
  src/support/directories.cpp
  src/support/files.cpp
  src/support/log.cpp
  src/support/masking.cpp
)
list(APPEND STARTER_POSIX_SOURCES
  src/support/files_posix.cpp
  src/support/log_posix.cpp
  src/support/system_errors_posix.cpp
  src/support/system_posix.cpp
)
list(APPEND STARTER_WIN32_SOURCES
  src/support/files_win32.cpp
  src/support/log_win32.cpp
  src/support/system_win32.cpp
)
