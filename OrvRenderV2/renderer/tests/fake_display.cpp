#include "fake_display.h"

#include <chrono>
#include <stdexcept>

namespace renderer_test {

namespace {

constexpr auto kTickWait = std::chrono::seconds(5);

// A frame over a plain buffer of BGR32 rows.
class FakeFrame : public IDisplay::IFrame {
public:
    FakeFrame() : m_pixels(static_cast<std::size_t>(FakeDisplay::kWidth) * FakeDisplay::kHeight * 4, 0) {
        m_pTopField = new zt_ci::RawVideoFrame(ZTCI_BGR32, FakeDisplay::kWidth, FakeDisplay::kHeight, m_pixels.data(),
                                               FakeDisplay::kWidth * 4);
        m_iWidth = FakeDisplay::kWidth;
        m_iRows = FakeDisplay::kHeight;
    }
    void lock() override { ++m_locks; }
    void unlock() override { ++m_unlocks; }
    std::uint8_t* pixels() { return m_pixels.data(); }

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
    m_woken = false;
}

bool ManualTicks::waitTick() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_inWait = true;
    m_changed.notify_all();
    m_changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return m_pending > 0 || m_woken; });
    m_inWait = false;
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
void RecordingRecipient::onFrameDisplayed(const FrameDescriptor* descriptor) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_displayed.push_back(descriptor->timestamp);
}
void RecordingRecipient::onDecoderNotFound(int) {}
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
    freeFrameBuffer();
}

void FakeDisplay::script(std::vector<SurfaceAnswer> answers) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_script.assign(answers.begin(), answers.end());
}

std::vector<Draw> FakeDisplay::draws() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_draws;
}

FakeDisplay::QueueView FakeDisplay::view() {
    zt_renderer::RankedLock queue(m_queueLock);
    QueueView v;
    v.frames = static_cast<int>(m_vecFrames.size());
    for (IFrame* f : m_vecFrames) {
        if (f->isFree()) ++v.free;
        if (f->isLockedByWriter()) ++v.writerLocked;
        if (f->isLockedByReader()) ++v.readerLocked;
        if (f->isLockedByWriter() && f->isLockedByReader()) ++v.bothLocked;
        if (!f->isFree() && !f->isLockedByWriter()) v.queuedNumbers.push_back(f->getFrameNumber());
    }
    return v;
}

IDisplay::IFrame* FakeDisplay::lastDisplayed() {
    zt_renderer::RankedLock queue(m_queueLock);
    return m_pLastDisplayedFrame;
}

bool FakeDisplay::write(std::uint64_t timestamp, bool display) {
    zt_ci::RawVideoFrame* top = nullptr;
    zt_ci::RawVideoFrame* bottom = nullptr;
    int width = 0, rows = 0;
    bool noFrame = false;
    if (!lockFields(top, bottom, width, rows, noFrame)) return false;
    if (top && top->getPlane(0)) top->getPlane(0)[0] = static_cast<std::uint8_t>(timestamp);
    FrameDescriptor descriptor(timestamp, 0, 0, 0, 100, 0, 0);
    return unlockFields(descriptor, display);
}

bool FakeDisplay::hasLastImage() { return lastDisplayed() != nullptr; }

void FakeDisplay::getWindowSize(int& width, int& height) {
    width = kWidth;
    height = kHeight;
}

void FakeDisplay::retrieveSupportedColors(std::vector<std::uint32_t>& colors) { colors.push_back(ZTCI_WINDOWS_BGR32); }

void FakeDisplay::resetDisplayDevice() {
    ++m_resets;
    IDisplay::resetDisplayDevice();
}

bool FakeDisplay::getFrameInfo(IFrame* frame, int& width, int& height, std::uint8_t*& bits, int& rowBytes,
                               int& bitCount, bool& ownsBits) {
    width = kWidth;
    height = kHeight;
    bits = static_cast<FakeFrame*>(frame)->pixels();
    rowBytes = kWidth * 4;
    bitCount = 32;
    ownsBits = false;
    return true;
}

IDisplay::IFrame* FakeDisplay::createFrame() {
    if (m_throwInCreate) throw std::runtime_error("no memory for frames");
    const int n = ++m_created;
    if (m_failCreateFrom != 0 && n >= m_failCreateFrom) return nullptr;
    return new FakeFrame;
}

int FakeDisplay::updateSurface(IFrame* frame, bool& secondFieldPending) {
    std::lock_guard<std::mutex> lock(m_mutex);
    SurfaceAnswer answer;
    if (!m_script.empty()) {
        answer = m_script.front();
        m_script.pop_front();
    }
    const std::uint64_t at = zt_renderer::preciseNow();
    m_draws.push_back({at, frame->getFrameNumber(), frame->getTimestamp(), frame->isSecondFieldPending()});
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
    for (int i = 0; i < 3; ++i) f.adwMinAlign[i] = f.adwAllocAlign[i] = 1;
    return f;
}

}  // namespace renderer_test
