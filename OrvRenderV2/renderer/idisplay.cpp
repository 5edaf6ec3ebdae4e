// The display base: construction, the frame queue (writer and reader
// sides) and the per-tick frame selection. The display thread and its
// timing are in idisplay_thread.cpp.
#include "idisplay.h"

#include <algorithm>
#include <cinttypes>

#include "debug_switches.h"
#include "jdiag.h"
#include "platform/win_thread.h"
#include "renderer_clock.h"
#include "video_slave_algo.h"

using zt_renderer::RankedLock;

namespace {

// How long freeFrameBuffer waits for a writer to give its frame back, and
// the step of that wait.
constexpr unsigned kWriterWaitMs = 2000;
// At 25 ms a step the wait gives up after at most 80 sleeps for each frame.
constexpr unsigned kWriterWaitStepMs = 25;

}  // namespace

// The fields are owned here whatever the derived frame did, including one whose constructor gave
// up and left them null.
IDisplay::IFrame::~IFrame() {
    delete m_pTopField;
    delete m_pBottomField;
}

IDisplay::IDisplay(ZTRenderer::INotificationRecipient* recipient, HWND window, double playRate, double zoomLeft,
                   double zoomTop, double zoomRight, double zoomBottom, COLORREF backgroundColor, int aspectRatio,
                   int deinterlacingMode)
    : JThread("IDisplay"),
      m_pRecipient(recipient),
      m_hWindow(window),
      m_playRate(playRate),
      m_zoom{std::min(zoomLeft, zoomRight), std::min(zoomTop, zoomBottom), std::max(zoomLeft, zoomRight),
             std::max(zoomTop, zoomBottom)},
      m_backgroundColor(backgroundColor),
      m_aspectRatio(aspectRatio),
      m_deinterlacingMode(deinterlacingMode) {
    // The initialisers have already sorted the zoom corners with min and max: a left of 80 and a
    // right of 20 are stored as 20 and 80, so later code can rely on left <= right and top <=
    // bottom.
    readRegistrySettings();
    if (window) {
        RankedLock dibs(m_osdDibLock);
        // No size is passed, so both sections take the window's client size. Without a window
        // neither is made and bits() stays null.
        m_osdLayer.create(window);
        m_composition.create(window);
    }
}

IDisplay::~IDisplay() {
    // The thread must end before frames and algorithm go, as its tick uses both. A derived class
    // with its own virtuals calls this in its own destructor too, so a second call has to be
    // harmless.
    stopRendering();
    freeFrameBuffer();
    {
        RankedLock queue(m_queueLock);
        // Frames still on this list are deleted whatever their lock flag says, so no writer may be
        // at work on the display any more when it is destroyed.
        for (IFrame* frame : m_retiredFrames) delete frame;
        m_retiredFrames.clear();
    }
    RankedLock algorithm(m_algorithmLock);
    delete m_pAlgo;
    m_pAlgo = nullptr;
    // Only cleared, not deleted: the algorithm object is owned through m_pAlgo alone.
    m_pSlave = nullptr;
}

std::size_t IDisplay::frameCount() {
    RankedLock queue(m_queueLock);
    return m_vecFrames.size();
}

std::uint64_t IDisplay::getDroppedFrames() {
    RankedLock queue(m_queueLock);
    // The count covers frames crushed by a writer, cancelled, removed as obsolete, or cleared by a
    // pause or a resynchronisation.
    return m_droppedFrames;
}

std::uint64_t IDisplay::getFrameCounter() {
    RankedLock queue(m_queueLock);
    return m_frameCounter;
}

// ---- buffers ----

