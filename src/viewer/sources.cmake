list(APPEND STARTER_SOURCES
  src/viewer/checked_start.cpp
  src/viewer/control_socket.cpp
  src/viewer/pipe_client.cpp
  src/viewer/port_owner.cpp
  src/viewer/processes.cpp
  src/viewer/tcp_rows.cpp
  src/viewer/this_machine.cpp
  src/viewer/viewer_command_line.cpp
)
list(APPEND STARTER_POSIX_SOURCES
  src/viewer/checked_start_posix.cpp
  src/viewer/detached_start_posix.cpp
  src/viewer/pipe_client_posix.cpp
  src/viewer/tcp_table_posix.cpp
  src/viewer/port_owner_posix.cpp
  src/viewer/process_owner_posix.cpp
  src/viewer/processes_posix.cpp
  src/viewer/this_machine_posix.cpp
)
list(APPEND STARTER_WIN32_SOURCES
  src/viewer/checked_start_win32.cpp
  src/viewer/detached_start_win32.cpp
  src/viewer/pipe_client_win32.cpp
  src/viewer/tcp_table_win32.cpp
  src/viewer/port_owner_win32.cpp
  src/viewer/process_owner_win32.cpp
  src/viewer/processes_win32.cpp
  src/viewer/this_machine_win32.cpp
)
list(APPEND STARTER_WIN32_LIBRARIES ws2_32 iphlpapi)
