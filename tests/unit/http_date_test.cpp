// The date of a Last-Modified header and the calendar under it.
#include "support/http_date.h"

#include <gtest/gtest.h>

namespace {

TEST(HttpDate, ReadsTheFormOfLastModified) {
    EXPECT_EQ(parseHttpDate("Thu, 01 Jan 1970 00:00:00 GMT"), 0);
    EXPECT_EQ(parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
    EXPECT_EQ(parseHttpDate("Sat, 19 Dec 2026 05:15:49 GMT"), 1797657349);
    for (const char* bad : {"Sunday, 06-Nov-94 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 CET",
                            "Sun, 06 Foo 1994 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 GMT x", ""})
        EXPECT_FALSE(parseHttpDate(bad)) << bad;
}

// Leap days of the four-, hundred- and four-hundred-year rules and the days
// beside them, before and after 1970 (the day counts are those of Python's
// datetime).
TEST(HttpDate, CalendarCountsDaysAcrossTheLeapYearRules) {
    struct Case {
        std::int64_t year, month, day, days;
    } cases[] = {
        {1970, 1, 1, 0},         {1969, 12, 31, -1},     {2000, 2, 29, 11016},
        {2000, 3, 1, 11017},     {1900, 2, 28, -25509},  {1900, 3, 1, -25508},
        {2100, 3, 1, 47541},     {1600, 2, 29, -135081}, {1, 1, 1, -719162},
        {9999, 12, 31, 2932896}, {2026, 12, 19, 20806},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(daysFromCivil(c.year, c.month, c.day), c.days) << c.year << "-" << c.month;
        CivilDate date = civilFromDays(c.days);
        EXPECT_EQ(date.year, c.year) << c.days;
        EXPECT_EQ(date.month, c.month) << c.days;
        EXPECT_EQ(date.day, c.day) << c.days;
    }
    // Every day of four centuries goes there and back, one after the other.
    CivilDate previous = civilFromDays(daysFromCivil(1800, 1, 1) - 1);
    for (std::int64_t days = daysFromCivil(1800, 1, 1); days < daysFromCivil(2200, 1, 1); ++days) {
        CivilDate date = civilFromDays(days);
        ASSERT_EQ(daysFromCivil(date.year, date.month, date.day), days);
        bool nextDay = date.year == previous.year && date.month == previous.month &&
                       date.day == previous.day + 1;
        bool firstOfMonth = date.day == 1 && (date.month == previous.month + 1 ||
                                              (date.month == 1 && date.year == previous.year + 1));
        ASSERT_TRUE(nextDay || firstOfMonth) << days;
        previous = date;
    }
}

} // namespace
