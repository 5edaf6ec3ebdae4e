// Windows, queues, sent and posted messages, timers, the quit code, hooks
// and raised exceptions.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/process_wide/process_api.h"
#include "platform/win_error.h"
#include "platform/win_exception.h"
#include "platform/win_hook.h"
#include "platform/win_thread.h"
#include "platform/win_window.h"
#include "test_windows.h"

namespace {

using testwin::Handler;
using testwin::WindowThread;
using Clock = std::chrono::steady_clock;

// Both lie above WM_APP, the limit from which the hooks further down record; there kPing appears
// as 1 and kPong as 2.
constexpr UINT kPing = WM_APP + 1;
constexpr UINT kPong = WM_APP + 2;

// Takes everything pending so that one case leaves nothing for the next.
void drain() {
    // The messages are removed but not dispatched, so no window procedure sees them.
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
}

// ---- windows ------------------------------------------------------------

TEST(WindowsTest, CreationSendsNcCreateThenCreateWithTheTitle) {
    std::vector<UINT> seen;
    std::string titleSeen, textDuringCreate;
    Handler h = [&](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        seen.push_back(m);
        if (m == WM_CREATE) {
            // The title has to be in the create data and already be the window's text at this
            // point; both are read inside WM_CREATE and compared afterwards.
            titleSeen = reinterpret_cast<CREATESTRUCTA*>(lp)->lpszName;
            char buffer[64];
            GetWindowTextA(w, buffer, sizeof buffer);
            textDuringCreate = buffer;
        }
        return DefWindowProcA(w, m, wp, lp);
    };
    HWND w = testwin::make(&h, "Hidden notification window");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(seen, (std::vector<UINT>{WM_NCCREATE, WM_CREATE}));
    EXPECT_EQ(titleSeen, "Hidden notification window");
    EXPECT_EQ(textDuringCreate, titleSeen);
    EXPECT_EQ(GetWindowThreadProcessId(w, nullptr), GetCurrentThreadId());
    char small[7];
    // Seven bytes hold six characters and the terminator. The return value counts the characters
    // copied, without the terminator.
    EXPECT_EQ(GetWindowTextA(w, small, sizeof small), 6);
    EXPECT_STREQ(small, "Hidden");
    EXPECT_EQ(GetWindowTextLengthA(w), 26);
    EXPECT_TRUE(DestroyWindow(w));
}

TEST(WindowsTest, ClassesAreUniqueIgnoringCaseAndFoundByNameOrAtom) {
    WNDCLASSA c{};
    c.lpfnWndProc = &DefWindowProcA;
    c.lpszClassName = "ZtClassCase";
    const ATOM atom = RegisterClassA(&c);
    ASSERT_NE(atom, 0);
    c.lpszClassName = "ztclasscase";
    EXPECT_EQ(RegisterClassA(&c), 0);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
    // An atom is passed in place of the name, as a small integer cast to a pointer.
    const char* byAtom = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(atom));
    HWND w = CreateWindowExA(0, byAtom, "by atom", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    // The class cannot go while one of its windows exists. After DestroyWindow the same call
    // succeeds, again with a spelling that differs in case.
    EXPECT_EQ(UnregisterClassA("ZTCLASSCASE", nullptr), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
    DestroyWindow(w);
    EXPECT_TRUE(UnregisterClassA("ZTCLASSCASE", nullptr));
    EXPECT_EQ(CreateWindowExA(0, "ZtClassCase", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
}

TEST(WindowsTest, ProcedureCanRefuseTheWindow) {
    for (UINT refusing : {WM_NCCREATE, WM_CREATE}) {
        std::vector<UINT> seen;
        Handler h = [&](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
            seen.push_back(m);
            // The two refusals use different values: 0 refuses at WM_NCCREATE, while WM_CREATE
            // needs -1, since 0 there means that creation may go on.
            if (m == refusing) return m == WM_CREATE ? -1 : 0;
            return DefWindowProcA(w, m, wp, lp);
        };
        SetLastError(0);
        EXPECT_EQ(testwin::make(&h, "refused"), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_CANCELLED);
        // A window refused at WM_NCCREATE gets WM_NCDESTROY alone. Once WM_CREATE has been
        // reached, it goes through the full destruction with WM_DESTROY first.
        const std::vector<UINT> expected = refusing == WM_NCCREATE
                                               ? std::vector<UINT>{WM_NCCREATE, WM_NCDESTROY}
                                               : std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY};
        EXPECT_EQ(seen, expected) << refusing;
    }
}

TEST(WindowsTest, DestroyGoesParentFirstThenChildrenAndTakesQueuedMessagesAndTimers) {
    std::vector<std::pair<std::string, UINT>> log;
    Handler parentH = [&](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == WM_DESTROY || m == WM_NCDESTROY) log.push_back({"parent", m});
        return DefWindowProcA(w, m, wp, lp);
    };
    Handler childH = [&](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == WM_DESTROY || m == WM_NCDESTROY) log.push_back({"child", m});
        return DefWindowProcA(w, m, wp, lp);
    };
    HWND parent = testwin::make(&parentH, "parent");
    HWND child = testwin::make(&childH, "child", parent, WS_CHILD);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(GetParent(child), parent);
    // These two messages and the timer are left pending on purpose; destruction has to take them
    // away, which is checked at the end.
    EXPECT_TRUE(PostMessageA(parent, kPing, 1, 2));
    EXPECT_TRUE(PostMessageA(child, kPing, 3, 4));
    EXPECT_NE(SetTimer(parent, 5, 10, nullptr), 0u);

    // Only the owner thread may destroy it.
    std::thread([&] {
        // The last error belongs to the calling thread, so it has to be read inside this thread
        // too.
        EXPECT_FALSE(DestroyWindow(parent));
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }).join();

    // WM_CLOSE's default is destruction.
    SendMessageA(parent, WM_CLOSE, 0, 0);
    // WM_DESTROY travels from parent to child, WM_NCDESTROY the other way, so the child is
    // completely gone before its parent finishes.
    const std::vector<std::pair<std::string, UINT>> expected = {
        {"parent", WM_DESTROY}, {"child", WM_DESTROY}, {"child", WM_NCDESTROY}, {"parent", WM_NCDESTROY}};
    EXPECT_EQ(log, expected);
    EXPECT_FALSE(IsWindow(parent));
    EXPECT_FALSE(IsWindow(child));
    MSG m;
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    // The window is checked before the timer: the error names the window handle, not a missing
    // timer.
    EXPECT_FALSE(KillTimer(parent, 5));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(PostMessageA(parent, kPing, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    // Handles are not used twice.
    HWND again = testwin::make(nullptr);
    EXPECT_NE(again, parent);
    EXPECT_NE(again, child);
    DestroyWindow(again);
}

// Answers kPing itself and hands everything else to the procedure it replaced, so that the rest of
// the window's life, destruction included, runs as before.
LRESULT subclassProcedure(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == kPing) return 77;
    return CallWindowProcA(&testwin::procedure, w, m, wp, lp);
}

TEST(WindowsTest, WindowDataStylesParentsAndSubclassing) {
    HWND owner = testwin::make(nullptr, "owner");
    HWND popup = testwin::make(nullptr, "popup", owner, WS_POPUP);
    HWND plain = testwin::make(nullptr, "overlapped", owner, WS_OVERLAPPED);
    // A pop-up answers its owner, an overlapped window none.
    EXPECT_EQ(GetParent(popup), owner);
    EXPECT_EQ(GetParent(plain), nullptr);

    // The class has room for two LONG_PTR values, at offsets 0 and sizeof(LONG_PTR). Setting
    // returns the earlier value, which is 0 in a new window.
    EXPECT_EQ(SetWindowLongPtrA(popup, 0, 1234), 0);
    EXPECT_EQ(SetWindowLongPtrA(popup, sizeof(LONG_PTR), 5678), 0);
    EXPECT_EQ(GetWindowLongPtrA(popup, 0), 1234);
    EXPECT_EQ(GetWindowLongPtrA(popup, sizeof(LONG_PTR)), 5678);
    // With an 8-byte LONG_PTR these are 16, just past the room; 9, which would run over its end;
    // and -2, which is none of the predefined negative indexes.
    for (int bad : {static_cast<int>(2 * sizeof(LONG_PTR)), 1 + static_cast<int>(sizeof(LONG_PTR)), -2}) {
        EXPECT_EQ(GetWindowLongPtrA(popup, bad), 0) << bad;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX) << bad;
    }
    // The detour through LONG keeps the sign: WS_POPUP is the top bit of 32, so the stored style
    // reads back as a negative number in a wider LONG_PTR.
    EXPECT_EQ(GetWindowLongPtrA(popup, GWL_STYLE), static_cast<LONG_PTR>(static_cast<LONG>(WS_POPUP)));
    // ShowWindow returns whether the window was visible before the call, not whether it succeeded,
    // so the first show gives false and the hide below gives true.
    EXPECT_FALSE(ShowWindow(popup, SW_SHOW));
    EXPECT_TRUE(IsWindowVisible(popup));
    EXPECT_TRUE(ShowWindow(popup, SW_HIDE));
    EXPECT_FALSE(IsWindowVisible(popup));

    // The return value is the procedure being replaced, which is what a subclass procedure needs
    // for passing messages on.
    const LONG_PTR previous = SetWindowLongPtrA(popup, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&subclassProcedure));
    EXPECT_EQ(previous, reinterpret_cast<LONG_PTR>(&testwin::procedure));
    EXPECT_EQ(SendMessageA(popup, kPing, 0, 0), 77);

