// The owner of a local control port, against listeners of this test process:
// the caller's own program, and nobody on a port that is closed.
#include "log_capture.h"
#include "socket_peer.h"
#include "viewer/control_socket.h"
#include "viewer/port_owner.h"

#include <gtest/gtest.h>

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
    ASSERT_NE(text.find(warning), std::string::npos) << text;
    EXPECT_EQ(text.find(warning), text.size() - warning.size()) << "one line only: " << text;
    EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
}

} // namespace
