// Multimedia timers: one timer thread for the process, waiting on the
// multimedia clock for the earliest due tick.
#include <time.h>

#include <cstdio>
#include <map>
#include <thread>

#include "platform/sound/sound_internal.h"
#include "platform/sound/win_mmtimer.h"

namespace ztsound {
namespace {

// Calls application callbacks at their due times from one detached thread. The first timeSetEvent
// to get past its checks starts that thread; each adds its timer to the shared table and wakes it.
// runTimers takes the earliest due timer, calls back with the lock released and scans again, or
// waits through its ClockWorker when nothing is due. timeKillEvent removes a timer and waits out
// its callback if that is running.
constexpr UINT kPeriodMin = 1;
constexpr UINT kPeriodMax = 1000000;
constexpr std::int64_t kUnitsPerMs = 10000;

// Times are in clock units of 100 ns. start stays fixed as the origin of a periodic timer's grid,
// so a late callback does not shift the ticks after it.
struct Timer {
    std::int64_t start;
    std::int64_t period;  // clock units
    std::int64_t due;
    std::uint64_t ticks = 0;  // fired so far
    bool periodic;
    LPTIMECALLBACK callback;
    DWORD_PTR user;
};

// Left alive at exit, like its thread.
struct Timers {
    std::mutex lock;
    std::condition_variable cv;
    std::map<UINT, Timer> timers;
    UINT next = 1;
    UINT running = 0;  // the timer whose callback runs, 0 none
    bool changed = false;
    std::thread::id threadId;
    std::unique_ptr<ClockWorker> worker;
    std::map<UINT, unsigned> periods;  // timeBeginPeriod counts
};

Timers& timers() {
    static Timers* t = new Timers;
    return *t;
}

void runTimers() {
    Timers& t = timers();
    std::unique_lock<std::mutex> lock(t.lock);
    for (;;) {
        // Read before the time: if a manual clock moves between the two reads, the wait below sees
        // a newer generation and returns at once. In the other order a due tick could be reported
        // as settled.
        const std::uint64_t generation = ClockWorker::generation();
        const std::int64_t now = clockNow();
        t.changed = false;
        auto earliest = t.timers.end();
        for (auto it = t.timers.begin(); it != t.timers.end(); ++it)
            if (earliest == t.timers.end() || it->second.due < earliest->second.due) earliest = it;
        if (earliest != t.timers.end() && earliest->second.due <= now) {
            const UINT id = earliest->first;
            Timer& timer = earliest->second;
            // Copied out because the entry may be gone once the lock is released: erased just
            // below, or by timeKillEvent during the callback.
            const LPTIMECALLBACK callback = timer.callback;
            const DWORD_PTR user = timer.user;
            if (timer.periodic) {
                // Ticks missed meanwhile are not made up: the next is the
                // first grid point after now.
                const std::uint64_t n = static_cast<std::uint64_t>((now - timer.start) / timer.period) + 1;
                // With start 0, a period of 50000 (5 ms) and now 120000, n is 3 and the next tick
                // is due at 150000; the one at 100000 is skipped.
                timer.due = timer.start + static_cast<std::int64_t>(n) * timer.period;
            } else {
                t.timers.erase(earliest);
            }
            // Set before the lock is released, so timeKillEvent can tell that this callback is
            // still running.
            t.running = id;
            lock.unlock();
            try {
                callback(id, 0, user, 0, 0);
            } catch (...) {
                std::fprintf(stderr, "multimedia timer %u: its callback threw; the exception was dropped\n", id);
            }
            lock.lock();
            t.running = 0;
            t.cv.notify_all();
            continue;
        }
        const std::int64_t due = earliest == t.timers.end() ? INT64_MAX : earliest->second.due;
        t.worker->wait(lock, t.cv, generation, due, [&] { return t.changed; });
    }
}

// Without the timers' lock: a clock worker is made under the clock's worker
// lock, which a manual clock's advance holds while it takes ours.
void startThread(Timers& t) {
    static std::once_flag once;
    // If making the worker or the thread throws, the flag stays unset and the next timeSetEvent
    // tries again.
    std::call_once(once, [&t] {
        t.worker = std::make_unique<ClockWorker>([&t] {
            std::lock_guard<std::mutex> guard(t.lock);
            t.cv.notify_all();
        });
        std::thread thread(runTimers);
        {
            std::lock_guard<std::mutex> guard(t.lock);
            // Known before any timer is in the table, so a callback that kills its own timer is
            // recognised as the timer thread.
            t.threadId = thread.get_id();
        }
        thread.detach();
    });
}

}  // namespace
}  // namespace ztsound