    // A window cannot become its own ancestor.
    EXPECT_EQ(SetParent(owner, popup), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The earlier parent comes back as owner although GetParent answered null for this window
    // above: the link was there, but an overlapped window does not report it that way.
    EXPECT_EQ(SetParent(plain, nullptr), owner);
    EXPECT_EQ(GetWindowLongPtrA(plain, GWLP_HWNDPARENT), 0);

    DestroyWindow(owner);  // takes the pop-up (owned) with it
    EXPECT_FALSE(IsWindow(popup));
    // It outlives its former owner because SetParent cut the link above; otherwise it would have
    // gone with it.
    EXPECT_TRUE(IsWindow(plain));
    DestroyWindow(plain);
}

// ---- posting ------------------------------------------------------------

TEST(PostTest, MessagesFromSeveralThreadsArriveEachInItsOrder) {
    constexpr int kPerThread = 2000;
    std::vector<MSG> got;
    Handler h = [&](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == kPing) got.push_back(MSG{w, m, wp, lp, 0, {0, 0}});
        return DefWindowProcA(w, m, wp, lp);
    };
    HWND w = testwin::make(&h);
    std::vector<std::thread> posters;
    for (int t = 0; t < 2; ++t)
        posters.emplace_back([w, t] {
            // wParam carries the number of the posting thread and lParam its running count, so the
            // order can be checked for each thread separately.
            for (int i = 0; i < kPerThread; ++i) ASSERT_TRUE(PostMessageA(w, kPing, t, i));
        });
    // Nothing is taken until both threads have finished, so the queue has to hold all 4000
    // messages at once.
    for (auto& p : posters) p.join();
    EXPECT_EQ(zt_platform::runPendingMessages(), 2 * kPerThread);
    ASSERT_EQ(got.size(), 2u * kPerThread);
    int next[2] = {0, 0};
    // The two threads may interleave in any way. next[t] is the count due next from thread t, so a
    // lost, doubled or reordered message shows up as a mismatch.
    for (const MSG& m : got) EXPECT_EQ(m.lParam, next[m.wParam]++);
    DestroyWindow(w);
}

