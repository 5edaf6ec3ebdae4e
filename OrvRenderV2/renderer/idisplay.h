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
#include "display_modes.h"
#include "display_stats.h"
#include "drawosd.h"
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

// What the rectangles of a picture in a window are computed from.
struct PictureGeometry {
    int frameWidth = 0;  // pixels and rows of the picture as drawn
    int frameHeight = 0;
    int windowWidth = 0;
    int windowHeight = 0;
    double factor = 1;  // the vertical factor (getVerticalFactor)
    // left, top, right, bottom in percent of the picture, ordered.
    double zoom[4] = {0, 0, 100, 100};
    // x, y (at least 1), width, height (the stream's less 2), when valid.
    bool visibleRegionValid = false;
    int visibleRegion[4] = {0, 0, 0, 0};
    int aspectRatio = AR_STRETCH;
};

// The part of the picture shown (frame pixels) and where it lands (window
// pixels). A rectangle that cannot be honoured falls back to the whole
// window, logged at ERROR.
struct PictureRectangles {
    RECT source{0, 0, 0, 0};
    RECT destination{0, 0, 0, 0};
};
PictureRectangles computeRatioRectangles(const PictureGeometry& geometry);

// The vertical scale of a picture of fields fields per frame, shown in
// deinterlacing mode, of the interlace kind and picture rate: 2 for one
// field of two shown alone, halved for small field pictures, doubled for a
// wide progressive half-height picture.
double verticalFactor(int width, int height, int fields, int deinterlacingMode, int interlace, double pictureRate);

// Bytes of one DIB row: DWORD-aligned.
inline int dibRowBytes(int width, int bitCount) { return (width * bitCount / 8 + 3) & ~3; }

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

class IDisplay : public JThread, public IMasterAlgo::INotificationRecipient, public DrawOsd {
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

    // The constructor settings; reads the display's registry values and
    // makes the OSD layer and the composition buffer for the window's
    // client area. recipient and window are not owned.
    IDisplay(ZTRenderer::INotificationRecipient* recipient, HWND window, double playRate, double zoomLeft,
             double zoomTop, double zoomRight, double zoomBottom, COLORREF backgroundColor, int aspectRatio,
             int deinterlacingMode);
    // A subclass stops the thread in its own destructor (its updateSurface
    // cannot run once it is gone); this one stops it again to be sure.
    ~IDisplay() override;

    // The display of videoMode (VM_DIRECTX or VM_GDI, in and out): where
    // Direct3D cannot be had, a GDI display, and videoMode becomes VM_GDI.
    // pixelShaderVersion goes to the Direct3D display, gdiMode to the GDI one.
    static IDisplay* create(ZTRenderer::INotificationRecipient* recipient, HWND window, double playRate,
                            double zoomLeft, double zoomTop, double zoomRight, double zoomBottom,
                            COLORREF backgroundColor, int aspectRatio, int deinterlacingMode, int& videoMode,
                            int pixelShaderVersion, int gdiMode);

    // ---- the virtual operations of the displays ----
    virtual void setBackgroundColor(COLORREF color) { m_backgroundColor = color; }
    // The writer lost a field: the other one is copied over it (decoding
    // thread, under the queue lock).
    virtual void duplicateField(zt_ci::RawVideoFrame* destination, zt_ci::RawVideoFrame* source) = 0;
    virtual bool hasLastImage() = 0;
    // Draws the last displayed frame again (owner's thread): true when
    // drawn, and when rendering is disabled (nothing to draw then).
    virtual bool drawLastImage() = 0;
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
    // The picture of a frame: its size (height negative for a top-down
    // header), bits, DWORD-aligned row bytes and bit count; ownsBits when
    // the caller is to free the bits (delete[]). False when there is none.
    virtual bool getFrameInfo(IFrame* frame, int& width, int& height, std::uint8_t*& bits, int& rowBytes, int& bitCount,
                              bool& ownsBits) = 0;
    // A new frame for the vector, or null.
    virtual IFrame* createFrame() = 0;
    // Draws the frame: 0 success; -1 a draw error counted toward the error
    // limit; -2 the device was lost (a device reset follows); any other
    // value a failure that is not counted. Sets secondFieldPending when the
    // frame must be shown once more for its second field.
    virtual int updateSurface(IFrame* frame, bool& secondFieldPending) = 0;

    // ---- writer side (the decoding thread) ----
    // Virtual so that a test display can watch the writer.
    // Takes a frame and hands out its field pictures. False with noFrame
    // when no frame can be had (unless the window is too small).
    virtual bool lockFields(zt_ci::RawVideoFrame*& top, zt_ci::RawVideoFrame*& bottom, int& width, int& rows,
                            bool& noFrame);
    // The picture is complete: queued when display is true, the timer runs
    // and the display is not paused; else given back.
    virtual bool unlockFields(const FrameDescriptor& descriptor, bool display);
    virtual void cancelFrame();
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

