// Clock: the system time as a FILETIME (100-ns units since 1601-01-01 UTC),
// its calendar form (SYSTEMTIME, UTC), and a monotonic performance counter of
// fixed frequency.
#pragma once

#include "platform/win_types.h"

// The start of POSIX time (1970-01-01 00:00:00 UTC) on the 1601 epoch: in
// seconds, and in the 100-ns units of a FILETIME.
inline constexpr LONGLONG kUnixEpochSeconds = 11644473600ll;
inline constexpr ULONGLONG kUnixEpochFileTime = static_cast<ULONGLONG>(kUnixEpochSeconds) * 10000000ull;

// The counter ticks this often per second on every machine.
inline constexpr LONGLONG kPerformanceFrequency = 10000000;

void GetSystemTimeAsFileTime(FILETIME* out);

// Counts since an arbitrary origin (the machine's start), never going back.
BOOL QueryPerformanceCounter(LARGE_INTEGER* out);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* out);

// Milliseconds since the machine's start, wrapping at 2^32.
DWORD GetTickCount();

// FILETIME and SYSTEMTIME, both UTC (proleptic Gregorian calendar). A
// FILETIME of 2^63 units or more has no calendar form (ERROR_INVALID_PARAMETER).
// The day of week is filled in.
BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime);
// Years 1601 to 30827, month 1-12, a day of that month, hour < 24, minute and
// second < 60, milliseconds < 1000; the day of week is ignored. Anything else
// is ERROR_INVALID_PARAMETER and leaves *fileTime alone.
BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, FILETIME* fileTime);
