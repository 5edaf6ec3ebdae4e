// The sdl presenter end to end under Xvfb: what X shows of a window equals
// its surface, and xdotool's pointer, clicks, keys, typing and resizing
// arrive as the window's messages. The case starts itself again inside
// xvfb-run (with ZT_DISPLAY=sdl and SDL's software renderer); it is skipped
// only when xvfb-run is missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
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
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int kX = 100, kY = 80, kW = 160, kH = 120;

bool onPath(const char* program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t at = 0;
    while (at <= dirs.size()) {
        std::size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        const std::string candidate = dirs.substr(at, end - at) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        at = end + 1;
    }
    return false;
}

bool inner() { return std::getenv("ZT_XVFB_INNER") != nullptr; }

// Runs this very case again under xvfb-run; true when this is that run.
bool underXvfb() {
    if (inner()) return true;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    EXPECT_GT(n, 0);
    self[n > 0 ? n : 0] = '\0';
    zt_test::ProgramRun run;
    run.program = "xvfb-run";
    run.args = {"-a", "-s", "-screen 0 1280x1024x24 -nolisten tcp", self, "--gtest_filter=" + name};
    // X and SDL keep allocations to the end that the leak checker would
    // report; the leaks of this layer are checked by the headless cases.
    run.env = {"ZT_XVFB_INNER=1",
               "ZT_DISPLAY=sdl",
               "SDL_RENDER_DRIVER=software",
               "SDL_VIDEODRIVER=x11",
               "ASAN_OPTIONS=detect_leaks=0",
               "ZT_MONITORS",
               "ZT_SCREENSHOT_DIR"};
    run.timeout = std::chrono::milliseconds(90000);
    run.built = false;
    const zt_test::ProgramResult r = zt_test::runProgram(run);
    EXPECT_TRUE(r.exitedWith(0)) << r.describe();
    // The inner run must have run the case, not skipped it.
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
    return false;
}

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

// What X shows at the window's rectangle, as BGRX.
std::vector<std::uint32_t> grab(const std::string& file) {
    zt_test::ProgramRun run;
    run.program = "ffmpeg";
    run.args = {"-loglevel",
                "error",
                "-y",
                "-f",
                "x11grab",
                "-video_size",
                std::to_string(kW) + "x" + std::to_string(kH),
                "-i",
                std::string(std::getenv("DISPLAY")) + "+" + std::to_string(kX) + "," + std::to_string(kY),
                "-frames:v",
                "1",
                "-f",
                "rawvideo",
                "-pix_fmt",
                "bgr0",
                file};
    run.built = false;
    const zt_test::ProgramResult r = zt_test::runProgram(run);
    if (!r.exitedWith(0)) {
        ADD_FAILURE() << r.describe();
        return {};
    }
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::uint32_t> px(bytes.size() / 4);
    std::memcpy(px.data(), bytes.data(), px.size() * 4);
    return px;
}

bool sameImage(const std::vector<std::uint32_t>& shot, const zt_platform::SurfacePixels& s) {
    if (shot.size() != s.pixels.size()) return false;
    for (std::size_t i = 0; i < shot.size(); ++i)
        if ((shot[i] & 0x00FFFFFF) != (s.pixels[i] & 0x00FFFFFF)) return false;
    return true;
}

std::string xdotool(const std::vector<std::string>& args) {
    zt_test::ProgramRun run;
    run.program = "xdotool";
    run.args = args;
    run.built = false;
    run.timeout = std::chrono::milliseconds(20000);
    const zt_test::ProgramResult r = zt_test::runProgram(run);
    EXPECT_TRUE(r.exitedWith(0)) << r.describe();
    return r.out;
}

