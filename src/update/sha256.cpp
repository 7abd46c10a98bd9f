// Only OS-independent code: the digests themselves come from the platform part.
#include "update/sha256.h"

std::string hexDigest(const Sha256Digest& digest) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : digest) {
        text += hex[byte >> 4];
        text += hex[byte & 0xf];
    }
    return text;
}
