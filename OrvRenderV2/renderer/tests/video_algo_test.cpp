// The four video algorithms, decision by decision.
#include <gtest/gtest.h>

#include "renderer_test_support.h"
#include "video_besteffort_algo.h"
#include "video_latency_algo.h"
#include "video_regulation_algo.h"
#include "video_slave_algo.h"

namespace {

// Feeds the best effort, latency, slave and regulation algorithms chosen times and queue levels
// and checks the answer to each frame. Time is passed in as an argument, so nothing sleeps; one
// slave test also installs a ManualClock, because construction reads the renderer clock. Most
// tests initialise an algorithm at kNow and kTs and then call decide() with offsets from these,
// which makes the offset itself the expected lateness or advance. The algorithms keep counters,
// drop limits and delays between calls, so the order of decisions within a test matters.
constexpr std::uint64_t kNow = 5000000000ull;  // µs on the performance counter
// 3000 s below kNow, so mixing up local time and stream time gives an error far beyond every
// threshold tested here.
constexpr std::uint64_t kTs = 2000000000ull;   // µs of stream time

// What one canDisplay call answers. The sign of diff, in µs, depends on the algorithm: the latency
// one gives buffered time minus wanted latency, the slave one video minus master, and the
// regulation one is negative for a frame that is early.
struct VideoDecision {
    bool shown;
    bool cleanup;
    int keep;
    bool resync;
    std::int64_t diff;
};

VideoDecision decide(IVideoBaseAlgo& a, std::uint64_t now, std::uint64_t t, int taken, bool secondField = false) {
    VideoDecision d{};
    // A count that no test expects, so an algorithm that leaves keep unwritten fails the check
    // instead of passing with 0.
    d.keep = -7;
    d.shown = a.canDisplay(secondField, now, t, taken, &d.cleanup, &d.keep, &d.resync, &d.diff);
    return d;
}

// A master whose clock the test sets; counts the delays asked of it.
class FakeMaster : public IMasterAlgo {
public:
    std::uint64_t getCurrentTimestamp() override { return timestamp; }
    bool requestMasterPlayWait(int delayMs) override {
        ++requests;
        lastDelay = delayMs;
        return accept;
    }
    // Starts level with kTs, so a frame stamped kTs is exactly in step with the master. A test
    // sets 0 for a master that is not running.
    std::uint64_t timestamp = kTs;
    bool accept = true;
    int requests = 0;
    int lastDelay = 0;
};

}  // namespace

TEST(VideoBestEffort, ShowsEveryFrameAndKeepsNone) {
    VideoBestEffortAlgo a(nullptr, 40, true);
    EXPECT_EQ(a.getNumBufferToAllocate(false), 10);
    // Half of the 40 ms display period.
    EXPECT_EQ(a.getTimerPeriod(), 20);
    EXPECT_FALSE(a.requestMasterPlayWait(100));
    // No initialise call comes first, and the answer must not change with the number of buffers
    // taken.
    for (int taken : {0, 1, 5, 42}) {
        VideoDecision d = decide(a, kNow, kTs, taken);
        EXPECT_TRUE(d.shown);
        EXPECT_FALSE(d.cleanup);
        EXPECT_FALSE(d.resync);
        EXPECT_EQ(d.keep, 0);
        EXPECT_EQ(d.diff, 0);
    }
    // The algorithm's own clock is the timestamp of the frame it last decided on.
    EXPECT_EQ(a.getCurrentTimestamp(), kTs);
    decide(a, kNow, kTs, 1, true);
    EXPECT_EQ(a.getCurrentTimestamp(), kTs + 40000);  // the second field
    EXPECT_FALSE(a.isObsolete(kNow, 0));
}

// latencyFrames is the latency rounded to whole frames plus 1, and never below 1; the buffers are
// twice that, held between 6 and 42. For 500 ms at 20 ms: (500 + 10) / 20 = 25, plus 1 is 26,
// doubled 52, lowered to 42. For -100 ms the sum is -2 + 1 = -1, raised to 1.
TEST(VideoLatency, BuffersFromTheLatency) {
    struct Row {
        int period;
        bool fields;
        int latency;
        int frames, buffers;
    } const rows[] = {
        {40, false, 100, 4, 8},    // (100 + 20) / 40 = 3, plus 1
        {20, true, 100, 4, 8},     // a frame of two 20 ms fields
        {40, false, 0, 1, 6},      // 2 raised to minBuffers
        {20, false, 500, 26, 42},  // 52 lowered to maxBuffers
        {40, false, -100, 1, 6},   // (-100 + 20) / 40 = -2: 1
    };
    for (const Row& r : rows) {
        VideoLatencyAlgo a(nullptr, r.period, r.fields, r.latency);
        EXPECT_EQ(a.getNumBufferToAllocate(false), r.buffers) << r.latency;
        EXPECT_EQ(a.latencyFrames, r.frames) << r.latency;
    }
}

