// The display thread: its period and restarts, the pacing of its ticks on
// the manual clock, the settings of the debug key, its failures, the real
// timers, and a writer racing the reader.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "fake_display.h"

using namespace renderer_test;

namespace {

// Microseconds on the manual clock. Draw times are measured from this start, so the value itself
// has no effect on the expected results.
constexpr std::uint64_t kThreadClockStart = 1000000000ull;
constexpr std::uint64_t kThreadStreamTs = 3000000000000ull;

}  // namespace

// Each case starts a display with its own format, rate and deinterlacing and checks the period in
// milliseconds, and whether fields are drawn one by one.
TEST(DisplayThread, ThePeriodFollowsInterlaceRateAndPlayRate) {
    struct Case {
        const char* name;
        int interlace;
        double rate;
        double playRate;
        int deinterlacing;
        unsigned nbBuffers;
        int period;
        bool fieldDisplay;
    };
    // The base is 1000 / rate: 40 ms at 25. Bob on two fields at 25 halves it to 20 for each
    // field, while weaving separate fields at 50 doubles 20 to 40 for the pair. The play rate
    // divides by its magnitude, so 2 and -2 both give 20; a rate of 4 would give 10 but is held at
    // 20.
    const Case cases[] = {
        {"progressive 25", ZTCI_PROGRESSIVE, 25, 1.0, DEM_BOB_OR_HYBRID, 1, 40, false},
        {"separate fields 50", ZTCI_SEPARATE_FIELDS, 50, 1.0, DEM_BOB_OR_HYBRID, 1, 20, true},
        {"separate fields 50 woven", ZTCI_SEPARATE_FIELDS, 50, 1.0, DEM_WEAVE_OR_HYBRID, 1, 40, false},
        {"separate fields 30", ZTCI_SEPARATE_FIELDS, 30, 1.0, DEM_BOB_OR_HYBRID, 1, 67, false},
        {"separate fields 25", ZTCI_SEPARATE_FIELDS, 25, 1.0, DEM_BOB_OR_HYBRID, 1, 81, false},
        {"separate fields 24", ZTCI_SEPARATE_FIELDS, 24, 1.0, DEM_BOB_OR_HYBRID, 1, 42, false},
        {"two fields 25 bob", ZTCI_TWO_FIELDS_TOP_FIRST, 25, 1.0, DEM_BOB_OR_HYBRID, 2, 20, true},
        {"two fields 25 weave", ZTCI_TWO_FIELDS_TOP_FIRST, 25, 1.0, DEM_WEAVE_OR_HYBRID, 2, 40, false},
        {"two fields 25 top only", ZTCI_TWO_FIELDS_BOTTOM_FIRST, 25, 1.0, DEM_TOP_FIELDS_ONLY, 2, 40, false},
        {"two fields 20", ZTCI_TWO_FIELDS_TOP_FIRST, 20, 1.0, DEM_BOB_OR_HYBRID, 2, 50, false},
        {"play rate 2", ZTCI_PROGRESSIVE, 25, 2.0, DEM_BOB_OR_HYBRID, 1, 20, false},
        {"play rate -2", ZTCI_PROGRESSIVE, 25, -2.0, DEM_BOB_OR_HYBRID, 1, 20, false},
        {"play rate 4 runs at the floor", ZTCI_PROGRESSIVE, 25, 4.0, DEM_BOB_OR_HYBRID, 1, 20, false},
        {"no rate runs at 40", ZTCI_PROGRESSIVE, 0, 1.0, DEM_BOB_OR_HYBRID, 1, 40, false},
    };
    ManualClock clock{kThreadClockStart};
    RecordingRecipient recipient;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the display so that it is destroyed after it: the display's destructor
        // still has to stop a thread that may be waiting in these ticks. The other tests keep the
        // same order.
        ManualTicks ticks;
        FakeDisplay display(&recipient, &clock, c.deinterlacing, c.playRate);
        display.setTickSource(&ticks);
        display.setFrameFormatAndFrequency(fakeFormat(c.nbBuffers), c.interlace, c.rate, nullptr);
        ASSERT_TRUE(display.isRunning());
        EXPECT_EQ(display.getDisplayPeriod(), c.period);
        EXPECT_EQ(display.getFieldDisplay(), c.fieldDisplay);
        display.stopRendering();
    }
}

