// The three audio algorithms, decision by decision.
#include <gtest/gtest.h>

#include "audio_besteffort_algo.h"
#include "audio_minlatency_algo.h"
#include "audio_testdrift_algo.h"
#include "renderer_test_support.h"

namespace {

struct AudioDecision {
    bool play;
    bool drop;
    int keep;
};

// Runs one decision at time t. The outputs start at values no expected answer has (keep -7, resync
// true, diff 5), so an algorithm that leaves one of them unwritten fails here or in the caller's
// check of keep.
AudioDecision decide(IAudioBaseAlgo& a, int queued, std::uint64_t t = 1000) {
    AudioDecision d{};
    bool resync = true;
    std::int64_t diff = 5;
    int size = 0;
    d.keep = -7;
    d.play = a.canPlayAudio(1000, t, queued, &d.drop, &d.keep, &resync, &diff, nullptr, &size, 0);
    EXPECT_FALSE(resync);
    EXPECT_EQ(diff, 0);
    return d;
}

}  // namespace

TEST(AudioBestEffort, PlaysEverything) {
    AudioBestEffortAlgo a(20);
    EXPECT_EQ(a.getPollPeriod(), 20);
    EXPECT_EQ(a.getNumBufferToAllocate(), 20);
    EXPECT_FALSE(a.requestMasterPlayWait(100));
    // An empty queue is included: best effort answers play even with nothing queued.
    for (int queued : {0, 1, 50}) {
        AudioDecision d = decide(a, queued, 777);
        EXPECT_TRUE(d.play);
        EXPECT_FALSE(d.drop);
        EXPECT_EQ(d.keep, 0);
    }
    EXPECT_EQ(a.getCurrentTimestamp(), 777u);
    EXPECT_FALSE(a.isObsolete(0, 0));
}

TEST(AudioMinLatency, RightAfterInitialisation) {
    AudioMinLatencyAlgo a(20);
    EXPECT_EQ(a.getPollPeriod(), 10);
    EXPECT_EQ(a.getNumBufferToAllocate(), 50);
    a.initializeAlgo(50, 0, 10, 0, 1.0);
    EXPECT_EQ(a.minLevel(), 1);
    EXPECT_EQ(a.jitterWindow(), 2);
    // With level 1 and window 2, a frame plays while more than 1 and at most 1 + 2 = 3 are queued.
    // Above that the answer is a drop that keeps one frame fewer than queued: 4 keeps 3, 9 keeps
    // 8.
    struct Row {
        int queued;
        bool play, drop;
        int keep;
    } const rows[] = {{0, false, false, 0}, {1, false, false, 0}, {2, true, false, 0},
                      {3, true, false, 0},  {4, false, true, 3},  {9, false, true, 8}};
    for (const Row& r : rows) {
        AudioDecision d = decide(a, r.queued, 4242);
        EXPECT_EQ(d.play, r.play) << r.queued;
        EXPECT_EQ(d.drop, r.drop) << r.queued;
        EXPECT_EQ(d.keep, r.keep) << r.queued;
    }
    // Every decision stamps the clock, whatever its outcome.
    EXPECT_EQ(a.getCurrentTimestamp(), 4242u);
}

TEST(AudioMinLatency, BeforeInitialisationLevelAndWindowAreZero) {
    AudioMinLatencyAlgo a(20);
    EXPECT_FALSE(decide(a, 0).play);
    // One queued frame already exceeds 0 + 0, so it is a drop, yet keep is 1 and not 0.
    AudioDecision d = decide(a, 1);
    EXPECT_TRUE(d.drop);
    EXPECT_EQ(d.keep, 1);
}

TEST(AudioMinLatency, TheWindowGrowsOnlyAfterWarmUp) {
    renderer_test::LogCapture log;
    AudioMinLatencyAlgo a(20);
    a.initializeAlgo(50, 0, 10, 0, 1.0);
    // 99 plays with a drop after each: early drops, but not warmed up.
    for (int i = 0; i < 99; ++i) {
        ASSERT_TRUE(decide(a, 2).play);
        ASSERT_TRUE(decide(a, 4).drop);
    }
    EXPECT_EQ(a.jitterWindow(), 2);
    EXPECT_TRUE(decide(a, 2).play);  // the 100th play
    EXPECT_TRUE(decide(a, 4).drop);  // early, warmed up: grows by 2
    EXPECT_EQ(a.jitterWindow(), 4);
    auto lines = log.containing("New jitter value for audio is 4");
    ASSERT_EQ(lines.size(), 1u);  // written without full tracing
    EXPECT_EQ(lines[0].level, JLOG_DEBUG);
    // The window stops at MaxJitterMaxValue.
    for (int i = 0; i < 20; ++i) {
        // Each pair is a play and then an early drop. 40 stays above level plus window even at the
        // widest, 1 + 10, so the drop branch is reached every time.
        decide(a, 2);
        decide(a, 40);
    }
    EXPECT_EQ(a.jitterWindow(), 10);
}

TEST(AudioMinLatency, TheWindowShrinksAfterALongLowLevel) {
    AudioMinLatencyAlgo a(20);
    a.initializeAlgo(50, 0, 10, 0, 1.0);
    // These 100 plays both finish the warm-up and make the next drop late enough to be acceptable,
    // so the window stays at 2.
    for (int i = 0; i < 100; ++i) decide(a, 2);
    decide(a, 4);  // a drop after 100 plays is not early
    ASSERT_EQ(a.jitterWindow(), 2);
    decide(a, 2);
    decide(a, 4);  // early: grows to 4
    ASSERT_EQ(a.jitterWindow(), 4);
    // Low level: fewer than minLevel + window - 2 = 3 queued, more than 1.
    // (4 / 2) x 300 = 600 such plays, the 601st shrinks.
    for (int i = 0; i < 600; ++i) decide(a, 2);
    EXPECT_EQ(a.jitterWindow(), 4);
    // The shrink undoes one growth step, 4 to 2, and needs the count to pass 600, not just reach
    // it.
    decide(a, 2);
    EXPECT_EQ(a.jitterWindow(), 2);
}

