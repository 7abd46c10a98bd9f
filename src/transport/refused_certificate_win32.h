// What WinHTTP knows of the certificate of a request's server after a secure failure.
#pragma once

#include "transport/http_transport.h"

#include <windows.h>
#include <winhttp.h>

#include <optional>

// The server certificate of `request`; absent when WinHTTP kept none.
std::optional<http::RefusedCertificate> refusedServerCertificate(HINTERNET request);
