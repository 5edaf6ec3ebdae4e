// The base of the video displays: the frame queue between the decoding
// thread (the writer) and the display thread (the reader), the display
// thread with its timer, the jitter algorithm it asks on every tick, and the
// display's side of master and slave synchronisation.
//
// Threads: the writer calls lockFields, unlockFields, cancelFrame and
// writerSetFrameSynthetic; the display thread runs run, onTimerTick and the
// reader operations (with TIMER_MULTIMEDIA the ticks run on the multimedia
// timer's thread); the owner calls the setters, pauseRendering and
// setFrameFormatAndFrequency (so may the writer). Lock order: format lock,
// display lock, algorithm lock, queue lock; the notification lock is taken
// last, inside them.
//
// A frame cycles: free -> taken by the writer (writer-locked, numbered) ->
// queued (not free) or back to free -> taken by the reader -> free after
// display, or kept with its second field pending and read again first on the
// next tick. The last displayed frame stays in the vector and is never given
// to the writer, so that it can be drawn again.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "RawVideoFrame.h"
#include "ZTCodecInterface.h"
#include "display_stats.h"
#include "frame_descriptor.h"
#include "imasterslavealgo.h"
#include "jparams.h"
#include "jthread.h"
#include "platform/graphics/gdi_handles.h"
#include "platform/win_types.h"
#include "platform/win_window.h"
#include "ranked_mutex.h"
#include "ztrenderer.h"

class VideoSlaveAlgo;

// Deinterlacing modes of the renderer's settings.
enum DeinterlacingMode : int {
    DEM_WEAVE_OR_HYBRID = 0,
    DEM_BOB_OR_HYBRID = 1,
    DEM_TOP_FIELDS_ONLY = 2,
    DEM_BOTTOM_FIELDS_ONLY = 3,
};

// What the display thread waits on between ticks. The display's own source
// is the timer of its timer type; a test installs one that it steps by hand.
class DisplayTickSource {
public:
    virtual ~DisplayTickSource() = default;
    // Display thread, once before the loop: arm for ticks every periodMs.
    virtual void begin(int periodMs) = 0;
    // Display thread: true when a tick is due now. Returns false after at
    // most 100 ms without one, or at once after wake, so that the loop sees
    // the stopped flag.
    virtual bool waitTick() = 0;
    // Any thread: ends a waitTick in progress (the thread is being stopped).
    virtual void wake() = 0;
    // Display thread, once after the loop.
    virtual void end() = 0;
};

class IDisplay : public JThread, public IMasterAlgo::INotificationRecipient {
public:
    enum TimerType : int { TIMER_NONE = 0, TIMER_MULTIMEDIA = 1, TIMER_WAITABLE = 2 };

    // One frame of the queue. The flags and the number belong to the queue
    // and change under its lock.
    class IFrame {
    public:
        IFrame() = default;
        virtual ~IFrame();
        IFrame(const IFrame&) = delete;
        IFrame& operator=(const IFrame&) = delete;

        // Before the writer fills the field pictures, and after.
        virtual void lock() = 0;
        virtual void unlock() = 0;

        bool isValid() const { return m_bValid; }
        bool isSynthetic() const { return m_bSynthetic; }
        bool isFree() const { return m_bFree; }
        bool isSecondFieldPending() const { return m_bSecondFieldPending; }
        bool isLockedByWriter() const { return m_bLockedByWriter; }
        bool isLockedByReader() const { return m_bLockedByReader; }
        std::uint64_t getFrameNumber() const { return m_frameNumber; }
        std::uint64_t getTimestamp() const { return m_descriptor.timestamp; }
        const FrameDescriptor& getDescriptor() const { return m_descriptor; }
        zt_ci::RawVideoFrame* getTopField() const { return m_pTopField; }
        zt_ci::RawVideoFrame* getBottomField() const { return m_pBottomField; }
        int getWidth() const { return m_iWidth; }
        int getRows() const { return m_iRows; }

    protected:
        // The subclass's construction: a frame that could not be made
        // clears the valid flag; the fields are owned by the frame.
        bool m_bValid = true;
        zt_ci::RawVideoFrame* m_pTopField = nullptr;
        zt_ci::RawVideoFrame* m_pBottomField = nullptr;
        int m_iWidth = 0;
        int m_iRows = 0;

    private:
        friend class IDisplay;
        void setFree() {
            m_bFree = true;
            m_bSecondFieldPending = false;
        }

        bool m_bSynthetic = false;
        FrameDescriptor m_descriptor;
        std::uint64_t m_frameNumber = 0;
        bool m_bLockedByWriter = false;
        bool m_bLockedByReader = false;
        bool m_bFree = true;
        bool m_bSecondFieldPending = false;
    };

    // The constructor settings; reads the display's registry values.
    // recipient and window are not owned.
    IDisplay(ZTRenderer::INotificationRecipient* recipient, HWND window, double playRate, int zoomLeft, int zoomTop,
             int zoomRight, int zoomBottom, COLORREF backgroundColor, int aspectRatio, int deinterlacingMode);
    // A subclass stops the thread in its own destructor (its updateSurface
    // cannot run once it is gone); this one stops it again to be sure.
    ~IDisplay() override;

