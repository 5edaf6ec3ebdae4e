// The audio output on the virtual sound device: ZTAudioOut's buffers under a
// multimedia clock the test moves, and the player's ring, formats and
// playback thread in real time, against what the device recorded.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "AudioInfo.h"
#include "audio_support.h"
#include "iplayaudio.h"
#include "platform/sound/audio_clock.h"
#include "renderer_test_support.h"
#include "ztaudioout.h"

using namespace decoding_test;
using namespace renderer_test;

namespace {

// 16-bit samples numbered from `first`.
std::vector<std::uint8_t> numbered(int first, int samples) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(samples) * 2);
    for (int i = 0; i < samples; ++i) {
        const auto v = static_cast<std::int16_t>(first + i);
        std::memcpy(bytes.data() + 2 * i, &v, 2);
    }
    return bytes;
}

class AudioOutTest : public ::testing::Test {
protected:
    void SetUp() override {
        zt_platform::setAudioClock(&clock);
        zt_platform::clearVirtualAudioRecording();
    }
    void TearDown() override { zt_platform::setAudioClock(nullptr); }

    zt_platform::ManualAudioClock clock{1000000};
};

}  // namespace

TEST_F(AudioOutTest, BuffersCarryTheRestAndReportOverflowAndStarving) {
    // Buffers of 160 samples (20 ms at 8 kHz).
    const std::vector<std::uint8_t> in = numbered(1, 2000);
    const auto* p = in.data();
    {
        ZTAudioOut out(6);
        ASSERT_EQ(out.open(0, 320, 1, 8000, 16, nullptr), ZTAudioOut::kOk);
        EXPECT_EQ(out.open(0, 320, 1, 8000, 16, nullptr), ZTAudioOut::kAlreadyOpen);
        EXPECT_EQ(out.writeBuffer(p, 319), ZTAudioOut::kTooShort);
        // The first write finds the device dry.
        EXPECT_EQ(out.writeBuffer(p, 320), ZTAudioOut::kStarving);
        EXPECT_EQ(out.getQueuedBufferCount(), 1);
        // One and a half buffers: one written, half kept; the next one and a
        // half make two with it.
        EXPECT_EQ(out.writeBuffer(p + 320, 480), ZTAudioOut::kOk);
        EXPECT_EQ(out.getQueuedBufferCount(), 2);
        EXPECT_EQ(out.writeBuffer(p + 800, 480), ZTAudioOut::kOk);
        EXPECT_EQ(out.getQueuedBufferCount(), 4);
        EXPECT_EQ(out.writeBuffer(p + 1280, 640), ZTAudioOut::kOk);
        EXPECT_EQ(out.getQueuedBufferCount(), 6);
        // Every buffer busy: the input is dropped.
        EXPECT_EQ(out.writeBuffer(p + 1920, 320), ZTAudioOut::kOverflow);
        EXPECT_EQ(out.getQueuedBufferCount(), 6);

        clock.advanceMs(40);
        EXPECT_EQ(out.getQueuedBufferCount(), 4);
        clock.advanceMs(100);
        EXPECT_EQ(out.getQueuedBufferCount(), 0);
        // The device ran dry meanwhile.
        EXPECT_EQ(out.writeBuffer(p + 1920, 320), ZTAudioOut::kStarving);
        clock.advanceMs(20);
        EXPECT_EQ(out.close(), ZTAudioOut::kOk);
        EXPECT_EQ(out.close(), ZTAudioOut::kNotOpen);
    }
    const auto streams = zt_platform::virtualAudioRecording();
    ASSERT_EQ(streams.size(), 2u);
    // The 32 kHz stream was opened first and stayed silent.
    EXPECT_EQ(streams[0].format.nSamplesPerSec, 32000u);
    EXPECT_EQ(streams[0].format.wBitsPerSample, 16);
    EXPECT_TRUE(streams[0].data.empty());
    EXPECT_TRUE(streams[0].closed);
    // Seven buffers played, in order: the dropped one is not among them.
    ASSERT_EQ(streams[1].format.nSamplesPerSec, 8000u);
    std::vector<std::uint8_t> expected(in.begin(), in.begin() + 1920);
    expected.insert(expected.end(), in.begin() + 1920, in.begin() + 2240);
    EXPECT_TRUE(streams[1].data == expected) << streams[1].data.size() << " bytes played";
}