TEST(VideoLatency, ShowsOnceTheLatencyIsBuffered) {
    VideoLatencyAlgo a(nullptr, 40, false, 100);
    ASSERT_EQ(a.getNumBufferToAllocate(false), 8);
    EXPECT_TRUE(decide(a, kNow, kTs, 1).shown);  // not initialised: everything goes
    a.initializeAlgo(8, false, kNow, 40, kTs, 1.0);
    // One and a half frames of 40 ms, in milliseconds.
    EXPECT_EQ(a.acceptableAdvance, 60);
    struct Row {
        int taken;
        bool shown;
        // Buffered time minus latency, in µs, where the frame being decided on does not count as
        // buffered: 4 taken gives 3 * 40 - 100 = 20 ms, 3 taken gives -20 ms and waits.
        std::int64_t diff;
    } const rows[] = {{1, false, -100000}, {3, false, -20000}, {4, true, 20000}, {6, true, 100000}, {7, true, 140000}};
    for (const Row& r : rows) {
        VideoDecision d = decide(a, kNow, kTs, r.taken);
        EXPECT_EQ(d.shown, r.shown) << r.taken;
        EXPECT_EQ(d.diff, r.diff) << r.taken;
        EXPECT_EQ(d.keep, 1);
    }
    // All but one buffer taken: shown anyway.
    VideoLatencyAlgo small(nullptr, 40, false, 100);
    small.getNumBufferToAllocate(false);
    // A pool of only 4. With 3 taken the diff is still -20 ms, but holding back would leave a
    // single free buffer, so the frame goes out; with 2 taken it waits.
    small.initializeAlgo(4, false, kNow, 40, kTs, 1.0);
    EXPECT_TRUE(decide(small, kNow, kTs, 3).shown);
    EXPECT_FALSE(decide(small, kNow, kTs, 2).shown);
    // A second field counts one display period less buffered.
    EXPECT_FALSE(decide(a, kNow, kTs, 4, true).shown);
}

// The decisions over the limit must follow one another without a break, and the clean-up sets a
// limit below which frames count as obsolete.
TEST(VideoLatency, TenDecisionsOverTheAdvanceCleanUp) {
    VideoLatencyAlgo a(nullptr, 40, false, 100);
    a.getNumBufferToAllocate(false);
    a.initializeAlgo(8, false, kNow, 40, kTs, 1.0);
    // Six waiting: 100 ms buffered, above the 60 ms of acceptableAdvance.
    for (int i = 0; i < 9; ++i) EXPECT_FALSE(decide(a, kNow, kTs + i, 6).cleanup) << i;
    decide(a, kNow, kTs, 5);  // 60 ms: not above, the count restarts
    // Together with the first nine this makes eighteen over the limit, so a count that had not
    // restarted at the 60 ms decision would have cleaned up by now.
    for (int i = 0; i < 9; ++i) EXPECT_FALSE(decide(a, kNow, kTs + i, 6).cleanup) << i;
    VideoDecision tenth = decide(a, kNow, kTs, 6);
    EXPECT_TRUE(tenth.cleanup);
    // One 40 ms frame past the timestamp of the tenth decision, plus 1 µs. isObsolete compares
    // strictly below, so kTs + 40000 is dropped and kTs + 40001 is kept.
    EXPECT_EQ(a.dropLimit, kTs + 40001);
    EXPECT_TRUE(a.isObsolete(kNow, kTs + 40000));
    EXPECT_FALSE(a.isObsolete(kNow, kTs + 40001));
    EXPECT_FALSE(decide(a, kNow, kTs, 6).cleanup);  // counting again from 0
    // Resynchronising lifts the drop limit; otherwise frames from before it would still be thrown
    // away.
    a.resynchronize(false, kNow, kTs);
    EXPECT_FALSE(a.isObsolete(kNow, kTs));
}

