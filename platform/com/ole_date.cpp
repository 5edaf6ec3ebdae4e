/*
 * Converts between calendar fields and automation dates through a count of whole days, which
 * carries the sign, and a time of day, which does not. Both directions check their input before
 * writing, so FALSE leaves the output as it was.
 */
#include "platform/com/ole_date.h"

#include <cmath>

#include "platform/civil_date.h"

namespace {

using zt_platform::civilFromDays;
using zt_platform::daysFromCivil;
using zt_platform::daysInMonth;

const long long kEpochDays = daysFromCivil(1899, 12, 30);
constexpr double kFirstDate = -657434.0;     // 0100-01-01
constexpr double kPastLastDate = 2958466.0;  // 10000-01-01

}  // namespace

int SystemTimeToVariantTime(const SYSTEMTIME* t, DATE* date) {
    if (!t || !date) return FALSE;
    if (t->wYear < 100 || t->wYear > 9999 || t->wMonth < 1 || t->wMonth > 12 || t->wDay < 1 ||
        t->wDay > daysInMonth(t->wYear, t->wMonth) || t->wHour > 23 || t->wMinute > 59 || t->wSecond > 59)
        return FALSE;
    const long long days = daysFromCivil(t->wYear, t->wMonth, t->wDay) - kEpochDays;
    // The fraction moves away from zero on either side: 1899-12-28 18:00 has days -2 and fraction
    // 0.75, which gives -2.75.
    const double fraction = (t->wHour * 3600.0 + t->wMinute * 60.0 + t->wSecond) / 86400.0;
    *date = days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
    return TRUE;
}

int VariantTimeToSystemTime(DATE date, SYSTEMTIME* t) {
    // NaN would pass both range comparisons, so isfinite has to stop it before the cast to an
    // integer.
    if (!t || !std::isfinite(date) || date < kFirstDate || date >= kPastLastDate) return FALSE;
    long long days = static_cast<long long>(std::trunc(date));
    const double fraction = std::fabs(date - std::trunc(date));
    long long seconds = std::llround(fraction * 86400.0);
    // Rounding can fill the day: 1.999999 leaves 86399.91 seconds, which round to 86400 and become
    // midnight of day 2.
    if (seconds >= 86400) {
        seconds -= 86400;
        ++days;  // the next calendar day, also before 1899-12-30
    }
    std::int64_t y = 0;
    int m = 0, d = 0;
    const long long unixDays = days + kEpochDays;
    civilFromDays(unixDays, y, m, d);
    // The last half second of 9999 passes the first range test but rounds into year 10000.
    if (y < 100 || y > 9999) return FALSE;
    t->wYear = static_cast<WORD>(y);
    t->wMonth = static_cast<WORD>(m);
    t->wDay = static_cast<WORD>(d);
    t->wDayOfWeek = static_cast<WORD>(((unixDays % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
    t->wHour = static_cast<WORD>(seconds / 3600);
    t->wMinute = static_cast<WORD>(seconds / 60 % 60);
    t->wSecond = static_cast<WORD>(seconds % 60);
    t->wMilliseconds = 0;
    return TRUE;
}
