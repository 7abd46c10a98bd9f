// The block index published beside a viewer build: the build cut into blocks of
// a fixed size, each with a weak rolling checksum and a strong hash, so that a
// starter can fetch only the blocks its installed viewer does not already hold.
//
// Format, version 1, all numbers little-endian:
//   offset  size  field
//        0     8  magic "ORVBLKIX"
//        8     4  format version (1)
//       12     4  block size in bytes (a power of two, 1 KiB to 16 MiB)
//       16     8  length of the build in bytes
//       24    32  SHA-256 of the whole build
//       56     4  number of blocks: the length divided by the block size, rounded up
//       60     4  zero
//       64  12×n  per block: weak checksum (4), the first 8 bytes of its SHA-256 (8);
//                 the last block may be shorter than the block size
//   64+12n    32  SHA-256 of all bytes before it (a cut or damaged index is refused)
#pragma once

#include "update/sha256.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

constexpr char blockIndexMagic[8] = {'O', 'R', 'V', 'B', 'L', 'K', 'I', 'X'};
constexpr std::uint32_t blockIndexVersion = 1;
// Measured on rebuilds of a program padded to 256 MiB and 1 GiB: 32 KiB blocks
// fetch as few bytes as 16 or 64 KiB (within 13 %, the index included) and half
// of what 64 KiB blocks fetch where the changes are scattered.
constexpr std::uint32_t defaultBlockSize = 32 * 1024;
constexpr std::uint32_t smallestBlockSize = 1024;
constexpr std::uint32_t largestBlockSize = 16 * 1024 * 1024;
constexpr std::size_t blockIndexHeaderSize = 64;
constexpr std::size_t blockIndexEntrySize = 12;

using StrongHash = std::array<unsigned char, 8>;

struct BlockEntry {
    std::uint32_t weak = 0;
    StrongHash strong{};
    bool operator==(const BlockEntry&) const = default;
};

struct BlockIndex {
    std::uint32_t blockSize = defaultBlockSize;
    std::uint64_t length = 0;
    Sha256Digest fileHash{};
    std::vector<BlockEntry> blocks;

    // The size of block `number` (the last one may be short).
    std::uint32_t sizeOf(std::size_t number) const;
};

// The weak checksum of a block (rsync's two 16-bit sums), which can be rolled
// forward one byte at a time.
class RollingChecksum {
  public:
    RollingChecksum() = default;
    RollingChecksum(const unsigned char* bytes, std::size_t count);
    // Moves the window one byte on: `out` leaves it, `in` enters it.
    void roll(unsigned char out, unsigned char in);
    std::uint32_t value() const { return (a_ & 0xFFFF) | (b_ << 16); }

  private:
    std::uint32_t a_ = 0;
    std::uint32_t b_ = 0;
    std::uint32_t length_ = 0;
};

StrongHash strongHashOf(const unsigned char* bytes, std::size_t count);

// Appends the entries of the blocks that `count` bytes of the build hold (whole
// blocks but for the build's last) and counts the bytes into the length.
void appendBlockEntries(BlockIndex& index, const unsigned char* bytes, std::size_t count);

// The index of the file read from `file` (from its current position to its
// end). Absent when it cannot be read.
std::optional<BlockIndex> indexFile(std::FILE* file, std::uint32_t blockSize);

std::vector<unsigned char> serializeBlockIndex(const BlockIndex& index);

// Reads an index; absent with `problem` set when it is not a well-formed
// index of this format (wrong magic or version, a block size or count that
// does not fit, a cut or damaged file).
std::optional<BlockIndex> parseBlockIndex(const unsigned char* bytes, std::size_t count,
                                          std::string& problem);

bool validBlockSize(std::uint64_t size);
