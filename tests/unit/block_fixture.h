// Builds and block indexes of the tests of the differential update.
#pragma once

#include "update/block_index.h"

#include <cstdio>
#include <random>
#include <vector>

namespace blockfixture {

using Bytes = std::vector<unsigned char>;
constexpr std::uint32_t block = 1024;

inline Bytes randomBytes(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(count);
    for (auto& b : bytes)
        b = static_cast<unsigned char>(random());
    return bytes;
}

// A stdio stream over bytes, as the installed viewer's file is read.
struct MemoryFile {
    explicit MemoryFile(const Bytes& bytes) : file(std::tmpfile()) {
        if (!bytes.empty())
            std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::rewind(file);
    }
    ~MemoryFile() { std::fclose(file); }
    std::FILE* file;
};

inline BlockIndex indexOf(const Bytes& bytes, std::uint32_t size = block) {
    MemoryFile file(bytes);
    return *indexFile(file.file, size);
}

} // namespace blockfixture
