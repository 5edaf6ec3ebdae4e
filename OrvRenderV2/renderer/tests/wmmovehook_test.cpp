// The window move hook on a real window tree of the platform layer: a
// top-level window, a child and a video window below it.
#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

#include "renderer_test_support.h"
#include "wmmovehook.h"

using renderer_test::LogCapture;

namespace {

// One WM_MOVE as the window procedure received it, with both parameters, so that a forwarded
// message can be compared with the original.
struct PostedMove {
    HWND window;
    WPARAM wParam;
    LPARAM lParam;
};
std::vector<PostedMove> g_postedMoves;  // the test thread's windows only

// A window procedure is a plain function without access to the fixture, so the moves go into a
// global list. The message still gets its default handling.
LRESULT moveRecordingProcedure(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_MOVE) g_postedMoves.push_back({w, wp, lp});
    return DefWindowProcA(w, m, wp, lp);
}

// The static initialiser registers the class on the first call only, since registering the same
// name again would fail.
const char* moveHookWindowClass() {
    static const bool registered = [] {
        WNDCLASSA c{};
        c.lpfnWndProc = &moveRecordingProcedure;
        c.lpszClassName = "ZtMoveHookTestWindow";
        return RegisterClassA(&c) != 0;
    }();
    (void)registered;
    return "ZtMoveHookTestWindow";
}

// A null parent makes a top-level window. With a parent, x and y are relative to the parent's
// client area.
HWND makeMoveWindow(HWND parent, int x, int y) {
    return CreateWindowExA(0, moveHookWindowClass(), "", parent ? WS_CHILD : WS_OVERLAPPED, x, y, 100, 80, parent,
                           nullptr, nullptr, nullptr);
}

std::vector<PostedMove> postedMovesOf(HWND window) {
    std::vector<PostedMove> out;
    for (const PostedMove& m : g_postedMoves)
        if (m.window == window) out.push_back(m);
    return out;
}

// Builds the chain top, middle, video, in which each window is the parent of the next.
class MoveHook : public ::testing::Test {
protected:
    void SetUp() override {
        g_postedMoves.clear();
        top = makeMoveWindow(nullptr, 10, 10);
        middle = makeMoveWindow(top, 5, 5);
        video = makeMoveWindow(middle, 2, 2);
        ASSERT_TRUE(top && middle && video);
    }
    void TearDown() override {
        // current() is read again on each round because removing the last control also removes the
        // hook. The break ends the loop should a hook have no controls. Without this clean-up the
        // thread's hook would carry over into the next test.
        while (WmMoveHook* hook = WmMoveHook::current()) {
            if (hook->controls().empty()) break;
            WmMoveHook::unregisterWindow(*hook->controls().begin());
        }
        // Destroying the top-level window destroys its children as well.
        DestroyWindow(top);
    }
    // Moves a window and lets the posted messages arrive.
    void moveTo(HWND window, int x, int y) {
        // Moves from earlier steps are dropped, so the counts after a call belong to this move
        // alone.
        g_postedMoves.clear();
        ASSERT_TRUE(SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
        // A posted message reaches the window procedure only when the queue is run.
        zt_platform::runPendingMessages();
    }

    HWND top = nullptr, middle = nullptr, video = nullptr;
};

}  // namespace

TEST_F(MoveHook, MovingTheTopLevelWindowPostsItsMoveToTheVideoWindow) {
    WmMoveHook::registerWindow(video);
    WmMoveHook* hook = WmMoveHook::current();
    ASSERT_NE(hook, nullptr);
    // The two ancestors are watched; the video window is not a key itself.
    EXPECT_EQ(hook->parents().size(), 2u);
    EXPECT_EQ(hook->parents().at(top).count(video), 1u);
    EXPECT_EQ(hook->parents().at(middle).count(video), 1u);

    moveTo(top, 40, 30);
    const auto topMoves = postedMovesOf(top);
    const auto videoMoves = postedMovesOf(video);
    // The video window keeps its place within its parent, so its one WM_MOVE was forwarded by the
    // hook. That message carries the top-level window's position, 40 and 30, and not the video
    // window's own.
    ASSERT_EQ(topMoves.size(), 1u);
    ASSERT_EQ(videoMoves.size(), 1u);
    EXPECT_EQ(videoMoves[0].wParam, topMoves[0].wParam);
    EXPECT_EQ(videoMoves[0].lParam, topMoves[0].lParam);
    EXPECT_EQ(LOWORD(videoMoves[0].lParam), 40);
    EXPECT_EQ(HIWORD(videoMoves[0].lParam), 30);

    // A window outside the tree moves nobody.
    HWND other = makeMoveWindow(nullptr, 0, 0);
    moveTo(other, 7, 7);
    EXPECT_TRUE(postedMovesOf(video).empty());
    DestroyWindow(other);
}

