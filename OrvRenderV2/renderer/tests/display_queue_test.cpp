// The frame queue between the writer and the display thread, driven through
// FakeDisplay on the manual clock: one tick at a time, every draw recorded.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fake_display.h"

using namespace renderer_test;

namespace {

constexpr std::uint64_t kQueueClockStart = 1000000000ull;
constexpr std::uint64_t kQueueStreamTs = 3000000000000ull;
constexpr std::uint64_t kQueueTick = 20000;  // best effort at 25 pictures per second ticks every 20 ms

// Numbers in the order of drawing; a frame drawn field by field appears twice.
std::vector<std::uint64_t> drawnNumbers(const std::vector<Draw>& draws) {
    std::vector<std::uint64_t> out;
    for (const Draw& d : draws) out.push_back(d.frameNumber);
    return out;
}

class DisplayQueue : public ::testing::Test {
protected:
    // A running display with the best-effort algorithm (every queued frame
    // at once, 10 buffers).
    void start(int interlace = ZTCI_PROGRESSIVE, double rate = 25.0, unsigned nbBuffers = 1) {
        // The tick source and the algorithm are set before the format, since setting the format
        // starts the display thread.
        display = std::make_unique<FakeDisplay>(&recipient, &clock);
        display->setTickSource(&ticks);
        display->setJitterControlAlgorithm(kVideoKindBestEffort);
        display->setFrameFormatAndFrequency(fakeFormat(nbBuffers), interlace, rate, nullptr);
        ASSERT_TRUE(display->isRunning());
    }
    // Frame numbers start at 1, so on a new display the frame written for index from + i gets
    // number from + i + 1. Timestamps are 40000 microseconds apart, one picture at 25 per second.
    void writeFrames(int count, std::uint64_t from = 0) {
        for (int i = 0; i < count; ++i) ASSERT_TRUE(display->write(kQueueStreamTs + (from + i) * 40000)) << i;
    }

    ManualClock clock{kQueueClockStart};
    RecordingRecipient recipient;
    ManualTicks ticks;
    // Declared last and so destroyed first, while the clock, recipient and tick source it points
    // to still exist.
    std::unique_ptr<FakeDisplay> display;
};

}  // namespace

TEST_F(DisplayQueue, AnEmptyVectorStillTicksWithZeroStatistics) {
    display = std::make_unique<FakeDisplay>(&recipient, &clock);
    display->setTickSource(&ticks);
    // No frame can be created from the first on, which leaves the display running with an empty
    // vector.
    display->failCreateFrameFrom(1);
    std::vector<DisplayStatsRecord> records;
    display->setStatsObserver([&](const DisplayStatsRecord& r) { records.push_back(r); });
    display->setFrameFormatAndFrequency(fakeFormat(), ZTCI_PROGRESSIVE, 25.0, nullptr);
    ASSERT_EQ(display->frameCount(), 0u);

    zt_ci::RawVideoFrame *top = nullptr, *bottom = nullptr;
    // Start values that lockFields cannot leave by chance: the width must be set to 0 even when
    // the lock fails.
    int width = -1, rows = -1;
    bool noFrame = false;
    EXPECT_FALSE(display->lockFields(top, bottom, width, rows, noFrame));
    EXPECT_TRUE(noFrame);
    EXPECT_EQ(top, nullptr);
    EXPECT_EQ(width, 0);

    ASSERT_TRUE(ticks.ticks(clock, 2, kQueueTick));
    ASSERT_EQ(records.size(), 2u);
    for (const DisplayStatsRecord& r : records) {
        EXPECT_EQ(r.display, display.get());
        EXPECT_FALSE(r.framePresent);
        EXPECT_FALSE(r.displayed);
        EXPECT_EQ(r.frameNumber, 0u);
        EXPECT_EQ(r.framesReceived, 0u);
        EXPECT_EQ(r.numBuffersTaken, 0);
        EXPECT_EQ(r.frameTimestamp, 0u);
        EXPECT_EQ(r.lostCount, 0u);
    }
}

// Ten writes fill the ten buffers with numbers 1 to 10. The eleventh drops number 1, the oldest,
// and takes its buffer, which leaves 2 to 11 queued.
TEST_F(DisplayQueue, AFullQueueCrushesTheSmallestNumberAndWaits) {
    start();
    ASSERT_EQ(display->getNumBuffers(), 10);
    writeFrames(10);
    EXPECT_EQ(display->countQueuedFrames(), 10);
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(display->write(kQueueStreamTs + 10 * 40000));
    const auto took = std::chrono::steady_clock::now() - before;
    // The wait is in real time, since the manual clock stands still here. Only a lower bound is
    // checked, so a slow machine does not fail the test.
    EXPECT_GE(took, std::chrono::milliseconds(19));
    EXPECT_EQ(display->getDroppedFrames(), 1u);
    const auto v = display->view();
    std::vector<std::uint64_t> expected = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    std::vector<std::uint64_t> queued = v.queuedNumbers;
    // Sorted because the order in which the view lists the buffers is not what is tested.
    std::sort(queued.begin(), queued.end());
    EXPECT_EQ(queued, expected);
}

