// Only OS-independent code: the digests themselves come from the platform part.
#include "update/sha256.h"

#include "support/file_stream.h"
#include "support/system.h"

#include <cstdio>
#include <vector>

std::string hexDigest(const Sha256Digest& digest) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : digest) {
        text += hex[byte >> 4];
        text += hex[byte & 0xf];
    }
    return text;
}

std::string sha256HexOfFile(const std::string& path) {
    FileStream file(openFile(path, "rb"));
    if (!file)
        return {};
    Sha256 hash;
    std::vector<unsigned char> buffer(1 << 16);
    while (std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get()))
        hash.update(buffer.data(), got);
    if (std::ferror(file.get()))
        return {};
    return hexDigest(hash.finish());
}