unsigned IDisplay::allocateFrameBuffer(unsigned count, bool& windowTooSmall) {
    // Brings the queue to count frames and answers how many it holds, which is fewer when
    // createFrame fails. Going from 5 to 3 deletes the two with the lowest frame numbers and
    // leaves the others with their pictures.
    windowTooSmall = false;
    RankedLock queue(m_queueLock);
    while (m_vecFrames.size() > count) {
        // end() stands for "none found yet"; the scan then settles on the lowest frame number.
        auto oldest = m_vecFrames.end();
        for (auto it = m_vecFrames.begin(); it != m_vecFrames.end(); ++it)
            if (oldest == m_vecFrames.end() || (*it)->m_frameNumber < (*oldest)->m_frameNumber) oldest = it;
        if (oldest == m_vecFrames.end()) {
            ZT_ASSERT_TEXT(false, "itOldestFrame != m_vecFrames.end()");
            break;
        }
        // A frame about to be deleted must be held by nobody. This function does not wait for a
        // writer or reader as freeFrameBuffer waits for a writer, so the caller has to make sure
        // of it.
        ZT_ASSERT_TEXT(!(*oldest)->isLockedByWriter() && !(*oldest)->isLockedByReader(),
                       "!(*itOldestFrame)->isLockedByWriter() && !(*itOldestFrame)->isLockedByReader()");
        // The pointer has to go with its frame, or drawLastImage would draw from freed memory.
        if (*oldest == m_pLastDisplayedFrame) m_pLastDisplayedFrame = nullptr;
        delete *oldest;
        m_vecFrames.erase(oldest);
    }
    while (m_vecFrames.size() < count) {
        IFrame* frame = createFrame();
        if (!frame) {
            ZT_LOG(JLOG_ERROR, "IDisplay::allocateFrameBuffer - Couln't allocate frame %u out of %u frames",
                   static_cast<unsigned>(m_vecFrames.size()), count);
            // Leaving the loop accepts a smaller queue; trying again could spin for ever while
            // resources are short.
            break;
        }
        m_vecFrames.push_back(frame);
    }
    return static_cast<unsigned>(m_vecFrames.size());
}

void IDisplay::freeFrameBuffer() {
    // The display lock is taken first, as in drawLastImage and readAndDisplayFrame, so a draw in
    // progress ends before its frame can be deleted.
    RankedLock display(m_displayLock);
    RankedLock queue(m_queueLock);
    // Frames retired by an earlier call whose writer has let go since.
    for (auto it = m_retiredFrames.begin(); it != m_retiredFrames.end();) {
        if ((*it)->isLockedByWriter()) {
            ++it;
        } else {
            delete *it;
            it = m_retiredFrames.erase(it);
        }
    }
    while (!m_vecFrames.empty()) {
        IFrame* frame = m_vecFrames.back();
        if (frame->isLockedByWriter()) {
            ZT_FULL_TRACE(JLOG_DEBUG, "IDisplay::freeFrameBuffer - found frame locked by writer");
            // The writer gives the frame back through unlockFields or
            // cancelFrame, which take the queue lock: let go of it while
            // waiting.
            for (unsigned waited = 0; frame->isLockedByWriter() && waited < kWriterWaitMs;
                 waited += kWriterWaitStepMs) {
                // The RankedLock above still counts the mutex as its own, so it must be locked
                // again before the scope can end. The display lock stays held during the sleep,
                // which keeps the reader's tick out.
                m_queueLock.unlock();
                Sleep(kWriterWaitStepMs);
                m_queueLock.lock();
            }
        }
        if (frame->isLockedByWriter()) {
            // A writer that never gives its frame back must not hang the
            // thread's stop, nor have its memory freed under it: the frame
            // leaves the queue but stays allocated.
            ZT_LOG(JLOG_ERROR,
                   "IDisplay::freeFrameBuffer - frame %" PRIu64 " still locked by writer after %u ms, kept allocated",
                   frame->m_frameNumber, kWriterWaitMs);
            // A later call of this function, or the destructor, deletes the retired frame. Once
            // out of m_vecFrames it cannot be chosen by a writer or the reader.
            m_retiredFrames.push_back(frame);
            m_vecFrames.pop_back();
            continue;
        }
        ZT_ASSERT_TEXT(!frame->isLockedByReader(), "!m_vecFrames.back()->isLockedByReader()");
        if (frame == m_pLastDisplayedFrame) m_pLastDisplayedFrame = nullptr;
        delete frame;
        m_vecFrames.pop_back();
    }
}

// The base has no device to reset; it only leaves a request to work the rectangles out again.
void IDisplay::resetDisplayDevice() { m_bRecalculateRects = true; }

// ---- writer side ----

