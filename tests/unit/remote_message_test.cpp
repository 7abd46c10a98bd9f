/*
 * Checks the wire form of a remote message, in which a field is a four-byte length, highest byte
 * first, followed by its text. Apart from the length test, both ends talk over a real connection:
 * a SocketPeer handler is one side and the test body the other. The client sits in an inner scope
 * so that it closes before join(), and what the handler stored is read only after join().
 */
#include "net/remote_message.h"

#include "net/native_socket.h"
#include "net/request_handler.h"
#include "request/start_options.h"
#include "socket_peer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Reports success and leaves the options alone, so a changed record in the last test could only
// come from the handler.
int startNothing(StartOptions&) {
    return 0;
}

std::string frame(std::uint32_t length) {
    unsigned char bytes[4];
    encodeFieldLength(length, bytes);
    return std::string(reinterpret_cast<char*>(bytes), 4);
}

// field("abc") is 00 00 00 03 and the three letters; an empty text is four zero bytes alone.
std::string field(const std::string& text) {
    return frame(static_cast<std::uint32_t>(text.size())) + text;
}

// Everything a peer receives until the other side closes.
std::string receiveAll(NativeSocket& connection) {
    std::string all;
    char byte;
    while (connection.receive(&byte, 1, 5000) == 0)
        all += byte;
    return all;
}

TEST(RemoteMessage, LengthFrame) {
    // Strings with zero bytes need their length given, or they would end at the first zero. 30000
    // is 0x7530, hence 00 00 75 30.
    struct {
        std::uint32_t length;
        std::string bytes;
    } cases[] = {
        {0, std::string("\0\0\0\0", 4)},         {19, std::string("\0\0\0\x13", 4)},
        {30000, std::string("\0\0\x75\x30", 4)}, {0x01020304, "\x01\x02\x03\x04"},
        {0xffffffff, "\xff\xff\xff\xff"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(frame(c.length), c.bytes);
        EXPECT_EQ(decodeFieldLength(reinterpret_cast<const unsigned char*>(c.bytes.data())),
                  c.length);
    }
}

TEST(RemoteMessage, SentBytes) {
    std::string received;
    SocketPeer peer([&](NativeSocket& connection) {
        received = receiveAll(connection);
        return 0;
    });
    ASSERT_TRUE(peer.bound());
    {
        NativeSocket client;
        ASSERT_EQ(peer.connect(client), 0);
        // Goes out as seven fields: the fixed name, the version, then the five arguments in order,
        // empty ones included.
        EXPECT_EQ(sendRemoteMessage(client, "123456", "7890", "", "A1", ""), 0);
        EXPECT_EQ(sendField(client, std::string(30000, 'x')), 0);
        // 30000 bytes still go out whole. For 30001 the call fails after the length has been sent:
        // the peer receives frame(30001) and no text.
        EXPECT_EQ(sendField(client, std::string(30001, 'x')), -1);
    }
    peer.join();
    EXPECT_EQ(received, field("OrvaneRemoteMessage") + field("Version 1.0") + field("123456") +
                            field("7890") + field("") + field("A1") + field("") +
                            field(std::string(30000, 'x')) + frame(30001));
}

// What readField gives for bytes a client sends and then closes (or not).
struct ReadCase {
    const char* name;
    std::string bytes;
    bool closeAfter;
    // One entry for each readField call, so its size also sets how many calls are made.
    std::vector<int> results;
    std::vector<std::string> texts;
};

TEST(RemoteMessage, ReadField) {
    // 0 is a field read, -2 a connection that ended too early, -4 a length beyond the bound. In
    // the case named for the bound only "zz" follows, so waiting for the text would give -2: the
    // length alone decides.
    const ReadCase cases[] = {
        {"two fields", field("abc") + field(""), true, {0, 0, -2}, {"abc", "", ""}},
        {"longest accepted",
         field(std::string(maxRemoteFieldLength, 'q')),
         true,
         {0, -2},
         {std::string(maxRemoteFieldLength, 'q'), ""}},
        {"beyond the bound", frame(maxRemoteFieldLength + 1) + "zz", true, {-4}, {""}},
        {"FF FF FF FF", "\xff\xff\xff\xff", true, {-4}, {""}},
        {"2^31", frame(0x80000000u), true, {-4}, {""}},
        {"closed in the length", std::string("\0\0", 2), true, {-2}, {""}},
        {"closed in the text", frame(10) + "abc", true, {-2}, {""}},
        {"closed at once", "", true, {-2}, {""}},
    };
    for (const auto& c : cases) {
        std::vector<int> results;
        std::vector<std::string> texts;
        SocketPeer peer([&](NativeSocket& connection) {
            for (std::size_t i = 0; i < c.results.size(); ++i) {
                // Shows that a failed read empties the string: after frame(10) and "abc" the
                // result is "", neither "old" nor the partial text.
                std::string text = "old";
                results.push_back(readField(connection, text));
                texts.push_back(text);
            }
            return 0;
        });
        ASSERT_TRUE(peer.bound());
        {
            NativeSocket client;
            ASSERT_EQ(peer.connect(client), 0);
            EXPECT_TRUE(SocketPeer::sendAll(client, c.bytes));
        }
        peer.join();
        EXPECT_EQ(results, c.results) << c.name;
        EXPECT_EQ(texts, c.texts) << c.name;
    }
}

TEST(RemoteMessage, FailedMessagesLeaveTheRecord) {
    // The fixed name is compared with its case. A wrong version is answered before another field
    // is read, else the closed connection would give -2.
    struct {
        const char* name;
        std::string bytes;
        int result;
    } cases[] = {
        {"magic in other case",
         field("orvaneRemoteMessage") + field("Version 1.0") + field("123456") + field("7"), 1000},
        {"version", field("OrvaneRemoteMessage") + field("Version 2.0"), 1001},
        {"six fields",
         field("OrvaneRemoteMessage") + field("Version 1.0") + field("1") + field("2") +
             field("3") + field("4"),
         -2},
        {"closed at once", "", -2},
        {"huge length in field 5",
         field("OrvaneRemoteMessage") + field("Version 1.0") + field("1") + field("2") +
             "\xff\xff\xff\xff",
         -4},
    };
    for (const auto& c : cases) {
        StartOptions options;
        options.patientId = "before";
        options.accessionNumber = "acc";
        int result = 0;
        SocketPeer peer([&](NativeSocket& connection) {
            ServiceContext service{options, startNothing};
            result = remoteMessageHandler(connection, &service);
            return result;
        });
        ASSERT_TRUE(peer.bound());
        {
            NativeSocket client;
            ASSERT_EQ(peer.connect(client), 0);
            EXPECT_TRUE(SocketPeer::sendAll(client, c.bytes));
        }
        peer.join();
        EXPECT_EQ(result, c.result) << c.name;
        // In the six-field case and the last one, "1" and "2" had arrived before the failure, and
        // still the record keeps its values.
        EXPECT_EQ(options.patientId, "before") << c.name;
        EXPECT_EQ(options.accessionNumber, "acc") << c.name;
    }
}

} // namespace