    // ---- geometry and capture ----
    // Percent of the picture; stored ordered. The rectangles follow at the
    // next draw.
    void setZoom(double left, double top, double right, double bottom);
    // Recomputes the rectangles for a picture of this size when they were
    // asked for (a new zoom, region, run, window size or device reset).
    // Under the display lock, on the thread that draws.
    void calculateRatioRectangles(int frameWidth, int frameHeight);
    double getVerticalFactor(int width, int height);
    // The window's client size changed (owner's thread): the OSD layer and
    // the composition buffer follow it now; a running display thread resets
    // its device and recomputes the rectangles on its next tick, then asks
    // the owner for a redraw. Never waits for the display thread.
    void onWindowSizeChanged();
    // Draws the src part of a DIB (bits under header) onto dst of the
    // window, bands of the background colour around it unless the picture
    // fills it, through the composition buffer with the OSD layer blended
    // over it when OSD data is present. Capturing, the target is a
    // width x height buffer of the display's own: with OSD data, bits are
    // replaced by a new buffer holding the composed picture bottom row
    // first, ownsBits set and the header changed to 32 bits (rows positive);
    // without, the caller's bits stay. False when a blit failed.
    bool drawDibToWindow(bool capture, BITMAPINFO& header, const RECT& source, const RECT& destination, int width,
                         int height, int aspectRatio, int stretchMode, bool osdWhole, std::uint8_t*& bits,
                         bool& ownsBits, int& rows);
    // The picture of a frame and its DIB header (bits owned when ownsBits
    // says so); with rescale, stretched by the vertical factor (HALFTONE)
    // into a buffer of its own. height answers the header's height.
    bool getFrameImage(IFrame* frame, bool rescale, int& width, int& height, std::uint8_t*& bits, int& bitCount,
                       BITMAPINFO& header, bool& ownsBits);
    // The displayed picture as a DIB (bottom row first, positive height):
    // 0 copied (or, with a null buffer, size set to the bytes needed); 2 no
    // picture could be had; 15 the display is stopped; 19 nothing shown yet.
    // With a buffer, at most size bytes are copied and size answers how
    // many.
    int getCurrentImage(std::uint8_t* buffer, int& size, BITMAPINFO& header);
    const RECT& sourceRect() const { return m_sourceRect; }
    const RECT& destinationRect() const { return m_destinationRect; }
    void getZoom(double zoom[4]) const;

    // ---- the on-screen display ----
    // Each replaces its list (0); a display idle for 250 ms with a last
    // image asks the owner to redraw. setOsdBitmaps answers 2 without a DC
    // for the window.
    int setOsdTexts(const std::vector<OsdTextItem>& items);
    int setOsdPolygons(const std::vector<OsdPolygonItem>& items);
    int setOsdBitmaps(const std::vector<OsdBitmapItem>& items);
    // The text's ink size in percent of the window: 0; 2 the window has no
    // size or DC; 4 the font could not be made.
    int measureOsdText(const OsdTextItem& item, double& widthPercent, double& heightPercent);
    // Redraws layer when the OSD changed or a redraw was asked for
    // (redrawn); present tells whether there is OSD data to compose. Takes
    // the OSD DIB lock.
    void drawOsdIntoDib(WindowDib& layer, bool whole, bool& present, bool& redrawn);
    // Whether the layer is to be redrawn now; present as above.
    bool shouldDrawOsd(bool& present);
    void requestOsdRedraw() { m_bOsdRedraw = true; }
    bool isOsdReady() const { return m_bOsdReady.load(); }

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
    // Draws the OSD lists into the bitmap selected in dc, placed over the
    // whole bitmap or over the picture's place at the current rectangles.
    void drawOsdLayer(HDC dc, bool whole);
    void requestRedrawIfIdle();
    // Fields per frame of a format: 2 for separate fields, else its buffers.
    static int getFieldCount(const ZTCIRawFrameFormat& format, int interlace);

    ZTRenderer::INotificationRecipient* m_pRecipient;
    HWND m_hWindow;
    double m_playRate;
    double m_zoom[4];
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

    // Geometry (display lock, on the thread that draws).
    std::atomic<bool> m_bRecalculateRects{true};
    bool m_bVisibleRegionValid = false;
    int m_visibleRegion[4] = {0, 0, 0, 0};
    int m_lastFrameWidth = 0;
    int m_lastFrameHeight = 0;
    RECT m_sourceRect{0, 0, 0, 0};
    RECT m_destinationRect{0, 0, 0, 0};

    // The OSD layer and the composition buffer (OSD DIB lock), and the OSD
    // marks: ready (the display can compose), redraw (draw the layer anew).
    zt_renderer::RankedMutex m_osdDibLock{zt_renderer::LockRank::OsdDib, "OSD DIB"};
    WindowDib m_osdLayer;
    WindowDib m_composition;
    std::atomic<bool> m_bOsdReady{false};
    std::atomic<bool> m_bOsdRedraw{true};

    // The stream's format and timing as the thread runs it (format lock;
    // read by the thread and the drawing).
    zt_ci::RawFrameFormat m_format;
    int m_interlace = ZTCI_NOT_INITIALIZED_INTERLACE;
    double m_pictureRate = 0;
    std::atomic<bool> m_bFieldDisplay{false};
    std::atomic<int> m_fieldsPerFrame{-1};
    // preciseNow when a frame was last read for display (0: none yet).
    std::atomic<std::uint64_t> m_lastDisplayTime{0};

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
    // Written by the owner before a start and by the display thread during
    // its set-up; read by the owner and the ticks.
    std::atomic<int> m_displayPeriod{0};
    std::atomic<int> m_timerPeriod{20};
    std::atomic<int> m_numBuffers{0};
    std::uint64_t m_nextTickTime = 0;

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
