/*
 * Checks the texts a client hands to the viewer and how its socket fails. Query strings are built
 * by percentEncode and QueryText in a growing buffer, while loadMessage and importMessage build
 * colon-separated messages of limited length. The socket tests need no peer: they look at return
 * values and at the log, which LogCapture collects from its construction on.
 */
#include "log_capture.h"
#include "viewer/control_socket.h"
#include "viewer/pipe_client.h"

#include <gtest/gtest.h>

namespace {

// Encodes in two passes: a null target only yields the length, then the same call fills a buffer
// of that size. A byte left unwritten would show as "?", which percentEncode itself never puts out
// because it encodes it as %3F.
std::string encode(const std::string& value) {
    int length = percentEncode(nullptr, value.data(), static_cast<int>(value.size()));
    std::string out(static_cast<std::size_t>(length), '?');
    EXPECT_EQ(percentEncode(out.data(), value.data(), static_cast<int>(value.size())), length);
    return out;
}

TEST(PercentEncode, UnreservedStayOthersBecomeHex) {
    struct {
        // A std::string and not a pointer, so that the row with a zero byte inside keeps all its
        // three bytes.
        std::string value;
        const char* encoded;
    } cases[] = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"A&B", "A%26B"},
        {"12 34", "12%2034"},
        {"\xE4", "%E4"},
        {"+/:?#[]@!$'()*,;=%", "%2B%2F%3A%3F%23%5B%5D%40%21%24%27%28%29%2A%2C%3B%3D%25"},
        {std::string("a\0b", 3), "a%00b"},
        {"\x7F\x80\xFF", "%7F%80%FF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encode(c.value), c.encoded) << c.value;
}

TEST(QueryText, PairsInOrder) {
    QueryText query;
    EXPECT_EQ(query.text(), nullptr);
    // A pair with a null name is dropped and does not even create the buffer: text() stays null.
    query.add(nullptr, "ignored");
    EXPECT_EQ(query.text(), nullptr);
    query.add("patid", "1");
    query.add("acc", "2");
    EXPECT_STREQ(query.text(), "patid=1&acc=2");
    query.add("siuid", "");
    // A null value counts as an empty one, so the name and its "=" are still written.
    query.add("empty", nullptr);
    EXPECT_STREQ(query.text(), "patid=1&acc=2&siuid=&empty=");
    EXPECT_EQ(query.length(), 27);

    QueryText request;
    request.add("patid", "12 34");
    request.add("siuid", "1.2.3");
    EXPECT_STREQ(request.text(), "patid=12%2034&siuid=1.2.3");
}

TEST(QueryText, BufferStartsAt256AndDoubles) {
    QueryText query;
    EXPECT_EQ(query.capacity(), 0);
    query.add("patid", "1");
    EXPECT_EQ(query.capacity(), 256);
    // 300 characters in all: "a=" and 298 unreserved bytes.
    QueryText large;
    // "a=" and 298 bytes make 300 characters, more than 256 can hold, so the first allocation is
    // already the doubled one.
    large.add("a", std::string(298, 'x').c_str());
    EXPECT_EQ(large.length(), 300);
    EXPECT_EQ(large.capacity(), 512);
    // Exactly filling 255 characters keeps 256; one more doubles.
    QueryText edge;
    // 2 + 253 = 255 characters and the terminating zero fill the 256 bytes exactly. The three
    // characters of "&b=" then force 512.
    edge.add("a", std::string(253, 'x').c_str());
    EXPECT_EQ(edge.capacity(), 256);
    edge.add("b", "");
    EXPECT_EQ(edge.capacity(), 512);
    EXPECT_EQ(std::string(edge.text()), "a=" + std::string(253, 'x') + "&b=");
    // Growth keeps what was there, for encoded values as well.
    QueryText grown;
    for (int i = 0; i < 100; ++i)
        grown.add("v", " ");
    // Each pair is "v=%20" with an "&" before all but the first: 100 * 5 + 99 = 599 characters,
    // which takes two doublings from 256 to 1024.
    EXPECT_EQ(grown.length(), 100 * 6 - 1);
    EXPECT_EQ(grown.capacity(), 1024);
    EXPECT_EQ(std::string(grown.text()).substr(0, 12), "v=%20&v=%20&");
}

TEST(PipeName, BaseNameAndSession) {
    EXPECT_EQ(pipeName(std::nullopt), "\\\\.\\pipe\\orvane_remote_pipe");
    EXPECT_EQ(pipeName("RDP-Tcp#3"), "\\\\.\\pipe\\orvane_remote_pipe\\RDP-Tcp#3");
    EXPECT_EQ(pipeName("Console"), "\\\\.\\pipe\\orvane_remote_pipe\\Console");
    // The base name and its backslash take 28 characters, so a session name of 400 has to be
    // shortened to keep the whole within 255.
    EXPECT_EQ(pipeName(std::string(400, 's')).size(), 255u);
}

TEST(ControlMessages, LoadAndImport) {
    // Every argument is followed by a colon, also an empty one, so the fields keep their places.
    EXPECT_EQ(loadMessage("4711", "", "1.2.3"), "load:4711::1.2.3:");
    EXPECT_EQ(loadMessage("", "", ""), "load::::");
    EXPECT_EQ(importMessage("C:\\in"), "import:C:\\in");
}

TEST(ControlMessages, TooLongIsRefusedWithALogLine) {
    LogCapture log;
    // The limit counts the whole message: "import:" has 7 characters, so 8184 more give the
    // permitted 8191 and 8185 are refused. value_or turns an unexpected refusal into a failed size
    // comparison.
    EXPECT_EQ(importMessage(std::string(8184, 'f')).value_or("").size(), 8191u);
    EXPECT_FALSE(importMessage(std::string(8185, 'f')));
    // 5 for "load:", then 8181, 2 and 4 with their colons make 8192, one too many; the shorter
    // last argument below just fits.
    EXPECT_FALSE(loadMessage(std::string(8180, 'p'), "a", "sss"));
    EXPECT_EQ(loadMessage(std::string(8180, 'p'), "a", "ss").value_or("").size(), 8191u);
    EXPECT_NE(log.text().find("ERROR: OrvaneSocket: message of 8192 characters does not fit 8191, "
                              "not sent\n"),
              std::string::npos)
        << log.text();
}

TEST(OrvaneSocket, WithoutConnection) {
    LogCapture log;
    OrvaneSocket socket;
    // Both calls return -1 without a connection, and each logs its own ERROR line.
    EXPECT_EQ(socket.send("x", 1), -1);
    EXPECT_EQ(socket.close(), -1);
    std::string text = log.text();
    EXPECT_NE(text.find("ERROR: OrvaneSocket::send: Verbindung ist geschlossen\n"),
              std::string::npos);
    EXPECT_NE(text.find("ERROR: OrvaneSocket::close: Verbindung ist schon geschlossen\n"),
              std::string::npos);
}

TEST(OrvaneSocket, UnknownHostFailsSilently) {
    LogCapture log;
    OrvaneSocket socket;
    // The top-level domain "invalid" is reserved and never resolves. A failed connect is told by
    // its result alone, with nothing in the log.
    EXPECT_EQ(socket.connect("no-such-host.invalid", 10200, 1), -1);
    EXPECT_EQ(log.text(), "");
}

} // namespace
