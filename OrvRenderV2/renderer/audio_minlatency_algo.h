// Keeps the audio queue as short as the observed jitter allows: plays when
// more than minLevel frames wait, drops down to half the jitter window when
// more than minLevel + jitterWindow wait, and widens or narrows the window
// from how often that happens. The only audio algorithm that accepts a
// delay from a follower (it raises minLevel).
#pragma once

#include "imasterslavealgo.h"

class AudioMinLatencyAlgo : public IAudioBaseAlgo {
public:
    explicit AudioMinLatencyAlgo(int frameDurationMs) : IAudioBaseAlgo(frameDurationMs) {}

    // Any thread: raises minLevel, up to one below getNumBufferToAllocate.
    bool requestMasterPlayWait(int delayMs) override;
    int getPollPeriod() override { return frameDuration / 2; }
    // One second of frames.
    int getNumBufferToAllocate() override { return 1000 / frameDuration; }
    // Reads the four bounds from the debug key.
    void initializeAlgo(int numBuffers, std::uint64_t now, int pollPeriodMs, std::uint64_t frameTimestamp,
                        double playRate) override;
    bool canPlayAudio(std::uint64_t now, std::uint64_t frameTimestamp, int queuedFrames, bool* drop, int* framesToKeep,
                      bool* resynchronize, std::int64_t* diff, const void* data, int* size, int capacity) override;

    int minLevel();
    int jitterWindow();

    // Owned by the playback thread (read by tests between decisions).
    std::uint64_t lastNow = 0;
    int playedSinceDrop = 0;
    int lowLevelCount = 0;
    int warmUpCount = 0;
    int NbNoDropAcceptable = 100;
    int NbNoDropGoodPerSample = 300;
    int MinJitterMaxValue = 2;
    int MaxJitterMaxValue = 10;

private:
    // Under m_decisionLock.
    int m_minLevel = 0;
    int m_jitterWindow = 0;
};
