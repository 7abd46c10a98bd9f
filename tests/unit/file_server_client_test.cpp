/*
 * Runs FClientUpdater against a scripted server on a local connection and checks both what the
 * client returns and the bytes it sent. In the fixture tests serve() starts a SocketPeer that
 * answers the greeting and then runs the test's script, which stores the received frames in
 * ServerSide. The client is called meanwhile, and the recorded frames are compared only after the
 * peer has been joined. A few tests need no server, or one that never greets, and set up the
 * client themselves.
 */
#include "transport/file_server_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "socket_peer.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::string;

// Low byte first, whatever the byte order of the machine: 516 is 0x0204 and becomes 04 02.
Bytes little16(unsigned value) {
    return Bytes{static_cast<char>(value & 0xff), static_cast<char>((value >> 8) & 0xff)};
}

// The low half goes first: 100000 is 0x000186A0 and becomes A0 86 01 00.
Bytes little32(std::uint32_t value) {
    return little16(value & 0xffff) + little16(value >> 16);
}

// One frame as the server sends it: length, payload, a fill byte when odd.
Bytes frame(const Bytes& payload) {
    // The length does not count the fill byte: a payload of 3 bytes is sent as 03 00, the three
    // bytes and a zero, 6 bytes in all.
    Bytes bytes = little16(static_cast<unsigned>(payload.size())) + payload;
    if (payload.size() % 2 == 1)
        bytes += '\0';
    return bytes;
}

// The 8-byte payload that opens a file reply: 2 bytes of status, 4 of size and the first 2 bytes
// of the file. The size counts those two, so data frames carry size - 2 bytes.
Bytes header(std::uint32_t size, const Bytes& firstTwo, unsigned status = 0) {
    return little16(status) + little32(size) + firstTwo;
}

