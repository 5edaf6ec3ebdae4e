// The display thread: its restart on a change of format, its set-up (period,
// algorithm, buffers, timer), the tick loop with the device-reset service,
// the timing settings of the debug key, and the display's side of master
// and slave synchronisation.
#include <cinttypes>
#include <cstring>

#include "debug_switches.h"
#include "idisplay.h"
#include "jdiag.h"
#include "platform/sound/win_mmtimer.h"
#include "platform/win_thread.h"
#include "renderer_clock.h"
#include "video_slave_algo.h"

using zt_renderer::RankedLock;

namespace {

// How long startRendering waits for the thread's set-up.
constexpr unsigned kStartWaitMs = 5000;

// The waitable timer of TIMER_WAITABLE as a tick source. Its waits last at
// most 100 ms so that the loop sees the stopped flag without being woken.
class WaitableTicks : public DisplayTickSource {
public:
    void begin(int periodMs) override {
        m_timer.setPeriod(periodMs);
        m_timer.start(JTime(0));
    }
    bool waitTick() override { return m_timer.timedWait(100); }
    void wake() override {}
    void end() override {
        m_timer.cancel();
        m_timer.signalNow();
    }

private:
    JWaitableTimer m_timer{false};
};

// Reads the message and leaves the error to the caller, which deletes it after logging.
std::string errorText(JError* e) {
    std::string text;
    e->getMessage(text);
    return text;
}

}  // namespace

// The three timer switches are read in rising order of strength: a later one overwrites
// m_timerType, so NoDisplay beats WaitableTimer, which beats MultimediaTimer. A value of 0 counts
// as absent throughout, so no setting can be forced to 0 from here.
void IDisplay::readRegistrySettings() {
    std::uint32_t value = 0;
    if (zt_renderer::readDebugDword("MultimediaTimer", value) && value != 0) m_timerType = TIMER_MULTIMEDIA;
    value = 0;
    if (zt_renderer::readDebugDword("WaitableTimer", value) && value != 0) m_timerType = TIMER_WAITABLE;
    value = 0;
    if (zt_renderer::readDebugDword("NoDisplay", value) && value != 0) m_timerType = TIMER_NONE;
    auto readSetting = [](const char* name, unsigned& setting) {
        std::uint32_t v = 0;
        if (zt_renderer::readDebugDword(name, v) && v != 0) setting = v;
    };
    readSetting("MinPeriodTimer", m_minPeriodTimer);
    readSetting("MinTimerRes", m_minTimerRes);
    readSetting("TimeWaitLongDraw", m_timeWaitLongDraw);
    readSetting("TimeMinInterval", m_timeMinInterval);
    // readSetting fills an unsigned, while m_latency is an int, so the value goes through a local
    // and keeps its old figure when nothing is set.
    unsigned latency = static_cast<unsigned>(m_latency);
    readSetting("VideoJitterLatency", latency);
    m_latency = static_cast<int>(latency);
    if (m_jitterKind.forced())
        ZT_FULL_TRACE(JLOG_DEBUG, "IDisplay::IDisplay - registry: forcing jitter algorithm %s",
                      jitterKindName(m_jitterKind.kind()));
}

std::string IDisplay::timerTypeName(int type) {
    switch (type) {
        case TIMER_NONE: return "TIMER_NONE";
        case TIMER_MULTIMEDIA: return "TIMER_MULTIMEDIA";
        case TIMER_WAITABLE: return "TIMER_WAITABLE";
        default: return std::to_string(type);
    }
}

const char* IDisplay::jitterKindName(int kind) { return videoJitterKindName(kind); }

// ---- restart on change ----

