/*
 * Reads the POSIX clocks and converts between 100-ns file times and calendar fields. Wall time
 * comes from CLOCK_REALTIME moved to the 1601 epoch, while the performance counter and the tick
 * count both read CLOCK_MONOTONIC and so ignore changes of the system date. The two calendar
 * conversions split a time into whole days and the rest of the day, and leave the date arithmetic
 * to zt_platform. They keep no state.
 */
#include "platform/win_time.h"

#include <time.h>

#include "platform/civil_date.h"
#include "platform/win_error.h"

namespace {

// One second is 10000000 units, which matches kPerformanceFrequency; the two must change together.
// For tv_sec 2 and tv_nsec 500 the result is 20000005.
ULONGLONG toUnits(const timespec& ts) {
    return static_cast<ULONGLONG>(ts.tv_sec) * 10000000ull + static_cast<ULONGLONG>(ts.tv_nsec) / 100;
}

// Days from 1601-01-01, the file time's day 0, to 1970-01-01.
constexpr long long kDays1601To1970 = 134774;

constexpr ULONGLONG kUnitsPerMs = 10000;
constexpr ULONGLONG kUnitsPerDay = 86400ull * 1000 * kUnitsPerMs;

}  // namespace

void GetSystemTimeAsFileTime(FILETIME* out) {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // Times before 1970 come as a negative tv_sec; the sum stays positive.
    const ULONGLONG units =
        kUnixEpochFileTime + static_cast<ULONGLONG>(static_cast<LONGLONG>(ts.tv_sec) * 10000000ll + ts.tv_nsec / 100);
    out->dwLowDateTime = static_cast<DWORD>(units);
    out->dwHighDateTime = static_cast<DWORD>(units >> 32);
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* out) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    out->QuadPart = static_cast<LONGLONG>(toUnits(ts));
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* out) {
    out->QuadPart = kPerformanceFrequency;
    return TRUE;
}

DWORD GetTickCount() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The cast keeps the low 32 bits, so the count wraps after about 49.7 days; unsigned
    // subtraction of two readings still gives the right span below that.
    return static_cast<DWORD>(static_cast<ULONGLONG>(ts.tv_sec) * 1000ull +
                              static_cast<ULONGLONG>(ts.tv_nsec) / 1000000);
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* out) {
    if (!fileTime || !out) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const ULONGLONG units = (static_cast<ULONGLONG>(fileTime->dwHighDateTime) << 32) | fileTime->dwLowDateTime;
    if (units >= 0x8000000000000000ull) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // 116444736000000000 units give day 134774 with no rest, which is 1970-01-01; (134774 + 1) % 7
    // = 4 makes it a Thursday. Units below a millisecond are dropped.
    const long long days = static_cast<long long>(units / kUnitsPerDay);
    const ULONGLONG ms = units % kUnitsPerDay / kUnitsPerMs;
    std::int64_t y = 0;
    int m = 0, d = 0;
    zt_platform::civilFromDays(days - kDays1601To1970, y, m, d);
    out->wYear = static_cast<WORD>(y);
    out->wMonth = static_cast<WORD>(m);
    out->wDay = static_cast<WORD>(d);
    out->wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
    out->wHour = static_cast<WORD>(ms / 3600000);
    out->wMinute = static_cast<WORD>(ms / 60000 % 60);
    out->wSecond = static_cast<WORD>(ms / 1000 % 60);
    out->wMilliseconds = static_cast<WORD>(ms % 1000);
    return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* t, FILETIME* fileTime) {
    // The month is checked before daysInMonth is asked about it. Year 30827 is the last that lies
    // wholly below the 2^63 units FileTimeToSystemTime accepts.
    if (!t || !fileTime || t->wYear < 1601 || t->wYear > 30827 || t->wMonth < 1 || t->wMonth > 12 || t->wDay < 1 ||
        t->wDay > zt_platform::daysInMonth(t->wYear, t->wMonth) || t->wHour > 23 || t->wMinute > 59 ||
        t->wSecond > 59 || t->wMilliseconds > 999) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const ULONGLONG days =
        static_cast<ULONGLONG>(zt_platform::daysFromCivil(t->wYear, t->wMonth, t->wDay) + kDays1601To1970);
    const ULONGLONG ms = ((t->wHour * 60ull + t->wMinute) * 60ull + t->wSecond) * 1000ull + t->wMilliseconds;
    const ULONGLONG units = days * kUnitsPerDay + ms * kUnitsPerMs;
    fileTime->dwLowDateTime = static_cast<DWORD>(units);
    fileTime->dwHighDateTime = static_cast<DWORD>(units >> 32);
    return TRUE;
}
