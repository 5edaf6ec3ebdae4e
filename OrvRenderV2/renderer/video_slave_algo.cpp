/*
 * Decides for each video frame whether it is shown now or held, by comparing its timestamp with
 * the one a master clock reports. canDisplay does the work: it sorts the difference into a state,
 * may set a drop limit that isObsolete applies to later frames, and feeds a debounced synchronised
 * flag that reportSynchroChange reads. A new master, a resynchronisation and an initialisation
 * each put the state back to init and start a hold time in which the flag cannot flip. One mutex
 * guards this shared state, because the master can be replaced from another thread.
 */
#include "video_slave_algo.h"

#include <cinttypes>

#include "debug_switches.h"
#include "renderer_clock.h"

using zt_renderer::RankedLock;

// The table follows the order of VideoSlaveState, so a new state needs its name at the same
// position. Values outside the range give "unknown" rather than a read past the table.
const char* videoSlaveStateName(int state) {
    static const char* const kNames[] = {"init", "can_display", "late", "in_advance", "buffer_overflow", "best_effort"};
    return state >= 0 && state <= kSlaveBestEffort ? kNames[state] : "unknown";
}

VideoSlaveAlgo::VideoSlaveAlgo(IDisplay* display, int displayPeriod, bool fieldDisplay, IMasterAlgo* master)
    : IVideoBaseAlgo(display, displayPeriod, fieldDisplay),
      m_numBuffers(maxBuffers),
      m_frameDuration(frameDurationMs()) {
    ZT_FULL_TRACE(JLOG_DEBUG, "VideoSlaveAlgo::VideoSlaveAlgo %p - pMasterAlgo=%p", static_cast<void*>(display),
                  static_cast<void*>(master));
    setMasterAlgo(master);
}

// The caller must hold m_mutex. The change flag is raised only if the clocks had disagreed, so
// that the owner hears of the return to synchronised; the drop limit is cleared because it
// belonged to the old time line.
void VideoSlaveAlgo::resetLocked(std::uint64_t now) {
    m_dropLimit = 0;
    if (!m_synchronised) m_synchroChanged = true;
    m_synchronised = true;
    m_holdUntil = now + kHoldTimeUs;
    m_delayRequested = false;
    m_state = kSlaveInit;
    m_changeCount = 0;
    m_lastDiffMs = -1;
}

void VideoSlaveAlgo::setMasterAlgo(IMasterAlgo* master) {
    RankedLock guard(m_mutex);
    m_master = master;
    ZT_FULL_TRACE(JLOG_DEBUG, "VideoSlaveAlgo::setMasterAlgo %p - m_pMasterAlgo=%p", static_cast<void*>(display),
                  static_cast<void*>(master));
    resetLocked(zt_renderer::preciseNow());
}

void VideoSlaveAlgo::resynchronize(bool, std::uint64_t now, std::uint64_t) {
    RankedLock guard(m_mutex);
    resetLocked(now);
}

int VideoSlaveAlgo::getNumBufferToAllocate(bool) {
    // The two buffers added here are the reserve that canDisplay keeps when it holds early frames.
    // With 6 calculated and 8 allocated, a frame is held only while fewer than 6 are taken.
    return clampBuffers(calculateNumBuffersForSynchro(m_frameDuration) + 2, "VideoSlaveAlgo");
}

void VideoSlaveAlgo::initializeAlgo(int numBuffers, bool, std::uint64_t now, int, std::uint64_t, double) {
    int calculated = getNumBufferToAllocate(false);
    RankedLock guard(m_mutex);
    if (numBuffers != calculated)
        ZT_FULL_TRACE(JLOG_DEBUG,
                      "VideoSlaveAlgo::initializeAlgo %p - num buffers %d not equal than the one calculated %d",
                      static_cast<void*>(display), numBuffers, calculated);
    // The number really allocated counts, even if it differs from the calculated one, since the
    // overflow test in canDisplay must match the buffers that exist.
    m_numBuffers = numBuffers;
    m_dropLimit = 0;
    m_synchroChanged = false;
    m_delayRequested = false;
    m_state = kSlaveInit;
    m_changeCount = 0;
    m_holdUntil = now + kHoldTimeUs;
    nextTraceTime = 0;
    m_synchronised = true;
    m_lastDiffMs = -1;
    initialized = true;
}

