// The I-frame queue on a manual clock: one delivery per interval of the last
// delivered I-frame's stream, the throttle after each delivery, pairing of
// headers and frames, and Stop in every state.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "IFrameQueue.h"
#include "keeping_translator.h"
#include "stream_test_host.h"
#include "tests/media/stream_writer.h"
#include "trace_capture.h"

namespace {

using stream_test::KeepingTranslator;
using stream_test::StreamTestHost;
using QueueBytes = std::vector<std::uint8_t>;

// The defaults give a 25 fps stream, for which the queue's interval is 480 ms. The seconds come
// back as the delivered frame's time in microseconds, so 10 is expected as 10000000.
zt_media::ChunkHeaderFields queueFields(std::uint32_t seconds, bool pal = true, std::uint32_t recordSpeed = 0) {
    zt_media::ChunkHeaderFields f;
    f.seconds = seconds;
    f.pal = pal;
    f.recordSpeed = recordSpeed;
    return f;
}

// A queue over the test host on a manual clock, its deliveries kept.
struct QueueRig {
    QueueRig() {
        host.setTranslator(&translator);
        queue.SetTrace(2, 3);
    }
    // The worker is stopped first, so no delivery can be under way when the translator is taken
    // from the host.
    ~QueueRig() {
        queue.Stop();
        host.setTranslator(nullptr);
    }
    // The header announces the size of a frame that addFrame queues separately, so a test can
    // leave out either half of a pair.
    void addHeader(const zt_media::ChunkHeaderFields& f, std::size_t size) {
        const QueueBytes h = zt_media::shortHeader(f, static_cast<std::uint32_t>(size));
        queue.AddHeader(h.data(), h.size());
    }
    void addFrame(std::size_t size, std::uint8_t fill = 0x11) {
        const QueueBytes frame(size, fill);
        queue.AddFrame(frame.data(), frame.size());
    }
    void add(const zt_media::ChunkHeaderFields& f, std::size_t size) {
        addHeader(f, size);
        addFrame(size);
    }
    // The worker appends to the frames on its own thread, so they are copied under the stream lock
    // and the caller may read the copy without it.
    std::vector<KeepingTranslator::Frame> delivered() {
        kt::AutoLock g(&host.streamLock());
        return translator.frames;
    }
    // The limit runs in real time: waiting here never moves the manual clock, so a frame that is
    // not yet due stays undelivered.
    bool waitDelivered(std::size_t n) {
        return host.runUntil([&] { return delivered().size() >= n; }, 5000);
    }
    // Real time for the worker to take a few turns.
    void turns() {
        // The condition never holds, so this waits out its whole limit.
        host.runUntil([] { return false; }, 300);
    }

