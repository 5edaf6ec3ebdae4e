#include "fake_display.h"

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace renderer_test {

namespace {

// Limits each wait inside tick, so a display thread that hangs or has ended makes the test fail
// instead of blocking it for good.
constexpr auto kTickWait = std::chrono::seconds(5);

// A frame over a plain buffer of BGR32 rows, or, once the display has a
// format, field pictures of that format (two for two buffers or separate
// fields).
class FakeFrame : public IDisplay::IFrame {
public:
    // Four bytes for each pixel and a pitch of exactly kWidth * 4, so the rows follow each other
    // without padding.
    FakeFrame() : m_pixels(static_cast<std::size_t>(FakeDisplay::kWidth) * FakeDisplay::kHeight * 4, 0) {
        m_pTopField = new zt_ci::RawVideoFrame(ZTCI_BGR32, FakeDisplay::kWidth, FakeDisplay::kHeight, m_pixels.data(),
                                               FakeDisplay::kWidth * 4);
        m_iWidth = FakeDisplay::kWidth;
        m_iRows = FakeDisplay::kHeight;
    }
    FakeFrame(const ZTCIRawFrameFormat& format, bool twoFields) {
        ZTCIRawFrameFormat field = format;
        // Each field becomes a picture of its own with a single buffer, even when the format
        // describes two.
        field.dwNbBuffers = 1;
        m_pTopField = new zt_ci::RawVideoFrame(field, true);
        if (twoFields) m_pBottomField = new zt_ci::RawVideoFrame(field, true);
        m_iWidth = static_cast<int>(format.dwWidth);
        // dwHeight is the height of one field here, so a frame of two fields has twice as many
        // rows: 288 becomes 576.
        m_iRows = static_cast<int>(format.dwHeight) * (twoFields ? 2 : 1);
        // The frame counts as valid only if each picture it needs has memory for its first plane.
        m_bValid = m_pTopField->getPlane(0) && (!twoFields || m_pBottomField->getPlane(0));
    }
    void lock() override { ++m_locks; }
    void unlock() override { ++m_unlocks; }
    // A frame built from a format leaves m_pixels empty, and its first plane is then that of the
    // top field.
    std::uint8_t* pixels() { return m_pixels.empty() ? m_pTopField->getPlane(0) : m_pixels.data(); }

private:
    std::vector<std::uint8_t> m_pixels;
    int m_locks = 0, m_unlocks = 0;
};

}  // namespace

// ---- ManualTicks ----

bool ManualTicks::tick(ManualClock& clock, std::uint64_t stepUs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The thread must be parked in waitTick, so that the clock does not move
    // under a tick in progress.
    if (!m_changed.wait_for(lock, kTickWait, [&] { return m_inWait; })) return false;
    // Done with m_mutex held: the thread needs it to leave waitTick, so it cannot run on before
    // both the new time and the pending tick are in place.
    clock.advance(stepUs);
    ++m_pending;
    m_changed.notify_all();
    // Done once the thread took the tick and came back for the next.
    return m_changed.wait_for(lock, kTickWait, [&] { return m_pending == 0 && m_inWait; });
}

bool ManualTicks::ticks(ManualClock& clock, int count, std::uint64_t stepUs) {
    for (int i = 0; i < count; ++i)
        if (!tick(clock, stepUs)) return false;
    return true;
}

int ManualTicks::begun() const {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The thread begins its ticks after the started event: wait until it is
    // parked in waitTick (or, without ticks at all, a little while).
    m_changed.wait_for(lock, std::chrono::seconds(2), [&] { return m_inWait; });
    return m_begun;
}

int ManualTicks::periodMs() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_periodMs;
}

void ManualTicks::begin(int periodMs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_begun;
    m_periodMs = periodMs;
    // Clears the wake that ended an earlier run; left set, it would make each waitTick of the new
    // run return at once.
    m_woken = false;
}

// Called by the display thread. Returns true for a tick, and false after a wake or after 100 ms
// without one, so the thread regains control regularly even if the test does nothing.
bool ManualTicks::waitTick() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_inWait = true;
    // Tells tick() and begun(), which may be waiting for the thread to park.
    m_changed.notify_all();
    m_changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return m_pending > 0 || m_woken; });
    m_inWait = false;
    // A pending tick wins over a wake, so one already handed out is not lost. m_woken stays set,
    // so later waits return at once until the next begin.
    if (m_pending > 0) {
        --m_pending;
        return true;
    }
    return false;
}

