// Clock: the system time as a FILETIME (100-ns units since 1601-01-01 UTC)
// and a monotonic performance counter of fixed frequency.
#pragma once

#include "platform/win_types.h"

// 100-ns intervals between 1601-01-01 and 1970-01-01 (UTC).
inline constexpr ULONGLONG FILETIME_UNIX_EPOCH = 116444736000000000ull;

// The counter ticks this often per second on every machine.
inline constexpr LONGLONG PERFORMANCE_FREQUENCY = 10000000;

void GetSystemTimeAsFileTime(FILETIME* out);

// Counts since an arbitrary origin (the machine's start), never going back.
BOOL QueryPerformanceCounter(LARGE_INTEGER* out);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* out);

// Milliseconds since the machine's start, wrapping at 2^32.
DWORD GetTickCount();