    // ---- the virtual operations of the displays ----
    virtual void setBackgroundColor(COLORREF color) { m_backgroundColor = color; }
    virtual void duplicateField(IFrame* destination, IFrame* source) = 0;
    virtual bool hasLastImage() = 0;
    virtual void drawLastImage() = 0;
    virtual void getWindowSize(int& width, int& height) = 0;
    virtual void retrieveSupportedColors(std::vector<std::uint32_t>& colors) = 0;
    // The timer type and the statistics keys.
    virtual void processParameters(const JParams& request, JParams& result);
    virtual void stopForWindowUpdate() = 0;
    // Under the queue lock; windowTooSmall is set false here (only the
    // Direct3D display decides it). Answers the number of frames held.
    virtual unsigned allocateFrameBuffer(unsigned count, bool& windowTooSmall);
    virtual void freeFrameBuffer();
    virtual void resetDisplayDevice();
    virtual void getFrameInfo(IFrame* frame, int& width, int& height, std::uint8_t*& bits, int& rowBytes, int& bitCount,
                              bool& ownsBits) = 0;
    // A new frame for the vector, or null.
    virtual IFrame* createFrame() = 0;
    // Draws the frame: 0 success; -1 a draw error counted toward the error
    // limit; -2 the device was lost (a device reset follows); any other
    // value a failure that is not counted. Sets secondFieldPending when the
    // frame must be shown once more for its second field.
    virtual int updateSurface(IFrame* frame, bool& secondFieldPending) = 0;

    // ---- writer side (the decoding thread) ----
    // Takes a frame and hands out its field pictures. False with noFrame
    // when no frame can be had (unless the window is too small).
    bool lockFields(zt_ci::RawVideoFrame*& top, zt_ci::RawVideoFrame*& bottom, int& width, int& rows, bool& noFrame);
    // The picture is complete: queued when display is true, the timer runs
    // and the display is not paused; else given back.
    bool unlockFields(const FrameDescriptor& descriptor, bool display);
    void cancelFrame();
    void writerSetFrameSynthetic(const FrameDescriptor& descriptor);

    // ---- reader side (display thread) ----
    void readAndDisplayFrame(std::uint64_t now, std::uint64_t wallNow, bool& maxErrorReached);
    void lockFrameForReader(IFrame*& frame);
    void unlockFrameForReader(IFrame* frame);
    int cleanupBuffers(std::uint64_t now, int keep);
    void clearQueuedFrames(std::uint64_t& timestamp);
    int countQueuedFrames();

    // ---- owner side ----
    // Answers whether the display thread runs.
    bool pauseRendering(bool pause);
    bool isPaused() const { return m_bPaused.load(); }
    void setRenderingDisabled(bool disabled) { m_bRenderingDisabled = disabled; }

    // ---- the display thread and its timing ----
    // Called before each frame; a change of format, interlace or rate, a
    // requested re-creation or a thread that ended restarts the thread. info
    // may be null.
    void setFrameFormatAndFrequency(const ZTCIRawFrameFormat& format, int interlace, double pictureRate,
                                    const ZTCIVideoInfo* info);
    // Waits at most 5 s for the thread's set-up (logged when it runs out).
    void startRendering();
    // Returns when the thread has ended.
    void stopRendering();
    // One tick (display thread, or the multimedia timer's thread).
    void onTimerTick();
    static void timerCallback(UINT timerId, UINT message, DWORD_PTR user, DWORD_PTR, DWORD_PTR);

    void setJitterControlAlgorithm(int kind);
    void setThisAsApplicationMaster(bool master);
    void setExternalMasterAlgorithmObject(IMasterAlgo* master) override;
    bool requestMasterPlayWait(int milliseconds);
    std::uint64_t getCurrentTimestamp();
    void setDeinterlacingMode(int mode);

    static std::string timerTypeName(int type);
    static const char* jitterKindName(int kind);

    // ---- what the owner and the tests read ----
    bool isStopped() const { return m_bStopped.load(); }
    bool isRunning() const { return m_bRunning.load(); }
    int getTimerType() const { return m_timerType; }
    int getDisplayPeriod() const { return m_displayPeriod; }
    bool getFieldDisplay() const { return m_bFieldDisplay; }
    int getTimerPeriod() const { return m_timerPeriod; }
    int getNumBuffers() const { return m_numBuffers; }
    int getJitterKind() const { return m_jitterKind.kind(); }
    std::uint64_t getDroppedFrames();
    std::uint64_t getFrameCounter();
    std::size_t frameCount();
    // Waits for the reset-done event (set after every device reset and
    // whenever the thread ends); false when the time ran out.
    bool waitResetDone(unsigned milliseconds) { return m_resetDone.timedWait(milliseconds); }
    void requestDeviceReset() { m_bResetRequested = true; }

