// The encrypted parameter block: StartOptions::parseAesCommandLine and
// StartOptions::applyJsonParameters, and the decryption with the stamped passphrases.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Decrypts `text` with the inner passphrase, which is first unsealed from the
// passphrase block with the outer passphrase and wiped after use. Absent when
// the block is not stamped or either decryption fails.
std::optional<std::string> decryptAesParameter(std::string_view text);

// The passphrase block itself (passphrase_block.h has its layout), in writable
// initialised data where stamp-config writes the site's passphrases.
extern "C" volatile char starterPassphraseBlock[];
