// The multimedia clock: what wave-out play times, multimedia timers and
// timeGetTime count on. It is the performance counter (100-ns units on the
// monotonic clock, as QueryPerformanceCounter answers) unless a test puts a
// clock of its own in its place.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/sound/sound_api.h"

namespace zt_platform {

// Times in the performance counter's units (kPerformanceFrequency a second).
class AudioClock {
public:
    virtual ~AudioClock() = default;
    virtual std::int64_t now() = 0;
};

// Replaces the multimedia clock for the whole process (null: the performance
// counter again). Streams and timers keep times of the clock they started
// with: replace it while no stream is open and no timer is set. The clock
// must outlive its use.
ZTSOUND_API void setAudioClock(AudioClock* clock);

// A clock that moves only when told. advance() returns once every device
// thread and the timer thread have done all that fell due by the new time
// (their callbacks included), so a test sees the effect of each step; it
// gives up waiting after 10 s of real time (a callback that never returns).
// Never call advance() from a wave-out or timer callback.
class ZTSOUND_API ManualAudioClock : public AudioClock {
public:
    explicit ManualAudioClock(std::int64_t start = 0) : m_now(start) {}
    std::int64_t now() override { return m_now.load(); }
    void advance(std::int64_t units);
    void advanceMs(std::int64_t ms) { advance(ms * 10000); }

private:
    std::atomic<std::int64_t> m_now;
};

}  // namespace zt_platform
