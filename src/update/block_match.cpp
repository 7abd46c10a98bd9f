// Only OS-independent code: the rolling-checksum scan of the installed viewer.
#include "update/block_match.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace {

// A window of the installed file that slides forward through a buffer refilled
// from the file, so that a file of any size is scanned in bounded memory.
class SlidingFile {
  public:
    SlidingFile(std::FILE* file, std::size_t room) : file_(file), buffer_(room) {}

    // Makes bytes [offset, offset + count) available; false at the file's end.
    bool hold(std::uint64_t offset, std::size_t count) {
        if (offset + count <= start_ + filled_)
            return true;
        std::size_t keep = static_cast<std::size_t>(start_ + filled_ - offset);
        std::memmove(buffer_.data(), buffer_.data() + (offset - start_), keep);
        start_ = offset;
        filled_ = keep;
        while (filled_ < buffer_.size() && !ended_) {
            std::size_t got =
                std::fread(buffer_.data() + filled_, 1, buffer_.size() - filled_, file_);
            filled_ += got;
            if (got == 0)
                ended_ = true;
        }
        return offset + count <= start_ + filled_;
    }
    const unsigned char* at(std::uint64_t offset) const {
        return buffer_.data() + (offset - start_);
    }
    bool failed() const { return std::ferror(file_) != 0; }

  private:
    std::FILE* file_;
    std::vector<unsigned char> buffer_;
    std::uint64_t start_ = 0;
    std::size_t filled_ = 0;
    bool ended_ = false;
};

// A quick first test of a weak checksum before the table is asked.
class WeakFilter {
  public:
    void add(std::uint32_t weak) {
        bits_[slot(weak) / 64] |= std::uint64_t{1} << (slot(weak) % 64);
    }
    bool mayHold(std::uint32_t weak) const {
        return (bits_[slot(weak) / 64] >> (slot(weak) % 64)) & 1;
    }

  private:
    static std::uint32_t slot(std::uint32_t weak) { return (weak * 2654435761u) >> 12; }
    std::vector<std::uint64_t> bits_ = std::vector<std::uint64_t>((1u << 20) / 64);
};

void joinMissing(DeltaPlan& plan, const BlockIndex& index) {
    for (std::size_t block = 0; block < plan.source.size(); ++block) {
        std::uint32_t size = index.sizeOf(block);
        if (plan.source[block]) {
            plan.reusedBytes += size;
            continue;
        }
        plan.missingBytes += size;
        std::uint64_t first = static_cast<std::uint64_t>(block) * index.blockSize;
        if (!plan.missing.empty() && plan.missing.back().last + 1 == first)
            plan.missing.back().last = first + size - 1;
        else
            plan.missing.push_back({first, first + size - 1});
    }
}

// The full-size blocks of the new build by weak checksum, with the filter
// that answers most lookups before the table is asked.
struct WeakTable {
    std::unordered_map<std::uint32_t, std::vector<std::size_t>> byWeak;
    WeakFilter filter;
    std::size_t fullBlocks = 0;
};

WeakTable weakTableOf(const BlockIndex& index) {
    WeakTable table;
    table.fullBlocks = static_cast<std::size_t>(index.length / index.blockSize);
    for (std::size_t block = 0; block < table.fullBlocks; ++block) {
        table.byWeak[index.blocks[block].weak].push_back(block);
        table.filter.add(index.blocks[block].weak);
    }
    return table;
}

// Notes every block not found yet whose checksums match the window at
// `offset`; the block after the last one matched is the one expected next.
bool matchWindow(const BlockIndex& index, const WeakTable& table, const SlidingFile& file,
                 std::uint64_t offset, std::uint32_t weak, DeltaPlan& plan, std::size_t& left,
                 std::size_t& expected) {
    if (!table.filter.mayHold(weak))
        return false;
    auto candidates = table.byWeak.find(weak);
    if (candidates == table.byWeak.end())
        return false;
    bool matched = false;
    StrongHash strong = strongHashOf(file.at(offset), index.blockSize);
    for (std::size_t block : candidates->second) {
        if (!plan.source[block] && index.blocks[block].strong == strong) {
            plan.source[block] = offset;
            --left;
            matched = true;
            expected = block + 1;
        }
    }
    return matched;
}