TEST(PostTest, ThreadMessagesAndTheirErrors) {
    WindowThread wt([](HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcA(w, m, wp, lp); });
    // A thread with a queue takes thread messages; one without has none to take them.
    EXPECT_TRUE(PostThreadMessageA(wt.threadId(), WM_NULL, 0, 0));
    // The promise keeps the idle thread alive during the post, so the refusal comes from its
    // missing queue and not from a thread that has ended.
    std::promise<void> release;
    std::promise<DWORD> id;
    std::thread idle([&] {
        id.set_value(GetCurrentThreadId());
        release.get_future().wait();
    });
    EXPECT_FALSE(PostThreadMessageA(id.get_future().get(), kPing, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
    release.set_value();
    idle.join();

    EXPECT_FALSE(PostMessageA(reinterpret_cast<HWND>(0x4321), kPing, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);

    // A null window posts to the calling thread.
    EXPECT_TRUE(PostMessageA(nullptr, kPong, 8, 9));
    MSG m;
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    // A thread message carries no window, so no window procedure would receive it on dispatch.
    EXPECT_EQ(m.hwnd, nullptr);
    EXPECT_EQ(m.message, kPong);
    EXPECT_EQ(m.wParam, 8u);
    EXPECT_EQ(m.lParam, 9);
}

TEST(PostTest, AFullQueueRefusesFurtherPosts) {
    int accepted = 0;
    while (PostMessageA(nullptr, kPing, 0, 0)) ++accepted;
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
    // The post after number 10000 is refused. The count is exact only if the queue was empty when
    // the loop began.
    EXPECT_EQ(accepted, 10000);
    drain();
    // Draining makes room again, so the refusal does not last.
    EXPECT_TRUE(PostMessageA(nullptr, kPing, 0, 0));
    drain();
}

TEST(PeekTest, FiltersByWindowAndRangeAndNoRemoveLeavesTheMessage) {
    HWND a = testwin::make(nullptr), b = testwin::make(nullptr);
    // The three messages carry 1, 2 and 3 in wParam, so each peek below shows which one its filter
    // picked.
    PostMessageA(a, kPing, 1, 0);
    PostMessageA(b, kPong, 2, 0);
    PostMessageA(nullptr, kPing, 3, 0);
    MSG m;
    ASSERT_TRUE(PeekMessageA(&m, b, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.wParam, 2u);
    // The peek before this one used PM_NOREMOVE, so the same message is found again; after this
    // one it is gone and the next peek fails.
    ASSERT_TRUE(PeekMessageA(&m, b, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.wParam, 2u);
    EXPECT_FALSE(PeekMessageA(&m, b, 0, 0, PM_REMOVE));
    ASSERT_TRUE(PeekMessageA(&m, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));  // thread messages only
    EXPECT_EQ(m.wParam, 3u);
    // The one kPong was for b and has been taken, so a range of kPong alone finds nothing while
    // the kPing for a is still waiting.
    EXPECT_FALSE(PeekMessageA(&m, nullptr, kPong, kPong, PM_REMOVE));
    ASSERT_TRUE(PeekMessageA(&m, nullptr, kPing, kPong, PM_REMOVE));
    EXPECT_EQ(m.hwnd, a);
    // A filter window of another thread, or none at all, is refused.
    EXPECT_FALSE(PeekMessageA(&m, reinterpret_cast<HWND>(0x4321), 0, 0, PM_REMOVE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    // The failure is -1 here, which keeps it apart from the 0 that reports WM_QUIT; a loop that
    // merely tests for non-zero would go on.
    EXPECT_EQ(GetMessageA(&m, reinterpret_cast<HWND>(0x4321), 0, 0), -1);
    DestroyWindow(a);
    DestroyWindow(b);
}

TEST(QuitTest, QuitComesOnceThePostedMessagesAreTaken) {
    HWND w = testwin::make(nullptr);
    PostMessageA(w, kPing, 1, 0);
    // The quit is asked for between two posts but waits until the queue has nothing else: wParam
    // comes as 1, then 2, then the quit code 7.
    PostQuitMessage(7);
    PostMessageA(w, kPing, 2, 0);
    MSG m;
    ASSERT_GT(GetMessageA(&m, nullptr, 0, 0), 0);
    EXPECT_EQ(m.wParam, 1u);
    ASSERT_GT(GetMessageA(&m, nullptr, 0, 0), 0);
    EXPECT_EQ(m.wParam, 2u);
    EXPECT_EQ(GetMessageA(&m, nullptr, 0, 0), 0);
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(m.wParam, 7u);
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));  // taken once
    // A WM_QUIT posted as a message ends the loop as well.
    PostThreadMessageA(GetCurrentThreadId(), WM_QUIT, 3, 0);
    // This WM_QUIT is an ordinary queued message, and its wParam comes through as the exit code
    // just as with PostQuitMessage.
    EXPECT_EQ(GetMessageA(&m, nullptr, 0, 0), 0);
    EXPECT_EQ(m.wParam, 3u);
    DestroyWindow(w);
}

// ---- sending ------------------------------------------------------------

TEST(SendTest, SameThreadCallsTheProcedureDirectly) {
    // Starts as true so that the false checked below proves that the procedure ran and wrote it.
    bool inSend = true;
    Handler h = [&](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m != kPing) return DefWindowProcA(w, m, wp, lp);
        inSend = InSendMessage();
        // A send on the same thread is a plain call with no sender waiting elsewhere, so there is
        // nobody to reply to early and the procedure's own result counts.
        EXPECT_FALSE(ReplyMessage(5));
        return static_cast<LRESULT>(wp + lp);
    };
    HWND w = testwin::make(&h);
    EXPECT_EQ(SendMessageA(w, kPing, 40, 2), 42);
    EXPECT_FALSE(inSend);
    EXPECT_EQ(SendMessageA(reinterpret_cast<HWND>(0x4321), kPing, 0, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    DestroyWindow(w);
}

TEST(SendTest, AnotherThreadsWindowAnswersOnItsOwnThread) {
    // Atomic because the procedure writes these on its own thread while the test reads them here.
    std::atomic<DWORD> ranOn{0};
    std::atomic<bool> inSend{false};
    WindowThread wt([&](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m != kPing) return DefWindowProcA(w, m, wp, lp);
        ranOn = GetCurrentThreadId();
        inSend = InSendMessage();
        return static_cast<LRESULT>(wp * 2);
    });
    EXPECT_EQ(SendMessageA(wt.window(), kPing, 21, 0), 42);
    EXPECT_EQ(ranOn.load(), wt.threadId());
    EXPECT_TRUE(inSend.load());
    DWORD_PTR result = 0;
    // The return value tells whether an answer came in time; the answer itself, 5 * 2 = 10,
    // arrives through result.
    EXPECT_TRUE(SendMessageTimeoutA(wt.window(), kPing, 5, 0, SMTO_NORMAL, 5000, &result));
    EXPECT_EQ(result, 10u);
}

TEST(SendTest, ReplyMessageLetsTheSenderGoOnBeforeTheProcedureEnds) {
    std::promise<void> senderBack;
    auto back = senderBack.get_future();
    std::atomic<bool> waitedForSender{false};
    WindowThread wt([&](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m != kPing) return DefWindowProcA(w, m, wp, lp);
        EXPECT_TRUE(ReplyMessage(99));
        // The procedure goes on only after its sender had its answer.
        waitedForSender = back.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        // The sender already has 99, so this value reaches nobody.
        return 1;
    });
    EXPECT_EQ(SendMessageA(wt.window(), kPing, 0, 0), 99);
    // Fulfilled only once the send has returned. Had the sender been held until the procedure
    // ended, the procedure would run out its 20 s and waitedForSender would stay false.
    senderBack.set_value();
    EXPECT_EQ(SendMessageA(wt.window(), WM_NULL, 0, 0), 0);  // the procedure has finished by now
    EXPECT_TRUE(waitedForSender.load());
}

TEST(SendTest, TheSenderServesWhatIsSentToItWhileItWaits) {
    // The test thread sends to B; B, inside that message, sends to the test
    // thread's window and adds one to its answer.
    Handler mine = [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == kPong) return 41;
        return DefWindowProcA(w, m, wp, lp);
    };
    HWND here = testwin::make(&mine);
    std::atomic<int> answeredBack{0};
    WindowThread b([here, &answeredBack](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m != kPing) return DefWindowProcA(w, m, wp, lp);
        // The test thread is itself waiting inside SendMessageA at this moment, so it has to run
        // kPong from within that wait. Otherwise the two threads would wait for each other.
        const LRESULT r = SendMessageA(here, kPong, 0, 0) + 1;
        ++answeredBack;
        return r;
    });
    // The window here answers 41 and B adds one.
    EXPECT_EQ(SendMessageA(b.window(), kPing, 0, 0), 42);
    // With SMTO_BLOCK the sender serves nothing: B's send back waits until
    // the test thread looks at its queue, and the limit runs out first. The
    // limit leaves B ample time to take the message even on a loaded machine.
    DWORD_PTR result = 1;
    EXPECT_FALSE(SendMessageTimeoutA(b.window(), kPing, 0, 0, SMTO_BLOCK, 1000, &result));
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
    // It starts at 1, so this shows that a timeout clears the result and does not leave it as it
    // was.
    EXPECT_EQ(result, 0u);
    // B is still held in its send to this window. It must be served before the window and the
    // counter go away; the first exchange made the counter 1, and this one makes it 2.
    EXPECT_TRUE(zt_platform::runMessagesUntil([&] { return answeredBack == 2; }, 20000));  // B's send back
    DestroyWindow(here);
}

TEST(SendTest, TwoThreadsSendingToEachOtherAllTheTimeDoNotDeadlock) {
    constexpr int kRounds = 2000;
    // The handler holds a reference to its own Side, so the array has to outlive both threads;
    // they are joined before it goes out of scope.
    struct Side {
        HWND window = nullptr;
        std::atomic<int> served{0};
        Handler handler;
    } sides[2];
    for (Side& s : sides)
        s.handler = [&s](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
            if (m != kPing) return DefWindowProcA(w, m, wp, lp);
            ++s.served;
            return static_cast<LRESULT>(wp + 1);
        };
    std::promise<void> go;
    // A shared future lets both threads wait on the same start, which a plain future does not
    // allow.
    std::shared_future<void> start = go.get_future().share();
    std::promise<HWND> made[2];
    std::promise<void> quit[2];
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            sides[i].window = testwin::make(&sides[i].handler);
            // The window is stored before the promise is fulfilled, and the start is given only
            // after both promises. Each thread can therefore read the other side's window after
            // start.wait() without a lock.
            made[i].set_value(sides[i].window);
            start.wait();
            HWND other = sides[1 - i].window;
            // Each answer has to be one more than what was sent, so an answer that reached the
            // wrong send is counted.
            for (int r = 0; r < kRounds; ++r)
                if (SendMessageA(other, kPing, r, 0) != r + 1) ++wrong;
            // Keep serving until the other side is through too.
            auto done = quit[i].get_future();
            zt_platform::runMessagesUntil(
                [&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60000);
            // Has to happen on this thread, since a window can be destroyed only by the thread
            // that owns it.
            DestroyWindow(sides[i].window);
        });
    made[0].get_future().wait();
    made[1].get_future().wait();
    go.set_value();
    const auto t0 = Clock::now();
    // A side has served kRounds once the other has sent everything. Only when both counts are full
    // may the threads stop serving; ending one earlier would take away the window the other still
    // sends to.
    while ((sides[0].served < kRounds || sides[1].served < kRounds) && Clock::now() - t0 < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    quit[0].set_value();
    quit[1].set_value();
    for (auto& t : threads) t.join();
    EXPECT_EQ(sides[0].served.load(), kRounds);
    EXPECT_EQ(sides[1].served.load(), kRounds);
    EXPECT_EQ(wrong.load(), 0);
}

TEST(SendTest, LimitsWithdrawUnstartedMessagesAndAnEndedThreadAnswersZero) {
    // An owner that does not look at its queue: the limit runs out and the
    // message is withdrawn, so its procedure never sees it.
    std::atomic<int> pings{0};
    Handler h = [&](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == kPing) ++pings;
        return DefWindowProcA(w, m, wp, lp);
    };
    std::promise<HWND> made;
    // These set the order of the steps: the owner looks at its queue after pump, reports with
    // pumped, and ends after exit.
    std::promise<void> pump, pumped, exit;
    std::thread owner([&] {
        HWND w = testwin::make(&h);
        made.set_value(w);
        pump.get_future().wait();
        // Comes after the first send has timed out. If that message were still queued, it would be
        // run here and counted in pings.
        zt_platform::runPendingMessages();
        pumped.set_value();
        exit.get_future().wait();  // ends without destroying its window
    });
    HWND w = made.get_future().get();
    const auto t0 = Clock::now();
    DWORD_PTR result = 5;
    EXPECT_FALSE(SendMessageTimeoutA(w, kPing, 0, 0, SMTO_NORMAL, 50, &result));
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(50));
    pump.set_value();
    pumped.get_future().wait();

    // A sender still waiting when the owner ends is answered 0.
    std::thread ender([&] {
        // Gives the send below time to begin waiting before its owner ends.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        exit.set_value();
    });
    SetLastError(0);
    // This send has no limit of its own, so without an answer on behalf of the ended thread it
    // would never return.
    EXPECT_EQ(SendMessageA(w, kPing, 0, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    owner.join();
    ender.join();
    // Neither send reached the procedure: the first was withdrawn, and the second was still
    // waiting when the owner ended.
    EXPECT_EQ(pings.load(), 0);
    EXPECT_FALSE(IsWindow(w));  // the thread's windows went with it
}

TEST(SendTest, AnExceptionInTheOwnersProcedureStillAnswersTheSender) {
    std::promise<HWND> made;
    std::atomic<bool> caught{false};
    std::thread owner([&] {
        Handler h = [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
            if (m == kPing) throw std::runtime_error("procedure failed");
            return DefWindowProcA(w, m, wp, lp);
        };
        HWND w = testwin::make(&h);
        made.set_value(w);
        // A sent message is run inside GetMessageA, so the exception comes out of the loop here.
        // It has to be caught within the thread, because one that leaves a thread's function ends
        // the process.
        try {
            MSG m;
            while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
        } catch (const std::runtime_error&) {
            caught = true;
        }
        DestroyWindow(w);
    });
    HWND w = made.get_future().get();
    // The sender cannot see the exception; it gets 0, the same as from a procedure that returned
    // 0.
    EXPECT_EQ(SendMessageA(w, kPing, 0, 0), 0);
    owner.join();
    EXPECT_TRUE(caught.load());
}

// ---- timers, on a clock the test moves ----------------------------------

class TimerTest : public ::testing::Test {
protected:
    // Leftover messages go first, and the clock is in place before a case can set a timer, so that
    // due times are counted on clock_.
    void SetUp() override {
        drain();
        zt_platform::setMessageClock(&clock_);
        window_ = testwin::make(&handler_);
    }
    void TearDown() override {
        // The window goes first and takes its timers with it. The clock is detached last but still
        // before the fixture, and clock_ with it, is destroyed.
        DestroyWindow(window_);
        drain();
        zt_platform::setMessageClock(nullptr);
    }
    // The timer messages that are ready now, dispatched.
    std::vector<UINT_PTR> ticks() {
        // Cleared on each call, so the result holds just the ids that reached the window procedure
        // this time, in order. A timer with its own procedure does not show up here.
        fired_.clear();
        zt_platform::runPendingMessages();
        return fired_;
    }
    // Starts at 1000 ms, the base for the times worked out in the cases below.
    zt_platform::ManualMessageClock clock_{1000};
    std::vector<UINT_PTR> fired_;
    Handler handler_ = [this](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == WM_TIMER) fired_.push_back(wp);
        return DefWindowProcA(w, m, wp, lp);
    };
    HWND window_ = nullptr;
};

TEST_F(TimerTest, FiresAtItsDueTimeOnceHoweverLateAndAgainAnIntervalAfter) {
    EXPECT_EQ(SetTimer(window_, 7, 100, nullptr), 7u);
    // Set at 1000, the timer is due at 1100; the clock now stands at 1099.
    clock_.advance(99);
    EXPECT_TRUE(ticks().empty());
    clock_.advance(1);
    EXPECT_EQ(ticks(), std::vector<UINT_PTR>{7});
    EXPECT_TRUE(ticks().empty());
    clock_.advance(1000);  // ten intervals late: one message
    EXPECT_EQ(ticks(), std::vector<UINT_PTR>{7});
    // The late message came at 2100, so the next is due at 2200 and nothing is ready at 2199.
    clock_.advance(99);
    EXPECT_TRUE(ticks().empty());
    clock_.advance(1);
    EXPECT_EQ(ticks(), std::vector<UINT_PTR>{7});
}

TEST_F(TimerTest, SettingAgainReplacesAndKillStops) {
    SetTimer(window_, 1, 100, nullptr);
    SetTimer(window_, 2, 30, nullptr);
    // Timer 2 was due at 1030 and fires late, at 1060. Its next due time is counted from that
    // firing, not from 1030, which makes it 1090.
    clock_.advance(60);
    EXPECT_EQ(ticks(), std::vector<UINT_PTR>{2});
    SetTimer(window_, 1, 100, nullptr);  // due at 160 now, not at 100
    // It is 1110 now. Timer 1 would have been due at 1100 but was moved to 1160, so timer 2 fires
    // alone and is next due at 1140.
    clock_.advance(50);
    EXPECT_EQ(ticks(), std::vector<UINT_PTR>{2});
    clock_.advance(50);
    // Both are ready at 1160, and they come in the order of their due times, not of their ids.
    EXPECT_EQ(ticks(), (std::vector<UINT_PTR>{2, 1}));  // 2 was due at 1140, 1 at 1160
    EXPECT_TRUE(KillTimer(window_, 2));
    // Killing a timer twice fails the second time, and here the error is about the parameter,
    // since the window still exists.
    EXPECT_FALSE(KillTimer(window_, 2));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    clock_.advance(500);
    EXPECT_EQ(ticks(), std::vector<UINT_PTR>{1});
    // Intervals are at least 10 ms.
    SetTimer(window_, 3, 1, nullptr);
    // Set at 1660 with 1 ms, the timer is due at 1670, so nothing is ready at 1669. Timer 1 last
    // fired at 1660 and does not interfere before 1760.
    clock_.advance(9);
    EXPECT_TRUE(ticks().empty());
    clock_.advance(1);
    EXPECT_EQ(ticks(), std::vector<UINT_PTR>{3});
}

// A timer procedure is a plain function and cannot capture, so it finds its target here. The
// pointer is not checked there and has to be set before a timer can call it.
std::vector<UINT_PTR>* g_procedureTicks = nullptr;
void timerProcedure(HWND, UINT message, UINT_PTR id, DWORD) {
    if (message == WM_TIMER) g_procedureTicks->push_back(id);
}

TEST_F(TimerTest, ThreadTimersCallTheirProcedureAndForgedOnesCallNothing) {
    std::vector<UINT_PTR> procedureTicks;
    g_procedureTicks = &procedureTicks;
    // Without a window the id passed in is not used when no such timer exists, and a new one is
    // returned; it has to be kept for replacing or killing the timer.
    const UINT_PTR id = SetTimer(nullptr, 0, 50, &timerProcedure);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(SetTimer(nullptr, id, 20, &timerProcedure), id);  // the same timer, replaced
    // The replacement is due at 1020; the first setting would have waited until 1050.
    clock_.advance(20);
    // The message is dispatched to the timer's procedure and not to a window, so fired_ stays
    // empty and the id appears in procedureTicks.
    EXPECT_TRUE(ticks().empty());
    EXPECT_EQ(procedureTicks, std::vector<UINT_PTR>{id});
    EXPECT_TRUE(KillTimer(nullptr, id));

    // A WM_TIMER posted with a procedure of no timer of this thread does not
    // get that procedure called.
    procedureTicks.clear();
    PostMessageA(window_, WM_TIMER, 9, reinterpret_cast<LPARAM>(&timerProcedure));
    // The forged message still arrives as an ordinary WM_TIMER at the window procedure, with its
    // id 9.
    EXPECT_EQ(ticks(), std::vector<UINT_PTR>{9});
    EXPECT_TRUE(procedureTicks.empty());
    g_procedureTicks = nullptr;
}

TEST_F(TimerTest, GetMessageSleepsUntilTheClockBringsTheTimer) {
    SetTimer(window_, 4, 200, nullptr);
    std::thread mover([this] {
        // Gives the test thread time to fall asleep in GetMessageA, so that moving the clock has
        // to wake it.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        clock_.advance(200);
    });
    MSG m;
    ASSERT_GT(GetMessageA(&m, nullptr, 0, 0), 0);
    mover.join();
    EXPECT_EQ(m.message, WM_TIMER);
    EXPECT_EQ(m.wParam, 4u);
    // The message is stamped by the message clock: 1000 + 200.
    EXPECT_EQ(m.time, 1200u);
}

TEST(RealClockTimerTest, ATimerWakesGetMessageOnTheSteadyClock) {
    HWND w = testwin::make(nullptr);
    // Taken before the timer is set, so the measured time cannot come out shorter than the real
    // wait.
    const auto t0 = Clock::now();
    SetTimer(w, 1, 30, nullptr);
    MSG m;
    ASSERT_GT(GetMessageA(&m, nullptr, 0, 0), 0);
    EXPECT_EQ(m.message, WM_TIMER);
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(30));  // never early
    DestroyWindow(w);
}

