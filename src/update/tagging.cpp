// Finds the tag marker in a downloaded executable and stamps the site's tag.
#include "update/tagging.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace {

// The fingerprint's alphabet and bit mask are fixed for every build: a change
// only makes existing record files mismatch once. With a mask of 0 every bit
// of every character reaches the fingerprint, so no change of the tag text can
// go unnoticed (bits under the mask of the last character would be dropped).
constexpr char fingerprintAlphabet[] = "Q7kM2xRb9TfH4pWz";
constexpr unsigned char fingerprintMask = 0x00;

std::optional<std::size_t> findMarker(const unsigned char* data, std::size_t count) {
    static const std::boyer_moore_horspool_searcher searcher(tagMarker.begin(), tagMarker.end());
    const char* begin = reinterpret_cast<const char*>(data);
    const char* end = begin + count;
    const char* found = std::search(begin, end, searcher);
    if (found == end)
        return std::nullopt;
    return static_cast<std::size_t>(found - begin);
}

} // namespace

std::optional<std::size_t> stampOffset(std::optional<std::size_t> markerOffset, std::size_t count,
                                       std::size_t tagLength) {
    if (!markerOffset || count <= 100 || *markerOffset >= count - 100)
        return std::nullopt;
    if (tagLength + 1 > count - *markerOffset)
        return std::nullopt;
    return markerOffset;
}

std::optional<std::size_t> tagStampOffset(const unsigned char* data, std::size_t count,
                                          std::size_t tagLength) {
    return stampOffset(findMarker(data, count), count, tagLength);
}

bool stampTag(unsigned char* data, std::size_t count, const std::string& tagText) {
    std::optional<std::size_t> at = tagStampOffset(data, count, tagText.size());
    if (!at)
        return false;
    std::memcpy(data + *at, tagText.c_str(), tagText.size() + 1);
    return true;
}

std::string scrambleTag(const std::string& tagText) {
    std::string out;
    out.reserve(2 * tagText.size() + 2);
    unsigned char previous = 0;
    for (char ch : tagText) {
        auto c = static_cast<unsigned char>(ch);
        auto m = static_cast<unsigned char>((previous & fingerprintMask) |
                                            (c & static_cast<unsigned char>(~fingerprintMask)));
        out += fingerprintAlphabet[m & 0x0F];
        out += fingerprintAlphabet[m >> 4];
        previous = c;
    }
    auto closing =
        static_cast<unsigned char>(previous & static_cast<unsigned char>(~fingerprintMask));
    out += fingerprintAlphabet[closing & 0x0F];
    out += fingerprintAlphabet[closing >> 4];
    return out;
}

void TagMarkerScanner::feed(const unsigned char* bytes, std::size_t count) {
    constexpr std::size_t keep = tagMarker.size() - 1;
    if (!first_ && count > 0) {
        if (!tail_.empty()) {
            // A marker that starts in the kept tail and ends in this chunk.
            std::vector<unsigned char> seam(tail_);
            seam.insert(seam.end(), bytes, bytes + std::min(count, keep));
            if (auto at = findMarker(seam.data(), seam.size()); at && *at < tail_.size())
                first_ = total_ - tail_.size() + *at;
        }
        if (!first_)
            if (auto at = findMarker(bytes, count))
                first_ = total_ + *at;
        if (!first_) {
            if (count >= keep) {
                tail_.assign(bytes + count - keep, bytes + count);
            } else {
                tail_.insert(tail_.end(), bytes, bytes + count);
                if (tail_.size() > keep)
                    tail_.erase(tail_.begin(), tail_.end() - static_cast<std::ptrdiff_t>(keep));
            }
        }
    }
    total_ += count;
}
