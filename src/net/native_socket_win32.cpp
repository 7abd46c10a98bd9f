// Winsock 2.2 under NativeSocket.
#include "support/win32_support.h"

#include <cstring>
#include <winsock2.h>
#include <ws2tcpip.h>

#include "net/native_socket_platform.h"

namespace socketsystem {

namespace {

// Winsock keeps the thread's error code itself, so unlike the POSIX version nothing has to be
// saved here.
int fail() {
    return -1;
}

// Translates the invalid handle explicitly, so that Winsock gets its own INVALID_SOCKET and
// rejects the call.
SOCKET native(SocketHandle socket) {
    return socket == invalidSocketHandle ? INVALID_SOCKET : static_cast<SOCKET>(socket);
}

// Clears the target before filling it, so no bytes of an earlier address remain. Port and address
// stay in network order.
void readAddress(const sockaddr_storage& storage, SocketAddress* address) {
    *address = SocketAddress{};
    if (storage.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(storage);
        address->family = familyIpv4;
        address->port = in.sin_port;
        std::memcpy(address->address, &in.sin_addr, 4);
    } else if (storage.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(storage);
        address->family = familyIpv6;
        address->port = in6.sin6_port;
        std::memcpy(address->address, &in6.sin6_addr, 16);
    } else {
        // Other families keep their Winsock number here, whereas the POSIX version folds them into
        // 0 or -1.
        address->family = storage.ss_family;
    }
}

} // namespace

// Must succeed before the other calls are used. WSAStartup returns its error directly, since
// WSAGetLastError cannot be relied on before the library is up.
int startLibrary() {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data);
}

// Winsock counts successful starts, so each one needs its own release; the last release shuts the
// library down for the process.
void releaseLibrary() {
    WSACleanup();
}

// Read it right after the failed call, because a later Winsock call on this thread may replace the
// code.
int lastSocketError() {
    return WSAGetLastError();
}

// WSA_FLAG_OVERLAPPED is what plain socket() gives by default; WSASocketW must be told, and the
// timeout set by setReceiveTimeout depends on it.
SocketHandle createSocket(int protocol) {
    // WSA_FLAG_NO_HANDLE_INHERIT: a started viewer must not hold the starter's sockets.
    SOCKET socket = WSASocketW(AF_INET, SOCK_STREAM, protocol, nullptr, 0,
                               WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET)
        return invalidSocketHandle;
    return static_cast<SocketHandle>(socket);
}

int closeSocket(SocketHandle socket) {
    return closesocket(native(socket)) == 0 ? 0 : fail();
}

// Address and port come in host order and are converted here; startConnect takes them already in
// network order.
int bindIpv4(SocketHandle socket, std::uint32_t addressHostOrder, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(addressHostOrder);
    if (bind(native(socket), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return fail();
    return 0;
}

int listenSocket(SocketHandle socket, int backlog) {
    return listen(native(socket), backlog) == 0 ? 0 : fail();
}

SocketHandle acceptSocket(SocketHandle socket) {
    SOCKET accepted = accept(native(socket), nullptr, nullptr);
    if (accepted == INVALID_SOCKET)
        return invalidSocketHandle;
    // accept has no flag against inheritance, so it is switched off on the new handle afterwards.
    SetHandleInformation(reinterpret_cast<HANDLE>(accepted), HANDLE_FLAG_INHERIT, 0);
    return static_cast<SocketHandle>(accepted);
}

bool resolveIpv4(const char* host, std::uint32_t* address) {
    // An absent name would give this machine's own address.
    hostent* entry = host != nullptr ? gethostbyname(host) : nullptr;
    // The entry belongs to Winsock and must not be freed. Family and first address are checked
    // before four bytes are taken from it.
    if (entry == nullptr || entry->h_addrtype != AF_INET || entry->h_addr_list[0] == nullptr)
        return false;
    // Copied at once, since the next lookup on this thread may overwrite the entry. The bytes stay
    // in network order.
    std::memcpy(address, entry->h_addr_list[0], 4);
    return true;
}

// FIONBIO sets the mode outright, so no flags have to be read first as with fcntl.
int setNonBlocking(SocketHandle socket, bool on) {
    u_long mode = on ? 1 : 0;
    return ioctlsocket(native(socket), FIONBIO, &mode) == 0 ? 0 : fail();
}

// A non-blocking socket normally gives -1 with WSAEWOULDBLOCK, which means the attempt is under
// way; waitConnected can then wait for its end.
int startConnect(SocketHandle socket, const Ipv4SocketAddress& address) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = address.port;
    target.sin_addr.s_addr = address.address;
    if (connect(native(socket), reinterpret_cast<sockaddr*>(&target), sizeof target) != 0)
        return fail();
    return 0;
}

// Winsock reports a made connection in the write set and a failed one in the except set, so both
// are watched. A positive result therefore means only that the attempt ended; pendingError gives
// the outcome.
int waitConnected(SocketHandle socket, int seconds) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(native(socket), &set);
    timeval timeout{seconds, 0};
    // Winsock ignores the first argument. Its fd_set is a list of handles and not a bit map, so
    // one socket fits whatever its number.
    return select(0, nullptr, &set, &set, &timeout);
}

