/*
 * Checks a TCP socket wrapper, mainly over real connections on 127.0.0.1. A SocketPeer serves the
 * other end with the handler given to it while the test drives the client end. What a handler does
 * last decides what the client sees: blocking in receive keeps the connection open, returning
 * closes it. Values a handler writes into the test's variables are read only after peer.join().
 * The tests of binding and listening use NativeSocket for both sides and let the system pick the
 * port.
 */
#include "net/native_socket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "log_capture.h"
#include "socket_peer.h"

#if !defined(_WIN32)
#include <fcntl.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

// A port on 127.0.0.1 where nothing listens: bound once to learn it, then freed.
std::uint16_t unusedPort() {
    // Port 0 leaves the choice to the system, and fillAddresses has to run before
    // state().localPort holds the chosen number.
    NativeSocket probe;
    probe.bindTo(0x7f000001, 0);
    probe.fillAddresses();
    return probe.state().localPort;
}

TEST(NativeSocket, ConnectFillsAddressesAndKeepsAnEqualConnection) {
    std::atomic<int> accepted{0};
    SocketPeer peer([&](NativeSocket& connection) {
        // The receive waits for a byte or the client's close, so the connection outlasts the
        // checks below.
        ++accepted;
        char byte;
        connection.receive(&byte, 1, 5000);
        return 0;
    });
    ASSERT_TRUE(peer.bound());
    NativeSocket client;
    ASSERT_EQ(peer.connect(client), 0);
    const NativeSocketState& state = client.state();
    EXPECT_EQ(state.host, "127.0.0.1");
    EXPECT_EQ(state.port, peer.port());
    EXPECT_EQ(state.localHost, "127.0.0.1");
    EXPECT_NE(state.localPort, 0);
    EXPECT_EQ(state.protocol, IPv4Protocol);
    EXPECT_EQ(state.kind, TcpSocket);
    EXPECT_TRUE(client.isConnected());

    // Connecting again to the same host text and port succeeds without a new connection, which the
    // accepted count of 1 confirms. The host is compared as text: "localhost" is refused although
    // the connection goes to the loopback address, and so is another port.
    EXPECT_EQ(client.connectTo("127.0.0.1", peer.port()), 0);
    EXPECT_EQ(client.connectTo("localhost", peer.port()), -1);
    EXPECT_EQ(client.connectTo("127.0.0.1", static_cast<std::uint16_t>(peer.port() + 1)), -1);
    // The existing connection is still the one in use.
    EXPECT_EQ(client.send("x", 1), 1);
    EXPECT_EQ(client.close(), 0);
    peer.join();
    EXPECT_EQ(accepted, 1);
}

TEST(NativeSocket, HostNamesAreTrimmedOfSpacesOnly) {
    // Blanks go from both ends only, so the one inside "file server" and the leading tab stay. A
    // name of nothing but blanks counts as empty, and port 0 is refused even with a good name.
    struct {
        const char* host;
        std::uint16_t port;
        bool stored;
        const char* kept;
    } cases[] = {
        {"  fileserver  ", 5798, true, "fileserver"},
        {"file server", 5798, true, "file server"},
        {"\tname", 1, true, "\tname"},
        {"   ", 5798, false, nullptr},
        {"", 5798, false, nullptr},
        {nullptr, 5798, false, nullptr},
        {"fileserver", 0, false, nullptr},
    };
    for (const auto& c : cases) {
        NativeSocket socket;
        EXPECT_EQ(socket.setHostAndPort(c.host, c.port), c.stored) << (c.host ? c.host : "null");
        if (c.stored) {
            EXPECT_EQ(socket.state().host, c.kept);
            EXPECT_EQ(socket.state().port, c.port);
        } else {
            // Refused arguments leave the host unset, and connectTo turns the same arguments down
            // with -1 before there is any connection.
            EXPECT_FALSE(socket.state().host.has_value());
            EXPECT_EQ(socket.connectTo(c.host, c.port), -1);
            EXPECT_FALSE(socket.isConnected());
        }
    }
}

TEST(NativeSocket, SpacesAreTracedOnlyWhenTracing) {
    NativeSocket socket;
    testing::internal::CaptureStderr();
    socket.setHostAndPort(" spaced ", 1);
    // The flag is shared by all sockets, so it is put back to false below for the tests that
    // follow. Of the three calls only the second is both traced and given blanks, and its output
    // shows the name as passed in, before trimming.
    socketTracing = true;
    socket.setHostAndPort(" spaced ", 1);
    socket.setHostAndPort("plain", 1);
    socketTracing = false;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "NativeSocket::setHostAndPort: servername\n\t' spaced '\ncontains spaces!\n");
}

