// The viewer's control socket. Only OS-independent code; it stands on the
// socket calls of net/native_socket_platform.h, as NativeSocket does.
#include "viewer/control_socket.h"

#include "net/native_socket_platform.h"
#include "support/log.h"
#include "support/system_errors.h"

#include <chrono>
#include <thread>

namespace sys = socketsystem;

namespace {

// `send` takes a 16-bit length, so this limit refuses only 30001 to 32767 bytes.
constexpr int maximumBlock = 30000;
constexpr std::size_t messageBuffer = 8192;
constexpr int acknowledgementSeconds = 5;
constexpr std::chrono::milliseconds attemptPause{250};

// Both message builders end here, so an oversized message is dropped whole and never cut short.
// The `>=` keeps one of the 8192 bytes free.
std::optional<std::string> fitting(std::string message) {
    if (message.size() >= messageBuffer) {
        logError("OrvaneSocket: message of %zu characters does not fit %zu, not sent\n",
                 message.size(), messageBuffer - 1);
        return std::nullopt;
    }
    return message;
}

// One blocking connect, made again when a signal interrupted it.
bool connectIpv4(SocketHandle socket, std::uint32_t address, std::uint16_t port) {
    // Only the port is converted to network order; the address goes in as `resolveIpv4` delivered
    // it.
    Ipv4SocketAddress peer;
    peer.port = sys::toNetworkShort(port);
    peer.address = address;
    int result;
    do
        result = sys::startConnect(socket, peer);
    while (result != 0 && sys::lastSocketError() == sys::errorInterrupted);
    return result == 0;
}

// True when `socket` became readable within `seconds`, however often a signal
// interrupts the wait.
bool readableWithin(SocketHandle socket, int seconds) {
    using namespace std::chrono;
    // The deadline is fixed once, so signals cannot stretch the wait: interrupted after 2 of 5
    // seconds, the next round waits only the remaining 3000 ms.
    steady_clock::time_point deadline = steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        long long left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        // Once the deadline has passed the wait gets 0, never a negative time, and the socket is
        // looked at one last time.
        int result = sys::waitReadable(socket, left < 0 ? 0 : static_cast<int>(left));
        if (result >= 0)
            return result == 1;
        if (sys::lastSocketError() != sys::errorInterrupted)
            return false;
    }
}

} // namespace

// `started_` remembers the success, so that the destructor releases the library only when it was
// really started.
OrvaneSocket::OrvaneSocket() {
    if (int error = sys::startLibrary(); error != 0)
        logError("WSAStartup failed: %d\n", error);
    else
        started_ = true;
}

// May block for the 5 seconds that `close` waits. The socket has to go before the library is
// released; without `connected_` there is none left, since `close`, `discard` and each failure in
// `connect` reset it.
OrvaneSocket::~OrvaneSocket() {
    if (connected_)
        close();
    if (started_)
        sys::releaseLibrary();
}

// A connection still open from an earlier call is dropped first, without half-close or wait, even
// when the new one then fails.
int OrvaneSocket::connect(const char* host, std::uint16_t port, int attempts) {
    connected_ = false;
    socket_.reset();
    std::uint32_t address = 0;
    if (!sys::resolveIpv4(host, &address))
        return -1;
    socket_.reset(sys::createSocket(sys::ipProtocolTcp));
    if (!socket_) {
        logError("OrvaneSocket::connect: Did not get socket.\n");
        return -1;
    }
    int made = 0;
    // The count is tested after the attempt and before the pause: with `attempts` 3 there are
    // three connects and two pauses, with 0 or less a single connect and no pause.
    while (!connectIpv4(socket_.get(), address, port)) {
        if (++made >= attempts) {
            logError("OrvaneSocket::connect: Can't connect to %s\n", escapeForLog(host).c_str());
            socket_.reset();
            return -1;
        }
        std::this_thread::sleep_for(attemptPause);
    }
    connected_ = true;
    return 0;
}

// A failure leaves the connection marked as open, so the caller still has to end it with `close`
// or `discard`.
int OrvaneSocket::send(const char* data, std::int16_t length) {
    if (!connected_) {
        logError("OrvaneSocket::send: Verbindung ist geschlossen\n");
        return -1;
    }
    if (length > maximumBlock) {
        logError("OrvaneSocket::send: Next block to send is too big: %d\n", length);
        return -1;
    }
    int error = 0;
    int taken = -1;
    // A negative length never reaches the system: `taken` stays -1 and the call ends in the error
    // branch below with the fault number.
    if (length < 0)
        error = winsockError::fault;
    else if ((taken = sys::sendBytes(socket_.get(), data, length)) < 0)
        error = sys::lastSocketError();
    if (taken < 0) {
        switch (error) {
        case winsockError::connectionAborted:
            logError("OrvaneSocket::send: Kann Block nicht senden: Fehler CONNABORTED\n");
            break;
        case winsockError::connectionReset:
            logError("OrvaneSocket::send: Kann Block nicht senden: Fehler CONNRESET\n");
            break;
        case winsockError::timedOut:
            logError("OrvaneSocket::send: Kann Block nicht senden: Fehler TIMEDOUT\n");
            break;
        default:
            logError("OrvaneSocket::send: Kann Block nicht senden: Fehler %d\n", error);
            break;
        }
        return -1;
    }
    // A short send is not continued. With 1000 of 1200 bytes taken the result is -1 although those
    // 1000 are already on their way, so repeating the block on this connection would send them
    // twice.
    if (taken < length) {
        logError("OrvaneSocket::send: Kann Block nicht senden: %d statt %d\n", taken, length);
        return -1;
    }
    return length;
}

int OrvaneSocket::close() {
    if (!connected_) {
        logError("OrvaneSocket::close: Verbindung ist schon geschlossen\n");
        return -1;
    }
    // The half-close must come before the wait: it shows the viewer the end of the message while
    // its answer can still be received.
    sys::shutdownSending(socket_.get());
    bool reacted = readableWithin(socket_.get(), acknowledgementSeconds);
    // Being readable is what counts as the reaction; the result of the read is ignored, so a byte
    // and a closed side both give 0.
    if (reacted) {
        char byte; // the viewer's acknowledgement, or its close; dropped
        sys::receiveBytes(socket_.get(), &byte, 1, 0);
    }
    socket_.reset();
    connected_ = false;
    return reacted ? 0 : -1;
}

// Needs no connection and logs nothing, unlike `close`.
void OrvaneSocket::discard() {
    socket_.reset();
    connected_ = false;
}

// The fixed part takes 8 characters, which leaves 8183 for the three values together. An empty
// value keeps its colon, so three empty ones give "load::::".
std::optional<std::string> loadMessage(const std::string& patientId,
                                       const std::string& accessionNumber,
                                       const std::string& studyUids) {
    return fitting("load:" + patientId + ":" + accessionNumber + ":" + studyUids + ":");
}

// The prefix takes 7 characters, which leaves 8184 for the path.
std::optional<std::string> importMessage(const std::string& importPath) {
    return fitting("import:" + importPath);
}