TEST(AudioMinLatency, BoundsFromTheRegistry) {
    renderer_test::DebugRegistry registry;
    // The lower bound is also the starting window: 6 here, where the default gives 2.
    registry.setDword("MinJitterMaxValue", 6);
    registry.setDword("MaxJitterMaxValue", 0);  // 0 keeps the default
    AudioMinLatencyAlgo a(20);
    a.initializeAlgo(50, 0, 10, 0, 1.0);
    EXPECT_EQ(a.jitterWindow(), 6);
    EXPECT_EQ(a.MaxJitterMaxValue, 10);
    EXPECT_EQ(a.NbNoDropAcceptable, 100);
}

TEST(AudioMinLatency, DelayRequestsRaiseTheMinimumLevel) {
    AudioMinLatencyAlgo a(20);
    a.initializeAlgo(50, 0, 10, 0, 1.0);
    EXPECT_TRUE(a.requestMasterPlayWait(60));
    EXPECT_EQ(a.minLevel(), 1 + 9);  // 3 + 5 + 1
    // Unbounded, eleven requests would reach 1 + 11 x 9 = 100. The level stops at 49, one below
    // the 50 buffers given to initializeAlgo, so that a full queue can still play. A request that
    // hits the limit is still answered true.
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(a.requestMasterPlayWait(60));
    EXPECT_EQ(a.minLevel(), 49);
    EXPECT_FALSE(decide(a, 49).play);
    EXPECT_TRUE(decide(a, 50).play);
    // Initialising again discards the delay that the requests built up.
    a.initializeAlgo(50, 0, 10, 0, 1.0);
    EXPECT_EQ(a.minLevel(), 1);
}

TEST(AudioAlgorithms, AFrameShorterThanAMillisecondCountsAsOne) {
    AudioMinLatencyAlgo a(0);
    EXPECT_EQ(a.frameDuration, 1);
    // One second of frames: 1000 / 1 here, as 1000 / 20 = 50 for a 20 ms frame.
    EXPECT_EQ(a.getNumBufferToAllocate(), 1000);
    AudioTestDriftAlgo b(-5);
    EXPECT_EQ(b.driftPeriod, 60000);
}

TEST(AudioTestDrift, ATriangleWaveOfQueueLength) {
    AudioTestDriftAlgo a(20);
    EXPECT_EQ(a.driftPeriod, 3000);
    EXPECT_EQ(a.getNumBufferToAllocate(), 100);
    EXPECT_EQ(a.getPollPeriod(), 20);
    EXPECT_FALSE(a.requestMasterPlayWait(100));
    // The target climbs from 0 to 100 over the first 1500 phases and falls back over the rest,
    // rounded down: phase 1499 gives 1499 x 100 / 1500 = 99, and 1501 mirrors it.
    struct Row {
        int phase, target;
    } const rows[] = {{0, 0}, {1, 0}, {15, 1}, {750, 50}, {1499, 99}, {1500, 100}, {1501, 99}, {2250, 50}, {2999, 0}};
    for (const Row& r : rows) EXPECT_EQ(a.targetForPhase(r.phase), r.target) << r.phase;

    // Driven: the phase runs 1, 2, ... and wraps to 0 after 2999.
    for (int i = 1; i < 1500; ++i) decide(a, a.targetForPhase(i));
    // Phase 1500, target 100: play within one frame of it.
    struct Step {
        int queued;
        bool play, drop;
        int keep;
    } const steps[] = {{98, false, false, 0}, {99, true, false, 0}, {101, true, false, 0}, {102, false, true, 100}};
    for (const Step& s : steps) {
        // Every decision advances the phase, so each row needs a fresh object. 1499 calls leave it
        // at phase 1499, and the call under test is the one made at 1500.
        AudioTestDriftAlgo copy(20);
        for (int i = 1; i < 1500; ++i) decide(copy, 0);
        AudioDecision d = decide(copy, s.queued);
        EXPECT_EQ(copy.driftPhase, 1500);
        EXPECT_EQ(d.play, s.play) << s.queued;
        EXPECT_EQ(d.drop, s.drop) << s.queued;
        EXPECT_EQ(d.keep, s.keep) << s.queued;
    }
    // 1501 more calls after the first 1499 make 3000, one whole period, which brings the phase
    // back to 0.
    for (int i = 1500; i < 3001; ++i) decide(a, 0);
    EXPECT_EQ(a.driftPhase, 0);
    EXPECT_TRUE(decide(a, 1).play);  // phase 1, target 0
}

TEST(AudioTestDrift, PeriodFromTheRegistry) {
    // The period is seconds x 1000 / frameDuration: 10 s of 40 ms frames is 250. Zero seconds
    // falls back to the default 60 s, hence 3000.
    struct Row {
        std::uint32_t seconds;
        int frameDuration;
        int period;
    } const rows[] = {{1, 20, 50}, {0, 20, 3000}, {10, 40, 250}, {1, 2000, 1}};  // 0 frames becomes 1
    for (const Row& r : rows) {
        renderer_test::DebugRegistry registry;
        // Set before the algorithm is built, since the period is checked straight after
        // construction.
        registry.setDword("AudioTestDriftPeriod", r.seconds);
        AudioTestDriftAlgo a(r.frameDuration);
        EXPECT_EQ(a.driftPeriod, r.period) << r.seconds;
        decide(a, 0);  // never divides by 0
    }
}
