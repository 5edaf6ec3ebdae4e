// What the tests of the GDI display and the OSD drawing share: a visible
// top-level window of the headless presenter, pictures of known pixels and
// their writing into frame fields the way the raw converter writes the
// bottom-up colours, the GDI formats, and pixman's picture of a frame drawn
// into the window.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "RawVideoFrame.h"
#include "ZTCodecInterface.h"
#include "idisplay.h"
#include "platform/graphics/presenter.h"
#include "platform/graphics/win_gdi.h"
#include "platform/graphics/win_paint.h"
#include "platform/win_window.h"
#include "tests/support/pixel_oracles.h"

namespace renderer_test {

inline LRESULT quietProcedure(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    // No background erase: what the display drew stays.
    if (m == WM_ERASEBKGND) return 1;
    if (m == WM_PAINT) {
        PAINTSTRUCT ps;
        BeginPaint(w, &ps);
        EndPaint(w, &ps);
        return 0;
    }
    return DefWindowProcA(w, m, wp, lp);
}

// A visible top-level window of the calling thread, of width x height.
class TestWindow {
public:
    TestWindow(int width, int height) {
        static const bool registered = [] {
            WNDCLASSA c{};
            c.lpfnWndProc = &quietProcedure;
            c.lpszClassName = "ZtRendererTestWindow";
            return RegisterClassA(&c) != 0;
        }();
        (void)registered;
        m_window = CreateWindowExA(0, "ZtRendererTestWindow", "", WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr,
                                   nullptr, nullptr, nullptr);
        EXPECT_NE(m_window, nullptr);
        zt_platform::runPendingMessages();
    }
    ~TestWindow() { DestroyWindow(m_window); }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    HWND handle() const { return m_window; }
    void resize(int width, int height) {
        SetWindowPos(m_window, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
        zt_platform::runPendingMessages();
    }
    // The surface's BGR, top row first (the top byte left out).
    std::vector<std::uint32_t> pixels() const {
        zt_platform::SurfacePixels s;
        EXPECT_TRUE(zt_platform::readWindowSurface(m_window, &s));
        for (auto& p : s.pixels) p &= 0xFFFFFF;
        return s.pixels;
    }
    // Paints the whole client area one colour through a DC.
    void fill(COLORREF colour) const {
        HDC dc = GetDC(m_window);
        RECT r{};
        GetClientRect(m_window, &r);
        HBRUSH b = CreateSolidBrush(colour);
        FillRect(dc, &r, b);
        DeleteObject(b);
        ReleaseDC(m_window, dc);
    }

private:
    HWND m_window = nullptr;
};

// A picture as BGRX words, top row first: noise over gradients, so that
// every pixel differs from its neighbours.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    // Every second row from `first`: a field of a woven picture.
    Picture field(int first) const {
        Picture f{width, height / 2, {}};
        for (int y = first; y < height; y += 2)
            f.pixels.insert(f.pixels.end(), pixels.begin() + y * width, pixels.begin() + (y + 1) * width);
        return f;
    }
};

inline Picture testPicture(int width, int height, unsigned seed) {
    Picture p{width, height, {}};
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            p.pixels.push_back((random() & 0x3F3F3F) + static_cast<std::uint32_t>(x * 191 / width) +
                               (static_cast<std::uint32_t>(y * 191 / height) << 8) +
                               (static_cast<std::uint32_t>((x + y) % 64) << 16));
    return p;
}

// Writes the picture into a field picture, rows bottom-up, as the raw
// converter writes 'bgr4' and 'bgr3'.
inline void writeBottomUp(const Picture& p, zt_ci::RawVideoFrame* field, int bitCount) {
    ASSERT_NE(field, nullptr);
    ASSERT_NE(field->getPlane(0), nullptr);
    for (int y = 0; y < p.height; ++y) {
        std::uint8_t* row = field->getPlane(0) + static_cast<std::ptrdiff_t>(p.height - 1 - y) * field->getPitch(0);
        for (int x = 0; x < p.width; ++x) std::memcpy(row + x * bitCount / 8, &p.pixels[y * p.width + x], bitCount / 8);
    }
}

// A DIB's memory of the picture: rows bottom-up, DWORD-aligned.
inline std::vector<std::uint8_t> bottomUpMemory(const Picture& p, int bitCount) {
    const int stride = dibRowBytes(p.width, bitCount);
    std::vector<std::uint8_t> m(static_cast<std::size_t>(stride) * p.height, 0);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            std::memcpy(m.data() + static_cast<std::size_t>(p.height - 1 - y) * stride + x * bitCount / 8,
                        &p.pixels[y * p.width + x], bitCount / 8);
    return m;
}

inline ZTCIRawFrameFormat gdiFormat(unsigned colour, int width, int height, unsigned nbBuffers = 1) {
    ZTCIRawFrameFormat f{};
    f.dwFormat = colour;
    f.dwNbBuffers = nbBuffers;
    f.dwWidth = static_cast<unsigned>(width);
    f.dwHeight = static_cast<unsigned>(height);
    for (int i = 0; i < 3; ++i) f.adwMinAlign[i] = f.adwAllocAlign[i] = 4;
    return f;
}

// What the window shows of a picture drawn by the GDI display: its rows
// bottom-up under a top-down header, drawn from the destination's bottom
// edge (upright), the source rectangle counted from the picture's top; the
// bands around the destination in the background colour when the mode
// draws them.
inline std::vector<std::uint32_t> expectedWindow(const Picture& p, int bitCount, const RECT& src, const RECT& dst,
                                                 int windowWidth, int windowHeight, bool bands, COLORREF background,
                                                 pixman_filter_t filter) {
    const std::vector<std::uint8_t> memory = bottomUpMemory(p, bitCount);
    std::vector<std::uint32_t> out =
        zt_test::pixmanStretch(memory.data(), p.width, p.height, dibRowBytes(p.width, bitCount), bitCount, windowWidth,
                               windowHeight, dst.left, dst.bottom, dst.right - dst.left, dst.top - dst.bottom, src.left,
                               p.height - src.bottom, src.right - src.left, src.bottom - src.top, filter);
    const std::uint32_t band = GetBValue(background) | (GetGValue(background) << 8) | (GetRValue(background) << 16);
    for (int y = 0; y < windowHeight; ++y)
        for (int x = 0; x < windowWidth; ++x) {
            std::uint32_t& v = out[static_cast<std::size_t>(y) * windowWidth + x];
            const bool inside = x >= dst.left && x < dst.right && y >= dst.top && y < dst.bottom;
            v = inside ? v & 0xFFFFFF : bands ? band : v & 0xFFFFFF;
        }
    return out;
}

// How many pixels differ by more than tolerance in a channel, and the first.
inline int countDifferences(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b, int tolerance,
                            std::size_t* first = nullptr) {
    if (a.size() != b.size()) return -1;
    int n = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        for (int c = 0; c < 24; c += 8) {
            const int d = static_cast<int>((a[i] >> c) & 0xFF) - static_cast<int>((b[i] >> c) & 0xFF);
            if (d > tolerance || d < -tolerance) {
                if (n == 0 && first) *first = i;
                ++n;
                break;
            }
        }
    return n;
}

// The OSD text the screenshot tests show: a camera's caption at the top
// left, white on half-transparent grey.
inline OsdTextItem cameraCaption() {
    OsdTextItem text;
    text.text = u"Camera 1  2026-01-05 12:00:00";
    text.x = 2;
    text.y = 2;
    text.fontSize = 10;
    text.faceName = "Arial";
    text.transparency = 50;
    text.backgroundColor = RGB(0x64, 0x64, 0x64);
    text.textColor = RGB(255, 255, 255);
    return text;
}

// The newest picture the headless presenter wrote of a window into the
// folder ZT_SCREENSHOT_DIR named ("<handle>-<n>.png", n counting up); empty
// when there is none.
inline std::string newestScreenshot(const std::string& folder) {
    std::string newest;
    long highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        const std::size_t dash = name.rfind('-');
        if (dash == std::string::npos) continue;
        const long n = std::strtol(name.c_str() + dash + 1, nullptr, 10);
        if (n > highest) highest = n, newest = entry.path().string();
    }
    return newest;
}

}  // namespace renderer_test
