// NativeSocket: only OS-independent logic; the system calls are in
// native_socket_posix.cpp and native_socket_win32.cpp.
#include "net/native_socket.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/native_socket_platform.h"
#include "support/log.h"

namespace sys = socketsystem;

// Wraps one system socket as a blocking TCP client, a listener, or a connection handed to a
// handler. Client work runs from connectTo through the timed connect to receive and send; listener
// work binds first and then calls acceptOne, which gives a copy of the state with the new handle
// to a nested NativeSocket. The methods share the heap-held state: its handle says what must be
// closed, and its `connected` flag says whether receive, send, close and acceptOne may work. The
// two can differ, since a failed connect leaves an open handle without the flag. System errors
// arrive as Winsock numbers and are reduced here to small results.
bool socketTracing = false;

namespace {

constexpr int connectSeconds = 10;
// Compared before the system call: a block of 30000 bytes goes out, one of 30001 returns -1 with
// nothing sent, so longer data must be split by the caller.
constexpr int sendLimit = 30000;
constexpr int cancelPollMs = 500;

// Why a port could not be listened on, for the log line that says so.
std::string listenFailureText(int error) {
    switch (error) {
    case sys::errorAddressInUse:
        return "the port is in use";
    case sys::errorAccess:
        return "permission denied";
    case sys::errorAddressNotAvailable:
        return "the address is not available";
    default:
        return "system error " + std::to_string(error);
    }
}

// The steady clock does not jump when the system time is changed, so differences between two calls
// are true durations. A single value means nothing by itself.
long long millisecondsNow() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Built byte by byte, so the result does not depend on the machine's byte order: 7f 00 00 01 gives
// 0x7f000001.
std::uint32_t fromNetworkLong(const std::uint8_t* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

std::uint16_t fromNetworkShort(std::uint16_t value) {
    // The value holds the bytes in the order they had in the socket address, so they are read from
    // memory and not by shifting. Bytes 00 68 give 104 on any machine.
    std::uint8_t bytes[2];
    std::memcpy(bytes, &value, 2);
    return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

// The error classes that the layer distinguishes; NoError for any other number.
bool classifyError(int systemError, SocketError* error) {
    switch (systemError) {
    case sys::errorNotSocket:
        *error = NotASocket;
        return true;
    case sys::errorAddressNotAvailable:
        *error = AddressNotAvailable;
        return true;
    case sys::errorTimedOut:
        *error = TimedOut;
        return true;
    case sys::errorConnectionRefused:
        *error = ConnectionRefused;
        return true;
    case sys::errorHostUnreachable:
        *error = HostUnreachable;
        return true;
    default:
        // `*error` keeps its old value here, so a caller must test the result before it relies on
        // the class.
        return false;
    }
}

// The result of a connect that failed with `error`, one of the classes listed.
ConnectWaitResult connectWaitResultOf(SocketError error) {
    // connectWithTimeout calls this only after classifyError accepted the number, so the default
    // is not reached from there.
    switch (error) {
    case NotASocket:
        return ConnectWaitNotASocket;
    case AddressNotAvailable:
        return ConnectWaitAddressNotAvailable;
    case TimedOut:
        return ConnectWaitTimedOut;
    case ConnectionRefused:
        return ConnectWaitRefused;
    case HostUnreachable:
        return ConnectWaitHostUnreachable;
    default:
        return ConnectWaitFailed;
    }
}

} // namespace

const char* socketProtocolName(SocketProtocol protocol) {
    switch (protocol) {
    case IPv4Protocol:
        return "IPv4Protocol";
    case IPv6Protocol:
        return "IPv6Protocol";
    default:
        return "UnknownProtocol";
    }
}

const char* socketKindName(SocketKind kind) {
    switch (kind) {
    case TcpSocket:
        return "TcpSocket";
    case UdpSocket:
        return "UdpSocket";
    default:
        return "UnknownSocketType";
    }
}

// Each object starts the socket library for itself and remembers whether that worked, because only
// a successful start may be matched by a release.
NativeSocket::NativeSocket() : state_(new NativeSocketState) {
    libraryStarted_ = sys::startLibrary() == 0;
}

// The copy includes the handle, and this object becomes its owner: the destructor closes it, so
// the giver must not close it too. If the library did not start, the state stays at its defaults
// and the handle remains with the giver.
NativeSocket::NativeSocket(const NativeSocketState& state) : state_(new NativeSocketState) {
    libraryStarted_ = sys::startLibrary() == 0;
    if (libraryStarted_)
        *state_ = state;
}

// The order matters: the polite close needs the handle, the state must outlive both closing steps,
// and the library may be released only after the socket is gone. After a completed close the
// second step finds an invalid handle and does nothing.
NativeSocket::~NativeSocket() {
    if (state_->connected)
        close();
    // A handle left by a failed connect or bind is not "connected" but still open.
    closeHandle();
    delete state_;
    if (libraryStarted_)
        sys::releaseLibrary();
}

void NativeSocket::closeHandle() {
    if (state_->socket != invalidSocketHandle)
        sys::closeSocket(state_->socket);
    state_->socket = invalidSocketHandle;
    // The next handle starts without the time-out set on this one, so receive has to set it again.
    appliedReceiveTimeout_ = -1;
}

// Ends use of the socket at once, without the shutdown and the wait for the peer that close
// performs.
void NativeSocket::dropHandle() {
    closeHandle();
    state_->connected = false;
}

BindResult NativeSocket::bindTo(std::uint32_t address, std::uint16_t port) {
    closeHandle();
    state_->socket = sys::createSocket(sys::ipProtocolTcp);
    if (state_->socket == invalidSocketHandle)
        return BindNoSocket;
    state_->bindAddress = address;
    state_->port = port;
    if (sys::bindIpv4(state_->socket, address, port) != 0) {
        // Saved immediately, since later socket calls can replace the system's last error before
        // the log line is written.
        bindError_ = sys::lastSocketError();
        return BindFailed;
    }
    state_->connected = true;
    return BindDone;
}

BindResult NativeSocket::listenOn(std::uint16_t port) {
    return bindAndReport(0, port);
}

BindResult NativeSocket::listenOnLoopback(std::uint16_t port) {
    return bindAndReport(0x7f000001, port);
}

BindResult NativeSocket::bindAndReport(std::uint32_t address, std::uint16_t port) {
    BindResult result = bindTo(address, port);
    if (result != BindDone)
        logError(
            "NativeSocket::listenOn: can not listen on port %u: %s\n", static_cast<unsigned>(port),
            listenFailureText(result == BindFailed ? bindError_ : sys::lastSocketError()).c_str());
    return result;
}

int NativeSocket::acceptOne(ConnectionHandler handler, void* context) {
    // Linux would listen on an unbound socket at a port of its choosing; a
    // failed bind must end the listener as it does on Winsock.
    if (!state_->connected) {
        dropHandle();
        return AcceptListenFailed;
    }
    if (sys::listenSocket(state_->socket, 1) != 0) {
        logError("NativeSocket::acceptOne: can not listen on port %u: %s\n",
                 static_cast<unsigned>(state_->port),
                 listenFailureText(sys::lastSocketError()).c_str());
        // Dropped only after the log line, whose reason comes from the last socket error and could
        // be changed by closing. Later calls of acceptOne then fail at the check above until a new
        // bind succeeds.
        dropHandle();
        return AcceptListenFailed;
    }
    SocketHandle accepted = sys::acceptSocket(state_->socket);
    if (accepted == invalidSocketHandle) {
        dropHandle();
        return AcceptFailed;
    }
    // The copy carries the listener's port and its set `connected` flag, so the accepted
    // connection can be used at once. The listener keeps its own handle and can accept again.
    NativeSocketState copy = *state_;
    copy.socket = accepted;
    int result;
    {
        // The inner block makes the destructor close the connection before acceptOne returns, so
        // one connection has ended before the next is accepted.
        NativeSocket connection(copy);
        // The handles differ when the constructor could not start the library and did not take
        // over the state; nobody else would then close the accepted one.
        if (connection.state_->socket != accepted)
            sys::closeSocket(accepted);
        result = handler(connection, context);
    }
    return result;
}

bool NativeSocket::setHostAndPort(const char* host, std::uint16_t port) {
    if (host == nullptr || *host == '\0' || port == 0)
        return false;
    std::size_t length = std::strlen(host);
    std::size_t begin = 0;
    // Only the space character is trimmed, not tabs. For "  srv " `begin` stops at 2 and `end` at
    // 5, leaving "srv"; for a string of spaces both meet and the call fails with the state
    // unchanged.
    while (begin < length && host[begin] == ' ')
        ++begin;
    std::size_t end = length;
    while (end > begin && host[end - 1] == ' ')
        --end;
    if (end == begin)
        return false;
    if (socketTracing && (begin != 0 || end != length))
        traceToStderr("NativeSocket::setHostAndPort: servername\n\t'%s'\ncontains spaces!\n", host);
    state_->host = std::string(host + begin, end - begin);
    state_->port = port;
    return true;
}

ConnectResult NativeSocket::connectTo(const char* host, std::uint16_t port) {
    if (state_->connected) {
        // The flag may be out of date, so the system is asked first. If it reports a classified
        // error the flag is cleared and a new connection is made below.
        updateErrorState();
        if (state_->connected) {
            if (host != nullptr && state_->host && *state_->host == host && state_->port == port)
                return ConnectDone;
            return ConnectNotStarted;
        }
    }
    if (!setHostAndPort(host, port))
        return ConnectNotStarted;
    std::uint32_t resolved = 0;
    if (!sys::resolveIpv4(host, &resolved))
        return ConnectNotStarted;
    closeHandle();
    state_->socket = sys::createSocket(0);
    if (state_->socket == invalidSocketHandle)
        return ConnectNotStarted;
    Ipv4SocketAddress address;
    address.port = sys::toNetworkShort(port);
    // resolveIpv4 already delivers network byte order, so unlike the port this needs no
    // conversion.
    address.address = resolved;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (connectWithTimeout(address, connectSeconds) == ConnectWaitDone) {
            state_->connected = true;
            // Replaces the host and port that were asked for with those the system reports for the
            // peer.
            fillAddresses();
            return ConnectDone;
        }
        // A refusal is a definite answer that a second attempt would hardly change; other failures
        // get one more try on the same handle.
        if (state_->error == ConnectionRefused)
            break;
    }
    return ConnectFailed;
}

ConnectWaitResult NativeSocket::connectWithTimeout(const Ipv4SocketAddress& address, int seconds) {
    SocketHandle handle = state_->socket;
    // A blocking connect would wait as long as the system likes; in non-blocking mode the wait
    // below can be limited to `seconds`.
    if (sys::setNonBlocking(handle, true) != 0)
        return ConnectWaitFailed;
    if (sys::startConnect(handle, address) != 0) {
        int error = sys::lastSocketError();
        // "Would block" is the normal answer here and means the connect is under way.
        if (error != sys::errorWouldBlock)
            return ConnectWaitFailed;
    }
    // Running out of time gives ConnectWaitFailed; ConnectWaitTimedOut is kept for a time-out that
    // the system itself reports as the pending error.
    if (sys::waitConnected(handle, seconds) != 1)
        return ConnectWaitFailed;
    // Being ready covers failure as well as success, so only the pending error tells whether the
    // connection stands.
    int pending = 0;
    if (sys::pendingError(handle, &pending) != 0)
        return ConnectWaitNotASocket;
    // Blocking mode must be restored before success is reported, because receive and send count on
    // calls that wait.
    if (pending == 0)
        return sys::setNonBlocking(handle, false) == 0 ? ConnectWaitDone
                                                       : ConnectWaitStillNonBlocking;
    // Any other pending error is a failed connect too, never a success.
    if (!classifyError(pending, &state_->error))
        return ConnectWaitFailed;
    return connectWaitResultOf(state_->error);
}

// Only the classes known to classifyError clear `connected`; another pending error leaves both the
// flag and the stored class alone. Reading SO_ERROR also resets it in the system, so a later call
// can find 0 and set NoError again. The handle stays open in every case.
void NativeSocket::updateErrorState() {
    int pending = 0;
    if (sys::pendingError(state_->socket, &pending) != 0)
        return;
    if (pending == 0) {
        state_->error = NoError;
        return;
    }
    if (classifyError(pending, &state_->error))
        state_->connected = false;
}

bool NativeSocket::isConnected() {
    if (!state_->connected)
        return false;
    updateErrorState();
    return state_->connected;
}

int NativeSocket::receive(void* buffer, int size, int timeoutMs, const volatile char* cancelFlag) {
    if (!state_->connected)
        return ReceiveFailed;
    if (size == 0)
        return ReceiveDone;
    if (size < 0)
        return ReceiveStopped;
    // With a cancel flag the system wait is cut into slices: for 10000 ms each wait lasts at most
    // 500 ms, and the loop goes on after each until the full time has passed. Without a flag the
    // whole time-out is given to the system.
    int socketTimeout =
        cancelFlag != nullptr && timeoutMs > cancelPollMs ? cancelPollMs : timeoutMs;
    // A transfer receives frame after frame with the same time-out: set it once.
    if (socketTimeout != appliedReceiveTimeout_)
        setReceiveTimeout(socketTimeout);
    auto* position = static_cast<char*>(buffer);
    int missing = size;
    long long lastProgress = millisecondsNow();
    for (;;) {
        int got = sys::receiveBytes(state_->socket, position, missing, 0);
        if (got > 0) {
            position += got;
            missing -= got;
            lastProgress = millisecondsNow();
        } else if (got == 0) {
            // The handle and the flag stay, so close can still be called. Bytes received before
            // this remain in the buffer, but their number is not reported.
            return ReceivePeerClosed;
        } else if (sys::lastSocketError() != sys::errorTimedOut) {
            // Any error but a time-out makes the connection unusable, and later calls return
            // ReceiveFailed at once.
            dropHandle();
            return ReceiveFailed;
        }
        // Tested after each system call, so a set flag gives ReceiveStopped even when the last
        // bytes have just arrived.
        if (cancelFlag != nullptr && *cancelFlag != 0)
            return ReceiveStopped;
        // Counted from the last data, not from the start: a slow transfer goes on as long as some
        // bytes arrive within each `timeoutMs`.
        if (millisecondsNow() - lastProgress >= timeoutMs)
            return ReceiveTimedOut;
        if (missing == 0)
            return ReceiveDone;
    }
}

int NativeSocket::send(const void* data, int length) {
    if (!state_->connected || length > sendLimit || length < 0)
        return socketCallFailed;
    int sent = sys::sendBytes(state_->socket, data, length);
    // A partly sent block counts as a failure without saying how much went out, so the caller
    // cannot simply repeat it. The connection stays open.
    return sent == length ? length : socketCallFailed;
}

bool NativeSocket::waitReadable(int milliseconds) {
    return state_->socket != invalidSocketHandle &&
           sys::waitReadable(state_->socket, milliseconds) == 1;
}

int NativeSocket::bytesAvailable() {
    std::uint32_t count = 0;
    if (sys::readableBytes(state_->socket, &count) != 0)
        return socketCallFailed;
    // One waiting byte on a datagram socket is checked with a peek, which leaves it in place; if
    // even that fails, nothing is reported as readable.
    if (count == 1 && state_->kind == UdpSocket) {
        char byte;
        if (sys::receiveBytes(state_->socket, &byte, 1, sys::peekFlag) < 0)
            return 0;
    }
    return static_cast<int>(count);
}

bool NativeSocket::setReceiveTimeout(int milliseconds) {
    bool set = state_->socket != invalidSocketHandle &&
               sys::setReceiveTimeout(state_->socket, milliseconds) == 0;
    // After a failure the value is unknown, so the next receive tries to set its time-out again.
    appliedReceiveTimeout_ = set && milliseconds >= 0 ? milliseconds : -1;
    return set;
}

int NativeSocket::close() {
    if (!state_->connected)
        return socketCallFailed;
    // A listener has no sending direction; Wine would block in the receive on it.
    if (sys::shutdownSending(state_->socket) == 0) {
        char byte;
        // Sending has been shut down, so the peer sees the end of the data and can close in turn.
        // The result does not matter: a byte, the peer's close, a time-out or an error all lead to
        // closing the handle.
        sys::receiveBytes(state_->socket, &byte, 1, sys::waitAllFlag);
    }
    closeHandle();
    state_->connected = false;
    return 0;
}

bool NativeSocket::fillAddresses() {
    // Both strings must exist before formatAddress gets pointers into them. If an address cannot
    // be read, its empty text and port 0 remain.
    state_->localHost = std::string();
    state_->host = std::string();
    state_->localPort = 0;
    state_->port = 0;
    if (state_->socket == invalidSocketHandle)
        return false;
    SocketAddress own;
    if (sys::localAddress(state_->socket, &own) == 0) {
        formatAddress(state_->socket, own, &state_->localPort, &*state_->localHost);
        state_->protocol = own.family == sys::familyIpv4   ? IPv4Protocol
                           : own.family == sys::familyIpv6 ? IPv6Protocol
                                                           : UnknownProtocol;
    } else if (sys::lastSocketError() == sys::errorNotSocket) {
        return false;
    }
    SocketAddress peer;
    if (sys::peerAddress(state_->socket, &peer) == 0)
        formatAddress(state_->socket, peer, &state_->port, &*state_->host);
    int type = 0;
    if (sys::socketType(state_->socket, &type) == 0)
        state_->kind = type == sys::streamType     ? TcpSocket
                       : type == sys::datagramType ? UdpSocket
                                                   : UnknownSocketType;
    return true;
}

void NativeSocket::formatAddress(SocketHandle, const SocketAddress& address, std::uint16_t* port,
                                 std::string* text) {
    char buffer[80];
    if (address.family == sys::familyIpv6) {
        if (text != nullptr) {
            unsigned groups[8];
            for (int i = 0; i < 8; ++i)
                groups[i] = (unsigned{address.address[2 * i]} << 8) | address.address[2 * i + 1];
            // Groups are padded with spaces to four places and runs of zeros are not shortened, so
            // a group of 1 appears as three spaces and a 1.
            std::snprintf(buffer, sizeof buffer, "%4X:%4X:%4X:%4X:%4X:%4X:%4X:%4X", groups[0],
                          groups[1], groups[2], groups[3], groups[4], groups[5], groups[6],
                          groups[7]);
            *text = buffer;
        }
    } else if (address.family == sys::familyIpv4) {
        if (text != nullptr) {
            std::uint32_t value = fromNetworkLong(address.address);
            std::snprintf(buffer, sizeof buffer, "%d.%d.%d.%d", int(value >> 24),
                          int((value >> 16) & 0xff), int((value >> 8) & 0xff), int(value & 0xff));
            *text = buffer;
        }
    } else {
        // Both outputs keep their earlier values for another family.
        return;
    }
    if (port != nullptr)
        *port = fromNetworkShort(address.port);
}

void NativeSocket::traceToStderr(const char* format, ...) {
    if (format == nullptr)
        return;
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fflush(stderr);
}

void NativeSocket::fatalToStderr(const char* format, ...) {
    if (format == nullptr)
        return;
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fflush(stderr);
    // std::exit does not unwind the stack, so NativeSocket objects in local scope are not
    // destroyed and do not go through close.
    std::exit(0);
}
