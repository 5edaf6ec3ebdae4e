// The MPEG-4 translator end to end: ffmpeg's program stream cut into the
// recorder's chunks and fed as the receiver feeds it (a chunk header,
// 1,474-byte pieces of chunk data, an end-of-chunk header), into a recording
// media output; the frames against ffprobe's packets, the descriptions
// against the chunk headers, and the frames decoded through the MPEG-4
// plug-in against ffmpeg's own decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "AudioInfo.h"
#include "Bitstream.h"
#include "CIMpeg4Translator.h"
#include "CodecInterfaceLoader.h"
#include "EsHeaders.h"
#include "RawVideoFrame.h"
#include "VideoDecoder.h"
#include "VideoInfo.h"
#include "chunk_feed.h"
#include "m4v_stream.h"
#include "hand_vol.h"
#include "ps_reference.h"
#include "recording_output.h"
#include "tests/media/program_stream_units.h"
#include "tests/support/temp_dir.h"
#include "trace_capture.h"

namespace {

using namespace stream_test;
using stream_test::handVol;
using zt_media::Chunk;
using zt_media::ChunkOptions;

const std::string kMain = ZT_MEDIA_DIR "/ps/pal_mpeg4_mp2_48k";
// 2026-12-17 10:00:00 as the recorder counts: seconds since 1960.
constexpr std::uint64_t kT0 = 2113207200ull * 1000000;
constexpr std::uint32_t kBitRate = 4000000;

ChunkOptions mainOptions() {
    ChunkOptions o;
    o.startTime = kT0;
    o.bitRate = kBitRate;
    return o;
}

// What the receiver hands over for each chunk from `first` on.
using stream_test::feedChunks;

Bytes linearBytes(const zt_ci::Bitstream& b) { return Bytes(b.getLinearData(), b.getLinearData() + b.getLinearSize()); }

Bytes substreamBytes(const zt_ci::Bitstream& b) {
    const ZTCISubstreamDescriptor* d = b.getSubstream(0);
    if (d == nullptr) return {};
    const auto* record = reinterpret_cast<const std::uint8_t*>(b.getConstZTCIBitstreamPtr());
    return Bytes(record + d->dwOffset, record + d->dwOffset + d->dwSize);
}

// T0 + (pts - P0) in microseconds, truncated.
std::uint64_t expectedTime(std::uint64_t t0, std::int64_t pts, std::int64_t p0) {
    return t0 + (pts - p0) * 1000000 / 90000;
}

int integerParam(const zt_ci::ZTVideoInfo& info, const char* name, const char* subpath) {
    int v = -1;
    if (!const_cast<zt_ci::ZTVideoInfo&>(info).getIntegerStreamParam(&v, name, subpath)) return -1;
    return v;
}

struct Split {
    std::vector<Reference> video, audio;
};

Split referencePackets(const std::string& base) {
    Split s;
    for (const Reference& r : readPackets(base + ".packets")) (r.type == "video" ? s.video : s.audio).push_back(r);
    return s;
}

class StreamMpeg4Translator : public ::testing::Test {
protected:
    void SetUp() override {
        vob = readFile(kMain + ".vob");
        chunks = zt_media::chunkStream(vob, mainOptions());
        ASSERT_GT(chunks.size(), 10u);
        refs = referencePackets(kMain);
        p0 = kt::OrvHeader(chunks[0].header.data(), false, false).getPTS();
    }

