// Unsigned decimal numbers as the files beside the viewer and the HTTP
// headers write them: digits only, no sign, no blanks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Reads the run of digits that begins at `at` into `value` and moves `at` past
// it. False when no digit stands there or the run is longer than 19 digits
// (the longest that always fits 64 bits).
bool readDecimal(std::string_view text, std::size_t& at, std::uint64_t& value);

// The whole of `text` as such a number: false for an empty text, a sign, a
// blank or anything else after the digits.
bool parseDecimal(std::string_view text, std::uint64_t& value);
