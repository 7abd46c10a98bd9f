// BSD sockets under NativeSocket; errno is translated to the Winsock numbers.
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "net/native_socket_platform.h"
#include "support/system_errors_posix.h"

namespace socketsystem {

namespace {

// Holds the translated error of this thread's last failed call, much as Winsock keeps one per
// thread. A successful call does not reset it.
thread_local int lastError = 0;

// Lets ScopedHandle treat null as "no list" and free a getaddrinfo result when it goes out of
// scope.
struct AddressInfoTraits {
    using Handle = addrinfo*;
    static constexpr Handle invalid() { return nullptr; }
    static bool close(Handle list) {
        ::freeaddrinfo(list);
        return true;
    }
};

// Must run directly after the failed call, before anything else can change errno. It returns -1 so
// that callers can store the error and report failure in one statement.
int fail() {
    lastError = winsockErrorOfErrno(errno);
    return -1;
}

// The invalid handle becomes -1, so that a call such as close or recv fails with EBADF instead of
// acting on a descriptor number cut out of the handle.
int descriptor(SocketHandle socket) {
    return socket == invalidSocketHandle ? -1 : static_cast<int>(socket);
}

// Clears the target first, so that an IPv4 result does not keep bytes of an earlier IPv6 one. Port
// and address bytes stay in network order.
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
        // An unspecified family gives 0; one that has no mapping here, such as AF_UNIX, gives -1
        // instead of the platform's own number.
        address->family = storage.ss_family == AF_UNSPEC ? 0 : -1;
    }
}

// Maps the portable bits one by one, because the native values differ between platforms. A bit not
// tested here is dropped silently.
int translateFlags(int flags) {
    int native = 0;
    if (flags & peekFlag)
        native |= MSG_PEEK;
    if (flags & waitAllFlag)
        native |= MSG_WAITALL;
    return native;
}

} // namespace

// BSD sockets need no process-wide start, so this reports success the way WSAStartup does, with 0.
int startLibrary() {
    return 0;
}

void releaseLibrary() {}

// Meaningful only right after a call here reported failure through fail() or a receive timeout;
// otherwise it still shows an older error.
int lastSocketError() {
    return lastError;
}

SocketHandle createSocket(int protocol) {
    // SOCK_CLOEXEC sets the flag as the socket is made. A separate fcntl would leave a moment in
    // which another thread could start a process that inherits it.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        fail();
        return invalidSocketHandle;
    }
    return static_cast<SocketHandle>(fd);
}

// Not repeated after EINTR: Linux has released the descriptor by then, and a second close could
// hit a number another thread was just given.
int closeSocket(SocketHandle socket) {
    return ::close(descriptor(socket)) == 0 ? 0 : fail();
}