    Bytes vob;
    std::vector<Chunk> chunks;
    Split refs;
    std::int64_t p0 = 0;
};

TEST_F(StreamMpeg4Translator, ChunkedStreamGivesFfprobesFramesAndTimes) {
    RecordingOutput out;
    kt::CIMpeg4Translator t(&out);
    t.enableAudio(true);
    feedChunks(t, chunks);
    t.finish();

    // Video: every picture, ffmpeg's bytes from the first picture-level
    // start code on, with ffprobe's key flags and the times of its PTS.
    ASSERT_EQ(out.videoFrames.size(), refs.video.size());
    const Bytes elementary = readFile(kMain + ".video");
    const std::size_t skip = firstPictureLevel(elementary, true);
    Bytes joined;
    for (std::size_t i = 0; i < refs.video.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        const zt_ci::Bitstream& f = *out.videoFrames[i];
        const Bytes bytes = linearBytes(f);
        joined.insert(joined.end(), bytes.begin(), bytes.end());
        EXPECT_EQ(f.getFormat(), ZTCI_FMT_PADDEDLINEAR);
        EXPECT_EQ(bytes.size() + (i == 0 ? skip : 0), refs.video[i].size);
        EXPECT_EQ(f.getFlags(), refs.video[i].key ? 3 : 0);
        EXPECT_EQ(f.getPictureType(), refs.video[i].key ? 0u : 1u);
        EXPECT_EQ(f.getSequenceNumber(), i);
        EXPECT_EQ(f.getTimestamp(), expectedTime(kT0, refs.video[i].pts, p0));
    }
    EXPECT_TRUE(joined == Bytes(elementary.begin() + static_cast<std::ptrdiff_t>(skip), elementary.end()));

    // The description, once, before the first frame.
    ASSERT_EQ(out.videoInfos.size(), 1u);
    const zt_ci::ZTVideoInfo& info = *out.videoInfos[0];
    EXPECT_EQ(info.getWidth(), 704u);
    EXPECT_EQ(info.getHeight(), 576u);
    EXPECT_EQ(info.getVisibleHeight(), 576u);
    EXPECT_EQ(info.getPictureRateNum(), 25u);
    EXPECT_EQ(info.getPictureRateDen(), 1u);
    EXPECT_EQ(info.getPARNum(), 59u);
    EXPECT_EQ(info.getPARDen(), 54u);
    EXPECT_EQ(info.getInterlace(), ZTCI_TWO_FIELDS_TOP_FIRST);
    EXPECT_EQ(info.getMIMEType(), "video/x-zt-mp4v-es");
    EXPECT_EQ(info.getGDRPeriod(), 11);
    EXPECT_EQ(integerParam(info, "Bandwidth_SBR", "ActualBandwidth"), static_cast<int>(kBitRate));
    EXPECT_EQ(integerParam(info, "MaxGOPSize", nullptr), 12);
    EXPECT_EQ(integerParam(info, "FixedGOPSize", nullptr), -1);
    const Bytes first = linearBytes(*out.videoFrames[0]);
    const Bytes coding = kt::extractCodingParams(first.data(), first.size());
    const zt_ci::Buffer stored = const_cast<zt_ci::ZTVideoInfo&>(info).getBinaryStreamParam("CodingParams", "");
    ASSERT_EQ(stored.uSize, coding.size());
    EXPECT_TRUE(std::equal(coding.begin(), coding.end(), static_cast<const std::uint8_t*>(stored.pData)));

    // Audio: ffmpeg's MP2 frames byte for byte (those of the last PES wait
    // for one that does not come), at the times of their PTS.
    ASSERT_EQ(out.audioInfos.size(), 1u);
    EXPECT_STREQ(out.audioInfos[0]->getMIMEType(), "audio/x-ztmp3-internal");
    EXPECT_EQ(out.audioInfos[0]->getSamplingRate(), 48000u);
    const Bytes frames = readFile(kMain + ".audio");
    Bytes joinedAudio;
    ASSERT_LE(out.audioFrames.size(), refs.audio.size());
    EXPECT_GE(out.audioFrames.size() + 3, refs.audio.size());
    for (std::size_t i = 0; i < out.audioFrames.size(); ++i) {
        const zt_ci::Bitstream& a = *out.audioFrames[i];
        EXPECT_EQ(a.getFormat(), ZTCI_FMT_SUBSTREAM);
        const Bytes bytes = substreamBytes(a);
        joinedAudio.insert(joinedAudio.end(), bytes.begin(), bytes.end());
        const std::int64_t d = static_cast<std::int64_t>(a.getTimestamp() - expectedTime(kT0, refs.audio[i].pts, p0));
        EXPECT_LE(std::llabs(d), 12) << "audio frame " << i;  // ffprobe's PTS of a frame inside a PES is rounded
    }
    ASSERT_LE(joinedAudio.size(), frames.size());
    EXPECT_TRUE(std::equal(joinedAudio.begin(), joinedAudio.end(), frames.begin()));

    // In order: each chunk header before its frames, the descriptions
    // before the first frame of their kind.
    ASSERT_GE(out.entries.size(), 3u);
    EXPECT_EQ(out.entries[0].kind, "ChunkHeader");
    const auto firstOf = [&](const std::string& kind) {
        return std::find_if(out.entries.begin(), out.entries.end(), [&](const auto& e) { return e.kind == kind; }) -
               out.entries.begin();
    };
    EXPECT_LT(firstOf("VideoInfo"), firstOf("VideoFrame"));
    EXPECT_LT(firstOf("AudioInfo"), firstOf("AudioFrame"));
}

// A stream whose PTS starts 3.7 s before 2^33 ticks: the headers carry the
// low 32 bits, the frames 33; the times go on across the roll-over.
// A recorder whose clock stands at the epoch stamps its first chunk 0: a
// header that says 0 is a header all the same, and no picture is lost.
TEST_F(StreamMpeg4Translator, ChunkTimesFromZeroLoseNoPicture) {
    ChunkOptions o = mainOptions();
    o.startTime = 0;
    RecordingOutput out;
    kt::CIMpeg4Translator t(&out);
    t.enableAudio(true);
    feedChunks(t, zt_media::chunkStream(vob, o));
    t.finish();
    ASSERT_EQ(out.videoFrames.size(), refs.video.size());
    // As from any other start (the parser keeps the last frames).
    EXPECT_GE(out.audioFrames.size() + 3, refs.audio.size());
    for (std::size_t i = 0; i < refs.video.size(); ++i)
        EXPECT_EQ(out.videoFrames[i]->getTimestamp(), expectedTime(0, refs.video[i].pts, p0)) << i;
}

TEST(StreamMpeg4TranslatorRollOver, TimesStayContinuousAcrossTheRollOver) {
    const std::string base = ZT_MEDIA_DIR "/ps/rollover_pal_mpeg4";
    const Bytes vob = readFile(base + ".vob");
    const std::vector<Chunk> chunks = zt_media::chunkStream(vob, mainOptions());
    const Split refs = referencePackets(base);
    std::int64_t pts0 = -1;
    for (const zt_media::PesPacket& p : zt_media::pesPackets(vob))
        if (p.hasPts) {
            pts0 = static_cast<std::int64_t>(p.pts);
            break;
        }
    ASSERT_GT(pts0, 1ll << 32) << "the first PTS has bit 32 set, which the header lacks";
    // ffprobe's PTS run on across 2^33 (from below 0): the first PES's on
    // that line.
    const std::int64_t first = refs.video.front().pts;
    const std::int64_t p0 = first < 0 ? pts0 - (1ll << 33) : pts0;
    ASSERT_LT(std::llabs(first - p0), 90000);
    ASSERT_GT(refs.video.back().pts - p0 + pts0, 1ll << 33) << "the stream rolls over";
    RecordingOutput out;
    kt::CIMpeg4Translator t(&out);
    feedChunks(t, chunks);
    t.finish();
    ASSERT_EQ(out.videoFrames.size(), refs.video.size());
    // A resynchronising header re-anchors the times on its own, which it
    // carries in milliseconds.
    for (std::size_t i = 0; i < refs.video.size(); ++i) {
        const std::int64_t d =
            static_cast<std::int64_t>(out.videoFrames[i]->getTimestamp() - expectedTime(kT0, refs.video[i].pts, p0));
        EXPECT_LT(std::llabs(d), 1000) << "picture " << i;
    }
}

TEST_F(StreamMpeg4Translator, AudioDisabledDropsAudioBeforeItIsStamped) {
    RecordingOutput out;
    kt::CIMpeg4Translator t(&out);
    feedChunks(t, chunks);
    EXPECT_TRUE(out.audioFrames.empty());
    EXPECT_TRUE(out.audioInfos.empty());
    // The last frame PTS is the last delivered picture's, not a later audio frame's.
    ASSERT_FALSE(out.videoFrames.empty());
    const std::size_t delivered = out.videoFrames.size();
    EXPECT_EQ(t.timeBase().getLastFramePts(), static_cast<std::uint64_t>(refs.video[delivered - 1].pts));
}

TEST_F(StreamMpeg4Translator, AStartInsideAGroupWaitsForItsIntraPicture) {
    // Each picture starts a PES of its own with its PTS: picture i is the
    // i-th such video PES. Take the stream up at the first chunk whose first
    // whole picture and the one after it are predicted.
    std::vector<std::size_t> starts;
    for (const zt_media::PesPacket& p : zt_media::pesPackets(vob))
        if (p.streamId == 0xE0 && p.hasPts) starts.push_back(p.offset);
    ASSERT_EQ(starts.size(), refs.video.size());
    std::size_t chunk = 1, first = 0;
    for (; chunk < chunks.size(); ++chunk) {
        first = std::lower_bound(starts.begin(), starts.end(), chunk * 65536) - starts.begin();
        if (first + 1 < refs.video.size() && !refs.video[first].key && !refs.video[first + 1].key) break;
    }
    ASSERT_LT(chunk, chunks.size());
    std::size_t intra = first;
    while (intra < refs.video.size() && !refs.video[intra].key) ++intra;
    ASSERT_LT(intra, refs.video.size());

    RecordingOutput out;
    kt::CIMpeg4Translator t(&out);
    t.setTraceLevel(2);
    TraceCapture traces;
    // Behind the map, which a parser needs before it can take a stream up.
    std::vector<Chunk> late(chunks.begin() + static_cast<std::ptrdiff_t>(chunk), chunks.end());
    late[0].data.insert(late[0].data.begin(), vob.begin(),
                        vob.begin() + static_cast<std::ptrdiff_t>(zt_media::mapEnd(vob)));
    feedChunks(t, late);
    t.finish();
    EXPECT_TRUE(traces.contains("CIMpeg4Translator::onVideoBitstream(): No I frame received, discarding P-frame\n"));
    ASSERT_EQ(out.videoFrames.size(), refs.video.size() - intra);
    EXPECT_EQ(out.videoFrames[0]->getFlags(), 3);
    EXPECT_EQ(linearBytes(*out.videoFrames[0]).size(), refs.video[intra].size);
}

TEST_F(StreamMpeg4Translator, HeaderTimesOffByMoreThanThreeSecondsResynchronise) {
    ChunkOptions o = mainOptions();
    o.offset = 3500000;
    o.offsetFrom = 8;
    const std::vector<Chunk> drifting = zt_media::chunkStream(vob, o);
    RecordingOutput out;
    kt::CIMpeg4Translator t(&out);
    t.setTraceLevel(2);
    TraceCapture traces;
    feedChunks(t, drifting);
    EXPECT_TRUE(traces.contains("Drift limits exceeded"));
    EXPECT_TRUE(traces.contains("CIMpeg4Translator::updateTimestampReference(): Time resync: Timestamp = "));
    // Frames after the resynchronising header follow its time.
    const std::int64_t p8 = kt::OrvHeader(drifting[8].header.data(), false, false).getPTS();
    const zt_ci::Bitstream& last = *out.videoFrames.back();
    const std::int64_t lastPts = refs.video[out.videoFrames.size() - 1].pts;
    EXPECT_EQ(last.getTimestamp(), expectedTime(drifting[8].time, lastPts, p8));
    EXPECT_GT(last.getTimestamp(), expectedTime(kT0, lastPts, p0) + 3400000);
}

// Complete frames as I-frame requests carry them: a short header (whose
// resolution byte the short form does not carry) and one intra picture.
TEST_F(StreamMpeg4Translator, IFrameModeDescribesAFixedGroupOfOne) {
    const std::vector<zt_media::IFrameUnit> units = zt_media::iframeUnits(vob);
    ASSERT_GE(units.size(), 3u);
    RecordingOutput out;
    kt::CIMpeg4Translator t(&out);
    t.enableAudio(true);
    ChunkOptions o = mainOptions();
    for (std::size_t i = 0; i < units.size(); ++i) {
        const std::uint64_t time = kT0 + i * 1000000;
        const Bytes h =
            zt_media::shortHeader(zt_media::chunkFields(time, o, 0), static_cast<std::uint32_t>(units[i].bytes.size()));
        t.takeCompleteFrame(new kt::OrvHeader(h.data(), false, true), units[i].bytes.data(),
                            static_cast<unsigned>(units[i].bytes.size()));
        ASSERT_EQ(out.videoFrames.size(), i + 1) << "delivered at once";
        EXPECT_EQ(out.videoFrames[i]->getTimestamp(), time);
        EXPECT_EQ(out.videoFrames[i]->getFlags(), 3);
    }
    EXPECT_TRUE(out.audioFrames.empty());
    ASSERT_EQ(out.videoInfos.size(), 1u);
    const zt_ci::ZTVideoInfo& info = *out.videoInfos[0];
    EXPECT_EQ(info.getWidth(), 704u) << "the size from the video object layer";
    EXPECT_EQ(info.getGDRPeriod(), 0);
    EXPECT_EQ(integerParam(info, "FixedGOPSize", nullptr), 1);
    EXPECT_EQ(integerParam(info, "MaxGOPSize", nullptr), -1);

    // Back to the live stream: the description changes mode and holds only
    // the maximum again.
    feedChunks(t, chunks);
    ASSERT_GE(out.videoInfos.size(), 2u);
    EXPECT_EQ(integerParam(*out.videoInfos.back(), "MaxGOPSize", nullptr), 12);
    EXPECT_EQ(integerParam(*out.videoInfos.back(), "FixedGOPSize", nullptr), -1);
}

// The Brantisk camera's format (stream format 1) through its own parser:
// pictures, and PCM in pieces of 16 ms described as such.
TEST(StreamMpeg4TranslatorBrantisk, ChunkedStreamGivesPicturesAndPcm) {
    const std::string base = ZT_MEDIA_DIR "/brantisk/pal_mpeg4_g726";
    const Bytes stream = readFile(base + ".brantisk");
    ChunkOptions o = mainOptions();
    o.bitRate = 2000000;
    const std::vector<Chunk> chunks = zt_media::chunkStream(stream, o);
    const std::int64_t p0 = kt::OrvHeader(chunks[0].header.data(), false, false).getPTS();
    RecordingOutput out;
    kt::CIMpeg4Translator t(&out);
    t.setStreamFormat(1);
    t.enableAudio(true);
    feedChunks(t, chunks);

    // 50 pictures, a group of 12; the last waits for a PES that does not come.
    ASSERT_EQ(out.videoFrames.size(), 49u);
    for (std::size_t k = 0; k < out.videoFrames.size(); ++k) {
        SCOPED_TRACE("picture " + std::to_string(k));
        const zt_ci::Bitstream& f = *out.videoFrames[k];
        EXPECT_EQ(f.getFlags(), k % 12 == 0 ? 3 : 0);
        const Bytes bytes = linearBytes(f);
        ASSERT_GE(bytes.size(), 4u);
        EXPECT_EQ(bytes[3], k % 12 == 0 ? 0x00 : 0xB6) << "an intra picture begins at its video object";
        if (k > 0) {
            EXPECT_GE(f.getTimestamp(), out.videoFrames[k - 1]->getTimestamp());
        }
    }
    ASSERT_EQ(out.videoInfos.size(), 1u);
    EXPECT_EQ(out.videoInfos[0]->getWidth(), 704u);
    EXPECT_EQ(out.videoInfos[0]->getHeight(), 576u);

    ASSERT_EQ(out.audioInfos.size(), 1u);
    const zt_ci::ZTAudioInfo& info = *out.audioInfos[0];
    EXPECT_STREQ(info.getMIMEType(), "audio/x-ztpcm-internal");
    EXPECT_EQ(info.getSamplingRate(), 8000u);
    EXPECT_EQ(info.getNumberOfChannels(), 1u);
    EXPECT_EQ(info.getBitsPerSample(), 16u);
    EXPECT_EQ(info.getSamplingsPerFrame(), 128u);
    // Blocks of 128 samples, each stamped 16 ms after the one before.
    ASSERT_GT(out.audioFrames.size(), 100u);
    for (std::size_t j = 0; j < out.audioFrames.size(); ++j) {
        SCOPED_TRACE("audio piece " + std::to_string(j));
        EXPECT_EQ(substreamBytes(*out.audioFrames[j]).size(), 256u);
        EXPECT_EQ(out.audioFrames[j]->getTimestamp(),
                  expectedTime(kT0, 90000 + 1440 * static_cast<std::int64_t>(j + 1), p0));
    }
}

// ---- descriptions from chunk headers and I frames ---------------------------

// An intra picture: a hand-made video object layer (with VBV parameters
// when a bit rate in 400 bit/s is given) and an intra VOP.
Bytes intraPicture(unsigned width, unsigned height, std::uint32_t bitRate400 = 0) {
    Bytes p = handVol(0, bitRate400 != 0, 2, width, height, bitRate400);
    const Bytes vop = {0x00, 0x00, 0x01, 0xB6, 0x10, 0x20, 0x30, 0x40};  // coding type 0: intra
    p.insert(p.end(), vop.begin(), vop.end());
    return p;
}

const Bytes kPredicted = {0x00, 0x00, 0x01, 0xB6, 0x50, 0x20, 0x30, 0x40};  // coding type 1

struct HeaderFields {
    bool pal = true;
    std::uint8_t resolution = 0;
    std::uint32_t speed = 0;
    std::uint32_t bitRate = kBitRate;
};

kt::OrvHeader* newHeader(const HeaderFields& h) {
    ChunkOptions o;
    o.pal = h.pal;
    o.resolution = h.resolution;
    o.recordSpeed = h.speed;
    o.bitRate = h.bitRate;
    return new kt::OrvHeader(zt_media::chunkHeader(zt_media::chunkFields(kT0, o, 90000)).data(), false, false);
}

// What one chunk header and one intra picture after it give; the parser's
// callback is called as the parser would.
struct Described {
    RecordingOutput out;
    kt::CIMpeg4Translator t{&out};
    Described(const HeaderFields& h, const Bytes& picture, int traceLevel = 0) {
        t.setTraceLevel(traceLevel);
        t.takeChunkHeader(newHeader(h));
        t.onVideoBitstream(picture.data(), picture.size(), 90000, true);
    }
    const zt_ci::ZTVideoInfo* info() const { return out.videoInfos.empty() ? nullptr : out.videoInfos[0].get(); }
};

TEST(StreamMpeg4TranslatorTables, PictureRatesOfTheRecordSpeeds) {
    struct Case {
        bool pal;
        unsigned speed;
        unsigned num, den;
    };
    const Case cases[] = {
        {false, 0, 30000, 1001},  {false, 1, 30000, 2002}, {false, 4, 30000, 6006},
        {false, 6, 30000, 15015}, {true, 0, 2500, 100},    {true, 4, 2500, 500},
        {true, 5, 2500, 1000},    {true, 6, 2500, 1200},   {true, 9, 2500, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pal ? "PAL" : "NTSC") + " speed " + std::to_string(c.speed));
        TraceCapture traces;
        const kt::CIMpeg4Translator::PictureRate r = kt::CIMpeg4Translator::convertSpeedToPPS(c.pal, 0, c.speed);
        EXPECT_EQ(r.num, c.num);
        EXPECT_EQ(r.den, c.den);
        EXPECT_EQ(traces.contains("CIMpeg4Translator::convertSpeedToPPS(PAL,0,9): RecordSpeed 9 not recognized\n"),
                  c.speed == 9);
    }
}