TEST_F(DisplayQueue, TheLastDisplayedFrameIsNeverCrushedNorWritten) {
    start();
    writeFrames(1);
    ASSERT_TRUE(ticks.tick(clock, kQueueTick));
    ASSERT_EQ(drawnNumbers(display->draws()), (std::vector<std::uint64_t>{1}));
    IDisplay::IFrame* shown = display->lastDisplayed();
    ASSERT_NE(shown, nullptr);
    // Nine free buffers, then the tenth write must crush a queued frame
    // rather than take the shown one.
    writeFrames(10, 1);
    // The shown frame holds one of ten buffers, so numbers 2 to 10 fill the other nine and number
    // 11 has to crush number 2: one drop, nine queued. The shown frame counts as free, yet the
    // writer must pass it over, or the picture on screen would be overwritten.
    EXPECT_EQ(display->lastDisplayed(), shown);
    EXPECT_EQ(shown->getFrameNumber(), 1u);
    EXPECT_TRUE(shown->isFree());
    EXPECT_EQ(display->getDroppedFrames(), 1u);
    EXPECT_EQ(display->countQueuedFrames(), 9);
}

TEST_F(DisplayQueue, APendingSecondFieldIsReadAgainFirstUnlessWeaving) {
    struct Case {
        bool weave;
        std::vector<std::uint64_t> numbers;
        std::vector<bool> secondFields;
    };
    const Case cases[] = {
        {false, {1, 1, 2}, {false, true, false}},
        {true, {1, 2, 3}, {false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.weave ? "weave" : "fields");
        // Separate fields at 50 per second are shown field by field.
        start(ZTCI_SEPARATE_FIELDS, 50.0);
        ASSERT_TRUE(display->getFieldDisplay());
        display->setWeave(c.weave);
        // The true in the first answer leaves a second field pending. Without weaving the next
        // tick draws frame 1 again as its second field; with weaving it moves on to frame 2.
        display->script({{0, true}, {0, false}, {0, false}});
        writeFrames(3);
        ASSERT_TRUE(ticks.ticks(clock, 3, kQueueTick));
        const auto draws = display->draws();
        EXPECT_EQ(drawnNumbers(draws), c.numbers);
        std::vector<bool> second;
        for (const Draw& d : draws) second.push_back(d.secondField);
        EXPECT_EQ(second, c.secondFields);
        // Ended here because start() builds the new display before the assignment destroys the old
        // one, and both would then use the same tick source.
        display.reset();
    }
}

TEST_F(DisplayQueue, APausedDisplayOrNoTimerFreesAtOnce) {
    // Paused: every written frame goes back free; pausing counted the
    // queued ones dropped.
    start();
    writeFrames(4);
    EXPECT_TRUE(display->pauseRendering(true));
    EXPECT_EQ(display->countQueuedFrames(), 0);
    EXPECT_EQ(display->getDroppedFrames(), 4u);
    writeFrames(2, 4);
    EXPECT_EQ(display->countQueuedFrames(), 0);
    // Ticks go on while paused but draw nothing. After the pause only the frame written since is
    // drawn, as the earlier ones were already given back.
    ASSERT_TRUE(ticks.tick(clock, kQueueTick));
    EXPECT_TRUE(display->draws().empty());
    display->pauseRendering(false);
    writeFrames(1, 6);
    ASSERT_TRUE(ticks.tick(clock, kQueueTick));
    EXPECT_EQ(display->draws().size(), 1u);
    display.reset();

    // NoDisplay: no timer at all, and every frame free at once.
    DebugRegistry registry;
    // Set before the display is built, so that the setting is there when the timer type is chosen.
    registry.setDword("NoDisplay", 1);
    ManualTicks unused;
    display = std::make_unique<FakeDisplay>(&recipient, &clock);
    display->setTickSource(&unused);
    display->setFrameFormatAndFrequency(fakeFormat(), ZTCI_PROGRESSIVE, 25.0, nullptr);
    EXPECT_EQ(display->getTimerType(), IDisplay::TIMER_NONE);
    ASSERT_TRUE(display->isRunning());
    writeFrames(5);
    EXPECT_EQ(display->countQueuedFrames(), 0);
    // Real time for three ticks of 20 ms, in which a timer running by mistake would have begun on
    // the tick source.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(unused.begun(), 0);
    EXPECT_TRUE(display->draws().empty());
    // The display points to the local tick source, so it must end before that goes out of scope.
    display.reset();
}

TEST_F(DisplayQueue, DrawResultsCountTowardTheErrorLimitOrAskForAReset) {
    struct Case {
        const char* name;
        std::vector<SurfaceAnswer> answers;
        // The first error in a row is not reported, and each further one is: three in a row give
        // 2, and a success in between starts the count again.
        int displayErrors;
        int resets;
    };
    const Case cases[] = {
        {"two draw errors in a row", {{-1}, {-1}}, 1, 0},
        {"a success between resets the count", {{-1}, {0}, {-1}}, 0, 0},
        {"three in a row keep reporting", {{-1}, {-1}, {-1}}, 2, 0},
        {"a lost device asks for a reset", {{-2}, {0}}, 0, 1},
        {"each loss asks again", {{-2}, {-2}}, 0, 2},
        {"other failures are not counted", {{-3}, {-3}, {-3}}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A recipient for each case, so that its counts start at zero. The display is a member and
        // outlives this scope, so it is reset before the recipient goes.
        RecordingRecipient r;
        display = std::make_unique<FakeDisplay>(&r, &clock);
        display->setTickSource(&ticks);
        display->setJitterControlAlgorithm(kVideoKindBestEffort);
        display->setFrameFormatAndFrequency(fakeFormat(), ZTCI_PROGRESSIVE, 25.0, nullptr);
        display->script(c.answers);
        for (std::size_t i = 0; i < c.answers.size(); ++i) {
            ASSERT_TRUE(display->write(kQueueStreamTs + i * 40000));
            ASSERT_TRUE(ticks.tick(clock, kQueueTick));
        }
        EXPECT_EQ(r.displayErrors(), c.displayErrors);
        // Served on the display thread after the tick, before the next wait.
        EXPECT_EQ(display->resets(), c.resets);
        display.reset();
        // Read after the display is gone, when no more redraw requests can arrive.
        EXPECT_EQ(r.redraws(), c.resets);
    }
}

TEST_F(DisplayQueue, AllocatingFewerFramesRemovesTheOldestNumbersFirst) {
    start();
    writeFrames(5);
    // Five free frames (never numbered), then frames 1 and 2.
    bool tooSmall = true;
    EXPECT_EQ(display->allocateFrameBuffer(3, tooSmall), 3u);
    EXPECT_FALSE(tooSmall);
    auto queued = display->view().queuedNumbers;
    std::sort(queued.begin(), queued.end());
    EXPECT_EQ(queued, (std::vector<std::uint64_t>{3, 4, 5}));
    // Growing keeps the three queued frames and adds three free ones.
    EXPECT_EQ(display->allocateFrameBuffer(6, tooSmall), 6u);
    EXPECT_EQ(display->view().free, 3);
}

TEST_F(DisplayQueue, AHeldWriterFrameIsGivenBackBeforeAnother) {
    start();
    zt_ci::RawVideoFrame *top = nullptr, *bottom = nullptr;
    int width = 0, rows = 0;
    bool noFrame = false;
    ASSERT_TRUE(display->lockFields(top, bottom, width, rows, noFrame));
    EXPECT_EQ(width, FakeDisplay::kWidth);
    EXPECT_EQ(rows, FakeDisplay::kHeight);
    ASSERT_NE(top, nullptr);
    // A second lock while the first is held.
    ASSERT_TRUE(display->lockFields(top, bottom, width, rows, noFrame));
    // The second lock gives the first frame back and counts it as dropped, so the writer never
    // holds two.
    EXPECT_EQ(display->view().writerLocked, 1);
    EXPECT_EQ(display->getDroppedFrames(), 1u);
    // A format change while a frame is held.
    display->setFrameFormatAndFrequency(fakeFormat(), ZTCI_PROGRESSIVE, 30.0, nullptr);
    ASSERT_TRUE(display->isRunning());
    EXPECT_EQ(display->view().writerLocked, 0);
    // One begin for each start: the first format and the changed one.
    EXPECT_EQ(ticks.begun(), 2);
    // The writer's late unlock is harmless, and the stop ends at once.
    EXPECT_TRUE(display->unlockFields(FrameDescriptor(), true));
    const auto before = std::chrono::steady_clock::now();
    display->stopRendering();
    // Well below the two seconds a stop spends on a frame the writer still holds, which shows that
    // no lock was left over.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1500));
    EXPECT_FALSE(display->isRunning());
}

TEST_F(DisplayQueue, AStopWaitsForAWriterAtMostTwoSeconds) {
    LogCapture log;
    start();
    zt_ci::RawVideoFrame *top = nullptr, *bottom = nullptr;
    int width = 0, rows = 0;
    bool noFrame = false;
    ASSERT_TRUE(display->lockFields(top, bottom, width, rows, noFrame));
    const auto before = std::chrono::steady_clock::now();
    display->stopRendering();
    const auto took = std::chrono::steady_clock::now() - before;
    // The bounds leave room around the 2000 ms: slightly less for timer precision, much more for a
    // loaded machine.
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_EQ(display->frameCount(), 0u);
    // The frame the writer holds is still there to write into.
    ASSERT_NE(top, nullptr);
    // The stop took the frame out of the display's list, hence the count of 0, but its memory must
    // last until the writer unlocks it. This write would touch freed memory otherwise.
    top->getPlane(0)[0] = 7;
    EXPECT_TRUE(display->unlockFields(FrameDescriptor(), true));
    EXPECT_TRUE(hasLine(log, "still locked by writer after 2000 ms, kept allocated"));
}
