list(APPEND STARTER_SOURCES src/signature/signature.cpp)
list(APPEND STARTER_POSIX_SOURCES src/signature/signature_posix.cpp src/signature/trust_store_posix.cpp
  src/signature/trust_store_description_posix.cpp)
list(APPEND STARTER_WIN32_SOURCES src/signature/signature_win32.cpp
  src/signature/trust_store_description_win32.cpp)
list(APPEND STARTER_WIN32_LIBRARIES wintrust crypt32 version)