// ---- waiting and driving the loop ---------------------------------------

TEST(LoopTest, WaitMessageWaitsForSomethingNew) {
    PostMessageA(nullptr, kPing, 0, 0);
    MSG m;
    ASSERT_TRUE(PeekMessageA(&m, nullptr, kPong, kPong, PM_REMOVE) == FALSE);  // looked, left kPing there
    // A message that a peek has already looked at does not end the wait, even though it is still
    // in the queue; only a later arrival would.
    EXPECT_FALSE(ztproc::waitMessage(30));                                     // nothing new since
    // The thread id is taken here, on the test thread. Asked for inside the lambda it would be the
    // poster's own.
    std::thread poster([me = GetCurrentThreadId()] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        PostThreadMessageA(me, kPong, 0, 0);
    });
    EXPECT_TRUE(WaitMessage());
    poster.join();
    drain();
}

TEST(LoopTest, RunUntilStopsAtTheConditionTheTimeOrAQuit) {
    // A plain int is enough: the procedure and the condition both run on this thread, and the
    // poster only posts.
    int pings = 0;
    Handler h = [&](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == kPing) ++pings;
        return DefWindowProcA(w, m, wp, lp);
    };
    HWND w = testwin::make(&h);
    std::thread poster([w] {
        for (int i = 0; i < 3; ++i) PostMessageA(w, kPing, 0, 0);
    });
    EXPECT_TRUE(zt_platform::runMessagesUntil([&] { return pings == 3; }, 20000));
    poster.join();
    const auto t0 = Clock::now();
    EXPECT_FALSE(zt_platform::runMessagesUntil([] { return false; }, 40));
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(40));

    PostMessageA(w, kPing, 0, 0);
    PostQuitMessage(3);
    PostMessageA(w, kPing, 0, 0);
    // Ends at the quit, long before its 20 s, and reports false because the condition never held.
    EXPECT_FALSE(zt_platform::runMessagesUntil([] { return false; }, 20000));
    // 3 from the poster and 2 from here: the ping posted after PostQuitMessage is also handled
    // before the quit ends the loop.
    EXPECT_EQ(pings, 5);
    MSG m;
    EXPECT_EQ(GetMessageA(&m, nullptr, 0, 0), 0);  // the quit stayed pending
    EXPECT_EQ(m.wParam, 3u);
    DestroyWindow(w);
}