// Takes address and port in host order and converts both, so loopback is passed as 0x7f000001.
// startConnect, in contrast, expects network order.
int bindIpv4(SocketHandle socket, std::uint32_t addressHostOrder, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(addressHostOrder);
    if (::bind(descriptor(socket), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return fail();
    return 0;
}

int listenSocket(SocketHandle socket, int backlog) {
    return ::listen(descriptor(socket), backlog) == 0 ? 0 : fail();
}

SocketHandle acceptSocket(SocketHandle socket) {
    for (;;) {
        // The close-on-exec flag does not carry over from the listener, so it is asked for again.
        // The peer is not fetched here; peerAddress can ask for it later.
        int fd = ::accept4(descriptor(socket), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            return static_cast<SocketHandle>(fd);
        // A signal that interrupts the wait is no failure of the listener, so the loop goes back
        // to accepting.
        if (errno != EINTR) {
            fail();
            return invalidSocketHandle;
        }
    }
}

// Gives the first IPv4 address found, in network order, ready for startConnect. A failure does not
// touch lastError, since getaddrinfo has its own error codes.
bool resolveIpv4(const char* host, std::uint32_t* address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type, getaddrinfo may list the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (host == nullptr || ::getaddrinfo(host, nullptr, &hints, &found) != 0)
        return false;
    ScopedHandle<AddressInfoTraits> owned(found);
    if (!owned)
        return false;
    *address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    return true;
}

int setNonBlocking(SocketHandle socket, bool on) {
    int fd = descriptor(socket);
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return fail();
    // Changes only O_NONBLOCK; the other status flags were read first because F_SETFL replaces the
    // whole set.
    flags = on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
    return ::fcntl(fd, F_SETFL, flags) == 0 ? 0 : fail();
}

// On a non-blocking socket -1 is the usual answer, with EINPROGRESS behind it. The outcome can
// then be had from waitConnected followed by pendingError.
int startConnect(SocketHandle socket, const Ipv4SocketAddress& address) {
    sockaddr_in native{};
    native.sin_family = AF_INET;
    native.sin_port = address.port;
    native.sin_addr.s_addr = address.address;
    if (::connect(descriptor(socket), reinterpret_cast<sockaddr*>(&native), sizeof native) != 0)
        return fail();
    return 0;
}

// Returns 1 when the socket reports something, 0 when the time runs out, -1 on failure. 1 does not
// mean connected: a refused attempt wakes poll too, and pendingError tells them apart.
int waitConnected(SocketHandle socket, int seconds) {
    // poll instead of select: a descriptor number above FD_SETSIZE must not overflow a set.
    pollfd entry{descriptor(socket), POLLOUT | POLLPRI, 0};
    int result = ::poll(&entry, 1, seconds * 1000);
    if (result < 0)
        return fail();
    return result;
}

// The return value says whether the option could be read, `error` what it held. Reading SO_ERROR
// clears it, so the value must be kept from the first call.
int pendingError(SocketHandle socket, int* error) {
    int value = 0;
    socklen_t length = sizeof value;
    if (::getsockopt(descriptor(socket), SOL_SOCKET, SO_ERROR, &value, &length) != 0)
        return fail();
    *error = winsockErrorOfErrno(value);
    return 0;
}

// Translates to the portable type numbers; another type, such as SOCK_RAW, gives -1 in `type`
// while the call still succeeds.
int socketType(SocketHandle socket, int* type) {
    int value = 0;
    socklen_t length = sizeof value;
    if (::getsockopt(descriptor(socket), SOL_SOCKET, SO_TYPE, &value, &length) != 0)
        return fail();
    *type = value == SOCK_STREAM ? streamType : value == SOCK_DGRAM ? datagramType : -1;
    return 0;
}

int localAddress(SocketHandle socket, SocketAddress* address) {
    // sockaddr_storage has room for either family, and `length` passes that room in and the used
    // size out.
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getsockname(descriptor(socket), reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return fail();
    readAddress(storage, address);
    return 0;
}

// Fails for a socket that has no peer, such as a listener.
int peerAddress(SocketHandle socket, SocketAddress* address) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getpeername(descriptor(socket), reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return fail();
    readAddress(storage, address);
    return 0;
}

// A zero timeval means no limit, so 0 and negative values both switch the timeout off. 1500 ms
// becomes 1 s and 500000 µs.
int setReceiveTimeout(SocketHandle socket, int milliseconds) {
    if (milliseconds < 0)
        milliseconds = 0;
    timeval value{};
    value.tv_sec = milliseconds / 1000;
    value.tv_usec = (milliseconds % 1000) * 1000;
    if (::setsockopt(descriptor(socket), SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) != 0)
        return fail();
    return 0;
}

// Returns the bytes received, which may be fewer than `size`; 0 for a non-zero `size` on a stream
// means the peer has closed its sending side.
int receiveBytes(SocketHandle socket, void* buffer, int size, int flags) {
    for (;;) {
        ssize_t got =
            ::recv(descriptor(socket), buffer, static_cast<size_t>(size), translateFlags(flags));
        if (got >= 0)
            return static_cast<int>(got);
        if (errno == EINTR)
            continue;
        // A blocking receive whose SO_RCVTIMEO ran out reports EAGAIN here,
        // where Winsock reports WSAETIMEDOUT.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // Set directly, because fail() would translate EAGAIN itself and callers could not
            // recognise the timeout.
            lastError = errorTimedOut;
            return -1;
        }
        return fail();
    }
}

// May send less than `length`, so the caller must compare the result with it.
int sendBytes(SocketHandle socket, const void* data, int length) {
    for (;;) {
        // Without MSG_NOSIGNAL, sending to a peer that has gone raises SIGPIPE, which ends the
        // process by default; with it the call fails with EPIPE.
        ssize_t sent = ::send(descriptor(socket), data, static_cast<size_t>(length), MSG_NOSIGNAL);
        if (sent >= 0)
            return static_cast<int>(sent);
        if (errno != EINTR)
            return fail();
    }
}

// The peer sees the end of the stream, while this side can still receive.
int shutdownSending(SocketHandle socket) {
    return ::shutdown(descriptor(socket), SHUT_WR) == 0 ? 0 : fail();
}

// Returns 1, 0 on timeout or -1. A closed peer also counts as readable, and so does a connection
// waiting on a listener. A negative time makes poll wait without limit.
int waitReadable(SocketHandle socket, int milliseconds) {
    pollfd entry{descriptor(socket), POLLIN, 0};
    int result = ::poll(&entry, 1, milliseconds);
    if (result < 0)
        return fail();
    return result;
}

// A count of 0 does not tell an idle connection from one the peer has closed.
int readableBytes(SocketHandle socket, std::uint32_t* count) {
    int value = 0;
    if (::ioctl(descriptor(socket), FIONREAD, &value) != 0)
        return fail();
    *count = static_cast<std::uint32_t>(value);
    return 0;
}

} // namespace socketsystem
