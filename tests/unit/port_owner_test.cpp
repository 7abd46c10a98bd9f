// The owner of a local control port, against listeners of this test process:
// the caller's own program, and nobody on a port that is closed.
#include "log_capture.h"
#include "socket_peer.h"
#include "viewer/control_socket.h"
#include "viewer/port_owner.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include "support/file_descriptor_posix.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

std::uint16_t closedPort() {
    SocketPeer gone([](NativeSocket&) { return 0; });
    return gone.port();
}

TEST(PortOwner, TheCallersListenerAndConnectionAndAClosedPort) {
    OrvaneSocket socket; // starts the socket interface the lookups need
    std::uint32_t loopback = 0;
    ASSERT_TRUE(socketsystem::resolveIpv4("127.0.0.1", &loopback));
    EXPECT_EQ(portowner::ofListener(loopback, closedPort()), PortOwner::Nobody);

    SocketPeer viewer([](NativeSocket&) { return 0; });
    ASSERT_TRUE(viewer.bound());
    PortOwner listener = portowner::ofListener(loopback, viewer.port());
    ASSERT_EQ(socket.connect("127.0.0.1", viewer.port(), 1), 0);
    PortOwner peer = portowner::ofPeer(socket.nativeSocket());
    socket.discard();
#ifdef _WIN32
    // Wine names no owning process (0 for every socket): not known, never another's.
    EXPECT_NE(listener, PortOwner::Other);
    EXPECT_NE(peer, PortOwner::Other);
#else
    EXPECT_EQ(listener, PortOwner::Caller);
    EXPECT_EQ(peer, PortOwner::Caller);
#endif
    EXPECT_FALSE(controlPortHeldByOther("127.0.0.1", viewer.port()));
}

TEST(PortOwner, AnOwnerThatCannotBeFoundOutIsWarnedOfOnceAndTheMessageGoesOut) {
    OrvaneSocket socket;
    LogCapture log;
    // No connection: its other end cannot be asked for.
    const std::intptr_t unconnected = socket.nativeSocket();
    EXPECT_FALSE(controlConnectionHeldByOther(unconnected, "localhost", 10200));
    EXPECT_FALSE(controlConnectionHeldByOther(unconnected, "localhost", 10200));
    const std::string warning =
        " WARNING: The owner of the control port localhost:10200 could "
        "not be found out; the request is handed over without that check.\n";
    const std::string text = log.text();
#ifdef _WIN32
    // Wine names no owner of any socket: an earlier test of this process may
    // already have had the one WARNING.
    if (text.empty())
        return;
#endif
    ASSERT_NE(text.find(warning), std::string::npos) << text;
    EXPECT_EQ(text.find(warning), text.size() - warning.size()) << "one line only: " << text;
    EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
}

#ifndef _WIN32
// A listener on 127.0.0.1:`port` made with `uid` as its user (0: the port the
// system picks); -1 when it cannot be made.
int listenAs(uid_t uid, std::uint16_t port) {
    if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)
        return -1;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0)
        return -1;
    return fd;
}

// Another user's listener in a child process of the test's own, until it ends.
class StrangersListener {
  public:
    StrangersListener(uid_t stranger, std::uint16_t port) {
        int ready[2], done[2];
        if (pipe(ready) != 0 || pipe(done) != 0)
            return;
        child_ = fork();
        if (child_ == 0) {
            close(ready[0]);
            close(done[1]);
            char listening = listenAs(stranger, port) >= 0 ? 1 : 0;
            char ignored;
            // Until the test closes its end.
            if (write(ready[1], &listening, 1) == 1 && read(done[0], &ignored, 1) < 0)
                _exit(1);
            _exit(0);
        }
        close(ready[1]);
        close(done[0]);
        done_ = FileDescriptor(done[1]);
        char listening = 0;
        listening_ = child_ > 0 && read(ready[0], &listening, 1) == 1 && listening == 1;
        close(ready[0]);
    }
    ~StrangersListener() {
        done_.reset();
        if (child_ > 0)
            waitpid(child_, nullptr, 0);
    }
    StrangersListener(const StrangersListener&) = delete;
    StrangersListener& operator=(const StrangersListener&) = delete;
    bool listening() const { return listening_; }

  private:
    pid_t child_ = -1;
    FileDescriptor done_;
    bool listening_ = false;
};

// The port was the caller's own at the first check and is another user's when
// the connection is made: the check after connecting refuses it.
TEST(PortOwner, AListenerThatChangedHandsAfterTheFirstCheckGetsNothing) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make another user's listener";
    OrvaneSocket socket;
    std::uint16_t port = 0;
    {
        FileDescriptor own(listenAs(0, 0));
        ASSERT_TRUE(own);
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        ASSERT_EQ(getsockname(own.get(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
        port = ntohs(bound.sin_port);
        EXPECT_FALSE(controlPortHeldByOther("127.0.0.1", port));
    }
    StrangersListener stranger(65534, port);
    ASSERT_TRUE(stranger.listening());
    ASSERT_EQ(socket.connect("127.0.0.1", port, 1), 0);
    LogCapture log;
    EXPECT_TRUE(controlConnectionHeldByOther(socket.nativeSocket(), "127.0.0.1", port));
    socket.discard();
    const std::string held = " ERROR: The control port 127.0.0.1:" + std::to_string(port) +
                             " is held by another user's program: nothing is sent there. Give "
                             "each user a control port of their own.\n";
    EXPECT_NE(log.text().find(held), std::string::npos) << log.text();
    EXPECT_TRUE(controlPortHeldByOther("127.0.0.1", port));
}
#endif

} // namespace
