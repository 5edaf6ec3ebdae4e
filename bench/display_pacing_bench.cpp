// Display pacing on the real clock: a writer feeds 704 x 576 pictures at 25
// per second (timestamps 40 ms apart) into a display with the regulation
// algorithm and the waitable timer; each draw notes the performance
// counter. Printed: the deviation of the intervals between draws beside the
// deviation of the writer's own feed intervals, from the same run.
//
//   display_pacing_bench [seconds]     (default 30)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "idisplay.h"
#include "platform/win_thread.h"
#include "renderer_clock.h"

namespace {

constexpr int kWidth = 704;
constexpr int kHeight = 576;

class PictureFrame : public IDisplay::IFrame {
public:
    PictureFrame() : m_pixels(static_cast<std::size_t>(kWidth) * kHeight * 4) {
        m_pTopField = new zt_ci::RawVideoFrame(ZTCI_BGR32, kWidth, kHeight, m_pixels.data(), kWidth * 4);
        m_iWidth = kWidth;
        m_iRows = kHeight;
    }
    void lock() override {}
    void unlock() override {}

private:
    std::vector<std::uint8_t> m_pixels;
};

// Draws nothing; notes when it was asked to.
class TimingDisplay : public IDisplay {
public:
    TimingDisplay() : IDisplay(nullptr, nullptr, 1.0, 0, 0, 0, 0, 0, 0, DEM_WEAVE_OR_HYBRID) {}
    ~TimingDisplay() override {
        stopRendering();
        freeFrameBuffer();
    }
    std::vector<std::uint64_t> draws() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_draws;
    }

    void duplicateField(zt_ci::RawVideoFrame*, zt_ci::RawVideoFrame*) override {}
    bool hasLastImage() override { return false; }
    bool drawLastImage() override { return false; }
    void getWindowSize(int& w, int& h) override {
        w = kWidth;
        h = kHeight;
    }
    void retrieveSupportedColors(std::vector<std::uint32_t>& colors) override { colors.push_back(ZTCI_BGR32); }
    void stopForWindowUpdate() override {}
    bool getFrameInfo(IFrame*, int& w, int& h, std::uint8_t*& bits, int& rowBytes, int& bitCount,
                      bool& ownsBits) override {
        w = kWidth;
        h = kHeight;
        bits = nullptr;
        rowBytes = kWidth * 4;
        bitCount = 32;
        ownsBits = false;
        return false;
    }
    IFrame* createFrame() override { return new PictureFrame; }
    int updateSurface(IFrame*, bool& secondFieldPending) override {
        secondFieldPending = false;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_draws.push_back(zt_renderer::preciseNow());
        return 0;
    }

private:
    std::mutex m_mutex;
    std::vector<std::uint64_t> m_draws;
};

// Population deviation of the intervals between successive instants (ms).
double intervalDeviationMs(const std::vector<std::uint64_t>& t) {
    if (t.size() < 3) return 0;
    std::vector<double> d;
    for (std::size_t i = 1; i < t.size(); ++i) d.push_back(static_cast<double>(t[i] - t[i - 1]) / 1000.0);
    double mean = 0;
    for (double x : d) mean += x;
    mean /= static_cast<double>(d.size());
    double sum = 0;
    for (double x : d) sum += (x - mean) * (x - mean);
    return std::sqrt(sum / static_cast<double>(d.size()));
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    const int frames = seconds * 25;
    TimingDisplay display;
    ZTCIRawFrameFormat format{};
    format.dwFormat = ZTCI_BGR32;
    format.dwNbBuffers = 1;
    format.dwWidth = kWidth;
    format.dwHeight = kHeight;
    for (int i = 0; i < 3; ++i) format.adwMinAlign[i] = format.adwAllocAlign[i] = 1;
    display.setJitterControlAlgorithm(kVideoKindRegulation);

    std::vector<std::uint64_t> feeds;
    const std::uint64_t base = 3000000000000ull;
    const std::uint64_t start = zt_renderer::preciseNow();
    for (int i = 0; i < frames; ++i) {
        // The writer's own schedule: one picture every 40 ms from the start.
        const std::uint64_t due = start + static_cast<std::uint64_t>(i) * 40000;
        for (std::uint64_t now = zt_renderer::preciseNow(); now < due; now = zt_renderer::preciseNow())
            std::this_thread::sleep_for(std::chrono::microseconds(due - now > 2000 ? due - now - 1000 : 100));
        display.setFrameFormatAndFrequency(format, ZTCI_PROGRESSIVE, 25.0, nullptr);
        zt_ci::RawVideoFrame *top = nullptr, *bottom = nullptr;
        int width = 0, rows = 0;
        bool noFrame = false;
        feeds.push_back(zt_renderer::preciseNow());
        if (display.lockFields(top, bottom, width, rows, noFrame)) {
            if (top && top->getPlane(0)) top->getPlane(0)[0] = static_cast<std::uint8_t>(i);
            display.unlockFields(FrameDescriptor(base + static_cast<std::uint64_t>(i) * 40000, i, 0, 0, 0, 0, 0), true);
        }
    }
    Sleep(500);
    display.stopRendering();
    std::vector<std::uint64_t> draws = display.draws();
    // The first seconds belong to the algorithm's learning of the delay.
    const std::size_t skip = draws.size() > 150 ? 75 : 0;
    std::vector<std::uint64_t> settled(draws.begin() + static_cast<long>(skip), draws.end());
    std::printf("display pacing, %d s at 25 pictures per second (704 x 576, regulation, waitable timer)\n", seconds);
    std::printf("  pictures fed %zu, drawn %zu (after the first 3 s: %zu)\n", feeds.size(), draws.size(),
                settled.size());
    std::printf("  interval deviation: display %.3f ms   writer's feed %.3f ms   (goal: display below 2 ms)\n",
                intervalDeviationMs(settled), intervalDeviationMs(feeds));
    return 0;
}