// ---- hooks --------------------------------------------------------------

struct HookLog {
    // A hook runs on the thread it watches, so entries can be added on one thread and taken on
    // another.
    std::mutex lock;
    std::vector<std::string> entries;
    void add(const std::string& s) {
        std::lock_guard<std::mutex> g(lock);
        entries.push_back(s);
    }
    // Hands over the entries and leaves the list empty, so that each check sees just what happened
    // since the one before.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> g(lock);
        return std::move(entries);
    }
};
HookLog g_hooks;
// Kept outside the tests because each hook procedure passes its own handle on to CallNextHookEx.
HHOOK g_before = nullptr, g_after = nullptr, g_second = nullptr;

// Runs before the window procedure. For kPing with wParam 2 sent on the same thread it records
// "before 1 w2 own1 code0". Messages below WM_APP are passed on unrecorded, so that window
// creation and destruction do not fill the log.
LRESULT beforeHook(int code, WPARAM own, LPARAM lp) {
    const auto* r = reinterpret_cast<const CWPSTRUCT*>(lp);
    if (r->message >= WM_APP)
        g_hooks.add("before " + std::to_string(r->message - WM_APP) + " w" + std::to_string(r->wParam) + " own" +
                    std::to_string(own != 0) + " code" + std::to_string(code));
    return CallNextHookEx(g_before, code, own, lp);
}
// Runs once the window procedure has returned, so the structure also carries the result: 40 + 2 is
// recorded as "result42".
LRESULT afterHook(int code, WPARAM own, LPARAM lp) {
    const auto* r = reinterpret_cast<const CWPRETSTRUCT*>(lp);
    if (r->message >= WM_APP)
        g_hooks.add("after " + std::to_string(r->message - WM_APP) + " result" + std::to_string(r->lResult) + " own" +
                    std::to_string(own != 0));
    return CallNextHookEx(g_after, code, own, lp);
}
// Installed on top of beforeHook. It has to pass the call on, or beforeHook would not run and its
// entry would be missing.
LRESULT secondHook(int code, WPARAM own, LPARAM lp) {
    if (reinterpret_cast<const CWPSTRUCT*>(lp)->message >= WM_APP) g_hooks.add("second");
    return CallNextHookEx(g_second, code, own, lp);
}

