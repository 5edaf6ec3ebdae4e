// Messages between threads against the same hand-over built of a mutex and
// a condition variable, in one run:
// - a SendMessage round trip to a window of another thread (its thread
//   waits in GetMessage) against a ping/pong of two condition-variable flags;
// - PostMessage to a window whose thread runs its GetMessage/DispatchMessage
//   loop as fast as it can, against a queue under a mutex whose consumer
//   waits on a condition variable and takes one item at a time.
// Goal: each within 2x of its hand-over (time per message).
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "bench_support.h"
#include "platform/win_window.h"

namespace {

constexpr UINT kPing = WM_APP + 1;
constexpr UINT kStop = WM_APP + 2;
constexpr std::size_t kQueueLimit = 10000;  // what a message queue holds

std::atomic<long> g_received{0};

LRESULT benchProcedure(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == kPing) {
        g_received.fetch_add(1, std::memory_order_relaxed);
        return static_cast<LRESULT>(wp + 1);
    }
    if (m == kStop) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(w, m, wp, lp);
}

// A thread with a window and a plain message loop.
class LoopThread {
public:
    LoopThread() {
        static const bool registered = [] {
            WNDCLASSA c{};
            c.lpfnWndProc = &benchProcedure;
            c.lpszClassName = "ZtBenchWindow";
            return RegisterClassA(&c) != 0;
        }();
        (void)registered;
        std::promise<HWND> made;
        auto window = made.get_future();
        m_thread = std::thread([&made] {
            HWND w = CreateWindowExA(0, "ZtBenchWindow", "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
            made.set_value(w);
            MSG m;
            while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
            DestroyWindow(w);
        });
        m_window = window.get();
    }
    ~LoopThread() {
        while (!PostMessageA(m_window, kStop, 0, 0)) std::this_thread::yield();
        m_thread.join();
    }
    HWND window() const { return m_window; }

private:
    std::thread m_thread;
    HWND m_window = nullptr;
};

void BM_SendMessageRoundTrip(benchmark::State& state) {
    LoopThread loop;
    WPARAM i = 0;
    for (auto _ : state) {
        const LRESULT r = SendMessageA(loop.window(), kPing, i, 0);
        if (r != static_cast<LRESULT>(i + 1)) state.SkipWithError("wrong answer");
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendMessageRoundTrip)->UseRealTime();

void BM_CondVarRoundTrip(benchmark::State& state) {
    bench::condVarRoundTrip(state);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CondVarRoundTrip)->UseRealTime();

// One post per iteration; the time includes the loop taking the last one.
// A full queue makes the poster wait for room, as the hand-over's does.
void BM_PostMessageToBusyLoop(benchmark::State& state) {
    LoopThread loop;
    g_received = 0;
    long posted = 0;
    for (auto _ : state) {
        while (!PostMessageA(loop.window(), kPing, 0, 0)) std::this_thread::yield();
        ++posted;
    }
    while (g_received.load() < posted) std::this_thread::yield();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PostMessageToBusyLoop)->UseRealTime();

struct CvQueue {
    std::mutex m;
    std::condition_variable notEmpty, notFull;
    std::deque<long> items;
    void push(long v) {
        std::unique_lock<std::mutex> lock(m);
        notFull.wait(lock, [&] { return items.size() < kQueueLimit; });
        items.push_back(v);
        lock.unlock();
        notEmpty.notify_one();
    }
    long pop() {
        std::unique_lock<std::mutex> lock(m);
        notEmpty.wait(lock, [&] { return !items.empty(); });
        const long v = items.front();
        items.pop_front();
        lock.unlock();
        notFull.notify_one();
        return v;
    }
};

void BM_CondVarQueueHandoff(benchmark::State& state) {
    CvQueue q;
    std::atomic<long> taken{0};
    std::thread consumer([&] {
        for (;;) {
            if (q.pop() < 0) break;
            taken.fetch_add(1, std::memory_order_relaxed);
        }
    });
    long pushed = 0;
    for (auto _ : state) {
        q.push(1);
        ++pushed;
    }
    while (taken.load() < pushed) std::this_thread::yield();
    q.push(-1);
    consumer.join();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CondVarQueueHandoff)->UseRealTime();

void compare(const bench::TimeRecorder& rec, const char* ours, const char* reference, const char* what, double goal) {
    auto a = rec.times.find(ours), b = rec.times.find(reference);
    if (a == rec.times.end() || b == rec.times.end()) return;
    const double ratio = a->second / b->second;
    std::printf("%-30s ours %9.0f/s (%7.0f ns)   hand-over %9.0f/s (%7.0f ns)   ratio %.2f   (goal <= %.1f: %s)\n",
                what, 1e9 / a->second, a->second, 1e9 / b->second, b->second, ratio, goal,
                ratio <= goal ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::TimeRecorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    std::printf("\n");
    compare(recorder, "BM_SendMessageRoundTrip/real_time", "BM_CondVarRoundTrip/real_time",
            "cross-thread send round trip", 2.0);
    compare(recorder, "BM_PostMessageToBusyLoop/real_time", "BM_CondVarQueueHandoff/real_time", "post to a busy loop",
            2.0);
    benchmark::Shutdown();
    return 0;
}