// Both edges belong to the window: 60000 µs either way is shown as in step, and 1 µs more is late
// or in advance. A frame in advance waits while up to 24 of the 27 buffers are taken; from 25 on
// it is shown as overflow, so that waiting cannot fill the queue.
TEST(VideoSlave, TheWindowIsOneAndAHalfFrames) {
    FakeMaster master;
    VideoSlaveAlgo a(nullptr, 40, false, &master);
    EXPECT_EQ(a.getNumBufferToAllocate(false), 27);  // 25 + 2
    EXPECT_EQ(a.getTimerPeriod(), 40);
    a.initializeAlgo(27, false, kNow, 40, kTs, 1.0);
    struct Row {
        std::int64_t d;  // video minus master, µs
        int taken;
        int state;
        bool shown;
    } const rows[] = {
        {-60000, 1, kSlaveCanDisplay, true}, {60000, 1, kSlaveCanDisplay, true},
        {0, 1, kSlaveCanDisplay, true},      {-60001, 3, kSlaveLate, true},
        {60001, 24, kSlaveInAdvance, false}, {60001, 25, kSlaveBufferOverflow, true},
    };
    for (const Row& r : rows) {
        // Added as signed numbers, because the offset may be negative, then turned back into the
        // unsigned timestamp.
        VideoDecision d = decide(a, kNow, static_cast<std::uint64_t>(static_cast<std::int64_t>(kTs) + r.d), r.taken);
        EXPECT_EQ(a.state(), r.state) << r.d;
        EXPECT_EQ(d.shown, r.shown) << r.d;
        EXPECT_EQ(d.diff, r.d);
        EXPECT_EQ(d.keep, 1);
    }
}

// Lateness is cured here by dropping frames, not by asking the master to wait. That happens on the
// first decision after initialising, even with 1 buffer taken, and afterwards with 3 taken; with 2
// taken the next test sees a request instead.
TEST(VideoSlave, LateCleansUpInInitOrWithAFullQueue) {
    FakeMaster master;
    VideoSlaveAlgo a(nullptr, 40, false, &master);
    a.initializeAlgo(27, false, kNow, 40, kTs, 1.0);
    std::uint64_t late = kTs - 100000;
    VideoDecision first = decide(a, kNow, late, 1);  // state init
    EXPECT_TRUE(first.cleanup);
    // The limit is one frame past the late one, with its last µs included.
    EXPECT_TRUE(a.isObsolete(kNow, late + 40000));
    EXPECT_FALSE(a.isObsolete(kNow, late + 40001));
    EXPECT_EQ(master.requests, 0);
    EXPECT_TRUE(decide(a, kNow, late, 3).cleanup);
    EXPECT_EQ(master.requests, 0);
}

TEST(VideoSlave, ExactlyOneDelayRequestUntilTheNextReset) {
    FakeMaster master;
    VideoSlaveAlgo a(nullptr, 40, false, &master);
    a.initializeAlgo(27, false, kNow, 40, kTs, 1.0);
    // A frame in step ends the init state, in which the late frames below would be cleaned up
    // instead of leading to a request.
    decide(a, kNow, kTs, 1);  // leaves init
    for (int i = 0; i < 20; ++i) {
        VideoDecision d = decide(a, kNow, kTs - 100000, 2);
        EXPECT_FALSE(d.cleanup);
        EXPECT_TRUE(d.shown);
    }
    // Twenty late decisions, one request: it stays marked as made until a resynchronise. The delay
    // asked for is the lateness in ms, 100000 µs / 1000.
    EXPECT_EQ(master.requests, 1);
    EXPECT_EQ(master.lastDelay, 100);
    EXPECT_TRUE(a.delayRequested());
    // Later by more than acceptableDiff15: no request.
    a.resynchronize(false, kNow, kTs);
    decide(a, kNow, kTs, 1);
    // 751 ms is over the 750 ms limit, so nothing is asked, and the one request is not used up
    // either: exactly 750 ms still gets it below.
    decide(a, kNow, kTs - 751000, 1);
    EXPECT_EQ(master.requests, 1);
    decide(a, kNow, kTs - 750000, 1);
    EXPECT_EQ(master.requests, 2);
    EXPECT_EQ(master.lastDelay, 750);
}