TEST(SdlPresenter, AnXScreenshotOfTheWindowEqualsItsSurface) {
    if (!inner() && !onPath("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed (Debian package xvfb)";
    if (!underXvfb()) return;
    ASSERT_STREQ(zt_platform::presenterName(), "sdl");
    testwin::Handler h;
    HWND w = CreateWindowExA(0, testwin::className(), "ZtXvfbShot", WS_POPUP | WS_VISIBLE, kX, kY, kW, kH, nullptr,
                             nullptr, nullptr, &h);
    ASSERT_TRUE(w);
    zt_platform::runPendingMessages();
    paintPattern(w);
    zt_test::TempDir dir;
    const std::string file = dir.path() + "/shot.raw";
    zt_platform::SurfacePixels surface;
    ASSERT_TRUE(zt_platform::readWindowSurface(w, &surface));
    bool same = false;
    for (int attempt = 0; attempt < 40 && !same; ++attempt) {
        zt_platform::runMessagesUntil([] { return false; }, 100);
        same = sameImage(grab(file), surface);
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
    if (!inner() && !onPath("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed (Debian package xvfb)";
    if (!underXvfb()) return;
    ASSERT_STREQ(zt_platform::presenterName(), "sdl");
    std::mutex lock;
    std::vector<Got> got;
    testwin::Handler h = [&](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if ((m >= WM_MOUSEMOVE && m <= WM_MOUSEWHEEL) || m == WM_KEYDOWN || m == WM_CHAR || m == WM_SIZE) {
            std::lock_guard<std::mutex> g(lock);
            got.push_back(Got{m, wp, lp});
        }
        return DefWindowProcA(w, m, wp, lp);
    };
    WNDCLASSA c{};
    c.style = CS_DBLCLKS;
    c.lpfnWndProc = &testwin::procedure;
    c.lpszClassName = "ZtXvfbInputWindow";
    ASSERT_TRUE(RegisterClassA(&c));
    HWND w = CreateWindowExA(0, "ZtXvfbInputWindow", "ZtXvfbInput", WS_POPUP | WS_VISIBLE, kX, kY, kW, kH, nullptr,
                             nullptr, nullptr, &h);
    ASSERT_TRUE(w);
    paintPattern(w);
    zt_platform::runMessagesUntil([] { return false; }, 300);
    auto seen = [&](UINT m, auto&& test) {
        std::lock_guard<std::mutex> g(lock);
        for (const Got& x : got)
            if (x.message == m && test(x)) return true;
        return false;
    };
    auto waitFor = [&](UINT m, auto&& test) {
        return zt_platform::runMessagesUntil([&] { return seen(m, test); }, 10000);
    };
    auto any = [](const Got&) { return true; };

    // The window's X id, once SDL made it.
    std::string id;
    for (int attempt = 0; attempt < 50 && id.empty(); ++attempt) {
        zt_test::ProgramRun run;
        run.program = "xdotool";
        run.args = {"search", "--name", "^ZtXvfbInput$"};
        run.built = false;
        id = zt_test::runProgram(run).out;
        while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
        if (id.find('\n') != std::string::npos) id.resize(id.find('\n'));
        if (id.empty()) zt_platform::runMessagesUntil([] { return false; }, 100);
    }
    ASSERT_FALSE(id.empty());

    xdotool({"mousemove", std::to_string(kX + 30), std::to_string(kY + 20)});
    EXPECT_TRUE(waitFor(WM_MOUSEMOVE, [](const Got& g) { return g.lParam == MAKELPARAM(30, 20); }));
    xdotool({"click", "1"});
    EXPECT_TRUE(waitFor(WM_LBUTTONUP, any));
    EXPECT_TRUE(seen(WM_LBUTTONDOWN, any));
    zt_platform::runMessagesUntil([] { return false; }, 700);  // no double click with what follows
    xdotool({"click", "--repeat", "2", "--delay", "80", "1"});
    EXPECT_TRUE(waitFor(WM_LBUTTONDBLCLK, [](const Got& g) { return g.lParam == MAKELPARAM(30, 20); }));
    xdotool({"click", "3"});
    EXPECT_TRUE(waitFor(WM_RBUTTONUP, any));
    xdotool({"windowfocus", "--sync", id});
    xdotool({"key", "Escape"});
    EXPECT_TRUE(waitFor(WM_KEYDOWN, [](const Got& g) { return g.wParam == VK_ESCAPE; }));
    xdotool({"type", "a"});
    EXPECT_TRUE(waitFor(WM_CHAR, [](const Got& g) { return g.wParam == 'a'; }));
    xdotool({"windowsize", id, "200", "150"});
    EXPECT_TRUE(waitFor(WM_SIZE, [](const Got& g) { return g.lParam == MAKELPARAM(200, 150); }));
    RECT r{};
    GetClientRect(w, &r);
    EXPECT_EQ(r.right, 200);
    EXPECT_EQ(r.bottom, 150);
    DestroyWindow(w);
    UnregisterClassA("ZtXvfbInputWindow", nullptr);
}

}  // namespace
