list(APPEND STARTER_SOURCES src/net/native_socket.cpp)
list(APPEND STARTER_POSIX_SOURCES src/net/native_socket_posix.cpp)
list(APPEND STARTER_WIN32_SOURCES src/net/native_socket_win32.cpp)
list(APPEND STARTER_WIN32_LIBRARIES ws2_32)

list(APPEND STARTER_SOURCES
  src/net/bridge_origin.cpp
  src/net/bridge_pages.cpp
  src/net/http_bridge.cpp
  src/net/line_reader.cpp
  src/net/query_table.cpp
  src/net/remote_message.cpp
  src/net/service_audit.cpp
  ${CMAKE_BINARY_DIR}/generated/bridge_icon.cpp
)

# The served icon, built into the program as a byte array.
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/generated/bridge_icon.cpp
  COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_CURRENT_SOURCE_DIR}/resources/favicon.ico
          -DOUTPUT=${CMAKE_BINARY_DIR}/generated/bridge_icon.cpp -DNAME=bridgeIcon
          -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed-file.cmake
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/resources/favicon.ico
          ${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed-file.cmake
  VERBATIM)