// Each start of the display thread calls begin once on the tick source, so begun() counts the
// starts. The format, the interlace kind and the rate are changed one at a time, and each change
// adds one.
TEST(DisplayThread, OnlyAChangeRestartsTheThread) {
    ManualClock clock{kThreadClockStart};
    RecordingRecipient recipient;
    ManualTicks ticks;
    FakeDisplay display(&recipient, &clock);
    display.setTickSource(&ticks);
    const ZTCIRawFrameFormat format = fakeFormat();
    display.setFrameFormatAndFrequency(format, ZTCI_PROGRESSIVE, 25.0, nullptr);
    display.setFrameFormatAndFrequency(format, ZTCI_PROGRESSIVE, 25.0, nullptr);
    // begun() waits for the new thread to park before it reads the count, so a start that is still
    // under way is not missed.
    EXPECT_EQ(ticks.begun(), 1);
    ZTCIRawFrameFormat wider = format;
    wider.dwWidth += 2;
    display.setFrameFormatAndFrequency(wider, ZTCI_PROGRESSIVE, 25.0, nullptr);
    EXPECT_EQ(ticks.begun(), 2);
    display.setFrameFormatAndFrequency(wider, ZTCI_PROGRESSIVE, 30.0, nullptr);
    EXPECT_EQ(ticks.begun(), 3);
    display.setFrameFormatAndFrequency(wider, ZTCI_SEPARATE_FIELDS, 30.0, nullptr);
    EXPECT_EQ(ticks.begun(), 4);
    // A new algorithm kind takes effect with the next frame.
    display.setJitterControlAlgorithm(kVideoKindLatency);
    EXPECT_EQ(ticks.begun(), 4);
    display.setFrameFormatAndFrequency(wider, ZTCI_SEPARATE_FIELDS, 30.0, nullptr);
    EXPECT_EQ(ticks.begun(), 5);
    EXPECT_EQ(display.getJitterKind(), kVideoKindLatency);
    // A thread that ended is started again by the next frame.
    display.stopRendering();
    // Nothing in the arguments has changed since the last call; the stopped thread alone is the
    // reason for the sixth start.
    display.setFrameFormatAndFrequency(wider, ZTCI_SEPARATE_FIELDS, 30.0, nullptr);
    EXPECT_EQ(ticks.begun(), 6);
}

