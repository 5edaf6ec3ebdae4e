#include "platform/win_time.h"

#include <time.h>

namespace {

ULONGLONG toUnits(const timespec& ts) {
    return static_cast<ULONGLONG>(ts.tv_sec) * 10000000ull + static_cast<ULONGLONG>(ts.tv_nsec) / 100;
}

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
