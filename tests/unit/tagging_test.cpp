#include "update/tagging.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// `size` bytes of filler with the marker at `at` (none when at is npos).
Bytes dataWithMarker(std::size_t size, std::size_t at) {
    Bytes data(size, 'a');
    if (at != std::string::npos)
        std::copy(tagMarker.begin(), tagMarker.end(), data.begin() + static_cast<long>(at));
    return data;
}

std::string text(const Bytes& data) {
    return std::string(data.begin(), data.end());
}

TEST(StampTag, WhereTheMarkerCounts) {
    const std::size_t none = std::string::npos;
    struct {
        std::size_t size;
        std::size_t at;
        std::string tag;
        bool stamped;
    } cases[] = {
        {200, 0, "-norisport", true},            // marker at the very start
        {200, 99, "-norisport", true},           // 101 bytes follow its first character
        {200, 100, "-norisport", false},         // starts within the last 100 bytes
        {150, 60, "-norisport", false},          // ... also when it ends before the data does
        {100, 0, "", false},                     // 100 bytes or less never hold one
        {200, none, "-norisport", false},        // absent
        {200, 99, std::string(100, 't'), true},  // text and NUL end exactly at the end
        {200, 99, std::string(101, 't'), false}, // would run past the end of the data
    };
    for (const auto& c : cases) {
        Bytes data = dataWithMarker(c.size, c.at);
        Bytes before = data;
        EXPECT_EQ(stampTag(data.data(), data.size(), c.tag), c.stamped) << c.size << " " << c.at;
        if (!c.stamped) {
            EXPECT_EQ(data, before) << "refused stamp changed the data";
            continue;
        }
        Bytes expected = before;
        std::copy(c.tag.begin(), c.tag.end(), expected.begin() + static_cast<long>(c.at));
        expected[c.at + c.tag.size()] = 0;
        EXPECT_EQ(text(data), text(expected));
    }
}

TEST(StampTag, OnlyTheFirstMarkerAndTheRestOfItStays) {
    Bytes data = dataWithMarker(400, 10);
    std::copy(tagMarker.begin(), tagMarker.end(), data.begin() + 200);
    ASSERT_TRUE(stampTag(data.data(), data.size(), "-a b"));
    std::string s = text(data);
    EXPECT_EQ(s.substr(10, 5), std::string("-a b\0", 5));
    EXPECT_EQ(s.substr(15, 45), tagMarker.substr(5)); // the rest of the marker stays
    EXPECT_EQ(s.substr(200, 50), tagMarker);          // the second one is untouched
}

TEST(StampTag, AnEmptyTagLeavesANulInPlaceOfTheMarkersFirstCharacter) {
    Bytes data = dataWithMarker(300, 5);
    ASSERT_TRUE(stampTag(data.data(), data.size(), ""));
    EXPECT_EQ(data[5], 0);
    EXPECT_EQ(text(data).substr(6, 49), tagMarker.substr(1));
}

TEST(TagMarkerScanner, FindsTheFirstMarkerAcrossEveryChunkBoundary) {
    Bytes data = dataWithMarker(1000, 437);
    std::copy(tagMarker.begin(), tagMarker.end(), data.begin() + 700);
    for (std::size_t chunk : {1, 2, 7, 49, 50, 51, 100, 437, 438, 1000}) {
        TagMarkerScanner scanner;
        for (std::size_t at = 0; at < data.size(); at += chunk)
            scanner.feed(data.data() + at, std::min(chunk, data.size() - at));
        ASSERT_TRUE(scanner.firstMarker()) << chunk;
        EXPECT_EQ(*scanner.firstMarker(), 437u) << chunk;
        EXPECT_EQ(scanner.total(), 1000u);
    }
    TagMarkerScanner empty;
    Bytes plain(500, 'X'); // filler alone is no marker
    empty.feed(plain.data(), plain.size());
    EXPECT_FALSE(empty.firstMarker());
}

TEST(ScrambleTag, ShapeAndKnownValue) {
    // "A" is 0x41: the characters at 1 and 4 for it, then the same closing pair.
    EXPECT_EQ(scrambleTag("A"), "7272");
    for (std::string tag : {"a", "-norisport", "-fixedname orvane64.exe -x"}) {
        std::string fingerprint = scrambleTag(tag);
        EXPECT_EQ(fingerprint.size(), 2 * tag.size() + 2);
        EXPECT_EQ(fingerprint.find_first_not_of("Q7kM2xRb9TfH4pWz"), std::string::npos);
        EXPECT_EQ(scrambleTag(tag), fingerprint);
    }
}

TEST(ScrambleTag, EveryChangeOfOneCharacterChangesTheFingerprint) {
    const std::string base = "-net Site -norisport -cache %TEMP%\\c";
    std::set<std::string> seen{scrambleTag(base)};
    for (std::size_t i = 0; i < base.size(); ++i)
        for (int bit = 0; bit < 8; ++bit) {
            std::string changed = base;
            changed[i] = static_cast<char>(changed[i] ^ (1 << bit));
            EXPECT_TRUE(seen.insert(scrambleTag(changed)).second) << i << " bit " << bit;
        }
}

} // namespace