// Slides a window of one block through the installed file and notes where it
// holds each full-size block of the new build. False when the file cannot be read.
bool findFullBlocks(const BlockIndex& index, std::FILE* installed, DeltaPlan& plan) {
    const std::uint32_t size = index.blockSize;
    const WeakTable table = weakTableOf(index);
    SlidingFile file(installed,
                     std::max<std::size_t>(4u << 20, 4 * static_cast<std::size_t>(size)));
    std::uint64_t offset = 0;
    std::size_t left = table.fullBlocks;
    bool fresh = true;
    // The block expected at `offset`: the one after the last match, since most of
    // a new build follows the old one in order.
    std::size_t expected = 0;
    RollingChecksum weak;
    while (left > 0 && file.hold(offset, size)) {
        if (fresh && expected < table.fullBlocks && !plan.source[expected] &&
            strongHashOf(file.at(offset), size) == index.blocks[expected].strong) {
            plan.source[expected++] = offset;
            --left;
            offset += size;
            continue;
        }
        if (fresh)
            weak = RollingChecksum(file.at(offset), size);
        fresh = matchWindow(index, table, file, offset, weak.value(), plan, left, expected);
        if (fresh) {
            offset += size;
        } else {
            if (!file.hold(offset, size + 1))
                break;
            weak.roll(file.at(offset)[0], file.at(offset)[size]);
            ++offset;
        }
    }
    return !file.failed();
}

// The short last block is looked for at the places a build's tail usually
// stays: the end of the installed file, and the same offset.
void findTailBlock(const BlockIndex& index, std::FILE* installed, DeltaPlan& plan) {
    std::size_t last = static_cast<std::size_t>(index.length / index.blockSize);
    if (last >= index.blocks.size())
        return;
    std::uint32_t tail = index.sizeOf(last);
    std::vector<unsigned char> bytes(tail);
    std::uint64_t sameOffset = static_cast<std::uint64_t>(last) * index.blockSize;
    std::fseek(installed, 0, SEEK_END);
    long end = std::ftell(installed);
    for (std::int64_t place :
         {static_cast<std::int64_t>(end) - tail, static_cast<std::int64_t>(sameOffset)}) {
        if (place < 0 || std::fseek(installed, static_cast<long>(place), SEEK_SET) != 0 ||
            std::fread(bytes.data(), 1, tail, installed) != tail)
            continue;
        const BlockEntry& entry = index.blocks[last];
        if (RollingChecksum(bytes.data(), tail).value() == entry.weak &&
            strongHashOf(bytes.data(), tail) == entry.strong) {
            plan.source[last] = static_cast<std::uint64_t>(place);
            return;
        }
    }
}

} // namespace

std::optional<DeltaPlan> planDelta(const BlockIndex& index, std::FILE* installed) {
    DeltaPlan plan;
    plan.source.resize(index.blocks.size());
    if (!findFullBlocks(index, installed, plan))
        return std::nullopt;
    findTailBlock(index, installed, plan);
    joinMissing(plan, index);
    return plan;
}

std::optional<DeltaPlan> planFromIndexes(const BlockIndex& index, const BlockIndex& installed) {
    if (index.blockSize != installed.blockSize)
        return std::nullopt;
    // Where the installed build holds each of its full-size blocks, by content.
    std::unordered_map<std::uint32_t, std::vector<std::size_t>> byWeak;
    std::size_t installedFull = static_cast<std::size_t>(installed.length / installed.blockSize);
    for (std::size_t block = 0; block < installedFull; ++block)
        byWeak[installed.blocks[block].weak].push_back(block);
    DeltaPlan plan;
    plan.source.resize(index.blocks.size());
    for (std::size_t block = 0; block < index.blocks.size(); ++block) {
        const BlockEntry& entry = index.blocks[block];
        std::uint32_t size = index.sizeOf(block);
        if (block < installed.blocks.size() && installed.blocks[block] == entry &&
            installed.sizeOf(block) == size) {
            plan.source[block] = static_cast<std::uint64_t>(block) * index.blockSize;
            continue;
        }
        auto same = size == index.blockSize ? byWeak.find(entry.weak) : byWeak.end();
        if (same == byWeak.end())
            continue;
        for (std::size_t at : same->second) {
            if (installed.blocks[at].strong == entry.strong) {
                plan.source[block] = static_cast<std::uint64_t>(at) * index.blockSize;
                break;
            }
        }
    }
    joinMissing(plan, index);
    return plan;
}

std::vector<std::vector<ByteRange>> groupRanges(const std::vector<ByteRange>& missing,
                                                std::size_t perRequest) {
    std::vector<std::vector<ByteRange>> groups;
    for (std::size_t i = 0; i < missing.size(); i += perRequest)
        groups.emplace_back(missing.begin() + static_cast<std::ptrdiff_t>(i),
                            missing.begin() + static_cast<std::ptrdiff_t>(
                                                  std::min(missing.size(), i + perRequest)));
    return groups;
}
