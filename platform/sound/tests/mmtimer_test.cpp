// Multimedia timers: the grid of a periodic timer on the manual clock, the
// rate and exclusion on the real one, and timeKillEvent's wait.
#include <atomic>

#include "platform/sound/tests/sound_fixture.h"
#include "platform/sound/win_mmtimer.h"

using namespace zt_sound_test;

namespace {

// The callback may run on another thread than the case, so the list is guarded by the lock. The
// timer receives this object's address as user data; the object must outlive the timer's last
// tick.
struct Ticks {
    zt_platform::AudioClock* clock = nullptr;
    std::mutex lock;
    std::vector<std::int64_t> at;
    static void onTick(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
        auto* self = reinterpret_cast<Ticks*>(user);
        std::lock_guard<std::mutex> guard(self->lock);
        self->at.push_back(self->clock->now());
    }
    // Swapping the list out empties it, so each call returns just the ticks since the previous
    // one.
    std::vector<std::int64_t> taken() {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<std::int64_t> out;
        out.swap(at);
        return out;
    }
};

class ManualTimers : public ManualClockCase {
protected:
    // The clock counts units of 100 ns, 10000 to a millisecond, and starts at kStart; ms(10) is
    // the clock's time 10 ms into the case.
    std::int64_t ms(std::int64_t n) { return kStart + n * 10000; }
};

TEST_F(ManualTimers, PeriodicTicksStayOnTheGridAndALateTickFiresOnce) {
    Ticks ticks;
    ticks.clock = &clock;
    const UINT id = timeSetEvent(10, 1, &Ticks::onTick, reinterpret_cast<DWORD_PTR>(&ticks), TIME_PERIODIC);
    ASSERT_NE(id, 0u);
    struct Step {
        std::int64_t advanceMs;
        std::vector<std::int64_t> ticksAtMs;
    };
    // Steps are relative, expected ticks absolute. After the late tick at 65 the next one comes at
    // 70, not 75: lateness does not move the grid. The jump from 70 to 95 passes 80 and 90 but
    // again gives one tick, stamped 95, and 100 follows on time.
    const Step steps[] = {
        {9, {}}, {1, {10}}, {10, {20}}, {10, {30}}, {35, {65}},  // 40, 50 and 60 were missed: one tick
        {4, {}}, {1, {70}}, {25, {95}}, {5, {100}}, {0, {}},
    };
    std::int64_t now = 0;
    for (const Step& s : steps) {
        clock.advanceMs(s.advanceMs);
        now += s.advanceMs;
        std::vector<std::int64_t> expected;
        for (std::int64_t t : s.ticksAtMs) expected.push_back(ms(t));
        EXPECT_EQ(ticks.taken(), expected) << "at " << now << " ms";
    }
    // timeGetTime reads the same manual clock in milliseconds: (5000000000 + 1000000) / 10000 =
    // 500100.
    EXPECT_EQ(timeGetTime(), static_cast<DWORD>(ms(100) / 10000));
    ASSERT_EQ(timeKillEvent(id), TIMERR_NOERROR);
    clock.advanceMs(50);
    EXPECT_TRUE(ticks.taken().empty());
    // A killed timer's id is no longer valid, so a second kill is refused.
    EXPECT_EQ(timeKillEvent(id), MMSYSERR_INVALPARAM);
}

TEST_F(ManualTimers, AOneShotTimerFiresOnceAtItsDelay) {
    Ticks ticks;
    ticks.clock = &clock;
    const UINT id = timeSetEvent(25, 0, &Ticks::onTick, reinterpret_cast<DWORD_PTR>(&ticks), TIME_ONESHOT);
    ASSERT_NE(id, 0u);
    clock.advanceMs(24);
    EXPECT_TRUE(ticks.taken().empty());
    clock.advanceMs(1);
    EXPECT_EQ(ticks.taken(), std::vector<std::int64_t>{ms(25)});
    clock.advanceMs(100);
    EXPECT_TRUE(ticks.taken().empty());
    // The id of a one-shot timer ends with its tick, without any kill.
    EXPECT_EQ(timeKillEvent(id), MMSYSERR_INVALPARAM);
}

TEST(MultimediaTimer, CapabilitiesPeriodsAndRefusedRequests) {
    TIMECAPS caps{};
    ASSERT_EQ(timeGetDevCaps(&caps, sizeof caps), TIMERR_NOERROR);
    EXPECT_EQ(caps.wPeriodMin, 1u);
    EXPECT_EQ(caps.wPeriodMax, 1000000u);
    EXPECT_EQ(timeGetDevCaps(nullptr, sizeof caps), TIMERR_NOCANDO);
    EXPECT_EQ(timeBeginPeriod(0), TIMERR_NOCANDO);
    EXPECT_EQ(timeBeginPeriod(1), TIMERR_NOERROR);
    EXPECT_EQ(timeEndPeriod(1), TIMERR_NOERROR);
    // Each timeEndPeriod must match an earlier timeBeginPeriod; the single one has already been
    // ended.
    EXPECT_EQ(timeEndPeriod(1), TIMERR_NOCANDO);
    auto ignore = [](UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {};
    // Refusal is reported as id 0: for delays just outside the range from 1 to 1000000, for a null
    // callback, and for the event flag in place of a function.
    EXPECT_EQ(timeSetEvent(0, 1, ignore, 0, TIME_PERIODIC), 0u);
    EXPECT_EQ(timeSetEvent(1000001, 1, ignore, 0, TIME_PERIODIC), 0u);
    EXPECT_EQ(timeSetEvent(10, 1, nullptr, 0, TIME_PERIODIC), 0u);
    EXPECT_EQ(timeSetEvent(10, 1, ignore, 0, TIME_PERIODIC | TIME_CALLBACK_EVENT_SET), 0u);
}

// fetch_add returns the count before the increment, so anything but 0 means another callback is
// still inside. The 2 ms sleep holds each callback open long enough for an overlap to show.
struct Exclusion {
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> ticks{0};
    static void onTick(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
        auto* self = reinterpret_cast<Exclusion*>(user);
        if (self->inside.fetch_add(1) != 0) ++self->overlaps;
        ++self->ticks;
        Sleep(2);
        --self->inside;
    }
};

// On the real clock, the exact grid cannot be asked of a busy machine: the
// count is held against the time that really passed (no more ticks than the
// grid holds, and most of them).
TEST(MultimediaTimerRealClock, TenMillisecondsGivesAHundredTicksASecondNeverTwoAtOnce) {
    Exclusion e;
    LARGE_INTEGER start, end;
    // The start is read before the timer exists and the end after it is gone, so the measured time
    // covers its whole life and the grid count is a true upper limit.
    QueryPerformanceCounter(&start);
    const UINT id = timeSetEvent(10, 1, &Exclusion::onTick, reinterpret_cast<DWORD_PTR>(&e), TIME_PERIODIC);
    ASSERT_NE(id, 0u);
    Sleep(1000);
    ASSERT_EQ(timeKillEvent(id), TIMERR_NOERROR);
    QueryPerformanceCounter(&end);
    const int ticks = e.ticks.load();
    // The counter runs in 100 ns units, so 100000 of them make one 10 ms period; 1.05 seconds
    // gives 105 grid points.
    const int grid = static_cast<int>((end.QuadPart - start.QuadPart) / 100000);
    EXPECT_LE(ticks, grid);
    EXPECT_GE(ticks, grid / 2) << "of " << grid << " grid points";
    EXPECT_GE(grid, 100);
    EXPECT_EQ(e.overlaps.load(), 0);
    // Three more periods pass to show that the count stays still.
    Sleep(30);
    EXPECT_EQ(e.ticks.load(), ticks) << "ticks after timeKillEvent returned";
}

// The gap of 50 ms between the two flags is the time in which a kill that did not wait would
// return with ended still false.
struct LongCallback {
    std::atomic<bool> started{false};
    std::atomic<bool> ended{false};
    static void onTick(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
        auto* self = reinterpret_cast<LongCallback*>(user);
        self->started = true;
        Sleep(50);
        self->ended = true;
    }
};

// The id is stored last, after the kill has returned, so a nonzero id proves that the callback did
// not deadlock on itself. The answer starts at a value other than TIMERR_NOERROR, so success
// cannot be mistaken for never having been set.
struct SelfKill {
    std::atomic<int> calls{0};
    std::atomic<MMRESULT> answer{~0u};
    std::atomic<UINT> id{0};
    static void onTick(UINT timerId, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
        auto* self = reinterpret_cast<SelfKill*>(user);
        if (self->calls++ == 0) self->answer = timeKillEvent(timerId);
        self->id = timerId;
    }
};

TEST(MultimediaTimerRealClock, KillWaitsForACallbackInProgressExceptFromInsideIt) {
    LongCallback slow;
    const UINT id = timeSetEvent(1, 1, &LongCallback::onTick, reinterpret_cast<DWORD_PTR>(&slow), TIME_PERIODIC);
    ASSERT_NE(id, 0u);
    // The wait is bounded, so a timer that never fires fails the assertion below instead of
    // hanging the program.
    for (int i = 0; i < 2000 && !slow.started; ++i) Sleep(1);
    ASSERT_TRUE(slow.started);
    EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
    EXPECT_TRUE(slow.ended) << "timeKillEvent returned while the callback ran";

    SelfKill self;
    const UINT own = timeSetEvent(5, 1, &SelfKill::onTick, reinterpret_cast<DWORD_PTR>(&self), TIME_PERIODIC);
    ASSERT_NE(own, 0u);
    for (int i = 0; i < 2000 && self.id == 0u; ++i) Sleep(1);
    ASSERT_EQ(self.id.load(), own) << "the callback that kills its own timer never returned";
    EXPECT_EQ(self.answer.load(), TIMERR_NOERROR);
    // Six periods of the 5 ms timer pass; a kill from inside must still stop all later ticks.
    Sleep(30);
    EXPECT_EQ(self.calls.load(), 1);
}

}  // namespace
