list(APPEND STARTER_SOURCES
  src/startup/entry.cpp
  src/startup/modes.cpp
  src/startup/request_start.cpp
  src/startup/run_sequence.cpp
  src/startup/start_or_hand_over.cpp
)