bool VideoSlaveAlgo::canDisplay(bool secondField, std::uint64_t now, std::uint64_t t, int numBuffersTaken,
                                bool* cleanup, int* framesToKeep, bool* resynchronize, std::int64_t* diff) {
    *cleanup = false;
    *resynchronize = false;
    *diff = 0;
    *framesToKeep = 1;
    if (!initialized) {
        if (periodicTraceDue(now))
            ZT_FULL_TRACE(JLOG_DEBUG, "VideoSlaveAlgo::canDisplay %p - not initialized", static_cast<void*>(display));
        return true;
    }

    RankedLock guard(m_mutex);
    const std::int64_t fd = m_frameDuration;
    std::uint64_t masterTs = m_master ? m_master->getCurrentTimestamp() : 0;
    int newState;
    bool newSynchronised;
    bool show;
    std::int64_t d = 0;
    // A master timestamp of 0 means there is no clock to follow, as does a null master. Frames are
    // then shown as they come, and the flag drifts to not synchronised.
    if (masterTs == 0) {
        m_lastDiffMs = -1;
        newState = kSlaveBestEffort;
        newSynchronised = false;
        show = true;
    } else {
        // The unsigned subtraction may wrap; the cast turns it back into a negative difference
        // when video is behind.
        d = static_cast<std::int64_t>(t - masterTs);
        *diff = d;
        newSynchronised = true;
        // Timestamps are in microseconds and fd in milliseconds, so 1500 * fd is one and a half
        // frames: with fd = 40 the limit is 60000, or 60 ms.
        if (d < -1500 * fd) {
            newState = kSlaveLate;
            show = true;
            if (numBuffersTaken > 2 || m_state == kSlaveInit) {
                *cleanup = true;
                // Frames up to one frame duration after t become obsolete too. With t = 1000000
                // and fd = 40 the limit is 1040001, so a frame at 1040000 is still dropped and
                // later ones pass.
                m_dropLimit = t + static_cast<std::uint64_t>(fd) * 1000 + 1;
            } else {
                std::int64_t latenessMs = -d / 1000;
                if (latenessMs <= acceptableDiff15 && !m_delayRequested) {
                    ZT_FULL_TRACE(JLOG_DEBUG, "VideoSlaveAlgo::canDisplay %p - master too fast, request delay of %d",
                                  static_cast<void*>(display), static_cast<int>(latenessMs));
                    // Asked once until a reset or initialisation clears m_delayRequested. The
                    // master's answer becomes the proposed flag, but the two-frame test below can
                    // still turn it to false.
                    newSynchronised = m_master->requestMasterPlayWait(static_cast<int>(latenessMs));
                    m_delayRequested = true;
                }
            }
        } else if (d <= 1500 * fd) {
            newState = kSlaveCanDisplay;
            show = true;
        } else if (numBuffersTaken < m_numBuffers - 2) {
            newState = kSlaveInAdvance;
            show = false;
        } else {
            newState = kSlaveBufferOverflow;
            show = true;
        }
        m_lastDiffMs = static_cast<int>(d / 1000);
        // This limit is wider than the one for showing: at fd = 40 a frame 70 ms behind counts as
        // late, yet does not by itself break synchronisation.
        if (m_lastDiffMs < -2 * fd || m_lastDiffMs > 2 * fd) newSynchronised = false;
    }

    if (show) currentTimestamp = t + (secondField ? static_cast<std::uint64_t>(displayPeriod) * 1000 : 0);

    if (newSynchronised == m_synchronised || now < m_holdUntil) {
        m_synchroChanged = false;
        m_changeCount = 0;
    } else if (m_changeCount < 3) {
        // Three disagreeing decisions in a row are only counted and the fourth flips the flag. One
        // agreeing decision, or any within the hold time, starts the count again.
        ++m_changeCount;
    } else {
        ZT_FULL_TRACE(JLOG_DEBUG,
                      "VideoSlaveAlgo::canDisplay %p - change synchronization state to %d, timestamp master=%" PRIu64
                      ", timestamp video=%" PRIu64 ", delta=%" PRId64 ", iNumbufferTaken=%i",
                      static_cast<void*>(display), newSynchronised ? 1 : 0, masterTs, t, d, numBuffersTaken);
        m_synchronised = newSynchronised;
        m_synchroChanged = true;
        m_changeCount = 0;
    }

    if (newState == m_state) {
        if (periodicTraceDue(now))
            ZT_FULL_TRACE(JLOG_TRACE,
                          "VideoSlaveAlgo::canDisplay %p - state=%s, synchro=%d, timestamp master=%" PRIu64
                          ", timestamp video=%" PRIu64 ", delta=%" PRId64 ", iNumbufferTaken=%i",
                          static_cast<void*>(display), videoSlaveStateName(m_state), m_synchronised ? 1 : 0, masterTs,
                          t, d, numBuffersTaken);
    } else {
        ZT_FULL_TRACE(JLOG_DEBUG,
                      "VideoSlaveAlgo::canDisplay %p - change to state %s, from state=%s, timestamp master=%" PRIu64
                      ", timestamp video=%" PRIu64 ", delta=%" PRId64 ", iNumbufferTaken=%i",
                      static_cast<void*>(display), videoSlaveStateName(newState), videoSlaveStateName(m_state),
                      masterTs, t, d, numBuffersTaken);
        m_state = newState;
    }
    return show;
}

bool VideoSlaveAlgo::isObsolete(std::uint64_t, std::uint64_t t) {
    RankedLock guard(m_mutex);
    return m_dropLimit != 0 && t < m_dropLimit;
}

bool VideoSlaveAlgo::reportSynchroChange(bool* synchronisedOut, int* diffMsOut) {
    RankedLock guard(m_mutex);
    *synchronisedOut = m_synchronised;
    *diffMsOut = m_lastDiffMs;
    return m_synchroChanged;
}

int VideoSlaveAlgo::state() const {
    RankedLock guard(m_mutex);
    return m_state;
}

bool VideoSlaveAlgo::delayRequested() const {
    RankedLock guard(m_mutex);
    return m_delayRequested;
}

int VideoSlaveAlgo::numBuffers() const {
    RankedLock guard(m_mutex);
    return m_numBuffers;
}

std::uint64_t VideoSlaveAlgo::holdUntil() const {
    RankedLock guard(m_mutex);
    return m_holdUntil;
}
