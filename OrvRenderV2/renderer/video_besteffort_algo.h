// Shows every frame as soon as it reaches the head of the queue.
#pragma once

#include "imasterslavealgo.h"

class VideoBestEffortAlgo : public IVideoBaseAlgo {
public:
    VideoBestEffortAlgo(IDisplay* display, int displayPeriod, bool fieldDisplay);

    // There is no schedule that could be delayed, so a wait is refused.
    bool requestMasterPlayWait(int) override { return false; }
    // Half a display period, rounded down: 20 gives 10.
    int getTimerPeriod() override { return displayPeriod / 2; }
    int getNumBufferToAllocate(bool) override { return defaultBuffers; }
    // No timing state to prepare, so the arguments are ignored.
    void initializeAlgo(int, bool, std::uint64_t, int, std::uint64_t, double) override { initialized = true; }
    bool canDisplay(bool secondField, std::uint64_t now, std::uint64_t frameTimestamp, int numBuffersTaken,
                    bool* cleanup, int* framesToKeep, bool* resynchronize, std::int64_t* diff) override;
    void resynchronize(bool, std::uint64_t, std::uint64_t) override {}
    // However late a frame is, it is never dropped for its age.
    bool isObsolete(std::uint64_t, std::uint64_t) override { return false; }
    void onTick(int, bool) override {}
};
