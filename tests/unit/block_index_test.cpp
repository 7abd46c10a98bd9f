// The block index's format and its checksums.
#include "update/block_index.h"

#include "block_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <vector>

namespace {

using namespace blockfixture;

// Gives a changed index the check sum of what it now holds, so that only the
// change itself is wrong.
void reseal(Bytes& index) {
    // The last 32 bytes are the SHA-256 of everything before them. The index must hold at least
    // that many bytes, or the unsigned subtraction wraps.
    std::size_t body = index.size() - 32;
    Sha256Digest check = Sha256::of(index.data(), body);
    std::copy(check.begin(), check.end(), index.begin() + static_cast<std::ptrdiff_t>(body));
}

TEST(BlockIndex, RoundTripsThroughItsFormat) {
    // Ten full blocks and 123 bytes make eleven entries, and the last one describes a short block.
    Bytes build = randomBytes(10 * block + 123, 1);
    BlockIndex index = indexOf(build);
    ASSERT_EQ(index.blocks.size(), 11u);
    EXPECT_EQ(index.sizeOf(10), 123u);
    EXPECT_EQ(index.fileHash, Sha256::of(build.data(), build.size()));
    Bytes serialized = serializeBlockIndex(index);
    // Header, one entry for each block, and the 32 bytes of the check sum, with nothing in
    // between.
    EXPECT_EQ(serialized.size(), blockIndexHeaderSize + 11 * blockIndexEntrySize + 32);
    std::string problem;
    std::optional<BlockIndex> parsed =
        parseBlockIndex(serialized.data(), serialized.size(), problem);
    ASSERT_TRUE(parsed) << problem;
    EXPECT_EQ(parsed->blocks, index.blocks);
    EXPECT_EQ(parsed->length, index.length);
    EXPECT_EQ(parsed->blockSize, block);
}

// Each case spoils its own copy of a good index and names a part of the message it must lead to.
TEST(BlockIndex, RefusesWhatIsNotAWholeIndexOfThisFormat) {
    Bytes good = serializeBlockIndex(indexOf(randomBytes(5 * block, 2)));
    struct Case {
        const char* name;
        std::function<void(Bytes&)> spoil;
        const char* problem;
    };
    // Most changes leave the check sum stale and still expect a more exact message than "damaged",
    // so the fields must be checked before the check sum is. The block size 1024 is stored as the
    // bytes 00 04 00 00, low byte first; setting byte 12 to 1 makes it 1025.
    const Case cases[] = {
        {"empty", [](Bytes& b) { b.clear(); }, "not a block index"},
        {"an HTML page", [](Bytes& b) { b.assign(200, '<'); }, "not a block index"},
        {"next version", [](Bytes& b) { b[8] = 2; }, "block index of version 2"},
        {"block size no power of two", [](Bytes& b) { b[12] = 1; }, "wrong block size or count"},
        {"block size too small",
         [](Bytes& b) {
             // Byte 13 holds the 4 of 1024, so clearing it leaves a block size of 0.
             b[13] = 0;
             b[12] = 0;
             b[14] = 0;
             b[15] = 0;
         },
         "wrong block size or count"},
        {"count not the length's", [](Bytes& b) { b[56] += 1; }, "wrong block size or count"},
        {"reserved word not zero",
         [](Bytes& b) {
             // Resealed, so the refusal has to come from the reserved word and not from a stale
             // check sum.
             b[60] = 1;
             reseal(b);
         },
         "wrong block size or count"},
        {"huge count",
         [](Bytes& b) {
             // Count and length are both pushed up, and the case accepts any of the "wrong"
             // messages, whichever check comes first.
             b[16] = b[17] = b[18] = b[19] = 0xFF;
             b[56] = b[57] = b[58] = b[59] = 0xFF;
         },
         "wrong"},
        {"cut", [](Bytes& b) { b.resize(b.size() - 1); }, "wrong size"},
        {"one byte more", [](Bytes& b) { b.push_back(0); }, "wrong size"},
        {"an entry changed", [](Bytes& b) { b[70] ^= 1; }, "damaged block index"},
        {"the file hash changed", [](Bytes& b) { b[30] ^= 1; }, "damaged block index"},
    };
    for (const Case& c : cases) {
        Bytes spoilt = good;
        c.spoil(spoilt);
        std::string problem;
        EXPECT_FALSE(parseBlockIndex(spoilt.data(), spoilt.size(), problem)) << c.name;
        EXPECT_NE(problem.find(c.problem), std::string::npos) << c.name << ": " << problem;
    }
}

TEST(RollingChecksum, RollingOnEqualsComputingAfresh) {
    Bytes bytes = randomBytes(3 * block, 3);
    RollingChecksum rolling(bytes.data(), block);
    for (std::size_t at = 1; at + block <= bytes.size(); ++at) {
        // Drops the byte just before the window and takes in its new last one. Over 3072 bytes
        // that is 2048 steps, each compared with a checksum computed from scratch.
        rolling.roll(bytes[at - 1], bytes[at + block - 1]);
        ASSERT_EQ(rolling.value(), RollingChecksum(bytes.data() + at, block).value()) << at;
    }
}

// The weak checksum as rsync defines it: a = sum of the bytes, b = sum of
// (count - i) * byte i, both modulo 2^16. The published indexes hold these values.
std::uint32_t rsyncChecksum(const Bytes& bytes, std::size_t from, std::size_t count) {
    // The sums stay in 64 bits and are cut at the end. The largest case, 2^24 bytes of 255, brings
    // b to about 2^55, which still fits.
    std::uint64_t a = 0, b = 0;
    for (std::size_t i = 0; i < count; ++i) {
        a += bytes[from + i];
        b += (count - i) * std::uint64_t{bytes[from + i]};
    }
    // The low half is a and the high half b. The bytes 1, 2, 3 give a = 6 and b = 3*1 + 2*2 + 1*3
    // = 10, so the value is 0x000A0006.
    return static_cast<std::uint32_t>((a & 0xFFFF) | ((b & 0xFFFF) << 16));
}

TEST(RollingChecksum, ComputedAfreshIsRsyncsChecksumForEveryLength) {
    Bytes random = randomBytes(70000, 4);
    Bytes ones(1 << 24, 0xFF); // the largest block of the largest bytes: every sum wraps
    struct Case {
        const Bytes* bytes;
        std::size_t from;
        std::vector<std::size_t> counts;
    };
    std::vector<std::size_t> shortCounts;
    // Every length from 0 to 130 is tried, so an implementation that works in chunks meets empty
    // input, whole chunks and all the leftovers around 32, 64 and 128.
    for (std::size_t count = 0; count <= 130; ++count)
        shortCounts.push_back(count);
    // Starting at offset 3 gives the checksum data that is not aligned, and the lengths lie on
    // both sides of powers of two.
    const Case cases[] = {
        {&random, 0, shortCounts},
        {&random, 3, {1023, 1024, 1025, 4096, 65535, 65536}},
        {&ones, 0, {31, 32, 33, 65536, std::size_t{1} << 24}},
    };
    for (const Case& c : cases)
        for (std::size_t count : c.counts)
            ASSERT_EQ(RollingChecksum(c.bytes->data() + c.from, count).value(),
                      rsyncChecksum(*c.bytes, c.from, count))
                << "from " << c.from << ", " << count << " bytes";
}

} // namespace
