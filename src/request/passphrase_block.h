// The passphrase block stamped into the starter's executable: the outer
// passphrase and the sealed inner passphrase of the encrypted parameter block.
//
// Layout, 208 bytes: the outer passphrase (at most 63 characters), a NUL and
// "X" filler up to byte 63; the sealed inner passphrase (at most 127
// characters), a NUL and "X" filler up to byte 191; then "ENDOFPASSPHRASES".
// The unstamped template has "X" in every byte before the end marker.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

constexpr std::size_t passphraseBlockSize = 208;
constexpr std::size_t outerPassphraseOffset = 0;
constexpr std::size_t outerPassphraseRoom = 63;
constexpr std::size_t sealedPassphraseOffset = 64;
constexpr std::size_t sealedPassphraseRoom = 127;
constexpr std::string_view passphraseBlockEndMarker = "ENDOFPASSPHRASES";
constexpr std::size_t passphraseTextArea = passphraseBlockSize - passphraseBlockEndMarker.size();
static_assert(sealedPassphraseOffset + sealedPassphraseRoom + 1 == passphraseTextArea);

enum class PassphraseBlockState { unstamped, stamped, invalid };

// What the block holds: unstamped (all "X"), stamped (both fields a text, a
// NUL and "X" filler; then `outer` and `sealed` hold them), or neither.
PassphraseBlockState readPassphraseBlock(const char* block, std::string& outer,
                                         std::string& sealed);

// Writes both fields into the block's text area; the texts must fit and not be empty.
void writePassphraseBlock(char* block, std::string_view outer, std::string_view sealed);