void IDisplay::setFrameFormatAndFrequency(const ZTCIRawFrameFormat& format, int interlace, double pictureRate,
                                          const ZTCIVideoInfo* info) {
    // Held over the whole restart, so that two format changes cannot interleave. stopRendering
    // joins the display thread under this lock, so code on that thread must not wait for
    // m_formatLock, or the join would never end.
    RankedLock formatLock(m_formatLock);
    bool held;
    {
        RankedLock queue(m_queueLock);
        held = m_pWriterFrame != nullptr;
    }
    // A frame still held by the writer belongs to buffers that the restart frees, and runLoop
    // asserts that none is held, so it is cancelled first.
    if (held) {
        ZT_ASSERT_TEXT(false, "m_pWriterFrame == NULL");
        cancelHeldWriterFrame();
    }
    // Stored ahead of the early return below: a new iGDRPeriod alone causes no restart and takes
    // effect when the next algorithm is created.
    if (info) {
        RankedLock algorithm(m_algorithmLock);
        m_regulationParameter = info->iGDRPeriod;
    }
    const bool formatChanged =
        std::memcmp(&format, static_cast<const ZTCIRawFrameFormat*>(&m_format), sizeof(ZTCIRawFrameFormat)) != 0;
    // m_bRunning is part of the test so that a thread that left by itself is started again even
    // for an unchanged format. m_bRecreateAlgo brings in changes of algorithm, master role or
    // deinterlacing, whose setters only raise that flag.
    if (!formatChanged && interlace == m_interlace && m_bRunning && pictureRate == m_pictureRate && !m_bRecreateAlgo)
        return;

    // Cleared before the restart, not after it, so that a request raised meanwhile survives for
    // the next call.
    m_bRecreateAlgo = false;
    // The thread must be gone before the fields below change, because its set-up reads them
    // without m_formatLock.
    stopRendering();
    m_pictureRate = pictureRate;
    m_format = format;
    m_interlace = interlace;
    bool fieldDisplay = true;

    // Milliseconds per displayed frame or field, each figure in double and
    // truncated toward zero at its end. A rate that is not positive has no
    // period: the thread then runs at its default.
    const double r = pictureRate;
    double period = 0;
    if (r > 0) {
        // Adding half the rate before dividing rounds 1000 / r to the nearest millisecond once
        // truncated. For separate fields, 50 gives 1025 / 50 = 20 ms for each field, while 25
        // gives 2 * 1012.5 / 25 = 81 ms for a whole frame.
        if (interlace == ZTCI_SEPARATE_FIELDS) {
            if (r >= 48) {
                period = (1000 + r / 2) / r;
            } else if (r > 24) {
                fieldDisplay = false;
                period = 2 * (1000 + r / 2) / r;
            } else {
                fieldDisplay = false;
                period = (1000 + r / 2) / r;
            }
        } else if (interlace == ZTCI_TWO_FIELDS_TOP_FIRST || interlace == ZTCI_TWO_FIELDS_BOTTOM_FIRST) {
            // Here the rate counts frames that carry two fields: 25 gives 1025 / 50 = 20 ms for
            // each field. runLoop doubles that again unless the fields are shown one by one.
            if (r >= 24) {
                period = (1000 + r) / (2 * r);
            } else {
                fieldDisplay = false;
                period = (1000 + r / 2) / r;
            }
        } else {
            fieldDisplay = false;
            period = (1000 + r / 2) / r;
        }
    } else {
        fieldDisplay = false;
    }
    int displayPeriod = static_cast<int>(period);
    // A play rate of 0 would divide by zero: the period stays as it is.
    if (m_playRate != 0) {
        // The sign of the rate is dropped, since a period has no direction: 40 ms at a rate of 2
        // or of -2 becomes 20 ms.
        const double quotient = displayPeriod / m_playRate;
        displayPeriod = static_cast<int>(m_playRate < 0 ? -quotient : quotient);
    }
    m_displayPeriod = displayPeriod;
    m_bFieldDisplay = fieldDisplay;

    m_bVisibleRegionValid = false;
    std::memset(m_visibleRegion, 0, sizeof m_visibleRegion);
    // This must stand between stopRendering and startRendering: the leaving thread clears the
    // region in resetRunState, so one stored earlier would be lost.
    if (info && info->dwOrigVisWidth != 0 && info->dwOrigVisHeight != 0) {
        m_visibleRegion[0] = static_cast<int>(info->dwOrigVisLeft);
        m_visibleRegion[1] = info->dwOrigVisTop < 1 ? 1 : static_cast<int>(info->dwOrigVisTop);
        m_visibleRegion[2] = static_cast<int>(info->dwOrigVisWidth);
        m_visibleRegion[3] = static_cast<int>(info->dwOrigVisHeight) - 2;
        m_bVisibleRegionValid = true;
        m_bRecalculateRects = true;
        ZT_FULL_TRACE(JLOG_DEBUG, "IDisplay::setFrameFormatAndFrequency - got visible region %d, %d, %d, %d",
                      m_visibleRegion[0], m_visibleRegion[1], m_visibleRegion[2], m_visibleRegion[3]);
    }
    startRendering();
    Sleep(1);
}

