list(APPEND STARTER_SOURCES src/net/native_socket.cpp)
list(APPEND STARTER_POSIX_SOURCES src/net/native_socket_posix.cpp)
list(APPEND STARTER_WIN32_SOURCES src/net/native_socket_win32.cpp)
list(APPEND STARTER_WIN32_LIBRARIES ws2_32)
