list(APPEND STARTER_SOURCES
  src/update/block_index.cpp
  src/update/block_match.cpp
  src/update/byte_ranges.cpp
  src/update/delta_download.cpp
  src/update/download.cpp
  src/update/download_policy.cpp
  src/update/executable_kind.cpp
  src/update/fleet_events.cpp
  src/update/fleet_report.cpp
  src/update/download_progress.cpp
  src/update/install_download.cpp
  src/update/installed_check.cpp
  src/update/kept_index.cpp
  src/update/ordered_build.cpp
  src/update/line_record.cpp
  src/update/previous_build.cpp
  src/update/phased_rollout.cpp
  src/update/record_file.cpp
  src/update/refused_build.cpp
  src/update/resume_file.cpp
  src/update/sha256.cpp
  src/update/tagging.cpp
  src/update/update_attempt.cpp
  src/update/update_driver.cpp
  src/update/update_files.cpp
)
list(APPEND STARTER_POSIX_SOURCES
  src/update/sha256_posix.cpp
  src/update/executable_kind_posix.cpp
  src/update/phased_rollout_posix.cpp
  src/update/download_progress_posix.cpp
  src/update/resume_file_posix.cpp
  src/update/update_files_posix.cpp
)
list(APPEND STARTER_WIN32_SOURCES
  src/update/sha256_win32.cpp
  src/update/executable_kind_win32.cpp
  src/update/phased_rollout_win32.cpp
  src/update/download_progress_win32.cpp
  src/update/resume_file_win32.cpp
  src/update/update_files_win32.cpp
)
list(APPEND STARTER_WIN32_LIBRARIES comctl32 bcrypt)