// A tick does not have to draw. The drawing times, measured from the start, show which ticks were
// passed over. A draw that takes time moves the clock as well, so the ticks after it fall later
// than multiples of 10 ms.
TEST(DisplayThread, TicksArePacedByTheMinimumIntervalAndLongDraws) {
    struct Case {
        const char* name;
        std::uint32_t minInterval;  // µs, 0: default
        std::uint32_t waitLongDraw;
        std::uint64_t drawUs;
        std::vector<std::uint64_t> drawsAtMs;  // from the start, in 8 ticks 10 ms apart
    };
    // At 25 ms the tick at 40 is the first one at least 25 after 10. A 12 ms draw begun at 10 ends
    // at 22, and 30 ms later is 52. A 9 ms draw counts as short, so only the draw and the next
    // step separate two draws: 10 + 9 + 10 = 29.
    const Case cases[] = {
        {"every tick draws", 0, 0, 0, {10, 20, 30, 40, 50, 60, 70, 80}},
        {"a minimum interval of 25 ms", 25000, 0, 0, {10, 40, 70}},
        {"long draws wait 30 ms after their end", 0, 30000, 12000, {10, 52, 94}},
        {"short draws do not", 0, 30000, 9000, {10, 29, 48, 67, 86, 105, 124, 143}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DebugRegistry registry;
        // A zero leaves the value out of the registry, so the display's own default applies.
        if (c.minInterval) registry.setDword("TimeMinInterval", c.minInterval);
        if (c.waitLongDraw) registry.setDword("TimeWaitLongDraw", c.waitLongDraw);
        ManualClock clock{kThreadClockStart};
        RecordingRecipient recipient;
        ManualTicks ticks;
        FakeDisplay display(&recipient, &clock);
        display.setTickSource(&ticks);
        display.setJitterControlAlgorithm(kVideoKindBestEffort);
        display.setFrameFormatAndFrequency(fakeFormat(), ZTCI_PROGRESSIVE, 25.0, nullptr);
        display.script(std::vector<SurfaceAnswer>(9, SurfaceAnswer{0, false, c.drawUs}));
        // Nine frames for eight ticks: a picture is waiting at each tick, so a tick without a draw
        // is due to the pacing and not to an empty queue.
        for (int i = 0; i < 9; ++i) ASSERT_TRUE(display.write(kThreadStreamTs + i * 40000ull));
        ASSERT_TRUE(ticks.ticks(clock, 8, 10000));
        std::vector<std::uint64_t> at;
        // Draws are stamped in microseconds when they begin, before the scripted duration is added
        // to the clock.
        for (const Draw& d : display.draws()) at.push_back((d.at - kThreadClockStart) / 1000);
        EXPECT_EQ(at, c.drawsAtMs);
        display.stopRendering();
    }
}

// The registry value 2 selects best effort as soon as the display is built, and a later request
// for another algorithm is logged and dropped. The log capture has to exist before the display,
// since the first line comes from the constructor.
TEST(DisplayThread, AForcedAlgorithmIgnoresRequests) {
    DebugRegistry registry;
    registry.setDword("VideoJitterAlgorithm", 2);
    registry.setDword("EnableFullJLog", 1);
    LogCapture log;
    ManualClock clock{kThreadClockStart};
    RecordingRecipient recipient;
    ManualTicks ticks;
    FakeDisplay display(&recipient, &clock);
    display.setTickSource(&ticks);
    EXPECT_EQ(display.getJitterKind(), kVideoKindBestEffort);
    display.setJitterControlAlgorithm(kVideoKindSynchronization);
    EXPECT_EQ(display.getJitterKind(), kVideoKindBestEffort);
    EXPECT_TRUE(hasLine(log, "IDisplay::IDisplay - registry: forcing jitter algorithm best_effort"));
    EXPECT_TRUE(hasLine(log, "ignoring new algo, still using registry algo best_effort"));
}

// Runs on the real clock and timers, with neither a ManualClock nor ManualTicks. The type reads
// multimedia until the thread has tried that timer and failed, then waitable.
TEST(DisplayThread, AFailingMultimediaTimerFallsBackToTheWaitableTimer) {
    DebugRegistry registry;
    registry.setDword("MultimediaTimer", 1);
    // A timer period beyond what the multimedia timers take.
    registry.setDword("MinPeriodTimer", 2000000);
    LogCapture log;
    RecordingRecipient recipient;
    FakeDisplay display(&recipient);
    EXPECT_EQ(display.getTimerType(), IDisplay::TIMER_MULTIMEDIA);
    display.setFrameFormatAndFrequency(fakeFormat(), ZTCI_PROGRESSIVE, 25.0, nullptr);
    ASSERT_TRUE(display.isRunning());
    // The set-up goes on after the started event: give it its moment.
    for (int i = 0; i < 200 && display.getTimerType() != IDisplay::TIMER_WAITABLE; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(display.getTimerType(), IDisplay::TIMER_WAITABLE);
    EXPECT_TRUE(hasLine(log, "IDisplay::run - timer set event failed, using waitable timer"));
    JParams request, result;
    display.processParameters(request, result);
    char* text = nullptr;
    // The text is handed over to the caller, who releases it with free. It names the timer in use,
    // not the one asked for in the registry.
    ASSERT_TRUE(result.getString("displayTimerType", text, true));
    EXPECT_STREQ(text, "TIMER_WAITABLE");
    free(text);
    const auto before = std::chrono::steady_clock::now();
    // Stopping has to work on the fallback timer too, without waiting out a long timeout.
    display.stopRendering();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
}

// createFrame throws on the display thread while setFrameFormatAndFrequency waits for it to start.
// The exception must be caught there, logged with its text, and the waiting caller released;
// otherwise the process would end or the writer would hang.
TEST(DisplayThread, ASetUpThatThrowsEndsTheStartInTime) {
    LogCapture log;
    ManualClock clock{kThreadClockStart};
    RecordingRecipient recipient;
    ManualTicks ticks;
    FakeDisplay display(&recipient, &clock);
    display.setTickSource(&ticks);
    display.throwInCreateFrame(true);
    const auto before = std::chrono::steady_clock::now();
    display.setFrameFormatAndFrequency(fakeFormat(), ZTCI_PROGRESSIVE, 25.0, nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(4));
    EXPECT_TRUE(hasLine(log, "IDisplay::run - the display thread failed: no memory for frames"));
    EXPECT_FALSE(display.isRunning());
    EXPECT_TRUE(display.isStopped());
    // The failed start leaves no half-built pool behind, so the retry below creates its full ten
    // frames.
    EXPECT_EQ(display.frameCount(), 0u);
    // Whoever waits for a device reset is not left waiting.
    EXPECT_TRUE(display.waitResetDone(0));
    // The next frame tries again.
    display.throwInCreateFrame(false);
    // The same format as before is enough, because the thread is not running.
    display.setFrameFormatAndFrequency(fakeFormat(), ZTCI_PROGRESSIVE, 25.0, nullptr);
    EXPECT_TRUE(display.isRunning());
    EXPECT_EQ(display.frameCount(), 10u);
}

// Each kind of timer drives the thread in real time, so only bounds on the number of draws can be
// checked.
TEST(DisplayThread, TheRealTimersTick) {
    struct Case {
        const char* name;
        const char* setting;
        int type;
    };
    const Case cases[] = {
        {"waitable", "WaitableTimer", IDisplay::TIMER_WAITABLE},
        {"multimedia", "MultimediaTimer", IDisplay::TIMER_MULTIMEDIA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DebugRegistry registry;
        registry.setDword(c.setting, 1);
        RecordingRecipient recipient;
        FakeDisplay display(&recipient);
        display.setJitterControlAlgorithm(kVideoKindBestEffort);
        display.setFrameFormatAndFrequency(fakeFormat(), ZTCI_PROGRESSIVE, 25.0, nullptr);
        EXPECT_EQ(display.getTimerType(), c.type);
        // Twenty frames 40 ms apart; the ticks come every 20 ms.
        for (int i = 0; i < 20; ++i) {
            ASSERT_TRUE(display.write(kThreadStreamTs + i * 40000ull));
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        // Leaves time for the last frames written to be drawn before the thread is stopped.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        display.stopRendering();
        // Generous: a loaded machine may merge or drop some ticks.
        EXPECT_GE(display.draws().size(), 10u);
        // Ticks come about twice for each frame, so more than 20 draws would mean that a frame was
        // drawn again.
        EXPECT_LE(display.draws().size(), 20u);
    }
}

// Runs the writer in a thread of its own against a display thread ticked about once a millisecond
// for 2 s, and checks the queue's rules from inside each statistics call.
TEST(DisplayThread, AWriterAndTheReaderAtOneKilohertz) {
    ManualClock clock{kThreadClockStart};
    RecordingRecipient recipient;
    ManualTicks ticks;
    FakeDisplay display(&recipient, &clock);
    display.setTickSource(&ticks);
    display.setJitterControlAlgorithm(kVideoKindBestEffort);
    std::atomic<int> violations{0};
    std::atomic<int> checked{0};
    // Installed before the thread starts, so no tick goes unobserved. The counters are atomic
    // because the test thread reads what the observer writes.
    display.setStatsObserver([&](const DisplayStatsRecord& r) {
        const auto v = display.view();
        // A frame is held by the writer or by the reader, not both, and each side holds at most
        // one at a time.
        if (v.bothLocked != 0 || v.readerLocked > 1 || v.writerLocked > 1) ++violations;
        if (r.lostCount > r.framesReceived || r.frameNumber > r.framesReceived) ++violations;
        // Frame number 0 stands for no frame, so presence and a non-zero number must agree.
        if (r.framePresent != (r.frameNumber != 0)) ++violations;
        ++checked;
    });
    display.setFrameFormatAndFrequency(fakeFormat(), ZTCI_PROGRESSIVE, 25.0, nullptr);

    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> written{0};
    std::thread writer([&] {
        for (std::uint64_t i = 0; !stop; ++i) {
            // A write may be refused when no frame can be locked; only accepted ones are counted,
            // and these must match the display's own counter at the end.
            if (display.write(kThreadStreamTs + i * 1000)) ++written;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int ticked = 0;
    while (std::chrono::steady_clock::now() < end) {
        ASSERT_TRUE(ticks.tick(clock, 1000));
        ++ticked;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop = true;
    // Joining first makes the count of written frames final before it is compared, and ends the
    // use of the display by the writer before rendering is stopped.
    writer.join();
    display.stopRendering();
    EXPECT_EQ(violations.load(), 0);
    // Without this, an observer that was never called would pass as having found no violations.
    EXPECT_GT(checked.load(), 100);
    EXPECT_GT(written.load(), 50u);
    EXPECT_EQ(display.getFrameCounter(), written.load());
    // Each written frame was shown once or dropped at most once.
    EXPECT_LE(recipient.displayedTimestamps().size(), written.load());
    RecordProperty("ticks", ticked);
}
