list(APPEND STARTER_SOURCES src/viewer/processes.cpp)
list(APPEND STARTER_POSIX_SOURCES src/viewer/processes_posix.cpp)
list(APPEND STARTER_WIN32_SOURCES src/viewer/processes_win32.cpp)
