// Dates as the servers and signatures give them, and the proleptic Gregorian
// calendar under them, computed here rather than by gmtime or timegm, whose
// range and thread safety differ between the platforms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Days from 1970-01-01 to the date (negative before it); `month` 1 to 12.
std::int64_t daysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day);

// The date `days` after 1970-01-01.
struct CivilDate {
    std::int64_t year = 1970;
    std::int64_t month = 1;
    std::int64_t day = 1;
};
CivilDate civilFromDays(std::int64_t days);

// An HTTP date of the form Last-Modified carries ("Sun, 06 Nov 1994 08:49:37
// GMT") as seconds since 1970; absent when it is not one.
std::optional<std::int64_t> parseHttpDate(const std::string& text);
