// Finding and rewriting the stamped blocks inside an executable file (ELF or PE).
#pragma once

#include <optional>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

struct BlockSearch {
    std::size_t count = 0;  // candidate blocks found
    std::size_t offset = 0; // of the first one
};

// Finds site configuration blocks: 512 bytes of text, NUL and "X" filler (or
// the unstamped template that begins with the tag marker), then "ENDOFMEM".
BlockSearch findSiteConfigurationBlocks(const Bytes& file);

// Finds passphrase blocks: 192 bytes that are all "X" (unstamped) or hold the
// two stamped fields, then "ENDOFPASSPHRASES".
BlockSearch findPassphraseBlocks(const Bytes& file);

// True when the passphrase block at `offset` holds stamped passphrases.
bool hasStampedPassphrases(const Bytes& file, std::size_t offset);

// Writes both passphrases into the passphrase block at `offset`.
void stampPassphrases(Bytes& file, std::size_t offset, const std::string& outer,
                      const std::string& sealed);

// The configuration text of the block at `offset`, absent when it is unstamped.
std::optional<std::string> stampedText(const Bytes& file, std::size_t offset);

// Writes `text` (at most 511 characters) and its NUL at `offset`, "X" after it.
void stampText(Bytes& file, std::size_t offset, const std::string& text);

// True when the file carries a code signature: an Authenticode certificate
// table in a PE file, or an appended signature.
bool isSigned(const Bytes& file);

// Platform part (tool_files_posix.cpp, tool_files_win32.cpp).

// Replaces the file at `path` with `bytes` through a temporary file beside it,
// keeping its permissions, so that a failure never leaves a half-written file.
// The temporary file is created exclusively under a fresh name (never through
// a symlink or over a file someone planted there), its mode set on the open
// file, and then renamed over `path`.
bool replaceFile(const std::string& path, const Bytes& bytes, std::string& error);

// Reads the file at `path`, which must be readable by its owner alone (on
// POSIX: no read or write for group or others, as its open descriptor shows);
// false with `error` set otherwise.
bool readPrivateFile(const std::string& path, std::string& content, std::string& error);