TEST(NativeSocket, RefusedConnectFailsAfterOneAttempt) {
    std::uint16_t port = unusedPort();
    NativeSocket client;
    auto start = Clock::now();
    // -2 means that the connection attempt failed, while -1 stands for arguments or names that
    // never led to one. The reason stays readable in state().error, and receive, send and close
    // then all report failure.
    EXPECT_EQ(client.connectTo("127.0.0.1", port), -2);
    EXPECT_LT(elapsedMs(start), 5000);
    EXPECT_EQ(client.state().error, ConnectionRefused);
    EXPECT_FALSE(client.isConnected());
    char byte;
    EXPECT_EQ(client.receive(&byte, 1, 100), ReceiveFailed);
    EXPECT_EQ(client.send("x", 1), -1);
    EXPECT_EQ(client.close(), -1);
}

TEST(NativeSocket, UnresolvedNameFails) {
    NativeSocket client;
    // The top-level domain .invalid is reserved and never resolves, so this needs no particular
    // network.
    EXPECT_EQ(client.connectTo("no-such-host.invalid", 5798), -1);
}

TEST(NativeSocket, SendTakesAtMost30000Bytes) {
    std::string received;
    int afterwards = 0;
    SocketPeer peer([&](NativeSocket& connection) {
        received.resize(30000);
        // After the full 30000 bytes the handler asks for one more. Had any part of a refused
        // block been sent, that call would return a byte instead of the peer's close.
        if (connection.receive(received.data(), 30000, 5000) != 0)
            received.clear();
        char byte;
        afterwards = connection.receive(&byte, 1, 5000);
        return 0;
    });
    NativeSocket client;
    ASSERT_EQ(peer.connect(client), 0);
    std::string block(30001, 'b');
    // A repeating alphabet rather than one letter, so that lost or shifted bytes change the
    // comparison; the last byte, beyond the limit, keeps its 'b'.
    for (int i = 0; i < 30000; ++i)
        block[i] = static_cast<char>('a' + i % 26);
    EXPECT_EQ(client.send(block.data(), 30000), 30000);
    EXPECT_EQ(client.send(block.data(), 30001), -1);
    EXPECT_EQ(client.send(block.data(), -1), -1);
    EXPECT_EQ(client.close(), 0);
    peer.join();
    EXPECT_EQ(received, block.substr(0, 30000));
    EXPECT_EQ(afterwards, ReceivePeerClosed); // nothing of the refused block went out
}

TEST(NativeSocket, ReceiveOfNoBytesOrANegativeCount) {
    SocketPeer peer([](NativeSocket& connection) {
        char byte;
        connection.receive(&byte, 1, 5000);
        return 0;
    });
    NativeSocket client;
    char buffer[4];
    EXPECT_EQ(client.receive(buffer, 0, 1), ReceiveFailed); // not connected yet
    ASSERT_EQ(peer.connect(client), 0);
    auto start = Clock::now();
    // With a connection, asking for nothing is done at once and a negative count ends as stopped;
    // neither waits. Without one, even a count of 0 fails, as above.
    EXPECT_EQ(client.receive(buffer, 0, 1), ReceiveDone);
    EXPECT_EQ(client.receive(buffer, -5, 1), ReceiveStopped);
    EXPECT_LT(elapsedMs(start), 500);
}

TEST(NativeSocket, TimeOutCountsFromTheLastByte) {
    SocketPeer peer([](NativeSocket& connection) {
        // Bytes come at about 0, 400 and 800 ms, each gap shorter than the 700 ms time-out. As the
        // time starts anew with each arrival, the call ends near 800 + 700 = 1500 ms; counted from
        // the start it would end at 700 with eight bytes.
        SocketPeer::sendText(connection, "abcde");
        SocketPeer::pause(400);
        SocketPeer::sendText(connection, "fgh");
        SocketPeer::pause(400);
        SocketPeer::sendText(connection, "ij");
        // Holds the connection open, so that the client runs into its time-out and not into a
        // close.
        char byte;
        connection.receive(&byte, 1, 10000);
        return 0;
    });
    NativeSocket client;
    ASSERT_EQ(peer.connect(client), 0);
    char buffer[20] = {};
    auto start = Clock::now();
    EXPECT_EQ(client.receive(buffer, 20, 700), ReceiveTimedOut);
    long long took = elapsedMs(start);
    // The last byte came after about 800 ms; the time-out ran from there.
    EXPECT_GE(took, 1400);
    EXPECT_LT(took, 3000);
    // A time-out loses nothing: the ten bytes that came are in the buffer and the connection can
    // still be used.
    EXPECT_EQ(std::string(buffer, 10), "abcdefghij");
    EXPECT_TRUE(client.isConnected());
}