// Does nothing unless the display is marked stopped. It returns once the thread has finished its
// set-up or the wait has run out, and reports no result: a thread that could not be created shows
// as m_bRunning being false.
void IDisplay::startRendering() {
    if (!m_bStopped) return;
    // A thread that left by itself (no device) is reaped before the next.
    try {
        join();
    } catch (JError* e) {
        delete e;
    }
    // The flags and the event are put in place before the thread exists. Resetting m_started after
    // start could wipe out the thread's signal and cost the full wait.
    m_bStopped = false;
    m_bRunning = true;
    m_started.reset();
    const int type = m_timerType;
    // With TIMER_WAITABLE the display thread draws the frames itself. With TIMER_MULTIMEDIA the
    // timer's callback draws them and this thread just polls its flags, unless ticks are injected.
    const int priority = type == TIMER_MULTIMEDIA ? 1 : type == TIMER_WAITABLE ? 15 : 0;
    try {
        start(priority, 0u);
    } catch (JError* e) {
        ZT_LOG(JLOG_ERROR, "IDisplay::startRendering - Could not create thread: %s", errorText(e).c_str());
        delete e;
        // Both flags go back to the stopped state, so that a later startRendering tries again
        // instead of returning at its first test.
        m_bRunning = false;
        m_bStopped = true;
        return;
    }
    // The thread sets the event on every way out of its set-up; the bound
    // only guards against a set-up that hangs.
    if (!m_started.timedWait(kStartWaitMs))
        ZT_LOG(JLOG_ERROR, "IDisplay::startRendering - the display thread did not start within %u ms", kStartWaitMs);
}

// Blocks until the thread has ended, which for a running loop includes its closing sleep of 80 ms.
// The flag is set before the wake, since a loop woken first could find it still false and wait
// again.
void IDisplay::stopRendering() {
    m_bStopped = true;
    if (m_pInjectedTicks) m_pInjectedTicks->wake();
    try {
        join();
    } catch (JError* e) {
        ZT_LOG(JLOG_ERROR, "IDisplay::stopRendering - Could not stop thread: %s", errorText(e).c_str());
        delete e;
    }
}

// ---- the thread ----

void IDisplay::run() {
    // Passed by reference so that it survives an exception from runLoop and tells whether the
    // owner has already been released.
    bool startedSet = false;
    try {
        runLoop(startedSet);
    } catch (JError* e) {
        ZT_LOG(JLOG_ERROR, "IDisplay::run - the display thread failed: %s", errorText(e).c_str());
        delete e;
    } catch (const std::exception& e) {
        ZT_LOG(JLOG_ERROR, "IDisplay::run - the display thread failed: %s", e.what());
    } catch (...) {
        ZT_LOG(JLOG_ERROR, "IDisplay::run - the display thread failed: unknown error");
    }
    // Both regular ways out of runLoop clear m_bRunning, so a true value here means that an
    // exception ended it.
    if (m_bRunning) {
        // Failed before its end: whatever it made goes, and an owner that
        // waits for the set-up stops waiting now.
        resetRunState();
        releaseRunResources();
        m_bRunning = false;
        m_bStopped = true;
        if (!startedSet) m_started.set();
    }
    // Nothing that waits for a device reset may wait for a thread that is gone.
    m_resetDone.set();
}

