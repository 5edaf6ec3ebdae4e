// The program-stream parser against ffmpeg: streams with a program stream
// map, whose pictures and audio frames must equal ffmpeg's own cut of them
// (-c copy) with ffprobe's PTS and key flags, whatever the size of the
// writes; and hand-made PES for the edges ffmpeg does not write.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "VwebParser.h"
#include "media_bytes.h"
#include "ps_reference.h"
#include "recording_parser.h"

namespace {

using stream_test::Bytes;
using stream_test::firstPictureLevel;
using stream_test::modulo33;
using stream_test::readFile;
using stream_test::readPackets;
using stream_test::Reference;
using stream_test::Unit;

using RecordingParser = stream_test::RecordingParser<kt::VwebParser>;

void feed(RecordingParser& parser, const Bytes& stream, std::mt19937* random) {
    stream_test::feedInPieces(parser, stream, random);
    parser.finish();
}

struct Stream {
    const char* name;
    bool mpeg4;
};

class StreamVwebParserStreams : public ::testing::TestWithParam<Stream> {};

TEST_P(StreamVwebParserStreams, MatchesFfmpeg) {
    const Stream& st = GetParam();
    const std::string base = std::string(ZT_MEDIA_DIR "/ps/") + st.name;
    const Bytes stream = readFile(base + ".vob");
    RecordingParser parser;
    feed(parser, stream, nullptr);
    EXPECT_EQ(parser.getState(), 2);
    EXPECT_EQ(parser.isMpeg4(), st.mpeg4);
    EXPECT_EQ(parser.getVideoStreamId(), 0xE0);
    EXPECT_EQ(parser.getAudioStreamId(), 0xC0);
    EXPECT_TRUE(parser.traces.empty()) << parser.traces.front();

    std::vector<Reference> video, audio;
    for (const Reference& r : readPackets(base + ".packets")) (r.type == "video" ? video : audio).push_back(r);

    // Pictures: ffmpeg's elementary stream from its first picture-level
    // start code on, one picture per packet, with its PTS and key flag.
    const Bytes elementary = readFile(base + ".video");
    Bytes joined;
    for (const Unit& p : parser.pictures) joined.insert(joined.end(), p.bytes.begin(), p.bytes.end());
    const std::size_t skip = firstPictureLevel(elementary, st.mpeg4);
    ASSERT_EQ(joined.size(), elementary.size() - skip);
    EXPECT_TRUE(joined == Bytes(elementary.begin() + static_cast<std::ptrdiff_t>(skip), elementary.end()));
    ASSERT_EQ(parser.pictures.size(), video.size());
    for (std::size_t i = 0; i < video.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        EXPECT_EQ(parser.pictures[i].pts, modulo33(video[i].pts));
        EXPECT_EQ(parser.pictures[i].intra, video[i].key);
        if (i > 0) {
            EXPECT_EQ(parser.pictures[i].bytes.size(), video[i].size);
        }
    }

    // Audio frames: ffmpeg's frames byte for byte with their PTS; those of
    // the last PES wait for a PES that does not come.
    const Bytes frames = readFile(base + ".audio");
    Bytes joinedAudio;
    for (const Unit& a : parser.audio) joinedAudio.insert(joinedAudio.end(), a.bytes.begin(), a.bytes.end());
    ASSERT_LE(parser.audio.size(), audio.size());
    EXPECT_GE(parser.audio.size() + 3, audio.size());
    ASSERT_LE(joinedAudio.size(), frames.size());
    EXPECT_TRUE(joinedAudio == Bytes(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(joinedAudio.size())));
    for (std::size_t i = 0; i < parser.audio.size(); ++i) {
        SCOPED_TRACE("audio frame " + std::to_string(i));
        EXPECT_EQ(parser.audio[i].bytes.size(), audio[i].size);
        const std::int64_t d =
            static_cast<std::int64_t>(parser.audio[i].pts) - static_cast<std::int64_t>(modulo33(audio[i].pts));
        EXPECT_LE(std::llabs(d), 1) << parser.audio[i].pts << " against " << modulo33(audio[i].pts);
    }

    // The same stream in random pieces of 1 to 65,536 bytes gives the same
    // callbacks.
    std::mt19937 random(20261217);
    RecordingParser pieces;
    feed(pieces, stream, &random);
    EXPECT_TRUE(pieces.pictures == parser.pictures);
    EXPECT_TRUE(pieces.audio == parser.audio);

    // Without audio, the pictures stay and no audio frame is delivered.
    RecordingParser silent;
    silent.setAudioEnabled(false);
    feed(silent, stream, nullptr);
    EXPECT_TRUE(silent.audio.empty());
    EXPECT_TRUE(silent.pictures == parser.pictures);
}

INSTANTIATE_TEST_SUITE_P(Streams, StreamVwebParserStreams,
                         ::testing::Values(Stream{"pal_mpeg4_mp2_48k", true}, Stream{"ntsc_mpeg4_mp2_44k", true},
                                           Stream{"pal_mpeg2_mp2_32k", false}, Stream{"rollover_pal_mpeg4", true}),
                         [](const ::testing::TestParamInfo<Stream>& info) { return std::string(info.param.name); });

// ---- hand-made streams -------------------------------------------------

void putTimestamp(Bytes& out, std::uint8_t prefix, std::uint64_t t) {
    out.push_back(static_cast<std::uint8_t>(prefix << 4 | ((t >> 30) & 7) << 1 | 1));
    out.push_back(static_cast<std::uint8_t>(t >> 22));
    out.push_back(static_cast<std::uint8_t>(((t >> 15) & 0x7F) << 1 | 1));
    out.push_back(static_cast<std::uint8_t>(t >> 7));
    out.push_back(static_cast<std::uint8_t>((t & 0x7F) << 1 | 1));
}

Bytes pes(std::uint8_t id, const Bytes& payload, bool withPts, std::uint64_t pts = 0) {
    Bytes header = {0x80, static_cast<std::uint8_t>(withPts ? 0x80 : 0), static_cast<std::uint8_t>(withPts ? 5 : 0)};
    if (withPts) putTimestamp(header, 2, pts);
    Bytes out = {0, 0, 1, id, 0, 0};
    const std::size_t length = header.size() + payload.size();
    out[4] = static_cast<std::uint8_t>(length >> 8);
    out[5] = static_cast<std::uint8_t>(length);
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes packHeader() { return {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0, 0, 3, 0xF8}; }

Bytes streamMap(std::uint8_t videoType, std::size_t infoLength = 0, bool truncatedEntry = false) {
    Bytes body = {0xE0, 0xFF, static_cast<std::uint8_t>(infoLength >> 8), static_cast<std::uint8_t>(infoLength)};
    body.insert(body.end(), infoLength, 0x11);
    Bytes entries = {videoType, 0xE0, 0, 0, 0x03, 0xC0, 0, truncatedEntry ? std::uint8_t(200) : std::uint8_t(0)};
    body.push_back(0);
    body.push_back(static_cast<std::uint8_t>(entries.size()));
    body.insert(body.end(), entries.begin(), entries.end());
    Bytes out = {0, 0, 1, 0xBC, 0, static_cast<std::uint8_t>(body.size() + 4)};
    out.insert(out.end(), body.begin(), body.end());
    out.insert(out.end(), 4, 0xCC);  // the CRC is not checked
    return out;
}

Bytes vop(bool intra, std::size_t size) {
    Bytes v = {0, 0, 1, 0xB6, static_cast<std::uint8_t>(intra ? 0x10 : 0x50)};
    while (v.size() < size) v.push_back(static_cast<std::uint8_t>(0x20 + v.size() % 64));
    return v;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(StreamVwebParser, ThreePicturesInOnePesAndPesWithoutTimestamps) {
    const Bytes vol = {0, 0, 1, 0x00, 0, 0, 1, 0x20, 0x08, 0x88};
    const Bytes a = cat({vol, vop(true, 300)});
    const Bytes b = vop(false, 200), c = vop(false, 250), d = vop(false, 100), e = vop(false, 180);
    // The second PES carries three pictures, the third none of its own: it
    // continues the last of them, and the fourth PES sets the next PTS.
    const Bytes stream =
        cat({packHeader(), streamMap(0x10), pes(0xE0, a, true, 9000),
             pes(0xE0, cat({b, c, Bytes(d.begin(), d.begin() + 40)}), true, 12600),
             pes(0xE0, Bytes(d.begin() + 40, d.end()), false), pes(0xE0, e, true, 23400), Bytes(1200, 0xFF)});
    RecordingParser parser;
    parser.writeData(stream.data(), stream.size(), false);
    parser.finish();
    ASSERT_EQ(parser.pictures.size(), 5u);
    EXPECT_TRUE(parser.pictures[0] == (Unit{a, 9000, true}));
    EXPECT_TRUE(parser.pictures[1] == (Unit{b, 12600, false}));
    EXPECT_TRUE(parser.pictures[2] == (Unit{c, 12600 + 3600, false}));
    EXPECT_TRUE(parser.pictures[3] == (Unit{d, 12600 + 7200, false}));
    EXPECT_EQ(parser.pictures[4].pts, 23400u);

    // More than thirty pictures in one PES: every boundary counts.
    Bytes many;
    for (int i = 0; i < 40; ++i) many = cat({many, vop(i == 0, 50)});
    const Bytes longStream =
        cat({packHeader(), streamMap(0x10), pes(0xE0, many, true, 0), pes(0xE0, vop(false, 60), true, 40 * 3600)});
    RecordingParser forty;
    forty.writeData(longStream.data(), longStream.size(), true);
    ASSERT_EQ(forty.pictures.size(), 41u);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(forty.pictures[i].pts, static_cast<std::uint64_t>(i) * 3600) << i;
}

TEST(StreamVwebParser, MapsAndCompleteWrites) {
    const Bytes picture = pes(0xE0, cat({Bytes{0, 0, 1, 0}, vop(true, 100)}), true, 9000);
    // A complete write with a pack header but no map delivers nothing and
    // leaves the state at 1.
    RecordingParser noMap;
    const Bytes packOnly = cat({packHeader(), picture});
    noMap.writeData(packOnly.data(), packOnly.size(), true);
    EXPECT_EQ(noMap.getState(), 1);
    EXPECT_TRUE(noMap.pictures.empty());

    // A map whose info runs past its length, or an entry past its end, is
    // not read beyond it; a map longer than the standard's 1018 bytes is
    // passed over and the scan goes on to the next one.
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant);
        Bytes bad = streamMap(0x10);
        if (variant == 0) bad[9] = 60;  // info length beyond the map
        if (variant == 1) bad = streamMap(0x10, 0, true);
        if (variant == 2) {
            // Well formed but for its length: read, it would say MPEG-4.
            bad = {0, 0, 1, 0xBC, 0x04, 0x00, 0xE0, 0xFF, 0, 0, 0, 4, 0x10, 0xE0, 0, 0};
            bad.resize(6 + 1024, 0);
        }
        const Bytes s = cat({packHeader(), bad, streamMap(0x02), picture, Bytes(1200, 0xFF)});
        RecordingParser p;
        std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[s.size()]);
        std::copy(s.begin(), s.end(), exact.get());
        p.writeData(exact.get(), s.size(), false);
        EXPECT_EQ(p.getState(), 2);
        if (variant == 1) {
            EXPECT_TRUE(p.isMpeg4());  // the first entry was read, the cut one not
        } else {
            EXPECT_FALSE(p.isMpeg4());  // the second map's type 2
        }
    }

    // A write larger than the input buffer is refused.
    RecordingParser big;
    Bytes huge(kt::VwebParser::kInputCapacity + 1, 0);
    EXPECT_EQ(big.writeData(huge.data(), huge.size(), false), -1);
    ASSERT_EQ(big.traces.size(), 1u);
    EXPECT_EQ(big.traces[0].substr(0, 2), "1 ");
    EXPECT_EQ(big.writeData(huge.data(), kt::VwebParser::kInputCapacity, false), 0);
}

}  // namespace
