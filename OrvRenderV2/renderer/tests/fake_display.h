// A display for tests of the display base: frames over plain buffers, a
// scripted updateSurface that records every draw, a recipient that records
// every notification, and a tick source the test steps by hand on the
// manual clock, so that every tick and every `now` is the test's.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "idisplay.h"
#include "renderer_test_support.h"

namespace renderer_test {

// Ticks handed to the display thread one at a time. tick() returns once the
// display thread has finished the tick and waits for the next one.
class ManualTicks : public DisplayTickSource {
public:
    // Advances the clock by stepUs, then runs one tick. False when the
    // display thread did not take it within 5 s (it is not running).
    bool tick(ManualClock& clock, std::uint64_t stepUs);
    // Runs count ticks stepUs apart.
    bool ticks(ManualClock& clock, int count, std::uint64_t stepUs);
    // How many runs began ticking, once the current run is waiting for one.
    int begun() const;
    int periodMs() const;

    void begin(int periodMs) override;
    bool waitTick() override;
    void wake() override;
    void end() override;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    int m_pending = 0;
    bool m_inWait = false;
    bool m_woken = false;
    int m_begun = 0;
    int m_periodMs = 0;
};

class RecordingRecipient : public ZTRenderer::INotificationRecipient {
public:
    void onDisplayError() override;
    void onRedrawNeeded() override;
    void onVideoStarted(bool started) override;
    void onFrameDisplayed(const FrameDescriptor* descriptor) override;
    void onDecoderNotFound(int streamType) override;
    void onSynchronisationChanged(bool synchronised, int differenceMs) override;

    int displayErrors() const;
    int redraws() const;
    int videoStarted() const;
    // onDecoderNotFound calls for a stream type (1 video, 2 audio).
    int decodersNotFound(int streamType) const;
    std::vector<std::uint64_t> displayedTimestamps() const;

private:
    mutable std::mutex m_mutex;
    int m_displayErrors = 0, m_redraws = 0, m_videoStarted = 0;
    int m_notFound[3] = {0, 0, 0};
    std::vector<std::uint64_t> m_displayed;
};

// One scripted answer of updateSurface.
struct SurfaceAnswer {
    int result = 0;
    bool secondFieldPending = false;
    std::uint64_t drawUs = 0;  // the manual clock moves on by this much while drawing
};

struct Draw {
    std::uint64_t at;  // preciseNow when the draw began
    std::uint64_t frameNumber;
    std::uint64_t timestamp;
    bool secondField;  // the frame was drawn before (its second field)
};

// What the writer did with the fake display, in order.
struct WriterCall {
    enum Kind { kLock, kUnlock, kCancel, kDuplicate, kSynthetic };
    explicit WriterCall(Kind kind) : kind(kind) {}
    Kind kind;
    bool shown = false;  // kUnlock: handed back to be displayed
    bool ok = true;      // kLock: a frame was had
    bool toTop = false;  // kDuplicate: the copy went into the locked top field
    FrameDescriptor descriptor;
};

// One field of a picture handed back to be displayed: its planes, rows
// without padding.
struct FieldCopy {
    unsigned color = 0, width = 0, height = 0;
    std::vector<std::uint8_t> planes[3];
};
struct ShownPicture {
    FrameDescriptor descriptor;
    FieldCopy top, bottom;  // bottom empty for a one-field frame
};

// A copy of a field picture's planes (IYUV, Y800, YUY2 and the RGB
// colours).
FieldCopy copyField(const zt_ci::RawVideoFrame& field);

class FakeDisplay : public IDisplay {
public:
    // clock may be null: draws then take no time.
    explicit FakeDisplay(ZTRenderer::INotificationRecipient* recipient, ManualClock* clock = nullptr,
                         int deinterlacingMode = DEM_BOB_OR_HYBRID, double playRate = 1.0);
    ~FakeDisplay() override;

    // Answers of the next draws, in order; once used up, every draw answers 0.
    void script(std::vector<SurfaceAnswer> answers);
    std::vector<Draw> draws() const;
    // createFrame answers null from the n-th call on (0: never).
    void failCreateFrameFrom(int n) { m_failCreateFrom = n; }
    // createFrame throws (a set-up that fails).
    void throwInCreateFrame(bool t) { m_throwInCreate = t; }
    void setWeave(bool weave) { m_bWeave = weave; }
    int resets() const { return m_resets.load(); }
    // Frames held and how many are queued, free, or locked.
    struct QueueView {
        int frames = 0, free = 0, writerLocked = 0, readerLocked = 0, bothLocked = 0;
        std::vector<std::uint64_t> queuedNumbers;  // not free, not writer-locked
    };
    QueueView view();
    IFrame* lastDisplayed();

    // A whole write: lock, fill the first byte with the frame number's low
    // byte, unlock with the timestamp. False when no frame was had.
    bool write(std::uint64_t timestamp, bool display = true);

    // The colours retrieveSupportedColors answers (BGR32 unless set) and
    // the window's size.
    void setColors(std::vector<std::uint32_t> colors);
    void setWindowSize(int width, int height);
    std::vector<WriterCall> writerCalls() const;
    // With keep on, every picture handed back to be displayed is copied.
    void keepShownPictures(bool keep) { m_keepPictures = keep; }
    std::vector<ShownPicture> shownPictures() const;

    bool lockFields(zt_ci::RawVideoFrame*& top, zt_ci::RawVideoFrame*& bottom, int& width, int& rows,
                    bool& noFrame) override;
    bool unlockFields(const FrameDescriptor& descriptor, bool display) override;
    void cancelFrame() override;

    // Copies the source's planes over the destination's (same format).
    void duplicateField(zt_ci::RawVideoFrame* destination, zt_ci::RawVideoFrame* source) override;
    bool hasLastImage() override;
    bool drawLastImage() override { return false; }
    void getWindowSize(int& width, int& height) override;
    void retrieveSupportedColors(std::vector<std::uint32_t>& colors) override;
    void stopForWindowUpdate() override {}
    void resetDisplayDevice() override;
    bool getFrameInfo(IFrame* frame, int& width, int& height, std::uint8_t*& bits, int& rowBytes, int& bitCount,
                      bool& ownsBits) override;
    IFrame* createFrame() override;
    int updateSurface(IFrame* frame, bool& secondFieldPending) override;

    static constexpr int kWidth = 16;
    static constexpr int kHeight = 8;

private:
    ManualClock* m_clock;
    mutable std::mutex m_mutex;
    std::deque<SurfaceAnswer> m_script;
    std::vector<Draw> m_draws;
    std::uint64_t m_lastDrawnNumber = 0;
    std::atomic<int> m_created{0};
    std::atomic<int> m_failCreateFrom{0};
    std::atomic<bool> m_throwInCreate{false};
    std::atomic<int> m_resets{0};
    std::vector<std::uint32_t> m_colors{ZTCI_WINDOWS_BGR32};
    int m_windowWidth = kWidth, m_windowHeight = kHeight;
    std::vector<WriterCall> m_calls;
    std::atomic<bool> m_keepPictures{false};
    std::vector<ShownPicture> m_shown;
    zt_ci::RawVideoFrame* m_writing[2] = {nullptr, nullptr};
};

// A progressive BGR32 format of the fake display's size.
ZTCIRawFrameFormat fakeFormat(unsigned nbBuffers = 1);

}  // namespace renderer_test