void IDisplay::runLoop(bool& startedSet) {
    {
        RankedLock queue(m_queueLock);
        m_droppedFrames = 0;
        m_statsSnapshot = m_frameCounter;
        ZT_ASSERT_TEXT(m_vecFrames.empty() && m_pWriterFrame == nullptr,
                       "m_vecFrames.size() == 0 && m_pWriterFrame == NULL");
    }
    m_bResetRequested = false;
    m_fieldsPerFrame = getFieldCount(m_format, m_interlace);
    m_timerPeriod = 20;

    int period = m_displayPeriod;
    bool fieldDisplay = m_bFieldDisplay;
    // The period is 0 when the picture rate was not positive.
    if (period == 0) {
        ZT_LOG(JLOG_ERROR, "IDisplay::run - no display duration, using 40 ms");
        period = 40;
    } else {
        // Only bob shows the fields one by one.
        if (m_fieldsPerFrame == 2 && fieldDisplay && m_deinterlacingMode != DEM_BOB_OR_HYBRID) {
            // Two fields shown together need the time of both: 20 ms for each field becomes 40 ms
            // for the frame.
            period *= 2;
            fieldDisplay = false;
        }
        // A progressive rate of 60 arrives here as 17 ms and is raised to 20. This is done before
        // the algorithm is created, which therefore works with the raised figure.
        if (period < 20) {
            ZT_FULL_TRACE(JLOG_DEBUG, "IDisplay::run %p - display frequency too low (%d ms), set to %d ms",
                          static_cast<void*>(this), period, 20);
            period = 20;
        }
    }
    m_displayPeriod = period;
    m_bFieldDisplay = fieldDisplay;

    // The algorithm comes first because it decides both the timer period and the number of
    // buffers. No null test follows, as the factory returns an object for every kind, unknown ones
    // included.
    createJitterAlgorithmObject(period);
    {
        RankedLock algorithm(m_algorithmLock);
        m_timerPeriod = m_pAlgo->getTimerPeriod();
        m_numBuffers = m_pAlgo->getNumBufferToAllocate(m_bAppliMaster);
    }
    if (m_timerPeriod < static_cast<int>(m_minPeriodTimer)) {
        ZT_FULL_TRACE(JLOG_DEBUG, "IDisplay::run - calculated timer period too low (%d ms), set to %d ms",
                      m_timerPeriod.load(), static_cast<int>(m_minPeriodTimer));
        m_timerPeriod = static_cast<int>(m_minPeriodTimer);
    }
    bool tooSmall = false;
    const unsigned held = allocateFrameBuffer(static_cast<unsigned>(m_numBuffers), tooSmall);
    {
        RankedLock queue(m_queueLock);
        m_bWindowTooSmall = tooSmall;
    }
    bool leave = false;
    // A result of 0 for another reason does not end the thread: the loop still runs and can serve
    // a device reset.
    if (held == 0 && tooSmall) {
        ZT_LOG(JLOG_DEBUG, "IDisplay::run - window is too small to allocate device, leaving");
        leave = true;
    }
    m_bRecalculateRects = true;
    // The owner is released here, once algorithm and buffers are in place but before any timer
    // runs.
    if (!m_started.set()) {
        ZT_LOG(JLOG_ERROR, "IDisplay::run - Flag could not be signaled: %s", "SetEvent failed");
        leave = true;
    }
    startedSet = true;
    // The thread ends by itself on this path. Setting m_bStopped lets the next startRendering reap
    // it and begin afresh.
    if (leave) {
        resetRunState();
        releaseRunResources();
        ZT_FULL_TRACE(JLOG_DEBUG, "IDisplay::run - no device, done");
        m_bRunning = false;
        m_bStopped = true;
        return;
    }
    ZT_FULL_TRACE(JLOG_DEBUG,
                  "IDisplay::run %p - using algo %s, timer period: %d ms, frame/field display period: %d ms, "
                  "number of buffers %d",
                  static_cast<void*>(this), jitterKindName(getJitterKind()), m_timerPeriod.load(), period,
                  m_numBuffers.load());

    TIMECAPS caps{};
    unsigned resolution = m_minTimerRes;
    if (timeGetDevCaps(&caps, sizeof caps) != TIMERR_NOERROR) {
        ZT_LOG(JLOG_ERROR, "IDisplay::run - get timer capabilities failed, no support for multimedia timers");
    } else {
        if (resolution < caps.wPeriodMin) resolution = caps.wPeriodMin;
        if (resolution > caps.wPeriodMax) resolution = caps.wPeriodMax;
    }
    ZT_FULL_TRACE(JLOG_DEBUG, "IDisplay::run - timer resolution: %d ms", static_cast<int>(resolution));
    // timeEndPeriod must later get the same value, so resolution may not change from here on.
    timeBeginPeriod(resolution);

    WaitableTicks waitable;
    UINT multimediaTimer = 0;
    int type = m_timerType;
    if (type == TIMER_NONE) {
        ZT_FULL_TRACE(JLOG_DEBUG, "IDisplay::run - debugging: display timer disabled");
    } else if (type == TIMER_MULTIMEDIA && !m_pInjectedTicks) {
        // These ticks arrive on a thread of the system's timer, so onTimerTick runs alongside the
        // loop below.
        multimediaTimer = timeSetEvent(static_cast<UINT>(m_timerPeriod.load()), resolution, &IDisplay::timerCallback,
                                       reinterpret_cast<DWORD_PTR>(this), TIME_PERIODIC);
        if (multimediaTimer == 0) {
            ZT_LOG(JLOG_ERROR, "IDisplay::run - timer set event failed, using waitable timer");
            type = TIMER_WAITABLE;
            // The member is changed as well, so that the next start goes straight to the waitable
            // timer with its thread priority.
            m_timerType = TIMER_WAITABLE;
        } else {
            ZT_FULL_TRACE(JLOG_DEBUG, "IDisplay::run - media timer ID: %d", static_cast<int>(multimediaTimer));
        }
    }
    if (type == TIMER_WAITABLE) ZT_FULL_TRACE(JLOG_INFO, "IDisplay::run - waitable timer set");
    // An injected source stands in for either timer; the ticks then run on
    // this thread.
    DisplayTickSource* ticks = nullptr;
    if (type != TIMER_NONE) ticks = m_pInjectedTicks ? m_pInjectedTicks : type == TIMER_WAITABLE ? &waitable : nullptr;
    if (ticks) ticks->begin(m_timerPeriod);

    while (!m_bStopped) {
        if (ticks) {
            // The flag is tested again because a stop may have come during the wait, and no
            // further frame should then be drawn.
            if (ticks->waitTick() && !m_bStopped) onTimerTick();
        } else {
            // Without a tick source this loop draws nothing; it wakes every 25 ms to look for a
            // stop or a reset request.
            Sleep(25);
        }
        // The exchange takes the request in one step before the reset starts, so one made during
        // the reset is served on the next pass. Waiters are released before the owner is asked to
        // redraw.
        if (m_bResetRequested.exchange(false)) {
            resetDisplayDevice();
            m_resetDone.set();
            {
                RankedLock notification(m_notificationLock);
                if (m_pRecipient) m_pRecipient->onRedrawNeeded();
            }
            Sleep(50);
        }
    }

    if (ticks) ticks->end();
    // timeKillEvent waits for a callback in progress: no tick touches the
    // frames once it returns. The sleep stays for the ticks of this thread.
    if (multimediaTimer != 0) timeKillEvent(multimediaTimer);
    Sleep(80);
    // State and buffers go only after both tick sources have ended, as a late tick would read
    // frames already freed.
    resetRunState();
    timeEndPeriod(resolution);
    releaseRunResources();
    ZT_FULL_TRACE(JLOG_DEBUG, "IDisplay::run - done");
    m_bRunning = false;
}

