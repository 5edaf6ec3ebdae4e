/*
 * Checks the Win32 waiting calls on events, semaphores, waitable timers and threads: which wait
 * succeeds, what it consumes and which error a refused call leaves. Each case makes its own
 * objects, and those held in a Handle are closed when the scope ends. The state of an object is
 * read through isSignalled, which is itself a wait and so takes the signal of an auto-reset event
 * or one unit of a semaphore. The order of these probes is therefore part of each case, and adding
 * one can change the checks that follow it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/win_error.h"
#include "platform/win_sync.h"
#include "platform/win_thread.h"
#include "platform/win_time.h"

namespace {

using namespace std::chrono_literals;

// Owns one handle and closes it on destruction. A null handle is recorded as a failure but does
// not stop the case. The conversion lends the handle to API calls while ownership stays here.
struct Handle {
    HANDLE h;
    explicit Handle(HANDLE handle) : h(handle) { EXPECT_NE(h, nullptr); }
    ~Handle() { CloseHandle(h); }
    operator HANDLE() const { return h; }
};

// A timeout and a failed wait both give false, so false alone does not tell an unsignalled object
// from a bad handle.
bool isSignalled(HANDLE h) { return WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }

TEST(WaitEngineTest, WaitAllConsumesNothingUntilEverythingIsSignalled) {
    Handle a(CreateEventA(nullptr, FALSE, TRUE, nullptr));
    Handle b(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    Handle s(CreateSemaphoreA(nullptr, 1, 5, nullptr));
    const HANDLE all[] = {a, b, s};
    // Only b is unsignalled, yet the wait as a whole has to run out its 30 ms.
    EXPECT_EQ(WaitForMultipleObjects(3, all, TRUE, 30), WAIT_TIMEOUT);
    // Nothing was taken by the failed wait.
    EXPECT_TRUE(isSignalled(a));
    // The probe above took the auto-reset signal of a, so it must be set again. The semaphore was
    // not probed and still has its one unit.
    SetEvent(a);
    SetEvent(b);
    EXPECT_EQ(WaitForMultipleObjects(3, all, TRUE, 0), WAIT_OBJECT_0);
    // The successful wait reset both events and brought the semaphore from 1 to 0.
    for (HANDLE h : all) EXPECT_FALSE(isSignalled(h));
}

TEST(WaitEngineTest, WaitAnyTakesTheLowestSignalledOnly) {
    Handle a(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    Handle b(CreateEventA(nullptr, FALSE, TRUE, nullptr));
    Handle c(CreateSemaphoreA(nullptr, 2, 2, nullptr));
    const HANDLE any[] = {a, b, c};
    // Index 1 answers once, because b is auto-reset. The semaphore at index 2 then gives its two
    // units, and the fourth wait finds nothing left.
    EXPECT_EQ(WaitForMultipleObjects(3, any, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(3, any, FALSE, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(3, any, FALSE, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(3, any, FALSE, 0), WAIT_TIMEOUT);
    // The same handle twice is fine in a wait-any, refused in a wait-all.
    const HANDLE twice[] = {a, a};
    SetEvent(a);
    EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);
    // The wait before this one consumed the signal of a, so a mere wait would give WAIT_TIMEOUT;
    // WAIT_FAILED shows that the duplicate itself is refused.
    EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(WaitEngineTest, HandleCountsAndBadHandles) {
    std::vector<HANDLE> events;
    // Only events 63 and 64 start signalled. Index 63 is the last one a wait on 64 handles can
    // report, and the 65th event serves the over-limit row below.
    for (int i = 0; i < 65; ++i) events.push_back(CreateEventA(nullptr, TRUE, i == 64 || i == 63, nullptr));
    EXPECT_EQ(WaitForMultipleObjects(64, events.data(), FALSE, 0), WAIT_OBJECT_0 + 63);
    struct Case {
        DWORD count;
        const HANDLE* handles;
        DWORD error;
    } cases[] = {
        {65, events.data(), ERROR_INVALID_PARAMETER},
        {0, events.data(), ERROR_INVALID_PARAMETER},
        {1, nullptr, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        // Cleared so that the error left by the previous row cannot satisfy the check.
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, FALSE, 0), WAIT_FAILED) << c.count;
        EXPECT_EQ(GetLastError(), c.error) << c.count;
    }
    for (HANDLE h : events) EXPECT_TRUE(CloseHandle(h));
    // Closed, never made, or no handle at all.
    for (HANDLE bad :
         {events[0], reinterpret_cast<HANDLE>(4000000), static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
        SetLastError(0);
        EXPECT_EQ(WaitForSingleObject(bad, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(SetEvent(bad));
    }
    EXPECT_FALSE(CloseHandle(events[0]));
}

TEST(WaitEngineTest, SemaphoreLimits) {
    // The rows are an initial count above the maximum, a negative initial count, and two maximums
    // that are not positive.
    struct Bad {
        LONG initial, maximum;
    } bad[] = {{2, 1}, {-1, 3}, {0, 0}, {0, -4}};
    for (const Bad& b : bad) {
        SetLastError(0);
        EXPECT_EQ(CreateSemaphoreA(nullptr, b.initial, b.maximum, nullptr), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    Handle s(CreateSemaphoreA(nullptr, 1, 3, nullptr));
    LONG previous = -1;
    EXPECT_FALSE(ReleaseSemaphore(s, 3, &previous));  // 1 + 3 > 3
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
    // A refused release does not write the previous count.
    EXPECT_EQ(previous, -1);
    EXPECT_FALSE(ReleaseSemaphore(s, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // 1 + 2 reaches the maximum of 3 exactly, which is allowed; previous receives the count from
    // before the release.
    EXPECT_TRUE(ReleaseSemaphore(s, 2, &previous));
    EXPECT_EQ(previous, 1);
    int units = 0;
    while (isSignalled(s)) ++units;
    EXPECT_EQ(units, 3);  // the refused release added nothing
}

TEST(WaitEngineTest, NamedEventsAreShared) {
    Handle first(CreateEventA(nullptr, TRUE, FALSE, "zt-test-event"));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // Opening an existing name ignores the reset mode and initial state given here: this call asks
    // for a signalled event and gets the unsignalled one.
    Handle second(CreateEventA(nullptr, FALSE, TRUE, "zt-test-event"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // Two handles refer to one event, so each needs its own close.
    EXPECT_NE(first.h, second.h);
    EXPECT_FALSE(isSignalled(second));  // the existing event's state holds
    SetEvent(first);
    EXPECT_TRUE(isSignalled(second));
    // Events and semaphores share one set of names, so a name in use by another kind of object is
    // refused.
    EXPECT_EQ(CreateSemaphoreA(nullptr, 0, 1, "zt-test-event"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(WaitEngineTest, TimersRelativeAbsoluteAndPeriodic) {
    Handle t(CreateWaitableTimerA(nullptr, TRUE, nullptr));
    EXPECT_FALSE(isSignalled(t));
    LARGE_INTEGER due;
    // Due times count units of 100 ns, 10000 to the millisecond, and a negative value is relative
    // to now.
    due.QuadPart = -100 * 10000;  // 100 ms from now
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(SetWaitableTimer(t, &due, 0, nullptr, nullptr, FALSE));
    EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 99ms);
    EXPECT_TRUE(isSignalled(t));  // manual reset
    // Setting clears the signal; an absolute time in the past fires at once.
    due.QuadPart = 1;
    ASSERT_TRUE(SetWaitableTimer(t, &due, 0, nullptr, nullptr, FALSE));
    EXPECT_EQ(WaitForSingleObject(t, 1000), WAIT_OBJECT_0);
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    // FILETIME uses the same 100 ns units, so the two halves are joined into one 64-bit number and
    // 500 * 10000 = 5000000 units are added.
    due.QuadPart = static_cast<LONGLONG>((static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) +
                   500 * 10000;  // half a second from now, absolute
    ASSERT_TRUE(SetWaitableTimer(t, &due, 0, nullptr, nullptr, FALSE));
    EXPECT_FALSE(isSignalled(t));
    EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);

    Handle periodic(CreateWaitableTimerA(nullptr, FALSE, nullptr));
    due.QuadPart = -10 * 10000;
    // First due after 10 ms, then every 20 ms. The timer is auto-reset, so each of the five waits
    // below needs a new tick.
    ASSERT_TRUE(SetWaitableTimer(periodic, &due, 20, nullptr, nullptr, FALSE));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(WaitForSingleObject(periodic, 10000), WAIT_OBJECT_0) << i;
    EXPECT_TRUE(CancelWaitableTimer(periodic));
    // 100 ms would cover five periods, so a timeout shows that the cancel also ended the
    // repetition.
    EXPECT_EQ(WaitForSingleObject(periodic, 100), WAIT_TIMEOUT);
    // The completion routine is what gets this call refused; the same call without one succeeds
    // above.
    EXPECT_FALSE(SetWaitableTimer(periodic, &due, 0, reinterpret_cast<void*>(&isSignalled), nullptr, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST(WaitEngineTest, TimerWakesAWaitAnyOnOtherObjects) {
    Handle never(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    Handle timer(CreateWaitableTimerA(nullptr, FALSE, nullptr));
    LARGE_INTEGER due;
    due.QuadPart = -30 * 10000;
    ASSERT_TRUE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE));
    const HANDLE both[] = {never, timer};
    // There is no time limit and the other event is never set, so the timer alone can end this
    // wait.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
}

TEST(WaitEngineTest, ThreadsAreWaitableAndKeepTheirExitCode) {
    // Static because a thread procedure is a plain function pointer: the lambda below may not
    // capture, but it can reach a static variable. It is reset on the next line for repeated runs
    // in one process.
    static std::atomic<bool> ran;
    ran = false;
    DWORD id = 0;
    Handle t(CreateThread(
        nullptr, 0,
        [](void* arg) -> DWORD {
            ran = true;
            return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(arg));
        },
        reinterpret_cast<void*>(42), CREATE_SUSPENDED, &id));
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());
    EXPECT_EQ(GetThreadId(t), id);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    // A suspended thread that has not begun to run is already reported as active.
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(t, 50), WAIT_TIMEOUT);
    EXPECT_FALSE(ran.load());  // suspended until resumed
    // The return value is the suspend count from before the call, so 1 means that the thread now
    // runs.
    EXPECT_EQ(ResumeThread(t), 1u);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(ran.load());
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);  // stays signalled

    Handle exits(CreateThread(
        nullptr, 0, [](void*) -> DWORD { ExitThread(7); }, nullptr, 0, nullptr));
    EXPECT_EQ(WaitForSingleObject(exits, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(exits, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_FALSE(GetExitCodeThread(reinterpret_cast<HANDLE>(4000000), &code));
}

// Two semaphores released one unit at a time by two threads, drained by four
// threads with wait-all: every successful wait must take one unit of each,
// so exactly as many waits succeed as units were released and both end at 0.
TEST(WaitEngineTest, WaitAllUnderContention) {
    constexpr int kUnits = 500;
    Handle a(CreateSemaphoreA(nullptr, 0, kUnits, nullptr));
    Handle b(CreateSemaphoreA(nullptr, 0, kUnits, nullptr));
    std::atomic<int> taken{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (HANDLE s : {a.h, b.h})
        threads.emplace_back([s] {
            for (int i = 0; i < kUnits; ++i) ReleaseSemaphore(s, 1, nullptr);
        });
    std::vector<std::thread> consumers;
    for (int c = 0; c < 4; ++c)
        consumers.emplace_back([&] {
            const HANDLE both[] = {a, b};
            while (!done) {
                // The 20 ms limit brings a consumer back to look at done when no pair of units is
                // left; an endless wait would never let it be joined.
                const DWORD r = WaitForMultipleObjects(2, both, TRUE, 20);
                if (r == WAIT_OBJECT_0)
                    ++taken;
                else
                    ASSERT_EQ(r, WAIT_TIMEOUT);
            }
        });
    for (auto& t : threads) t.join();
    // Allows up to 1000 * 10 ms = 10 s for the draining. Setting done earlier could stop the
    // consumers with units still in the semaphores.
    for (int i = 0; i < 1000 && taken < kUnits; ++i) std::this_thread::sleep_for(10ms);
    done = true;
    for (auto& t : consumers) t.join();
    EXPECT_EQ(taken.load(), kUnits);
    EXPECT_FALSE(isSignalled(a));
    EXPECT_FALSE(isSignalled(b));
}

TEST(WaitEngineTest, AutoResetEventWakesOneWaiterPerSet) {
    Handle e(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            if (WaitForSingleObject(e, 10000) == WAIT_OBJECT_0) ++woken;
        });
    for (int i = 0; i < 3; ++i) {
        // Gives the waiters time to block, and gives a second waiter wrongly released by the
        // previous set time to show up in the count.
        std::this_thread::sleep_for(20ms);
        SetEvent(e);
        // The next set has to wait for this wake-up: setting an auto-reset event that is still
        // signalled has no further effect, so one waiter would be left over.
        for (int k = 0; k < 5000 && woken < i + 1; ++k) std::this_thread::sleep_for(2ms);
        EXPECT_EQ(woken.load(), i + 1);
    }
    for (auto& t : waiters) t.join();
}

}  // namespace
