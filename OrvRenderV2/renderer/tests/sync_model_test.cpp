// The synchronisation model: the acceptable difference and its registry
// override, the buffers that cover it, the choice of algorithm by kind and
// the master-renderer adapter.
#include <gtest/gtest.h>

#include <memory>
#include <typeinfo>

#include "audio_besteffort_algo.h"
#include "audio_minlatency_algo.h"
#include "audio_testdrift_algo.h"
#include "imasterslavealgo.h"
#include "renderer_test_support.h"
#include "video_besteffort_algo.h"
#include "video_latency_algo.h"
#include "video_regulation_algo.h"
#include "video_slave_algo.h"

using renderer_test::DebugRegistry;
using renderer_test::LogCapture;

// Tests how the synchronisation settings are read and what is built from them. Where a test needs
// registry values, it writes them through a DebugRegistry first and only then constructs the
// algorithm or choice object, since the results are checked straight after construction. The
// factory tests compare dynamic types, and the adapter, debug switch and clock tests check that a
// call reaches the object or value now in force. Tests without a DebugRegistry of their own rely
// on the program-wide empty one for their defaults.
TEST(AcceptableDiff, DefaultsAndRegistryOverride) {
    struct Row {
        bool seed;
        std::uint32_t value;
        // In milliseconds: the value itself, one and a half times it and twice it. The middle one
        // is cut to whole milliseconds, so 333 gives 499 while 300 gives an exact 450.
        int diff, diff15, diff2;
    } const rows[] = {
        {false, 0, 500, 750, 1000},  // missing
        {true, 0, 500, 750, 1000},   // 0 keeps the default
        {true, 300, 300, 450, 600},
        {true, 333, 333, 499, 666},  // 499.5 truncated
    };
    for (const Row& r : rows) {
        // A fresh registry for each row, so a value written by the row before cannot pass for a
        // default.
        DebugRegistry registry;
        if (r.seed) registry.setDword("SyncAcceptableDiff", r.value);
        VideoBestEffortAlgo algo(nullptr, 40, false);
        SCOPED_TRACE(r.value);
        EXPECT_EQ(algo.acceptableDiff, r.diff);
        EXPECT_EQ(algo.acceptableDiff15, r.diff15);
        EXPECT_EQ(algo.acceptableDiff2, r.diff2);
    }
}

TEST(AcceptableDiff, EveryAlgorithmReadsIt) {
    DebugRegistry registry;
    // 200 doubles to 400, whereas a constructor that kept the default of 500 would leave 1000.
    registry.setDword("SyncAcceptableDiff", 200);
    std::unique_ptr<IMasterAlgo> algos[] = {
        std::make_unique<VideoLatencyAlgo>(nullptr, 40, false, 100),
        std::make_unique<VideoRegulationAlgo>(nullptr, 40, false, 0),
        std::make_unique<VideoSlaveAlgo>(nullptr, 40, false, nullptr),
        std::make_unique<AudioMinLatencyAlgo>(20),
        std::make_unique<AudioTestDriftAlgo>(20),
    };
    for (auto& a : algos) EXPECT_EQ(a->acceptableDiff2, 400) << typeid(*a).name();
}

// The results agree with (acceptableDiff2 + frameDuration / 2) / frameDuration in whole numbers,
// raised to at least 1. For 40 ms that is (1000 + 20) / 40 = 25. A duration of 0 must give 1
// without reaching the division.
TEST(NumBuffersForSynchro, CoversTwiceTheAcceptableDiff) {
    VideoBestEffortAlgo algo(nullptr, 40, false);
    struct Row {
        int frameDuration, buffers;
    } const rows[] = {
        {40, 25},  {20, 50},  {33, 30},  // (1000 + 16) / 33
        {2000, 1},                       // exactly twice acceptableDiff2 rounds to 1
        {2001, 1}, {5000, 1},            // beyond: 0 becomes 1
        {0, 1},
    };
    for (const Row& r : rows)
        EXPECT_EQ(algo.calculateNumBuffersForSynchro(r.frameDuration), r.buffers) << r.frameDuration;
}

