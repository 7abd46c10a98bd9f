list(APPEND STARTER_SOURCES src/update/file_server_client.cpp)
