// The parts of a 206 answer.
#include "update/byte_ranges.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The file as the parts fill it in; "." where nothing was written.
struct Written {
    // Twenty bytes, the total that the well-formed ranges below name.
    std::string file = std::string(20, '.');
    // The returned function holds a pointer to this object, so a Written must outlive the reader
    // that was given its writer.
    ByteRangesReader::Writer writer() {
        return [this](std::uint64_t offset, const unsigned char* bytes, std::size_t count) {
            // It replaces as many bytes as it inserts, so the length stays 20 and a misplaced part
            // shows up at the wrong position.
            file.replace(offset, count, reinterpret_cast<const char*>(bytes), count);
            return true;
        };
    }
};

// Feeds the body in pieces of `piece` bytes, as a transport may hand it over.
bool feedInPieces(ByteRangesReader& reader, const std::string& body, std::size_t piece) {
    // The last piece may be shorter, as substr stops at the end of the body.
    for (std::size_t at = 0; at < body.size(); at += piece) {
        std::string chunk = body.substr(at, piece);
        if (!reader.feed(reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size()))
            return false;
    }
    return true;
}

// Both ends are inclusive, so 10-19 is ten bytes and the last position must be below the total:
// 10-100/100 is refused. An unknown total, written "*", is refused too, as is text behind the
// range.
TEST(ContentRange, ReadsOnlyWellFormedRangesInsideTheFile) {
    auto range = parseContentRange("bytes 10-19/100");
    ASSERT_TRUE(range);
    EXPECT_EQ(range->first, 10u);
    EXPECT_EQ(range->last, 19u);
    EXPECT_EQ(range->total, 100u);
    for (const char* bad : {"bytes 10-19/*", "bytes */100", "bytes 20-10/100", "bytes 10-100/100",
                            "items 1-2/3", "bytes 1-2/3 x", "bytes -1-2/3", ""})
        EXPECT_FALSE(parseContentRange(bad)) << bad;
}

// The media type matches in any case and quotes around the boundary are removed. A multipart type
// without a boundary yields nothing.
TEST(ContentRange, FindsTheBoundaryOfAMultipartAnswer) {
    EXPECT_EQ(byteRangesBoundary("multipart/byteranges; boundary=00000000001"), "00000000001");
    EXPECT_EQ(byteRangesBoundary("Multipart/ByteRanges; boundary=\"a b\""), "a b");
    EXPECT_FALSE(byteRangesBoundary("application/octet-stream"));
    EXPECT_FALSE(byteRangesBoundary("multipart/byteranges"));
}

// Bytes 10-14 are five, so the second part's data is "klm" plus a line break, and the next line
// break belongs to the closing boundary. A reader that ended the part at the first line break
// would lose two bytes.
const std::string multipart = "\r\n--B\r\nContent-Type: application/octet-stream\r\n"
                              "Content-Range: bytes 0-3/20\r\n\r\nabcd"
                              "\r\n--B\r\nContent-Range: bytes 10-14/20\r\n\r\nklm\r\n"
                              "\r\n--B--\r\n";

TEST(ByteRangesReader, PutsEachPartWhereItBelongsInAnyPieces) {
    // Pieces of one byte split every boundary and header line, while 1000 delivers the whole body
    // at once; the result must be the same.
    for (std::size_t piece : {1u, 2u, 7u, 1000u}) {
        Written written;
        ByteRangesReader reader("B", std::nullopt, 20, written.writer());
        ASSERT_TRUE(feedInPieces(reader, multipart, piece)) << piece << reader.problem();
        EXPECT_TRUE(reader.finished());
        EXPECT_EQ(written.file, "abcd......klm\r\n.....");
    }
}

TEST(ByteRangesReader, RefusesWhatIsNotTheRangesOfThisFile) {
    struct Case {
        const char* name;
        std::string body;
        std::uint64_t total;
        const char* problem;
    };
    // The first case uses the good body and only expects 21 bytes in total. The last sends 2000
    // bytes without a line break, which must end in a refusal instead of being collected on and
    // on.
    const Case cases[] = {
        {"another file's total", multipart, 21, "a part of another file"},
        {"no boundary line", "garbage\r\n", 20, "without its boundary"},
        {"a part without a range", "--B\r\nContent-Type: x\r\n\r\nabcd", 20, "without its range"},
        {"a line without end", "--B\r\n" + std::string(2000, 'h'), 20, "line without end"},
    };
    for (const Case& c : cases) {
        Written written;
        ByteRangesReader reader("B", std::nullopt, c.total, written.writer());
        EXPECT_FALSE(feedInPieces(reader, c.body, 5)) << c.name;
        EXPECT_NE(reader.problem().find(c.problem), std::string::npos)
            << c.name << reader.problem();
    }
    // A body cut before its closing boundary is not finished.
    Written written;
    // Sixty bytes end within the first part's Content-Range line, right after its name. Feeding
    // still succeeds, so a caller learns of a cut body only from finished().
    ByteRangesReader cut("B", std::nullopt, 20, written.writer());
    EXPECT_TRUE(feedInPieces(cut, multipart.substr(0, 60), 5));
    EXPECT_FALSE(cut.finished());
}

TEST(ByteRangesReader, TakesASinglePartByItsContentRange) {
    Written written;
    // Without a boundary the whole body is one part, placed by the range given here. Bytes 5-8 are
    // four, fed as three and one.
    ByteRangesReader reader(std::nullopt, parseContentRange("bytes 5-8/20"), 20, written.writer());
    EXPECT_TRUE(feedInPieces(reader, "wxyz", 3));
    EXPECT_TRUE(reader.finished());
    EXPECT_EQ(written.file, ".....wxyz...........");
    // The range is full, so further bytes are refused.
    EXPECT_FALSE(feedInPieces(reader, "more", 4));

    // A wrong total is reported right after construction, before a byte is fed.
    ByteRangesReader other(std::nullopt, parseContentRange("bytes 5-8/21"), 20, written.writer());
    EXPECT_EQ(other.problem(), "a part of another file");
}

} // namespace