void ManualTicks::wake() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_woken = true;
    m_changed.notify_all();
}

// Drops a tick that was not taken, so that it does not leak into the next run, and marks the
// thread as no longer parked, so that tick() does not move the clock for a thread that has left.
void ManualTicks::end() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_inWait = false;
    m_pending = 0;
}

// ---- RecordingRecipient ----

void RecordingRecipient::onDisplayError() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_displayErrors;
}
void RecordingRecipient::onRedrawNeeded() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_redraws;
}
void RecordingRecipient::onVideoStarted(bool) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_videoStarted;
}
// Only the timestamp is copied, so the descriptor need not outlive the call. It must not be null.
void RecordingRecipient::onFrameDisplayed(const FrameDescriptor* descriptor) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_displayed.push_back(descriptor->timestamp);
}
void RecordingRecipient::onDecoderNotFound(int streamType) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Stream types outside 0 to 2 are ignored, which keeps the index inside the array; the
    // matching getter answers 0 for them.
    if (streamType >= 0 && streamType < 3) ++m_notFound[streamType];
}
int RecordingRecipient::decodersNotFound(int streamType) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return streamType >= 0 && streamType < 3 ? m_notFound[streamType] : 0;
}
void RecordingRecipient::onSynchronisationChanged(bool, int) {}

int RecordingRecipient::displayErrors() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_displayErrors;
}
int RecordingRecipient::redraws() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_redraws;
}
int RecordingRecipient::videoStarted() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_videoStarted;
}
std::vector<std::uint64_t> RecordingRecipient::displayedTimestamps() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_displayed;
}

// ---- FakeDisplay ----

FakeDisplay::FakeDisplay(ZTRenderer::INotificationRecipient* recipient, ManualClock* clock, int deinterlacingMode,
                         double playRate)
    : IDisplay(recipient, nullptr, playRate, 0, 0, 0, 0, 0, 0, deinterlacingMode), m_clock(clock) {}

FakeDisplay::~FakeDisplay() {
    // updateSurface and createFrame are this class's: the thread ends first.
    stopRendering();
    // The frames may go only after the thread that draws from them has ended.
    freeFrameBuffer();
}

// Replaces whatever is left of an earlier script. One answer is used up by each draw.
void FakeDisplay::script(std::vector<SurfaceAnswer> answers) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_script.assign(answers.begin(), answers.end());
}

std::vector<Draw> FakeDisplay::draws() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_draws;
}

// Takes the state of the whole pool under one hold of the queue lock, so the counts belong to the
// same moment.
FakeDisplay::QueueView FakeDisplay::view() {
    zt_renderer::RankedLock queue(m_queueLock);
    QueueView v;
    v.frames = static_cast<int>(m_vecFrames.size());
    for (IFrame* f : m_vecFrames) {
        if (f->isFree()) ++v.free;
        if (f->isLockedByWriter()) ++v.writerLocked;
        if (f->isLockedByReader()) ++v.readerLocked;
        if (f->isLockedByWriter() && f->isLockedByReader()) ++v.bothLocked;
        // A frame held by the reader still counts as queued; one being written does not. The
        // numbers come in the order of the pool, which need not be the order of display.
        if (!f->isFree() && !f->isLockedByWriter()) v.queuedNumbers.push_back(f->getFrameNumber());
    }
    return v;
}

// Only the pointer is read under the lock. The thread may move on to another frame as soon as it
// returns.
IDisplay::IFrame* FakeDisplay::lastDisplayed() {
    zt_renderer::RankedLock queue(m_queueLock);
    return m_pLastDisplayedFrame;
}

// One complete writer's turn: lock, mark, unlock. A refused lock returns false with nothing to
// release.
bool FakeDisplay::write(std::uint64_t timestamp, bool display) {
    zt_ci::RawVideoFrame* top = nullptr;
    zt_ci::RawVideoFrame* bottom = nullptr;
    int width = 0, rows = 0;
    bool noFrame = false;
    if (!lockFields(top, bottom, width, rows, noFrame)) return false;
    // Marks the picture with the low byte of its timestamp, so 300 leaves 44 in the first byte.
    if (top && top->getPlane(0)) top->getPlane(0)[0] = static_cast<std::uint8_t>(timestamp);
    FrameDescriptor descriptor(timestamp, 0, 0, 0, 100, 0, 0);
    return unlockFields(descriptor, display);
}

