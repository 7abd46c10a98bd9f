// Only OS-independent code: files through stdio streams.
#include "update/ordered_build.h"

#include "support/file_stream.h"
#include "support/system.h"

#include <climits>

namespace {

bool seekTo(std::FILE* file, std::uint64_t offset) {
    return offset <= static_cast<std::uint64_t>(LONG_MAX) &&
           std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0;
}

} // namespace

OrderedBuild::OrderedBuild(const BlockIndex& index, const DeltaPlan& plan, std::FILE* installed,
                           std::FILE* output)
    : index_(index), plan_(plan), installed_(installed), output_(output), block_(index.blockSize) {}

bool OrderedBuild::writeAt(std::uint64_t offset, const unsigned char* bytes, std::size_t count) {
    if (ordered_ && !copyUpTo(offset))
        return false;
    if (ordered_ && offset != next_)
        loseOrder();
    if (!put(offset, bytes, count))
        return false;
    if (ordered_) {
        take(bytes, count);
        next_ += count;
    }
    return true;
}

bool OrderedBuild::copyRest() {
    if (ordered_)
        return copyUpTo(index_.length);
    for (std::size_t number = firstUncopied_; number < plan_.source.size(); ++number) {
        if (plan_.source[number] && !copyBlock(number, false))
            return false;
    }
    return true;
}

bool OrderedBuild::matchesIndex(const std::string& path, std::optional<std::size_t>& marker) {
    if (ordered_ && next_ == index_.length) {
        marker = scanner_.firstMarker();
        return hash_.finish() == index_.fileHash;
    }
    // Read back once: the parts did not come in order.
    FileStream file(openFile(path, "rb"));
    if (!file)
        return false;
    Sha256 hash;
    TagMarkerScanner scanner;
    std::vector<unsigned char> buffer(1 << 16);
    std::uint64_t length = 0;
    while (std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get())) {
        hash.update(buffer.data(), got);
        scanner.feed(buffer.data(), got);
        length += got;
    }
    marker = scanner.firstMarker();
    return !std::ferror(file.get()) && length == index_.length && hash.finish() == index_.fileHash;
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
        if (!copyBlock(number, true))
            return false;
    }
    return true;
}

bool OrderedBuild::copyBlock(std::size_t number, bool inOrder) {
    std::uint32_t size = index_.sizeOf(number);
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
        take(block_.data(), size);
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

void OrderedBuild::take(const unsigned char* bytes, std::size_t count) {
    hash_.update(bytes, count);
    scanner_.feed(bytes, count);
}

void OrderedBuild::loseOrder() {
    ordered_ = false;
    firstUncopied_ = static_cast<std::size_t>(next_ / index_.blockSize);
}
