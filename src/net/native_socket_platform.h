// The system calls under NativeSocket and the viewer's OrvaneSocket, one
// platform file each. Failures are reported as on Winsock: -1 (or the invalid
// handle) and an error number from lastSocketError() in the Winsock numbering.
#pragma once

#include <cstdint>
#include <cstring>

#include "net/native_socket.h"
#include "support/scoped_handle.h"
#include "support/system_errors.h"

namespace socketsystem {

// Winsock error numbers the portable code tests.
enum : int {
    errorInterrupted = winsockError::interrupted,
    errorAccess = winsockError::access,
    errorWouldBlock = winsockError::wouldBlock,
    errorInProgress = winsockError::inProgress,
    errorAlready = winsockError::already,
    errorNotSocket = winsockError::notSocket,
    errorAddressInUse = winsockError::addressInUse,
    errorAddressNotAvailable = winsockError::addressNotAvailable,
    errorNetworkUnreachable = winsockError::networkUnreachable,
    errorConnectionAborted = winsockError::connectionAborted,
    errorConnectionReset = winsockError::connectionReset,
    errorNotConnected = winsockError::notConnected,
    errorTimedOut = winsockError::timedOut,
    errorConnectionRefused = winsockError::connectionRefused,
    errorHostUnreachable = winsockError::hostUnreachable,
    errorUnknown = winsockError::unknown,
};

// Flags of receiveBytes, with their Winsock values.
enum : int { peekFlag = 2, waitAllFlag = 8 };

// Socket types and families, Winsock numbers; the protocol number of TCP.
enum : int { streamType = 1, datagramType = 2, familyIpv4 = 2, familyIpv6 = 23 };
enum : int { ipProtocolTcp = 6 };

// 0, or the error number of the socket interface's start (then not to be released).
int startLibrary();
void releaseLibrary();
int lastSocketError();

// An IPv4 stream socket (close-on-exec where the system has it).
SocketHandle createSocket(int protocol);
int closeSocket(SocketHandle socket);
int bindIpv4(SocketHandle socket, std::uint32_t addressHostOrder, std::uint16_t port);
int listenSocket(SocketHandle socket, int backlog);
SocketHandle acceptSocket(SocketHandle socket);

// The first IPv4 address of the host in network order; false if not resolved
// (also for an absent host).
bool resolveIpv4(const char* host, std::uint32_t* address);
int setNonBlocking(SocketHandle socket, bool on);
int startConnect(SocketHandle socket, const Ipv4SocketAddress& address);
// As select on this one socket with it in the write and exception sets:
// 1 ready, 0 time-out, -1 failure.
int waitConnected(SocketHandle socket, int seconds);
// SO_ERROR, translated; 0 when read.
int pendingError(SocketHandle socket, int* error);
int socketType(SocketHandle socket, int* type);
int localAddress(SocketHandle socket, SocketAddress* address);
int peerAddress(SocketHandle socket, SocketAddress* address);

int setReceiveTimeout(SocketHandle socket, int milliseconds);
// Bytes received, 0 when the peer closed, -1 on failure (a receive time-out
// reports errorTimedOut).
int receiveBytes(SocketHandle socket, void* buffer, int size, int flags);
// Bytes accepted; a closed peer never raises a signal.
int sendBytes(SocketHandle socket, const void* data, int length);
int shutdownSending(SocketHandle socket);
// FIONREAD: 0 and the count, or -1.
int readableBytes(SocketHandle socket, std::uint32_t* count);
// Waits up to `milliseconds` until a receive would not block (data, the peer's
// close or an error): 1 then, 0 after the time, -1 on failure.
int waitReadable(SocketHandle socket, int milliseconds);

// A port in the network byte order of socket addresses.
inline std::uint16_t toNetworkShort(std::uint16_t value) {
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value >> 8),
                                   static_cast<std::uint8_t>(value)};
    std::uint16_t result;
    std::memcpy(&result, bytes, 2);
    return result;
}

struct SocketTraits {
    using Handle = SocketHandle;
    static constexpr Handle invalid() { return invalidSocketHandle; }
    static bool close(Handle socket) { return closeSocket(socket) == 0; }
};

} // namespace socketsystem

// The owner of one system socket: closed when it ends.
using ScopedSocket = ScopedHandle<socketsystem::SocketTraits>;
