// The viewer's control socket. Only OS-independent code; the socket calls are
// in control_socket_posix.cpp and control_socket_win32.cpp.
#include "viewer/control_socket.h"

#include "support/log.h"
#include "support/system_errors.h"

namespace cs = controlsocket;

namespace {

constexpr int maximumBlock = 30000;
constexpr std::size_t messageBuffer = 8192;
constexpr int acknowledgementSeconds = 5;
constexpr unsigned attemptPauseMilliseconds = 250;

std::optional<std::string> fitting(std::string message) {
    if (message.size() >= messageBuffer) {
        logError("OrvaneSocket: message of %zu characters does not fit %zu, not sent\n",
                 message.size(), messageBuffer - 1);
        return std::nullopt;
    }
    return message;
}

} // namespace

OrvaneSocket::OrvaneSocket() {
    if (int error = cs::startup(); error != 0)
        logError("WSAStartup failed: %d\n", error);
    else
        started_ = true;
}

OrvaneSocket::~OrvaneSocket() {
    if (connected_)
        close();
    if (started_)
        cs::cleanup();
}

int OrvaneSocket::connect(const char* host, std::uint16_t port, int attempts) {
    connected_ = false;
    if (socket_ != cs::invalidSocket) {
        cs::closeSocket(socket_);
        socket_ = cs::invalidSocket;
    }
    std::optional<std::uint32_t> address = cs::resolveIpv4(host);
    if (!address)
        return -1;
    socket_ = cs::openStream();
    if (socket_ == cs::invalidSocket) {
        logError("OrvaneSocket::connect: Did not get socket.\n");
        return -1;
    }
    int made = 0;
    while (!cs::connectIpv4(socket_, *address, port)) {
        if (++made >= attempts) {
            logError("OrvaneSocket::connect: Can't connect to %s\n", escapeForLog(host).c_str());
            cs::closeSocket(socket_);
            socket_ = cs::invalidSocket;
            return -1;
        }
        cs::sleepMilliseconds(attemptPauseMilliseconds);
    }
    connected_ = true;
    return 0;
}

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
    int taken = cs::sendBlock(socket_, data, length, error);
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
    cs::shutdownSending(socket_);
    bool reacted = cs::waitReadable(socket_, acknowledgementSeconds);
    if (reacted)
        cs::receiveOneByte(socket_);
    cs::closeSocket(socket_);
    socket_ = cs::invalidSocket;
    connected_ = false;
    return reacted ? 0 : -1;
}

std::optional<std::string> loadMessage(const std::string& patientId,
                                       const std::string& accessionNumber,
                                       const std::string& studyUids) {
    return fitting("load:" + patientId + ":" + accessionNumber + ":" + studyUids + ":");
}

std::optional<std::string> importMessage(const std::string& importPath) {
    return fitting("import:" + importPath);
}