IDisplay::IFrame* IDisplay::lockFrameForWriter(bool& crushed) {
    // Takes the first free frame, else the unlocked one with the lowest number, whose unseen
    // picture is lost. If none is free and the queue holds 7 (last displayed), 8, 9 and 10, frame
    // 8 is crushed and comes back as number 11.
    crushed = false;
    if (m_bStopped) return nullptr;
    RankedLock queue(m_queueLock);
    if (m_vecFrames.empty()) return nullptr;
    IFrame* frame = nullptr;
    IFrame* oldest = nullptr;
    unsigned lockedByReader = 0, lockedByWriter = 0;
    for (IFrame* f : m_vecFrames) {
        if (f->m_bLockedByReader) {
            ++lockedByReader;
            continue;
        }
        if (f->m_bLockedByWriter) {
            ++lockedByWriter;
            continue;
        }
        // The picture on screen is kept out of the writer's reach even when its frame is free,
        // because drawLastImage may need to draw it again.
        if (f == m_pLastDisplayedFrame) continue;
        if (f->m_bFree) {
            frame = f;
            break;
        }
        if (!oldest || f->m_frameNumber < oldest->m_frameNumber) oldest = f;
    }
    ZT_ASSERT_TEXT(lockedByReader <= 2, "uLockedByReader <= 2");
    ZT_ASSERT_TEXT(lockedByWriter <= 2, "uLockedByWriter <= 2");
    if (!frame) {
        if (oldest) {
            ZT_FULL_TRACE(JLOG_WARNING,
                          "IDisplay::lockFrameForWriter %p - could not find empty frame, crushing frame %" PRIu64
                          ", current frame number is %" PRIu64,
                          static_cast<void*>(this), oldest->m_frameNumber, m_frameCounter);
            // The crushed picture was queued but never finished being shown, so it counts as
            // dropped.
            ++m_droppedFrames;
            frame = oldest;
        } else {
            ZT_FULL_TRACE(JLOG_WARNING, "IDisplay::lockFrameForWriter %p - could not find empty frame, frame is null",
                          static_cast<void*>(this));
        }
        // Set also when no frame could be had at all, so lockFields pauses in both cases.
        crushed = true;
    }
    if (!frame) {
        ZT_ASSERT_TEXT(m_vecFrames.empty(), "pFrame || m_vecFrames.size() == 0");
        return nullptr;
    }
    ZT_ASSERT_TEXT(!frame->isLockedByWriter(), "!pFrame->isLockedByWriter()");
    // From here the reader and other writers pass over the frame, which lets the picture be
    // written without holding the queue lock.
    frame->m_bLockedByWriter = true;
    // A crushed frame may have been waiting for its second field: the new
    // picture starts with its first.
    frame->m_bSecondFieldPending = false;
    // Numbers rise by one with each frame handed to a writer, the first being 1. Every "oldest"
    // search relies on them, so a reused frame needs a new number to go to the end of the order.
    frame->m_frameNumber = ++m_frameCounter;
    return frame;
}

// Takes no lock itself: callers hold the queue lock, so that clearing this flag and the change of
// m_bFree appear to the reader as one step.
void IDisplay::unlockFrameForWriter(IFrame* frame) {
    if (!frame) return;
    ZT_ASSERT_TEXT(frame->isLockedByWriter(), "pFrame->isLockedByWriter()");
    ZT_ASSERT_TEXT(!frame->isLockedByReader(), "!pFrame->isLockedByReader()");
    frame->m_bLockedByWriter = false;
}

void IDisplay::cancelHeldWriterFrame() {
    // A second frame would leave this one writer-locked for ever, and the
    // next stop of the thread would wait for it: give it back first.
    cancelFrame();
}

bool IDisplay::lockFields(zt_ci::RawVideoFrame*& top, zt_ci::RawVideoFrame*& bottom, int& width, int& rows,
                          bool& noFrame) {
    // The state is read under the lock, but the lock is let go before the frame is given back. A
    // frame still held means the caller skipped unlockFields or cancelFrame; its picture is
    // dropped.
    bool held;
    {
        RankedLock queue(m_queueLock);
        held = m_pWriterFrame != nullptr;
    }
    if (held) {
        ZT_ASSERT_TEXT(false, "m_pWriterFrame == NULL");
        cancelHeldWriterFrame();
    }
    noFrame = false;
    bool crushed = false;
    IFrame* frame;
    bool empty;
    bool tooSmall;
    {
        // lockFrameForWriter takes this same lock again, so the mutex has to allow re-entry by its
        // owner. Holding it across the block makes the frame, the empty flag and the size flag
        // belong to one moment.
        RankedLock queue(m_queueLock);
        frame = lockFrameForWriter(crushed);
        m_pWriterFrame = frame;
        empty = m_vecFrames.empty();
        tooSmall = m_bWindowTooSmall;
    }
    // The writer runs ahead of the display: let it catch up.
    if (crushed) Sleep(20);
    if (!frame) {
        ZT_ASSERT_TEXT(empty, "m_pWriterFrame != NULL || m_vecFrames.size() == 0");
        top = nullptr;
        bottom = nullptr;
        width = 0;
        rows = 0;
        // A missing frame is reported as such only when the window is not too small; in that case
        // the caller gets false with noFrame false.
        noFrame = !tooSmall;
        return false;
    }
    // The picture is locked outside the queue lock, so a slow lock does not hold up the reader.
    // The writer flag already reserves the frame.
    frame->lock();
    {
        RankedLock queue(m_queueLock);
        // The frame may last have carried a synthetic entry, and the reader would then skip
        // drawing the new picture.
        frame->m_bSynthetic = false;
    }
    // The pointers are good until unlockFields or cancelFrame gives the frame back. The bottom
    // field can be null for a one-field format.
    top = frame->m_pTopField;
    bottom = frame->m_pBottomField;
    width = frame->m_iWidth;
    rows = frame->m_iRows;
    return true;
}