TEST(HookTest, HooksRunAroundSentMessagesOnTheWatchedThreadOnly) {
    Handler h = [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == kPing) {
            g_hooks.add("procedure");
            return 40 + static_cast<LRESULT>(wp);
        }
        return DefWindowProcA(w, m, wp, lp);
    };
    HWND w = testwin::make(&h);
    g_before = SetWindowsHookExA(WH_CALLWNDPROC, &beforeHook, nullptr, GetCurrentThreadId());
    g_after = SetWindowsHookExA(WH_CALLWNDPROCRET, &afterHook, nullptr, GetCurrentThreadId());
    ASSERT_NE(g_before, nullptr);
    ASSERT_NE(g_after, nullptr);
    EXPECT_EQ(SendMessageA(w, kPing, 2, 0), 42);
    // One send gives the whole sequence in order: the hook before, the procedure, the hook after
    // with the result.
    EXPECT_EQ(g_hooks.take(),
              (std::vector<std::string>{"before 1 w2 own1 code0", "procedure", "after 1 result42 own1"}));

    // Posted messages are not hooked.
    PostMessageA(w, kPing, 3, 0);
    zt_platform::runPendingMessages();
    EXPECT_EQ(g_hooks.take(), std::vector<std::string>{"procedure"});

    // The latest hook comes first and passes the call on.
    g_second = SetWindowsHookExA(WH_CALLWNDPROC, &secondHook, nullptr, GetCurrentThreadId());
    SendMessageA(w, kPing, 0, 0);
    EXPECT_EQ(g_hooks.take(),
              (std::vector<std::string>{"second", "before 1 w0 own1 code0", "procedure", "after 1 result40 own1"}));

    // A message sent by another thread is hooked here, on this thread, as not own.
    std::atomic<bool> sent{false};
    std::thread sender([w, &sent] {
        SendMessageA(w, kPing, 1, 0);
        sent = true;
    });
    // The sender is held in its send until this thread looks at its messages. Joining it without
    // running the loop first would leave both threads waiting.
    EXPECT_TRUE(zt_platform::runMessagesUntil([&] { return sent.load(); }, 20000));
    sender.join();
    EXPECT_EQ(g_hooks.take(),
              (std::vector<std::string>{"second", "before 1 w1 own0 code0", "procedure", "after 1 result41 own0"}));

    for (HHOOK hook : {g_second, g_before, g_after}) EXPECT_TRUE(UnhookWindowsHookEx(hook));
    // A handle is good for one removal; the second is refused.
    EXPECT_FALSE(UnhookWindowsHookEx(g_before));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HOOK_HANDLE);
    SendMessageA(w, kPing, 0, 0);
    EXPECT_EQ(g_hooks.take(), std::vector<std::string>{"procedure"});
    DestroyWindow(w);
}