TEST_F(AudioOutTest, AWriteAfterACloseOpensAgain) {
    const std::vector<std::uint8_t> in = numbered(1, 160);
    ZTAudioOut out(2);
    EXPECT_EQ(out.writeBuffer(in.data(), 320), ZTAudioOut::kNotOpen);  // never opened
    ASSERT_EQ(out.open(0, 320, 1, 8000, 16, nullptr), ZTAudioOut::kOk);
    ASSERT_EQ(out.close(), ZTAudioOut::kOk);
    EXPECT_EQ(out.writeBuffer(in.data(), 320), ZTAudioOut::kStarving);
    EXPECT_TRUE(out.isOpen());
    clock.advanceMs(20);
    EXPECT_EQ(zt_platform::virtualAudioRecording().back().data, in);
}

// ---- the player, in real time ----

class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        zt_platform::clearVirtualAudioRecording();
        // Best effort: every frame plays at the next poll, none is dropped.
        registry.setDword("AudioJitterAlgorithm", AJA_BESTEFFORT);
        player.reset(IPlayAudio::create(nullptr, 1.0));
    }
    void TearDown() override { player.reset(); }

    // One frame of 16-bit samples numbered from `first`; a true `play`
    // hands it over to be played.
    bool write(int first, std::uint64_t timestamp, bool play = true, unsigned samples = 0) {
        zt_ci::RawAudioFrame* frame = nullptr;
        if (!player->lockFields(frame) || !frame) return false;
        const unsigned n = samples ? samples : format.dwSamplesPerFrame;
        const std::vector<std::uint8_t> bytes = numbered(first, static_cast<int>(n));
        std::memcpy(frame->data, bytes.data(), bytes.size());
        frame->dwSamples = n;
        return player->unlockFields(FrameDescriptor(timestamp, 0, 0, 0, 0, 0, 0), play);
    }
    bool accept(unsigned samples, unsigned rate) {
        format = pcmFrameFormat(samples, 1, 2);
        return player->setFormat(format, audioInfo(rate, 1, 16, samples));
    }

    DebugRegistry registry;
    std::unique_ptr<IPlayAudio> player;
    zt_ci::RawAudioFrameFormat format;
};

TEST_F(PlayerTest, TwentyMillisecondFramesPlayThroughSixDeviceBuffers) {
    // The default algorithm: its ring and its poll.
    registry.setDword("AudioJitterAlgorithm", 0);
    player.reset(IPlayAudio::create(nullptr, 1.0));
    ASSERT_TRUE(accept(160, 8000));
    EXPECT_TRUE(player->isRendering());
    ASSERT_TRUE(waitFor([&] { return player->deviceBufferCount() != 0; }));
    EXPECT_EQ(player->frameDuration(), 20);
    EXPECT_EQ(player->deviceBufferCount(), 6);
    EXPECT_EQ(player->pollPeriod(), 10);
    ASSERT_TRUE(write(1, 1000000));
    EXPECT_EQ(player->ringCapacity(), 50);
    player->stopRendering();
    EXPECT_FALSE(player->isRendering());
}