bool IDisplay::unlockFields(const FrameDescriptor& descriptor, bool display) {
    IFrame* frame;
    {
        RankedLock queue(m_queueLock);
        frame = m_pWriterFrame;
    }
    if (frame) {
        // The picture is finished before the queue sees the frame: the reader
        // reads the flags under the queue lock, so they change under it too.
        frame->unlock();
        RankedLock queue(m_queueLock);
        frame->m_descriptor = descriptor;
        // A frame is queued only if it is to be shown, a timer drives the display and it is not
        // paused. Otherwise it returns to the free ones at once, without counting as dropped.
        if (display && m_timerType != TIMER_NONE && !m_bPaused)
            frame->m_bFree = false;
        else
            frame->setFree();
        unlockFrameForWriter(frame);
        m_pWriterFrame = nullptr;
    } else {
        // Nothing was held, for instance after cancelFrame; the call still answers true.
        ZT_FULL_TRACE(JLOG_DEBUG, "IDisplay::unlockFields - writer frame is null");
    }
    return true;
}

void IDisplay::cancelFrame() {
    RankedLock queue(m_queueLock);
    IFrame* frame = m_pWriterFrame;
    // Without a held frame this does nothing, so calling it twice drops and counts one frame only.
    if (!frame) return;
    ZT_ASSERT_TEXT(frame->isLockedByWriter(), "m_pWriterFrame->isLockedByWriter()");
    ZT_ASSERT_TEXT(!frame->isLockedByReader(), "!m_pWriterFrame->isLockedByReader()");
    // Marked free before the writer flag goes, so the half-written picture cannot be read. Its
    // number is not given back, which leaves a gap in the sequence.
    frame->setFree();
    frame->unlock();
    frame->m_bLockedByWriter = false;
    ZT_FULL_TRACE(JLOG_DEBUG, "IDisplay::cancelFrame %p - cancels frame %" PRIu64, static_cast<void*>(this),
                  frame->m_frameNumber);
    m_pWriterFrame = nullptr;
    ++m_droppedFrames;
}

void IDisplay::writerSetFrameSynthetic(const FrameDescriptor& descriptor) {
    // A synthetic frame takes a place in the queue with a descriptor but no picture. It is locked,
    // filled and released under one hold of the queue lock, so it never becomes m_pWriterFrame and
    // needs no unlockFields.
    RankedLock queue(m_queueLock);
    bool crushed = false;
    IFrame* frame = lockFrameForWriter(crushed);
    if (frame) {
        frame->m_descriptor = descriptor;
        // Without a timer the frame is not put in the queue here; its free mark stays as it was.
        if (m_timerType != TIMER_NONE) frame->m_bFree = false;
        frame->m_bSynthetic = true;
        unlockFrameForWriter(frame);
    } else {
        ZT_LOG(JLOG_ERROR,
               "IDisplay::writerSetFrameSynthetic %p - could not create synthetic frame, timestamp=%" PRIu64,
               static_cast<void*>(this), descriptor.timestamp);
    }
}

// ---- reader side ----