TEST(VideoSlave, NoMasterOrAStoppedOneIsBestEffort) {
    FakeMaster master;
    master.timestamp = 0;
    // The casts give both entries the same type, which the braced list needs.
    for (IMasterAlgo* m : {static_cast<IMasterAlgo*>(nullptr), static_cast<IMasterAlgo*>(&master)}) {
        VideoSlaveAlgo a(nullptr, 40, false, m);
        a.initializeAlgo(27, false, kNow, 40, kTs, 1.0);
        // 10 s ahead with 40 taken would also be shown beside a running master, as overflow, so it
        // is the state that tells the two cases apart.
        VideoDecision d = decide(a, kNow, kTs + 10000000, 40);
        EXPECT_TRUE(d.shown);
        EXPECT_EQ(a.state(), kSlaveBestEffort);
        bool synchronised = false;
        // Not -1 to begin with, so the check proves that the call wrote it.
        int diffMs = 0;
        a.reportSynchroChange(&synchronised, &diffMs);
        EXPECT_EQ(diffMs, -1);
        // With no master to follow, the clock is that of the video frame itself.
        EXPECT_EQ(a.getCurrentTimestamp(), kTs + 10000000);
    }
}

// The flag starts as synchronised, and disagreement is not counted until 7.5 s after a reset. From
// then on the fourth decision that contradicts the flag flips it, in either direction, and
// reportSynchroChange returns true once for that change.
TEST(VideoSlave, TheSynchronisedFlagFlipsOnTheFourthDisagreementAfterTheHold) {
    // Installed before the algorithm is built, because the constructor already takes its hold time
    // from this clock.
    renderer_test::ManualClock clock(kNow);
    FakeMaster master;
    VideoSlaveAlgo a(nullptr, 40, false, &master);
    EXPECT_EQ(a.holdUntil(), kNow + 7500000);  // the reset of setMasterAlgo reads the renderer clock
    a.initializeAlgo(27, false, kNow, 40, kTs, 1.0);
    // Returns whether the flag changed since the last report and writes the current flag; the
    // difference in ms is not needed here.
    auto report = [&](bool* synchronised) {
        int diffMs = 0;
        return a.reportSynchroChange(synchronised, &diffMs);
    };
    bool synchronised = false;
    // Far ahead (200 ms > 2 frames) with a full queue: shown, not synchronised.
    const std::uint64_t ahead = kTs + 200000;
    for (int i = 0; i < 10; ++i) {
        // The last µs of the hold. Ten disagreements would be more than enough to flip the flag if
        // they counted.
        decide(a, kNow + 7499999, ahead, 30);
        EXPECT_FALSE(report(&synchronised));
        EXPECT_TRUE(synchronised);
    }
    for (int i = 1; i <= 3; ++i) {
        decide(a, kNow + 7500000 + i, ahead, 30);
        EXPECT_FALSE(report(&synchronised)) << i;
        EXPECT_TRUE(synchronised) << i;
    }
    decide(a, kNow + 7500004, ahead, 30);
    EXPECT_TRUE(report(&synchronised));
    EXPECT_FALSE(synchronised);
    decide(a, kNow + 7500005, ahead, 30);
    EXPECT_FALSE(report(&synchronised));  // changed once, not again
    // Agreeing again: the fourth agreeing decision flips it back.
    for (int i = 0; i < 3; ++i) decide(a, kNow + 8000000, kTs, 1);
    EXPECT_FALSE(report(&synchronised));
    EXPECT_FALSE(synchronised);
    decide(a, kNow + 8000000, kTs, 1);
    EXPECT_TRUE(report(&synchronised));
    EXPECT_TRUE(synchronised);
    // A reset holds again for 7.5 s from its now.
    a.resynchronize(false, kNow + 9000000, kTs);
    // 9 s + 7.5 s less 1 µs, so still within the new hold. Eight decisions are twice what a flip
    // needs.
    for (int i = 0; i < 8; ++i) decide(a, kNow + 16499999, ahead, 30);
    // && evaluates the report first, so the flag is read after the call has written it.
    EXPECT_TRUE(report(&synchronised) == false && synchronised);
}

