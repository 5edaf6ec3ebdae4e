// Window geometry: places and sizes, WM_MOVE and WM_SIZE, screen
// coordinates through the ancestors, minimizing, the failure hook.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/win_error.h"
#include "platform/win_hook.h"
#include "platform/win_thread.h"
#include "platform/win_window.h"
#include "test_windows.h"

namespace {

using testwin::Handler;

// One recorded message without its window. The defaulted comparison lets whole sequences be
// checked with EXPECT_EQ.
struct Seen {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    bool operator==(const Seen&) const = default;
};

// Where the hook records; null switches recording off. A hook procedure has no user data, so the
// target is global. It points at a local of the test and has to be null again before that local
// goes away.
std::vector<Seen>* g_hooked = nullptr;

// Runs after a window procedure has handled a sent message. Other messages of the thread come
// through here as well, hence the filter, and each call is passed on whether it was recorded or
// not.
LRESULT afterProcedure(int code, WPARAM wParam, LPARAM lParam) {
    const auto* r = reinterpret_cast<const CWPRETSTRUCT*>(lParam);
    if (g_hooked && (r->message == WM_MOVE || r->message == WM_SIZE))
        g_hooked->push_back(Seen{r->message, r->wParam, r->lParam});
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// A failed call is recorded as a test failure, and the caller then gets the zeroed rectangle.
RECT rectOf(HWND h) {
    RECT r{};
    EXPECT_TRUE(GetWindowRect(h, &r));
    return r;
}

TEST(WindowGeometry, MovesAndSizesSendWmMoveAndWmSizeOnlyOnChangeAndHooksSeeThem) {
    std::vector<Seen> seen;
    Handler h = [&](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == WM_MOVE || m == WM_SIZE) seen.push_back(Seen{m, wp, lp});
        return DefWindowProcA(w, m, wp, lp);
    };
    HWND w = testwin::makeAt(&h, WS_POPUP, 10, 20, 300, 200);
    ASSERT_TRUE(w);
    std::vector<Seen> hooked;
    g_hooked = &hooked;
    HHOOK hook = SetWindowsHookExA(WH_CALLWNDPROCRET, &afterProcedure, nullptr, GetCurrentThreadId());
    ASSERT_TRUE(hook);

    struct Step {
        const char* what;
        std::function<BOOL()> call;
        std::vector<Seen> expected;
        RECT after;
    };
    // The steps build on each other, so their order matters: each starts from the rectangle the
    // one before it left. "size only" keeps the corner at 50, 60 from the first step, which puts
    // its right edge at 50 + 640 = 690 and its bottom at 60 + 480 = 540.
    const std::vector<Step> steps{
        {"move only",
         [&] { return SetWindowPos(w, nullptr, 50, 60, 0, 0, SWP_NOSIZE | SWP_NOZORDER); },
         {{WM_MOVE, 0, MAKELPARAM(50, 60)}},
         RECT{50, 60, 350, 260}},
        {"size only",
         [&] { return SetWindowPos(w, nullptr, 0, 0, 640, 480, SWP_NOMOVE | SWP_NOZORDER); },
         {{WM_SIZE, SIZE_RESTORED, MAKELPARAM(640, 480)}},
         RECT{50, 60, 690, 540}},
        {"both",
         [&] { return MoveWindow(w, -5, 7, 100, 90, TRUE); },
         {{WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(-5), 7)}, {WM_SIZE, SIZE_RESTORED, MAKELPARAM(100, 90)}},
         RECT{-5, 7, 95, 97}},
        {"no change", [&] { return MoveWindow(w, -5, 7, 100, 90, TRUE); }, {}, RECT{-5, 7, 95, 97}},
        {"nothing asked",
         [&] { return SetWindowPos(w, HWND_TOP, 1, 1, 1, 1, SWP_NOMOVE | SWP_NOSIZE); },
         {},
         RECT{-5, 7, 95, 97}},
        {"topmost with a move",
         [&] { return SetWindowPos(w, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE); },
         {{WM_MOVE, 0, MAKELPARAM(0, 0)}},
         RECT{0, 0, 100, 90}},
    };
    for (const Step& s : steps) {
        // Both records are emptied so that a step with no expected messages really proves that
        // none were sent.
        seen.clear();
        hooked.clear();
        EXPECT_TRUE(s.call()) << s.what;
        EXPECT_EQ(seen, s.expected) << s.what;
        EXPECT_EQ(hooked, s.expected) << s.what;
        const RECT r = rectOf(w);
        EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}),
                  (std::vector<LONG>{s.after.left, s.after.top, s.after.right, s.after.bottom}))
            << s.what;
        RECT client{};
        ASSERT_TRUE(GetClientRect(w, &client));
        // This pop-up has no frame, so the client area is as large as the window: after "size
        // only", 690 - 50 = 640.
        EXPECT_EQ(client.right, s.after.right - s.after.left) << s.what;
        EXPECT_EQ(client.bottom, s.after.bottom - s.after.top) << s.what;
    }
    EXPECT_TRUE(GetWindowLongPtrA(w, GWL_EXSTYLE) & WS_EX_TOPMOST);
    g_hooked = nullptr;
    UnhookWindowsHookEx(hook);
    DestroyWindow(w);
}

