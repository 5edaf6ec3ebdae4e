/*
 * Converts performance counter ticks to microseconds and shares one clock across the process.
 */
#include "MonotonicClock.h"

#include "platform/win_time.h"

namespace kt {

std::uint64_t PerformanceCounterClock::nowMicroseconds() {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    // A whole number of ticks per microsecond keeps the divisor below exact.
    static_assert(kPerformanceFrequency % 1000000 == 0);
    return static_cast<std::uint64_t>(counter.QuadPart) / (kPerformanceFrequency / 1000000);
}

MonotonicClock& systemMonotonicClock() {
    static PerformanceCounterClock clock;
    return clock;
}

}  // namespace kt