// The limits follow the timer period: D_max is 1.5 of it, DD_inc a tenth and DD_dec four tenths,
// so 20 ms gives 30000, 2000 and 8000 µs. At most 10 buffers are usable and the rest are extra: 35
// splits into 10 and 25. Bd_max is half the usable buffers, at least 1, and a smaller gdrPeriod
// other than 0 lowers it.
TEST(VideoRegulation, InitializeValues) {
    struct Row {
        int numBuffers, timer, gdr;
        int usable, extra, wt, dmax, inc, dec, bdmax;
        std::int64_t threshold;
    } const rows[] = {
        {6, 20, 0, 6, 0, 20000, 30000, 2000, 8000, 3, 300000},
        {6, 20, 2, 6, 0, 20000, 30000, 2000, 8000, 2, 300000},  // gdrPeriod smaller
        {6, 20, 5, 6, 0, 20000, 30000, 2000, 8000, 3, 300000},
        {35, 20, 0, 10, 25, 20000, 30000, 2000, 8000, 5, 500000},
        {1, 20, 0, 1, 0, 20000, 30000, 2000, 8000, 1, 50000},  // half 0: Bd_max 1
        {10, 0, 0, 10, 0, 10000, 15000, 1000, 4000, 5, 0},     // no timer period
    };
    renderer_test::LogCapture log;
    for (const Row& r : rows) {
        log.clear();
        VideoRegulationAlgo a(nullptr, 40, false, r.gdr);
        a.initializeValues(r.numBuffers, false, kNow, r.timer, kTs, 1.0);
        SCOPED_TRACE(r.numBuffers);
        EXPECT_EQ(a.usableBuffers, r.usable);
        EXPECT_EQ(a.extraBuffers, r.extra);
        EXPECT_EQ(a.Wt, r.wt);
        EXPECT_EQ(a.D_max, r.dmax);
        EXPECT_EQ(a.DD_inc, r.inc);
        EXPECT_EQ(a.DD_dec, r.dec);
        EXPECT_EQ(a.Bd_max, r.bdmax);
        EXPECT_EQ(a.errorThreshold, r.threshold);
        EXPECT_EQ(a.Dd, static_cast<std::int64_t>(kNow - kTs));
        EXPECT_TRUE(a.initialized);
        // A timer period of 0 is replaced by 10000 µs and logged, which is why that row expects a
        // D_max of 15000.
        EXPECT_EQ(log.containing("timer period was 0, is now 10000").size(), r.timer == 0 ? 1u : 0u);
        EXPECT_EQ(log.containing("Bd_max was 0, is now 1").size(), r.numBuffers == 1 ? 1u : 0u);
    }
}

TEST(VideoRegulation, BuffersAndTimer) {
    VideoRegulationAlgo a(nullptr, 40, false, 0);
    EXPECT_EQ(a.getNumBufferToAllocate(false), 10);
    // The 10 regular buffers plus 25 to cover the synchronisation at 40 ms. At 10 ms these are
    // 100, and the sum of 110 is cut to 42.
    EXPECT_EQ(a.getNumBufferToAllocate(true), 35);
    EXPECT_EQ(a.getTimerPeriod(), 20);
    VideoRegulationAlgo fast(nullptr, 10, false, 0);
    EXPECT_EQ(fast.getNumBufferToAllocate(true), 42);  // 110 lowered
}

TEST(VideoRegulation, TheFrameOfInitialisationIsDueAtOnce) {
    for (bool secondField : {false, true}) {
        VideoRegulationAlgo a(nullptr, 20, true, 0);
        // The same field flag goes into initialising and deciding, so the 20 ms of a second field
        // cancel out and the diff is 0 both times.
        a.initializeValues(10, secondField, kNow, 10, kTs, 1.0);
        VideoDecision d = decide(a, kNow, kTs, 3, secondField);
        EXPECT_TRUE(d.shown) << secondField;
        EXPECT_EQ(d.diff, 0);
        EXPECT_EQ(d.keep, 2);
        EXPECT_EQ(a.getCurrentTimestamp(), kTs + (secondField ? 20000 : 0));
    }
}

TEST(VideoRegulation, AFrameInAdvanceWaitsUntilTheThirdErrorResynchronises) {
    VideoRegulationAlgo a(nullptr, 40, false, 0);
    // The threshold is 50 ms for each usable buffer at this timer period: 10 * 50 ms.
    a.initializeValues(10, false, kNow, 20, kTs, 1.0);  // errorThreshold 500 ms
    // 100 ms early: in advance, under the threshold, never shown.
    for (int i = 0; i < 10; ++i) {
        // Ten of these must leave the error count at 0; otherwise one of the next two decisions
        // would already ask to resynchronise.
        VideoDecision d = decide(a, kNow, kTs + 100000, 3);
        EXPECT_FALSE(d.shown);
        EXPECT_FALSE(d.resync);
        EXPECT_EQ(d.diff, -100000);
    }
    // Beyond the threshold: counted, and the third count resynchronises.
    EXPECT_FALSE(decide(a, kNow, kTs + 500000, 3).resync);
    EXPECT_FALSE(decide(a, kNow, kTs + 500000, 3).resync);
    VideoDecision third = decide(a, kNow, kTs + 500000, 3);
    EXPECT_FALSE(third.shown);
    EXPECT_TRUE(third.resync);
    // canDisplay only asks for this; the caller has to do it. It makes the given frame due at the
    // given time, so the one just refused is shown.
    a.resynchronize(false, kNow, kTs + 500000);
    EXPECT_TRUE(decide(a, kNow, kTs + 500000, 3).shown);
}

