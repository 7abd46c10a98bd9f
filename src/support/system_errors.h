// The Windows system error codes and Winsock error codes the starter reports
// and tests, on every platform (the POSIX backend translates errno onto them).
#pragma once

#include <cstdint>

namespace systemError {
constexpr std::uint32_t fileNotFound = 2;       // ERROR_FILE_NOT_FOUND
constexpr std::uint32_t pathNotFound = 3;       // ERROR_PATH_NOT_FOUND
constexpr std::uint32_t accessDenied = 5;       // ERROR_ACCESS_DENIED
constexpr std::uint32_t invalidData = 13;       // ERROR_INVALID_DATA
constexpr std::uint32_t writeProtected = 19;    // ERROR_WRITE_PROTECT
constexpr std::uint32_t badUnit = 20;           // ERROR_BAD_UNIT: a folder path without a folder
constexpr std::uint32_t generalFailure = 31;    // ERROR_GEN_FAILURE, the unknown value
constexpr std::uint32_t brokenPipe = 109;       // ERROR_BROKEN_PIPE
constexpr std::uint32_t diskFull = 112;         // ERROR_DISK_FULL
constexpr std::uint32_t alreadyExists = 183;    // ERROR_ALREADY_EXISTS
constexpr std::uint32_t nameTooLong = 206;      // ERROR_FILENAME_EXCED_RANGE
constexpr std::uint32_t pipeBusy = 231;         // ERROR_PIPE_BUSY
constexpr std::uint32_t moreData = 234;         // ERROR_MORE_DATA
constexpr std::uint32_t timeout = 1460;         // ERROR_TIMEOUT
constexpr std::uint32_t nameNotResolved = 1921; // ERROR_CANT_RESOLVE_FILENAME
} // namespace systemError

namespace winsockError {
constexpr int unknown = 10000;             // no Winsock code: the errno has no counterpart
constexpr int interrupted = 10004;         // WSAEINTR
constexpr int access = 10013;              // WSAEACCES
constexpr int fault = 10014;               // WSAEFAULT
constexpr int wouldBlock = 10035;          // WSAEWOULDBLOCK
constexpr int inProgress = 10036;          // WSAEINPROGRESS
constexpr int already = 10037;             // WSAEALREADY
constexpr int notSocket = 10038;           // WSAENOTSOCK
constexpr int addressInUse = 10048;        // WSAEADDRINUSE
constexpr int addressNotAvailable = 10049; // WSAEADDRNOTAVAIL
constexpr int networkUnreachable = 10051;  // WSAENETUNREACH
constexpr int connectionAborted = 10053;   // WSAECONNABORTED
constexpr int connectionReset = 10054;     // WSAECONNRESET
constexpr int notConnected = 10057;        // WSAENOTCONN
constexpr int timedOut = 10060;            // WSAETIMEDOUT
constexpr int connectionRefused = 10061;   // WSAECONNREFUSED
constexpr int hostUnreachable = 10065;     // WSAEHOSTUNREACH
} // namespace winsockError
