// The translator base: the ownership rules of the take operations, pause
// and reset, and the one-line texts of frames and descriptions.
#include <gtest/gtest.h>

#include <string>

#include "CITranslator.h"
#include "recording_output.h"
#include "tests/media/stream_writer.h"
#include "trace_capture.h"
#include "ZTCodecInterface.h"

namespace {

// The least a translator is: the base's rules for headers and metadata.
class PassingTranslator : public kt::CITranslator {
public:
    using kt::CITranslator::CITranslator;
    int finish() override { return 0; }
    int takeCompleteFrame(kt::ChunkHeader* header, const std::uint8_t*, unsigned) override {
        // A true result means the drop has been traced but the header still belongs to this
        // method. It is deleted here, and the early return keeps passChunkHeader from adding a
        // second trace.
        if (ignoredWithoutOutput("PassingTranslator", "takeCompleteFrame", "frame")) {
            delete header;
            return 0;
        }
        return passChunkHeader("PassingTranslator", header);
    }
    int takeData(const std::uint8_t*, unsigned) override {
        // Called for its trace alone: the bytes remain the caller's, so there is nothing to free
        // and both outcomes return 0.
        ignoredWithoutOutput("PassingTranslator", "takeData", "data");
        return 0;
    }
    int takeChunkHeader(kt::ChunkHeader* header) override { return passChunkHeader("PassingTranslator", header); }
    int takeMetaData(kt::MetaData* metaData) override { return passMetaData("PassingTranslator", metaData); }
    int takeAudioData(const std::uint8_t*, unsigned) override { return 0; }
    bool isAudioEnabled() const override { return false; }
    void enableAudio(bool) override {}
};

// The caller gets a raw owning pointer and is expected to hand it straight to a take method. The
// byte buffer is a temporary that dies with the return statement, so later reads such as
// getTimestamp() rely on the header not pointing into it.
kt::ChunkHeader* newHeader(std::uint32_t seconds) {
    zt_media::ChunkHeaderFields f;
    f.seconds = seconds;
    return new kt::OrvHeader(zt_media::chunkHeader(f).data(), false, false);
}

kt::MetaData* newSector(const std::string& text) {
    const zt_media::Bytes s = zt_media::textSector(84, 3, 0, text);
    return new kt::OrvMetaSector(s.data(), s.size());
}

// Drops the prefix of each captured line up to the first "] ", so that "[x] abc" becomes "abc" and
// the tests can compare whole texts. Every captured line is expected to carry such a prefix.
std::vector<std::string> texts(const stream_test::TraceCapture& capture) {
    std::vector<std::string> out;
    for (const std::string& line : capture.lines()) out.push_back(line.substr(line.find("] ") + 2));
    return out;
}

// Without an output, what is handed over is destroyed at once (the
// sanitizer pass reports a leak otherwise) and traced at level 2.
TEST(StreamTranslatorBase, TakesWithoutOutputDestroyWhatTheyGet) {
    PassingTranslator t;
    t.setTraceLevel(2);
    stream_test::TraceCapture traces;
    EXPECT_EQ(t.takeChunkHeader(newHeader(1)), 0);
    EXPECT_EQ(t.takeMetaData(newSector("x")), 0);
    EXPECT_EQ(t.takeCompleteFrame(newHeader(2), nullptr, 0), 0);
    // There is no output here either, yet the expected text names the NULL: the null test has to
    // come before the output test.
    EXPECT_EQ(t.takeChunkHeader(nullptr), 0);
    EXPECT_EQ(t.takeMetaData(nullptr), 0);
    EXPECT_EQ(texts(traces), (std::vector<std::string>{
                                 "PassingTranslator::takeChunkHeader(): Ignoring ChunkHeader because no MediaOutput\n",
                                 "PassingTranslator::takeMetaData(): Ignoring MetaData because no MediaOutput\n",
                                 "PassingTranslator::takeCompleteFrame(): Ignoring frame because no MediaOutput\n",
                                 "PassingTranslator::takeChunkHeader(): Ignoring NULL ChunkHeader\n",
                                 "PassingTranslator::takeMetaData(): Ignoring NULL MetaData\n",
                             }));

    // With an output they go on to it unchanged; metadata is traced at 4.
    stream_test::RecordingOutput out;
    t.setMediaOutput(&out);
    t.setTraceLevel(4);
    // Without this the five lines of the first half would be part of the last comparison.
    traces.clear();
    t.takeChunkHeader(newHeader(5));
    t.takeMetaData(newSector("y"));
    ASSERT_EQ(out.headers.size(), 1u);
    // Header seconds become microseconds: 5 gives 5000000.
    EXPECT_EQ(out.headers[0]->getTimestamp(), 5000000u);
    ASSERT_EQ(out.metaDatas.size(), 1u);
    // The cast is to a reference, so metadata of another type throws and fails the test instead of
    // yielding a null pointer.
    EXPECT_EQ(dynamic_cast<kt::OrvMetaSector&>(*out.metaDatas[0]).getText(), "y");
    // One line for two calls: passing a header on leaves no trace at level 4.
    EXPECT_EQ(texts(traces), std::vector<std::string>{"PassingTranslator::takeMetaData\n"});
}

TEST(StreamTranslatorBase, PauseResumeResetAndStreamFormat) {
    PassingTranslator t;
    stream_test::TraceCapture traces;
    t.setTraceLevel(2);
    EXPECT_FALSE(t.isPaused());
    t.pause();
    EXPECT_TRUE(t.isPaused());
    // pause() is traced from level 3 on, so at level 2 nothing appears. The capture is not cleared
    // afterwards, so the single line expected further down also shows that resume() stayed silent
    // at level 2.
    EXPECT_TRUE(traces.lines().empty());
    t.resume();
    EXPECT_FALSE(t.isPaused());
    t.setTraceLevel(3);
    t.pause();
    EXPECT_EQ(texts(traces), std::vector<std::string>{"CITranslator::pause()\n"});
    // Called while still paused, so the next check proves that reset itself ends the pause.
    EXPECT_EQ(t.reset(), 0);
    EXPECT_FALSE(t.isPaused());
    EXPECT_EQ(t.getStreamFormat(), 0);
    EXPECT_EQ(t.setStreamFormat(1), 0);
    EXPECT_EQ(t.getStreamFormat(), 1);
}

TEST(StreamTranslatorBase, DescriptionsInText) {
    zt_ci::Bitstream frame(1000, ZTCI_FMT_PADDEDLINEAR, 0);
    frame.setTimestamp(1500000);
    frame.setSequenceNumber(42);
    // Worked out from the frame, not written as 1000, so the expected text follows whatever size
    // the Bitstream really allocated.
    const unsigned payload = frame.getAllocatedSize() - frame.getHeaderLength();
    frame.setFlags(1);
    // The two leading blanks bring "P Frame" to the width of "Key Frame". The sequence number is
    // printed as StreamIndex, and the timestamp counts microseconds from the start of 01/01/60, so
    // 1500000 reads 00:00:01.500.
    EXPECT_EQ(kt::describeFrame(frame),
              "  P Frame, StreamIndex = 42, Timestamp = 1500000 (01/01/60 00:00:01.500), "
              "Payload Size = " +
                  std::to_string(payload));
    // Flag value 3 instead of 1 turns the same frame into a key frame; ten characters cover the
    // name and its comma.
    frame.setFlags(3);
    EXPECT_EQ(kt::describeFrame(frame).substr(0, 10), "Key Frame,");

    zt_ci::ZTVideoInfo video;
    video.setWidth(704);
    video.setHeight(576);
    ASSERT_TRUE(video.setPictureRate(25u, 1u));
    video.setStreamIndexStep(1);
    video.setPixelAspectRatio(59, 54);
    video.setInterlace(ZTCI_TWO_FIELDS_TOP_FIRST);
    video.setMIMEType("video/x-zt-mp4v-es");
    video.setNomMaxBitstreamSize(400000);
    // No bandwidth parameter has been set yet, which is why the text says Bitrate=0 although a
    // maximum bitstream size is given.
    EXPECT_EQ(kt::describeVideoInfo(video),
              "Size=704x576, PPS=25/1 (25.00), Step=1, Bitrate=0, AR=59/54, Interlacing=\"TWO_FIELDS_TOP_FIRST\", "
              "MimeType=\"video/x-zt-mp4v-es\", MaxNomBitstreamSize=400000");
    video.setIntegerStreamParam(2000000, "Bandwidth_SBR", "ActualBandwidth");
    // 30000 / 1001 is 29.97003, printed with two decimals as 29.97. Only this part of the text is
    // searched for, as the other fields are unchanged.
    ASSERT_TRUE(video.setPictureRate(30000u, 1001u));
    EXPECT_NE(kt::describeVideoInfo(video).find("PPS=30000/1001 (29.97), Step=1, Bitrate=2000000,"), std::string::npos)
        << kt::describeVideoInfo(video);

    zt_ci::ZTAudioInfo audio;
    audio.setNumberOfChannels(2);
    audio.setSamplingRate(48000);
    audio.setBitsPerSample(16);
    audio.setSamplingsPerFrame(1152);
    audio.setMIMEType("audio/x-ztmp3-internal");
    audio.setNomMaxBitstreamSize(1728);
    EXPECT_EQ(kt::describeAudioInfo(audio),
              "Channels=2, SamplingRate=48000, BitsPerSample=16, SamplesPerFrame=1152, "
              "MimeType=\"audio/x-ztmp3-internal\", MaxNomBitstreamSize=1728");
}

}  // namespace
