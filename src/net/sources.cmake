list(APPEND STARTER_SOURCES
  src/net/bridge_pages.cpp
  src/net/query_table.cpp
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