// m_pSlave points into the same object as m_pAlgo, so it is cleared but not deleted. Both change
// under the algorithm lock, and methods that take it find either a live object or null.
void IDisplay::releaseRunResources() {
    freeFrameBuffer();
    RankedLock algorithm(m_algorithmLock);
    delete m_pAlgo;
    m_pAlgo = nullptr;
    m_pSlave = nullptr;
}

// Runs on the timer's thread or on the display thread, depending on the tick source. A tick before
// m_nextTickTime is dropped, not postponed. Times are in microseconds.
void IDisplay::onTimerTick() {
    const std::uint64_t t0 = zt_renderer::preciseNow();
    if (t0 < m_nextTickTime) return;
    bool maxErrorReached = false;
    readAndDisplayFrame(t0, zt_renderer::now(), maxErrorReached);
    if (maxErrorReached) notifyDisplayError();
    const std::uint64_t t1 = zt_renderer::preciseNow();
    // Counted from the start of the draw, so that drawing time does not stretch the interval.
    m_nextTickTime = t0 + m_timeMinInterval;
    // A long draw: the next tick waits, so that late ticks do not pile up.
    if (t1 - t0 >= static_cast<std::uint64_t>(m_minPeriodTimer) * 1000) m_nextTickTime = t1 + m_timeWaitLongDraw;
}

