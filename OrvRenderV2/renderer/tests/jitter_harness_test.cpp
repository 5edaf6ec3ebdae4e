// The video algorithms as a display drives them, over traces of frame
// arrivals at 25 pictures per second: clean, jittered, stalled, and the
// follower behind an audio-like master.
#include <gtest/gtest.h>

#include <algorithm>

#include "audio_besteffort_algo.h"
#include "jitter_assertions.h"
#include "jitter_harness.h"
#include "renderer_test_support.h"
#include "video_regulation_algo.h"

using namespace jitter_harness;

namespace {

// The name becomes the suffix of each generated test through nameOf, so it must stay unique and
// hold only letters, digits and underscores.
struct KindCase {
    int kind;
    const char* name;
};
const KindCase kKinds[] = {
    {kVideoKindBestEffort, "best_effort"}, {kVideoKindLatency, "min_latency"}, {kVideoKindRegulation, "zt_regulation"}};

std::string nameOf(const ::testing::TestParamInfo<KindCase>& info) { return info.param.name; }

class JitterTrace : public ::testing::TestWithParam<KindCase> {
protected:
    // Sets nothing but the kind. A master and an onTime hook are needed by the follower alone,
    // which therefore has a test of its own below.
    Config config() const {
        Config c;
        c.kind = GetParam().kind;
        return c;
    }
    renderer_test::ManualClock clock{kStart};
};

}  // namespace

TEST_P(JitterTrace, CleanArrivalsAreShownEvenly) {
    const auto trace = cleanTrace(750, 5000);  // 30 s, off the tick grid by 5 ms
    Result r = run(config(), trace);
    expectCleanTraceShownEvenly(r, trace, GetParam().kind);
    EXPECT_TRUE(r.removed.empty());
    EXPECT_EQ(r.resynchronisations, 0);
}

TEST_P(JitterTrace, GaussianArrivalJitter) {
    const auto trace = gaussianTrace(1500, 5000, 8000, 20261217);  // 60 s
    Result r = run(config(), trace);
    EXPECT_EQ(r.resynchronisations, 0);
    EXPECT_EQ(r.removedFor(Removed::kCrushed), 0);
    // The helper does the checking for all three kinds. The two deviations it returns are only
    // recorded, and only for the kinds other than best effort.
    const auto [shownDeviation, arrivalDeviation] = expectJitterSmoothed(r, trace, GetParam().kind);
    if (GetParam().kind != kVideoKindBestEffort) {
        RecordProperty("shown_interval_deviation_us", std::to_string(shownDeviation));
        RecordProperty("arrival_interval_deviation_us", std::to_string(arrivalDeviation));
    }
}

TEST_P(JitterTrace, AStallAndItsBurst) {
    // Microseconds: arrivals stop 20 s into the trace for 600 ms. At 40 ms a picture that is 15
    // pictures held back.
    constexpr std::uint64_t kStallStart = 20000000, kStall = 600000;
    const auto trace = stallTrace(1500, 5000, kStallStart, kStall);
    Result r = run(config(), trace);
    expectStallRecovered(r, trace, kStallStart + kStall, GetParam().kind);
    if (GetParam().kind == kVideoKindRegulation) {
        // What the algorithm removes, the algorithm marked obsolete.
        for (const Removed& m : r.removed) {
            if (m.why != Removed::kCrushed) {
                EXPECT_TRUE(m.obsoleteWhenRemoved) << "frame " << m.index << " at " << m.at;
            }
        }
        EXPECT_LE(r.resynchronisations, 1);
    }
    // The counts go into the test report without being asserted, so a shift between the reasons
    // for removal shows there and fails nothing.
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
    // This and audioTs are captured by reference and live across calls of onTime, so each call
    // goes on where the last one stopped.
    std::uint64_t nextDecision = kStart;
    std::uint64_t audioTs = kTimestampBase - 200000;
    Config c;
    c.kind = kVideoKindSynchronization;
    c.master = &master;
    c.onTime = [&](std::uint64_t now) {
        // Catches up on every decision due by now. If now is 45 ms past kStart on the first call,
        // decisions at 0, 20 and 40 ms are made. The 20 us gained per step add up to 60 ms over
        // the 3000 steps of a minute.
        for (; nextDecision <= now; nextDecision += 20000, audioTs += 20020) {
            bool drop, resync;
            int keep, size = 0;
            std::int64_t diff;
            // The answers are thrown away; the call is made for what it tells the master about its
            // stream time.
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
        // The follower gets 7.5 s from its initialisation to settle before its distance from the
        // master counts.
        if (static_cast<std::int64_t>(s.at) < r.initializedAt + 7500000) continue;
        // Both timestamps are unsigned; the cast turns a picture behind the master into a negative
        // distance instead of a huge one.
        const std::int64_t d = static_cast<std::int64_t>(s.timestamp - s.masterTimestamp);
        ASSERT_LE(std::abs(d), 60000) << "frame " << s.index << " at " << s.at;
        ++checked;
    }
    // Guards against a loop that checked nothing: 52.5 s at 25 pictures per second leave about
    // 1300 pictures.
    EXPECT_GT(checked, 1000);
    EXPECT_EQ(r.synchroChanges, 0);
}
