// make-block-index: writes the block index of a viewer build, which the update
// server publishes beside the build so that starters of a -delta site fetch only
// the blocks that changed.
#include "update/block_index.h"

#include "support/version.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const char* usage = "usage: make-block-index BUILD [OUT] [--block-size BYTES]\n"
                    "       make-block-index --version\n"
                    "OUT defaults to BUILD.blocks; BYTES is a power of two from 1024 to 16777216\n"
                    "(default 32768).\n";

int fail(const std::string& path, const std::string& problem) {
    std::fprintf(stderr, "make-block-index: %s: %s\n", path.c_str(), problem.c_str());
    return 1;
}

// Writes `bytes` to a new file beside `target` (never through a planted file
// or symlink), flushes it and moves it over `target`.
bool writeBeside(const std::string& target, const std::vector<unsigned char>& bytes,
                 std::string& problem) {
    std::string temporary = target + ".writing-" + std::to_string(getpid());
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        problem = temporary + ": " + std::strerror(errno);
        return false;
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t put = write(fd, bytes.data() + written, bytes.size() - written);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            break;
        written += static_cast<std::size_t>(put);
    }
    bool ok = written == bytes.size() && fchmod(fd, 0644) == 0 && fsync(fd) == 0;
    int error = errno;
    close(fd);
    if (ok && rename(temporary.c_str(), target.c_str()) == 0)
        return true;
    if (ok)
        error = errno;
    unlink(temporary.c_str());
    problem = std::strerror(error);
    return false;
}

// The index of the build read once from `file`, in chunks of whole blocks: the
// hash of the whole build, and the read of the next chunk, run on a second
// thread beside the blocks' own checksums and hashes, which take about as long.
std::optional<BlockIndex> indexBuild(std::FILE* file, std::uint32_t blockSize) {
    const std::size_t chunkSize = std::max<std::size_t>(8 * 1024 * 1024, blockSize);
    BlockIndex index;
    index.blockSize = blockSize;
    Sha256 whole;
    std::vector<unsigned char> chunks[2] = {std::vector<unsigned char>(chunkSize),
                                            std::vector<unsigned char>(chunkSize)};
    std::size_t got = std::fread(chunks[0].data(), 1, chunkSize, file);
    for (int current = 0;; current ^= 1) {
        const bool last = got < chunkSize;
        std::size_t next = 0;
        std::thread ahead([&] {
            whole.update(chunks[current].data(), got);
            if (!last)
                next = std::fread(chunks[current ^ 1].data(), 1, chunkSize, file);
        });
        appendBlockEntries(index, chunks[current].data(), got);
        ahead.join();
        if (last)
            break;
        got = next;
    }
    if (std::ferror(file))
        return std::nullopt;
    index.fileHash = whole.finish();
    return index;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("make-block-index %s\n", STARTER_VERSION);
        return 0;
    }
    std::string build, out;
    std::uint64_t blockSize = defaultBlockSize;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--block-size") == 0 && i + 1 < argc) {
            char* end = nullptr;
            blockSize = std::strtoull(argv[++i], &end, 10);
            if (*end != '\0' || !validBlockSize(blockSize)) {
                std::fputs(usage, stderr);
                return 2;
            }
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            std::fputs(usage, stderr);
            return 2;
        } else if (build.empty()) {
            build = argv[i];
        } else if (out.empty()) {
            out = argv[i];
        } else {
            std::fputs(usage, stderr);
            return 2;
        }
    }
    if (build.empty()) {
        std::fputs(usage, stderr);
        return 2;
    }
    if (out.empty())
        out = build + ".blocks";

    std::FILE* file = std::fopen(build.c_str(), "rb");
    if (file == nullptr)
        return fail(build, std::strerror(errno));
    std::optional<BlockIndex> index = indexBuild(file, static_cast<std::uint32_t>(blockSize));
    std::fclose(file);
    if (!index)
        return fail(build, "can not be read");
    std::string problem;
    if (!writeBeside(out, serializeBlockIndex(*index), problem))
        return fail(out, problem);
    std::printf("%s: %llu bytes in %zu blocks of %u\n", out.c_str(),
                static_cast<unsigned long long>(index->length), index->blocks.size(),
                index->blockSize);
    return 0;
}