TEST(WindowGeometry, AGrandchildsScreenRectangleFollowsItsTopLevelWindow) {
    Handler h;
    HWND top = testwin::makeAt(&h, WS_POPUP, 100, 50, 400, 300);
    HWND child = testwin::makeAt(&h, WS_CHILD, 10, 20, 200, 100, top);
    HWND grandchild = testwin::makeAt(&h, WS_CHILD, 5, 6, 30, 40, child);
    ASSERT_TRUE(top && child && grandchild);
    RECT r = rectOf(grandchild);
    // Each child position is relative to its parent's client area: 100 + 10 + 5 = 115 across and
    // 50 + 20 + 6 = 76 down.
    EXPECT_EQ(r.left, 115);
    EXPECT_EQ(r.top, 76);
    EXPECT_EQ(r.right, 145);
    EXPECT_EQ(r.bottom, 116);
    ASSERT_TRUE(MoveWindow(top, 300, 250, 400, 300, TRUE));
    r = rectOf(grandchild);
    // The top-level window moved by 200 both ways, so 115 becomes 315 and 76 becomes 276 without
    // the grandchild being touched.
    EXPECT_EQ(r.left, 315);
    EXPECT_EQ(r.top, 276);
    POINT p{1, 2};
    ASSERT_TRUE(ClientToScreen(grandchild, &p));
    EXPECT_EQ(p.x, 316);
    EXPECT_EQ(p.y, 278);
    ASSERT_TRUE(ScreenToClient(child, &p));
    // The child's corner is now at 300 + 10 = 310 and 250 + 20 = 270, so the screen point 316, 278
    // becomes 6, 8.
    EXPECT_EQ(p.x, 6);
    EXPECT_EQ(p.y, 8);
    DestroyWindow(top);
}

TEST(WindowGeometry, DefaultsMinimizingAndRestoring) {
    std::vector<Seen> seen;
    Handler h = [&](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == WM_MOVE || m == WM_SIZE) seen.push_back(Seen{m, wp, lp});
        return DefWindowProcA(w, m, wp, lp);
    };
    // With CW_USEDEFAULT as x the 123 for y is ignored, and with it as width the 9 for height is
    // ignored. The window gets 0, 0 and 640 by 480 instead.
    HWND w = CreateWindowExA(0, testwin::className(), "", WS_OVERLAPPED, CW_USEDEFAULT, 123, CW_USEDEFAULT, 9, nullptr,
                             nullptr, nullptr, &h);
    ASSERT_TRUE(w);
    RECT r = rectOf(w);
    EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<LONG>{0, 0, 640, 480}));
    EXPECT_FALSE(IsIconic(w));
    ShowWindow(w, SW_MINIMIZE);
    EXPECT_TRUE(IsIconic(w));
    r = rectOf(w);
    EXPECT_EQ(r.left, -32000);
    EXPECT_EQ(r.top, -32000);
    // Recording began before the window was made, so this exact match also shows that creation
    // sent neither message. The minimized size is reported as zero.
    EXPECT_EQ(seen, (std::vector<Seen>{{WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(-32000), static_cast<WORD>(-32000))},
                                       {WM_SIZE, SIZE_MINIMIZED, 0}}));
    ShowWindow(w, SW_RESTORE);
    EXPECT_FALSE(IsIconic(w));
    r = rectOf(w);
    // The place and size from before minimizing are kept and come back.
    EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<LONG>{0, 0, 640, 480}));
    DestroyWindow(w);
}

TEST(WindowGeometry, FailNextCallFailsTheNamedCallOnce) {
    Handler h;
    HWND w = testwin::makeAt(&h, WS_POPUP, 0, 0, 10, 10);
    RECT r{};
    zt_platform::failNextCall("GetWindowRect");
    SetLastError(0);
    EXPECT_FALSE(GetWindowRect(w, &r));
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
    // The failure is bound to the name and is used up by one call, so this call and the next
    // GetWindowRect succeed.
    EXPECT_TRUE(GetClientRect(w, &r));
    EXPECT_TRUE(GetWindowRect(w, &r));
    zt_platform::failNextCall("SetWindowPos");
    EXPECT_FALSE(SetWindowPos(w, nullptr, 5, 5, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
    // The failed call must not have moved the window to 5, 5.
    EXPECT_EQ(rectOf(w).left, 0);
    DestroyWindow(w);
}

}  // namespace
