// Proleptic Gregorian calendar arithmetic, counted in days from 1970-01-01
// (H. Hinnant's era method: exact for any year a 64-bit count holds, with
// no table and no loop). Every date conversion of the layer and of the
// libraries above it (file times, OLE dates, time zones) goes through here,
// so they cannot disagree on a leap year. Header only, like case_blind.h.
#pragma once

#include <cstdint>

namespace zt_platform {

constexpr bool isLeapYear(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Days in month m (1-12) of year y.
constexpr int daysInMonth(std::int64_t y, int m) {
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeapYear(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of y-m-d (month 1-12, day 1-31); negative before it.
constexpr std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The date of day z since 1970-01-01.
constexpr void civilFromDays(std::int64_t z, std::int64_t& y, int& m, int& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

static_assert(daysFromCivil(1970, 1, 1) == 0 && daysFromCivil(1601, 1, 1) == -134774 &&
              daysFromCivil(1899, 12, 30) == -25569);

}  // namespace zt_platform