using namespace ztsound;

MMRESULT timeGetDevCaps(TIMECAPS* caps, UINT size) {
    if (!caps || size != sizeof(TIMECAPS)) return TIMERR_NOCANDO;
    caps->wPeriodMin = kPeriodMin;
    caps->wPeriodMax = kPeriodMax;
    return TIMERR_NOERROR;
}

MMRESULT timeBeginPeriod(UINT periodMs) {
    if (periodMs < kPeriodMin || periodMs > kPeriodMax) return TIMERR_NOCANDO;
    Timers& t = timers();
    std::lock_guard<std::mutex> guard(t.lock);
    // The counts only pair begin with end; the timer thread does not read them.
    ++t.periods[periodMs];
    return TIMERR_NOERROR;
}

MMRESULT timeEndPeriod(UINT periodMs) {
    Timers& t = timers();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.periods.find(periodMs);
    if (it == t.periods.end()) return TIMERR_NOCANDO;
    if (--it->second == 0) t.periods.erase(it);
    return TIMERR_NOERROR;
}

UINT timeSetEvent(UINT delayMs, UINT, LPTIMECALLBACK callback, DWORD_PTR user, UINT flags) {
    if (delayMs < kPeriodMin || delayMs > kPeriodMax || !callback) return 0;
    if (flags & (TIME_CALLBACK_EVENT_SET | TIME_CALLBACK_EVENT_PULSE)) return 0;
    Timers& t = timers();
    try {
        startThread(t);
    } catch (...) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(t.lock);
    Timer timer{};
    timer.start = clockNow();
    timer.period = static_cast<std::int64_t>(delayMs) * kUnitsPerMs;
    timer.due = timer.start + timer.period;
    timer.periodic = (flags & TIME_PERIODIC) != 0;
    timer.callback = callback;
    timer.user = user;
    const UINT id = t.next++;
    // 0 is the failure result and also means that no callback runs, so the counter skips it on
    // wrapping.
    if (t.next == 0) t.next = 1;
    t.timers.emplace(id, timer);
    t.changed = true;
    t.cv.notify_all();
    return id;
}

MMRESULT timeKillEvent(UINT timerId) {
    Timers& t = timers();
    std::unique_lock<std::mutex> lock(t.lock);
    const bool known = t.timers.erase(timerId) != 0;
    // A one-shot timer is out of the table while its callback runs.
    if (!known && t.running != timerId) return MMSYSERR_INVALPARAM;
    t.changed = true;
    t.cv.notify_all();
    // Once this returns, the caller may release what the callback uses, so it must not hold a lock
    // the callback needs. On the timer thread itself the wait would never end, as the callback it
    // waits for is its own caller.
    if (std::this_thread::get_id() != t.threadId) t.cv.wait(lock, [&] { return t.running != timerId; });
    return TIMERR_NOERROR;
}

// The result wraps to 0 after 2^32 ms, about 49.7 days, so times should be compared by their
// unsigned difference.
DWORD timeGetTime() {
    if (clockIsManual()) return static_cast<DWORD>(clockNow() / kUnitsPerMs);
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<DWORD>(static_cast<std::uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
}