    // A tick source in place of the timer (not owned; null restores the
    // timer). Set while the thread is stopped.
    void setTickSource(DisplayTickSource* source) { m_pInjectedTicks = source; }
    // Sees every record handed to the statistics (display thread).
    void setStatsObserver(std::function<void(const DisplayStatsRecord&)> observer) {
        m_statsObserver = std::move(observer);
    }

protected:
    void run() override;
    // What a new run starts from: the per-run marks of the display.
    virtual void resetRunState();
    // The frames and the jitter algorithm of a run, given back when it ends.
    void releaseRunResources();
    void createJitterAlgorithmObject(int displayPeriod);

    ZTRenderer::INotificationRecipient* m_pRecipient;
    HWND m_hWindow;
    double m_playRate;
    int m_zoom[4];
    COLORREF m_backgroundColor;
    int m_aspectRatio;
    std::atomic<int> m_deinterlacingMode;

    zt_renderer::RankedMutex m_formatLock{zt_renderer::LockRank::DisplayFormat, "display format"};
    zt_renderer::RankedMutex m_displayLock{zt_renderer::LockRank::Display, "display"};
    zt_renderer::RankedMutex m_algorithmLock{zt_renderer::LockRank::DisplayAlgorithm, "display algorithm"};
    zt_renderer::RankedMutex m_queueLock{zt_renderer::LockRank::DisplayQueue, "display queue"};
    zt_renderer::RankedMutex m_notificationLock{zt_renderer::LockRank::Notification, "display notification"};

    // Queue state (queue lock).
    std::vector<IFrame*> m_vecFrames;
    IFrame* m_pWriterFrame = nullptr;
    std::uint64_t m_frameCounter = 0;
    std::uint64_t m_lastReadNumber = 0;
    IFrame* m_pLastDisplayedFrame = nullptr;
    std::uint64_t m_droppedFrames = 0;
    std::uint64_t m_statsSnapshot = 0;
    int m_framesSeen = 0;
    int m_drawErrors = 0;
    bool m_bWeave = false;
    bool m_bWindowTooSmall = false;
    bool m_bSynthetic = false;
    bool m_bInterrupted = false;
    bool m_bFirstFrameReported = false;
    std::atomic<bool> m_bRenderingDisabled{false};
    std::atomic<bool> m_bPaused{false};
    // Frames a writer still held when the buffers were freed: kept
    // allocated, out of the queue, until the writer lets go or the display
    // is destroyed.
    std::vector<IFrame*> m_retiredFrames;

    // Geometry marks that the geometry of the displays acts on.
    std::atomic<bool> m_bRecalculateRects{false};
    bool m_bVisibleRegionValid = false;
    int m_visibleRegion[4] = {0, 0, 0, 0};

private:
    IFrame* lockFrameForWriter(bool& crushed);
    void unlockFrameForWriter(IFrame* frame);
    // Gives a held writer frame back, counted dropped (queue lock inside).
    void cancelHeldWriterFrame();
    void readRegistrySettings();
    void reportStats(const DisplayStatsRecord& record);
    void runLoop(bool& leave);
    void notifyDisplayError();

    // Timing state.
    zt_ci::RawFrameFormat m_format;
    int m_interlace = ZTCI_NOT_INITIALIZED_INTERLACE;
    double m_pictureRate = 0;
    // Written by the owner before a start and by the display thread during
    // its set-up; read by the owner and the ticks.
    std::atomic<int> m_displayPeriod{0};
    std::atomic<bool> m_bFieldDisplay{false};
    std::atomic<int> m_fieldsPerFrame{-1};
    std::atomic<int> m_timerPeriod{20};
    std::atomic<int> m_numBuffers{0};
    std::uint64_t m_nextTickTime = 0;
    std::uint64_t m_lastDisplayTime = 0;

    // Settings of the debug key.
    std::atomic<int> m_timerType{TIMER_WAITABLE};
    unsigned m_minPeriodTimer = 10;
    unsigned m_minTimerRes = 1;
    unsigned m_timeWaitLongDraw = 2000;
    unsigned m_timeMinInterval = 2000;
    int m_latency = 100;

    // Algorithm state (algorithm lock).
    VideoJitterKindChoice m_jitterKind;
    int m_regulationParameter = 0;
    IVideoBaseAlgo* m_pAlgo = nullptr;
    IMasterAlgo* m_pMasterAlgo = nullptr;
    VideoSlaveAlgo* m_pSlave = nullptr;
    bool m_bAppliMaster = false;
    std::atomic<bool> m_bRecreateAlgo{false};

    // Shared between the owner, the writer and the display thread.
    std::atomic<bool> m_bStopped{true};
    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bResetRequested{false};

    JFlag m_started{true, false};
    JFlag m_resetDone{true, false};
    DisplayTickSource* m_pInjectedTicks = nullptr;
    DisplayTickSource* m_pActiveTicks = nullptr;
    std::function<void(const DisplayStatsRecord&)> m_statsObserver;
};