bool FakeDisplay::hasLastImage() { return lastDisplayed() != nullptr; }

void FakeDisplay::getWindowSize(int& width, int& height) {
    std::lock_guard<std::mutex> lock(m_mutex);
    width = m_windowWidth;
    height = m_windowHeight;
}

void FakeDisplay::retrieveSupportedColors(std::vector<std::uint32_t>& colors) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Appends to the caller's list and leaves what is already in it.
    colors.insert(colors.end(), m_colors.begin(), m_colors.end());
}

void FakeDisplay::setColors(std::vector<std::uint32_t> colors) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_colors = std::move(colors);
}

void FakeDisplay::setWindowSize(int width, int height) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_windowWidth = width;
    m_windowHeight = height;
}

std::vector<WriterCall> FakeDisplay::writerCalls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

std::vector<ShownPicture> FakeDisplay::shownPictures() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_shown;
}

bool FakeDisplay::lockFields(zt_ci::RawVideoFrame*& top, zt_ci::RawVideoFrame*& bottom, int& width, int& rows,
                             bool& noFrame) {
    // The base call runs before m_mutex is taken, so no lock that it needs is acquired while
    // holding m_mutex, which updateSurface also takes on the display thread.
    const bool ok = IDisplay::lockFields(top, bottom, width, rows, noFrame);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Remembers the pictures being filled, for unlockFields to copy and duplicateField to
    // recognise. A refused lock clears them, so no stale picture is copied later.
    m_writing[0] = ok ? top : nullptr;
    m_writing[1] = ok ? bottom : nullptr;
    WriterCall call(WriterCall::kLock);
    call.ok = ok;
    m_calls.push_back(call);
    return ok;
}

bool FakeDisplay::unlockFields(const FrameDescriptor& descriptor, bool display) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        WriterCall call(WriterCall::kUnlock);
        call.shown = display;
        call.descriptor = descriptor;
        m_calls.push_back(call);
        // The copy has to be made before the base call below: once unlocked, the frame is in the
        // queue and may be drawn or reused. Without m_keepPictures only the call itself is
        // recorded.
        if (display && m_keepPictures && m_writing[0]) {
            ShownPicture p;
            p.descriptor = descriptor;
            p.top = copyField(*m_writing[0]);
            if (m_writing[1]) p.bottom = copyField(*m_writing[1]);
            m_shown.push_back(std::move(p));
        }
        m_writing[0] = m_writing[1] = nullptr;
    }
    return IDisplay::unlockFields(descriptor, display);
}

void FakeDisplay::cancelFrame() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.emplace_back(WriterCall::kCancel);
        m_writing[0] = m_writing[1] = nullptr;
    }
    IDisplay::cancelFrame();
}

void FakeDisplay::duplicateField(zt_ci::RawVideoFrame* destination, zt_ci::RawVideoFrame* source) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        WriterCall call(WriterCall::kDuplicate);
        // False for the bottom field, and also for a null destination, which is recorded as a call
        // before it is turned away.
        call.toTop = destination && destination == m_writing[0];
        m_calls.push_back(call);
    }
    if (!destination || !source) return;
    // The copy is made here and not passed on to IDisplay. Source and destination must share a
    // format and size, since the row lengths are taken from the source alone.
    const FieldCopy from = copyField(*source);
    for (int p = 0; p < 3; ++p) {
        if (from.planes[p].empty() || !destination->getPlane(p)) continue;
        // Only the second and third planes of IYUV have half the rows. For a 16 x 8 field plane 1
        // holds 32 packed bytes in 4 rows, so 8 bytes a row. An empty plane was skipped above, so
        // rows is not 0 in the division.
        const std::size_t rows = p == 0 || from.color != ZTCI_IYUV ? from.height : from.height / 2;
        const std::size_t bytes = from.planes[p].size() / rows;
        for (std::size_t r = 0; r < rows; ++r)
            std::memcpy(destination->getPlane(p) + r * destination->getPitch(p), from.planes[p].data() + r * bytes,
                        bytes);
    }
}