void IDisplay::timerCallback(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    if (auto* display = reinterpret_cast<IDisplay*>(user)) display->onTimerTick();
}

// Brings the state back to that of a display without a device, on each way out of the thread.
// m_frameCounter runs on; the snapshot marks where the next count begins. The OSD is flagged for
// redrawing because its old layer no longer counts.
void IDisplay::resetRunState() {
    {
        RankedLock queue(m_queueLock);
        m_pLastDisplayedFrame = nullptr;
        m_bInterrupted = false;
        m_framesSeen = 0;
        m_bFirstFrameReported = false;
        m_droppedFrames = 0;
        m_statsSnapshot = m_frameCounter;
    }
    m_bVisibleRegionValid = false;
    std::memset(m_visibleRegion, 0, sizeof m_visibleRegion);
    m_bRecalculateRects = true;
    m_bOsdReady = false;
    m_bOsdRedraw = true;
    m_fieldsPerFrame = -1;
}

// Separate fields count as 2 whatever dwNbBuffers says.
int IDisplay::getFieldCount(const ZTCIRawFrameFormat& format, int interlace) {
    return interlace == ZTCI_SEPARATE_FIELDS ? 2 : static_cast<int>(format.dwNbBuffers);
}

// ---- the algorithm ----

void IDisplay::createJitterAlgorithmObject(int displayPeriod) {
    RankedLock algorithm(m_algorithmLock);
    // The old object goes and the pointers are cleared before the new one is built, so that an
    // exception from the factory leaves null behind and not a dangling pointer.
    delete m_pAlgo;
    m_pAlgo = nullptr;
    m_pSlave = nullptr;
    VideoAlgoArgs args;
    args.display = this;
    args.displayPeriod = displayPeriod;
    args.fieldDisplay = m_bFieldDisplay;
    args.latencyMs = m_latency;
    args.gdrPeriod = m_regulationParameter;
    args.master = m_pMasterAlgo;
    // The factory takes kind by reference and rewrites it when it does not know it; the comparison
    // afterwards passes that fallback on to m_jitterKind.
    int kind = m_jitterKind.kind();
    m_pAlgo = createVideoJitterAlgorithm(kind, args);
    if (kind != m_jitterKind.kind()) m_jitterKind.fellBackToBestEffort();
    m_pSlave = dynamic_cast<VideoSlaveAlgo*>(m_pAlgo);
}