// From D_max, 30000 µs, a late frame adds DD_inc to the delay, and from 40000 µs, one display
// period, it also asks for a clean-up. The frame is shown in every case.
TEST(VideoRegulation, LateFramesGrowTheDelayAndCleanUp) {
    VideoRegulationAlgo a(nullptr, 40, false, 0);
    a.initializeValues(10, false, kNow, 20, kTs, 1.0);
    const std::int64_t dd0 = a.Dd;
    struct Row {
        std::int64_t late;
        std::int64_t ddGrowth;
        bool cleanup;
    } const rows[] = {{29999, 0, false}, {30000, 2000, false}, {39999, 2000, false}, {40000, 2000, true}};
    for (const Row& r : rows) {
        // Undoes the growth of the row before. Left in place, two steps of 2000 would make the
        // 40000 row only 36000 late, and no clean-up would follow.
        a.Dd = dd0;
        VideoDecision d = decide(a, kNow + r.late, kTs, 3);
        EXPECT_TRUE(d.shown) << r.late;
        EXPECT_EQ(a.Dd - dd0, r.ddGrowth) << r.late;
        EXPECT_EQ(d.cleanup, r.cleanup) << r.late;
    }
    a.Dd = dd0;
    // A frame due at this very moment is already obsolete; one due 1 µs later is not.
    EXPECT_TRUE(a.isObsolete(kNow, kTs));
    EXPECT_FALSE(a.isObsolete(kNow, kTs + 1));
    // Late beyond the threshold three times: resynchronise.
    int resyncs = 0;
    for (int i = 0; i < 3; ++i) {
        // Keeps the lateness at 600 ms, over the 500 ms threshold, for all three decisions.
        a.Dd = dd0;
        resyncs += decide(a, kNow + 600000, kTs, 3).resync ? 1 : 0;
    }
    EXPECT_EQ(resyncs, 1);
}

TEST(VideoRegulation, DelaysFromFollowersAreCapped) {
    VideoRegulationAlgo a(nullptr, 40, false, 0);
    // 35 buffers leave 25 extra, from which the waiting time can be reserved.
    a.initializeValues(35, false, kNow, 20, kTs, 1.0);
    const std::int64_t dd0 = a.Dd;
    EXPECT_TRUE(a.requestMasterPlayWait(500));
    EXPECT_EQ(a.totalDelay, 500);
    EXPECT_EQ(a.Dd - dd0, 500000);
    EXPECT_EQ(a.bufferDelaySynchro, 12);  // 500 / 40
    // Accepted in part: 500 + 300 is cut to 750, so 250 ms are added and 750 / 40 = 18 buffers
    // reserved. With the cap reached, the next request is refused and changes nothing.
    EXPECT_TRUE(a.requestMasterPlayWait(300));
    EXPECT_EQ(a.totalDelay, 750);
    EXPECT_EQ(a.Dd - dd0, 750000);  // 250 added
    EXPECT_EQ(a.bufferDelaySynchro, 18);
    EXPECT_FALSE(a.requestMasterPlayWait(10));
    EXPECT_EQ(a.Dd - dd0, 750000);
    // Without extra buffers nothing is reserved.
    VideoRegulationAlgo b(nullptr, 40, false, 0);
    b.initializeValues(10, false, kNow, 20, kTs, 1.0);
    b.requestMasterPlayWait(500);
    EXPECT_EQ(b.bufferDelaySynchro, 0);
}

