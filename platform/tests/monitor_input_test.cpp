// Monitors over a layout of two cards, and the routing of input to windows:
// the deepest child under the pointer, the capture, double clicks, the
// focus.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "platform/graphics/win_input.h"
#include "platform/graphics/win_monitor.h"
#include "platform/win_error.h"
#include "platform/win_window.h"
#include "test_windows.h"

namespace {

using testwin::Handler;

// Checks how windows map to monitors on a simulated desktop of two screens, and how injected mouse
// and key input finds its window. The monitor fixture installs a layout given as text, and the
// tests query it through the Win32 calls. The input fixture builds three nested windows whose
// shared handler records input messages; a test injects events, runs the pending messages and
// compares the complete list, so order and unwanted extras are checked too. Layout, capture, focus
// and cursor clipping outlive a single call, so they are put back afterwards.
class Monitors : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(zt_platform::setMonitorLayout("1920x1080+0+0,1280x1024+1920+0@Second card")); }
    void TearDown() override { zt_platform::setMonitorLayout(""); }
};

// The size field must be set first, as it tells the call that the larger structure with the device
// name is wanted. A null or failing monitor becomes "(none)", which lets the tables compare plain
// strings.
std::string deviceOf(HMONITOR m) {
    MONITORINFOEXA info{};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoA(m, &info)) return "(none)";
    return info.szDevice;
}

TEST_F(Monitors, MonitorFromWindowTakesTheLargestOverlapElseAsTheFlagSays) {
    Handler h;
    struct Case {
        const char* what;
        RECT place;
        DWORD flags;
        const char* device;
    };
    // Overlap decides before the flag does. From 1800 to 2100 a window has 120 columns on the
    // first monitor and 180 on the second; from 1700 to 2000 it has 220 and 80. The second monitor
    // ends at row 1024, so a window from 1000 to 1100 touches it with 24 rows, and that is enough.
    // The flag counts only when there is no overlap at all.
    const Case cases[] = {
        {"inside the first", {100, 100, 400, 300}, MONITOR_DEFAULTTONULL, "\\\\.\\DISPLAY1"},
        {"across both, mostly the second", {1800, 100, 2100, 300}, MONITOR_DEFAULTTONULL, "\\\\.\\DISPLAY2"},
        {"across both, mostly the first", {1700, 100, 2000, 300}, MONITOR_DEFAULTTONULL, "\\\\.\\DISPLAY1"},
        {"the lower edge of the second", {2000, 1000, 2100, 1100}, MONITOR_DEFAULTTONULL, "\\\\.\\DISPLAY2"},
        {"off every monitor, to null", {5000, 5000, 5100, 5100}, MONITOR_DEFAULTTONULL, "(none)"},
        {"off every monitor, to the nearest", {5000, 100, 5100, 200}, MONITOR_DEFAULTTONEAREST, "\\\\.\\DISPLAY2"},
        {"off every monitor, to the primary", {5000, 100, 5100, 200}, MONITOR_DEFAULTTOPRIMARY, "\\\\.\\DISPLAY1"},
    };
    for (const Case& c : cases) {
        // The table holds edges, while the window is made from a position and a size.
        HWND w = testwin::makeAt(&h, WS_POPUP, c.place.left, c.place.top, c.place.right - c.place.left,
                                 c.place.bottom - c.place.top);
        HMONITOR m = MonitorFromWindow(w, c.flags);
        EXPECT_EQ(deviceOf(m), c.device) << c.what;
        // "(none)" would also result from a valid monitor whose query failed, so the null handle
        // is checked separately.
        if (std::string(c.device) == "(none)") {
            EXPECT_EQ(m, nullptr) << c.what;
        }
        DestroyWindow(w);
    }
    // Right edges are exclusive: column 1919 is the last of the first monitor and 1920 the first
    // of the second.
    EXPECT_EQ(deviceOf(MonitorFromPoint(POINT{1919, 0}, MONITOR_DEFAULTTONULL)), "\\\\.\\DISPLAY1");
    EXPECT_EQ(deviceOf(MonitorFromPoint(POINT{1920, 0}, MONITOR_DEFAULTTONULL)), "\\\\.\\DISPLAY2");
    EXPECT_EQ(MonitorFromPoint(POINT{-1, 0}, MONITOR_DEFAULTTONULL), nullptr);
}

