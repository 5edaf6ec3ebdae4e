// Window surfaces and painting: surfaces per visible top-level window, the
// clip of children and siblings, resizing, and WM_PAINT's place among the
// messages.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/graphics/presenter.h"
#include "platform/graphics/surface_internal.h"
#include "platform/graphics/win_paint.h"
#include "platform/win_window.h"
#include "test_windows.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using testwin::Handler;

// These cases read surfaces in memory whatever display the machine has.
const bool g_headless = setenv("ZT_DISPLAY", "headless", 1) == 0;

// Dispatches what is pending (WM_PAINT leaves only once a window is valid).
void drain() { zt_platform::runPendingMessages(); }

// Fills everything a window may draw on with one colour, straight through
// the surface seam.
void fillThrough(HWND window, std::uint32_t colour) {
    // The clip rectangles are in the coordinates of the top-level window's surface, the same ones
    // that index t.pixels, so a child is filled without adding t.origin. If the lock fails,
    // ASSERT_TRUE returns from this helper alone and the calling test runs on.
    ztproc::DrawTarget t;
    ASSERT_TRUE(ztproc::lockWindowTarget(window, FALSE, &t));
    for (const RECT& r : t.clip)
        for (LONG y = r.top; y < r.bottom; ++y)
            for (LONG x = r.left; x < r.right; ++x) t.pixels[y * t.stride + x] = colour;
    // TRUE goes with a lock under which pixels were written; the ancestor clip test, which just
    // looks at the target, passes FALSE.
    ztproc::unlockWindowTarget(window, TRUE);
}

// Coordinates are those of the surface, whose rows are packed at s.width, and must not be
// negative. Past the right or bottom edge the result is 0xDEADBEEF, a colour no fill here uses, so
// an equality check fails instead of reading outside the vector. An EXPECT_NE would pass on it, so
// assert the surface size before using one.
std::uint32_t pixelAt(HWND window, int x, int y) {
    zt_platform::SurfacePixels s;
    EXPECT_TRUE(zt_platform::readWindowSurface(window, &s));
    if (x >= s.width || y >= s.height) return 0xDEADBEEF;
    return s.pixels[static_cast<std::size_t>(y) * s.width + x];
}

TEST(WindowSurface, OnlyVisibleTopLevelWindowsOwnASurfaceOfTheirClientSize) {
    Handler h;
    HWND w = testwin::makeAt(&h, WS_POPUP, 30, 40, 64, 48);
    zt_platform::SurfacePixels s;
    // While the window is hidden there is nothing to read and nothing to lock; showing it brings
    // the surface and hiding it takes the surface away again.
    EXPECT_FALSE(zt_platform::readWindowSurface(w, &s));
    ztproc::DrawTarget t;
    EXPECT_FALSE(ztproc::lockWindowTarget(w, FALSE, &t));
    ShowWindow(w, SW_SHOW);
    ASSERT_TRUE(zt_platform::readWindowSurface(w, &s));
    EXPECT_EQ(s.width, 64);
    EXPECT_EQ(s.height, 48);
    EXPECT_EQ(s.pixels.size(), 64u * 48u);
    ShowWindow(w, SW_HIDE);
    EXPECT_FALSE(zt_platform::readWindowSurface(w, &s));
    DestroyWindow(w);
    drain();
}

TEST(WindowSurface, ResizingKeepsTheOldContentTopLeftAndInvalidates) {
    Handler h;
    HWND w = testwin::makeAt(&h, WS_POPUP | WS_VISIBLE, 0, 0, 20, 10);
    fillThrough(w, 0x00112233);
    // Clears the invalid area left by showing and filling, so that the update rectangle read below
    // comes from the resize.
    ValidateRect(w, nullptr);
    ASSERT_TRUE(MoveWindow(w, 0, 0, 40, 30, TRUE));
    zt_platform::SurfacePixels s;
    ASSERT_TRUE(zt_platform::readWindowSurface(w, &s));
    ASSERT_EQ(s.width, 40);
    ASSERT_EQ(s.height, 30);
    // The old content covered x 0 to 19 and y 0 to 9. (19, 9) is its last pixel, while (20, 9) and
    // (19, 10) are the first ones beyond its right and bottom edges.
    EXPECT_EQ(pixelAt(w, 0, 0), 0x00112233u);
    EXPECT_EQ(pixelAt(w, 19, 9), 0x00112233u);
    EXPECT_NE(pixelAt(w, 20, 9), 0x00112233u);
    EXPECT_NE(pixelAt(w, 19, 10), 0x00112233u);
    RECT u{};
    EXPECT_TRUE(GetUpdateRect(w, &u, FALSE));
    EXPECT_EQ(u.right, 40);
    EXPECT_EQ(u.bottom, 30);
    DestroyWindow(w);
    drain();
}

