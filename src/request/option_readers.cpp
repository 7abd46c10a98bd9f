// The option readers the command line, the site block and the encrypted block share.
#include "request/option_readers.h"

#include <algorithm>
#include <cstring>
#include <limits>

// Cuts options and values out of a text by byte index: matchOption moves past a matching option,
// then readWord or readValue takes what follows and toNumber turns a word into a number. Callers
// pass the same `pos` from one to the next, so it carries the progress. Failure to match costs
// nothing, as `pos` then stays put for the next candidate.
bool matchOption(const char* option, const char* text, std::size_t& pos, std::size_t len) {
    std::size_t optionLength = std::strlen(option);
    // Testing `pos > len` first keeps `len - pos` from wrapping round.
    if (pos > len || optionLength > len - pos)
        return false;
    if (std::memcmp(text + pos, option, optionLength) != 0)
        return false;
    pos += optionLength;
    return true;
}

namespace {

void skipBlanks(const char* text, std::size_t& pos, std::size_t len) {
    while (pos < len && text[pos] == ' ')
        ++pos;
}

std::string takeUntil(char end, const char* text, std::size_t& pos, std::size_t len) {
    std::size_t start = pos;
    // A text ends at its NUL as well: the site block's last value runs up to one.
    while (pos < len && text[pos] != end && text[pos] != '\0')
        ++pos;
    return std::string(text + start, pos - start);
}

} // namespace

std::string readWord(const char* text, std::size_t& pos, std::size_t len) {
    skipBlanks(text, pos, len);
    return takeUntil(' ', text, pos, len);
}

std::string readValue(const char* text, std::size_t& pos, std::size_t len) {
    skipBlanks(text, pos, len);
    if (pos < len && text[pos] == '"') {
        ++pos;
        std::string value = takeUntil('"', text, pos, len);
        // An unclosed quote that ran to `len` has nothing to step over.
        if (pos < len)
            ++pos;
        return value;
    }
    return takeUntil(' ', text, pos, len);
}

void skipValue(const char* text, std::size_t& pos, std::size_t len) {
    (void)readValue(text, pos, len);
}

std::int32_t toNumber(const std::string& word) {
    std::size_t i = 0;
    while (i < word.size() && word[i] == ' ')
        ++i;
    bool negative = false;
    if (i < word.size() && (word[i] == '+' || word[i] == '-'))
        negative = word[i++] == '-';
    long long value = 0;
    // One more than the largest value, 2147483648, so that the lowest negative number still fits.
    constexpr long long limit =
        static_cast<long long>(std::numeric_limits<std::int32_t>::max()) + 1;
    // Clamping at each digit keeps `value * 10` far from overflow, however many digits follow.
    for (; i < word.size() && word[i] >= '0' && word[i] <= '9'; ++i)
        value = std::min(limit, value * 10 + (word[i] - '0'));
    if (negative)
        return static_cast<std::int32_t>(-value);
    return static_cast<std::int32_t>(std::min(value, limit - 1));
}