// Enumeration callback: data carries the address of the caller's vector, which must outlive the
// enumeration. Returning TRUE asks for the next monitor; FALSE would end the walk early.
BOOL collect(HMONITOR m, HDC, RECT* r, LPARAM data) {
    auto* out = reinterpret_cast<std::vector<std::tuple<std::string, LONG, LONG, LONG, LONG>>*>(data);
    out->emplace_back(deviceOf(m), r->left, r->top, r->right, r->bottom);
    return TRUE;
}

TEST_F(Monitors, EnumerationOrderCardNamesSettingsAndMetrics) {
    std::vector<std::tuple<std::string, LONG, LONG, LONG, LONG>> seen;
    ASSERT_TRUE(EnumDisplayMonitors(nullptr, nullptr, &collect, reinterpret_cast<LPARAM>(&seen)));
    // Rectangles are in desktop coordinates, so the second one runs from 1920 to 1920 + 1280 =
    // 3200.
    EXPECT_EQ(seen, (std::vector<std::tuple<std::string, LONG, LONG, LONG, LONG>>{
                        {"\\\\.\\DISPLAY1", 0, 0, 1920, 1080}, {"\\\\.\\DISPLAY2", 1920, 0, 3200, 1024}}));
    struct Expected {
        const char* device;
        const char* card;
        DWORD width, height;
        LONG x;
    };
    // The layout text names a card only for the second monitor, after the '@'; the first reports
    // the default name.
    for (const Expected& e : {Expected{"\\\\.\\DISPLAY1", "ZT Display Adapter", 1920, 1080, 0},
                              Expected{"\\\\.\\DISPLAY2", "Second card", 1280, 1024, 1920}}) {
        DEVMODEA mode{};
        mode.dmSize = sizeof mode;
        ASSERT_TRUE(EnumDisplaySettingsA(e.device, ENUM_CURRENT_SETTINGS, &mode)) << e.device;
        // This field carries the card's name, not the display name that was passed in.
        EXPECT_STREQ(mode.dmDeviceName, e.card);
        EXPECT_EQ(mode.dmPelsWidth, e.width);
        EXPECT_EQ(mode.dmPelsHeight, e.height);
        EXPECT_EQ(mode.dmPosition.x, e.x);
        EXPECT_EQ(mode.dmBitsPerPel, 32u);
        EXPECT_EQ(mode.dmDisplayFrequency, 60u);
    }
    DEVMODEA mode{};
    EXPECT_FALSE(EnumDisplaySettingsA("\\\\.\\DISPLAY3", ENUM_CURRENT_SETTINGS, &mode));
    EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 2);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 1080);
    EXPECT_EQ(GetSystemMetrics(SM_XVIRTUALSCREEN), 0);
    // The virtual screen encloses both monitors: the widths add up to 3200, and the height is the
    // larger one, 1080.
    EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 3200);
    EXPECT_EQ(GetSystemMetrics(SM_CYVIRTUALSCREEN), 1080);
    MONITORINFO plain{};
    plain.cbSize = sizeof plain;
    HMONITOR first = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTONULL);
    ASSERT_TRUE(GetMonitorInfoA(first, &plain));
    EXPECT_EQ(plain.dwFlags, MONITORINFOF_PRIMARY);
    // Twelve bytes match neither information structure, so the call refuses to fill anything.
    plain.cbSize = 12;
    EXPECT_FALSE(GetMonitorInfoA(first, &plain));
    // One text lacks a position and the other ends in a comma with no monitor after it; both are
    // refused as a whole.
    EXPECT_FALSE(zt_platform::setMonitorLayout("1920x1080"));
    EXPECT_FALSE(zt_platform::setMonitorLayout("1920x1080+0+0,"));
    EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 2);  // unchanged by the refused texts
}