TEST(WindowSurface, ClipChildrenAndClipSiblingsKeepDrawingOutOfOtherWindows) {
    Handler h;
    struct Case {
        const char* what;
        DWORD parentStyle;
        DWORD lowerStyle;
        bool parentReachesChild;   // the parent's fill covers (15, 15), inside the lower child
        bool lowerReachesOverlap;  // the lower child's fill covers (35, 35), under the upper child
    };
    const Case cases[] = {
        {"no clip styles", 0, 0, true, true},
        {"WS_CLIPCHILDREN", WS_CLIPCHILDREN, 0, false, true},
        {"WS_CLIPSIBLINGS", 0, WS_CLIPSIBLINGS, true, false},
        {"both", WS_CLIPCHILDREN, WS_CLIPSIBLINGS, false, false},
    };
    for (const Case& c : cases) {
        // The lower child covers 10 to 50 on both axes and the upper one 30 to 70, so they overlap
        // from 30 to 50. (5, 5) belongs to the parent alone, (15, 15) lies in the lower child
        // alone, (35, 35) in both and (60, 60) in the upper alone.
        HWND parent = testwin::makeAt(&h, WS_POPUP | WS_VISIBLE | c.parentStyle, 0, 0, 100, 80);
        HWND lower = testwin::makeAt(&h, WS_CHILD | WS_VISIBLE | c.lowerStyle, 10, 10, 40, 40, parent);
        HWND upper = testwin::makeAt(&h, WS_CHILD | WS_VISIBLE, 30, 30, 40, 40, parent);  // made later: above
        // The lower child must draw after the upper one: only then does the overlap show whether
        // WS_CLIPSIBLINGS held it back. Children draw into the parent's surface, which is why the
        // pixels are read through the parent.
        fillThrough(parent, 0x00AA0000);
        fillThrough(upper, 0x0000BB00);
        fillThrough(lower, 0x000000CC);
        EXPECT_EQ(pixelAt(parent, 5, 5), 0x00AA0000u) << c.what;
        EXPECT_EQ(pixelAt(parent, 60, 60), 0x0000BB00u) << c.what;
        EXPECT_EQ(pixelAt(parent, 35, 35), c.lowerReachesOverlap ? 0x000000CCu : 0x0000BB00u) << c.what;
        // The parent drew first: what remains of it inside the lower child
        // shows only where the child did not draw, so paint the parent again.
        fillThrough(parent, 0x00AA0000);
        EXPECT_EQ(pixelAt(parent, 15, 15), c.parentReachesChild ? 0x00AA0000u : 0x000000CCu) << c.what;
        // Destroying the parent destroys both children too, so the next case starts with fresh
        // windows.
        DestroyWindow(parent);
    }
    drain();
}

