// Only OS-independent code.
#include "support/decimal.h"

bool readDecimal(std::string_view text, std::size_t& at, std::uint64_t& value) {
    std::size_t began = at;
    value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        // Nineteen nines still fit 64 bits, but twenty digits may not, so a twentieth digit ends
        // the read before the multiplication could wrap around.
        if (at - began == 19)
            return false;
        value = value * 10 + static_cast<std::uint64_t>(text[at] - '0');
        ++at;
    }
    return at > began;
}

bool parseDecimal(std::string_view text, std::uint64_t& value) {
    std::size_t at = 0;
    return readDecimal(text, at, value) && at == text.size();
}
