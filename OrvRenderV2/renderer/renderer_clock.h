// The renderer's two clocks, behind one seam so that tests run every
// pacing decision, statistics period and hold time on a manual clock.
//
// preciseNow: the performance counter in microseconds (JTime::preciseNow),
// the time base of display ticks, durations and jitter decisions.
// now: the UTC wall clock in microseconds since 1601-01-01 (JTime::now),
// used for latencies and summary periods.
//
// A `now` that a caller passes as an argument stays an argument: only the
// places that read a clock themselves go through here.
#pragma once

#include <cstdint>

namespace zt_renderer {

// What a test installs in place of the system clocks. Its members may be
// called from any thread at any time while it is installed.
class RendererClock {
public:
    virtual std::uint64_t preciseNow() = 0;
    virtual std::uint64_t now() = 0;

protected:
    ~RendererClock() = default;
};

std::uint64_t preciseNow();
std::uint64_t now();

// Installs clock (not owned) in place of the system clocks; null restores
// them. The caller keeps the clock alive until it is replaced.
void setRendererClock(RendererClock* clock);

// Stream time counts microseconds since 1960-01-01 00:00 UTC; the wall
// clock counts them since 1601-01-01. The difference, 359 years:
inline constexpr std::uint64_t kStreamEpochFrom1601Us = 11328854400ull * 1000000ull;

// A stream timestamp on the wall clock's scale, so the two can be
// subtracted (latency of a frame, profiling lines).
inline constexpr std::uint64_t streamTimeToWallClock(std::uint64_t streamTimeUs) {
    return streamTimeUs + kStreamEpochFrom1601Us;
}

}  // namespace zt_renderer
