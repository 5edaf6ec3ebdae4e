// The multimedia clock and the hand-shake that lets a manual clock's
// advance() return only once the threads waiting on it have caught up.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/sound/sound_internal.h"

namespace ztsound {
namespace {

std::atomic<zt_platform::AudioClock*> g_clock{nullptr};

// Left alive at exit: device threads of streams never closed may still ask.
struct Workers {
    std::mutex lock;  // the worker lock: the list and the generation's moves
    std::vector<ClockWorker*> list;
    std::atomic<std::uint64_t> generation{0};
    // A leaf lock: workers report being settled under it while they hold
    // their own lock, which is why they never take `lock` for it.
    std::mutex settleLock;
    std::condition_variable settledCv;
};

Workers& workers() {
    static Workers* w = new Workers;
    return *w;
}

std::int64_t counterNow() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
}

}  // namespace

std::int64_t clockNow() {
    zt_platform::AudioClock* clock = g_clock.load();
    return clock ? clock->now() : counterNow();
}

bool clockIsManual() { return g_clock.load() != nullptr; }

ClockWorker::ClockWorker(std::function<void()> wake) : wakeUp(std::move(wake)) {
    Workers& w = workers();
    std::lock_guard<std::mutex> guard(w.lock);
    seen = w.generation.load();
    w.list.push_back(this);
}

ClockWorker::~ClockWorker() {
    Workers& w = workers();
    // Settled for good first: an advance() in progress holds the worker lock
    // until every worker has settled, this one included.
    {
        std::lock_guard<std::mutex> guard(w.settleLock);
        seen = UINT64_MAX;
    }
    w.settledCv.notify_all();
    std::lock_guard<std::mutex> guard(w.lock);
    w.list.erase(std::remove(w.list.begin(), w.list.end(), this), w.list.end());
}

std::uint64_t ClockWorker::generation() { return workers().generation.load(); }

void ClockWorker::settled(std::uint64_t generation) {
    Workers& w = workers();
    {
        std::lock_guard<std::mutex> guard(w.settleLock);
        seen = generation;
    }
    w.settledCv.notify_all();
}

void ClockWorker::wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::uint64_t generation,
                       std::int64_t dueAt, const std::function<bool()>& ready) {
    // A new generation also means another clock took over.
    auto woken = [&] { return ready() || ClockWorker::generation() != generation; };
    if (clockIsManual()) {
        if (ready()) return;
        settled(generation);
        cv.wait(lock, woken);
        return;
    }
    if (dueAt == INT64_MAX) {
        cv.wait(lock, woken);
        return;
    }
    const std::int64_t left = dueAt - counterNow();
    if (left <= 0) return;
    cv.wait_for(lock, std::chrono::nanoseconds(left * 100), woken);
}

}  // namespace ztsound

namespace zt_platform {

void setAudioClock(AudioClock* clock) {
    ztsound::g_clock = clock;
    // Threads waiting on the old clock look again.
    ztsound::Workers& w = ztsound::workers();
    std::lock_guard<std::mutex> guard(w.lock);
    ++w.generation;
    for (ztsound::ClockWorker* worker : w.list) worker->wakeUp();
}

void ManualAudioClock::advance(std::int64_t units) {
    m_now += units;
    ztsound::Workers& w = ztsound::workers();
    std::lock_guard<std::mutex> guard(w.lock);
    const std::uint64_t generation = ++w.generation;
    for (ztsound::ClockWorker* worker : w.list) worker->wakeUp();
    // Holding the worker lock keeps the list still; workers report through
    // the settle lock alone, so they are not held up by it.
    std::unique_lock<std::mutex> settle(w.settleLock);
    w.settledCv.wait_for(settle, std::chrono::seconds(10), [&] {
        return std::all_of(w.list.begin(), w.list.end(),
                           [&](ztsound::ClockWorker* worker) { return worker->seen.load() >= generation; });
    });
}

}  // namespace zt_platform
