/*
 * Keeps audio latency low by comparing the queue length with a minimum level and a jitter window
 * above it: playback waits at or below the level, runs inside the window and asks for a drop
 * beyond it. The window widens when drops come close together and shrinks after a long run of
 * short queues, while requestMasterPlayWait raises the level. initializeAlgo must come first, as
 * it sets the bounds and counters that the decisions use.
 */
#include "audio_minlatency_algo.h"

#include "debug_switches.h"

using zt_renderer::RankedLock;

void AudioMinLatencyAlgo::initializeAlgo(int numBuffers, std::uint64_t, int, std::uint64_t, double) {
    if (numBuffers != getNumBufferToAllocate())
        ZT_FULL_TRACE(JLOG_DEBUG,
                      "AudioMinLatencyAlgo::initializeAlgo - num buffers %d not equal than the one calculated %d",
                      numBuffers, getNumBufferToAllocate());
    struct Bound {
        const char* name;
        int* value;
        int fallback;
    } const bounds[] = {{"NbNoDropAcceptable", &NbNoDropAcceptable, 100},
                        {"NbNoDropGoodPerSample", &NbNoDropGoodPerSample, 300},
                        {"MinJitterMaxValue", &MinJitterMaxValue, 2},
                        {"MaxJitterMaxValue", &MaxJitterMaxValue, 10}};
    // An override counts only if it is nonzero and fits a positive int; otherwise the fallback
    // applies.
    for (const Bound& b : bounds) {
        std::uint32_t value = 0;
        *b.value = zt_renderer::readDebugDword(b.name, value) && value != 0 && value <= 0x7FFFFFFF
                       ? static_cast<int>(value)
                       : b.fallback;
    }
    RankedLock guard(m_decisionLock);
    m_jitterWindow = MinJitterMaxValue;
    playedSinceDrop = 0;
    lowLevelCount = 0;
    warmUpCount = 0;
    m_minLevel = 1;
    initialized = true;
}

bool AudioMinLatencyAlgo::canPlayAudio(std::uint64_t now, std::uint64_t t, int queuedFrames, bool* drop,
                                       int* framesToKeep, bool* resynchronize, std::int64_t* diff, const void*, int*,
                                       int) {
    *drop = false;
    *framesToKeep = 0;
    *resynchronize = false;
    *diff = 0;
    int newWindow = -1;  // the window to announce, when it changed
    bool play;
    {
        RankedLock guard(m_decisionLock);
        lastNow = now;
        setCurrentTimestamp(t);
        // With level 1 and window 2, a queue of 4 drops, 2 or 3 plays, and 0 or 1 waits.
        if (queuedFrames > m_minLevel + m_jitterWindow) {
            *drop = true;
            *framesToKeep = queuedFrames - m_jitterWindow / 2;
            // Widens only after 100 played frames, so that drops during start-up do not count.
            if (playedSinceDrop < NbNoDropAcceptable && m_jitterWindow < MaxJitterMaxValue && warmUpCount >= 100) {
                m_jitterWindow += 2;
                newWindow = m_jitterWindow;
            }
            playedSinceDrop = 0;
            lowLevelCount = 0;
            play = false;
        } else if (queuedFrames <= m_minLevel) {
            play = false;
        } else {
            ++playedSinceDrop;
            if (queuedFrames < m_minLevel + m_jitterWindow - 2)
                ++lowLevelCount;
            else
                lowLevelCount = 0;
            // With window 4 and the fallback of 300, the 601st low frame in a row shrinks it to 2.
            if (lowLevelCount > (m_jitterWindow / 2) * NbNoDropGoodPerSample && m_jitterWindow > MinJitterMaxValue) {
                m_jitterWindow -= 2;
                lowLevelCount = 0;
                newWindow = m_jitterWindow;
            }
            if (warmUpCount < 100) ++warmUpCount;
            play = true;
        }
    }
    // Always written, outside the decision lock.
    if (newWindow >= 0) ZT_LOG(JLOG_DEBUG, "New jitter value for audio is %i", newWindow);
    return play;
}

bool AudioMinLatencyAlgo::requestMasterPlayWait(int delayMs) {
    const int limit = getNumBufferToAllocate();
    RankedLock guard(m_decisionLock);
    // With 20 ms frames, a delay of 40 adds 2 + 5 + 1 = 8 levels. Repeated calls add up, until the
    // cap just below the buffer count.
    m_minLevel += delayMs / frameDuration + 100 / frameDuration + 1;
    if (m_minLevel >= limit) m_minLevel = limit - 1;
    return true;
}

int AudioMinLatencyAlgo::minLevel() {
    RankedLock guard(m_decisionLock);
    return m_minLevel;
}

int AudioMinLatencyAlgo::jitterWindow() {
    RankedLock guard(m_decisionLock);
    return m_jitterWindow;
}
