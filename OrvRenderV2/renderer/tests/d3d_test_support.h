// What the tests of the Direct3D display share: a display whose thread is
// stepped tick by tick, frames written as the decoder writes them, planar
// pictures, and the software Direct3D's hooks put back after every test.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "d3ddisplay.h"
#include "gdi_test_support.h"
#include "platform/d3d9/d3d9.h"
#include "fake_display.h"
#include "JLog.h"
#include "jdiag.h"
#include "renderer_test_support.h"

namespace renderer_test {

// The software Direct3D as every test finds it: default traits, no fault
// plan, the drawing pool on the calling thread; and every Release the
// display and device make reaches 0 (each one that leaves references logs
// the assertion "uReferences == 0", counted here).
class D3DHooks {
public:
    D3DHooks() {
        reset();
        s_unreleased = 0;
        s_previous = zt_utils::setDiagnosticSink(&countUnreleased);
    }
    ~D3DHooks() {
        reset();
        zt_utils::setDiagnosticSink(s_previous);
        EXPECT_EQ(s_unreleased.load(), 0) << "Releases that left references";
    }
    static void reset() {
        zt_platform::d3d9::clearFaultPlan();
        zt_platform::d3d9::resetAdapterTraits();
        zt_platform::d3d9::setKernelThreads(1);
    }

private:
    static void countUnreleased(int level, const char* className, const char* file, int line, const char* text) {
        if (std::strstr(text, "uReferences == 0")) ++s_unreleased;
        (s_previous ? s_previous : zt_utils::logDiagnostic)(level, className, file, line, text);
    }
    static inline std::atomic<int> s_unreleased{0};
    static inline zt_utils::DiagnosticSink s_previous = nullptr;
};

inline ZTCIRawFrameFormat d3dFormat(unsigned colour, int width, int height, unsigned buffers = 1) {
    return gdiFormat(colour, width, height, buffers);
}

// A Direct3D display on its own thread, stepped by hand: frames written as
// the decoder writes them, each tick shows one presentation (best effort),
// and the result of every draw is kept.
class TestD3DDisplay : public Direct3DDisplay {
public:
    TestD3DDisplay(ZTRenderer::INotificationRecipient* recipient, HWND window, int deinterlacing, int version,
                   int aspect = AR_STRETCH)
        : Direct3DDisplay(recipient, window, 1.0, 0, 0, 100, 100, RGB(0, 0, 0), aspect, deinterlacing, version) {
        setTickSource(&m_ticks);
        setJitterControlAlgorithm(kVideoKindBestEffort);
    }
    // The ticks are this class's: the thread ends, and the display's own
    // stop finds no source, before they go.
    ~TestD3DDisplay() override {
        stopRendering();
        setTickSource(nullptr);
    }

    // Starts the thread on the format (it allocates the frames): the frame
    // count held. Separate fields come at 50 a second (field display), the
    // rest at 25 pictures.
    unsigned start(const ZTCIRawFrameFormat& format, int interlace, double rate = 0) {
        if (rate == 0) rate = interlace == ZTCI_SEPARATE_FIELDS ? 50 : 25;
        setFrameFormatAndFrequency(format, interlace, rate, nullptr);
        return static_cast<unsigned>(frameCount());
    }
    void setWeaveSwitch(bool weave) { m_bWeave = weave; }

