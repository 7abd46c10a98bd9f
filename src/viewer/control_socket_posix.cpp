// The control socket's system calls on POSIX: BSD sockets, errno mapped onto
// the Winsock numbers the portable code tests.
#include "viewer/control_socket.h"

#include "support/system_errors.h"
#include "support/system_errors_posix.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace controlsocket {

// BSD sockets need no start; 0 is success, as with WSAStartup.
int startup() {
    return 0;
}

void cleanup() {}

// The hints admit only IPv4 stream addresses, and the first one found is used. It stays in network
// byte order and is copied out before the list is freed.
std::optional<std::uint32_t> resolveIpv4(const char* host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (host == nullptr || getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr)
        return std::nullopt;
    std::uint32_t address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return address;
}

std::intptr_t openStream() {
    // Close-on-exec keeps a program started later from inheriting the connection and holding it
    // open.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    return fd < 0 ? invalidSocket : fd;
}

bool connectIpv4(std::intptr_t socket, std::uint32_t address, std::uint16_t port) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = address;
    int result;
    do
        result =
            ::connect(static_cast<int>(socket), reinterpret_cast<sockaddr*>(&peer), sizeof peer);
    while (result < 0 && errno == EINTR);
    return result == 0;
}

int sendBlock(std::intptr_t socket, const char* data, int length, int& error) {
    // Converted to `size_t`, a negative length would become a huge one.
    if (length < 0) {
        error = winsockError::fault;
        return -1;
    }
    ssize_t sent;
    // MSG_NOSIGNAL turns a send to a closed peer into an error instead of a SIGPIPE, which would
    // end the process by default. EINTR means that nothing was taken yet, so the repeat duplicates
    // no data.
    do
        sent =
            ::send(static_cast<int>(socket), data, static_cast<std::size_t>(length), MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        error = winsockErrorOfErrno(errno);
        return -1;
    }
    return static_cast<int>(sent);
}

void shutdownSending(std::intptr_t socket) {
    shutdown(static_cast<int>(socket), SHUT_WR);
}

// Uses the monotonic clock, so setting the system time neither shortens nor lengthens the wait.
bool waitReadable(std::intptr_t socket, int seconds) {
    pollfd ready{static_cast<int>(socket), POLLIN, 0};
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += seconds;
    while (true) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // The nanosecond part may be negative: from 12.7 s to a deadline of 15.2 s it is 3000 -
        // 500 = 2500 ms.
        long long left =
            (deadline.tv_sec - now.tv_sec) * 1000LL + (deadline.tv_nsec - now.tv_nsec) / 1000000LL;
        // A negative timeout would make `poll` wait without limit.
        if (left < 0)
            left = 0;
        int result = poll(&ready, 1, static_cast<int>(left));
        // 1 also covers a hang-up or an error on the socket, 0 is the timeout.
        if (result >= 0)
            return result == 1;
        if (errno != EINTR)
            return false;
    }
}

void receiveOneByte(std::intptr_t socket) {
    char byte;
    // Only an interruption repeats the read; a byte, the end of the stream or another error ends
    // it.
    while (recv(static_cast<int>(socket), &byte, 1, 0) < 0 && errno == EINTR) {
    }
}

void closeSocket(std::intptr_t socket) {
    ::close(static_cast<int>(socket));
}

void sleepMilliseconds(unsigned milliseconds) {
    // Split because the nanoseconds must stay below one second: 1500 ms become 1 s and 500000000
    // ns.
    timespec pause{static_cast<time_t>(milliseconds / 1000),
                   static_cast<long>(milliseconds % 1000) * 1000000L};
    // `nanosleep` writes the unslept rest back into `pause`, so an interrupted sleep goes on with
    // that rest only.
    while (nanosleep(&pause, &pause) < 0 && errno == EINTR) {
    }
}

} // namespace controlsocket