void IDisplay::lockFrameForReader(IFrame*& frame) {
    // Picks the queued frame with the lowest number and marks it for the reader; the caller gets
    // null when nothing is waiting. Each frame obtained must go back through unlockFrameForReader.
    RankedLock queue(m_queueLock);
    frame = nullptr;
    unsigned lockedByWriter = 0;
    for (IFrame* f : m_vecFrames) {
        if (f->m_bLockedByWriter) {
            ++lockedByWriter;
            continue;
        }
        if (f->m_bFree) continue;
        if (!frame || f->m_frameNumber < frame->m_frameNumber) {
            ZT_ASSERT_TEXT(!f->isLockedByReader(), "!(*it)->isLockedByReader()");
            frame = f;
        }
        // The frame read last (its second field, or not shown yet) goes first.
        if (f->m_frameNumber == m_lastReadNumber) {
            frame = f;
            break;
        }
    }
    ZT_ASSERT_TEXT(lockedByWriter <= 1, "uLockedByWriter <= 1");
    if (!frame) return;
    ZT_ASSERT_TEXT(!frame->isLockedByReader(), "!pFrame->isLockedByReader()");
    // The mark keeps writers from crushing the frame while it is drawn without the queue lock.
    frame->m_bLockedByReader = true;
}

void IDisplay::unlockFrameForReader(IFrame* frame) {
    if (!frame) return;
    RankedLock queue(m_queueLock);
    ZT_ASSERT_TEXT(!frame->isLockedByWriter(), "!pFrame->isLockedByWriter()");
    ZT_ASSERT_TEXT(frame->isLockedByReader(), "pFrame->isLockedByReader()");
    // This does not take the frame out of the queue. Unless setFree was called before, it is still
    // waiting and is read again on the next tick.
    frame->m_bLockedByReader = false;
}

int IDisplay::countQueuedFrames() {
    RankedLock queue(m_queueLock);
    // Frames being written count as well as waiting ones, and so does the one the reader holds
    // until it is freed. Two waiting and one being written give 3.
    int count = 0;
    for (IFrame* f : m_vecFrames)
        if (f->m_bLockedByWriter || !f->m_bFree) ++count;
    return count;
}

void IDisplay::clearQueuedFrames(std::uint64_t& timestamp) {
    RankedLock queue(m_queueLock);
    // Works on the timestamp passed in, raising it to the latest one among the frames it frees:
    // 100 with queued frames at 140 and 180 comes back as 180. With nothing queued it stays as it
    // was. A frame being written is left alone.
    for (IFrame* f : m_vecFrames) {
        if (f->m_bLockedByWriter || f->m_bFree) continue;
        if (f->getTimestamp() > timestamp) timestamp = f->getTimestamp();
        f->setFree();
        ++m_droppedFrames;
    }
}

// Frees the oldest obsolete frames until keep of them are left, at most two per pass. With 5
// obsolete and keep 2, the first pass leaves 3 and the second leaves 2, so 3 is returned. The
// caller holds the algorithm lock, which guards m_pAlgo.
int IDisplay::cleanupBuffers(std::uint64_t now, int keep) {
    RankedLock queue(m_queueLock);
    if (!m_pAlgo) return 0;
    int removed = 0;
    int obsolete = 0;
    // The obsolete count is not known before the first scan, so one pass has to run whatever keep
    // is.
    bool firstPass = true;
    while (firstPass || keep < obsolete) {
        firstPass = false;
        obsolete = 0;
        IFrame* smallest = nullptr;
        IFrame* second = nullptr;
        for (IFrame* f : m_vecFrames) {
            if (f->m_bLockedByWriter || f->m_bFree) continue;
            if (!m_pAlgo->isObsolete(now, f->getTimestamp())) continue;
            ++obsolete;
            if (!smallest || f->m_frameNumber < smallest->m_frameNumber) {
                // The former lowest becomes the runner-up, so one scan finds both frames to
                // remove.
                second = smallest;
                smallest = f;
            } else if (!second || f->m_frameNumber < second->m_frameNumber) {
                second = f;
            }
        }
        if (!smallest || keep >= obsolete) break;
        // This can be the very frame the reader holds, since only writer locks are skipped;
        // readAndDisplayFrame checks for that afterwards.
        smallest->setFree();
        ZT_FULL_TRACE(JLOG_DEBUG, "IDisplay::cleanupBuffers(0) - %p - removed frame %" PRIu64 ", timestamp=%" PRIu64,
                      static_cast<void*>(this), smallest->m_frameNumber, smallest->getTimestamp());
        ++removed;
        --obsolete;
        ++m_droppedFrames;
        // The second frame goes only if that still leaves keep obsolete ones.
        if (second && keep < obsolete) {
            second->setFree();
            ZT_FULL_TRACE(JLOG_DEBUG,
                          "IDisplay::cleanupBuffers(1) - %p - removed frame %" PRIu64 ", timestamp=%" PRIu64,
                          static_cast<void*>(this), second->m_frameNumber, second->getTimestamp());
            ++removed;
            --obsolete;
            ++m_droppedFrames;
        }
    }
    return removed;
}