    // The writer's next frame: fill(top, bottom) writes its fields; false
    // when no frame could be had.
    template <class Fill>
    bool write(Fill&& fill) {
        zt_ci::RawVideoFrame* top = nullptr;
        zt_ci::RawVideoFrame* bottom = nullptr;
        int width = 0, rows = 0;
        bool noFrame = false;
        const bool locked = lockFields(top, bottom, width, rows, noFrame);
        m_noFrame = noFrame;
        if (!locked) return false;
        fill(top, bottom);
        return unlockFields(FrameDescriptor(40000 * ++m_written, 0, 0, 0, 10, 0, 0), true);
    }
    bool writeEmpty() {
        return write([](zt_ci::RawVideoFrame*, zt_ci::RawVideoFrame*) {});
    }
    // A frame number skipped, as a frame the writer gave back.
    void skip() {
        zt_ci::RawVideoFrame* top = nullptr;
        zt_ci::RawVideoFrame* bottom = nullptr;
        int width = 0, rows = 0;
        bool noFrame = false;
        if (lockFields(top, bottom, width, rows, noFrame)) cancelFrame();
    }
    // One tick: the result of the draw it made (-100 when none), whether a
    // second field is pending.
    int tick(bool* secondPending = nullptr) {
        m_lastResult = -100;
        EXPECT_TRUE(m_ticks.tick(m_clock, 20000));
        if (secondPending) *secondPending = m_lastPending;
        return m_lastResult;
    }
    int updateSurface(IFrame* frame, bool& secondFieldPending) override {
        m_lastResult = Direct3DDisplay::updateSurface(frame, secondFieldPending);
        m_lastPending = secondFieldPending;
        return m_lastResult;
    }
    IFrame* lastFrame() const { return m_pLastDisplayedFrame; }
    // Whether the last write was told there is no frame to be had.
    bool lastNoFrame() const { return m_noFrame; }
    ManualClock& clock() { return m_clock; }

private:
    ManualClock m_clock;
    ManualTicks m_ticks;
    int m_written = 0;
    bool m_noFrame = false;
    std::atomic<int> m_lastResult{-100};
    std::atomic<bool> m_lastPending{false};
};

// Writes a plane of w x h bytes from values (row-major) at pitch.
inline void writePlane(std::uint8_t* plane, int pitch, int w, int h, const std::vector<std::uint8_t>& values) {
    ASSERT_NE(plane, nullptr);
    for (int y = 0; y < h; ++y) std::memcpy(plane + static_cast<std::ptrdiff_t>(pitch) * y, values.data() + y * w, w);
}

// A YUV 4:2:0 picture: Y w x h, U and V (w/2) x (h/2).
struct Yuv420 {
    int width = 0, height = 0;
    std::vector<std::uint8_t> y, u, v;
    // The lines of a field: every second row from first (chroma likewise).
    Yuv420 field(int first) const {
        Yuv420 f{width, height / 2, {}, {}, {}};
        for (int r = first; r < height; r += 2)
            f.y.insert(f.y.end(), y.begin() + r * width, y.begin() + (r + 1) * width);
        const int cw = width / 2;
        for (int r = first; r < height / 2; r += 2) {
            f.u.insert(f.u.end(), u.begin() + r * cw, u.begin() + (r + 1) * cw);
            f.v.insert(f.v.end(), v.begin() + r * cw, v.begin() + (r + 1) * cw);
        }
        return f;
    }
};

inline Yuv420 randomYuv(int width, int height, unsigned seed) {
    Yuv420 p{width, height, {}, {}, {}};
    std::mt19937 random(seed);
    p.y.resize(static_cast<std::size_t>(width) * height);
    p.u.resize(static_cast<std::size_t>(width / 2) * (height / 2));
    p.v.resize(p.u.size());
    for (auto& b : p.y) b = static_cast<std::uint8_t>(16 + random() % 220);
    for (auto& b : p.u) b = static_cast<std::uint8_t>(16 + random() % 224);
    for (auto& b : p.v) b = static_cast<std::uint8_t>(16 + random() % 224);
    return p;
}

// Writes the picture into a raw IYUV frame (each plane at its pitch).
inline void writeYuv(const Yuv420& p, zt_ci::RawVideoFrame* frame) {
    ASSERT_NE(frame, nullptr);
    writePlane(frame->getPlane(0), frame->getPitch(0), p.width, p.height, p.y);
    writePlane(frame->getPlane(1), frame->getPitch(1), p.width / 2, p.height / 2, p.u);
    writePlane(frame->getPlane(2), frame->getPitch(2), p.width / 2, p.height / 2, p.v);
}

// The render target's pixels (0x00RRGGBB, top row first) through the
// display's snapshot.
inline std::vector<std::uint32_t> renderTargetPixels(Direct3DDisplay& display, int* width = nullptr,
                                                     int* height = nullptr) {
    int w = 0, h = 0, pitch = 0, bpp = 0;
    std::uint8_t* bits = nullptr;
    bool owns = false;
    std::vector<std::uint32_t> out;
    if (!display.device() || !display.device()->getSnapshot(false, w, h, bits, pitch, bpp, owns)) return out;
    out.resize(static_cast<std::size_t>(w) * h);
    std::memcpy(out.data(), bits, out.size() * 4);
    if (owns) delete[] bits;
    if (width) *width = w;
    if (height) *height = h;
    return out;
}

}  // namespace renderer_test