TEST(VideoKind, NamesAndSettings) {
    EXPECT_STREQ(videoJitterKindName(0), "zt_regulation");
    EXPECT_STREQ(videoJitterKindName(1), "min_latency");
    EXPECT_STREQ(videoJitterKindName(2), "best_effort");
    EXPECT_STREQ(videoJitterKindName(3), "synchronization");
    EXPECT_STREQ(videoJitterKindName(7), "unknown");
    EXPECT_EQ(videoJitterKindForSettings(VJC_JITTER_ALGO, VJA_ZTALGO), 0);
    EXPECT_EQ(videoJitterKindForSettings(VJC_JITTER_ALGO, VJA_LATENCY), 1);
    EXPECT_EQ(videoJitterKindForSettings(VJC_JITTER_ALGO, VJA_BESTEFFORT), 2);
    // With either synchro control the algorithm setting no longer counts: both a ZTALGO and a
    // LATENCY setting give kind 3.
    EXPECT_EQ(videoJitterKindForSettings(VJC_SYNCHRO_AUDIO, VJA_ZTALGO), 3);
    EXPECT_EQ(videoJitterKindForSettings(VJC_SYNCHRO_EXT, VJA_LATENCY), 3);
}

// Only 1 and 2 force a kind. 0, 3 and 9 act like a missing value: the choice starts at 0 and
// follows the requests.
TEST(VideoKind, RegistryForcing) {
    struct Row {
        bool seed;
        std::uint32_t value;
        bool forced;
        int kindAfterRequest3;
    } const rows[] = {
        {false, 0, false, 3}, {true, 0, false, 3}, {true, 1, true, 1},
        {true, 2, true, 2},   {true, 3, false, 3}, {true, 9, false, 3},
    };
    for (const Row& r : rows) {
        DebugRegistry registry;
        if (r.seed) registry.setDword("VideoJitterAlgorithm", r.value);
        VideoJitterKindChoice choice;
        SCOPED_TRACE(r.value);
        EXPECT_EQ(choice.forced(), r.forced);
        EXPECT_EQ(choice.kind(), r.forced ? static_cast<int>(r.value) : 0);
        // A forced kind has to outlast all three requests, while an unforced choice ends on the
        // last one, 3.
        choice.request(3);
        choice.request(0);
        choice.request(3);
        EXPECT_EQ(choice.kind(), r.kindAfterRequest3);
    }
}

TEST(VideoKind, CreatesTheAlgorithmOfItsKind) {
    LogCapture log;
    struct Row {
        int kind;
        // A reference, because std::type_info cannot be copied.
        const std::type_info& type;
        int kindAfter;
    } const rows[] = {
        {0, typeid(VideoRegulationAlgo), 0}, {1, typeid(VideoLatencyAlgo), 1},    {2, typeid(VideoBestEffortAlgo), 2},
        {3, typeid(VideoSlaveAlgo), 3},      {4, typeid(VideoBestEffortAlgo), 2}, {-1, typeid(VideoBestEffortAlgo), 2},
    };
    for (const Row& r : rows) {
        log.clear();
        // A copy, because the factory writes the kind it really used back into its argument: 4 and
        // -1 come back as 2.
        int kind = r.kind;
        std::unique_ptr<IVideoBaseAlgo> algo(createVideoJitterAlgorithm(kind, VideoAlgoArgs{}));
        EXPECT_EQ(typeid(*algo), r.type) << r.kind;
        EXPECT_EQ(kind, r.kindAfter);
        auto errors = log.containing("IDisplay::createJitterAlgorithmObject - unknown mode, using best effort");
        // The error goes with a replaced kind, not with best effort as such: asking for 2 gives
        // the same class and logs nothing.
        EXPECT_EQ(errors.size(), r.kind == r.kindAfter ? 0u : 1u) << r.kind;
        // EXPECT_EQ does not stop the test, so an empty result must not be indexed.
        if (!errors.empty()) {
            EXPECT_EQ(errors[0].level, JLOG_ERROR);
        }
    }
}

// Reading and creating fall back separately: a registry value of 3 is read as 0, and the factory
// given 5 directly builds the same class as for 0.
TEST(AudioKind, RegistryAndCreation) {
    struct Row {
        bool seed;
        std::uint32_t value;
        int algorithm;
    } const rows[] = {{false, 0, 0}, {true, 0, 0}, {true, 1, 1}, {true, 2, 2}, {true, 3, 0}};
    for (const Row& r : rows) {
        DebugRegistry registry;
        if (r.seed) registry.setDword("AudioJitterAlgorithm", r.value);
        EXPECT_EQ(audioJitterAlgorithmFromRegistry(), r.algorithm) << r.value;
    }
    struct Made {
        int algorithm;
        const std::type_info& type;
    } const made[] = {{0, typeid(AudioMinLatencyAlgo)},
                      {1, typeid(AudioBestEffortAlgo)},
                      {2, typeid(AudioTestDriftAlgo)},
                      {5, typeid(AudioMinLatencyAlgo)}};
    for (const Made& m : made) {
        std::unique_ptr<IAudioBaseAlgo> algo(createAudioJitterAlgorithm(m.algorithm, 20));
        EXPECT_EQ(typeid(*algo), m.type) << m.algorithm;
    }
}

