// What the benchmarks share: a console reporter that also keeps each
// benchmark's time per iteration, so that main can print our figure beside
// the reference's from the same run, and the condition-variable hand-over
// that thread benchmarks measure themselves against.
#pragma once

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// Keeps the console output and remembers each benchmark's real time per
// iteration, under its run name (e.g. "BM_Name/min_time:1.000"): the
// median when the run is repeated (--benchmark_repetitions), which a busy
// machine needs. Runs that failed are not kept.
class TimeRecorder : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            if (r.run_type == Run::RT_Iteration || r.aggregate_name == "median")
                times[r.run_name.str()] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // The time per iteration in ns, 0 for a benchmark that did not run.
    double time(const std::string& name) const {
        auto it = times.find(name);
        return it == times.end() ? 0.0 : it->second;
    }

    std::map<std::string, double> times;
};

// An auto-reset flag made of a mutex, a condition variable and a bool.
struct CvFlag {
    std::mutex m;
    std::condition_variable cv;
    bool set = false;
    void signal() {
        {
            std::lock_guard<std::mutex> lock(m);
            set = true;
        }
        cv.notify_one();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return set; });
        set = false;
    }
};

// The reference round trip, one per iteration: this thread signals "ping",
// a partner thread waits for it and signals "pong", this thread waits for
// "pong".
inline void condVarRoundTrip(benchmark::State& state) {
    CvFlag ping, pong;
    std::atomic<bool> stop{false};
    std::thread partner([&] {
        for (;;) {
            ping.wait();
            if (stop.load()) break;
            pong.signal();
        }
    });
    for (auto _ : state) {
        ping.signal();
        pong.wait();
    }
    stop = true;
    ping.signal();
    partner.join();
}

}  // namespace bench
