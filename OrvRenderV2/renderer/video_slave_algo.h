// Follows a master clock (the audio player's algorithm or another
// renderer's display): shows a frame when its timestamp is within one and a
// half frames of the master's, holds it when video runs ahead, and when
// video runs behind cleans up or, once, asks the master to wait. A
// synchronised flag with hysteresis tells the display's owner whether the
// two clocks agree.
#pragma once

#include "imasterslavealgo.h"

enum VideoSlaveState : int {
    kSlaveInit = 0,
    kSlaveCanDisplay = 1,
    kSlaveLate = 2,
    kSlaveInAdvance = 3,
    kSlaveBufferOverflow = 4,
    kSlaveBestEffort = 5,
};

const char* videoSlaveStateName(int state);

class VideoSlaveAlgo : public IVideoBaseAlgo, public ISlaveAlgo {
public:
    // master may be null; not owned.
    VideoSlaveAlgo(IDisplay* display, int displayPeriod, bool fieldDisplay, IMasterAlgo* master);

    bool requestMasterPlayWait(int) override { return false; }
    int getTimerPeriod() override { return displayPeriod; }
    int getNumBufferToAllocate(bool isApplicationMaster) override;
    void initializeAlgo(int numBuffers, bool secondField, std::uint64_t now, int timerPeriodMs,
                        std::uint64_t frameTimestamp, double playRate) override;
    // Calls the master with the slave's mutex held.
    bool canDisplay(bool secondField, std::uint64_t now, std::uint64_t frameTimestamp, int numBuffersTaken,
                    bool* cleanup, int* framesToKeep, bool* resynchronize, std::int64_t* diff) override;
    void resynchronize(bool secondField, std::uint64_t now, std::uint64_t frameTimestamp) override;
    bool isObsolete(std::uint64_t now, std::uint64_t frameTimestamp) override;
    void onTick(int, bool) override {}

    // Any thread. Restarts the hold time on the renderer clock.
    void setMasterAlgo(IMasterAlgo* master) override;
    // The synchronised flag and the last difference (ms); true when the last
    // decision changed the flag. Changes nothing.
    bool reportSynchroChange(bool* synchronisedOut, int* diffMsOut);

    // The decision state, read under the mutex (tests, traces).
    int state() const;
    bool delayRequested() const;
    int numBuffers() const;
    std::uint64_t holdUntil() const;

    static constexpr std::uint64_t kHoldTimeUs = 7500000;

private:
    void resetLocked(std::uint64_t now);

    mutable zt_renderer::RankedMutex m_mutex{zt_renderer::LockRank::SlaveAlgorithm, "slave algorithm"};
    IMasterAlgo* m_master = nullptr;
    int m_state = kSlaveInit;
    bool m_delayRequested = false;
    bool m_synchronised = true;
    bool m_synchroChanged = false;
    int m_changeCount = 0;
    std::uint64_t m_holdUntil = 0;
    int m_lastDiffMs = -1;
    int m_numBuffers;
    std::uint64_t m_dropLimit = 0;  // 0 = none
    int m_frameDuration;
};
