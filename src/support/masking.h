// Hiding secrets in texts that are logged: the caller says where each secret
// lies (byte ranges found while the text was parsed), and only those bytes are
// replaced. Nothing here searches the text for what might be a secret.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Bytes [begin, end) of a text.
struct TextRange {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// What a secret is shown as, whatever its length.
constexpr std::string_view secretMask = "********";

// `text` with every non-empty range replaced by `mask`. Ranges may come in any
// order; parts beyond the text are ignored and overlapping ranges are merged.
std::string maskRanges(std::string_view text, std::vector<TextRange> ranges,
                       std::string_view mask = secretMask);

// An address as the log shows it: the user information of "scheme://user:
// password@host/..." (everything between "://" and the "@" before the path)
// replaced by `mask`. Other texts stay as they are.
std::string maskUserInfo(std::string_view address, std::string_view mask = secretMask);
