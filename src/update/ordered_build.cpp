// Only OS-independent code: files through stdio streams.
#include "update/ordered_build.h"

#include <algorithm>
#include <climits>

namespace {

// Neighbouring blocks of the installed file go in pieces of up to this size,
// one read and one write each.
constexpr std::size_t copyPiece = 1 << 20;

bool seekTo(std::FILE* file, std::uint64_t offset) {
    return offset <= static_cast<std::uint64_t>(LONG_MAX) &&
           std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0;
}

} // namespace

OrderedBuild::OrderedBuild(const BlockIndex& index, const DeltaPlan& plan, std::FILE* installed,
                           std::FILE* output)
    : index_(index), plan_(plan), installed_(installed), output_(output),
      block_(std::max<std::size_t>(index.blockSize, copyPiece)) {}

bool OrderedBuild::writeAt(std::uint64_t offset, const unsigned char* bytes, std::size_t count) {
    if (ordered_ && !copyUpTo(offset))
        return false;
    if (ordered_ && offset != next_)
        loseOrder();
    if (!put(offset, bytes, count))
        return false;
    compareFetched(offset, bytes, count);
    if (ordered_) {
        scanner_.feed(bytes, count);
        next_ += count;
    }
    return true;
}

bool OrderedBuild::copyRest() {
    if (ordered_)
        return copyUpTo(index_.length);
    for (std::size_t number = firstUncopied_; number < plan_.source.size(); ++number) {
        if (plan_.source[number] && !copyBlocks(number, index_.sizeOf(number), false))
            return false;
    }
    return true;
}

// Copies the reused blocks from `next_` up to `offset`; a block there that is
// neither reused nor fetched yet ends the order.
bool OrderedBuild::copyUpTo(std::uint64_t offset) {
    while (ordered_ && next_ < offset) {
        std::size_t number = static_cast<std::size_t>(next_ / index_.blockSize);
        if (next_ % index_.blockSize != 0 || !plan_.source[number]) {
            loseOrder();
            break;
        }
        if (!copyBlocks(number, runBefore(number, offset), true))
            return false;
    }
    return true;
}

// The bytes from block `number` on that lie in the same order in the installed
// file, before `offset` and within one piece of the copy.
std::size_t OrderedBuild::runBefore(std::size_t number, std::uint64_t offset) const {
    std::uint64_t from = *plan_.source[number];
    std::size_t size = index_.sizeOf(number);
    for (std::size_t next = number + 1;
         next < plan_.source.size() &&
         static_cast<std::uint64_t>(next) * index_.blockSize < offset &&
         plan_.source[next] == from + size && size + index_.sizeOf(next) <= block_.size();
         ++next)
        size += index_.sizeOf(next);
    return size;
}

bool OrderedBuild::copyBlocks(std::size_t number, std::size_t size, bool inOrder) {
    std::uint64_t from = *plan_.source[number];
    if ((installedAt_ != from && !seekTo(installed_, from)) ||
        std::fread(block_.data(), 1, size, installed_) != size) {
        installedAt_ = UINT64_MAX;
        return false;
    }
    installedAt_ = from + size;
    if (!put(static_cast<std::uint64_t>(number) * index_.blockSize, block_.data(), size))
        return false;
    if (inOrder) {
        scanner_.feed(block_.data(), size);
        next_ += size;
    }
    return true;
}

bool OrderedBuild::put(std::uint64_t offset, const unsigned char* bytes, std::size_t count) {
    if ((outputAt_ != offset && !seekTo(output_, offset)) ||
        std::fwrite(bytes, 1, count, output_) != count) {
        outputAt_ = UINT64_MAX;
        return false;
    }
    outputAt_ = offset + count;
    return true;
}

// A block begins where the last one ended, or anew at a block's start; one
// that begins elsewhere or is left before its end counts as faulty.
void OrderedBuild::compareFetched(std::uint64_t offset, const unsigned char* bytes,
                                  std::size_t count) {
    while (count > 0 && !fetchedFaulty_) {
        if (fetchedAt_ == fetchedEnd_ && offset % index_.blockSize == 0 && offset < index_.length) {
            fetchedAt_ = offset;
            fetchedEnd_ =
                offset + index_.sizeOf(static_cast<std::size_t>(offset / index_.blockSize));
        }
        if (offset != fetchedAt_ || fetchedAt_ == fetchedEnd_) {
            fetchedFaulty_ = true;
            return;
        }
        std::size_t part =
            static_cast<std::size_t>(std::min<std::uint64_t>(count, fetchedEnd_ - offset));
        fetchedHash_.update(bytes, part);
        bytes += part;
        count -= part;
        offset += part;
        fetchedAt_ = offset;
        if (fetchedAt_ == fetchedEnd_) {
            Sha256Digest digest = fetchedHash_.finish();
            const StrongHash& strong =
                index_.blocks[static_cast<std::size_t>((offset - 1) / index_.blockSize)].strong;
            fetchedFaulty_ = !std::equal(strong.begin(), strong.end(), digest.begin());
        }
    }
}

void OrderedBuild::loseOrder() {
    ordered_ = false;
    firstUncopied_ = static_cast<std::size_t>(next_ / index_.blockSize);
}
