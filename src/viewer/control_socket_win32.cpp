// The control socket's system calls on Windows: Winsock 2.2.
#include "support/win32_support.h"
#include "viewer/control_socket.h"

#include <algorithm>
#include <cstring>
#include <winsock2.h>
#include <ws2tcpip.h>

namespace controlsocket {

// WSAStartup returns its error number directly; WSAGetLastError is not usable before it has
// succeeded. Each successful call needs one `cleanup`.
int startup() {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data);
}

void cleanup() {
    WSACleanup();
}

std::optional<std::uint32_t> resolveIpv4(const char* host) {
    // The result belongs to Winsock and must not be freed; a later lookup on the same thread may
    // overwrite it, hence the copy below.
    hostent* found = host != nullptr ? gethostbyname(host) : nullptr;
    if (found == nullptr || found->h_addrtype != AF_INET || found->h_addr_list[0] == nullptr)
        return std::nullopt;
    std::uint32_t address = 0;
    // The minimum keeps the copy within the 4 bytes of `address`, whose network byte order is
    // preserved.
    std::memcpy(&address, found->h_addr_list[0],
                std::min<std::size_t>(sizeof address, static_cast<std::size_t>(found->h_length)));
    return address;
}

std::intptr_t openStream() {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    return s == INVALID_SOCKET ? invalidSocket : static_cast<std::intptr_t>(s);
}

bool connectIpv4(std::intptr_t socket, std::uint32_t address, std::uint16_t port) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = address;
    return ::connect(static_cast<SOCKET>(socket), reinterpret_cast<sockaddr*>(&peer),
                     sizeof peer) == 0;
}

int sendBlock(std::intptr_t socket, const char* data, int length, int& error) {
    int sent = ::send(static_cast<SOCKET>(socket), data, length, 0);
    // `error` is written only on failure, and read before another Winsock call can change it. A
    // short send is returned as its smaller count.
    if (sent == SOCKET_ERROR) {
        error = WSAGetLastError();
        return -1;
    }
    return sent;
}

void shutdownSending(std::intptr_t socket) {
    shutdown(static_cast<SOCKET>(socket), SD_SEND);
}

bool waitReadable(std::intptr_t socket, int seconds) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(static_cast<SOCKET>(socket), &readable);
    timeval limit{seconds, 0};
    // Winsock ignores the first argument. With one socket in the set, 1 means readable, which
    // includes a peer that closed; a timeout (0) and SOCKET_ERROR both give false.
    return select(0, &readable, nullptr, nullptr, &limit) == 1;
}

void receiveOneByte(std::intptr_t socket) {
    char byte;
    // The result is dropped, so a byte, a close and an error all end the same way.
    recv(static_cast<SOCKET>(socket), &byte, 1, 0);
}

void closeSocket(std::intptr_t socket) {
    closesocket(static_cast<SOCKET>(socket));
}

void sleepMilliseconds(unsigned milliseconds) {
    Sleep(milliseconds);
}

} // namespace controlsocket