TEST(StreamMpeg4TranslatorTables, DescriptionsOfSizesAndSpeeds) {
    struct Case {
        const char* what;
        HeaderFields header;
        unsigned width, height;  // of the picture's video object layer
        unsigned num, den;       // stored reduced
        unsigned visibleHeight;
        int interlace;
        unsigned parNum, parDen;
    };
    const Case cases[] = {
        {"NTSC at speed 4", {false, 0, 4}, 704, 480, 5000, 1001, 480, ZTCI_TWO_FIELDS_TOP_FIRST, 10, 11},
        {"PAL at speed 4", {true, 0, 4}, 704, 576, 5, 1, 576, ZTCI_TWO_FIELDS_TOP_FIRST, 59, 54},
        {"NTSC fields", {false, 1, 0}, 704, 240, 30000, 1001, 480, ZTCI_TOP_FIELD, 10, 11},
        {"PAL full width of 720", {true, 0, 0}, 720, 576, 25, 1, 576, ZTCI_TWO_FIELDS_TOP_FIRST, 59, 54},
        {"PAL CIF", {true, 2, 0}, 352, 288, 25, 1, 288, ZTCI_TOP_FIELD, 59, 54},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Described d(c.header, intraPicture(c.width, c.height));
        ASSERT_NE(d.info(), nullptr);
        const zt_ci::ZTVideoInfo& info = *d.info();
        EXPECT_EQ(info.getWidth(), c.width);
        EXPECT_EQ(info.getHeight(), c.height);
        EXPECT_EQ(info.getVisibleWidth(), c.width);
        EXPECT_EQ(info.getVisibleHeight(), c.visibleHeight);
        EXPECT_EQ(info.getInterlace(), c.interlace);
        EXPECT_EQ(info.getPictureRateNum(), c.num);
        EXPECT_EQ(info.getPictureRateDen(), c.den);
        EXPECT_EQ(info.getPARNum(), c.parNum);
        EXPECT_EQ(info.getPARDen(), c.parDen);
        ASSERT_EQ(d.out.videoFrames.size(), 1u);
        EXPECT_EQ(d.out.videoFrames[0]->getTimestamp(), kT0);
    }
}

