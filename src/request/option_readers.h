// The small readers that the command line, the site configuration and the
// encrypted parameter block share. Positions are byte indices into `text`;
// nothing is read at or beyond `len`, and a value also ends at a NUL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// True when `option` lies wholly inside the text at `pos` and equals it byte
// for byte; then `pos` moves past it. Otherwise false and `pos` unchanged.
bool matchOption(const char* option, const char* text, std::size_t& pos, std::size_t len);

// Skips blanks, then takes everything up to the next blank; `pos` ends on that
// blank or at `len`.
std::string readWord(const char* text, std::size_t& pos, std::size_t len);

// Like readWord, but a value that begins with a double quote runs to the next
// double quote (no escapes); `pos` ends after the closing quote.
std::string readValue(const char* text, std::size_t& pos, std::size_t len);

// Moves `pos` as readValue would, keeping nothing.
void skipValue(const char* text, std::size_t& pos, std::size_t len);

// A decimal number: optional leading blanks, an optional sign, then digits up
// to the first other character. No digits gives 0; numbers beyond 32 bits
// saturate at the nearest 32-bit limit, which every caller's range refuses.
std::int32_t toNumber(const std::string& word);

// The readers bound to one text and position, as the option tables use them.
struct OptionCursor {
    const char* text;
    std::size_t& pos;
    std::size_t len;

    std::string word() { return readWord(text, pos, len); }
    std::string value() { return readValue(text, pos, len); }
    void skip() { skipValue(text, pos, len); }
};
