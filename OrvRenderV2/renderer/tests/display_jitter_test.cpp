// The jitter traces played through the real display: the writer writes
// each frame of a trace when it arrives, the display thread ticks on the
// manual clock, and what the display shows must pass the assertions the
// queue model passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "fake_display.h"
#include "jitter_assertions.h"
#include "jitter_harness.h"

using namespace jitter_harness;
using renderer_test::FakeDisplay;
using renderer_test::ManualClock;
using renderer_test::ManualTicks;
using renderer_test::RecordingRecipient;

namespace {

// In microseconds. A write that finds the queue full waits in real time, which does not move the
// manual clock, so the replay charges the wait to the trace's own time.
constexpr std::uint64_t kReplayWriterWait = 20000;

// Times are microseconds since kStart. initializedAt stays -1 when fewer than three ticks had a
// frame.
struct Replayed {
    int timerPeriod = 0;
    int buffers = 0;
    std::int64_t initializedAt = -1;
    std::vector<Shown> shown;
    std::vector<Tick> ticks;
    std::uint64_t dropped = 0;
};

// The display with the kind's algorithm at 25 progressive pictures per
// second, ticking from kStart every timer period until the last arrival
// plus one second.
Replayed replay(ManualClock& clock, int kind, const std::vector<TraceFrame>& trace) {
    Replayed out;
    RecordingRecipient recipient;
    ManualTicks ticks;
    FakeDisplay display(&recipient, &clock);
    display.setTickSource(&ticks);
    display.setJitterControlAlgorithm(kind);
    // Leads from the timestamp of a shown frame back to its place in the trace, which needs the
    // timestamps to be distinct.
    std::map<std::uint64_t, int> indexOf;
    for (std::size_t i = 0; i < trace.size(); ++i) indexOf[trace[i].timestamp] = static_cast<int>(i);
    int ticksWithFrame = 0;
    // Set before the format, because setting the format starts the display and the first tick must
    // already be recorded.
    display.setStatsObserver([&](const DisplayStatsRecord& r) {
        const std::uint64_t rel = zt_renderer::preciseNow() - kStart;
        // The third tick that has a frame marks the start, whether or not that frame was
        // displayed.
        if (r.framePresent && ++ticksWithFrame == 3) out.initializedAt = static_cast<std::int64_t>(rel);
        if (r.framePresent && r.displayed)
            out.shown.push_back({rel, r.frameTimestamp, indexOf[r.frameTimestamp], false, 0});
        out.ticks.push_back({rel, r.numBuffersTaken, r.displayed});
    });
    ZTCIRawFrameFormat format = renderer_test::fakeFormat();
    display.setFrameFormatAndFrequency(format, ZTCI_PROGRESSIVE, 25.0, nullptr);
    out.timerPeriod = display.getTimerPeriod();
    out.buffers = display.getNumBuffers();

    const std::uint64_t step = static_cast<std::uint64_t>(out.timerPeriod) * 1000;
    // The trace must not be empty. The extra second lets frames still queued after the last
    // arrival be shown.
    const std::uint64_t end = trace.back().arrival + 1000000;
    std::size_t next = 0;
    std::uint64_t writerFreeAt = 0;
    for (std::uint64_t rel = 0; rel <= end; rel += step) {
        // Everything due by this tick is written before it, so a frame arriving exactly at the
        // tick can be shown by it. A frame that arrives at 100000 while the writer is busy until
        // 120000 is written for the first tick at or after 120000.
        while (next < trace.size()) {
            const std::uint64_t at = std::max(trace[next].arrival, writerFreeAt);
            if (at > rel) break;
            const std::uint64_t before = display.getDroppedFrames();
            EXPECT_TRUE(display.write(trace[next].timestamp)) << next;
            if (display.getDroppedFrames() > before) writerFreeAt = at + kReplayWriterWait;
            ++next;
        }
        // The first tick moves the clock by nothing, so that it falls on kStart itself.
        if (!ticks.tick(clock, rel == 0 ? 0 : step)) {
            ADD_FAILURE() << "the display thread stopped ticking at " << rel;
            break;
        }
    }
    out.dropped = display.getDroppedFrames();
    // The observer writes into out, so the display is stopped before out is returned.
    display.stopRendering();
    return out;
}

struct ReplayKind {
    int kind;
    const char* name;
};
const ReplayKind kReplayKinds[] = {
    {kVideoKindBestEffort, "best_effort"}, {kVideoKindLatency, "min_latency"}, {kVideoKindRegulation, "zt_regulation"}};

std::string replayKindName(const ::testing::TestParamInfo<ReplayKind>& info) { return info.param.name; }

class DisplayJitterTrace : public ::testing::TestWithParam<ReplayKind> {
protected:
    ManualClock clock{kStart};
};

}  // namespace

TEST_P(DisplayJitterTrace, CleanArrivalsAreShownEvenly) {
    const auto trace = cleanTrace(750, 5000);
    Replayed r = replay(clock, GetParam().kind, trace);
    expectCleanTraceShownEvenly(r, trace, GetParam().kind);
    EXPECT_EQ(r.dropped, 0u);
}

TEST_P(DisplayJitterTrace, GaussianArrivalJitter) {
    const auto trace = gaussianTrace(1500, 5000, 8000, 20261217);
    Replayed r = replay(clock, GetParam().kind, trace);
    expectJitterSmoothed(r, trace, GetParam().kind);
}

TEST_P(DisplayJitterTrace, AStallAndItsBurst) {
    // Microseconds: a stall of 600 ms that begins at 20 s. Recovery is judged from its end,
    // 20600000. At 25 pictures per second about 15 frames pile up, so drops are not ruled out here
    // as they are for clean arrivals.
    constexpr std::uint64_t kStallStart = 20000000, kStall = 600000;
    const auto trace = stallTrace(1500, 5000, kStallStart, kStall);
    Replayed r = replay(clock, GetParam().kind, trace);
    expectStallRecovered(r, trace, kStallStart + kStall, GetParam().kind);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DisplayJitterTrace, ::testing::ValuesIn(kReplayKinds), replayKindName);