TEST(HookTest, HooksOfAnotherThreadAndTheRefusals) {
    WindowThread wt([&](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == kPing) return 1;
        return DefWindowProcA(w, m, wp, lp);
    });
    g_before = SetWindowsHookExA(WH_CALLWNDPROC, &beforeHook, nullptr, wt.threadId());
    ASSERT_NE(g_before, nullptr);
    SendMessageA(wt.window(), kPing, 6, 0);
    // The hook ran on the other thread, before that thread answered the send, so its entry is
    // already there. own is 0 because the message came from the test thread.
    EXPECT_EQ(g_hooks.take(), std::vector<std::string>{"before 1 w6 own0 code0"});
    // The test thread is not watched by it.
    HWND mine = testwin::make(nullptr);
    SendMessageA(mine, kPing, 0, 0);
    EXPECT_TRUE(g_hooks.take().empty());
    DestroyWindow(mine);
    EXPECT_TRUE(UnhookWindowsHookEx(g_before));

    // Each row is wrong in one way: a hook kind that is not accepted, no procedure, thread 0
    // without a module, and an id that belongs to no thread.
    const struct {
        int kind;
        HOOKPROC procedure;
        DWORD thread;
        DWORD error;
    } refused[] = {
        {2, &beforeHook, GetCurrentThreadId(), ERROR_INVALID_HOOK_FILTER},
        {WH_CALLWNDPROC, nullptr, GetCurrentThreadId(), ERROR_INVALID_FILTER_PROC},
        {WH_CALLWNDPROC, &beforeHook, 0, ERROR_HOOK_NEEDS_HMOD},
        {WH_CALLWNDPROC, &beforeHook, 0x7FFFFFF0, ERROR_INVALID_PARAMETER},
    };
    for (const auto& r : refused) {
        EXPECT_EQ(SetWindowsHookExA(r.kind, r.procedure, nullptr, r.thread), nullptr) << r.error;
        EXPECT_EQ(GetLastError(), r.error);
    }
}

