// The video algorithms as a display drives them, over traces of frame
// arrivals at 25 pictures per second: clean, jittered, stalled, and the
// follower behind an audio-like master.
#include <gtest/gtest.h>

#include <algorithm>

#include "audio_besteffort_algo.h"
#include "jitter_harness.h"
#include "renderer_test_support.h"
#include "video_regulation_algo.h"

using namespace jitter_harness;

namespace {

constexpr std::uint64_t kFrame = 40000;

struct KindCase {
    int kind;
    const char* name;
};
const KindCase kKinds[] = {
    {kVideoKindBestEffort, "best_effort"}, {kVideoKindLatency, "min_latency"}, {kVideoKindRegulation, "zt_regulation"}};

std::string nameOf(const ::testing::TestParamInfo<KindCase>& info) { return info.param.name; }

// Each frame shown at most once, in the order of the trace.
void expectInOrderOnce(const Result& r) {
    for (std::size_t i = 1; i < r.shown.size(); ++i)
        ASSERT_LT(r.shown[i - 1].index, r.shown[i].index) << "show " << i << " at " << r.shown[i].at;
}

// The first show at or after the algorithm's initialisation.
std::size_t firstShowAfterInit(const Result& r) {
    for (std::size_t i = 0; i < r.shown.size(); ++i)
        if (static_cast<std::int64_t>(r.shown[i].at) >= r.initializedAt) return i;
    return r.shown.size();
}

std::vector<std::uint64_t> instants(const Result& r, std::size_t from = 0) {
    std::vector<std::uint64_t> out;
    for (std::size_t i = from; i < r.shown.size(); ++i) out.push_back(r.shown[i].at);
    return out;
}

std::vector<std::uint64_t> arrivals(const std::vector<TraceFrame>& t) {
    std::vector<std::uint64_t> out;
    for (const TraceFrame& f : t) out.push_back(f.arrival);
    return out;
}

class JitterTrace : public ::testing::TestWithParam<KindCase> {
protected:
    Config config() const {
        Config c;
        c.kind = GetParam().kind;
        return c;
    }
    renderer_test::ManualClock clock{kStart};
};

}  // namespace

TEST_P(JitterTrace, CleanArrivalsAreShownEvenly) {
    const int frames = 750;                       // 30 s
    const auto trace = cleanTrace(frames, 5000);  // off the tick grid by 5 ms
    Result r = run(config(), trace);
    ASSERT_GE(r.initializedAt, 0);
    expectInOrderOnce(r);
    // Every frame shown, in order; the latency algorithm keeps its last
    // latencyFrames - 1 at the end of the trace.
    const int held = GetParam().kind == kVideoKindLatency ? 3 : 0;
    ASSERT_EQ(static_cast<int>(r.shown.size()), frames - held);
    for (std::size_t i = 0; i < r.shown.size(); ++i) ASSERT_EQ(r.shown[i].index, static_cast<int>(i));
    EXPECT_TRUE(r.removed.empty());
    EXPECT_EQ(r.resynchronisations, 0);

    // Once the algorithm has its pace, every interval is one frame.
    std::size_t from = firstShowAfterInit(r);
    ASSERT_LT(from + 100, r.shown.size());
    for (std::size_t i = from + 1; i < r.shown.size(); ++i)
        ASSERT_EQ(r.shown[i].at - r.shown[i - 1].at, kFrame) << "show " << i;
    // And the queue stays at one depth.
    std::vector<int> depths;
    for (const Tick& t : r.ticks)
        if (t.at > r.shown[from].at && t.at < trace.back().arrival) depths.push_back(t.queued);
    ASSERT_FALSE(depths.empty());
    EXPECT_EQ(std::count(depths.begin(), depths.end(), depths.front()), static_cast<long>(depths.size()));
    if (GetParam().kind == kVideoKindLatency) EXPECT_EQ(depths.front(), 3);
}

