// The display statistics: sliding windows checked against Python's
// statistics module, and the collector's windows, periods, modes, keys and
// outputs on the manual clock.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "display_stats.h"
#include "renderer_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

using renderer_test::DebugRegistry;
using renderer_test::LogCapture;
using renderer_test::ManualClock;

// Counts, extremes, mean and deviation of an empty window read 0, not an error. The window is then
// filled to exactly 250 with 1 to 250. Reading the minimum before adding 251 matters: that sample
// pushes out the 1 just read, so an implementation that kept the old minimum would still answer 1.
TEST(SampleStatistics, TheWindowDropsTheOldest) {
    SampleStatistics s(250);
    EXPECT_EQ(s.getCount(), 0);
    EXPECT_EQ(s.getMin(), 0);
    EXPECT_EQ(s.getMax(), 0);
    EXPECT_EQ(s.getMean(), 0);
    EXPECT_EQ(s.getDeviation(), 0);
    for (int i = 1; i <= 250; ++i) s.addSample(i);
    EXPECT_EQ(s.getCount(), 250);
    EXPECT_EQ(s.getMin(), 1);
    s.addSample(251);
    EXPECT_EQ(s.getCount(), 250);
    EXPECT_EQ(s.getMin(), 2);  // recomputed after the cached 1
    EXPECT_EQ(s.getMax(), 251);
}

// A maximum that started from 0 instead of from the first sample would come out as 0 here, above
// each sample in the window.
TEST(SampleStatistics, AllNegativeSamples) {
    SampleStatistics s(10);
    for (double x : {-3.5, -1.25, -7.0}) s.addSample(x);
    EXPECT_EQ(s.getMax(), -1.25);
    EXPECT_EQ(s.getMin(), -7.0);
}

// One Python run works out the figures for all the tables and prints a line of four numbers per
// table; the second loop reads them back in the same order and compares them with a fresh window
// of 5. The deviation is the population one (pstdev, divided by n), so a single sample gives 0.
TEST(SampleStatistics, FiguresMatchPythonsStatisticsModule) {
    // Windows of size 5 fed with these samples, oldest first: the oracle sees
    // only the last five of each.
    const std::vector<std::vector<double>> tables = {
        {40.0},
        {40.0, 40.0, 40.0},
        {39.5, 40.25, 41.0, 38.75, 40.5},
        {1e-3, 2e6, -3.25, 0.0, 17.125},
        {10, 20, 30, 40, 50, 60, 70},  // the window keeps 30..70
        {-5, -4.5, -100.25},
    };
    std::ostringstream program;
    // Seventeen significant digits carry a double through text unchanged, and repr prints enough
    // digits to read the same value back. That is why minimum and maximum can be compared exactly
    // below.
    program.precision(17);
    program << "import statistics\n";
    for (const auto& t : tables) {
        // Keeps what a window of 5 would hold: with seven samples from is 2, so the list starts at
        // 30. The size is tested first because the subtraction is unsigned and would wrap for
        // shorter tables.
        std::size_t from = t.size() > 5 ? t.size() - 5 : 0;
        program << "w=[";
        for (std::size_t i = from; i < t.size(); ++i) program << t[i] << ",";
        program << "]\nprint(repr(min(w)), repr(max(w)), repr(statistics.fmean(w)), repr(statistics.pstdev(w)))\n";
    }
    zt_test::ProgramRun run;
    run.program = ZT_PYTHON3;
    run.args = {"-c", program.str()};
    run.built = false;
    zt_test::ProgramResult result = zt_test::runProgram(run);
    ASSERT_TRUE(result.exitedWith(0)) << result.describe();
    std::istringstream lines(result.out);
    for (const auto& t : tables) {
        double min, max, mean, dev;
        ASSERT_TRUE(lines >> min >> max >> mean >> dev);
        SampleStatistics s(5);
        for (double x : t) s.addSample(x);
        // Mean and deviation may differ in the last bits because the two sides can sum in a
        // different order. The allowance grows with the samples: about 8e-11 for the table of 40s,
        // about 2e-6 for the one reaching 2e6.
        const double tolerance = 1e-12 * (1 + std::abs(max) + std::abs(min));
        EXPECT_EQ(s.getMin(), min);
        EXPECT_EQ(s.getMax(), max);
        EXPECT_NEAR(s.getMean(), mean, tolerance);
        EXPECT_NEAR(s.getDeviation(), dev, tolerance);
    }
}