// ---- raised exceptions --------------------------------------------------

LONG continueFilter(EXCEPTION_POINTERS* e) {
    // One code is continued and any other is passed over, so the result depends on the filter's
    // answer and not merely on its presence.
    return e->ExceptionRecord->ExceptionCode == 0xE0000001 ? EXCEPTION_CONTINUE_EXECUTION : EXCEPTION_CONTINUE_SEARCH;
}
// Writes to stderr because that is the stream a death test compares with its pattern.
LONG reportingFilter(EXCEPTION_POINTERS* e) {
    std::fprintf(stderr, "filter saw 0x%x with %u arguments\n",
                 static_cast<unsigned>(e->ExceptionRecord->ExceptionCode),
                 static_cast<unsigned>(e->ExceptionRecord->NumberParameters));
    return EXCEPTION_CONTINUE_EXECUTION;  // not enough for a non-continuable exception
}

// Meant for the child process of a death test: it replaces the filter and ends the process,
// neither of which reaches the other tests.
void raiseNonContinuable() {
    SetUnhandledExceptionFilter(&reportingFilter);
    const ULONG_PTR args[2] = {1, 2};
    RaiseException(0, EXCEPTION_NONCONTINUABLE, 2, args);
    // Reached only if RaiseException returns. The exit code 0 that follows would then fail the
    // check, which expects SIGABRT.
    std::fprintf(stderr, "returned\n");
    std::_Exit(0);
}

TEST(ExceptionTest, OnlyAContinuableExceptionTheFilterContinuesReturns) {
    // In this style each death test starts the test program anew, because a child forked from a
    // process with several threads may hang on a lock held by another thread. The child runs this
    // case from its beginning, up to its own EXPECT_EXIT.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const LPTOP_LEVEL_EXCEPTION_FILTER old = SetUnhandledExceptionFilter(&continueFilter);
    RaiseException(0xE0000001, 0, 0, nullptr);  // returns
    // The earlier filter has to come back before the checks below and for later tests, since the
    // setting holds for the whole process.
    SetUnhandledExceptionFilter(old);
    EXPECT_EXIT(raiseNonContinuable(), ::testing::KilledBySignal(SIGABRT),
                "filter saw 0x0 with 2 arguments\nUnhandled exception 0x00000000");
    // This exception may be continued, but no filter continues it, so it ends the process just
    // like the non-continuable one.
    EXPECT_EXIT(RaiseException(0xE0000002, 0, 0, nullptr), ::testing::KilledBySignal(SIGABRT),
                "Unhandled exception 0xE0000002");
}

}  // namespace
