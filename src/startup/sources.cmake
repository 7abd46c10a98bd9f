list(APPEND STARTER_SOURCES
  src/startup/aes_parameters.cpp
  src/startup/command_line.cpp
  src/startup/entry.cpp
  src/startup/modes.cpp
  src/startup/option_readers.cpp
  src/startup/option_table.cpp
  src/startup/run_sequence.cpp
  src/startup/signature.cpp
  src/startup/site_configuration.cpp
  src/startup/start_options.cpp
)
list(APPEND STARTER_POSIX_SOURCES src/startup/signature_posix.cpp)
list(APPEND STARTER_WIN32_SOURCES src/startup/signature_win32.cpp)
list(APPEND STARTER_WIN32_LIBRARIES wintrust)
