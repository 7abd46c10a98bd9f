// Only OS-independent code: files through update_files.h.
#include "update/kept_index.h"

#include "support/file_stream.h"
#include "support/system.h"
#include "update/update_files.h"

#include <cstdio>
#include <vector>

namespace {

// A kept index is never larger than the largest one a server may send.
constexpr std::size_t largestKeptIndex = 32u << 20;

} // namespace

std::string keptIndexPath(const std::string& exePath) {
    return exePath + ".index";
}

std::optional<BlockIndex> readKeptIndex(const std::string& exePath, std::uint64_t installedSize) {
    FileStream file(openFile(keptIndexPath(exePath), "rb"));
    if (!file)
        return std::nullopt;
    std::vector<unsigned char> bytes;
    unsigned char piece[1 << 16];
    while (std::size_t got = std::fread(piece, 1, sizeof piece, file.get())) {
        // Tested before the piece is added, so `bytes` never outgrows the limit: exactly 32 MiB is
        // still taken, one byte more gives no index.
        if (bytes.size() + got > largestKeptIndex)
            return std::nullopt;
        bytes.insert(bytes.end(), piece, piece + got);
    }
    // A read error may have cut the index short, so what was read is not parsed.
    if (std::ferror(file.get()))
        return std::nullopt;
    std::string problem;
    std::optional<BlockIndex> index = parseBlockIndex(bytes.data(), bytes.size(), problem);
    // What the parser found wrong is dropped: a faulty index counts as none, and so does one whose
    // build length differs from the installed file's.
    if (!index || index->length != installedSize)
        return std::nullopt;
    return index;
}

bool keepIndex(const std::string& exePath, BlockIndex index, std::optional<std::size_t> tagAt,
               std::size_t tagBytes) {
    // `index` is the function's own copy, so the caller's blocks stay as they are. The test for
    // zero also keeps `tagBytes - 1` below from wrapping around.
    if (tagAt && tagBytes > 0) {
        // Takes each block the tag touches: with blocks of 4096 bytes, 10 bytes at 8190 end at
        // 8199 and so clear blocks 1 and 2.
        for (std::size_t block = *tagAt / index.blockSize;
             block <= (*tagAt + tagBytes - 1) / index.blockSize && block < index.blocks.size();
             ++block)
            index.blocks[block] = BlockEntry{};
    }
    std::vector<unsigned char> bytes = serializeBlockIndex(index);
    const std::string path = keptIndexPath(exePath);
    TemporaryFile temporary(path);
    FileStream file(temporary.openStream());
    if (!file)
        return false;
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    // Closed here: a failed close is a failed write.
    written = std::fclose(file.release()) == 0 && written;
    // Without it the next update only scans the installed viewer.
    return written && temporary.installOver(path, false);
}

// Equal length is all that readKeptIndex compares with the installed file, so an index left behind
// could pass for another build of the same size.
void forgetKeptIndex(const std::string& exePath) {
    deleteFile(keptIndexPath(exePath));
}