TEST_F(PlayerTest, FormatsThatCannotPlayAreRefused) {
    struct Case {
        const char* name;
        unsigned samples, channels, bytes, rate;
    } cases[] = {
        {"rate 0", 160, 1, 2, 0},
        {"no samples", 0, 1, 2, 8000},
        {"no channels", 160, 0, 2, 8000},
        {"no sample size", 160, 1, 0, 8000},
        {"frames under 1 ms", 7, 1, 2, 8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        EXPECT_FALSE(player->setFormat(pcmFrameFormat(c.samples, c.channels, c.bytes),
                                       audioInfo(c.rate, c.channels ? c.channels : 1, 16, c.samples)));
        EXPECT_FALSE(player->isRendering());
        zt_ci::RawAudioFrame* frame = nullptr;
        EXPECT_FALSE(player->lockFields(frame));
        EXPECT_TRUE(hasLine(log, "IPlayAudio::setFormat - refused"));
    }
}

TEST_F(PlayerTest, FramesPlayInOrderAndOnlyThoseHandedOverToPlay) {
    ASSERT_TRUE(accept(160, 8000));
    ASSERT_TRUE(waitFor([&] { return player->deviceBufferCount() != 0; }));
    // Frame 3 is handed back unplayed; frame 5 holds 100 samples, the rest
    // of it plays as silence.
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(write(1000 * (i + 1), 1000000 + 20000 * i, i != 3, i == 5 ? 100 : 0));
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(waitFor([&] { return playedBytes(8000) >= 7 * 320; }));
    player->stopRendering();
    std::vector<std::uint8_t> expected;
    for (int i = 0; i < 8; ++i) {
        if (i == 3) continue;
        std::vector<std::uint8_t> frame = numbered(1000 * (i + 1), 160);
        if (i == 5) std::fill(frame.begin() + 200, frame.end(), 0);
        expected.insert(expected.end(), frame.begin(), frame.end());
    }
    EXPECT_TRUE(lastStream(8000).data == expected);
}

TEST_F(PlayerTest, AFullRingLosesTheNewestFrame) {
    ASSERT_TRUE(accept(160, 8000));
    ASSERT_TRUE(waitFor([&] { return player->deviceBufferCount() != 0; }));
    // Paused, nothing leaves the ring.
    player->setPause(true);
    ASSERT_TRUE(write(1, 1000000));
    const int capacity = player->ringCapacity();
    ASSERT_GT(capacity, 2);
    for (int i = 1; i < capacity + 5; ++i) ASSERT_TRUE(write(1, 1000000 + 20000 * i));
    const std::vector<std::uint64_t> queued = player->queuedTimestamps();
    ASSERT_EQ(queued.size(), static_cast<std::size_t>(capacity));
    EXPECT_EQ(queued.front(), 1000000u);
    EXPECT_EQ(queued.back(), 1000000u + 20000u * (capacity - 1));
}

TEST_F(PlayerTest, ANewFormatRestartsThePlaybackInIt) {
    ASSERT_TRUE(accept(160, 8000));
    ASSERT_TRUE(waitFor([&] { return player->deviceBufferCount() != 0; }));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(write(1000 * (i + 1), 1000000 + 20000 * i));
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // Frames twice the size at 16 kHz: the old frames go, the new ones are
    // made to the new size (a decoder writing 320 samples into a frame of
    // 160 would be caught by the sanitizer).
    LogCapture log;
    ASSERT_TRUE(accept(320, 16000));
    EXPECT_TRUE(hasLine(log, "the format changed, playback restarts"));
    EXPECT_TRUE(player->isRendering());
    ASSERT_TRUE(waitFor([&] { return player->deviceBufferCount() != 0; }));
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(write(5000 + 1000 * i, 2000000 + 20000 * i));
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(waitFor([&] { return playedBytes(16000) >= 3 * 640; }));
    player->stopRendering();
    const zt_platform::RecordedStream s = lastStream(16000);
    ASSERT_GE(s.data.size(), 3u * 640);
    EXPECT_EQ(std::vector<std::uint8_t>(s.data.begin(), s.data.begin() + 640), numbered(5000, 320));
    // The first stream was closed before the second opened.
    bool oldClosed = false;
    for (const auto& r : zt_platform::virtualAudioRecording())
        if (r.format.nSamplesPerSec == 8000) oldClosed = r.closed;
    EXPECT_TRUE(oldClosed);
}
