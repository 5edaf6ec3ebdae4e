// Legacy audio on the virtual wave-out device, whose recording of every
// sample with its play time on a manual multimedia clock is the oracle: what
// is played, when, and that nothing waits on the caller's thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "LegacyAudioRenderer.h"
#include "platform/sound/audio_clock.h"
#include "platform/sound/win_waveout.h"
#include "tests/support/child_process.h"

namespace {

// The back end is chosen once per process, before the first sound call; the
// child run of NoDevice asks for none.
const bool kVirtualDevice = [] { return setenv("ZT_AUDIO", "virtual", 0) == 0; }();

constexpr std::int64_t kMs = 10000;    // multimedia clock units
constexpr std::int64_t kFrame = 1250;  // one sample at 8000 Hz

using Samples = std::vector<std::uint8_t>;

Samples ramp(std::size_t bytes, int from) {
    Samples s(bytes);
    for (std::size_t i = 0; i + 1 < bytes; i += 2) {
        const auto v = static_cast<std::int16_t>(from + static_cast<int>(i) * 3);
        s[i] = static_cast<std::uint8_t>(v);
        s[i + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    return s;
}

class StreamLegacyAudio : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kVirtualDevice);
        if (std::string(zt_platform::audioBackendName()) != "virtual") GTEST_SKIP() << "not on the virtual device";
        zt_platform::clearVirtualAudioRecording();
        zt_platform::setAudioClock(&clock);
    }
    void TearDown() override {
        renderer.reset();
        zt_platform::setAudioClock(nullptr);
    }

    // The feeding thread runs on real time: let it finish its turn.
    void settle() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (renderer->HasPendingWork() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        ASSERT_FALSE(renderer->HasPendingWork());
    }
    void play(std::int64_t ms, std::int64_t step = 10) {
        for (std::int64_t t = 0; t < ms; t += step) {
            clock.advanceMs(step);
            settle();
        }
    }
    zt_platform::RecordedStream recorded() {
        const auto all = zt_platform::virtualAudioRecording();
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? zt_platform::RecordedStream{} : all.back();
    }

    zt_platform::ManualAudioClock clock{0};
    std::unique_ptr<LegacyAudioRenderer> renderer = std::make_unique<LegacyAudioRenderer>();
};

TEST_F(StreamLegacyAudio, SilenceLeadsAndTheTailOfABurstIsPlayed) {
    ASSERT_EQ(renderer->Open(), S_OK);
    // Nothing plays before the first samples.
    play(200);
    EXPECT_TRUE(recorded().frameTimes.empty());

    // Three writes of 3000 bytes: a full buffer and 1000 bytes, after the
    // half second of silence; the 1000 go out once the device runs dry.
    Samples all;
    for (int k = 0; k < 3; ++k) {
        const Samples s = ramp(3000, 1000 * k);
        renderer->SetBuffer(s.data(), static_cast<unsigned>(s.size()));
        all.insert(all.end(), s.begin(), s.end());
    }
    settle();
    play(1500);
    const zt_platform::RecordedStream r = recorded();
    ASSERT_EQ(r.data.size(), 8000u + 9000u);
    EXPECT_TRUE(std::all_of(r.data.begin(), r.data.begin() + 8000, [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(all.begin(), all.end(), r.data.begin() + 8000));
    ASSERT_EQ(r.frameTimes.size(), 8500u);
    EXPECT_EQ(r.frameTimes.front(), 200 * kMs);
    // Played without a pause between the buffers, the tail included.
    EXPECT_EQ(r.frameTimes.back() - r.frameTimes.front(), 8499 * kFrame);
}

TEST_F(StreamLegacyAudio, NoGapBetweenBuffersOverFiveSeconds) {
    ASSERT_EQ(renderer->Open(), S_OK);
    // A lead of one second arrives at once, then 256 bytes every 16 ms, as
    // the Brantisk translator hands them.
    const Samples lead = ramp(16000, 5);
    renderer->SetBuffer(lead.data(), static_cast<unsigned>(lead.size()));
    settle();
    for (int piece = 0; piece < 5000 / 16; ++piece) {
        const Samples s = ramp(256, piece);
        renderer->SetBuffer(s.data(), 256);
        clock.advanceMs(16);
        settle();
    }
    const zt_platform::RecordedStream r = recorded();
    ASSERT_GT(r.frameTimes.size(), 8000u * 5 - 200);
    std::size_t gaps = 0;
    for (std::size_t i = 1; i < r.frameTimes.size(); ++i) gaps += r.frameTimes[i] - r.frameTimes[i - 1] != kFrame;
    EXPECT_EQ(gaps, 0u);
}

TEST_F(StreamLegacyAudio, ControlsNeverWaitAndPauseReachesTheDevice) {
    ASSERT_EQ(renderer->Open(), S_OK);
    const Samples s = ramp(40000, 0);
    renderer->SetBuffer(s.data(), static_cast<unsigned>(s.size()));
    settle();
    play(300);
    const std::size_t before = recorded().data.size();
    EXPECT_EQ(before, 300u * 16);

    const auto timed = [](auto call) {
        const auto start = std::chrono::steady_clock::now();
        call();
        return std::chrono::steady_clock::now() - start;
    };
    const auto bound = std::chrono::milliseconds(50);
    EXPECT_LT(timed([&] { renderer->Pause(true); }), bound);
    settle();
    play(200);
    EXPECT_EQ(recorded().data.size(), before) << "the device plays on while paused";
    EXPECT_LT(timed([&] { renderer->Pause(false); }), bound);
    settle();
    play(100);
    EXPECT_EQ(recorded().data.size(), before + 100u * 16);

    // ClearBuffers drops what waits; what is on the device (the rest of the
    // silence and the first buffer of samples) plays out.
    EXPECT_LT(timed([&] { renderer->ClearBuffers(); }), bound);
    EXPECT_LT(timed([&] { renderer->ResetPlayEvent(); }), bound);
    play(2000);
    EXPECT_EQ(recorded().data.size(), 16000u);
    EXPECT_TRUE(std::equal(s.begin(), s.begin() + 8000, recorded().data.begin() + 8000));

    EXPECT_LT(timed([&] { renderer.reset(); }), std::chrono::milliseconds(100));
    EXPECT_TRUE(recorded().closed);
}

// Under ZT_AUDIO=none there is no device: Open answers E_FAIL. The case runs
// itself in a child process with that back end.
TEST(StreamLegacyAudioNoDevice, OpenFails) {
    if (std::string(zt_platform::audioBackendName()) == "none") {
        LegacyAudioRenderer renderer;
        EXPECT_EQ(renderer.Open(), E_FAIL);
        const std::uint8_t samples[4] = {1, 2, 3, 4};
        renderer.SetBuffer(samples, 4);
        return;
    }
    zt_test::ProgramRun run;
    run.program = "/proc/self/exe";
    run.args = {"--gtest_filter=StreamLegacyAudioNoDevice.OpenFails"};
    run.env = {"ZT_AUDIO=none"};
    const zt_test::ProgramResult result = zt_test::runProgram(run);
    EXPECT_TRUE(result.exitedWith(0)) << result.describe();
    EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
}

}  // namespace
