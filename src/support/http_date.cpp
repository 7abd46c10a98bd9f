// Only OS-independent code. The calendar is Howard Hinnant's algorithm.
#include "support/http_date.h"

#include <cstdio>
#include <cstring>

// Years are counted from March, which puts the leap day last. For 1970-01-01 the year becomes
// 1969, era 4, yearOfEra 369, dayOfYear 306 and dayOfEra 135080; 584388 + 135080 - 719468 is 0.
std::int64_t daysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
    year -= month <= 2 ? 1 : 0;
    // Division truncates towards zero, so negative years are shifted first to round down: -1
    // belongs to era -1.
    std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    std::int64_t yearOfEra = year - era * 400;
    std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

CivilDate civilFromDays(std::int64_t days) {
    days += 719468;
    std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    std::int64_t dayOfEra = days - era * 146097;
    // The divisions take out the leap days. On an era's last day, 146096, they leave 145999 and so
    // year 399; without the last term it would be 400, outside the era.
    std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Inverts the month formula above: day 306 gives index 10, which is January, day 1.
    std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    CivilDate date;
    date.day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    date.month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    date.year = yearOfEra + era * 400 + (date.month <= 2 ? 1 : 0);
    return date;
}

namespace {

int monthNumber(const std::string& name) {
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i)
        if (name == months[i])
            return i + 1;
    return 0;
}

} // namespace

std::optional<std::int64_t> parseHttpDate(const std::string& text) {
    char weekday[4] = {}, month[4] = {}, zone[4] = {};
    int day = 0, year = 0, hour = 0, minute = 0, second = 0, used = 0;
    // %n is not counted among the 8 fields; it stores how much was read, so text after the zone is
    // refused. The widths of 3 leave room for the terminating zero.
    if (std::sscanf(text.c_str(), "%3[A-Za-z], %d %3s %d %d:%d:%d %3s%n", weekday, &day, month,
                    &year, &hour, &minute, &second, zone, &used) != 8 ||
        static_cast<std::size_t>(used) != text.size() || std::strcmp(zone, "GMT") != 0)
        return std::nullopt;
    int monthIndex = monthNumber(month);
    // Second 60 admits a leap second, which gives the same number as the next minute's second 0.
    if (monthIndex == 0 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60 ||
        year < 1970)
        return std::nullopt;
    return daysFromCivil(year, monthIndex, day) * 86400 + hour * 3600 + minute * 60 + second;
}
