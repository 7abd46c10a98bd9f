// Masks secret ranges of a text before it is logged.
#include "support/masking.h"

#include <algorithm>

// Sorting lets one pass handle ranges in any order. In "abcdefgh" with mask "*", the ranges 2-4
// and 3-6 give "ab*gh": overlapping ranges share one mask, while ranges that only touch get one
// each.
std::string maskRanges(std::string_view text, std::vector<TextRange> ranges,
                       std::string_view mask) {
    std::sort(ranges.begin(), ranges.end(),
              [](const TextRange& a, const TextRange& b) { return a.begin < b.begin; });
    std::string masked;
    std::size_t pos = 0; // everything before it is written; past 0 only after a mask
    for (const TextRange& range : ranges) {
        // An end past the text, npos included, means up to its end.
        std::size_t end = std::min(range.end, text.size());
        if (range.begin >= end)
            continue;
        if (range.begin < pos) {
            // A range inside the last one ends earlier; max keeps `pos` from going back and
            // showing masked text.
            pos = std::max(pos, end); // overlaps the range just masked
            continue;
        }
        masked.append(text, pos, range.begin - pos);
        masked.append(mask);
        pos = end;
    }
    if (pos < text.size())
        masked.append(text, pos);
    return masked;
}

std::string maskUserInfo(std::string_view address, std::string_view mask) {
    std::size_t scheme = address.find("://");
    if (scheme == std::string_view::npos)
        return std::string(address);
    std::size_t begin = scheme + 3;
    std::size_t pathStart = address.find('/', begin);
    std::string_view authority = address.substr(begin, pathStart == std::string_view::npos
                                                           ? std::string_view::npos
                                                           : pathStart - begin);
    std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos)
        return std::string(address);
    return std::string(address.substr(0, begin)) + std::string(mask) +
           std::string(address.substr(begin + at));
}