TEST(WindowSurface, AChildIsClippedToEveryAncestorsClientArea) {
    Handler h;
    HWND top = testwin::makeAt(&h, WS_POPUP | WS_VISIBLE, 0, 0, 50, 50);
    HWND middle = testwin::makeAt(&h, WS_CHILD | WS_VISIBLE, 10, 10, 20, 20, top);
    HWND inner = testwin::makeAt(&h, WS_CHILD | WS_VISIBLE, 5, 5, 100, 100, middle);
    ztproc::DrawTarget t;
    ASSERT_TRUE(ztproc::lockWindowTarget(inner, FALSE, &t));
    // The origin adds up the offsets of the parents: 10 + 5 = 15. The inner window would reach
    // 115, but the middle one ends at 10 + 20 = 30, before the top one's 50, so the clip is 15 to
    // 30.
    EXPECT_EQ(t.origin.x, 15);
    EXPECT_EQ(t.origin.y, 15);
    ASSERT_EQ(t.clip.size(), 1u);
    EXPECT_EQ((std::vector<LONG>{t.clip[0].left, t.clip[0].top, t.clip[0].right, t.clip[0].bottom}),
              (std::vector<LONG>{15, 15, 30, 30}));
    EXPECT_EQ(t.topLevel, top);
    ztproc::unlockWindowTarget(inner, FALSE);
    // A hidden ancestor does not make the lock fail, as a hidden top-level window does; it leaves
    // an empty clip, and the lock still needs its unlock.
    ShowWindow(middle, SW_HIDE);
    ASSERT_TRUE(ztproc::lockWindowTarget(inner, FALSE, &t));
    EXPECT_TRUE(t.clip.empty());
    ztproc::unlockWindowTarget(inner, FALSE);
    DestroyWindow(top);
    drain();
}

TEST(Painting, OneWmPaintPerInvalidWindowAfterPostedMessagesAndBeforeTimers) {
    zt_platform::ManualMessageClock clock(1000);
    zt_platform::setMessageClock(&clock);
    std::vector<std::pair<HWND, UINT>> order;
    Handler h = [&](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == WM_PAINT || m == WM_TIMER || m == WM_APP) order.emplace_back(w, m);
        return DefWindowProcA(w, m, wp, lp);
    };
    HWND a = testwin::makeAt(&h, WS_POPUP | WS_VISIBLE, 0, 0, 30, 30);
    HWND b = testwin::makeAt(&h, WS_POPUP | WS_VISIBLE, 40, 0, 30, 30);
    drain();  // the first paints, from showing
    order.clear();
    ASSERT_TRUE(SetTimer(a, 7, 10, nullptr));
    // The timer's 10 ms have passed once the clock moves 20, so it is due before the first message
    // is fetched.
    clock.advance(20);
    RECT part{1, 1, 5, 5};
    // Window a is invalidated twice yet must get a single WM_PAINT, and the message posted last
    // must come out first.
    InvalidateRect(a, &part, FALSE);
    InvalidateRect(a, nullptr, TRUE);
    InvalidateRect(b, &part, FALSE);
    PostMessageA(b, WM_APP, 0, 0);
    MSG m;
    // The limit of four matches the expected messages and ends the loop even if a window stayed
    // invalid and kept yielding WM_PAINT.
    for (int i = 0; i < 4 && PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE); ++i) DispatchMessageA(&m);
    EXPECT_EQ(order, (std::vector<std::pair<HWND, UINT>>{{b, WM_APP}, {a, WM_PAINT}, {b, WM_PAINT}, {a, WM_TIMER}}));
    KillTimer(a, 7);
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));  // painted windows stay valid
    DestroyWindow(a);
    DestroyWindow(b);
    // The clock is a local of this test, so the message layer must let go of it before the test
    // returns.
    zt_platform::setMessageClock(nullptr);
}

TEST(Painting, BeginPaintTellsTheRegionAndSendsWmEraseBkgndOnlyWhenAnEraseIsPending) {
    int erases = 0;
    Handler h = [&](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        // Returning nonzero reports the background as erased, which clears the pending erase.
        if (m == WM_ERASEBKGND) {
            ++erases;
            return 1;
        }
        return DefWindowProcA(w, m, wp, lp);
    };
    HWND w = testwin::makeAt(&h, WS_POPUP | WS_VISIBLE, 0, 0, 50, 40);
    ValidateRect(w, nullptr);
    RECT a{2, 3, 10, 12}, b{20, 1, 30, 5};
    InvalidateRect(w, &a, FALSE);
    InvalidateRect(w, &b, FALSE);
    RECT u{};
    ASSERT_TRUE(GetUpdateRect(w, &u, FALSE));
    // The bounding box of both rectangles: left 2 and bottom 12 come from a, top 1 and right 30
    // from b.
    EXPECT_EQ((std::vector<LONG>{u.left, u.top, u.right, u.bottom}), (std::vector<LONG>{2, 1, 30, 12}));
    PAINTSTRUCT ps{};
    BeginPaint(w, &ps);
    EXPECT_EQ((std::vector<LONG>{ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right, ps.rcPaint.bottom}),
              (std::vector<LONG>{2, 1, 30, 12}));
    EndPaint(w, &ps);
    EXPECT_FALSE(GetUpdateRect(w, &u, FALSE));
    InvalidateRect(w, nullptr, TRUE);
    ValidateRect(w, &a);
    EXPECT_TRUE(GetUpdateRect(w, &u, FALSE));  // the rest stays invalid
    erases = 0;
    // UpdateWindow sends WM_PAINT straight to the window procedure, so no message loop is needed;
    // DefWindowProcA then does the painting that sends the erase.
    UpdateWindow(w);
    EXPECT_FALSE(GetUpdateRect(w, &u, FALSE));
    EXPECT_EQ(erases, 1);
    DestroyWindow(w);
    drain();
}