// The header's bit rate is kept while the video object layer's lies within
// 400 bit/s of it.
TEST(StreamMpeg4TranslatorTables, ABitRateChangeIsMoreThan400) {
    const Bytes picture = intraPicture(704, 576, 10001);  // 4,000,400 bit/s
    struct Case {
        std::uint32_t header;
        int described;
        bool changed;
    };
    for (const Case& c : {Case{4000000, 4000000, false}, Case{3999999, 4000400, true}}) {
        SCOPED_TRACE(c.header);
        TraceCapture traces;
        HeaderFields h;
        h.bitRate = c.header;
        Described d(h, picture, 3);
        ASSERT_NE(d.info(), nullptr);
        EXPECT_EQ(integerParam(*d.info(), "Bandwidth_SBR", "ActualBandwidth"), c.described);
        EXPECT_EQ(traces.contains("CIMpeg4Translator::updateVideoInfo(Frame): Bitrate changed from 3999999 to "
                                  "4000400\n"),
                  c.changed);
    }
}

TEST(StreamMpeg4TranslatorTables, AfterResumeVideoWaitsForAnIntraPicture) {
    Described d(HeaderFields{}, intraPicture(704, 576), 3);
    kt::CIMpeg4Translator& t = d.t;
    t.onVideoBitstream(kPredicted.data(), kPredicted.size(), 93600, false);
    ASSERT_EQ(d.out.videoFrames.size(), 2u);
    t.pause();
    t.onVideoBitstream(kPredicted.data(), kPredicted.size(), 97200, false);
    EXPECT_EQ(d.out.videoFrames.size(), 3u) << "paused, it keeps translating";
    TraceCapture traces;
    t.resume();
    EXPECT_TRUE(traces.contains("CIMpeg4Translator::resume()\n"));
    t.onVideoBitstream(kPredicted.data(), kPredicted.size(), 100800, false);
    EXPECT_EQ(d.out.videoFrames.size(), 3u);
    const Bytes intra = intraPicture(704, 576);
    t.onVideoBitstream(intra.data(), intra.size(), 104400, true);
    ASSERT_EQ(d.out.videoFrames.size(), 4u);
    EXPECT_EQ(d.out.videoFrames[3]->getTimestamp(), kT0 + 160000);
    EXPECT_EQ(d.out.videoFrames[3]->getSequenceNumber(), 3u);
    EXPECT_EQ(d.out.videoInfos.size(), 1u) << "nothing changed in the description";
}

