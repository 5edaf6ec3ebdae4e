// JMutex against std::recursive_mutex (uncontended lock and unlock), and a
// JFlag set/wait round trip between two threads against the same round trip
// over std::condition_variable. Goal: the uncontended JMutex costs at most
// 1.5 times std::recursive_mutex and makes no system call.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include "bench_support.h"
#include "jthread.h"

namespace {

void BM_JMutexLockUnlock(benchmark::State& state) {
    JMutex m;
    for (auto _ : state) {
        m.lock();
        m.unlock();
    }
}
BENCHMARK(BM_JMutexLockUnlock);

void BM_RecursiveMutexLockUnlock(benchmark::State& state) {
    std::recursive_mutex m;
    for (auto _ : state) {
        m.lock();
        m.unlock();
    }
}
BENCHMARK(BM_RecursiveMutexLockUnlock);

// One iteration: this thread sets "ping", the partner waits for it and sets
// "pong", this thread waits for "pong".
void BM_JFlagRoundTrip(benchmark::State& state) {
    JFlag ping(false, false), pong(false, false);
    std::atomic<bool> stop{false};
    std::thread partner([&] {
        for (;;) {
            ping.wait();
            if (stop.load()) break;
            pong.set();
        }
    });
    for (auto _ : state) {
        ping.set();
        pong.wait();
    }
    stop = true;
    ping.set();
    partner.join();
}
BENCHMARK(BM_JFlagRoundTrip)->UseRealTime();

// The same with two auto-reset flags made of a mutex, a condition variable
// and a bool each.
void BM_CondVarRoundTrip(benchmark::State& state) { bench::condVarRoundTrip(state); }
BENCHMARK(BM_CondVarRoundTrip)->UseRealTime();

void compare(const bench::TimeRecorder& rec, const char* ours, const char* reference, const char* what, double goal) {
    auto a = rec.times.find(ours), b = rec.times.find(reference);
    if (a == rec.times.end() || b == rec.times.end()) return;
    const double ratio = a->second / b->second;
    std::printf("%-34s ours %9.1f ns   reference %9.1f ns   ratio %.2f", what, a->second, b->second, ratio);
    if (goal > 0) std::printf("   (goal <= %.1f: %s)", goal, ratio <= goal ? "met" : "MISSED");
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::TimeRecorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    std::printf("\n");
    compare(recorder, "BM_JMutexLockUnlock", "BM_RecursiveMutexLockUnlock", "uncontended lock/unlock", 1.5);
    compare(recorder, "BM_JFlagRoundTrip/real_time", "BM_CondVarRoundTrip/real_time", "set/wait round trip", 0);
    benchmark::Shutdown();
    return 0;
}
