// A connection for fuzz targets: one end of a socket pair is handed to the code
// under test as an accepted or connected NativeSocket, the other end plays the
// peer. What the peer sends is written in full before the code runs, and its
// sending side is then shut down, so a message that stops early ends in the
// peer's close rather than in a time-out.
#pragma once

#include "fuzz_support.h"
#include "net/native_socket.h"

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <memory>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

class SocketPairPeer {
  public:
    // `sent` waits in the socket buffer; what does not fit is left out rather
    // than blocking the only thread.
    explicit SocketPairPeer(std::string_view sent) {
        FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_) == 0);
        FUZZ_CHECK(fcntl(ends_[1], F_SETFL, O_NONBLOCK) == 0);
        if (!sent.empty())
            (void)write(ends_[1], sent.data(), sent.size());
        shutdown(ends_[1], SHUT_WR);
    }
    ~SocketPairPeer() {
        if (ends_[0] >= 0)
            close(ends_[0]);
        close(ends_[1]);
    }
    SocketPairPeer(const SocketPairPeer&) = delete;
    SocketPairPeer& operator=(const SocketPairPeer&) = delete;

    // The other end as a NativeSocket that owns it from now on.
    std::unique_ptr<NativeSocket> connection() {
        NativeSocketState state;
        state.socket = static_cast<SocketHandle>(ends_[0]);
        state.connected = true;
        state.kind = TcpSocket;
        state.protocol = IPv4Protocol;
        ends_[0] = -1;
        return std::make_unique<NativeSocket>(state);
    }

    // Everything the code under test has sent so far.
    std::string received() {
        std::string bytes;
        char buffer[65536];
        for (;;) {
            ssize_t got = recv(ends_[1], buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0)
                bytes.append(buffer, static_cast<std::size_t>(got));
            else if (got == 0 || errno != EINTR)
                return bytes;
        }
    }

    // Whether the code under test has sent anything that is still unread.
    bool hasUnread() {
        char byte;
        return recv(ends_[1], &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
    }

  private:
    int ends_[2] = {-1, -1};
};
