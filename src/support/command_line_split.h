// Splitting a process command line into program path, argument text and the
// starter's file name, by the rules Windows callers write command lines with.
// Generic over the character type: Windows splits the wide command line, so
// that a character outside the ANSI code page (a fullwidth quotation mark) can
// never become a quote or a separator before the split.
#pragma once

#include <string>

template <typename Char> struct BasicCommandLineSplit {
    std::basic_string<Char> programPath;
    std::basic_string<Char> argumentText;
    std::basic_string<Char> starterFileName;
};

namespace commandLineSplitDetail {

// A separator is a blank or a control character.
template <typename Char> bool isSeparator(Char c) {
    auto unit = static_cast<std::make_unsigned_t<Char>>(c);
    return unit >= 1 && unit <= 32;
}

} // namespace commandLineSplitDetail

// The part of `path` after its last backslash; without one, after its last
// slash; else all of it. Only for texts whose every unit stands for itself
// (wide, or 8-bit without double-byte characters).
template <typename Char>
std::basic_string<Char> lastComponentOf(const std::basic_string<Char>& path) {
    std::size_t slash = path.find_last_of(Char('\\'));
    if (slash == std::basic_string<Char>::npos)
        slash = path.find_last_of(Char('/'));
    return slash == std::basic_string<Char>::npos ? path : path.substr(slash + 1);
}

template <typename Char>
BasicCommandLineSplit<Char> splitCommandLineText(const std::basic_string<Char>& line) {
    using commandLineSplitDetail::isSeparator;
    BasicCommandLineSplit<Char> split;
    std::size_t pos = 0;
    bool dropFinalQuote = false;
    if (!line.empty() && line[0] == Char('"')) {
        std::size_t close = line.find(Char('"'), 1);
        split.programPath = line.substr(1, close == line.npos ? close : close - 1);
        pos = close == line.npos ? line.size() : close + 1;
        if (pos < line.size() && line[pos] == Char('"')) {
            ++pos;
            dropFinalQuote = true;
        }
    } else {
        while (pos < line.size() && !isSeparator(line[pos]))
            ++pos;
        split.programPath = line.substr(0, pos);
    }
    while (pos < line.size() && isSeparator(line[pos]))
        ++pos;
    split.argumentText = line.substr(pos);
    if (dropFinalQuote && !split.argumentText.empty() && split.argumentText.back() == Char('"'))
        split.argumentText.pop_back();
    split.starterFileName = lastComponentOf(split.programPath);
    return split;
}
