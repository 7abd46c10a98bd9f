// Only OS-independent code: the block index's format and its checksums.
#include "update/block_index.h"

#include <algorithm>
#include <cstring>

namespace {

void putLittle(std::vector<unsigned char>& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

std::uint64_t getLittle(const unsigned char* bytes, int count) {
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

std::uint64_t blockCountFor(std::uint64_t length, std::uint32_t blockSize) {
    return length / blockSize + (length % blockSize != 0 ? 1 : 0);
}

} // namespace

bool validBlockSize(std::uint64_t size) {
    return size >= smallestBlockSize && size <= largestBlockSize && (size & (size - 1)) == 0;
}

std::uint32_t BlockIndex::sizeOf(std::size_t number) const {
    std::uint64_t start = static_cast<std::uint64_t>(number) * blockSize;
    std::uint64_t left = length - start;
    return static_cast<std::uint32_t>(left < blockSize ? left : blockSize);
}

// The byte at i counts once in a and `count - i` times in b. The bytes are
// summed in lanes of a fixed width (a loop the compiler turns into vector
// adds); each lane also sums its running sums, which weighs a byte by the
// number of groups from its own to the last. The sums wrap modulo 2^32, which
// keeps them exact modulo 2^16.
RollingChecksum::RollingChecksum(const unsigned char* bytes, std::size_t count)
    : length_(static_cast<std::uint32_t>(count)) {
    constexpr std::size_t lanes = 32;
    std::uint32_t sums[lanes] = {};
    std::uint32_t runningSums[lanes] = {};
    const std::size_t grouped = count - count % lanes;
    for (std::size_t group = 0; group < grouped; group += lanes)
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            sums[lane] += bytes[group + lane];
            runningSums[lane] += sums[lane];
        }
    // In the grouped part the byte of lane k in group g weighs lanes * (groups - g) - k,
    // plus the ungrouped bytes behind it.
    std::uint32_t a = 0, b = 0;
    for (std::size_t lane = 0; lane < lanes; ++lane) {
        a += sums[lane];
        b += static_cast<std::uint32_t>(lanes) * runningSums[lane] -
             static_cast<std::uint32_t>(lane) * sums[lane];
    }
    b += static_cast<std::uint32_t>(count - grouped) * a;
    for (std::size_t i = grouped; i < count; ++i) {
        a += bytes[i];
        b += static_cast<std::uint32_t>(count - i) * bytes[i];
    }
    a_ = a & 0xFFFF;
    b_ = b & 0xFFFF;
}

void RollingChecksum::roll(unsigned char out, unsigned char in) {
    a_ = (a_ - out + in) & 0xFFFF;
    b_ = (b_ - length_ * out + a_) & 0xFFFF;
}

StrongHash strongHashOf(const unsigned char* bytes, std::size_t count) {
    Sha256Digest digest = Sha256::of(bytes, count);
    StrongHash strong{};
    std::memcpy(strong.data(), digest.data(), strong.size());
    return strong;
}

void appendBlockEntries(BlockIndex& index, const unsigned char* bytes, std::size_t count) {
    for (std::size_t at = 0; at < count; at += index.blockSize) {
        std::size_t size = std::min<std::size_t>(index.blockSize, count - at);
        index.blocks.push_back(
            {RollingChecksum(bytes + at, size).value(), strongHashOf(bytes + at, size)});
    }
    index.length += count;
}

std::optional<BlockIndex> indexFile(std::FILE* file, std::uint32_t blockSize) {
    BlockIndex index;
    index.blockSize = blockSize;
    Sha256 whole;
    std::vector<unsigned char> block(blockSize);
    for (;;) {
        std::size_t got = std::fread(block.data(), 1, block.size(), file);
        whole.update(block.data(), got);
        appendBlockEntries(index, block.data(), got);
        if (got < block.size())
            break;
    }
    if (std::ferror(file))
        return std::nullopt;
    index.fileHash = whole.finish();
    return index;
}

std::vector<unsigned char> serializeBlockIndex(const BlockIndex& index) {
    std::vector<unsigned char> out(blockIndexMagic, blockIndexMagic + sizeof blockIndexMagic);
    putLittle(out, blockIndexVersion, 4);
    putLittle(out, index.blockSize, 4);
    putLittle(out, index.length, 8);
    out.insert(out.end(), index.fileHash.begin(), index.fileHash.end());
    putLittle(out, index.blocks.size(), 4);
    putLittle(out, 0, 4);
    for (const BlockEntry& entry : index.blocks) {
        putLittle(out, entry.weak, 4);
        out.insert(out.end(), entry.strong.begin(), entry.strong.end());
    }
    Sha256Digest check = Sha256::of(out.data(), out.size());
    out.insert(out.end(), check.begin(), check.end());
    return out;
}

std::optional<BlockIndex> parseBlockIndex(const unsigned char* bytes, std::size_t count,
                                          std::string& problem) {
    if (count < blockIndexHeaderSize + 32 ||
        std::memcmp(bytes, blockIndexMagic, sizeof blockIndexMagic) != 0) {
        problem = "not a block index";
        return std::nullopt;
    }
    if (getLittle(bytes + 8, 4) != blockIndexVersion) {
        problem = "block index of version " + std::to_string(getLittle(bytes + 8, 4));
        return std::nullopt;
    }
    BlockIndex index;
    std::uint64_t blockSize = getLittle(bytes + 12, 4);
    index.length = getLittle(bytes + 16, 8);
    std::uint64_t blocks = getLittle(bytes + 56, 4);
    if (!validBlockSize(blockSize) ||
        blocks != blockCountFor(index.length, static_cast<std::uint32_t>(blockSize)) ||
        getLittle(bytes + 60, 4) != 0) {
        problem = "block index with a wrong block size or count";
        return std::nullopt;
    }
    if (blocks > (count - blockIndexHeaderSize) / blockIndexEntrySize) {
        problem = "block index of a wrong size";
        return std::nullopt;
    }
    std::size_t body =
        blockIndexHeaderSize + static_cast<std::size_t>(blocks) * blockIndexEntrySize;
    if (count != body + 32) {
        problem = "block index of a wrong size";
        return std::nullopt;
    }
    Sha256Digest check = Sha256::of(bytes, body);
    if (std::memcmp(check.data(), bytes + body, check.size()) != 0) {
        problem = "damaged block index";
        return std::nullopt;
    }
    index.blockSize = static_cast<std::uint32_t>(blockSize);
    std::memcpy(index.fileHash.data(), bytes + 24, index.fileHash.size());
    index.blocks.reserve(static_cast<std::size_t>(blocks));
    for (std::size_t i = 0; i < blocks; ++i) {
        const unsigned char* entry = bytes + blockIndexHeaderSize + i * blockIndexEntrySize;
        BlockEntry parsed;
        parsed.weak = static_cast<std::uint32_t>(getLittle(entry, 4));
        std::memcpy(parsed.strong.data(), entry + 4, parsed.strong.size());
        index.blocks.push_back(parsed);
    }
    return index;
}
