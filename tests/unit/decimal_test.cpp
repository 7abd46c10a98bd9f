// Unsigned decimal numbers: digits only, at most 19 of them.
#include "support/decimal.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// The limit counts characters, not size. Nineteen digits stay below 2^64, about 1.8 * 10^19, so
// such a number cannot overflow. Leading zeros are allowed, but signs, blanks and hex prefixes are
// not.
TEST(Decimal, TakesOnlyAWholeRunOfDigits) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> value;
    } cases[] = {
        {"0", 0},
        {"007", 7},
        {"1000000", 1000000},
        {"9999999999999999999", 9999999999999999999u}, // 19 digits, the longest
        {"18446744073709551615", std::nullopt},        // 20 digits, though it would fit
        {"99999999999999999999", std::nullopt},        // 20 digits, beyond 64 bits
        {"", std::nullopt},
        {"+1", std::nullopt},
        {"-1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"12a", std::nullopt},
        {"0x10", std::nullopt},
        {"1.5", std::nullopt},
    };
    for (const Case& c : cases) {
        // A start value unlike any expected one, so a success that stores nothing is noticed.
        std::uint64_t value = 12345;
        bool read = parseDecimal(c.text, value);
        EXPECT_EQ(read, c.value.has_value()) << c.text;
        if (c.value) {
            EXPECT_EQ(value, *c.value) << c.text;
        }
    }
}

// The position goes in as the start and comes out just behind the digits. From 6, the six digits
// of 295904 end at 12, where the "-" stands, so the next number is read from 13. A run of twenty
// digits is refused as a whole, not cut to nineteen.
TEST(Decimal, ReadsTheRunAtAPlaceAndStopsBehindIt) {
    struct Case {
        const char* text;
        std::size_t from;
        std::optional<std::uint64_t> value;
        std::size_t end;
    } cases[] = {
        {"bytes 295904-999999/1000000", 6, 295904, 12},
        {"bytes 295904-999999/1000000", 13, 999999, 19},
        {"bytes 295904-999999/1000000", 20, 1000000, 27},
        {"bytes -5/10", 6, std::nullopt, 0},
        {"7", 1, std::nullopt, 0}, // at the end: no digit there
        {"x12345678901234567890", 1, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        std::size_t at = c.from;
        std::uint64_t value = 0;
        bool read = readDecimal(c.text, at, value);
        EXPECT_EQ(read, c.value.has_value()) << c.text << " at " << c.from;
        // After a failure neither the value nor the position is checked; the 0 in those rows only
        // fills the column.
        if (c.value) {
            EXPECT_EQ(value, *c.value) << c.text << " at " << c.from;
            EXPECT_EQ(at, c.end) << c.text << " at " << c.from;
        }
    }
}

} // namespace