TEST_F(MoveHook, AParentAttachedAfterRegistrationIsLearntOnItsFirstMove) {
    HWND second = makeMoveWindow(middle, 1, 1);
    WmMoveHook::registerWindow(video);
    WmMoveHook::registerWindow(second);
    // A new level between the top-level window and the middle one.
    HWND inner = makeMoveWindow(top, 3, 3);
    // The chain is now top, inner, middle, video. The hook does not notice the change itself; it
    // learns of inner when middle, which it already watches, moves.
    ASSERT_NE(SetParent(middle, inner), nullptr);
    WmMoveHook* hook = WmMoveHook::current();
    EXPECT_EQ(hook->parents().count(inner), 0u);
    moveTo(middle, 6, 6);
    ASSERT_EQ(hook->parents().count(inner), 1u);
    // Its own moves now reach every video window below it.
    moveTo(inner, 8, 8);
    EXPECT_EQ(postedMovesOf(video).size(), 1u);
    EXPECT_EQ(postedMovesOf(second).size(), 1u);
}

TEST_F(MoveHook, TheLastControlRemovesTheHookAndANewOneInstallsAFreshHook) {
    HWND second = makeMoveWindow(middle, 1, 1);
    WmMoveHook::registerWindow(video);
    WmMoveHook::registerWindow(second);
    WmMoveHook::unregisterWindow(video);
    WmMoveHook* hook = WmMoveHook::current();
    ASSERT_NE(hook, nullptr);
    // Unregistering video takes it out of the sets of its ancestors while the entries stay for
    // second.
    EXPECT_EQ(hook->parents().at(top), std::set<HWND>{second});
    moveTo(top, 33, 33);
    EXPECT_TRUE(postedMovesOf(video).empty());
    EXPECT_EQ(postedMovesOf(second).size(), 1u);

    WmMoveHook::unregisterWindow(second);
    // The hook goes with its last control, so later moves reach nobody until a new registration.
    EXPECT_EQ(WmMoveHook::current(), nullptr);
    moveTo(top, 34, 34);
    EXPECT_TRUE(postedMovesOf(second).empty());

    WmMoveHook::registerWindow(video);
    ASSERT_NE(WmMoveHook::current(), nullptr);
    EXPECT_TRUE(WmMoveHook::current()->isInstalled());
    moveTo(top, 35, 35);
    EXPECT_EQ(postedMovesOf(video).size(), 1u);
}

TEST_F(MoveHook, MisuseIsOnlyLogged) {
    LogCapture log;
    // A thread that never registered.
    std::thread([] { WmMoveHook::unregisterWindow(reinterpret_cast<HWND>(0x1234)); }).join();
    // The join comes first, so the other thread's message is in the log by now.
    EXPECT_TRUE(renderer_test::hasLine(log, "ASSERTION FAILED (pPerThreadHook)"));
    // A registration on another thread makes that thread's own hook.
    WmMoveHook::registerWindow(video);
    WmMoveHook* other = nullptr;
    std::thread([&] { other = WmMoveHook::current(); }).join();
    // The hook belongs to the registering thread; another thread sees none.
    EXPECT_EQ(other, nullptr);
    WmMoveHook::registerWindow(video);
    EXPECT_TRUE(renderer_test::hasLine(log, "ASSERTION FAILED (m_setCtrls.find(hWnd)==m_setCtrls.end())"));
    HWND second = makeMoveWindow(middle, 1, 1);
    WmMoveHook::registerWindow(second);
    WmMoveHook::unregisterWindow(reinterpret_cast<HWND>(0x1234));
    EXPECT_TRUE(renderer_test::hasLine(log, "ASSERTION FAILED (m_setCtrls.find(hWnd)!=m_setCtrls.end())"));
    // Neither the repeated registration nor the unknown handle changed the set: it holds video
    // once, and second.
    EXPECT_EQ(WmMoveHook::current()->controls().size(), 2u);
}