// The clock runs from the moment of initialising at the given rate. At 2.0 a frame 80000 µs
// further on is due after 40000 µs of local time; at -1.0 the clock falls, and a frame 40000 µs
// back is due after the same 40000 µs. Each pair of rows checks the last µs before and the moment
// itself.
TEST(VideoRegulation, PlayRateScalesTheClockAndReversesTheComparisons) {
    struct Row {
        double rate;
        std::int64_t frameOffset;  // timestamp minus the initial one, µs
        std::int64_t elapsed;      // local time since initialisation, µs
        bool shown;
    } const rows[] = {
        {2.0, 80000, 39999, false},  {2.0, 80000, 40000, true},    {-1.0, -40000, 39999, false},
        {-1.0, -40000, 40000, true}, {-2.0, -80000, 39999, false}, {-2.0, -80000, 40000, true},
        {-1.0, 40000, 0, true},  // a later frame is already past for a backward clock
    };
    for (const Row& r : rows) {
        VideoRegulationAlgo a(nullptr, 40, false, 0);
        a.initializeValues(10, false, kNow, 20, kTs, r.rate);
        EXPECT_EQ(a.scaledNow(kNow + 100000),
                  static_cast<std::int64_t>(kNow) + static_cast<std::int64_t>(100000 * r.rate));
        VideoDecision d =
            decide(a, kNow + r.elapsed, static_cast<std::uint64_t>(static_cast<std::int64_t>(kTs) + r.frameOffset), 3);
        EXPECT_EQ(d.shown, r.shown) << r.rate << " " << r.elapsed;
    }
    // Backward: obsolete once the scaled clock passed below the due time.
    VideoRegulationAlgo back(nullptr, 40, false, 0);
    back.initializeValues(10, false, kNow, 20, kTs, -1.0);
    // After 40000 µs the falling clock has just reached this frame, which is enough; 1 µs earlier
    // it is still to come.
    EXPECT_TRUE(back.isObsolete(kNow + 40000, kTs - 40000));
    EXPECT_FALSE(back.isObsolete(kNow + 39999, kTs - 40000));
}

// The fuller the queue, the bigger the step, in multiples of DD_dec: 5 from 80 %, 2 from 60 %,
// 1.25 from 40 % and 1 below. At 80 % with nothing displayed it is 12 times, 96000 µs.
TEST(VideoRegulation, OnTickShortensTheDelayByTheBufferLevel) {
    struct Row {
        int level;  // percent of usableBuffers
        bool displayed;
        std::int64_t change;
    } const rows[] = {
        {80, true, -40000}, {80, false, -96000}, {79, true, -16000}, {60, true, -16000},
        {59, true, -10000}, {40, true, -10000},  {39, true, -8000},
    };
    for (const Row& r : rows) {
        VideoRegulationAlgo a(nullptr, 40, false, 0);
        a.initializeValues(10, false, kNow, 20, kTs, 1.0);  // DD_dec 8000
        // With 100 usable buffers the level reads as a percentage, and a Bd_max of 0 lets the
        // first tick act without waiting.
        a.usableBuffers = 100;
        a.Bd_max = 0;
        const std::int64_t dd0 = a.Dd;
        a.onTick(r.level, r.displayed);
        EXPECT_EQ(a.Dd - dd0, r.change) << r.level << " " << r.displayed;
        EXPECT_EQ(a.tickCount, 0);
    }
}

TEST(VideoRegulation, OnTickWaitsBdMaxTicksWhileFramesAreShown) {
    VideoRegulationAlgo a(nullptr, 40, false, 0);
    a.initializeValues(10, false, kNow, 20, kTs, 1.0);  // Bd_max 5
    const std::int64_t dd0 = a.Dd;
    // Five ticks are only counted; the sixth exceeds Bd_max and shortens the delay by 5 * 8000,
    // since 9 of 10 buffers is 90 %.
    for (int i = 1; i <= 5; ++i) {
        a.onTick(9, true);
        EXPECT_EQ(a.Dd, dd0) << i;
        EXPECT_EQ(a.tickCount, i);
    }
    a.onTick(9, true);
    EXPECT_EQ(a.Dd - dd0, -40000);
    a.onTick(1, true);  // one frame or none: nothing to shorten
    EXPECT_EQ(a.tickCount, 0);
    // Under 60 %: waits its Bd_max ticks even when nothing was shown.
    a.onTick(5, false);
    EXPECT_EQ(a.Dd - dd0, -40000);
    // From 60 % on with nothing shown: shortened at once.
    a.onTick(7, false);
    EXPECT_EQ(a.Dd - dd0, -40000 - 16000);
}