// The Brantisk format's audio is 16-bit PCM at 8 kHz, sent in 256-byte
// pieces of 16 ms, each at its own time.
TEST(StreamMpeg4TranslatorTables, BrantiskAudioPiecesAre16MillisecondsApart) {
    RecordingOutput out;
    kt::CIMpeg4Translator t(&out);
    t.setStreamFormat(1);
    t.enableAudio(true);
    HeaderFields h;
    t.takeChunkHeader(newHeader(h));
    Bytes pcm(1000);
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::uint8_t>(i * 7);
    t.onAudioBitstream(pcm.data(), pcm.size(), 90000 + 9000);
    ASSERT_EQ(out.audioInfos.size(), 1u);
    const zt_ci::ZTAudioInfo& info = *out.audioInfos[0];
    EXPECT_STREQ(info.getMIMEType(), "audio/x-ztpcm-internal");
    EXPECT_EQ(info.getSamplingRate(), 8000u);
    EXPECT_EQ(info.getNumberOfChannels(), 1u);
    EXPECT_EQ(info.getBitsPerSample(), 16u);
    EXPECT_EQ(info.getSamplingsPerFrame(), 128u);
    ASSERT_EQ(out.audioFrames.size(), 4u);
    Bytes joined;
    for (std::size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        const zt_ci::Bitstream& a = *out.audioFrames[k];
        EXPECT_EQ(a.getTimestamp(), kT0 + 100000 + k * 16000);
        EXPECT_EQ(a.getSequenceNumber(), k);
        const Bytes piece = substreamBytes(a);
        EXPECT_EQ(piece.size(), k < 3 ? 256u : 232u);
        joined.insert(joined.end(), piece.begin(), piece.end());
    }
    EXPECT_TRUE(joined == pcm);
    // Later audio of the format leaves the description as it is.
    t.onAudioBitstream(pcm.data(), 256, 90000 + 18000);
    EXPECT_EQ(out.audioInfos.size(), 1u);
    EXPECT_EQ(out.audioFrames.size(), 5u);
}

