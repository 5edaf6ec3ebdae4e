// The stream engine's monotonic clock, in microseconds, as a seam: the
// pacing of the I-frame queue and of the playout controller reads it, the
// process runs on the performance counter and tests on a manual clock, so
// that their timing is deterministic.
#pragma once

#include <atomic>
#include <cstdint>

namespace kt {

class MonotonicClock {
public:
    virtual ~MonotonicClock() = default;
    // Microseconds since an arbitrary origin, never going back.
    virtual std::uint64_t nowMicroseconds() = 0;
};

// QueryPerformanceCounter.
class PerformanceCounterClock : public MonotonicClock {
public:
    std::uint64_t nowMicroseconds() override;
};

// Moves only when told; safe to read from any thread.
class ManualClock : public MonotonicClock {
public:
    explicit ManualClock(std::uint64_t startMicroseconds = 0) : now_(startMicroseconds) {}
    std::uint64_t nowMicroseconds() override { return now_.load(); }
    void advance(std::uint64_t microseconds) { now_.fetch_add(microseconds); }
    void set(std::uint64_t microseconds) { now_.store(microseconds); }

private:
    std::atomic<std::uint64_t> now_;
};

// The process's performance-counter clock.
MonotonicClock& systemMonotonicClock();

}  // namespace kt