Bytes fileContent(std::size_t size) {
    Bytes content(size, '\0');
    // i * 7 alone would repeat every 256 bytes; i / 251 breaks that, so a piece stored at the
    // wrong place is noticed. Byte 0 is 0, while byte 256 is (1792 + 1) & 0xff = 1.
    for (std::size_t i = 0; i < size; ++i)
        content[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return content;
}

// The server side: what it received, raw and as frames.
struct ServerSide {
    Bytes greeting;
    std::vector<Bytes> rawFrames; // as on the wire, fill byte included
    std::vector<Bytes> payloads;

    // Reads the greeting and answers it with 20 bytes.
    bool greet(NativeSocket& connection) {
        greeting.resize(2);
        if (connection.receive(greeting.data(), 2, 5000) != 0)
            return false;
        return SocketPeer::sendText(connection, Bytes(20, 'G'));
    }
    bool readFrame(NativeSocket& connection) {
        unsigned char length[2];
        if (connection.receive(length, 2, 5000) != 0)
            return false;
        // The length field is the payload without its fill byte, so an odd size means one more
        // byte to read. Leaving it unread would shift the next frame by one.
        int size = length[0] | (length[1] << 8);
        Bytes body(static_cast<std::size_t>(size + size % 2), '\0');
        if (connection.receive(body.data(), static_cast<int>(body.size()), 5000) != 0)
            return false;
        rawFrames.push_back(Bytes(reinterpret_cast<char*>(length), 2) + body);
        payloads.push_back(body.substr(0, static_cast<std::size_t>(size)));
        return true;
    }
    // Waits until the client closes its side.
    static void drain(NativeSocket& connection) {
        // The bytes themselves do not matter. The loop ends when a receive fails, either because
        // the client has closed or because 5 seconds pass without a byte.
        char byte;
        while (connection.receive(&byte, 1, 5000) == 0) {
        }
    }
};

// A command is a 2-byte code followed by two texts, each with its own NUL, even when the second is
// empty.
Bytes commandPayload(unsigned code, const Bytes& first, const Bytes& second) {
    return little16(code) + first + '\0' + second + '\0';
}

class FileServerClientTest : public testing::Test {
  protected:
    // Runs a server script for one connection; the client is set up for it.
    void serve(std::function<void(NativeSocket&)> script) {
        // The script is captured by value because it runs after serve() has returned. What it
        // captures by reference must live until the peer is joined.
        peer_ = std::make_unique<SocketPeer>([this, script](NativeSocket& connection) {
            if (server.greet(connection))
                script(connection);
            return 0;
        });
        client.setServer("127.0.0.1");
        client.setPort(peer_->port());
        client.setTimeouts(2000, 2000);
    }
    // The client closes first because most scripts wait in drain() for that; joining first would
    // sit out their receive time-out.
    void finish() {
        client.closeConnection();
        peer_->join();
    }

    // Members are destroyed in reverse order, so the client goes before the peer, and the peer
    // before the record its script writes to.
    ServerSide server;
    std::unique_ptr<SocketPeer> peer_;
    FClientUpdater client;
};

TEST_F(FileServerClientTest, ModificationTimeCommandAndAnswer) {
    serve([this](NativeSocket& connection) {
        // The first answer has 11 bytes with its newline and so brings a fill byte; the second has
        // 10 and brings none.
        for (const char* answer : {"1400000000\n", "1400000001"}) {
            if (!server.readFrame(connection))
                return;
            SocketPeer::sendText(connection, frame(answer));
        }
        ServerSide::drain(connection);
    });
    std::string answer;
    // The results used throughout these tests: 0 without a connection, 1 when connected but left
    // without an answer, 2 when the answer differs from the time passed in, 3 when it equals it.
    EXPECT_EQ(client.queryModificationTime("0", "update/orvane64.exe", "", answer), 2);
    EXPECT_EQ(answer, "1400000000");
    // The same connection: the first reply's fill byte was taken with it.
    EXPECT_TRUE(client.isConnected());
    EXPECT_EQ(client.queryModificationTime("1400000001", "a.exe", "-site xy", answer), 3);
    EXPECT_EQ(answer, "1400000001");
    client.setServer(":127.0.0.1"); // the same server: the connection stays
    EXPECT_TRUE(client.isConnected());
    client.setServer("localhost"); // another one: it is closed
    EXPECT_FALSE(client.isConnected());
    finish();

    EXPECT_EQ(server.greeting, Bytes("\x01\x00", 2));
    ASSERT_EQ(server.payloads.size(), 2u);
    EXPECT_EQ(server.payloads[0],
              commandPayload(516, "mtime", "0 /srv/www/htdocs/update/orvane64.exe tag: ''"));
    EXPECT_EQ(server.payloads[1],
              commandPayload(516, "mtime", "1400000001 /srv/www/htdocs/a.exe tag: '-site xy'"));
    for (std::size_t i = 0; i < 2; ++i) {
        const Bytes& raw = server.rawFrames[i];
        EXPECT_EQ(raw.size() % 2, 0u);
        if (server.payloads[i].size() % 2 == 1)
            EXPECT_EQ(raw.back(), '\0'); // the fill byte, not part of the payload
        else
            EXPECT_EQ(raw.size(), server.payloads[i].size() + 2);
    }
    // One of the two commands has an odd payload, so a fill byte was really sent.
    EXPECT_NE(server.payloads[0].size() % 2, server.payloads[1].size() % 2);
}

TEST_F(FileServerClientTest, AnswerIsTheTextUpToItsNulAndAtMost11Characters) {
    serve([this](NativeSocket& connection) {
        // The explicit length of 7 keeps the NUL and the text behind it in the payload. The second
        // answer is longer than the limit and comes back as its first 11 digits.
        for (const Bytes& answer : {Bytes("17\0junk", 7), Bytes("123456789012345\n"), Bytes()}) {
            if (!server.readFrame(connection))
                return;
            SocketPeer::sendText(connection, frame(answer));
        }
        ServerSide::drain(connection);
    });
    std::string answer;
    EXPECT_EQ(client.queryModificationTime("17", "f", "", answer), 3);
    EXPECT_EQ(answer, "17");
    EXPECT_EQ(client.queryModificationTime("17", "f", "", answer), 2);
    EXPECT_EQ(answer, "12345678901");
    // A frame without payload is still an answer: the empty text equals the empty time passed in,
    // which gives 3 and not 1.
    EXPECT_EQ(client.queryModificationTime("", "f", "", answer), 3);
    EXPECT_EQ(answer, "");
    finish();
}

TEST_F(FileServerClientTest, TwoByteFileArrivesInTheHeaderAlone) {
    serve([this](NativeSocket& connection) {
        if (server.readFrame(connection))
            SocketPeer::sendText(connection, frame(header(2, "MZ")));
        ServerSide::drain(connection);
    });
    // Starts with a wrong value, so the check shows that the size comes from the header.
    std::uint32_t size = 99;
    FileBlock block = client.fetchFile("update/orvane64.exe", size);
    ASSERT_TRUE(block);
    EXPECT_EQ(size, 2u);
    // Three bytes are compared because the block ends with a NUL that the reported size does not
    // count.
    EXPECT_EQ(Bytes(block.get(), 3), Bytes("MZ\0", 3));
    EXPECT_FALSE(client.isConnected()); // closed after every transfer
    peer_->join();
    ASSERT_EQ(server.payloads.size(), 1u);
    EXPECT_EQ(server.payloads[0], commandPayload(403, "/srv/www/htdocs/update", "orvane64.exe"));
}

TEST_F(FileServerClientTest, LargeFileArrivesInFramesOfAnySize) {
    const Bytes content = fileContent(100000);
    serve([this, &content](NativeSocket& connection) {
        if (!server.readFrame(connection))
            return;
        SocketPeer::sendText(connection, frame(header(100000, content.substr(0, 2))));
        // Full frames, odd ones, and a tiny one.
        std::size_t at = 2;
        // With the 2 status bytes, 29998 fills a frame to 30000 bytes. The odd pieces bring fill
        // bytes that must not end up in the file. Together with the header's two bytes they reach
        // 72346, so the loop below sends the remaining 27654 in one frame.
        const std::size_t pieces[] = {29998, 1, 12345, 29997, 3};
        for (std::size_t piece : pieces) {
            SocketPeer::sendAll(connection, frame(little16(0) + content.substr(at, piece)));
            at += piece;
        }
        while (at < content.size()) {
            std::size_t piece = std::min<std::size_t>(29998, content.size() - at);
            SocketPeer::sendAll(connection, frame(little16(0) + content.substr(at, piece)));
            at += piece;
        }
        ServerSide::drain(connection);
    });
    std::uint32_t size = 0;
    FileBlock block = client.fetchFile("orvane64.exe", size);
    ASSERT_TRUE(block);
    EXPECT_EQ(size, 100000u);
    // Compared inside EXPECT_TRUE, so a mismatch does not print 100000 bytes twice.
    EXPECT_TRUE(Bytes(block.get(), size) == content);
    EXPECT_EQ(block[size], '\0');
    peer_->join();
    ASSERT_EQ(server.payloads.size(), 1u);
    EXPECT_EQ(server.payloads[0], commandPayload(403, "/srv/www/htdocs", "orvane64.exe"));
}

// Bad answers to a file request: each fails the transfer and nothing else.
TEST_F(FileServerClientTest, BadAnswersFailTheTransfer) {
    const Bytes content = fileContent(5000);
    struct Case {
        const char* name;
        Bytes reply;
        bool closeAfter; // the server hangs up instead of waiting
    };
    // A correct data frame for the 5000-byte file: a zero status and the 4998 bytes that the
    // header did not carry. The cases cut it short or extend it.
    const Bytes data = little16(0) + content.substr(2, 4998);
    // Each reply breaks one rule: the header has exactly 8 bytes and status 0, the size lies
    // between 2 and 2000000000, and a data frame has status 0, at most 30000 bytes and no more
    // data than is still due. An empty frame before the end is a failure, not an end mark.
    const Case cases[] = {
        {"header of 10 bytes", frame(header(5000, "ab") + "xy"), false},
        {"header of 0 bytes", frame(""), false},
        {"status not 0", frame(header(5000, content.substr(0, 2), 2)), false},
        {"size 0", frame(header(0, "ab")), false},
        {"size 1", frame(header(1, "ab")) + frame(little16(0) + "c"), false},
        {"size above 2000000000", frame(header(2000000001u, "ab")), false},
        {"closed mid-file", frame(header(5000, content.substr(0, 2))) + frame(data.substr(0, 100)),
         true},
        {"data past the size", frame(header(5000, content.substr(0, 2))) + frame(data + "zz"),
         false},
        {"data far past the size",
         frame(header(5000, content.substr(0, 2))) + frame(little16(0) + Bytes(29998, 'o')), false},
        {"data frame status not 0",
         frame(header(5000, content.substr(0, 2))) + frame(little16(7) + content.substr(2)), false},
        {"data frame of 1 byte", frame(header(5000, content.substr(0, 2))) + frame("x"), false},
        {"empty frame before the end",
         frame(header(5000, content.substr(0, 2))) + frame(data.substr(0, 100)) + frame(""), false},
        {"frame above 30000 bytes",
         frame(header(50000, content.substr(0, 2))) + little16(30001) + Bytes(30002, 'q'), false},
        {"length field cut short", frame(header(5000, content.substr(0, 2))) + Bytes(1, '\x10'),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resetting the record is possible here because the peer of the previous round was joined
        // at the end of the loop.
        server = ServerSide{};
        client.closeConnection();
        serve([this, &c](NativeSocket& connection) {
            if (!server.readFrame(connection))
                return;
            SocketPeer::sendAll(connection, c.reply);
            if (!c.closeAfter)
                ServerSide::drain(connection);
        });
        std::uint32_t size = 0;
        auto start = Clock::now();
        FileBlock block = client.fetchFile("update/orvane64.exe", size);
        EXPECT_FALSE(block);
        // The limit lies below the 2000 ms that serve() sets for both time-outs, so waiting one of
        // them out would fail the test.
        EXPECT_LT(elapsedMs(start), 1900); // a clear failure, not a time-out
        client.closeConnection();
        peer_->join();
    }
}

TEST_F(FileServerClientTest, SilentServerEndsTheTransferAfterTheReplyTimeOut) {
    serve([this](NativeSocket& connection) {
        if (!server.readFrame(connection))
            return;
        SocketPeer::sendText(connection, frame(header(5000, "ab")));
        ServerSide::drain(connection); // silent from here on
    });
    // Must come after serve(), which sets both time-outs to 2000 itself. The second value is the
    // limit for a reply.
    client.setTimeouts(2000, 500);
    std::uint32_t size = 0;
    auto start = Clock::now();
    EXPECT_FALSE(client.fetchFile("f.exe", size));
    // The reply's time-out, and the close bounded by the same time-out.
    EXPECT_LT(elapsedMs(start), 2500);
    EXPECT_FALSE(client.isConnected());
    peer_->join();
}

// A server that stays silent and keeps the connection open is not waited for
// a second time when the client closes.
TEST_F(FileServerClientTest, SilentServerIsNotWaitedForAgainOnClose) {
    // The server falls silent either after a whole header frame or inside the next one, where the
    // length promises 100 bytes and only 3 arrive.
    for (bool midFrame : {false, true}) {
        SCOPED_TRACE(midFrame ? "in a frame" : "between frames");
        server = ServerSide{};
        serve([this, midFrame](NativeSocket& connection) {
            if (!server.readFrame(connection))
                return;
            SocketPeer::sendText(connection, frame(header(5000, "ab")) +
                                                 (midFrame ? little16(100) + "abc" : ""));
            // Longer than two reply time-outs together (3 s), so the transfer ends through the
            // client's own limit and not because the peer hangs up. The script does not read here,
            // so it does not react to the client's close either.
            SocketPeer::pause(4000);
        });
        client.setTimeouts(2000, 1500);
        std::uint32_t size = 0;
        auto start = Clock::now();
        EXPECT_FALSE(client.fetchFile("f.exe", size));
        // One reply time-out (1.5 s), not a second one on close (3 s), with room
        // for a loaded machine.
        EXPECT_LT(elapsedMs(start), 2600);
        EXPECT_FALSE(client.isConnected());
        peer_->join();
    }
}

TEST_F(FileServerClientTest, UnansweredGreetingFailsTheConnect) {
    // Built without serve(), because that would answer the greeting.
    peer_ = std::make_unique<SocketPeer>([](NativeSocket&) {
        SocketPeer::pause(1500); // silent, and the connection stays open
        return 0;
    });
    client.setServer(":127.0.0.1");
    client.setPort(peer_->port());
    client.setTimeouts(500, 300);
    // Not empty at the start, to show that a failed query clears the text and does not leave the
    // old one.
    std::string answer = "old";
    auto start = Clock::now();
    EXPECT_EQ(client.queryModificationTime("0", "f", "", answer), 0);
    // Bounded by the client's own limit, not by the peer, which stays silent for 1.5 s.
    EXPECT_LT(elapsedMs(start), 1400);
    EXPECT_EQ(answer, "");
    EXPECT_FALSE(client.isConnected());
}

TEST_F(FileServerClientTest, UnansweredCommandGivesNoAnswer) {
    serve([this](NativeSocket& connection) {
        server.readFrame(connection);
        SocketPeer::sendText(connection, little16(5)); // a length, then nothing
        ServerSide::drain(connection);
    });
    client.setTimeouts(2000, 300);
    std::string answer;
    EXPECT_EQ(client.queryModificationTime("0", "f", "", answer), 1);
    EXPECT_FALSE(client.isConnected());
    peer_->join();
}

TEST(FileServerClient, NoServerNameIsTracedAndRefused) {
    FClientUpdater client;
    testing::internal::CaptureStderr();
    // Both connect(nullptr) and the two requests below, which connect by themselves with no server
    // set, end in the same check; hence three equal lines in the trace.
    EXPECT_EQ(client.connect(nullptr), -1);
    std::string answer;
    EXPECT_EQ(client.queryModificationTime("0", "f", "", answer), 0);
    // A refused transfer must set the size to 0, so it starts with another value.
    std::uint32_t size = 7;
    EXPECT_FALSE(client.fetchFile("f", size));
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "fssrv connect: servername==NULL, exit\n"
                                                      "fssrv connect: servername==NULL, exit\n"
                                                      "fssrv connect: servername==NULL, exit\n");
    // Closing without a connection is reported as -1.
    EXPECT_EQ(client.closeConnection(), -1);
}

TEST(FileServerClient, RefusedServerGivesNoConnection) {
    NativeSocket probe;
    // Port 0 lets the system choose a free port, which fillAddresses then makes readable. The
    // socket stays bound without being told to listen, so connecting to the port is refused and no
    // other program can take it during the test.
    probe.bindTo(0x7f000001, 0);
    probe.fillAddresses();
    std::uint16_t port = probe.state().localPort;
    FClientUpdater client;
    client.setServer("127.0.0.1");
    client.setPort(port);
    std::string answer;
    EXPECT_EQ(client.queryModificationTime("0", "f", "", answer), 0);
    std::uint32_t size = 0;
    EXPECT_FALSE(client.fetchFile("f", size));
}

// Refuses through the overridable canConnect, to show where connect asks it.
class NoConnections : public FClientUpdater {
  public:
    bool canConnect() override { return false; }
};

TEST(FileServerClient, CanConnectIsAskedFirst) {
    NoConnections client;
    testing::internal::CaptureStderr();
    // Without a server name the base class would write its trace line; empty stderr shows that
    // canConnect is asked before the name is looked at.
    EXPECT_EQ(client.connect(nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(FileServerClientTest, LongPathIsCutAfter183Characters) {
    serve([this](NativeSocket& connection) {
        // Ready for a second request, although none should come: the client closes after the
        // transfer, the second readFrame fails, and the single payload proves it.
        for (int i = 0; i < 2; ++i) {
            if (!server.readFrame(connection))
                return;
            SocketPeer::sendText(connection, frame(header(2, "MZ")));
        }
    });
    std::string path = "deep/" + std::string(250, 'p');
    std::uint32_t size = 0;
    EXPECT_TRUE(client.fetchFile(path.c_str(), size));
    peer_->join();
    // The 183 characters are counted on the path as passed in, without the /srv/www/htdocs/
    // prefix: "deep/" takes 5 and leaves 178 for the name.
    ASSERT_EQ(server.payloads.size(), 1u);
    EXPECT_EQ(server.payloads[0],
              commandPayload(403, "/srv/www/htdocs/deep", std::string(178, 'p')));
}

TEST_F(FileServerClientTest, CommandTooLongForItsFrameIsNotWaitedFor) {
    serve([this](NativeSocket& connection) {
        while (server.readFrame(connection)) {
        }
    });
    // A reply time-out of 60 s, far above the 5 s allowed below, so waiting for an answer to a
    // command that was never sent would show.
    client.setTimeouts(2000, 60000);
    std::string path(1000, 'p');
    std::string answer;
    auto start = Clock::now();
    EXPECT_EQ(client.queryModificationTime("0", path.c_str(), "", answer), 1);
    EXPECT_LT(elapsedMs(start), 5000);
    EXPECT_FALSE(client.isConnected());
    peer_->join();
    // Refused before anything goes out: not even part of the command reaches the server as a
    // frame.
    EXPECT_TRUE(server.payloads.empty());
}

TEST_F(FileServerClientTest, FramesAndCommandsWithinTheirLimitsAreSent) {
    serve([this](NativeSocket& connection) {
        while (server.readFrame(connection)) {
        }
    });
    ASSERT_EQ(client.connect("127.0.0.1"), 0);
    std::string payload(29999, 'p');
    // One byte above the largest payload that can be sent. The next call passes with 29998 and
    // returns the payload's size, without the length field.
    EXPECT_EQ(client.fssrv_write(payload.data(), 29999), -1);
    EXPECT_EQ(client.fssrv_write(payload.data(), 29998), 29998);
    std::string text(997, 't');
    // The payload would be 2 + 997 + 1 + 1 = 1001 bytes. Skipping one character in the next call
    // makes it 1000, which is the most a command may have.
    EXPECT_EQ(client.sendCommand(text.c_str(), "", 403), -1);
    EXPECT_EQ(client.sendCommand(text.c_str() + 1, "", 403), 0);
    // An empty payload is allowed and sends a frame with length 0, so 0 means success here and -1
    // means refusal.
    EXPECT_EQ(client.fssrv_write("", 0), 0);
    finish();
    // Five calls, three frames: the two refused ones left nothing on the connection that could
    // have shifted the frames after them.
    ASSERT_EQ(server.payloads.size(), 3u);
    EXPECT_EQ(server.payloads[0], payload.substr(1));
    EXPECT_EQ(server.payloads[1], commandPayload(403, text.substr(1), ""));
    EXPECT_EQ(server.payloads[2], "");
}

} // namespace