TEST(StreamMpeg4TranslatorTables, WithoutOutputWhatIsHandedOverIsDestroyed) {
    kt::CIMpeg4Translator t;
    t.setTraceLevel(2);
    TraceCapture traces;
    const Bytes picture = intraPicture(704, 576);
    EXPECT_EQ(t.takeData(picture.data(), static_cast<unsigned>(picture.size())), 0);
    EXPECT_TRUE(traces.lines().empty()) << "takeData says nothing";
    EXPECT_EQ(t.takeCompleteFrame(newHeader(HeaderFields{}), picture.data(), static_cast<unsigned>(picture.size())), 0);
    EXPECT_EQ(t.takeChunkHeader(newHeader(HeaderFields{})), 0);
    EXPECT_TRUE(traces.contains("CIMpeg4Translator::takeCompleteFrame(): Ignoring frame because no MediaOutput\n"));
    EXPECT_TRUE(traces.contains("CIMpeg4Translator::takeChunkHeader(): Ignoring ChunkHeader because no MediaOutput\n"));
}

// ---- through the MPEG-4 plug-in --------------------------------------------

// Rows of a frame woven from its two fields (row r from field r & 1), each
// plane in turn; the MD5 as framemd5 computes it.
std::string wovenMd5(const zt_ci::RawVideoFrame& top, const zt_ci::RawVideoFrame& bottom, unsigned width,
                     unsigned height) {
    std::vector<std::uint8_t> planes[3];
    for (int p = 0; p < 3; ++p) {
        const unsigned w = p ? width / 2 : width;
        const unsigned h = p ? height / 2 : height;
        planes[p].resize(std::size_t(w) * h);
        for (unsigned r = 0; r < h; ++r) {
            const zt_ci::RawVideoFrame& field = (r & 1) ? bottom : top;
            std::copy_n(field.getPlane(p) + static_cast<long>(r / 2) * field.getPitch(p), w,
                        planes[p].begin() + static_cast<long>(r) * w);
        }
    }
    const std::uint8_t* const pointers[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
    const int pitches[3] = {static_cast<int>(width), static_cast<int>(width / 2), static_cast<int>(width / 2)};
    return m4v_test::pictureMd5(pointers, pitches, width, height);
}

TEST_F(StreamMpeg4Translator, FramesDecodeThroughThePlugInAsFfmpegDecodesTheStream) {
    RecordingOutput out;
    kt::CIMpeg4Translator t(&out);
    feedChunks(t, chunks);
    t.finish();
    ASSERT_EQ(out.videoInfos.size(), 1u);

    std::vector<std::string> md5;
    for (const std::string& line : m4v_test::readLines(kMain + ".decode.framemd5")) {
        if (line[0] == '#') continue;
        std::string m = line.substr(line.rfind(',') + 1);
        md5.push_back(m.substr(m.find_first_not_of(' ')));
    }
    ASSERT_EQ(md5.size(), out.videoFrames.size());

    zt_test::TempDir folder("translator");
    std::filesystem::create_symlink(STREAM_MPEG4_PLUGIN, folder.file("ZTCIMpeg4ASP.so"));
    std::filesystem::create_symlink(STREAM_AVCODEC, folder.file("avcodec.so"));
    ::setenv("CODECINTERFACE", folder.path().c_str(), 1);
    CodecInterfaceLoader loader;
    loader.load("");
    ::unsetenv("CODECINTERFACE");
    {
        std::unique_ptr<zt_ci::VideoDecoder> decoder = loader.createVideoDecoder("video/x-zt-mp4v-es");
        ASSERT_NE(decoder, nullptr);
        ASSERT_EQ(decoder->init(*out.videoInfos[0]), ZTCI_RET_OK);
        ASSERT_EQ(decoder->setup(""), ZTCI_RET_OK);
        ASSERT_EQ(decoder->setDesiredFormat(ZTCI_IYUV, 0), ZTCI_RET_OK);
        zt_ci::RawFrameFormat format;
        ASSERT_EQ(decoder->getFrameFormat(format), ZTCI_RET_OK);
        ASSERT_EQ(format.getNbBuffers(), 2u) << "two fields for interlace 20";
        ASSERT_EQ(format.getHeight(), 288u);
        zt_ci::RawVideoFrame top(format, true), bottom(format, true);
        ASSERT_EQ(decoder->setOutputRawFrame(&top, &bottom), ZTCI_RET_OK);
        ASSERT_EQ(decoder->start(), ZTCI_RET_OK);
        for (std::size_t i = 0; i < out.videoFrames.size(); ++i) {
            ASSERT_EQ(decoder->decodePicture(*out.videoFrames[i]), ZTCI_RET_PICTURE) << "picture " << i;
            EXPECT_EQ(top.getTimestamp(), out.videoFrames[i]->getTimestamp());
            EXPECT_EQ(wovenMd5(top, bottom, 704, 576), md5[i]) << "picture " << i;
        }
        EXPECT_EQ(decoder->stop(), ZTCI_RET_OK);
    }
    loader.unloadAll();
}

}  // namespace
