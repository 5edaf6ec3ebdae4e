// What every replay of a jitter trace must show, whether the queue model
// (jitter_harness) or the real display played it: any result with the
// shows, the ticks and the instant the algorithm initialised.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "jitter_harness.h"

namespace jitter_harness {

inline constexpr std::uint64_t kTraceFrame = 40000;  // µs, 25 pictures per second

// Each frame shown at most once, in the order of the trace.
template <class Run>
void expectInOrderOnce(const Run& r) {
    for (std::size_t i = 1; i < r.shown.size(); ++i)
        ASSERT_LT(r.shown[i - 1].index, r.shown[i].index) << "show " << i << " at " << r.shown[i].at;
}

// The first show at or after the algorithm's initialisation.
template <class Run>
std::size_t firstShowAfterInit(const Run& r) {
    for (std::size_t i = 0; i < r.shown.size(); ++i)
        if (static_cast<std::int64_t>(r.shown[i].at) >= r.initializedAt) return i;
    return r.shown.size();
}

template <class Run>
std::vector<std::uint64_t> instants(const Run& r, std::size_t from = 0) {
    std::vector<std::uint64_t> out;
    for (std::size_t i = from; i < r.shown.size(); ++i) out.push_back(r.shown[i].at);
    return out;
}

inline std::vector<std::uint64_t> arrivals(const std::vector<TraceFrame>& t) {
    std::vector<std::uint64_t> out;
    for (const TraceFrame& f : t) out.push_back(f.arrival);
    return out;
}

// A clean trace: every frame shown in order (the latency algorithm keeps
// its last three at the end); once the algorithm has its pace every
// interval is one frame, and the queue stays at one depth.
template <class Run>
void expectCleanTraceShownEvenly(const Run& r, const std::vector<TraceFrame>& trace, int kind) {
    ASSERT_GE(r.initializedAt, 0);
    expectInOrderOnce(r);
    const int held = kind == kVideoKindLatency ? 3 : 0;
    ASSERT_EQ(static_cast<int>(r.shown.size()), static_cast<int>(trace.size()) - held);
    for (std::size_t i = 0; i < r.shown.size(); ++i) ASSERT_EQ(r.shown[i].index, static_cast<int>(i));

    const std::size_t from = firstShowAfterInit(r);
    ASSERT_LT(from + 100, r.shown.size());
    for (std::size_t i = from + 1; i < r.shown.size(); ++i)
        ASSERT_EQ(r.shown[i].at - r.shown[i - 1].at, kTraceFrame) << "show " << i;
    std::vector<int> depths;
    for (const auto& t : r.ticks)
        if (t.at > r.shown[from].at && t.at < trace.back().arrival) depths.push_back(t.queued);
    ASSERT_FALSE(depths.empty());
    EXPECT_EQ(std::count(depths.begin(), depths.end(), depths.front()), static_cast<long>(depths.size()));
    if (kind == kVideoKindLatency) EXPECT_EQ(depths.front(), 3);
}

// Gaussian arrival jitter: in order, never more queued than the buffers,
// nearly every frame shown, and the pacing algorithms show more evenly
// than the frames arrived. Answers the two deviations (0 when not compared).
template <class Run>
std::pair<double, double> expectJitterSmoothed(const Run& r, const std::vector<TraceFrame>& trace, int kind) {
    expectInOrderOnce(r);
    for (const auto& t : r.ticks) EXPECT_LE(t.queued, r.buffers) << t.at;
    EXPECT_GE(r.shown.size(), trace.size() - 10);
    if (kind == kVideoKindBestEffort) return {0, 0};
    const double shown = intervalDeviation(instants(r, firstShowAfterInit(r)));
    const double arrived = intervalDeviation(arrivals(trace));
    EXPECT_LT(shown, arrived);
    return {shown, arrived};
}

// After a stall and its burst: the regulation algorithm is back on one
// interval per frame 5 s after the burst, the latency algorithm keeps 3 to
// 5 frames queued from 2 s after it.
template <class Run>
void expectStallRecovered(const Run& r, const std::vector<TraceFrame>& trace, std::uint64_t burst, int kind) {
    expectInOrderOnce(r);
    if (kind == kVideoKindRegulation) {
        for (std::size_t i = 1; i < r.shown.size(); ++i)
            if (r.shown[i - 1].at >= burst + 5000000)
                ASSERT_EQ(r.shown[i].at - r.shown[i - 1].at, kTraceFrame) << "show " << i;
    }
    if (kind == kVideoKindLatency) {
        for (const auto& t : r.ticks) {
            if (t.at >= burst + 2000000 && t.at < trace.back().arrival) {
                ASSERT_GE(t.queued, 3) << t.at;
                ASSERT_LE(t.queued, 5) << t.at;
            }
        }
    }
}

}  // namespace jitter_harness