TEST_P(JitterTrace, GaussianArrivalJitter) {
    const auto trace = gaussianTrace(1500, 5000, 8000, 20261217);  // 60 s
    Result r = run(config(), trace);
    expectInOrderOnce(r);
    EXPECT_EQ(r.resynchronisations, 0);
    EXPECT_EQ(r.removedFor(Removed::kCrushed), 0);
    for (const Tick& t : r.ticks) ASSERT_LE(t.queued, r.buffers) << t.at;
    EXPECT_GE(r.shown.size(), 1490u);
    if (GetParam().kind != kVideoKindBestEffort) {
        double shownDeviation = intervalDeviation(instants(r, firstShowAfterInit(r)));
        double arrivalDeviation = intervalDeviation(arrivals(trace));
        EXPECT_LT(shownDeviation, arrivalDeviation);
        RecordProperty("shown_interval_deviation_us", std::to_string(shownDeviation));
        RecordProperty("arrival_interval_deviation_us", std::to_string(arrivalDeviation));
    }
}

TEST_P(JitterTrace, AStallAndItsBurst) {
    constexpr std::uint64_t kStallStart = 20000000, kStall = 600000;
    const auto trace = stallTrace(1500, 5000, kStallStart, kStall);
    Result r = run(config(), trace);
    expectInOrderOnce(r);
    const std::uint64_t burst = kStallStart + kStall;
    if (GetParam().kind == kVideoKindRegulation) {
        // What the algorithm removes, the algorithm marked obsolete.
        for (const Removed& m : r.removed) {
            if (m.why != Removed::kCrushed) {
                EXPECT_TRUE(m.obsoleteWhenRemoved) << "frame " << m.index << " at " << m.at;
            }
        }
        EXPECT_LE(r.resynchronisations, 1);
        for (std::size_t i = 1; i < r.shown.size(); ++i) {
            if (r.shown[i - 1].at >= burst + 5000000) {
                ASSERT_EQ(r.shown[i].at - r.shown[i - 1].at, kFrame) << "show " << i;
            }
        }
    }
    if (GetParam().kind == kVideoKindLatency) {
        for (const Tick& t : r.ticks) {
            if (t.at >= burst + 2000000 && t.at < trace.back().arrival) {
                ASSERT_GE(t.queued, 3) << t.at;
                ASSERT_LE(t.queued, 5) << t.at;
            }
        }
    }
    RecordProperty("removed_cleanup", r.removedFor(Removed::kCleanup));
    RecordProperty("removed_resync", r.removedFor(Removed::kResync));
    RecordProperty("removed_crushed", r.removedFor(Removed::kCrushed));
}

INSTANTIATE_TEST_SUITE_P(Kinds, JitterTrace, ::testing::ValuesIn(kKinds), nameOf);

TEST(JitterTraceSlave, FollowsAnAudioMasterThatRunsFast) {
    renderer_test::ManualClock clock{kStart};
    // The audio clock: a decision every 20 ms of local time, each 20.02 ms of
    // stream time (0.1 % fast), starting 200 ms of stream time behind the
    // video that arrives.
    AudioBestEffortAlgo master(20);
    master.initializeAlgo(20, kStart, 20, kTimestampBase, 1.0);
    std::uint64_t nextDecision = kStart;
    std::uint64_t audioTs = kTimestampBase - 200000;
    Config c;
    c.kind = kVideoKindSynchronization;
    c.master = &master;
    c.onTime = [&](std::uint64_t now) {
        for (; nextDecision <= now; nextDecision += 20000, audioTs += 20020) {
            bool drop, resync;
            int keep, size = 0;
            std::int64_t diff;
            master.canPlayAudio(nextDecision, audioTs, 5, &drop, &keep, &resync, &diff, nullptr, &size, 0);
        }
    };
    const auto trace = cleanTrace(1500, 5000);  // 60 s
    Result r = run(c, trace);
    ASSERT_GE(r.initializedAt, 0);
    EXPECT_EQ(r.buffers, 27);
    expectInOrderOnce(r);
    int checked = 0;
    for (const Shown& s : r.shown) {
        if (static_cast<std::int64_t>(s.at) < r.initializedAt + 7500000) continue;
        const std::int64_t d = static_cast<std::int64_t>(s.timestamp - s.masterTimestamp);
        ASSERT_LE(std::abs(d), 60000) << "frame " << s.index << " at " << s.at;
        ++checked;
    }
    EXPECT_GT(checked, 1000);
    EXPECT_EQ(r.synchroChanges, 0);
}