TEST(NativeSocket, ReceiveReadsAllBytesThatComeInPieces) {
    SocketPeer peer([](NativeSocket& connection) {
        for (const char* piece : {"12", "345", "6789"}) {
            SocketPeer::sendText(connection, piece);
            // The pauses make the 2, 3 and 4 bytes likely to arrive apart, so one read from the
            // system would not be enough for the nine asked for.
            SocketPeer::pause(50);
        }
        char byte;
        connection.receive(&byte, 1, 5000);
        return 0;
    });
    NativeSocket client;
    ASSERT_EQ(peer.connect(client), 0);
    char buffer[9];
    EXPECT_EQ(client.receive(buffer, 9, 2000), ReceiveDone);
    EXPECT_EQ(std::string(buffer, 9), "123456789");
}

TEST(NativeSocket, PeerClosingMidwayEndsTheReceive) {
    SocketPeer peer([](NativeSocket& connection) {
        SocketPeer::sendText(connection, "half");
        return 0; // the connection is closed as the handler returns
    });
    NativeSocket client;
    ASSERT_EQ(peer.connect(client), 0);
    char buffer[8];
    auto start = Clock::now();
    // Four of eight bytes came. The close ends the wait well before the 10 seconds are over, and
    // the bytes already received stay in the buffer.
    EXPECT_EQ(client.receive(buffer, 8, 10000), ReceivePeerClosed);
    EXPECT_LT(elapsedMs(start), 5000);
    EXPECT_EQ(std::string(buffer, 4), "half");
}

TEST(NativeSocket, SendingToAClosedPeerFailsQuietly) {
    SocketPeer peer([](NativeSocket& connection) {
        char byte;
        connection.receive(&byte, 1, 100); // bounds the close's wait for the client
        return 0;
    });
    NativeSocket client;
    ASSERT_EQ(peer.connect(client), 0);
    char byte;
    // The peer's close ends only its own direction of the TCP connection, so the client can still
    // send at first. That is why the loop below tries up to 50 times, 10 ms apart, until a send
    // fails.
    EXPECT_EQ(client.receive(&byte, 1, 5000), ReceivePeerClosed);
    peer.join();
    std::string block(1000, 'z');
    int result = 0;
    // The first send draws a reset; a later one fails (and raises no signal).
    for (int i = 0; i < 50 && result != -1; ++i, SocketPeer::pause(10))
        result = client.send(block.data(), 1000);
    EXPECT_EQ(result, -1);
}

TEST(NativeSocket, CancelFlagStopsAWaitWithinHalfASecond) {
    SocketPeer peer([](NativeSocket& connection) {
        char byte;
        connection.receive(&byte, 1, 10000);
        return 0;
    });
    NativeSocket client;
    ASSERT_EQ(peer.connect(client), 0);
    volatile char cancel = 0;
    // The flag is raised after 200 ms, in the middle of the wait. With half a second to notice it
    // the call ends by about 700 ms; the limit of 1500 leaves room for a slow machine.
    std::thread raiser([&] {
        SocketPeer::pause(200);
        cancel = 1;
    });
    char buffer[4];
    auto start = Clock::now();
    EXPECT_EQ(client.receive(buffer, 4, 10000, &cancel), ReceiveStopped);
    EXPECT_LT(elapsedMs(start), 1500);
    // The thread refers to cancel on this stack, so it has to end before the test returns.
    raiser.join();
}

TEST(NativeSocket, BytesAvailableCountsWaitingBytes) {
    SocketPeer peer([](NativeSocket& connection) {
        SocketPeer::sendText(connection, "abc");
        char byte;
        connection.receive(&byte, 1, 5000);
        return 0;
    });
    NativeSocket client;
    EXPECT_EQ(client.bytesAvailable(), -1);
    ASSERT_EQ(peer.connect(client), 0);
    int available = 0;
    // The bytes may still be on their way, so 0 is asked again for up to about a second. The peer
    // sends all three in one call, and the first other answer ends the loop.
    for (int i = 0; i < 100 && available == 0; ++i) {
        available = client.bytesAvailable();
        SocketPeer::pause(10);
    }
    EXPECT_EQ(available, 3);
}

