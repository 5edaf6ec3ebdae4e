// Plays every audio frame.
#pragma once

#include "imasterslavealgo.h"

// Unlike AudioMinLatencyAlgo, it asks for no drops and no waiting, so it keeps no queue level, and
// initializeAlgo ignores its arguments.
class AudioBestEffortAlgo : public IAudioBaseAlgo {
public:
    explicit AudioBestEffortAlgo(int frameDurationMs) : IAudioBaseAlgo(frameDurationMs) {}

    // Returns false and changes nothing, as there is no minimum level that the delay could raise.
    bool requestMasterPlayWait(int) override { return false; }
    int getPollPeriod() override { return frameDuration; }
    int getNumBufferToAllocate() override { return 20; }
    void initializeAlgo(int, std::uint64_t, int, std::uint64_t, double) override { initialized = true; }
    bool canPlayAudio(std::uint64_t now, std::uint64_t frameTimestamp, int queuedFrames, bool* drop, int* framesToKeep,
                      bool* resynchronize, std::int64_t* diff, const void* data, int* size, int capacity) override;
};
