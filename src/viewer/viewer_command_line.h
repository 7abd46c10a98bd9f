// The viewer's command line, composed afresh from the start options record.
//
// StartOptions::buildViewerCommandLine() (declared with the record) fills
// viewerCommandLine, the line the viewer is started with, and beside it
// viewerCommandLineForLog, the same line with its secrets masked: the "-key"
// value and any password in an update address that the loader information
// carries. Log the second, start the viewer with the first.
#pragma once

#include "support/masking.h"

#include <optional>
#include <string>
#include <string_view>

// `text` in the viewer's quoting: every double quote gets a backslash before
// it, and so does every backslash that would otherwise escape a double quote
// (one of `text`'s or, with `surround`, the closing one), so the viewer reads
// back exactly `text`. Other backslashes stay single. `surround` wraps the
// result in double quotes. An absent or empty `text` gives an empty string.
std::string quoteArgument(std::optional<std::string_view> text, bool surround);

// `text` with every password of an address's user information ("user:password@")
// replaced by secretMask: in every blank-separated word that carries a scheme
// ("://"), and in the word after "-master ", "-backup " and "-proxy ".
std::string maskAddressPasswords(std::string_view text);
