// Clock: the system time as a FILETIME (100-ns units since 1601-01-01 UTC)
// and a monotonic performance counter of fixed frequency.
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
