// The Windows system error codes and Winsock error codes the starter reports
// and tests, on every platform (the POSIX backend translates errno onto them),
// and the platform's own error number, which is neither.
#pragma once

#include <cstdint>

namespace systemError {
enum Code : std::uint32_t {
    success = 0,              // ERROR_SUCCESS
    fileNotFound = 2,         // ERROR_FILE_NOT_FOUND
    pathNotFound = 3,         // ERROR_PATH_NOT_FOUND
    accessDenied = 5,         // ERROR_ACCESS_DENIED
    notEnoughMemory = 8,      // ERROR_NOT_ENOUGH_MEMORY
    invalidData = 13,         // ERROR_INVALID_DATA
    writeProtected = 19,      // ERROR_WRITE_PROTECT
    badUnit = 20,             // ERROR_BAD_UNIT: a folder path without a folder
    generalFailure = 31,      // ERROR_GEN_FAILURE, the unknown value
    invalidParameter = 87,    // ERROR_INVALID_PARAMETER
    brokenPipe = 109,         // ERROR_BROKEN_PIPE
    diskFull = 112,           // ERROR_DISK_FULL
    insufficientBuffer = 122, // ERROR_INSUFFICIENT_BUFFER
    alreadyExists = 183,      // ERROR_ALREADY_EXISTS
    nameTooLong = 206,        // ERROR_FILENAME_EXCED_RANGE
    pipeBusy = 231,           // ERROR_PIPE_BUSY
    moreData = 234,           // ERROR_MORE_DATA
    timeout = 1460,           // ERROR_TIMEOUT
    nameNotResolved = 1921,   // ERROR_CANT_RESOLVE_FILENAME
};
} // namespace systemError

namespace winsockError {
enum Code : int {
    none = 0,
    unknown = 10000,             // no Winsock code: the errno has no counterpart
    interrupted = 10004,         // WSAEINTR
    access = 10013,              // WSAEACCES
    fault = 10014,               // WSAEFAULT
    wouldBlock = 10035,          // WSAEWOULDBLOCK
    inProgress = 10036,          // WSAEINPROGRESS
    already = 10037,             // WSAEALREADY
    notSocket = 10038,           // WSAENOTSOCK
    addressInUse = 10048,        // WSAEADDRINUSE
    addressNotAvailable = 10049, // WSAEADDRNOTAVAIL
    networkUnreachable = 10051,  // WSAENETUNREACH
    connectionAborted = 10053,   // WSAECONNABORTED
    connectionReset = 10054,     // WSAECONNRESET
    notConnected = 10057,        // WSAENOTCONN
    timedOut = 10060,            // WSAETIMEDOUT
    connectionRefused = 10061,   // WSAECONNREFUSED
    hostUnreachable = 10065,     // WSAEHOSTUNREACH
};
} // namespace winsockError

// The error number of the platform itself, untranslated: errno on POSIX,
// GetLastError() on Windows. A type of its own, since the same number means
// different things there (2 is ENOENT and ERROR_FILE_NOT_FOUND) and in the
// Windows numbering above; 0 (PlatformError{}) is no error.
enum class PlatformError : std::uint32_t {};

constexpr PlatformError platformError(std::uint32_t number) {
    return static_cast<PlatformError>(number);
}
constexpr std::uint32_t numberOf(PlatformError error) {
    return static_cast<std::uint32_t>(error);
}
