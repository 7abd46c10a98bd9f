// The stamped passphrase block and the unsealing of the inner passphrase.
#include "request/passphrase_block.h"

#include "request/aes_crypto.h"

#include <algorithm>
#include <cstring>

namespace {

// An empty range counts as filled, which readField needs for a text that takes up its whole room.
bool allX(const char* begin, const char* end) {
    return std::all_of(begin, end, [](char c) { return c == 'X'; });
}

// A field: a text without NUL, one NUL, "X" up to its end.
bool readField(const char* field, std::size_t room, std::string& text) {
    // The search covers `room + 1` bytes, so a text of full length still finds its NUL in the last
    // one.
    const void* nul = std::memchr(field, '\0', room + 1);
    if (nul == nullptr)
        return false;
    const char* end = static_cast<const char*>(nul);
    if (!allX(end + 1, field + room + 1))
        return false;
    text.assign(field, static_cast<std::size_t>(end - field));
    return true;
}

// Fills exactly `room + 1` bytes. With room 63 and a text of 5 characters, the NUL is byte 5 and
// "X" fills bytes 6 to 63. A text longer than `room` would write beyond the field.
void writeField(char* field, std::size_t room, std::string_view text) {
    std::memcpy(field, text.data(), text.size());
    field[text.size()] = '\0';
    std::fill(field + text.size() + 1, field + room + 1, 'X');
}

} // namespace

PassphraseBlockState readPassphraseBlock(const char* block, std::string& outer,
                                         std::string& sealed) {
    if (allX(block, block + passphraseTextArea))
        return PassphraseBlockState::unstamped;
    if (readField(block + outerPassphraseOffset, outerPassphraseRoom, outer) &&
        readField(block + sealedPassphraseOffset, sealedPassphraseRoom, sealed) && !outer.empty() &&
        !sealed.empty())
        return PassphraseBlockState::stamped;
    // The outer text may already be read when the sealed one fails, so both are wiped. This comes
    // before clear(), after which size() would be 0 and nothing would be wiped.
    wipeSecret(outer.data(), outer.size());
    wipeSecret(sealed.data(), sealed.size());
    outer.clear();
    sealed.clear();
    return PassphraseBlockState::invalid;
}

void writePassphraseBlock(char* block, std::string_view outer, std::string_view sealed) {
    writeField(block + outerPassphraseOffset, outerPassphraseRoom, outer);
    writeField(block + sealedPassphraseOffset, sealedPassphraseRoom, sealed);
}
