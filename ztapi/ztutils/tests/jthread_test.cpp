/*
 * Exercises the threading primitives (mutex, flag, semaphore, waitable timer, multi-object wait
 * and thread-local slot) through their visible behaviour. Tests mostly probe state with
 * timedWait(0), which returns at once but also consumes an auto-reset signal or a semaphore unit,
 * so the order of checks matters. Failures arrive as thrown JError pointers whose text is compared
 * through takeMessage. Timing checks measure elapsed time with msSince and leave slack for
 * scheduling.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "diag_capture.h"
#include "jthread.h"
#include "tests/support/thrown_error.h"

namespace {

using zt_test::takeMessage;

using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point t0) {
    // The cast truncates, so 59.9 ms reads as 59; lower bounds in the tests sit a few milliseconds
    // under the nominal time.
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

TEST(JMutexTest, RecursiveLockNeedsAsManyUnlocks) {
    JMutex m;
    m.lock();
    m.lock();
    // The probe needs its own thread because the owner of a recursive mutex could simply lock it
    // again. The join finishes the write to got before it is read, and a successful probe unlocks
    // so that later probes start clean.
    auto tryFromOtherThread = [&] {
        bool got = false;
        std::thread([&] {
            got = m.tryLock();
            if (got) m.unlock();
        }).join();
        return got;
    };
    EXPECT_FALSE(tryFromOtherThread());
    m.unlock();
    EXPECT_FALSE(tryFromOtherThread());
    m.unlock();
    EXPECT_TRUE(tryFromOtherThread());
    {
        JAutoLock guard(m);
        EXPECT_FALSE(tryFromOtherThread());
    }
    EXPECT_TRUE(tryFromOtherThread());
}

TEST(JFlagTest, ResetModes) {
    // The first argument selects manual reset, the second the initial state.
    JFlag manual(true, true);
    EXPECT_TRUE(manual.timedWait(0));
    EXPECT_TRUE(manual.timedWait(0));  // stays set
    manual.reset();
    EXPECT_FALSE(manual.timedWait(0));

    JFlag autoReset(false, false);
    EXPECT_FALSE(autoReset.timedWait(0));
    EXPECT_TRUE(autoReset.set());
    EXPECT_TRUE(autoReset.timedWait(0));
    EXPECT_FALSE(autoReset.timedWait(0));  // one wait took the signal
}

TEST(JFlagTest, SetWakesAWaiterOnAnotherThread) {
    JFlag flag(false, false);
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        flag.set();
    });
    flag.wait();
    setter.join();
    // The flag is auto-reset, so the wait above already used up the signal.
    EXPECT_FALSE(flag.timedWait(0));
}

TEST(JFlagTest, TimedWaitRunsOutWithoutThrowing) {
    JFlag flag(true, false);
    const auto t0 = Clock::now();
    EXPECT_FALSE(flag.timedWait(60));
    EXPECT_GE(msSince(t0), 55);
}

TEST(JSemaphoreTest, CountsAndMaximum) {
    JSemaphore s(1, 3);
    // release() returns the count before the release: 1 becomes 2, then 2 becomes 3.
    EXPECT_EQ(s.release(1), 1);
    EXPECT_EQ(s.release(1), 2);
    // Past the maximum: the system refuses, the count stays 3.
    try {
        s.release(1);
        FAIL() << "no error thrown";
    } catch (JError* e) {
        EXPECT_EQ(takeMessage(e),
                  "system call error at function 'ReleaseSemaphore' : Too many posts were made to a semaphore.");
    }
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(s.timedWait(0)) << i;
    EXPECT_FALSE(s.timedWait(0));
    // The three waits drained the count, so the previous value is 0, and releasing 3 exactly
    // reaches the maximum.
    EXPECT_EQ(s.release(3), 0);
}

TEST(JSemaphoreTest, CreationRejectsBadCounts) {
    // Pairs of initial count and maximum: initial above maximum, negative initial, and a maximum
    // of zero.
    const int bad[][2] = {{2, 1}, {-1, 1}, {0, 0}};
    for (const auto& c : bad) {
        try {
            JSemaphore s(c[0], c[1]);
            ADD_FAILURE() << c[0] << "/" << c[1];
        } catch (JError* e) {
            EXPECT_EQ(takeMessage(e), "system call error at function 'CreateSemaphore' : The parameter is incorrect.");
        }
    }
}

TEST(JWaitableTimerTest, PeriodConversions) {
    JWaitableTimer t(false);
    JTime p;
    t.setPeriod(1500);
    t.getPeriod(p);
    EXPECT_EQ(p.getSeconds(), 1u);
    EXPECT_EQ(p.getMicroseconds(), 500000u);
    // 2 s and 250000 us add up to 2 * 1000000 + 250000 = 2250000.
    t.setPeriod(JTime(2, 250000));
    EXPECT_EQ(t.getPeriod(p).getValue(), 2250000u);
}

TEST(JWaitableTimerTest, FiresAfterDueThenEveryPeriod) {
    // Firings at 250, 500, 750, 1000 and 1250 ms: the fifth no earlier, and
    // no later than a busy machine's generous 600 ms (a period of 500 would
    // fire it at 2250 ms, one of 125 at 750 ms).
    JWaitableTimer t(false);
    t.setPeriod(250);
    const auto t0 = Clock::now();
    t.start(JTime(250));
    EXPECT_FALSE(t.timedWait(100));
    t.wait();
    EXPECT_GE(msSince(t0), 245);
    // Four more firings after the first: 250 + 4 * 250 = 1250 ms.
    for (int i = 0; i < 4; ++i) t.wait();
    const auto fifth = msSince(t0);
    EXPECT_GE(fifth, 1245);
    EXPECT_LT(fifth, 1850);
    // The fifth wait consumed the last signal, so stop() finds none pending; with a signal present
    // it returns 0, as the tests below show.
    EXPECT_EQ(t.stop(), 258u);
    // Waiting 300 ms outlasts the 250 ms period, so a timer still running would be caught.
    EXPECT_FALSE(t.timedWait(300));  // cancelled: no more firings
}

TEST(JWaitableTimerTest, OnceWithoutPeriodAndSignalNow) {
    JWaitableTimer once(true);
    once.start(JTime(20));
    EXPECT_TRUE(once.timedWait(5000));
    EXPECT_TRUE(once.timedWait(0));  // manual reset: stays signalled
    EXPECT_EQ(once.stop(), 0u);      // cancel keeps the signal

    JWaitableTimer now(false);
    now.start(JTime(100000));  // far away
    EXPECT_TRUE(now.signalNow());
    EXPECT_TRUE(now.timedWait(1000));
    EXPECT_FALSE(now.timedWait(50));  // no period
}

TEST(JWaitableTimerTest, StopTakesThePendingSignalOfAnAutoResetTimer) {
    JWaitableTimer t(false);
    t.start(JTime(0));
    // Gives the timer, due immediately, time to fire, so that stop() has a signal to take.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(t.stop(), 0u);
    EXPECT_FALSE(t.timedWait(0));
}

TEST(JWaitForMultipleObjectsTest, AnyAnswersTheSignalledIndex) {
    JFlag a(false, false), b(false, false), c(true, false);
    b.set();
    EXPECT_EQ(JWaitForMultipleObjects(a, b, false).wait(), 1u);
    c.set();
    b.set();
    // The lowest signalled index wins; only its signal is taken.
    EXPECT_EQ(JWaitForMultipleObjects(a, b, c, false).wait(), 1u);
    // The previous wait reset b, which leaves c, at index 2, as the only signalled object.
    EXPECT_EQ(JWaitForMultipleObjects(a, b, c, false).wait(), 2u);
    EXPECT_TRUE(c.timedWait(0));
}

TEST(JWaitForMultipleObjectsTest, AllTakesEverythingOrNothing) {
    JSemaphore s(0, 5);
    JFlag f(false, false);
    JWaitForMultipleObjects both(s, f, true);
    // 99 marks "not returned yet"; a completed wait for all stores 0.
    std::atomic<unsigned> result{99};
    std::thread waiter([&] { result = both.wait(); });
    s.release(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Only one of two is signalled: the waiter must not have taken the unit.
    EXPECT_EQ(result.load(), 99u);
    // This takes the unit back to prove it was still there, so the semaphore must be released
    // again before the waiter can finish.
    EXPECT_TRUE(s.timedWait(0));
    s.release(1);
    f.set();
    waiter.join();
    EXPECT_EQ(result.load(), 0u);
    EXPECT_FALSE(s.timedWait(0));
    EXPECT_FALSE(f.timedWait(0));
}

TEST(JWaitForMultipleObjectsTest, HandleCountLimits) {
    std::vector<std::unique_ptr<JFlag>> flags;
    std::vector<JWaitableObject*> objects;
    for (int i = 0; i < 65; ++i) {
        // Manual-reset flags, of which only index 63 starts signalled: the last one that a
        // 64-object wait can include.
        flags.push_back(std::make_unique<JFlag>(true, i == 63));
        objects.push_back(flags.back().get());
    }
    EXPECT_EQ(JWaitForMultipleObjects(64, objects.data(), false).wait(), 63u);
    // 65 pointers really exist, so the count of 65 is refused for its size and not for a short
    // array.
    for (int count : {65, 0, -1}) {
        try {
            JWaitForMultipleObjects(count, objects.data(), false).wait();
            ADD_FAILURE() << count;
        } catch (JError* e) {
            EXPECT_EQ(takeMessage(e),
                      "system call error at function 'WaitForMultipleObjects' : The parameter is incorrect.")
                << count;
        }
    }
    try {
        // No wait() is called here: the constructor itself must throw on an empty vector.
        JWaitForMultipleObjects(std::vector<JWaitableObject*>{}, false);
        FAIL() << "no error thrown";
    } catch (JError* e) {
        EXPECT_EQ(takeMessage(e), "empty vector!");
    }
    // Flag 63 has been set since creation, so setting 60 to 62 completes the last four and the
    // wait for all can return.
    for (int i = 60; i < 63; ++i) flags[static_cast<std::size_t>(i)]->set();
    const std::vector<JWaitableObject*> lastFour(objects.begin() + 60, objects.begin() + 64);
    EXPECT_EQ(JWaitForMultipleObjects(lastFour, true).wait(), 0u);
}

TEST(JThreadLocalTest, ValuesArePerThread) {
    JThreadLocal slot;
    ASSERT_TRUE(slot.isValid());
    EXPECT_EQ(slot.getValue(), nullptr);
    int here = 0, there = 0;
    slot.setValue(&here);
    std::thread([&] {
        // A new thread starts with an empty slot even though the main thread has already stored a
        // pointer.
        EXPECT_EQ(slot.getValue(), nullptr);
        slot.setValue(&there);
        EXPECT_EQ(slot.getValue(), &there);
    }).join();
    EXPECT_EQ(slot.getValue(), &here);
}

TEST(JThreadLocalTest, ExhaustionIsReportedNotSilent) {
    DiagCapture capture;
    std::vector<std::unique_ptr<JThreadLocal>> slots;
    // The cap of 5000 ends the loop if creation never fails; the assertion below then reports it.
    // On failure the invalid slot is the last element.
    while (slots.size() < 5000) {
        slots.push_back(std::make_unique<JThreadLocal>());
        if (!slots.back()->isValid()) break;
    }
    ASSERT_FALSE(slots.back()->isValid());
    JThreadLocal& invalid = *slots.back();
    int value = 0;
    invalid.setValue(&value);
    EXPECT_EQ(invalid.getValue(), nullptr);
    EXPECT_TRUE(capture.contains("TLS_OUT_OF_INDEXES"));
    // Frees the slots so that a new one can be created; the reference named invalid dangles from
    // here on.
    slots.clear();
    EXPECT_TRUE(JThreadLocal().isValid());  // the slots came back
}

}  // namespace

namespace {

TEST(JWaitableTimerTest, HugeDueTimesNeverFire) {
    JWaitableTimer t(false);
    t.start(JTime::kMaxValue);
    EXPECT_FALSE(t.timedWait(20));
    // 2^62 * 1000 is 250 * 2^64, so a wrapping 64-bit conversion from milliseconds to microseconds
    // would give 0 and fire at once.
    t.start(JTime(std::uint64_t{1} << 62));
    EXPECT_FALSE(t.timedWait(20));
}

}  // namespace
