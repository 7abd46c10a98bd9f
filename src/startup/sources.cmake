list(APPEND STARTER_SOURCES
  src/startup/background_update.cpp
  src/startup/diagnose.cpp
  src/startup/diagnose_address.cpp
  src/startup/diagnose_viewer.cpp
  src/startup/entry.cpp
  src/startup/first_start.cpp
  src/startup/modes.cpp
  src/startup/request_start.cpp
  src/startup/run_sequence.cpp
  src/startup/self_report.cpp
  src/startup/start_lock.cpp
  src/startup/start_or_hand_over.cpp
  src/startup/update_lock.cpp
  src/startup/viewer_start.cpp
)
list(APPEND STARTER_POSIX_SOURCES
  src/startup/self_report_posix.cpp
  src/startup/start_lock_posix.cpp
)
list(APPEND STARTER_WIN32_SOURCES
  src/startup/self_report_win32.cpp
  src/startup/start_lock_win32.cpp
)
