list(APPEND STARTER_SOURCES
  src/update/server_address.cpp
)