int waitReadable(SocketHandle socket, int milliseconds) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(native(socket), &set);
    // Splits the time into seconds and microseconds: 2500 ms becomes 2 s and 500000 µs. Zero makes
    // select return at once.
    timeval timeout{milliseconds / 1000, (milliseconds % 1000) * 1000};
    return select(0, &set, nullptr, nullptr, &timeout);
}

// The value is a Winsock number already, so it is passed on without the translation the POSIX
// version needs.
int pendingError(SocketHandle socket, int* error) {
    int value = 0;
    int length = sizeof value;
    if (getsockopt(native(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&value),
                   &length) != 0)
        return fail();
    *error = value;
    return 0;
}

// Passes Winsock's type number through as it is, without a mapping like the POSIX one.
int socketType(SocketHandle socket, int* type) {
    int value = 0;
    int length = sizeof value;
    if (getsockopt(native(socket), SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&value), &length) !=
        0)
        return fail();
    *type = value;
    return 0;
}

// Winsock refuses this for a socket that is not yet bound or connected.
int localAddress(SocketHandle socket, SocketAddress* address) {
    sockaddr_storage storage{};
    int length = sizeof storage;
    if (getsockname(native(socket), reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return fail();
    readAddress(storage, address);
    return 0;
}

int peerAddress(SocketHandle socket, SocketAddress* address) {
    sockaddr_storage storage{};
    int length = sizeof storage;
    if (getpeername(native(socket), reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return fail();
    readAddress(storage, address);
    return 0;
}

int setReceiveTimeout(SocketHandle socket, int milliseconds) {
    // Winsock takes a DWORD of milliseconds, not a timeval. Unclamped, -1 would turn into
    // 4294967295 ms; as 0 it means no limit.
    DWORD value = milliseconds < 0 ? 0 : static_cast<DWORD>(milliseconds);
    if (setsockopt(native(socket), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&value),
                   sizeof value) != 0)
        return fail();
    return 0;
}

// The flags go to recv unchanged. A receive that runs out of time fails with WSAETIMEDOUT by
// itself, and 0 for a non-zero size means the peer closed.
int receiveBytes(SocketHandle socket, void* buffer, int size, int flags) {
    int got = recv(native(socket), static_cast<char*>(buffer), size, flags);
    return got == SOCKET_ERROR ? -1 : got;
}

// Windows has no SIGPIPE, so no flag is needed. The count sent can be below `length`.
int sendBytes(SocketHandle socket, const void* data, int length) {
    int sent = send(native(socket), static_cast<const char*>(data), length, 0);
    return sent == SOCKET_ERROR ? -1 : sent;
}

int shutdownSending(SocketHandle socket) {
    return shutdown(native(socket), SD_SEND) == 0 ? 0 : fail();
}

// `count` is written only on success, so after -1 the caller's old value is still there.
int readableBytes(SocketHandle socket, std::uint32_t* count) {
    DWORD input = 0;
    DWORD output = 0;
    DWORD returned = 0;
    if (WSAIoctl(native(socket), FIONREAD, &input, sizeof input, &output, sizeof output, &returned,
                 nullptr, nullptr) != 0)
        return fail();
    *count = output;
    return 0;
}

} // namespace socketsystem