    stream_test::TraceCapture traces;
    StreamTestHost host;
    KeepingTranslator translator;
    kt::ManualClock clock{1000000};
    // Declared last because it takes the addresses of the host and the clock: it is built after
    // both and destroyed before them.
    IFrameQueue queue{&host, &clock};
};

// The interval is in milliseconds, while the manual clock counts microseconds, hence the factor of
// 1000 in the test.
struct IntervalCase {
    const char* name;
    bool pal;
    std::uint32_t recordSpeed;
    int interval;
};

void PrintTo(const IntervalCase& c, std::ostream* os) { *os << c.name; }

class QueueIntervals : public ::testing::TestWithParam<IntervalCase> {};

// The clock stops one millisecond short of the interval and then moves the last one, so both an
// early and a late delivery fail.
TEST_P(QueueIntervals, TheNextGoesTwelveFramePeriodsAfterTheLast) {
    const IntervalCase& c = GetParam();
    QueueRig r;
    ASSERT_TRUE(r.queue.Start());
    r.add(queueFields(10, c.pal, c.recordSpeed), 100);
    r.add(queueFields(11, c.pal, c.recordSpeed), 200);
    // The first on the worker's first turn, without the clock moving.
    ASSERT_TRUE(r.waitDelivered(1));
    EXPECT_EQ(r.queue.interval(), c.interval);
    r.clock.advance(static_cast<std::uint64_t>(c.interval - 1) * 1000);
    r.turns();
    EXPECT_EQ(r.delivered().size(), 1u) << "not before its interval";
    r.clock.advance(1000);
    ASSERT_TRUE(r.waitDelivered(2));
    const auto frames = r.delivered();
    EXPECT_EQ(frames[0].time, 10000000u);
    EXPECT_EQ(frames[0].bytes.size(), 100u);
    EXPECT_EQ(frames[1].time, 11000000u);
    EXPECT_EQ(frames[1].bytes.size(), 200u);
}

// Twelve frame periods are 12 * 1000 / 25 = 480 ms, 12 * 1000 / 30 = 400 ms, and at one frame a
// second 12000 ms.
INSTANTIATE_TEST_SUITE_P(IFrameQueue, QueueIntervals,
                         ::testing::Values(IntervalCase{"Pal25", true, 0, 480}, IntervalCase{"Ntsc30", false, 0, 400},
                                           IntervalCase{"OneFrameASecond", true, 7, 12000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IFrameQueueThrottle, PausesAboveFourteenAndResumesBelowTen) {
    QueueRig r;
    ASSERT_TRUE(r.queue.Start());
    // Suspended while the pairs go in, so that exactly 16 are queued before the first delivery and
    // the counts below hold.
    ASSERT_TRUE(r.queue.Suspend());
    for (std::uint32_t i = 0; i < 16; ++i) r.add(queueFields(100 + i), 50);
    ASSERT_TRUE(r.queue.Resume());
    // What each delivery leaves queued, and what it calls then.
    std::vector<std::string> seen;
    for (std::size_t n = 1; n <= 7; ++n) {
        ASSERT_TRUE(r.waitDelivered(n));
        // The frame can be seen before the throttle call that follows it, so the worker gets time
        // to make that call.
        r.turns();
        const auto calls = r.host.callsStartingWith("SetThrottle(");
        seen.push_back(std::to_string(16 - n) + ":" + (calls.empty() ? "-" : calls.back()));
        // Cleared each round, so that a dash means this delivery made no throttle call.
        r.host.clearCalls();
        r.clock.advance(480000);
    }
    // Both limits are strict: 15 is above 14 and pauses, 10 is not yet below 10 and changes
    // nothing, 9 resumes.
    EXPECT_EQ(seen, (std::vector<std::string>{"15:SetThrottle(true)", "14:-", "13:-", "12:-", "11:-", "10:-",
                                              "9:SetThrottle(false)"}));
}

TEST(IFrameQueueStop, WhileSuspendedReturnsAtOnceAndEmpties) {
    QueueRig r;
    ASSERT_TRUE(r.queue.Start());
    ASSERT_TRUE(r.queue.Suspend());
    for (std::uint32_t i = 0; i < 3; ++i) r.add(queueFields(i), 10);
    // A header still waiting for its frame, so Stop meets a half pair as well as whole ones.
    r.addHeader(queueFields(9), 10);
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(r.queue.Stop());
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(1000));
    EXPECT_EQ(r.queue.queued(), 0u);
    EXPECT_TRUE(r.delivered().empty());
    EXPECT_FALSE(r.queue.Suspend()) << "no worker any more";
}

TEST(IFrameQueueStop, AfterAFailedStartIsTrueAtOnce) {
    QueueRig r;
    // With the start failed there is no worker, so Suspend answers false and Stop has nothing to
    // wait for.
    r.queue.failNextStart();
    EXPECT_FALSE(r.queue.Start());
    EXPECT_FALSE(r.queue.Suspend());
    EXPECT_TRUE(r.queue.Stop());
    // A later start works.
    EXPECT_TRUE(r.queue.Start());
}

TEST(IFrameQueuePairs, AFrameWithoutAHeaderIsDropped) {
    QueueRig r;
    ASSERT_TRUE(r.queue.Start());
    r.addFrame(30);
    // Checked without waiting, since AddFrame itself drops the frame and leaves its trace on the
    // caller's thread.
    EXPECT_TRUE(r.traces.contains("NO FRAME HEADERS IN Q"));
    EXPECT_EQ(r.queue.queued(), 0u);
    r.add(queueFields(20), 40);
    ASSERT_TRUE(r.waitDelivered(1));
    EXPECT_EQ(r.delivered()[0].bytes.size(), 40u);
}

TEST(IFrameQueuePairs, AHeaderWithoutItsFrameGivesWayToTheNextPair) {
    QueueRig r;
    ASSERT_TRUE(r.queue.Start());
    ASSERT_TRUE(r.queue.Suspend());
    r.addHeader(queueFields(30), 500);  // its frame never came
    r.add(queueFields(31), 60);
    r.add(queueFields(32), 70);
    ASSERT_TRUE(r.queue.Resume());
    ASSERT_TRUE(r.waitDelivered(1));
    r.clock.advance(480000);
    ASSERT_TRUE(r.waitDelivered(2));
    const auto frames = r.delivered();
    // Had the stale header been kept, the 60 bytes would carry its time, 30000000.
    EXPECT_EQ(frames[0].time, 31000000u);
    EXPECT_EQ(frames[0].bytes.size(), 60u);
    EXPECT_EQ(frames[1].time, 32000000u);
    EXPECT_EQ(frames[1].bytes.size(), 70u);
    EXPECT_TRUE(r.traces.contains("IFRAME HEADER WITHOUT ITS FRAME REPLACED"));
}

}  // namespace
