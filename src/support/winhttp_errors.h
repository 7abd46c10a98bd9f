// The WinHTTP error codes the HTTP client reports and tests, on every platform
// (the POSIX transport maps libcurl's errors onto them). A request also fails
// with system codes (systemError::invalidParameter and its kin).
#pragma once

#include <cstdint>

namespace winhttpError {
enum Code : std::uint32_t {
    timeout = 12002,               // ERROR_WINHTTP_TIMEOUT
    internal = 12004,              // ERROR_WINHTTP_INTERNAL_ERROR
    invalidUrl = 12005,            // ERROR_WINHTTP_INVALID_URL
    nameNotResolved = 12007,       // ERROR_WINHTTP_NAME_NOT_RESOLVED
    cannotConnect = 12029,         // ERROR_WINHTTP_CANNOT_CONNECT
    connectionError = 12030,       // ERROR_WINHTTP_CONNECTION_ERROR
    resendRequest = 12032,         // ERROR_WINHTTP_RESEND_REQUEST
    headerNotFound = 12150,        // ERROR_WINHTTP_HEADER_NOT_FOUND
    invalidServerResponse = 12152, // ERROR_WINHTTP_INVALID_SERVER_RESPONSE
    redirectFailed = 12156,        // ERROR_WINHTTP_REDIRECT_FAILED
    secureChannelError = 12157,    // ERROR_WINHTTP_SECURE_CHANNEL_ERROR
    secureFailure = 12175,         // ERROR_WINHTTP_SECURE_FAILURE
    // ERROR_WINHTTP_CHUNKED_ENCODING_HEADER_SIZE_OVERFLOW, which the POSIX
    // transport reports for any header beyond libcurl's limit.
    chunkedHeaderSizeOverflow = 12183,
};
} // namespace winhttpError