TEST(NativeSocket, GracefulCloseWaitsForThePeer) {
    SocketPeer peer([](NativeSocket& connection) {
        char byte;
        // This returns when the client ends its sending side. The peer then stays open for 300 ms
        // more, and close must wait that long for it; the 250 checked below allows for coarse
        // timers.
        int first = connection.receive(&byte, 1, 5000);
        SocketPeer::pause(300);
        return first;
    });
    NativeSocket client;
    ASSERT_EQ(peer.connect(client), 0);
    auto start = Clock::now();
    EXPECT_EQ(client.close(), 0);
    EXPECT_GE(elapsedMs(start), 250);
    EXPECT_FALSE(client.isConnected());
    EXPECT_EQ(client.close(), -1);
    peer.join();
    // The handler's return value comes back as lastResult: the peer saw an orderly end and not a
    // failure or a time-out.
    EXPECT_EQ(peer.lastResult(), ReceivePeerClosed);
}

#if !defined(_WIN32)
bool closedOnExec(SocketHandle handle) {
    int flags = fcntl(static_cast<int>(handle), F_GETFD);
    // fcntl gives -1 on failure, which has every bit set, so the flag test alone would take a bad
    // handle for one closed on exec.
    return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

// A started viewer must not inherit the starter's sockets.
TEST(NativeSocket, EverySocketIsClosedOnExec) {
    // Sockets come about in three ways, by accepting, connecting and binding, and each is checked.
    // The accepted one exists only inside the handler, so its answer is carried out in this
    // variable.
    bool acceptedClosedOnExec = false;
    SocketPeer peer([&](NativeSocket& connection) {
        acceptedClosedOnExec = closedOnExec(connection.state().socket);
        return 0;
    });
    NativeSocket client;
    ASSERT_EQ(peer.connect(client), 0);
    EXPECT_TRUE(closedOnExec(client.state().socket));
    NativeSocket listener;
    ASSERT_EQ(listener.bindTo(0x7f000001, 0), 0);
    EXPECT_TRUE(closedOnExec(listener.state().socket));
    EXPECT_EQ(client.close(), 0);
    peer.join();
    EXPECT_TRUE(acceptedClosedOnExec);
}
#endif

// Carries what recordingHandler sees out through the untyped context pointer. hostAbsent, protocol
// and connected start with values the test does not expect, so its checks hold only if the handler
// has set them.
struct AcceptLog {
    int calls = 0;
    std::uint16_t listenerPort = 0;
    std::uint16_t connectionPort = 0;
    bool hostAbsent = false;
    SocketProtocol protocol = IPv4Protocol;
    bool connected = false;
    std::string received;
};

int recordingHandler(NativeSocket& connection, void* context) {
    auto* log = static_cast<AcceptLog*>(context);
    ++log->calls;
    log->connectionPort = connection.state().port;
    log->hostAbsent = !connection.state().host.has_value();
    log->protocol = connection.state().protocol;
    log->connected = connection.isConnected();
    char buffer[3];
    if (connection.receive(buffer, 3, 5000) == 0)
        log->received.append(buffer, 3);
    // The handler's result is handed on by acceptOne: 0 keeps the caller's loop going, and the 7
    // of the second call ends it.
    return log->calls == 2 ? 7 : 0;
}

TEST(NativeSocket, AcceptLoopServesOneConnectionAfterTheOther) {
    std::uint16_t port = unusedPort();
    NativeSocket listener;
    ASSERT_EQ(listener.listenOn(port), 0);
    AcceptLog log;
    std::thread clients([port] {
        for (const char* text : {"one", "two"}) {
            NativeSocket client;
            int connected = -2;
            // A failed attempt is repeated up to 200 times, 10 ms apart. Both clients run in this
            // one thread, so "two" connects only after "one" has been sent and its socket is gone.
            for (int i = 0; i < 200 && connected != 0; ++i, SocketPeer::pause(10))
                connected = client.connectTo("127.0.0.1", port);
            if (connected == 0)
                client.send(text, 3);
        }
    });
    int result;
    // Each call serves one connection on this thread, and the handler runs to its end before the
    // next is accepted.
    while ((result = listener.acceptOne(&recordingHandler, &log)) == 0) {
    }
    clients.join();
    EXPECT_EQ(result, 7);
    EXPECT_EQ(log.calls, 2);
    EXPECT_EQ(log.received, "onetwo");
    // An accepted connection shows the listening port as its port, while host and protocol are not
    // filled in when the handler gets it.
    EXPECT_EQ(log.connectionPort, port);
    EXPECT_TRUE(log.hostAbsent);
    EXPECT_EQ(log.protocol, UnknownProtocol);
    EXPECT_TRUE(log.connected);
    EXPECT_TRUE(listener.isConnected()); // the listener stays open
}

TEST(NativeSocket, ListenerOnATakenPortFails) {
    NativeSocket first;
    ASSERT_EQ(first.bindTo(0x7f000001, 0), 0);
    first.fillAddresses();
    std::uint16_t port = first.state().localPort;
    NativeSocket second;
    // A failed bind still records the port asked for. acceptOne then returns 1 each time without
    // calling the handler, so a loop that runs while the result is 0 ends instead of spinning.
    EXPECT_EQ(second.bindTo(0x7f000001, port), -2);
    EXPECT_EQ(second.state().port, port);
    AcceptLog log;
    EXPECT_EQ(second.acceptOne(&recordingHandler, &log), 1);
    EXPECT_EQ(second.acceptOne(&recordingHandler, &log), 1);
    EXPECT_EQ(log.calls, 0);
    EXPECT_FALSE(second.isConnected());
}

TEST(NativeSocket, ListenerThatCannotListenSaysWhy) {
    // Each form against a socket bound the same way: Winsock lets a specific
    // address share a port with one bound to every interface.
    for (bool loopbackOnly : {false, true}) {
        NativeSocket first;
        ASSERT_EQ(first.bindTo(loopbackOnly ? 0x7f000001 : 0, 0), 0);
        first.fillAddresses();
        std::uint16_t port = first.state().localPort;
        LogCapture log;
        NativeSocket second;
        EXPECT_EQ(loopbackOnly ? second.listenOnLoopback(port) : second.listenOn(port), -2);
        // Both ways of listening log under the name listenOn, so the same text is expected in
        // either round.
        EXPECT_NE(log.text().find(" ERROR: NativeSocket::listenOn: can not listen on port " +
                                  std::to_string(port) + ": the port is in use\n"),
                  std::string::npos)
            << loopbackOnly << log.text();
    }
}

TEST(NativeSocket, AddressesAreFormattedFromNetworkOrder) {
    SocketAddress v4;
    v4.family = 2;
    const std::uint8_t port[2] = {0x16, 0xa6}; // 5798
    // Copied byte by byte, so the field holds network order on any machine: 0x16 * 256 + 0xa6 =
    // 5798. The handle passed is invalid, so formatting needs no open socket.
    std::memcpy(&v4.port, port, 2);
    const std::uint8_t bytes[4] = {10, 0, 200, 7};
    std::memcpy(v4.address, bytes, 4);
    std::uint16_t portOut = 0;
    std::string text;
    NativeSocket::formatAddress(invalidSocketHandle, v4, &portOut, &text);
    EXPECT_EQ(text, "10.0.200.7");
    EXPECT_EQ(portOut, 5798);

    SocketAddress v6;
    v6.family = 23;
    const std::uint8_t v6bytes[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    std::memcpy(v6.address, v6bytes, 16);
    v6.port = v4.port;
    portOut = 0;
    NativeSocket::formatAddress(invalidSocketHandle, v6, &portOut, &text);
    // Eight groups in upper-case hex, each padded with blanks to four places: 0x0d, 0xb8 becomes "
    // DB8". Runs of zeros are not shortened to "::".
    EXPECT_EQ(text, "2001: DB8:   0:   0:   0:   0:   0:   1");
    EXPECT_EQ(portOut, 5798);

    SocketAddress other;
    other.family = 1;
    other.port = v4.port;
    // For a family that is neither of the two above, both outputs keep what they held, the port
    // too, although the address carries one.
    text = "kept";
    portOut = 0;
    NativeSocket::formatAddress(invalidSocketHandle, other, &portOut, &text);
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(portOut, 0);
}

TEST(NativeSocket, FatalTraceEndsTheProcessWithCodeZero) {
    NativeSocket::fatalToStderr(nullptr); // nothing happens
#if GTEST_HAS_DEATH_TEST
    // EXPECT_EXIT runs the call in a child process, so the exit does not end the test run, and it
    // matches the pattern against the child's stderr.
    EXPECT_EXIT(NativeSocket::fatalToStderr("fatal %d\n", 3), testing::ExitedWithCode(0),
                "fatal 3");
#endif
}

TEST(NativeSocket, EnumerationNames) {
    // The names are spelled like the enumerators, so renaming one means changing its text as well.
    EXPECT_STREQ(socketProtocolName(IPv4Protocol), "IPv4Protocol");
    EXPECT_STREQ(socketProtocolName(IPv6Protocol), "IPv6Protocol");
    EXPECT_STREQ(socketProtocolName(UnknownProtocol), "UnknownProtocol");
    EXPECT_STREQ(socketKindName(TcpSocket), "TcpSocket");
    EXPECT_STREQ(socketKindName(UdpSocket), "UdpSocket");
    EXPECT_STREQ(socketKindName(UnknownSocketType), "UnknownSocketType");
}

} // namespace