TEST_F(Monitors, AWindowMadeFullScreenOnTheSecondMonitorHasItsRectangleAndFailuresCanBeDriven) {
    Handler h;
    HWND w = testwin::makeAt(&h, WS_POPUP, 2000, 100, 320, 240);
    // The window lies wholly on the second monitor, so its rectangle is the one used for full
    // screen below.
    HMONITOR m = MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST);
    MONITORINFOEXA info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetMonitorInfoA(m, &info));
    const RECT& r = info.rcMonitor;
    ASSERT_TRUE(SetWindowPos(w, HWND_TOPMOST, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_SHOWWINDOW));
    RECT now{};
    ASSERT_TRUE(GetWindowRect(w, &now));
    EXPECT_EQ((std::vector<LONG>{now.left, now.top, now.right, now.bottom}), (std::vector<LONG>{1920, 0, 3200, 1024}));
    EXPECT_TRUE(IsWindowVisible(w));
    // Only the next call with this name fails; the repeat further down succeeds with the same
    // arguments.
    zt_platform::failNextCall("GetMonitorInfoA");
    SetLastError(0);
    EXPECT_FALSE(GetMonitorInfoA(m, &info));
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
    EXPECT_TRUE(GetMonitorInfoA(m, &info));
    zt_platform::failNextCall("MonitorFromWindow");
    EXPECT_EQ(MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST), nullptr);
    EXPECT_EQ(MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST), m);
    // The window was made with a pointer to the local handler, so it is destroyed and its messages
    // are run while h still exists.
    DestroyWindow(w);
    zt_platform::runPendingMessages();
}

// ---- input ----------------------------------------------------------------

struct Got {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    // Compares all four fields, which lets whole vectors of messages be checked with one
    // EXPECT_EQ.
    bool operator==(const Got&) const = default;
};

// Keeps mouse messages, key and character messages, focus changes and loss of capture. The rest,
// such as creation and painting, would only clutter the expected lists.
bool isInput(UINT m) {
    return (m >= WM_MOUSEMOVE && m <= WM_MOUSEWHEEL) || (m >= WM_KEYDOWN && m <= WM_CHAR) || m == WM_SETFOCUS ||
           m == WM_KILLFOCUS || m == WM_CAPTURECHANGED;
}

const char* doubleClickClass() {
    // The static initialiser runs once per process, since registering the same class name a second
    // time would fail.
    static const bool registered = [] {
        WNDCLASSA c{};
        // Without this style a window gets a second plain press instead of a double-click message.
        c.style = CS_DBLCLKS;
        c.lpfnWndProc = &testwin::procedure;
        c.lpszClassName = "ZtDoubleClickWindow";
        return RegisterClassA(&c) != 0;
    }();
    (void)registered;
    return "ZtDoubleClickWindow";
}

class Input : public ::testing::Test {
public:
    void SetUp() override {
        // Records first and then passes the message on, so default handling still takes place. The
        // windows receive the address of this member, so it has to outlive them.
        handler = [this](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
            if (isInput(m)) got.push_back(Got{w, m, wp, lp});
            return DefWindowProcA(w, m, wp, lp);
        };
        // Child positions are relative to the parent. With the top window at (100, 100), the child
        // covers (120, 130) to (170, 170) and the grandchild (130, 140) to (140, 150), right and
        // bottom exclusive. The expected coordinates in the tests follow from these origins.
        top = CreateWindowExA(0, doubleClickClass(), "", WS_POPUP | WS_VISIBLE, 100, 100, 200, 150, nullptr, nullptr,
                              nullptr, &handler);
        child = testwin::makeAt(&handler, WS_CHILD | WS_VISIBLE, 20, 30, 50, 40, top);
        grandchild = testwin::makeAt(&handler, WS_CHILD | WS_VISIBLE, 10, 10, 10, 10, child);
        ASSERT_TRUE(top && child && grandchild);
        // Messages caused by creation are run before the list is cleared; the other way round they
        // would show up in the first test's results.
        zt_platform::runPendingMessages();
        got.clear();
    }
    void TearDown() override {
        // Capture and focus are given up while the windows still exist, and the final run of
        // messages happens while the handler is still alive.
        ReleaseCapture();
        SetFocus(nullptr);
        DestroyWindow(top);
        zt_platform::runPendingMessages();
    }
    // Runs what is pending, then swaps the list out, so each call returns only what arrived since
    // the last one.
    std::vector<Got> take() {
        zt_platform::runPendingMessages();
        std::vector<Got> out;
        out.swap(got);
        return out;
    }
    Handler handler;
    std::vector<Got> got;
    HWND top = nullptr, child = nullptr, grandchild = nullptr;
};