// The running algorithm stays in use: the change waits for the next setFrameFormatAndFrequency,
// which restarts the thread. A kind forced by the registry wins over the request.
void IDisplay::setJitterControlAlgorithm(int kind) {
    RankedLock algorithm(m_algorithmLock);
    if (kind == m_jitterKind.kind()) return;
    if (m_jitterKind.forced()) {
        ZT_FULL_TRACE(JLOG_WARNING,
                      "IDisplay::setJitterControlAlgorithm %p - ignoring new algo, still using registry algo %s",
                      static_cast<void*>(this), jitterKindName(m_jitterKind.kind()));
        return;
    }
    m_jitterKind.request(kind);
    m_bRecreateAlgo = true;
}

void IDisplay::setThisAsApplicationMaster(bool master) {
    RankedLock algorithm(m_algorithmLock);
    if (master == m_bAppliMaster) return;
    m_bAppliMaster = master;
    ZT_FULL_TRACE(JLOG_DEBUG, "IDisplay::setThisAsApplicationMaster %p - isAppliMaster=%d", static_cast<void*>(this),
                  master ? 1 : 0);
    // The role enters the number of buffers, which is worked out only during the thread's set-up,
    // hence the restart.
    m_bRecreateAlgo = true;
}

// The pointer is stored without taking ownership. A running slave gets it at once, so no restart
// is needed, and later algorithms receive it through their arguments.
void IDisplay::setExternalMasterAlgorithmObject(IMasterAlgo* master) {
    RankedLock algorithm(m_algorithmLock);
    m_pMasterAlgo = master;
    ZT_FULL_TRACE(JLOG_DEBUG, "IDisplay::setExternalMasterAlgorithmObject %p - m_pMasterAlgo=%p",
                  static_cast<void*>(this), static_cast<void*>(master));
    if (m_pSlave) m_pSlave->setMasterAlgo(master);
}

// An external master's clock comes before the display's own; without either the answer is 0.
std::uint64_t IDisplay::getCurrentTimestamp() {
    RankedLock algorithm(m_algorithmLock);
    if (m_pMasterAlgo) return m_pMasterAlgo->getCurrentTimestamp();
    return m_pAlgo ? m_pAlgo->getCurrentTimestamp() : 0;
}

// Unlike getCurrentTimestamp, this turns to the display's own algorithm even when an external
// master is set.
bool IDisplay::requestMasterPlayWait(int milliseconds) {
    RankedLock algorithm(m_algorithmLock);
    if (!m_pAlgo) {
        ZT_LOG(JLOG_ERROR, "IDisplay::requestMasterPlayWait %p - no algo!", static_cast<void*>(this));
        return false;
    }
    ZT_FULL_TRACE(JLOG_DEBUG, "IDisplay::requestMasterPlayWait %p - asking our algo to delay",
                  static_cast<void*>(this));
    return m_pAlgo->requestMasterPlayWait(milliseconds);
}

// The mode decides whether runLoop doubles the period of a field, so a real change needs a
// restart; setting the same mode again costs nothing.
void IDisplay::setDeinterlacingMode(int mode) {
    if (m_deinterlacingMode.exchange(mode) != mode) m_bRecreateAlgo = true;
}

void IDisplay::processParameters(const JParams& request, JParams& result) {
    bool reset = false;
    DisplayStats::getInstance().processParameters(request, result, this, reset);
    if (reset) {
        // The statistics restart by moving the snapshot under the queue lock, while the frame
        // counter itself is left alone.
        RankedLock queue(m_queueLock);
        m_statsSnapshot = m_frameCounter;
        m_droppedFrames = 0;
    }
    result.setString("displayTimerType", timerTypeName(m_timerType).c_str());
}
