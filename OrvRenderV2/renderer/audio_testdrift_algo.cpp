/*
 * Makes the audio queue grow and shrink on purpose. Each play decision moves a phase one step on,
 * turns it into a wanted queue length, and then waits, plays or drops to follow it. The
 * constructor fixes the length of the wave as a count of decisions. The phase is advanced outside
 * the decision lock, which covers just the timestamp, so decisions must come from one thread at a
 * time.
 */
#include "audio_testdrift_algo.h"

#include <cinttypes>

#include "debug_switches.h"

AudioTestDriftAlgo::AudioTestDriftAlgo(int frameDurationMs) : IAudioBaseAlgo(frameDurationMs) {
    std::uint64_t period = 60000u / static_cast<unsigned>(frameDuration);
    std::uint32_t seconds = 0;
    if (zt_renderer::readDebugDword("AudioTestDriftPeriod", seconds) && seconds != 0) {
        // Widened to 64 bits before the multiplication, so a large number of seconds cannot wrap
        // around before the limits below are applied.
        period = static_cast<std::uint64_t>(seconds) * 1000u / static_cast<unsigned>(frameDuration);
        ZT_FULL_TRACE(
            JLOG_DEBUG,
            "AudioTestDriftAlgo::AudioTestDriftAlgo - registry: defining period of the testdrift algorithm %d s",
            static_cast<int>(seconds));
    }
    // A period shorter than one frame, or one beyond what an int counts,
    // would make the wave divide by 0 or overflow.
    if (period < 1) period = 1;
    if (period > 0x7FFFFFFF) period = 0x7FFFFFFF;
    driftPeriod = static_cast<int>(period);
}

int AudioTestDriftAlgo::targetForPhase(int phase) const {
    // The second half of the period mirrors the first. With driftPeriod 6000, phase 1500 gives
    // 1500 * 200 / 6000 = 50, phase 3000 gives 100, and phase 4500 folds back to 1500 and gives 50
    // again.
    std::int64_t w = phase >= driftPeriod / 2 ? driftPeriod - phase : phase;
    return static_cast<int>(w * 200 / driftPeriod);
}

bool AudioTestDriftAlgo::canPlayAudio(std::uint64_t now, std::uint64_t t, int queuedFrames, bool* drop,
                                      int* framesToKeep, bool* resynchronize, std::int64_t* diff, const void*, int*,
                                      int) {
    *drop = false;
    *framesToKeep = 0;
    *resynchronize = false;
    *diff = 0;
    {
        zt_renderer::RankedLock guard(m_decisionLock);
        setCurrentTimestamp(t);
    }
    if (periodicTraceDue(now))
        ZT_FULL_TRACE(JLOG_DEBUG, "AudioTestDriftAlgo::canPlayAudio(): m_qwTimestampOldest=%" PRIu64, t);
    driftPhase = static_cast<int>((static_cast<std::int64_t>(driftPhase) + 1) % driftPeriod);
    int target = targetForPhase(driftPhase);
    // One frame either side of the target still plays. For a target of 50, a queue of 48 waits, 49
    // to 51 play, and 52 asks for a drop that keeps 50. A longer queue shrinks by two frames per
    // decision, not all at once.
    if (queuedFrames < target - 1) return false;
    if (queuedFrames > target + 1) {
        *drop = true;
        *framesToKeep = queuedFrames - 2;
        return false;
    }
    return true;
}
