#include "platform/win_time.h"

#include <time.h>

#include "platform/win_error.h"

namespace {

ULONGLONG toUnits(const timespec& ts) {
    return static_cast<ULONGLONG>(ts.tv_sec) * 10000000ull + static_cast<ULONGLONG>(ts.tv_nsec) / 100;
}

// Days from 1601-01-01 of a proleptic Gregorian date and back (H. Hinnant's
// civil-date method, shifted to the 1601 epoch, which begins a 400-year era).
constexpr long long kDaysFrom0000To1601 = 584694;  // days from 0000-03-01 to 1601-01-01

long long daysFromCivil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - kDaysFrom0000To1601;
}

void civilFromDays(long long z, long long& y, unsigned& m, unsigned& d) {
    z += kDaysFrom0000To1601;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<long long>(yoe) + era * 400 + (m <= 2);
}

unsigned daysInMonth(unsigned y, unsigned m) {
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : kDays[m - 1];
}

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
    const long long days = static_cast<long long>(units / kUnitsPerDay);
    const ULONGLONG ms = units % kUnitsPerDay / kUnitsPerMs;
    long long y = 0;
    unsigned m = 0, d = 0;
    civilFromDays(days, y, m, d);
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
    if (!t || !fileTime || t->wYear < 1601 || t->wYear > 30827 || t->wMonth < 1 || t->wMonth > 12 || t->wDay < 1 ||
        t->wDay > daysInMonth(t->wYear, t->wMonth) || t->wHour > 23 || t->wMinute > 59 || t->wSecond > 59 ||
        t->wMilliseconds > 999) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const ULONGLONG days = static_cast<ULONGLONG>(daysFromCivil(t->wYear, t->wMonth, t->wDay));
    const ULONGLONG ms = ((t->wHour * 60ull + t->wMinute) * 60ull + t->wSecond) * 1000ull + t->wMilliseconds;
    const ULONGLONG units = days * kUnitsPerDay + ms * kUnitsPerMs;
    fileTime->dwLowDateTime = static_cast<DWORD>(units);
    fileTime->dwHighDateTime = static_cast<DWORD>(units >> 32);
    return TRUE;
}
