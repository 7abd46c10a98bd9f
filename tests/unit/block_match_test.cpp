// The scan that finds a new build's blocks in the installed viewer, and the
// requests the missing ranges go into.
#include "update/block_match.h"

#include "block_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <vector>

namespace {

using namespace blockfixture;

// What a starter would end up with: reused blocks from the old file, missing ones
// from the new build.
Bytes assemble(const BlockIndex& index, const DeltaPlan& plan, const Bytes& old,
               const Bytes& fresh) {
    // Starts as zeros, so a block that the plan neither reuses nor fetches shows up as a
    // difference from the new build.
    Bytes out(index.length);
    for (std::size_t b = 0; b < index.blocks.size(); ++b) {
        std::size_t at = b * index.blockSize;
        std::uint32_t size = index.sizeOf(b);
        // The source is an offset in the old file and need not be a multiple of the block size; an
        // empty one means that the block is fetched.
        if (plan.source[b])
            std::copy_n(old.begin() + static_cast<std::ptrdiff_t>(*plan.source[b]), size,
                        out.begin() + static_cast<std::ptrdiff_t>(at));
    }
    // Missing ranges are offsets in the new build, so they are copied to the same place.
    for (const ByteRange& range : plan.missing)
        std::copy_n(fresh.begin() + static_cast<std::ptrdiff_t>(range.first), range.size(),
                    out.begin() + static_cast<std::ptrdiff_t>(range.first));
    return out;
}

// The limit is an upper bound, not the exact number of bytes the plan must fetch.
struct Change {
    const char* name;
    std::function<Bytes(Bytes)> apply;
    std::uint64_t mostMissingBytes;
};

TEST(PlanDelta, FetchesOnlyWhatTheInstalledFileLacks) {
    // 64 full blocks and a short last one of 300 bytes.
    const Bytes old = randomBytes(64 * block + 300, 4);
    const Change changes[] = {
        {"the same build", [](Bytes b) { return b; }, 0},
        {"one byte changed",
         [](Bytes b) {
             b[10 * block + 5] ^= 0xFF;
             return b;
         },
         block},
        {"three blocks changed apart",
         [](Bytes b) {
             for (int k : {3, 20, 40})
                 b[k * block] ^= 1;
             return b;
         },
         3 * block},
        {"two neighbours changed",
         [](Bytes b) {
             b[7 * block] ^= 1;
             b[8 * block] ^= 1;
             return b;
         },
         2 * block},
        {"4 KiB inserted near the start",
         [](Bytes b) {
             // Bytes 100 to 4195 are new, which touches blocks 0 to 4. All that follows moves by
             // four whole blocks and can be found again; the limit leaves one block and the tail
             // to spare.
             Bytes in = randomBytes(4096, 9);
             b.insert(b.begin() + 100, in.begin(), in.end());
             return b;
         },
         6 * block + 300},
        // Only the end of the installed file holds the short last block now.
        {"4 KiB inserted before an unchanged tail block",
         [](Bytes b) {
             // Inserted on a block boundary, so exactly blocks 10 to 13 are new. The limit has no
             // room for the tail, which must be found at its old place.
             Bytes in = randomBytes(4096, 10);
             b.insert(b.begin() + 10 * block, in.begin(), in.end());
             return b;
         },
         4 * block},
        {"bytes removed",
         [](Bytes b) {
             // Removes 893 bytes, no multiple of 1024, so the later blocks lie at odd offsets in
             // the old file and are found only by a scan that moves byte by byte.
             b.erase(b.begin() + 5 * block + 7, b.begin() + 5 * block + 900);
             return b;
         },
         2 * block + 300},
        {"the tail changed",
         [](Bytes b) {
             b.back() ^= 1;
             return b;
         },
         300},
        {"a stamped tag in the middle",
         [](Bytes b) {
             // 60 bytes from offset 50 end at 110, well inside block 30.
             std::fill_n(b.begin() + 30 * block + 50, 60, 'X');
             return b;
         },
         block},
        {"all new", [](Bytes b) { return randomBytes(b.size(), 99); }, 64 * block + 300},
    };
    for (const Change& change : changes) {
        // The installed viewer is the old build; the server has the changed one.
        Bytes fresh = change.apply(old);
        BlockIndex index = indexOf(fresh);
        MemoryFile installed(old);
        std::optional<DeltaPlan> plan = planDelta(index, installed.file);
        ASSERT_TRUE(plan) << change.name;
        EXPECT_LE(plan->missingBytes, change.mostMissingBytes) << change.name;
        // Every byte of the new build must be either reused or fetched, and none counted twice.
        EXPECT_EQ(plan->missingBytes + plan->reusedBytes, fresh.size()) << change.name;
        EXPECT_EQ(assemble(index, *plan, old, fresh), fresh) << change.name;
        // Ranges are in order with a gap between them, so neighbours such as blocks 7 and 8 have
        // to be merged into one.
        for (std::size_t r = 1; r < plan->missing.size(); ++r)
            EXPECT_LT(plan->missing[r - 1].last + 1, plan->missing[r].first) << change.name;
    }
}

TEST(PlanDelta, RepeatedBlocksAreAllFoundAndAnEmptyFileHoldsNone) {
    Bytes zeros(8 * block, 0);
    // All eight blocks have the same content and so the same checksums; each of them must still
    // get a source.
    BlockIndex index = indexOf(zeros);
    MemoryFile same(zeros);
    std::optional<DeltaPlan> plan = planDelta(index, same.file);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->missingBytes, 0u);

    MemoryFile empty(Bytes{});
    plan = planDelta(index, empty.file);
    ASSERT_TRUE(plan);
    // Nothing can be reused, and the eight blocks come as one range, 0 to 8191, with its last byte
    // included.
    EXPECT_EQ(plan->missing, (std::vector<ByteRange>{{0, 8 * block - 1}}));
}

TEST(PlanDelta, GroupsRangesIntoRequests) {
    std::vector<ByteRange> missing;
    for (std::uint64_t i = 0; i < 7; ++i)
        missing.push_back({i * 10, i * 10 + 4});
    // Seven ranges, at most three to a request, make groups of 3, 3 and 1; the last holds the
    // range for i = 6, which is 60 to 64.
    auto groups = groupRanges(missing, 3);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].size(), 3u);
    EXPECT_EQ(groups[2], (std::vector<ByteRange>{{60, 64}}));
}

} // namespace
