// Keeps a fixed amount of video queued (the latency) and shows a frame only
// when enough is buffered; a queue that stays too full for ten decisions is
// cleaned up.
#pragma once

#include "imasterslavealgo.h"

class VideoLatencyAlgo : public IVideoBaseAlgo {
public:
    // latency: the display's VideoJitterLatency (ms).
    VideoLatencyAlgo(IDisplay* display, int displayPeriod, bool fieldDisplay, int latency);

    bool requestMasterPlayWait(int) override { return false; }
    int getTimerPeriod() override { return displayPeriod; }
    // Sets latencyFrames: 2 x latencyFrames, clamped.
    int getNumBufferToAllocate(bool isApplicationMaster) override;
    void initializeAlgo(int numBuffers, bool secondField, std::uint64_t now, int timerPeriodMs,
                        std::uint64_t frameTimestamp, double playRate) override;
    bool canDisplay(bool secondField, std::uint64_t now, std::uint64_t frameTimestamp, int numBuffersTaken,
                    bool* cleanup, int* framesToKeep, bool* resynchronize, std::int64_t* diff) override;
    void resynchronize(bool secondField, std::uint64_t now, std::uint64_t frameTimestamp) override;
    bool isObsolete(std::uint64_t now, std::uint64_t frameTimestamp) override;
    void onTick(int, bool) override {}

    int latency;
    int latencyFrames = 1;
    int overCount = 0;
    std::uint64_t dropLimit = 0;  // 0 = none
    int frameDuration;
    int acceptableAdvance = 0;
    int numBuffers = 0;
};