namespace {
// Plays the renderer behind the adapter and records the delay it is passed. accept starts false,
// the answer the adapter also gives without a renderer, so a test must set it to true to prove
// that a call was forwarded.
class FakeRenderer : public MasterRendererAlgo::IRenderer {
public:
    std::uint64_t getTimestamp() override { return timestamp; }
    bool requestMasterPlayWait(int delayMs) override {
        lastDelay = delayMs;
        return accept;
    }
    std::uint64_t timestamp = 0;
    bool accept = false;
    int lastDelay = 0;
};
}  // namespace

TEST(MasterRendererAlgo, ForwardsToItsRendererAndAnswersNothingWithout) {
    MasterRendererAlgo none(nullptr);
    EXPECT_EQ(none.getCurrentTimestamp(), 0u);
    EXPECT_FALSE(none.requestMasterPlayWait(100));

    FakeRenderer renderer;
    renderer.timestamp = 123456789;
    renderer.accept = true;
    MasterRendererAlgo algo(&renderer);
    EXPECT_EQ(algo.getCurrentTimestamp(), 123456789u);
    EXPECT_TRUE(algo.requestMasterPlayWait(70));
    EXPECT_EQ(renderer.lastDelay, 70);
    // The fake would still answer 123456789 and true, so 0 and false show that the adapter no
    // longer asks it.
    algo.setRenderer(nullptr);
    EXPECT_EQ(algo.getCurrentTimestamp(), 0u);
    EXPECT_FALSE(algo.requestMasterPlayWait(70));
}

// Each block ends its DebugRegistry, whose destructor reloads the switches, so neither a registry
// value nor the direct setter call leaks into the next block.
TEST(DebugSwitches, ReadOnceFromTheDebugKey) {
    {
        DebugRegistry registry;
        EXPECT_FALSE(zt_renderer::fullTraceEnabled());
        EXPECT_FALSE(zt_renderer::pixelShaderDisabled());
    }
    {
        DebugRegistry registry;
        registry.setDword("DisablePixelShader", 1);  // without EnableFullJLog
        EXPECT_FALSE(zt_renderer::fullTraceEnabled());
        EXPECT_TRUE(zt_renderer::pixelShaderDisabled());
        zt_renderer::setPixelShaderDisabled(false);
        EXPECT_FALSE(zt_renderer::pixelShaderDisabled());
    }
    {
        DebugRegistry registry;
        registry.setDword("EnableFullJLog", 1);
        EXPECT_TRUE(zt_renderer::fullTraceEnabled());
        // Read once: a later change of the registry is not seen.
        JSystemRegistryKey key;
        // Written through the key itself, because DebugRegistry::setDword reloads the switches and
        // would make the change visible.
        key.create(JREG_LOCAL_MACHINE, zt_renderer::kDebugKeyPath, JREG_KEY_ALL_ACCESS);
        key.writeDword("EnableFullJLog", 0);
        EXPECT_TRUE(zt_renderer::fullTraceEnabled());
    }
}

TEST(DebugSwitches, FullTraceGatesTheDetailedLines) {
    LogCapture log;
    for (bool on : {false, true}) {
        DebugRegistry registry;
        if (on) registry.setDword("EnableFullJLog", 1);
        // Cleared after the registry is set up, so that only lines from the algorithm below are
        // counted. Its 40 ms frame gives (1000 + 20) / 40 = 25.
        log.clear();
        VideoBestEffortAlgo algo(nullptr, 40, false);
        algo.calculateNumBuffersForSynchro(40);
        EXPECT_EQ(log.containing("BaseSyncAlgo::calculateNumBuffersForSynchro - number calculated 25").size(),
                  on ? 1u : 0u);
    }
}

// The second check adds 3653 days, 315,619,200 s, to the 1960 offset and gets 11,644,473,600 s.
// The expected constant counts 100 ns units, hence the division by 10 to reach µs.
TEST(RendererClock, StreamTimeOnTheWallClock) {
    // 1960-01-01 00:00 is 11,328,854,400 s after 1601-01-01.
    EXPECT_EQ(zt_renderer::streamTimeToWallClock(0), 11328854400ull * 1000000ull);
    // 1970-01-01 in stream time (3653 days) is the Unix epoch on the wall clock.
    EXPECT_EQ(zt_renderer::streamTimeToWallClock(3653ull * 86400 * 1000000), 116444736000000000ull / 10);

    // Two different values, so that swapped clocks would be noticed.
    renderer_test::ManualClock clock(42, 77);
    EXPECT_EQ(zt_renderer::preciseNow(), 42u);
    EXPECT_EQ(zt_renderer::now(), 77u);
}
