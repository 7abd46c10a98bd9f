// libcurl is not linked into the starter: it is loaded when the first HTTP(S)
// exchange needs it, so that a hand-over never loads it and the libraries it
// pulls in. curl_library_posix.cpp defines the libcurl (and libssl) entry
// points the transport calls; each forwards through a table filled on first use.
#pragma once

#include <string>

// Loads the system's libcurl (soname libcurl.so.4, built on OpenSSL 3) once.
// False, with the reason in `problem`, when it cannot be loaded; every entry
// point then fails as libcurl does when it cannot start.
bool loadCurlLibrary(std::string& problem);