bool IDisplay::pauseRendering(bool pause) {
    if (pause == m_bPaused) return m_bRunning;
    // The flag changes before the queue is emptied, so a writer that finishes in between either
    // has its frame cleared here or sees the pause and frees it itself.
    m_bPaused = pause;
    if (pause) {
        // Waits for a tick in progress to end, so that no frame is being drawn while the queue is
        // cleared. Resuming needs no such step.
        RankedLock display(m_displayLock);
        RankedLock algorithm(m_algorithmLock);
        std::uint64_t timestamp = 0;
        clearQueuedFrames(timestamp);
    }
    return m_bRunning;
}

void IDisplay::notifyDisplayError() {
    RankedLock notification(m_notificationLock);
    if (m_pRecipient) m_pRecipient->onDisplayError();
}

void IDisplay::reportStats(const DisplayStatsRecord& record) {
    DisplayStats::getInstance().addStats(record);
    // During a tick the observer runs with the display and algorithm locks held, so it should be
    // quick and must not wait for another thread that needs them.
    if (m_statsObserver) m_statsObserver(record);
}

// One tick: take the next frame, ask the algorithm whether it is due, draw it, free it, then
// report. The display and algorithm locks are held throughout, while the queue lock is taken for
// short steps so writers can go on during the draw. The second parameter is not used.
void IDisplay::readAndDisplayFrame(std::uint64_t now, std::uint64_t, bool& maxErrorReached) {
    RankedLock display(m_displayLock);
    RankedLock algorithm(m_algorithmLock);
    // An early return leaves maxErrorReached untouched, so the caller must set it beforehand.
    if (m_bStopped || !m_pAlgo) return;
    maxErrorReached = false;

    const int fields = m_fieldsPerFrame;
    const int period = m_displayPeriod;
    if (m_lastDisplayTime != 0 && !m_bInterrupted && fields > 0) {
        // The clock is in microseconds: two fields with a period of 20 give 2 * 20 * 2500 =
        // 100000, so a gap of more than 100 ms counts as an interruption.
        const std::uint64_t limit = static_cast<std::uint64_t>(fields) * static_cast<std::uint64_t>(period) * 2500;
        if (now - m_lastDisplayTime > limit) {
            ZT_FULL_TRACE(JLOG_DEBUG, "IDisplay::readAndDisplayFrame %p - no frame received for %" PRIu64 " ms",
                          static_cast<void*>(this), (now - m_lastDisplayTime + 500) / 1000);
            // Staying set until a frame arrives, this also keeps the message from being repeated
            // on each tick.
            m_bInterrupted = true;
        }
    }

    IFrame* frame = nullptr;
    lockFrameForReader(frame);
    bool displayed = false;
    int removed = 0;
    std::uint64_t drawDuration = 0;
    if (frame) {
        const std::uint64_t timestampMs = frame->getTimestamp() / 1000;
        // Counts ticks that found a frame, so a frame read twice counts twice. The algorithm is
        // first initialised on the third such tick, when the counter exceeds 2.
        if (m_framesSeen < 3) {
            ZT_FULL_TRACE(JLOG_DEBUG,
                          "IDisplay::readAndDisplayFrame %p - before algo initialization: frame timestamp in ms = "
                          "%" PRIu64,
                          static_cast<void*>(this), timestampMs);
            ++m_framesSeen;
        }
        if (m_bInterrupted) {
            ZT_FULL_TRACE(JLOG_DEBUG,
                          "IDisplay::readAndDisplayFrame %p - received frame after interruption of %" PRIu64
                          " ms: timestamp in ms=%" PRIu64 ", frame number=%" PRIu64,
                          static_cast<void*>(this), (now - m_lastDisplayTime + 500) / 1000, timestampMs,
                          frame->m_frameNumber);
            m_bInterrupted = false;
        }
        // Set for each frame found, even if the algorithm then holds it back: the interruption
        // test measures missing frames, not missing draws.
        m_lastDisplayTime = now;
        bool secondField;
        {
            RankedLock queue(m_queueLock);
            secondField = frame->m_bSecondFieldPending;
        }
        if (!m_pAlgo->initialized && m_framesSeen > 2) {
            ZT_FULL_TRACE(JLOG_DEBUG,
                          "IDisplay::readAndDisplayFrame %p - will try to initialize algo (frame timestamp in ms: "
                          "%" PRIu64 ")",
                          static_cast<void*>(this), timestampMs);
            m_pAlgo->initializeAlgo(m_numBuffers, secondField, now, m_timerPeriod, frame->getTimestamp(), m_playRate);
        }
        bool cleanup = false, resync = false;
        int keep = 0;
        std::int64_t difference = 0;
        // show means the frame is due; resync asks to start the timing afresh and also lets the
        // frame through. If neither is set, the frame stays queued and is tried again on the next
        // tick.
        const bool show = m_pAlgo->canDisplay(secondField, now, frame->getTimestamp(), countQueuedFrames(), &cleanup,
                                              &keep, &resync, &difference);
        if (show || resync) {
            // This records that the algorithm let the frame go, not that drawing it worked; onTick
            // and the statistics get it in that sense.
            displayed = true;
            bool toFree = true;
            if (cleanup && keep < countQueuedFrames()) {
                removed = cleanupBuffers(now, keep);
                bool currentRemoved;
                {
                    RankedLock queue(m_queueLock);
                    // The cleanup may have freed the frame held here. The reader's lock still
                    // keeps a writer from reusing it, so it can be examined.
                    currentRemoved = removed > 0 && frame->m_bFree;
                }
                if (currentRemoved) {
                    IFrame* other = nullptr;
                    // The freed frame is passed over in this search, so the result is a later one
                    // or null. The old frame's reader lock is released only after that.
                    lockFrameForReader(other);
                    if (other != frame) {
                        {
                            RankedLock queue(m_queueLock);
                            frame->setFree();
                            // The field state must follow the frame that is now drawn, because
                            // resynchronize uses it below.
                            secondField = other ? other->m_bSecondFieldPending : false;
                        }
                        if (other)
                            ZT_FULL_TRACE(JLOG_TRACE,
                                          "IDisplay::readAndDisplayFrame %p - current frame %" PRIu64
                                          " was removed,  taking another one %" PRIu64,
                                          static_cast<void*>(this), frame->m_frameNumber, other->m_frameNumber);
                        else
                            ZT_FULL_TRACE(JLOG_TRACE,
                                          "IDisplay::readAndDisplayFrame %p - current frame %" PRIu64
                                          " was removed,  no more frames!",
                                          static_cast<void*>(this), frame->m_frameNumber);
                        unlockFrameForReader(frame);
                        frame = other;
                    }
                }
            }
            if (!frame) {
                ZT_LOG(JLOG_ERROR, "IDisplay::readAndDisplayFrame %p - after cleanup, pReaderFrame == NULL",
                       static_cast<void*>(this));
            } else if (frame->isSynthetic()) {
                // Only the first synthetic frame of a run asks for a redraw. Forgetting the last
                // picture makes drawLastImage answer false until a real one has been drawn.
                if (!m_bSynthetic) {
                    {
                        RankedLock notification(m_notificationLock);
                        if (m_pRecipient) m_pRecipient->onRedrawNeeded();
                    }
                    m_bSynthetic = true;
                    RankedLock queue(m_queueLock);
                    m_pLastDisplayedFrame = nullptr;
                    ZT_FULL_TRACE(JLOG_TRACE, "IDisplay::readAndDisplayFrame %p - received synthetic frame(s) %" PRIu64,
                                  static_cast<void*>(this), frame->m_frameNumber);
                }
            } else {
                m_bSynthetic = false;
                if (m_bRenderingDisabled || m_bPaused) {
                    // The frame is used up without being drawn, which keeps the queue moving, and
                    // earlier draw errors no longer count.
                    m_drawErrors = 0;
                } else {
                    bool secondFieldPending = false;
                    const std::uint64_t t0 = zt_renderer::preciseNow();
                    const int result = updateSurface(frame, secondFieldPending);
                    drawDuration = zt_renderer::preciseNow() - t0;
                    // A frame whose second field is still to come is reported after that field, so
                    // the recipient hears of each picture once.
                    if (!secondFieldPending) {
                        {
                            RankedLock queue(m_queueLock);
                            // Set before the frame is freed below, so there is no moment when a
                            // writer could take the picture on screen.
                            m_pLastDisplayedFrame = frame;
                        }
                        RankedLock notification(m_notificationLock);
                        if (m_pRecipient) {
                            if (!m_bFirstFrameReported) m_pRecipient->onVideoStarted(true);
                            m_pRecipient->onFrameDisplayed(&frame->m_descriptor);
                        }
                        m_bFirstFrameReported = true;
                    }
                    if (result != 0) {
                        ZT_LOG(JLOG_ERROR, "IDisplay::readAndDisplayFrame %p - updateSurface failed %d",
                               static_cast<void*>(this), result);
                        {
                            RankedLock queue(m_queueLock);
                            // A failed draw leaves no image worth repeating, so the pointer set
                            // just above is taken back.
                            m_pLastDisplayedFrame = nullptr;
                        }
                        // Only -1 counts towards the error limit and only -2 asks for a reset.
                        // Another value, such as the GDI display's -3, is logged and leaves the
                        // count as it is.
                        if (result == -1) ++m_drawErrors;
                        if (result == -2) m_bResetRequested = true;
                    } else {
                        m_drawErrors = 0;
                        if (secondFieldPending && !m_bWeave) {
                            // The frame stays queued for its second field. As its number is kept
                            // in m_lastReadNumber, the next tick picks it before the others.
                            toFree = false;
                            RankedLock queue(m_queueLock);
                            frame->m_bSecondFieldPending = true;
                        }
                    }
                }
            }
            // Outside field display the frame is freed after one draw even if a second field was
            // pending.
            if (frame && (!m_bFieldDisplay || toFree)) {
                RankedLock queue(m_queueLock);
                frame->setFree();
            }
            if (resync && frame) {
                // Starts from the shown frame's own time, as that frame may already be free and so
                // not be seen by clearQueuedFrames. The algorithm then restarts from the latest
                // time known.
                std::uint64_t timestamp = frame->getTimestamp();
                clearQueuedFrames(timestamp);
                ZT_FULL_TRACE(JLOG_WARNING,
                              "IDisplay::readAndDisplayFrame %p - resynchronization from frame %" PRIu64
                              ": will recalculate Dd and empty all frames",
                              static_cast<void*>(this), frame->m_frameNumber);
                m_pAlgo->resynchronize(secondField, now, timestamp);
            }
        }
        if (m_pSlave) {
            bool synchronised = false;
            int differenceMs = 0;
            // The recipient is called only when the slave algorithm reports a change, and only on
            // ticks that had a frame.
            if (m_pSlave->reportSynchroChange(&synchronised, &differenceMs)) {
                RankedLock notification(m_notificationLock);
                if (m_pRecipient) m_pRecipient->onSynchronisationChanged(synchronised, differenceMs);
            }
        }
    }

    // Counted after frames were freed, so the algorithm and the statistics see what is left.
    // onTick runs even when no frame was found.
    const int queued = countQueuedFrames();
    m_pAlgo->onTick(queued, displayed);

    DisplayStatsRecord record;
    record.display = this;
    record.framePresent = frame != nullptr;
    record.displayed = displayed;
    record.numBuffersTaken = queued;
    record.framesRemoved = removed;
    record.drawDuration = drawDuration;
    {
        // Taken once for the whole block so that the counters and the frame's data match each
        // other.
        RankedLock queue(m_queueLock);
        if (frame) {
            record.frameNumber = frame->m_frameNumber;
            record.frameTimestamp = frame->getTimestamp();
            record.decodingDuration = frame->m_descriptor.decodeDuration;
            record.compressedSize = frame->m_descriptor.dataSize;
        }
        record.framesReceived = m_frameCounter;
        record.lostCount = m_droppedFrames;
        // m_lastReadNumber is still that of an earlier tick here. The comparison avoids an
        // unsigned wrap: 130 against a snapshot of 100 gives 30, while 90 gives 0.
        record.frameSpan = m_lastReadNumber > m_statsSnapshot ? m_lastReadNumber - m_statsSnapshot : 0;
    }
    reportStats(record);

    if (frame) {
        // Stored before the frame is released, since its number may change as soon as a writer can
        // take it.
        m_lastReadNumber = frame->m_frameNumber;
        unlockFrameForReader(frame);
    }
    // One failure is tolerated. The second -1 without a successful draw or a pause in between
    // reports the display as unusable.
    if (m_drawErrors > 1) {
        maxErrorReached = true;
        ZT_LOG(JLOG_ERROR, "IDisplay::readAndDisplayFrame %p - max error reached, incompatible display",
               static_cast<void*>(this));
    }
}
