// End to end: ffmpeg's program stream cut into the recorder's chunks goes
// through the MPEG-4 translator, the playout controller (its own thread, a
// manual clock, the test's ticks) and the OSD control to the recording
// renderer and the test host.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CIMpeg4Translator.h"
#include "ChunkHeader.h"
#include "OSDControl.h"
#include "PlayoutController.h"
#include "Timestamp.h"
#include "chunk_feed.h"
#include "media_bytes.h"
#include "playout_driver.h"
#include "recording_renderer.h"
#include "stream_test_host.h"
#include "tests/media/program_stream_units.h"

namespace {

constexpr std::uint64_t kEndToEndStart = 2113207200ull * 1000000 + 400000;

struct ThroughTheOsd {
    ThroughTheOsd() {
        controller.setThrottleControl(&throttle, 50, 100);
        controller.init();
        translator.enableAudio(true);
    }
    ~ThroughTheOsd() { controller.reset(); }

    kt::ManualClock clock{5000000};
    kt::Flag ticks{false, false};
    stream_test::StreamTestHost host;
    stream_test::RecordingRenderer renderer{&clock};
    kt::OSDControl osd{&renderer, &host};
    stream_test::CountingThrottle throttle;
    kt::PlayoutController controller{&osd, &clock, &ticks};
    kt::CIMpeg4Translator translator{&controller};
};

TEST(OSDControlEndToEnd, TheChunkedStreamReachesTheRendererOnTime) {
    // Six seconds, 150 pictures with MP2 audio.
    const stream_test::Bytes vob = stream_test::readFile(ZT_MEDIA_DIR "/ps/rollover_pal_mpeg4.vob");
    zt_media::ChunkOptions options;
    options.startTime = kEndToEndStart;
    options.bitRate = 4000000;
    const auto chunks = zt_media::chunkStream(vob, options);
    ThroughTheOsd t;
    stream_test::feedChunks(t.translator, chunks);
    const std::size_t headers = 2 * chunks.size();
    t.translator.finish();
    EXPECT_EQ(t.throttle.upperAt.load(), 100u);

    ASSERT_TRUE(stream_test::actOnPlayout(t.controller, &kt::PlayoutController::play));
    bool failing = false;
    for (int i = 0; i < 3000 && !t.controller.getQueue().isEmpty(); ++i) {
        ASSERT_TRUE(stream_test::tickPlayout(t.controller, t.clock, t.ticks));
        // The last pictures fail in the renderer.
        if (!failing && t.renderer.callsNamed("takeVideoFrame").size() >= 140) {
            EXPECT_EQ(t.host.renderingStateMarker(), 0);
            t.renderer.setVideoFrameResult(2);
            failing = true;
        }
    }
    ASSERT_TRUE(t.controller.getQueue().isEmpty());
    EXPECT_EQ(t.throttle.lowerAt.load(), 50u);
    EXPECT_EQ(t.host.renderingStateMarker(), 4);

    // Pictures and audio frames each in the order of their times; the
    // pictures within one tick of one clock. Audio goes out in the queue's
    // order: never more than half a tick before its time, and late by as
    // much as the stream muxes it behind the pictures (up to 450 ms in
    // ffmpeg's program stream).
    const auto calls = t.renderer.calls();
    std::size_t pictures = 0, audio = 0;
    std::uint64_t lastPicture = 0, lastAudio = 0;
    std::int64_t onTime = INT64_MAX, latestPicture = INT64_MIN, earliestAudio = INT64_MAX, latestAudio = INT64_MIN;
    for (const auto& c : calls) {
        const bool video = c.name == "takeVideoFrame";
        if (!video && c.name != "takeAudioFrame") continue;
        std::uint64_t& last = video ? lastPicture : lastAudio;
        ++(video ? pictures : audio);
        EXPECT_GE(c.timestamp, last) << c.name;
        last = c.timestamp;
        const std::int64_t offset = static_cast<std::int64_t>(c.at) - static_cast<std::int64_t>(c.timestamp);
        if (video) {
            onTime = std::min(onTime, offset);
            latestPicture = std::max(latestPicture, offset);
        } else {
            earliestAudio = std::min(earliestAudio, offset);
            latestAudio = std::max(latestAudio, offset);
        }
    }
    EXPECT_LT(latestPicture - onTime, 10000);
    EXPECT_GE(earliestAudio, onTime - 5000);  // half a tick early at most
    EXPECT_LT(latestAudio - onTime, 500000);
    EXPECT_EQ(pictures, 150u);
    EXPECT_GT(audio, 200u);
    EXPECT_EQ(t.renderer.callsNamed("takeVideoInfo").size(), 1u);
    EXPECT_EQ(t.renderer.callsNamed("takeAudioInfo").size(), 1u);

    // The played time of every picture; the top line from every header and
    // from each picture whose chunk's second differs from the last.
    const auto played = t.host.playedFrameTimes();
    ASSERT_EQ(played.size(), 150u);
    std::size_t seconds = 0;
    std::string shown;
    for (std::uint64_t time : played) {
        EXPECT_GE(time, kEndToEndStart);
        const std::string text = TimestampToString12h(time);

        if (text != shown) ++seconds;
        shown = text;
    }
    // Chunk times follow the first packet of each chunk, audio or picture,
    // so the shown second may step back and forth; never per picture.
    EXPECT_GE(seconds, 6u);
    EXPECT_LT(seconds, played.size() / 4);
    EXPECT_EQ(t.renderer.textLists().size(), headers + seconds);
    const auto last = t.renderer.textLists().back();
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(kt::toNarrowString(last.back().text), shown);
}

}  // namespace