namespace {

// No object lives at these addresses. The tests only need two distinct non-null pointers to tell
// displays apart, so nothing may be called through them. The value 0x1000 also appears in the text
// expected from the summary file.
IDisplay* const kDisplayA = reinterpret_cast<IDisplay*>(0x1000);
IDisplay* const kDisplayB = reinterpret_cast<IDisplay*>(0x2000);

// A record of one displayed frame whose figures are easy to recognise: durations are in
// microseconds and come out in milliseconds (5000 as 5, 2500 as 2.5), and 1 lost in a span of 10
// is 10 %.
DisplayStatsRecord shown(IDisplay* display, std::uint64_t timestamp = 0) {
    DisplayStatsRecord r;
    r.display = display;
    r.framePresent = true;
    r.displayed = true;
    r.frameNumber = 1;
    r.framesReceived = 1;
    r.frameTimestamp = timestamp;
    r.decodingDuration = 5000;
    r.drawDuration = 2500;
    r.frameSpan = 10;
    r.lostCount = 1;
    return r;
}

// Sends one request and returns the answer; an empty request only reads. Settings in a request
// apply before the answer is put together, so turning a writer on already yields its keys. A null
// display serves for requests that only change settings.
JParams ask(DisplayStats& stats, IDisplay* display, const char* request = "", bool* resetOut = nullptr) {
    JParams req;
    req.parse(request);
    JParams res;
    // Starts as true so that a false seen by the caller must have been written by
    // processParameters.
    bool reset = true;
    stats.processParameters(req, res, display, reset);
    if (resetOut) *resetOut = reset;
    return res;
}

// A missing or ill-typed key fails the test by name, and the -99 left over matches none of the
// expected figures.
double doubleOf(const JParams& p, const char* name) {
    double d = -99;
    EXPECT_TRUE(p.getDouble(name, d, false)) << name;
    return d;
}

std::int64_t sizeOf(const JParams& p, const char* name) {
    std::int64_t n = -99;
    EXPECT_TRUE(p.getInt64(name, n, false)) << name;
    return n;
}

// The fixture's members exist before a test body runs and outlive it, so a DisplayStats built in
// the body starts and ends under this registry, clock and log.
class DisplayStatsTest : public ::testing::Test {
protected:
    DebugRegistry registry;
    ManualClock clock;
    LogCapture log;
};

}  // namespace

