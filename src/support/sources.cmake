list(APPEND STARTER_SOURCES
  src/support/decimal.cpp
  src/support/directories.cpp
  src/support/files.cpp
  src/support/http_date.cpp
  src/support/log.cpp
  src/support/masking.cpp
  src/support/path_cuts.cpp
  src/support/system_log.cpp
  src/support/exit_observer.cpp
)
list(APPEND STARTER_POSIX_SOURCES
  src/support/files_posix.cpp
  src/support/fitness_posix.cpp
  src/support/log_posix.cpp
  src/support/system_errors_posix.cpp
  src/support/system_log_posix.cpp
  src/support/temporary_folder_plan_posix.cpp
  src/support/user_folders_posix.cpp
  src/support/system_posix.cpp
)
list(APPEND STARTER_WIN32_SOURCES
  src/support/files_win32.cpp
  src/support/folder_access_win32.cpp
  src/support/fitness_win32.cpp
  src/support/log_win32.cpp
  src/support/system_paths_win32.cpp
  src/support/system_log_win32.cpp
  src/support/temporary_folder_plan_win32.cpp
  src/support/system_win32.cpp
)
