// A test algorithm: the queue length follows a slow triangle wave from 0 up
// to 100 frames and back over driftPeriod decisions, to exercise the drift
// handling downstream.
#pragma once

#include "imasterslavealgo.h"

class AudioTestDriftAlgo : public IAudioBaseAlgo {
public:
    // Reads AudioTestDriftPeriod (s) from the debug key.
    explicit AudioTestDriftAlgo(int frameDurationMs);

    bool requestMasterPlayWait(int) override { return false; }
    int getPollPeriod() override { return frameDuration; }
    int getNumBufferToAllocate() override { return 100; }
    void initializeAlgo(int, std::uint64_t, int, std::uint64_t, double) override { initialized = true; }
    bool canPlayAudio(std::uint64_t now, std::uint64_t frameTimestamp, int queuedFrames, bool* drop, int* framesToKeep,
                      bool* resynchronize, std::int64_t* diff, const void* data, int* size, int capacity) override;

    // The queue length the wave asks for at a phase.
    int targetForPhase(int phase) const;

    int driftPeriod;  // frames, at least 1
    int driftPhase = 0;
};