// statsPeriod is held in microseconds, so the default is 10 s. A lost-frame figure of -1 means
// that no percentage is known, as distinct from 0 % lost.
TEST_F(DisplayStatsTest, DefaultsFromAnEmptyRegistry) {
    DisplayStats stats;
    EXPECT_TRUE(stats.enableGlobalStats);
    EXPECT_FALSE(stats.enableJLogTraces);
    EXPECT_FALSE(stats.enableJLogStats);
    EXPECT_FALSE(stats.enableDiagnoseStats);
    EXPECT_FALSE(stats.enableFileStats);
    EXPECT_EQ(stats.statsPeriod, 10000000u);
    EXPECT_EQ(stats.maxSampleSize, 250);
    // Nothing collected with every writer off: no keys, nothing stored.
    stats.addStats(shown(kDisplayA));
    EXPECT_TRUE(ask(stats, kDisplayA).empty());
    EXPECT_EQ(stats.getLostFrames(kDisplayA), -1);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(DisplayStatsTest, TheResultKeysOnlyWhenAWriterIsOn) {
    DisplayStats stats;
    EXPECT_TRUE(ask(stats, kDisplayA, "statsEnableDiagnoseStats=false").empty());
    JParams res = ask(stats, kDisplayA, "statsEnableDiagnoseStats=true");
    const char* const keys[] = {
        "statsTBFSize", "statsTBFMin",  "statsTBFMax", "statsTBFAvg",  "statsTBFDev", "statsDeDSize", "statsDeDMin",
        "statsDeDMax",  "statsDeDAvg",  "statsDeDDev", "statsDrDSize", "statsDrDMin", "statsDrDMax",  "statsDrDAvg",
        "statsDrDDev",  "statsLatSize", "statsLatMin", "statsLatMax",  "statsLatAvg", "statsLatDev",  "statsLostFrames",
    };
    // The equal count together with the lookup of each name below shows that the answer holds
    // these keys and no others: four windows of five figures, plus the lost frames.
    EXPECT_EQ(res.size(), std::size(keys));
    for (const char* k : keys) EXPECT_NE(res.findValue(k, false), nullptr) << k;
    EXPECT_EQ(sizeOf(res, "statsTBFSize"), 0);
    EXPECT_EQ(doubleOf(res, "statsLostFrames"), -1);
    // Ill-typed keys change nothing.
    ask(stats, kDisplayA, "statsMaxSampleSize=\"big\", statsEnableGlobalStats=\"perhaps\"");
    EXPECT_EQ(stats.maxSampleSize, 250);
    EXPECT_TRUE(stats.enableGlobalStats);
}

TEST_F(DisplayStatsTest, TimeBetweenFramesLatencyAndDurations) {
    DisplayStats stats;
    ask(stats, kDisplayA, "statsEnableDiagnoseStats=true");
    const std::uint64_t ts = 2000000000000000ull;                   // stream time, 1960 origin
    // The timestamp has to be converted first: stream time and wall clock count from different
    // origins, and the latency is the difference of the two.
    clock.setWall(zt_renderer::streamTimeToWallClock(ts) + 80000);  // shown 80 ms after its time
    stats.addStats(shown(kDisplayA, ts));
    // Clock and timestamp move by the same amount before each further frame, so the latency stays
    // at 80 ms while the gaps are 40 and 60 ms. With the 0 of the first frame the mean gap is 100
    // / 3.
    clock.advance(40000);
    stats.addStats(shown(kDisplayA, ts + 40000));
    clock.advance(60000);
    stats.addStats(shown(kDisplayA, ts + 100000));
    JParams res = ask(stats, kDisplayA);
    EXPECT_EQ(sizeOf(res, "statsTBFSize"), 3);
    EXPECT_EQ(doubleOf(res, "statsTBFMin"), 0);  // the first displayed frame
    EXPECT_EQ(doubleOf(res, "statsTBFMax"), 60);
    EXPECT_NEAR(doubleOf(res, "statsTBFAvg"), 100.0 / 3, 1e-9);
    EXPECT_NEAR(doubleOf(res, "statsLatAvg"), 80, 1e-9);
    EXPECT_NEAR(doubleOf(res, "statsDeDAvg"), 5, 1e-9);
    EXPECT_NEAR(doubleOf(res, "statsDrDMax"), 2.5, 1e-9);
    EXPECT_NEAR(doubleOf(res, "statsLostFrames"), 10, 1e-9);
}

// Frames of both displays land in one window, so either display reports two samples after one
// frame each. The lost frames are still kept by display and averaged: (10 + 30) / 2 = 20.
TEST_F(DisplayStatsTest, GlobalModeSharesOneSetOfWindows) {
    DisplayStats stats;
    ask(stats, nullptr, "statsEnableDiagnoseStats=true");
    stats.enableJLogStats = true;
    stats.addStats(shown(kDisplayA));
    DisplayStatsRecord b = shown(kDisplayB);
    b.lostCount = 3;  // 30 %
    stats.addStats(b);
    for (IDisplay* d : {kDisplayA, kDisplayB}) {
        JParams res = ask(stats, d);
        EXPECT_EQ(sizeOf(res, "statsTBFSize"), 2);
        EXPECT_NEAR(doubleOf(res, "statsLostFrames"), 20, 1e-9);  // the mean of the displays
    }
    // A full default period has passed, so the next record brings the summary: one line for both
    // displays, not one each.
    clock.advance(10000000);
    stats.addStats(shown(kDisplayB));
    auto summaries = log.containing("Time between frames");
    ASSERT_EQ(summaries.size(), 1u);
    // The shared summary carries a null display, and how %p prints null depends on the platform,
    // so the expected prefix is formatted the same way here.
    char nullText[32];
    std::snprintf(nullText, sizeof nullText, "DisplayStats::addStats(%p):", static_cast<void*>(nullptr));
    EXPECT_EQ(summaries[0].text.rfind(nullText, 0), 0u) << summaries[0].text;
    EXPECT_EQ(summaries[0].level, JLOG_TRACE);
}

// With global mode off, frames of one display must not show up in the answers for the other: B
// still has an empty window and -1 after A's first frame.
TEST_F(DisplayStatsTest, PerDisplayWindowsAndLostFrames) {
    DisplayStats stats;
    ask(stats, nullptr, "statsEnableGlobalStats=false, statsEnableDiagnoseStats=true");
    stats.addStats(shown(kDisplayA));
    EXPECT_EQ(sizeOf(ask(stats, kDisplayA), "statsTBFSize"), 1);
    EXPECT_EQ(sizeOf(ask(stats, kDisplayB), "statsTBFSize"), 0);
    EXPECT_EQ(doubleOf(ask(stats, kDisplayB), "statsLostFrames"), -1);
    EXPECT_NEAR(doubleOf(ask(stats, kDisplayA), "statsLostFrames"), 10, 1e-9);
    // No frame shown since the reset: no percentage, the stored one stays.
    DisplayStatsRecord early = shown(kDisplayA);
    early.frameSpan = 0;
    early.lostCount = 4;
    stats.addStats(early);
    EXPECT_NEAR(stats.getLostFrames(kDisplayA), 10, 1e-9);
    // B has no earlier percentage to keep, so the same zero span leaves it at -1.
    DisplayStatsRecord first = shown(kDisplayB);
    first.frameSpan = 0;
    stats.addStats(first);
    EXPECT_EQ(stats.getLostFrames(kDisplayB), -1);
}

TEST_F(DisplayStatsTest, SummariesOncePerPeriod) {
    DisplayStats stats;
    stats.enableJLogStats = true;
    // Counts over the whole log, so the figures checked below are running totals.
    auto summaries = [&] { return log.containing("Time between frames").size(); };
    stats.addStats(shown(kDisplayA));  // starts the period
    EXPECT_EQ(summaries(), 0u);
    // One microsecond short of the period, to pin the boundary: the summary comes when exactly 10
    // s have passed.
    clock.advance(9999999);
    stats.addStats(shown(kDisplayA));
    EXPECT_EQ(summaries(), 0u);
    clock.advance(1);
    stats.addStats(shown(kDisplayA));
    EXPECT_EQ(summaries(), 1u);
    for (int i = 0; i < 100; ++i) {
        clock.advance(40000);  // 4 s of ticks
        DisplayStatsRecord idle;
        idle.display = kDisplayA;
        stats.addStats(idle);  // ticks without a frame count for the period too
    }
    EXPECT_EQ(summaries(), 1u);
    // These 150 steps of 40 ms add 6 s to the 4 s above, so it is the last record of the loop that
    // completes the second period.
    for (int i = 0; i < 150; ++i) {
        clock.advance(40000);
        stats.addStats(shown(kDisplayA));
    }
    EXPECT_EQ(summaries(), 2u);  // 10 s after the first
}

// The first line shows the durations in milliseconds; the second record has a frame present but
// not displayed, and its 3 is numBuffersTaken.
TEST_F(DisplayStatsTest, TraceLinesPerTick) {
    DisplayStats stats;
    stats.enableJLogTraces = true;
    stats.addStats(shown(kDisplayA));
    DisplayStatsRecord idle;
    idle.display = kDisplayA;
    idle.framePresent = true;
    idle.numBuffersTaken = 3;
    stats.addStats(idle);
    auto displayed = log.containing("Frame displayed\t1\t1\t0\t0.000000\t5.000000\t2.500000\t");
    ASSERT_EQ(displayed.size(), 1u);
    EXPECT_EQ(displayed[0].level, JLOG_TRACE);
    auto notDisplayed = log.containing("Frame not displayed\t1\t0\t0\t3\t0\t0.000000");
    EXPECT_EQ(notDisplayed.size(), 1u);
    // Traces alone keep no window.
    EXPECT_TRUE(ask(stats, kDisplayA).empty());
}

TEST_F(DisplayStatsTest, SettingsAndSummaryFileFromTheRegistry) {
    zt_test::TempDir dir("zt_stats");
    const std::string file = dir.file("stats.txt");
    // This setting is a string: a path in it turns the file on and names it. The values are set
    // before the DisplayStats is built, which reads them in its constructor.
    registry.setString("EnableFileStats", file);
    // Given in seconds here, held in microseconds: 2 becomes 2000000.
    registry.setDword("StatsPeriod", 2);
    registry.setDword("MaxSampleSize", 3);
    registry.setDword("EnableGlobalStats", 0);
    DisplayStats stats;
    EXPECT_TRUE(stats.enableFileStats);
    EXPECT_EQ(stats.statsFileName(), file);
    EXPECT_EQ(stats.statsPeriod, 2000000u);
    EXPECT_EQ(stats.maxSampleSize, 3);
    EXPECT_FALSE(stats.enableGlobalStats);
    // The clock moves after each record, so the five frames fall at 0, 1, 2, 3 and 4 s, and the
    // window of 3 keeps the last three.
    for (int i = 0; i < 5; ++i) {
        stats.addStats(shown(kDisplayA));
        clock.advance(1000000);
    }
    EXPECT_EQ(sizeOf(ask(stats, kDisplayA), "statsTBFSize"), 3);
    std::string text = zt_test::readFile(file);
    // Periods: started at 0, summaries at 2 s and 4 s, appended.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    EXPECT_EQ(text.rfind("DisplayStats::addStats(0x1000): Time between frames\t", 0), 0u) << text;
    EXPECT_NE(text.find("\tLost frames\t10.000000\n"), std::string::npos) << text;
    // The file is not the log: without EnableJLogStats no summary line.
    EXPECT_TRUE(log.containing("Time between frames").empty());
}

TEST_F(DisplayStatsTest, ResetEmptiesEverythingAndIsHandedBack) {
    DisplayStats stats;
    ask(stats, kDisplayA, "statsEnableDiagnoseStats=true");
    stats.addStats(shown(kDisplayA));
    bool reset = true;
    ask(stats, kDisplayA, "", &reset);
    EXPECT_FALSE(reset);
    // The reset takes effect before the answer is filled in, so this same answer already shows the
    // empty window and -1.
    JParams res = ask(stats, kDisplayA, "statsReset=true", &reset);
    EXPECT_TRUE(reset);
    EXPECT_EQ(sizeOf(res, "statsTBFSize"), 0);
    EXPECT_EQ(doubleOf(res, "statsLostFrames"), -1);
    // The next frame is a first frame again.
    clock.advance(500000);
    stats.addStats(shown(kDisplayA));
    // Had the reset kept the time of the last frame, the 500 ms pause would show up here as the
    // maximum.
    EXPECT_EQ(doubleOf(ask(stats, kDisplayA), "statsTBFMax"), 0);
    // The new size comes with a reset, after which the window holds one of the two frames added.
    ask(stats, kDisplayA, "statsMaxSampleSize=1, statsReset=true");
    stats.addStats(shown(kDisplayA));
    stats.addStats(shown(kDisplayA));
    EXPECT_EQ(sizeOf(ask(stats, kDisplayA), "statsTBFSize"), 1);
}

// The other tests build their own objects, so they leave nothing behind in the shared instance.
TEST(DisplayStatsInstance, OnePerProcess) { EXPECT_EQ(&DisplayStats::getInstance(), &DisplayStats::getInstance()); }
