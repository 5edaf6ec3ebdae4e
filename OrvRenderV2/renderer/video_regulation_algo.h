// Schedules every frame on the local clock through a learnt display delay
// Dd: a frame with timestamp t is due when the (play-rate scaled) clock
// reaches t + Dd. Dd grows when frames come late and shrinks with the queue
// level; a follower may add a bounded delay; persistent errors beyond a
// threshold make the display resynchronise.
#pragma once

#include "imasterslavealgo.h"

class VideoRegulationAlgo : public IVideoBaseAlgo {
public:
    // gdrPeriod: the GDR period of the stream's video description, 0 = none.
    VideoRegulationAlgo(IDisplay* display, int displayPeriod, bool fieldDisplay, int gdrPeriod);

    // Accepts delays until totalDelay reaches acceptableDiff15.
    bool requestMasterPlayWait(int requestedMs) override;
    int getTimerPeriod() override { return displayPeriod / 2; }
    int getNumBufferToAllocate(bool isApplicationMaster) override;
    void initializeAlgo(int numBuffers, bool secondField, std::uint64_t now, int timerPeriodMs,
                        std::uint64_t frameTimestamp, double playRate) override {
        initializeValues(numBuffers, secondField, now, timerPeriodMs, frameTimestamp, playRate);
    }
    bool canDisplay(bool secondField, std::uint64_t now, std::uint64_t frameTimestamp, int numBuffersTaken,
                    bool* cleanup, int* framesToKeep, bool* resynchronize, std::int64_t* diff) override;
    void resynchronize(bool secondField, std::uint64_t now, std::uint64_t frameTimestamp) override;
    bool isObsolete(std::uint64_t now, std::uint64_t frameTimestamp) override;
    void onTick(int numBuffersTaken, bool displayed) override;

    void initializeValues(int numBuffers, bool secondField, std::uint64_t now, int timerPeriodMs, std::uint64_t t,
                          double playRate);
    // The local clock scaled by the play rate around referenceTime.
    std::int64_t scaledNow(std::uint64_t now) const;

    int Wt = 0;
    int frameDuration;
    double playRate = 1.0;
    int tickCount = 0;
    int usableBuffers = 0;
    int resyncCount = 0;
    std::int64_t errorThreshold = 0;
    std::uint64_t referenceTime = 0;
    int D_max = 0;
    int DD_inc = 1;
    int DD_dec = 1;
    int Bd_max = 0;
    int gdrPeriod;
    std::int64_t Dd = 0;
    int extraBuffers = 0;
    int bufferDelaySynchro = 0;
    int totalDelay = 0;

private:
    // Advances the resynchronisation count; true at the third count.
    bool countError();
};