// Copies the visible part of each row and drops the padding, so copies of equal pictures compare
// equal whatever their pitch.
FieldCopy copyField(const zt_ci::RawVideoFrame& field) {
    FieldCopy c;
    c.color = field.getColor();
    c.width = field.getWidth();
    c.height = field.getHeight();
    auto take = [&](int plane, std::size_t rowBytes, std::size_t rows) {
        // A plane that the picture does not have stays empty in the copy.
        if (!field.getPlane(plane)) return;
        c.planes[plane].resize(rowBytes * rows);
        for (std::size_t r = 0; r < rows; ++r)
            std::memcpy(c.planes[plane].data() + r * rowBytes, field.getPlane(plane) + r * field.getPitch(plane),
                        rowBytes);
    };
    // The row length follows from the format: IYUV at 16 x 8 takes 128 bytes and twice 32, YUY2
    // two bytes a pixel, BGR24 three. Other formats are read as four bytes a pixel, so a narrower
    // one needs a case of its own.
    switch (c.color) {
        case ZTCI_IYUV:
            take(0, c.width, c.height);
            take(1, c.width / 2, c.height / 2);
            take(2, c.width / 2, c.height / 2);
            break;
        case ZTCI_Y800: take(0, c.width, c.height); break;
        case ZTCI_YUY2: take(0, 2 * std::size_t(c.width), c.height); break;
        case ZTCI_BGR24:
        case ZTCI_WINDOWS_BGR24: take(0, 3 * std::size_t(c.width), c.height); break;
        default: take(0, 4 * std::size_t(c.width), c.height); break;
    }
    return c;
}

void FakeDisplay::resetDisplayDevice() {
    ++m_resets;
    IDisplay::resetDisplayDevice();
}

bool FakeDisplay::getFrameInfo(IFrame* frame, int& width, int& height, std::uint8_t*& bits, int& rowBytes,
                               int& bitCount, bool& ownsBits) {
    width = kWidth;
    height = kHeight;
    // Points into the frame's own memory, and ownsBits is false so that the caller does not
    // release it. The cast relies on the frames coming from createFrame.
    bits = static_cast<FakeFrame*>(frame)->pixels();
    rowBytes = kWidth * 4;
    bitCount = 32;
    ownsBits = false;
    return true;
}

IDisplay::IFrame* FakeDisplay::createFrame() {
    if (m_throwInCreate) throw std::runtime_error("no memory for frames");
    const int n = ++m_created;
    // Frames are counted from 1, so a value of 3 lets two succeed and returns null from the third
    // on; 0 turns the failures off.
    if (m_failCreateFrom != 0 && n >= m_failCreateFrom) return nullptr;
    // The fake display's own 16 x 8 BGR32 frames unless the writer set
    // another format.
    const bool own =
        m_format.dwFormat == ZTCI_WINDOWS_BGR32 && m_format.dwWidth == kWidth && m_format.dwHeight == kHeight;
    // A width of 0 means that no format has been set yet. The number of buffers is not compared,
    // so the fake's own format gives a single picture even with two buffers.
    if (m_format.dwWidth == 0 || own) return new FakeFrame;
    return new FakeFrame(m_format, m_format.dwNbBuffers == 2 || m_interlace == ZTCI_SEPARATE_FIELDS);
}

int FakeDisplay::updateSurface(IFrame* frame, bool& secondFieldPending) {
    std::lock_guard<std::mutex> lock(m_mutex);
    SurfaceAnswer answer;
    // When the script is empty or used up, a default SurfaceAnswer is given.
    if (!m_script.empty()) {
        answer = m_script.front();
        m_script.pop_front();
    }
    // Read before the clock is advanced, so a recorded time is the start of the draw and not its
    // end.
    const std::uint64_t at = zt_renderer::preciseNow();
    m_draws.push_back({at, frame->getFrameNumber(), frame->getTimestamp(), frame->isSecondFieldPending()});
    // Plays the duration of the draw on the manual clock. Without a manual clock the scripted
    // duration has no effect.
    if (m_clock && answer.drawUs) m_clock->advance(answer.drawUs);
    secondFieldPending = answer.secondFieldPending;
    return answer.result;
}

ZTCIRawFrameFormat fakeFormat(unsigned nbBuffers) {
    ZTCIRawFrameFormat f{};
    f.dwFormat = ZTCI_WINDOWS_BGR32;
    f.dwNbBuffers = nbBuffers;
    f.dwWidth = FakeDisplay::kWidth;
    f.dwHeight = FakeDisplay::kHeight;
    // An alignment of 1 for each of the three planes asks for no padding.
    for (int i = 0; i < 3; ++i) f.adwMinAlign[i] = f.adwAllocAlign[i] = 1;
    return f;
}

}  // namespace renderer_test