TEST(HeadlessPresenter, AScreenshotReadBackByFfmpegEqualsTheSurface) {
    ASSERT_STREQ(zt_platform::presenterName(), "headless");
    zt_test::TempDir dir;
    ASSERT_EQ(setenv("ZT_SCREENSHOT_DIR", dir.path().c_str(), 1), 0);
    Handler h;
    HWND w = testwin::makeAt(&h, WS_POPUP | WS_VISIBLE, 0, 0, 37, 23);  // odd sizes: no row padding hides
    ztproc::DrawTarget t;
    ASSERT_TRUE(ztproc::lockWindowTarget(w, FALSE, &t));
    // Each channel varies differently, so swapped channels or shifted rows show up. Pixel (1, 2)
    // gets 9, 22 and 3 * 13 = 39, which is 0x00271609.
    for (int y = 0; y < t.height; ++y)
        for (int x = 0; x < t.width; ++x)
            t.pixels[y * t.stride + x] =
                static_cast<std::uint32_t>((x * 9) | ((y * 11) << 8) | (((x ^ y) * 13 & 0xFF) << 16));
    ztproc::unlockWindowTarget(w, TRUE);
    ztproc::presentWindow(w);
    ztproc::presentWindow(w);  // nothing new: no second file
    unsetenv("ZT_SCREENSHOT_DIR");
    char name[64];
    std::snprintf(name, sizeof name, "%lx-1.png", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(w)));
    const std::string png = dir.file(name);
    ASSERT_EQ(access(png.c_str(), R_OK), 0) << png;
    std::snprintf(name, sizeof name, "%lx-2.png", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(w)));
    EXPECT_NE(access(dir.file(name).c_str(), R_OK), 0);
    zt_test::ProgramRun run;
    run.program = "ffmpeg";
    // The bgr0 format writes blue, green, red and a padding byte, which a little-endian machine
    // reads as 0x00RRGGBB, the layout of the surface.
    run.args = {"-loglevel", "error", "-y", "-i", png, "-f", "rawvideo", "-pix_fmt", "bgr0", dir.file("back.raw")};
    run.built = false;
    const zt_test::ProgramResult r = zt_test::runProgram(run);
    ASSERT_TRUE(r.exitedWith(0)) << r.describe();
    std::ifstream in(dir.file("back.raw"), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    zt_platform::SurfacePixels s;
    ASSERT_TRUE(zt_platform::readWindowSurface(w, &s));
    // 37 * 23 pixels make 3404 bytes; the loop below indexes bytes by pixel and relies on this.
    ASSERT_EQ(bytes.size(), s.pixels.size() * 4);
    std::size_t differ = 0;
    for (std::size_t i = 0; i < s.pixels.size(); ++i) {
        std::uint32_t v;
        std::memcpy(&v, &bytes[i * 4], 4);
        // The top byte is padding rather than colour, so it is masked off on both sides.
        if ((v & 0x00FFFFFF) != (s.pixels[i] & 0x00FFFFFF)) ++differ;
    }
    EXPECT_EQ(differ, 0u);
    DestroyWindow(w);
    drain();
}

}  // namespace