TEST_F(Input, MouseMessagesGoToTheDeepestChildUnderThePointerInItsClientCoordinates) {
    struct Case {
        POINT at;
        HWND Input::*window;
        LPARAM local;
    };
    // Local coordinates are the screen point minus the window's origin: (132, 142) is (2, 2) in
    // the grandchild. Pixel (169, 169) is the child's last, at (49, 39), while (170, 170) already
    // belongs to the top window.
    const Case cases[] = {
        {{105, 110}, &Input::top, MAKELPARAM(5, 10)},       {{125, 135}, &Input::child, MAKELPARAM(5, 5)},
        {{132, 142}, &Input::grandchild, MAKELPARAM(2, 2)}, {{169, 169}, &Input::child, MAKELPARAM(49, 39)},
        {{170, 170}, &Input::top, MAKELPARAM(70, 70)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zt_platform::injectMouse(WM_MOUSEMOVE, c.at), this->*c.window);
        EXPECT_EQ(take(), (std::vector<Got>{{this->*c.window, WM_MOUSEMOVE, 0, c.local}}));
    }
    EXPECT_EQ(zt_platform::injectMouse(WM_MOUSEMOVE, POINT{99, 100}), nullptr);  // off every window
    POINT p{};
    ASSERT_TRUE(GetCursorPos(&p));
    // The cursor moves even when no window receives the message.
    EXPECT_EQ(p.x, 99);
    zt_platform::injectMouse(WM_LBUTTONDOWN, POINT{105, 110});
    zt_platform::injectMouse(WM_MOUSEMOVE, POINT{106, 110});
    zt_platform::injectMouse(WM_LBUTTONUP, POINT{106, 110});
    // The button state describes the moment after the event: the press already includes
    // MK_LBUTTON, and the release no longer does.
    EXPECT_EQ(take(), (std::vector<Got>{{top, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 10)},
                                        {top, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(6, 10)},
                                        {top, WM_LBUTTONUP, 0, MAKELPARAM(6, 10)}}));
    // The delta of -120 is 0xFF88 in the high word of wParam. Unlike the other mouse messages, the
    // wheel carries screen coordinates, so the child and its parent see the same point.
    zt_platform::injectMouse(WM_MOUSEWHEEL, POINT{125, 135}, -WHEEL_DELTA);
    // DefWindowProcA hands a child's wheel on to its parent.
    EXPECT_EQ(take(), (std::vector<Got>{{child, WM_MOUSEWHEEL, static_cast<WPARAM>(0xFF880000u), MAKELPARAM(125, 135)},
                                        {top, WM_MOUSEWHEEL, static_cast<WPARAM>(0xFF880000u), MAKELPARAM(125, 135)}}));
}

TEST_F(Input, TheCaptureTakesEveryMouseMessageInItsOwnCoordinates) {
    EXPECT_EQ(SetCapture(child), nullptr);
    EXPECT_EQ(GetCapture(), child);
    zt_platform::injectMouse(WM_MOUSEMOVE, POINT{105, 110});
    zt_platform::injectMouse(WM_MOUSEMOVE, POINT{50, 60});
    // The child's origin is (120, 130), so (105, 110) becomes (-15, -20) and (50, 60) becomes
    // (-70, -70). The second point is outside even the top window. The casts to WORD pack the
    // negative values as 16-bit halves.
    EXPECT_EQ(take(),
              (std::vector<Got>{{child, WM_MOUSEMOVE, 0, MAKELPARAM(static_cast<WORD>(-15), static_cast<WORD>(-20))},
                                {child, WM_MOUSEMOVE, 0, MAKELPARAM(static_cast<WORD>(-70), static_cast<WORD>(-70))}}));
    EXPECT_TRUE(ReleaseCapture());
    EXPECT_EQ(GetCapture(), nullptr);
    // The window that loses the capture is told; lParam is 0 because no other window takes it
    // over.
    EXPECT_EQ(take(), (std::vector<Got>{{child, WM_CAPTURECHANGED, 0, 0}}));
    RECT confine{0, 0, 300, 200};
    ASSERT_TRUE(ClipCursor(&confine));
    RECT back{};
    ASSERT_TRUE(GetClipCursor(&back));
    EXPECT_EQ(back.right, 300);
    zt_platform::injectMouse(WM_MOUSEMOVE, POINT{400, 120});
    POINT p{};
    GetCursorPos(&p);
    // The right edge of the clip rectangle is exclusive, so 400 is pulled back to 299.
    EXPECT_EQ(p.x, 299);
    // Lifts the clipping again, as it would hold back the pointer in later tests.
    ClipCursor(nullptr);
    take();
}

