/*
 * Checks the small parsers that walk an option string with a position and a length. readWord,
 * readValue, skipValue and matchOption share the position by reference and move it past what they
 * took, so the next call goes on from there; toNumber turns a word into a number. The length is a
 * hard end even where the text goes on.
 */
#include "request/option_readers.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// One row serves both readers from the same start. They differ at quotes: for "A 1" with its
// quotes readWord stops at the blank, at 2, while readValue drops the quotes and ends behind the
// closing one, at 5.
struct ReadCase {
    const char* text;
    std::size_t start;
    std::size_t len; // 0: the whole text
    const char* word;
    std::size_t wordEnd;
    const char* value;
    std::size_t valueEnd;
};

TEST(OptionReaders, WordAndValueTakeTheirTextAndStopWhereTheyShould) {
    const ReadCase cases[] = {
        {"abc def", 0, 0, "abc", 3, "abc", 3},
        {"   abc", 0, 0, "abc", 6, "abc", 6},
        {"\"A 1\" x", 0, 0, "\"A", 2, "A 1", 5},
        {"\"unclosed value", 0, 0, "\"unclosed", 9, "unclosed value", 15},
        {"\"\" next", 0, 0, "\"\"", 2, "", 2},
        {"", 0, 0, "", 0, "", 0},
        {"    ", 0, 0, "", 4, "", 4},
        {"tab\tinside word", 0, 0, "tab\tinside", 10, "tab\tinside", 10},
        // A length shorter than the text is a hard end.
        {"abcdef", 0, 3, "abc", 3, "abc", 3},
        {"\"abcdef\"", 0, 4, "\"abc", 4, "abc", 4},
        {"x -acc 77", 6, 0, "77", 9, "77", 9},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.text);
        std::size_t len = c.len != 0 ? c.len : std::strlen(c.text);
        std::size_t pos = c.start;
        EXPECT_EQ(readWord(c.text, pos, len), c.word);
        EXPECT_EQ(pos, c.wordEnd);
        pos = c.start;
        EXPECT_EQ(readValue(c.text, pos, len), c.value);
        EXPECT_EQ(pos, c.valueEnd);
        pos = c.start;
        // Skipping must end exactly where reading does, or the options behind a skipped value
        // would be read from the wrong place.
        skipValue(c.text, pos, len);
        EXPECT_EQ(pos, c.valueEnd);
    }
}

TEST(OptionReaders, MatchOptionNeedsTheWholeOptionInsideTheLength) {
    struct Case {
        const char* option;
        const char* text;
        std::size_t pos;
        std::size_t len;
        bool matches;
    } cases[] = {
        {"-acc ", "-acc 1", 0, 6, true},
        {"-acc ", "-acc", 0, 4, false},   // the blank belongs to the option
        {"-acc ", "-acc 1", 0, 4, false}, // the blank lies beyond len
        {"-acc ", "-ACC 1", 0, 6, false}, // case matters
        {"-nop", "x -nopx", 2, 7, true},  // more text may follow directly
        {"-nop", "-nop", 5, 4, false},    // a position past the end never matches
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " in " + c.text);
        std::size_t pos = c.pos;
        EXPECT_EQ(matchOption(c.option, c.text, pos, c.len), c.matches);
        // A match moves the position by the option's length, here from 2 to 6 for "-nop"; a miss
        // leaves it, so another option can be tried at the same place.
        EXPECT_EQ(pos, c.matches ? c.pos + std::strlen(c.option) : c.pos);
    }
}

TEST(OptionReaders, NumbersAreDecimalWithSaturation) {
    struct Case {
        const char* word;
        // Reading stops at the first character that is no digit, and without digits the result is
        // 0. Numbers too large stop at the 32-bit limits; the lowest is written as a difference
        // because 2147483648 does not fit a 32-bit int.
        std::int32_t number;
    } cases[] = {
        {"8080", 8080},
        {"  42", 42},
        {"+7", 7},
        {"-1", -1},
        {"12abc", 12},
        {"x", 0},
        {"", 0},
        {"-", 0},
        {"2147483647", 2147483647},
        {"99999999999", 2147483647},
        {"-99999999999", -2147483647 - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(toNumber(c.word), c.number);
    }
}

} // namespace
