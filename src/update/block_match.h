// Which blocks of a new build the installed viewer already holds, found by a
// rolling-checksum scan (so that blocks moved by inserted or removed bytes are
// found too) or from the installed build's own index, and which byte ranges
// must be fetched.
#pragma once

#include "update/block_index.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

// Bytes first to last of the new build, both included (as a Range header names them).
struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t size() const { return last - first + 1; }
    bool operator==(const ByteRange&) const = default;
};

struct DeltaPlan {
    // For each block of the new build: where the installed file holds it.
    std::vector<std::optional<std::uint64_t>> source;
    // The blocks it does not hold, neighbours joined.
    std::vector<ByteRange> missing;
    std::uint64_t reusedBytes = 0;
    std::uint64_t missingBytes = 0;
};

// Scans the installed file (read from its start) for the blocks of `index`.
// Absent when the file cannot be read.
std::optional<DeltaPlan> planDelta(const BlockIndex& index, std::FILE* installed);

// Plans from the index of the installed build (`installed`, kept beside it)
// without reading the file: a block of the new build is taken where the
// installed build holds the same block. Absent when the two indexes do not use
// the same block size.
std::optional<DeltaPlan> planFromIndexes(const BlockIndex& index, const BlockIndex& installed);

// Splits the missing ranges into requests of at most `perRequest` ranges each.
std::vector<std::vector<ByteRange>> groupRanges(const std::vector<ByteRange>& missing,
                                                std::size_t perRequest);