TEST_F(Input, ASecondPressInTimeAndPlaceIsADoubleClickOnlyForClassesThatAskForIt) {
    struct Case {
        const char* what;
        HWND Input::*window;
        POINT second;
        DWORD laterMs;
        UINT expected;
    };
    // The second press must come soon enough and close enough. At 300 ms and one pixel away it
    // counts; at 501 ms, or six pixels to the right, it is a new first press. The last row meets
    // both limits, but its class lacks the style.
    const Case cases[] = {
        {"in time and place", &Input::top, {106, 111}, 300, WM_LBUTTONDBLCLK},
        {"too late", &Input::top, {106, 111}, 501, WM_LBUTTONDOWN},
        {"too far", &Input::top, {111, 111}, 100, WM_LBUTTONDOWN},
        {"a class without CS_DBLCLKS", &Input::child, {126, 136}, 100, WM_LBUTTONDOWN},
    };
    DWORD t = 10000;
    for (const Case& c : cases) {
        // The gap of five seconds keeps a case's first press from pairing with the last press of
        // the case before.
        t += 5000;
        const POINT first = this->*c.window == top ? POINT{105, 110} : POINT{125, 135};
        zt_platform::injectMouse(WM_LBUTTONDOWN, first, 0, t);
        zt_platform::injectMouse(WM_LBUTTONUP, first, 0, t + 50);
        zt_platform::injectMouse(WM_LBUTTONDOWN, c.second, 0, t + c.laterMs);
        zt_platform::injectMouse(WM_LBUTTONUP, c.second, 0, t + c.laterMs + 50);
        const std::vector<Got> seen = take();
        // Press, release, press, release; the count has to hold before the entries are read by
        // index.
        ASSERT_EQ(seen.size(), 4u) << c.what;
        EXPECT_EQ(seen[0].message, WM_LBUTTONDOWN) << c.what;
        EXPECT_EQ(seen[2].message, c.expected) << c.what;
    }
}

TEST_F(Input, KeysAndCharactersGoToTheFocusWindow) {
    EXPECT_EQ(SetFocus(child), nullptr);
    EXPECT_EQ(GetFocus(), child);
    EXPECT_EQ(SetFocus(grandchild), child);
    // The loser is told before the winner, and each message names the other window in wParam. The
    // first SetFocus had no previous owner, so it produces no WM_KILLFOCUS.
    EXPECT_EQ(take(), (std::vector<Got>{{child, WM_SETFOCUS, 0, 0},
                                        {child, WM_KILLFOCUS, reinterpret_cast<WPARAM>(grandchild), 0},
                                        {grandchild, WM_SETFOCUS, reinterpret_cast<WPARAM>(child), 0}}));
    // The top window is passed along, but the focus window takes precedence over it.
    zt_platform::injectKey(VK_ESCAPE, true, 1, top);
    zt_platform::injectChar(u'a', top);
    zt_platform::injectKey(VK_ESCAPE, false, 1, top);
    // The low word of lParam is the repeat count 1 and the next byte the scan code 1. A release
    // also sets bits 30 and 31, for previously down and now going up, which gives 0xC0010001.
    EXPECT_EQ(take(), (std::vector<Got>{
                          {grandchild, WM_KEYDOWN, VK_ESCAPE, MAKELPARAM(1, 1)},
                          {grandchild, WM_CHAR, 'a', 1},
                          {grandchild, WM_KEYUP, VK_ESCAPE, static_cast<LPARAM>(static_cast<DWORD>(0xC0010001u))}}));
    // GetKeyState is negative while a key is held, so zero or more means released.
    EXPECT_TRUE(GetKeyState(VK_ESCAPE) >= 0);  // up again
    DestroyWindow(grandchild);
    // Destroying the focus window leaves no focus at all; it does not pass to the parent.
    EXPECT_EQ(GetFocus(), nullptr);
    zt_platform::injectKey('B', true, 0, top);  // no focus: the presenter's window
    EXPECT_EQ(take(), (std::vector<Got>{{top, WM_KEYDOWN, 'B', 1}}));
    // Releases the key so that it is not left held down after the test.
    zt_platform::injectKey('B', false, 0, top);
    take();
}

}  // namespace
