// The sdl presenter end to end under Xvfb: what X shows of a window equals
// its surface, and xdotool's pointer, clicks, keys, typing and resizing
// arrive as the window's messages. The case starts itself again inside
// xvfb-run (with ZT_DISPLAY=sdl and SDL's software renderer); it is skipped
// only when xvfb-run is missing.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/graphics/presenter.h"
#include "platform/graphics/surface_internal.h"
#include "platform/graphics/win_input.h"
#include "platform/graphics/win_paint.h"
#include "platform/win_window.h"
#include "test_windows.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"

namespace {

// Checks the SDL presenter against a real X server: one test compares pixels, one sends input with
// xdotool, one minimises and restores under twm. Each goes on only when underXvfb() returns true
// and otherwise ends at once. The server and its tools work at their own pace, so the tests poll
// with a limit and keep running window messages meanwhile; a condition that is always false just
// lets time pass. Position and size are fixed because the screenshot area and the pointer
// positions are worked out from them.
constexpr int kX = 100, kY = 80, kW = 160, kH = 120;

using zt_test::xvfb::underXvfb;
using zt_test::xvfb::xdotool;

// Each colour byte follows another rule, so a shifted, mirrored or channel-swapped picture cannot
// match. The pixel at (10, 20) gets 70 in the low byte, 100 in the middle and 90 in the high one:
// 0x5A6446. The stride counts pixels, not bytes.
void paintPattern(HWND w) {
    ztproc::DrawTarget t;
    ASSERT_TRUE(ztproc::lockWindowTarget(w, FALSE, &t));
    for (const RECT& r : t.clip)
        for (LONG y = r.top; y < r.bottom; ++y)
            for (LONG x = r.left; x < r.right; ++x)
                t.pixels[y * t.stride + x] = static_cast<std::uint32_t>(((x * 7) & 0xFF) | (((y * 5) & 0xFF) << 8) |
                                                                        (((x + y) * 3 & 0xFF) << 16));
    ztproc::unlockWindowTarget(w, TRUE);
    ztproc::presentWindow(w);
}

TEST(SdlPresenter, AnXScreenshotOfTheWindowEqualsItsSurface) {
    ZT_SKIP_WITHOUT_XVFB();
    if (!underXvfb()) return;
    ASSERT_STREQ(zt_platform::presenterName(), "sdl");
    testwin::Handler h;
    HWND w = CreateWindowExA(0, testwin::className(), "ZtXvfbShot", WS_POPUP | WS_VISIBLE, kX, kY, kW, kH, nullptr,
                             nullptr, nullptr, &h);
    ASSERT_TRUE(w);
    // Messages left from creating the window are handled first, so that their painting cannot
    // cover the pattern.
    zt_platform::runPendingMessages();
    paintPattern(w);
    zt_test::TempDir dir;
    const std::string file = dir.path() + "/shot.raw";
    zt_platform::SurfacePixels surface;
    ASSERT_TRUE(zt_platform::readWindowSurface(w, &surface));
    bool same = false;
    // The surface is read once, while the screen may lag behind it. Up to 40 screenshots, with 100
    // ms of messages before each, give it about four seconds to catch up.
    for (int attempt = 0; attempt < 40 && !same; ++attempt) {
        zt_platform::runMessagesUntil([] { return false; }, 100);
        same = zt_test::xvfb::samePixels(zt_test::xvfb::grab(kX, kY, kW, kH, file), surface.pixels);
    }
    EXPECT_TRUE(same);
    DestroyWindow(w);
}

struct Got {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

TEST(SdlPresenter, XdotoolsPointerClicksKeysTypingAndResizingBecomeWindowMessages) {
    ZT_SKIP_WITHOUT_XVFB();
    if (!underXvfb()) return;
    ASSERT_STREQ(zt_platform::presenterName(), "sdl");
    std::mutex lock;
    std::vector<Got> got;
    // Only notes the messages of interest and passes all of them on, so default handling stays as
    // in an ordinary window. The range from WM_MOUSEMOVE to WM_MOUSEWHEEL takes in the button and
    // double-click messages.
    testwin::Handler h = [&](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if ((m >= WM_MOUSEMOVE && m <= WM_MOUSEWHEEL) || m == WM_KEYDOWN || m == WM_CHAR || m == WM_SIZE) {
            std::lock_guard<std::mutex> g(lock);
            got.push_back(Got{m, wp, lp});
        }
        return DefWindowProcA(w, m, wp, lp);
    };
    WNDCLASSA c{};
    // Without this style a second quick press arrives as another WM_LBUTTONDOWN, never as
    // WM_LBUTTONDBLCLK.
    c.style = CS_DBLCLKS;
    c.lpfnWndProc = &testwin::procedure;
    c.lpszClassName = "ZtXvfbInputWindow";
    ASSERT_TRUE(RegisterClassA(&c));
    HWND w = CreateWindowExA(0, "ZtXvfbInputWindow", "ZtXvfbInput", WS_POPUP | WS_VISIBLE, kX, kY, kW, kH, nullptr,
                             nullptr, nullptr, &h);
    ASSERT_TRUE(w);
    paintPattern(w);
    zt_platform::runMessagesUntil([] { return false; }, 300);
    // Searches everything recorded since the window was created and removes nothing, so an early
    // message can satisfy a later check. Tests that need a certain event must ask for its
    // parameters.
    auto seen = [&](UINT m, auto&& test) {
        std::lock_guard<std::mutex> g(lock);
        for (const Got& x : got)
            if (x.message == m && test(x)) return true;
        return false;
    };
    // Returns as soon as a match is recorded, or false after 10 seconds.
    auto waitFor = [&](UINT m, auto&& test) {
        return zt_platform::runMessagesUntil([&] { return seen(m, test); }, 10000);
    };
    auto any = [](const Got&) { return true; };

    // The window's X id, once SDL made it.
    const std::string id =
        zt_test::xvfb::windowNamed("^ZtXvfbInput$", [] { zt_platform::runMessagesUntil([] { return false; }, 100); });
    ASSERT_FALSE(id.empty());

    // The popup has no frame, so its client area starts at (100, 80): screen position (130, 100)
    // is (30, 20) in the window.
    xdotool({"mousemove", std::to_string(kX + 30), std::to_string(kY + 20)});
    EXPECT_TRUE(waitFor(WM_MOUSEMOVE, [](const Got& g) { return g.lParam == MAKELPARAM(30, 20); }));
    xdotool({"click", "1"});
    EXPECT_TRUE(waitFor(WM_LBUTTONUP, any));
    // No wait is needed here: the press comes before the release that was just seen.
    EXPECT_TRUE(seen(WM_LBUTTONDOWN, any));
    zt_platform::runMessagesUntil([] { return false; }, 700);  // no double click with what follows
    xdotool({"click", "--repeat", "2", "--delay", "80", "1"});
    EXPECT_TRUE(waitFor(WM_LBUTTONDBLCLK, [](const Got& g) { return g.lParam == MAKELPARAM(30, 20); }));
    xdotool({"click", "3"});
    EXPECT_TRUE(waitFor(WM_RBUTTONUP, any));
    // No window manager runs in this test to hand out the keyboard focus, so the keys need it set
    // first.
    xdotool({"windowfocus", "--sync", id});
    xdotool({"key", "Escape"});
    EXPECT_TRUE(waitFor(WM_KEYDOWN, [](const Got& g) { return g.wParam == VK_ESCAPE; }));
    xdotool({"type", "a"});
    EXPECT_TRUE(waitFor(WM_CHAR, [](const Got& g) { return g.wParam == 'a'; }));
    xdotool({"windowsize", id, "200", "150"});
    // lParam holds the width in its low half and the height in its high half; for a frameless
    // window these are the X window's own sizes.
    EXPECT_TRUE(waitFor(WM_SIZE, [](const Got& g) { return g.lParam == MAKELPARAM(200, 150); }));
    RECT r{};
    GetClientRect(w, &r);
    EXPECT_EQ(r.right, 200);
    EXPECT_EQ(r.bottom, 150);
    DestroyWindow(w);
    UnregisterClassA("ZtXvfbInputWindow", nullptr);
}

// The X window's map state as xwininfo tells it ("IsViewable",
// "IsUnMapped"), and whether a window manager framed it.
std::string mapState(const std::string& id, bool* framed = nullptr) {
    // Two calls are needed: with -tree xwininfo names the parent, without it the map state. The
    // result is empty if no state is printed, for instance because the window is gone, so polling
    // callers simply try again.
    zt_test::ProgramRun run;
    run.program = "xwininfo";
    run.args = {"-tree", "-id", id};
    run.built = false;
    std::string out = zt_test::runProgram(run).out;
    run.args = {"-id", id};
    const std::string info = zt_test::runProgram(run).out;
    // A framed window's parent is the manager's frame, not the root. The search starts at the
    // parent entry because the root's own line, further up, carries the same words.
    if (framed)
        *framed = out.find("Parent window id:") != std::string::npos &&
                  out.find("(the root window)", out.find("Parent window id:")) == std::string::npos;
    const std::size_t at = info.find("Map State: ");
    if (at == std::string::npos) return std::string();
    // "Map State: " is 11 characters long; what follows up to the line's end is the state.
    return info.substr(at + 11, info.find('\n', at) - at - 11);
}

TEST(SdlPresenter, MinimisingIconifiesTheXWindowUnderAWindowManager) {
    ZT_SKIP_WITHOUT_XVFB();
    // Only the outer run looks for twm, before a server is started for nothing.
    if (!zt_test::xvfb::inner() && !zt_test::xvfb::onPath("twm"))
        GTEST_SKIP() << "twm is not installed (Debian package twm)";
    if (!underXvfb()) return;
    // twm iconifies a window by unmapping it: the map state tells.
    zt_test::TempDir dir;
    const std::string rc = dir.path() + "/twmrc";
    {
        // The inner block closes the file, so its text is complete on disk before twm reads it.
        std::ofstream out(rc);
        // Xvfb has the core font "fixed" only.
        out << "RandomPlacement\nUsePPosition \"on\"\nNoTitle\n";
        for (const char* font : {"TitleFont", "ResizeFont", "MenuFont", "IconFont", "IconManagerFont"})
            out << font << " \"fixed\"\n";
    }
    zt_test::ProgramRun wm;
    wm.program = "twm";
    wm.args = {"-f", rc};
    wm.env = {"LC_ALL=C"};
    wm.built = false;
    zt_test::ChildProcess twm(wm);
    ASSERT_TRUE(twm.started());
    auto settle = [] { zt_platform::runMessagesUntil([] { return false; }, 100); };
    testwin::Handler h;
    HWND w = CreateWindowExA(0, testwin::className(), "ZtXvfbIconic", WS_OVERLAPPED | WS_VISIBLE, kX, kY, kW, kH,
                             nullptr, nullptr, nullptr, &h);
    ASSERT_TRUE(w);
    paintPattern(w);
    const std::string id = zt_test::xvfb::windowNamed("^ZtXvfbIconic$", settle);
    ASSERT_FALSE(id.empty());
    bool framed = false;
    // Taking a window into a frame can unmap it for a moment. The loop therefore waits for both
    // the frame and a visible state, or a later "IsUnMapped" might not come from minimising.
    for (int attempt = 0; attempt < 100 && !(framed && mapState(id) == "IsViewable"); ++attempt) {
        mapState(id, &framed);
        settle();
    }
    ASSERT_TRUE(framed) << "twm did not take the window";
    auto waitState = [&](const std::string& wanted) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (mapState(id) == wanted) return true;
            settle();
        }
        return false;
    };
    ShowWindow(w, SW_MINIMIZE);
    // The window's own state changes at once, while the X state follows when twm has acted and has
    // to be polled.
    EXPECT_TRUE(IsIconic(w));
    EXPECT_TRUE(waitState("IsUnMapped"));
    ShowWindow(w, SW_RESTORE);
    EXPECT_FALSE(IsIconic(w));
    EXPECT_TRUE(waitState("IsViewable"));
    // Twice over, the second time without waiting for the window manager.
    ShowWindow(w, SW_MINIMIZE);
    ShowWindow(w, SW_RESTORE);
    // Gives a late unmapping time to show; otherwise the check could pass on a window that has yet
    // to be iconified.
    settle();
    EXPECT_TRUE(waitState("IsViewable"));
    // The window manager's own restore (it maps the window again) reaches
    // the window.
    ShowWindow(w, SW_MINIMIZE);
    EXPECT_TRUE(waitState("IsUnMapped"));
    // Nothing calls ShowWindow here, so the iconic state can end only through what the X server
    // reports back.
    xdotool({"windowmap", id});
    EXPECT_TRUE(zt_platform::runMessagesUntil([&] { return !IsIconic(w); }, 10000));
    DestroyWindow(w);
    twm.signal(SIGTERM);
}

}  // namespace
