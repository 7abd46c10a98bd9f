/*
 * Drives a line buffer from both ends without a socket: the readers are built on nullptr, so they
 * hold only the bytes a test puts in. feed asks for room with reserve, copies to the place
 * returned and makes the bytes count with commit; drain, or the test itself, then takes lines out
 * with extractLine. That call gives the line's length, -1 when no complete line is waiting, or
 * minus the output size when the line does not fit.
 */
#include "net/line_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

void feed(LineReader& reader, const std::string& bytes) {
    std::int32_t granted = 0;
    char* at = reader.reserve(static_cast<std::int32_t>(bytes.size()), granted);
    ASSERT_EQ(granted, static_cast<std::int32_t>(bytes.size()));
    std::memcpy(at, bytes.data(), bytes.size());
    reader.commit(granted);
}

// Every result of extractLine until it finds no more lines, lines as text.
std::vector<std::string> drain(LineReader& reader, std::int32_t size = 4096) {
    std::vector<std::string> results;
    std::vector<char> out(size);
    for (;;) {
        int n = reader.extractLine(out.data(), size);
        if (n == -1)
            break;
        // An overlong line stays in the buffer, so asking again would give the same result for
        // ever; it is recorded once and ends the loop.
        if (n < 0) {
            results.push_back(std::to_string(n));
            break;
        }
        results.emplace_back(out.data(), n);
    }
    return results;
}

using Lines = std::vector<std::string>;

TEST(LineReader, LineEnds) {
    // CR and LF take the byte behind them along whatever it is, so "one\rtwo" goes on with "wo"; a
    // NUL takes only itself.
    struct {
        std::string bytes;
        Lines lines;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", {"GET / HTTP/1.1", "Host: x", ""}},
        // A bare LF swallows the next line's first byte.
        {"GET /\nHost: x\nAccept: y\n", {"GET /", "ost: x", "ccept: y"}},
        {"one\rtwo\r\n", {"one", "wo"}},
        {std::string("a\0b\0", 4), {"a", "b"}},
        {"no line end", {}},
        {"", {}},
        {"\r\n\r\nx\r\n", {"", "", "x"}},
    };
    for (const auto& c : cases) {
        LineReader reader(nullptr, 1024);
        if (!c.bytes.empty())
            feed(reader, c.bytes);
        EXPECT_EQ(drain(reader), c.lines) << c.bytes;
    }
}

TEST(LineReader, OverlongLinesAreNotConsumed) {
    LineReader reader(nullptr, 16384);
    feed(reader, std::string(4095, 'a') + "\r\n" + std::string(4096, 'b') + "\r\n");
    // 4095 characters and the closing NUL just fill 4096 bytes. The line of 4096 is refused whole,
    // so 4096 + 2 = 4098 bytes stay unread.
    std::vector<char> out(4096);
    EXPECT_EQ(reader.extractLine(out.data(), 4096), 4095);
    EXPECT_EQ(std::string(out.data()), std::string(4095, 'a'));
    EXPECT_EQ(reader.extractLine(out.data(), 4096), -4096);
    EXPECT_EQ(reader.extractLine(out.data(), 4096), -4096);
    EXPECT_EQ(reader.length(), 4098);
    // Never writes more than `size` bytes into `out`.
    char small[4] = {'x', 'x', 'x', 'x'};
    LineReader tiny(nullptr, 64);
    feed(tiny, "abc\r\nabcd\r\n");
    EXPECT_EQ(tiny.extractLine(small, 4), 3);
    EXPECT_EQ(std::string(small), "abc");
    EXPECT_EQ(tiny.extractLine(small, 4), -4);
}

TEST(LineReader, CrLfSplitAcrossReads) {
    LineReader reader(nullptr, 64);
    feed(reader, "GET /\r");
    char out[64];
    EXPECT_EQ(reader.extractLine(out, 64), 5);
    // The CR also used up the byte behind it, which has not come yet: 0 - 1. The ten bytes fed
    // next make it 9, "Host: x" with its line end.
    EXPECT_EQ(reader.length(), -1); // the LF is still to come
    EXPECT_EQ(reader.extractLine(out, 64), -1);
    feed(reader, "\nHost: x\r\n");
    EXPECT_EQ(reader.extractLine(out, 64), 7);
    EXPECT_STREQ(out, "Host: x");
    EXPECT_EQ(reader.length(), 0);
}

TEST(LineReader, ReserveMovesUnreadBytesAndStaysInside) {
    LineReader reader(nullptr, 16);
    feed(reader, "abcdefgh\r\nij");
    char out[16];
    EXPECT_EQ(reader.extractLine(out, 16), 8);
    // Ten of the twelve bytes are read; the two left move to the front, so 16 - 2 = 14 of the 100
    // bytes asked for are granted.
    std::int32_t granted = 0;
    reader.reserve(100, granted);
    EXPECT_EQ(reader.offset(), 0);
    EXPECT_EQ(granted, 14);
    feed(reader, "kl\n");
    EXPECT_EQ(reader.extractLine(out, 16), 4);
    EXPECT_STREQ(out, "ijkl");

    // A pending LF when the buffer is full: the skipped byte lands at the start.
    LineReader pending(nullptr, 8);
    feed(pending, "abcdef\r");
    EXPECT_EQ(pending.extractLine(out, 16), 6);
    EXPECT_EQ(pending.length(), -1);
    pending.reserve(8, granted);
    EXPECT_EQ(granted, 8);
    feed(pending, "\nxyz\r\n");
    EXPECT_EQ(pending.extractLine(out, 16), 3);
    EXPECT_STREQ(out, "xyz");
}

} // namespace
