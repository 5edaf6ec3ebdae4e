// The Brantisk stream parser: ffmpeg's pictures and G.726 audio packed in
// the camera's layout (tests/media/brantisk_pack.py) must come out as the
// same pictures, with the PTS the format's stamping rule gives them, and as
// the PCM of the audio, whatever the size of the writes; and hand-made packs
// for the edges: complete writes, short PES, lost synchronisation.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "BrantiskParser.h"
#include "media_bytes.h"
#include "recording_parser.h"

namespace {

using stream_test::Bytes;
using stream_test::readFile;

using stream_test::Unit;

class RecordingBrantiskParser : public stream_test::RecordingParser<kt::BrantiskParser> {
public:
    int takeAudioData(const std::uint8_t*, unsigned) override { return 0; }
    int write(const Bytes& b, bool complete = false) { return writeData(b.data(), b.size(), complete); }
};

void feed(RecordingBrantiskParser& parser, const Bytes& stream, std::mt19937* random) {
    stream_test::feedInPieces(parser, stream, random);
}

// ffmpeg's elementary stream cut into the camera's pictures: a picture
// begins at a visual object sequence or at a VOP that follows a VOP, and an
// intra picture begins at its video object start code.
std::vector<Bytes> cutPictures(const Bytes& s) {
    std::vector<std::size_t> codes;
    for (std::size_t i = 0; i + 3 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) codes.push_back(i);
    std::vector<std::size_t> cuts;
    for (std::size_t k = 0; k < codes.size(); ++k) {
        const std::uint8_t code = s[codes[k] + 3];
        if (k == 0 || (s[codes[k - 1] + 3] == 0xB6 && (code == 0xB0 || code == 0xB6))) cuts.push_back(codes[k]);
    }
    cuts.push_back(s.size());
    std::vector<Bytes> out;
    for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
        std::size_t from = cuts[k];
        for (std::size_t c : codes)
            if (c >= cuts[k] && c < cuts[k + 1] && s[c + 3] == 0x00) {
                from = c;
                break;
            }
        out.emplace_back(s.begin() + static_cast<std::ptrdiff_t>(from),
                         s.begin() + static_cast<std::ptrdiff_t>(cuts[k + 1]));
    }
    return out;
}

std::vector<std::int16_t> samplesOf(const Bytes& b) {
    std::vector<std::int16_t> out(b.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::int16_t>(b[2 * i] | b[2 * i + 1] << 8);
    return out;
}

// The stream of tests/media: first PTS 90000, 25 pictures a second, the
// first 16,384 bytes of a picture in its first PES, audio in 48-byte PES.
constexpr std::uint64_t kFirstPts = 90000;
constexpr std::size_t kSplit = 16384;

TEST(StreamBrantiskParser, PicturesAndPcmOfFfmpegStreams) {
    const std::string base = ZT_MEDIA_DIR "/brantisk/pal_mpeg4_g726";
    const Bytes stream = readFile(base + ".brantisk");
    const std::vector<Bytes> expected = cutPictures(readFile(base + ".m4v"));
    ASSERT_EQ(expected.size(), 50u);

    RecordingBrantiskParser parser;
    feed(parser, stream, nullptr);
    EXPECT_TRUE(parser.isSynchronised());
    EXPECT_TRUE(parser.traces.empty()) << parser.traces.front();

    // Streamed, a picture waits for the PES after it, so the last one is
    // still waiting. One carried in one PES takes the PTS of the next
    // picture's PES, which is later; one in two PES keeps its own.
    ASSERT_EQ(parser.pictures.size(), expected.size() - 1);
    std::size_t split = 0;
    for (std::size_t k = 0; k < parser.pictures.size(); ++k) {
        SCOPED_TRACE("picture " + std::to_string(k));
        const Unit& p = parser.pictures[k];
        EXPECT_TRUE(p.bytes == expected[k]) << p.bytes.size() << " bytes against " << expected[k].size();
        EXPECT_EQ(p.intra, k % 12 == 0);
        const bool twoPes = expected[k].size() > kSplit;
        split += twoPes;
        EXPECT_EQ(p.pts, kFirstPts + 3600 * (k + (twoPes ? 0 : 1)));
    }
    EXPECT_GT(split, 0u);
    EXPECT_LT(split, parser.pictures.size());

    // Audio: every block but the last, stamped with the PTS of the PES after
    // it; the PCM is our decoder's of the whole file, which stays within
    // 40 dB of ffmpeg's decoder on this tone (see g723_test.cpp for where
    // they differ: with ffmpeg's MIX ours gives its samples exactly; on a
    // 440 Hz tone the difference reaches 26 dB).
    const Bytes codes = readFile(base + ".g726");
    const std::size_t blocks = (codes.size() + 47) / 48;
    ASSERT_EQ(parser.audio.size(), blocks - 1);
    Bytes pcm;
    for (std::size_t j = 0; j < parser.audio.size(); ++j) {
        EXPECT_EQ(parser.audio[j].pts, kFirstPts + 1440 * (j + 1)) << "block " << j;
        EXPECT_EQ(parser.audio[j].bytes.size(), 256u) << "block " << j;
        pcm.insert(pcm.end(), parser.audio[j].bytes.begin(), parser.audio[j].bytes.end());
    }
    const std::vector<std::int16_t> ours = samplesOf(pcm);
    CG723Coder direct;
    std::vector<std::int16_t> whole(codes.size() * 8 / 3);
    ASSERT_EQ(direct.Decode(codes.data(), static_cast<int>(codes.size()), whole.data(), static_cast<int>(whole.size())),
              static_cast<int>(whole.size()));
    ASSERT_LE(ours.size(), whole.size());
    EXPECT_TRUE(std::equal(ours.begin(), ours.end(), whole.begin()));
    const std::vector<std::int16_t> theirs = samplesOf(readFile(base + ".s16"));
    ASSERT_LE(ours.size(), theirs.size());
    double signal = 0, noise = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        signal += double(theirs[i]) * theirs[i];
        noise += double(theirs[i] - ours[i]) * (theirs[i] - ours[i]);
    }
    EXPECT_GT(signal, 0);
    EXPECT_GE(noise == 0 ? 1000 : 10 * std::log10(signal / noise), 40.0);

    // Cut anywhere: the same callbacks.
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        RecordingBrantiskParser pieces;
        feed(pieces, stream, &random);
        EXPECT_TRUE(pieces.pictures == parser.pictures);
        EXPECT_TRUE(pieces.audio == parser.audio);
    }
    // Tiny pieces, the worst case for waiting on headers.
    RecordingBrantiskParser bytes;
    for (std::size_t at = 0; at < 200000; at += 7)
        bytes.writeData(stream.data() + at, std::min<std::size_t>(7, stream.size() - at), false);
    ASSERT_GT(bytes.pictures.size(), 3u);
    EXPECT_TRUE(std::equal(bytes.pictures.begin(), bytes.pictures.end(), parser.pictures.begin()));
}

// ---- hand-made packs in the camera's layout ---------------------------

void put33(Bytes& b, std::uint8_t prefix, std::uint64_t t) {
    b.push_back(static_cast<std::uint8_t>(prefix << 4 | ((t >> 29) & 0x0E) | 1));
    b.push_back(static_cast<std::uint8_t>(t >> 22));
    b.push_back(static_cast<std::uint8_t>(((t >> 14) & 0xFE) | 1));
    b.push_back(static_cast<std::uint8_t>(t >> 7));
    b.push_back(static_cast<std::uint8_t>(((t << 1) & 0xFE) | 1));
}

Bytes rawPes(std::uint8_t id, const Bytes& header, const Bytes& payload) {
    const std::size_t length = header.size() + payload.size();
    Bytes b{0, 0, 1, id, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    b.insert(b.end(), header.begin(), header.end());
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

Bytes picturePes(std::uint64_t pts, const Bytes& payload) {
    Bytes h{0x81, 0xC0, 11};
    put33(h, 3, pts);
    put33(h, 1, pts);
    h.push_back(0xFF);
    return rawPes(0xE0, h, payload);
}

Bytes continuationPes(const Bytes& payload) { return rawPes(0xE0, {0x81, 0x00, 1, 0xFF}, payload); }

Bytes audioPes(std::uint64_t pts, const Bytes& payload) {
    Bytes h{0x81, 0x80, 9};
    put33(h, 2, pts);
    h.insert(h.end(), 4, 0xFF);
    return rawPes(0xC0, h, payload);
}

Bytes brantiskPackHeader() { return {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0x01, 0x86, 0xA3, 0xF8}; }

Bytes pack(const Bytes& pesBytes) {
    Bytes b = brantiskPackHeader();
    b.insert(b.end(), pesBytes.begin(), pesBytes.end());
    return b;
}

Bytes syncPack(const Bytes& pesBytes) {
    Bytes b = brantiskPackHeader();
    const Bytes system{0, 0, 1, 0xBB, 0, 12, 0x80, 0xC3, 0x51, 0x04, 0xE1, 0xFF, 0xE0, 0xE0, 0x80, 0xC0, 0xC0, 0x20};
    const Bytes map{0, 0, 1, 0xBC, 0, 18, 0xE0, 0xFF, 0, 0, 0, 8, 0x10, 0xE0, 0, 0, 0x90, 0xC0, 0, 0, 1, 2, 3, 4};
    b.insert(b.end(), system.begin(), system.end());
    b.insert(b.end(), map.begin(), map.end());
    b.insert(b.end(), pesBytes.begin(), pesBytes.end());
    return b;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An intra picture (video object start code first) or a VOP, n bytes.
Bytes picture(bool intra, std::size_t n, std::uint8_t fill) {
    Bytes b{0, 0, 1, static_cast<std::uint8_t>(intra ? 0x00 : 0xB6)};
    b.resize(n, fill);
    return b;
}

TEST(StreamBrantiskParser, StampingOfStreamedAndCompletePictures) {
    const Bytes i0 = picture(true, 300, 0x11), p1 = picture(false, 200, 0x22), p2 = picture(false, 100, 0x33);
    {
        // Streamed: a picture goes out when the next picture's PES arrives,
        // with that PES's PTS when it is later, else with its own.
        RecordingBrantiskParser parser;
        parser.write(syncPack(picturePes(1000, i0)) + pack(picturePes(4600, p1)) + pack(picturePes(2000, p2)) +
                     pack(picturePes(9000, picture(false, 50, 0x44))));
        ASSERT_EQ(parser.pictures.size(), 3u);
        EXPECT_TRUE(parser.pictures[0] == (Unit{i0, 4600, true}));
        EXPECT_TRUE(parser.pictures[1] == (Unit{p1, 4600, false}));
        EXPECT_TRUE(parser.pictures[2] == (Unit{p2, 9000, false}));
        EXPECT_EQ(parser.finish(), 0);
        EXPECT_EQ(parser.pictures.size(), 3u);
    }
    {
        // The same picture written complete: delivered in that call, with
        // its own PTS; so is an audio block.
        RecordingBrantiskParser parser;
        parser.write(syncPack(picturePes(1000, i0)), true);
        ASSERT_EQ(parser.pictures.size(), 1u);
        EXPECT_TRUE(parser.pictures[0] == (Unit{i0, 1000, true}));
        parser.write(pack(audioPes(1500, Bytes(48, 0x5A))), true);
        ASSERT_EQ(parser.audio.size(), 1u);
        EXPECT_EQ(parser.audio[0].pts, 1500u);
        EXPECT_EQ(parser.audio[0].bytes.size(), 256u);
    }
    {
        // A picture in two PES is delivered with the second; a third PES
        // that would continue it is dropped, with a trace.
        RecordingBrantiskParser parser;
        parser.write(syncPack(picturePes(1000, Bytes(i0.begin(), i0.begin() + 120))) +
                     pack(continuationPes(Bytes(i0.begin() + 120, i0.end()))) + pack(continuationPes(Bytes(64, 0x77))));
        ASSERT_EQ(parser.pictures.size(), 1u);
        EXPECT_TRUE(parser.pictures[0] == (Unit{i0, 1000, true}))
            << parser.pictures[0].bytes.size() << " " << parser.pictures[0].pts;
        ASSERT_EQ(parser.traces.size(), 1u);
        EXPECT_NE(parser.traces[0].find("without a picture, dropped"), std::string::npos) << parser.traces[0];
    }
}

TEST(StreamBrantiskParser, AudioBlocksDecodeContinuously) {
    // 48 bytes of payload are 128 samples (256 bytes of PCM); each block is
    // stamped with the PTS of the audio PES after it, and the decoder's
    // state runs on from block to block.
    Bytes codes(48 * 3);
    for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<std::uint8_t>(i * 37 + 11);
    RecordingBrantiskParser parser;
    Bytes stream = syncPack(picturePes(0, picture(true, 40, 1)));
    for (int j = 0; j < 3; ++j)
        stream = stream + pack(audioPes(100 + 1440 * j, Bytes(codes.begin() + 48 * j, codes.begin() + 48 * (j + 1))));
    parser.write(stream + pack(audioPes(100 + 1440 * 3, Bytes(30, 0))));
    ASSERT_EQ(parser.audio.size(), 3u);
    CG723Coder reference;
    std::int16_t samples[384];
    ASSERT_EQ(reference.Decode(codes.data(), 144, samples, 384), 384);
    for (int j = 0; j < 3; ++j) {
        SCOPED_TRACE(j);
        EXPECT_EQ(parser.audio[j].pts, 100u + 1440 * (j + 1));
        ASSERT_EQ(parser.audio[j].bytes.size(), 256u);
        EXPECT_EQ(std::memcmp(parser.audio[j].bytes.data(), samples + 128 * j, 256), 0);
    }
}

TEST(StreamBrantiskParser, WritesThatCannotFinishReturn) {
    const Bytes i0 = picture(true, 3000, 0x21);
    const Bytes whole = syncPack(picturePes(1000, i0));
    RecordingBrantiskParser parser;
    // Ends inside the PES, then inside a pack header: the call returns and
    // the rest completes it.
    parser.writeData(whole.data(), 1000, true);
    EXPECT_TRUE(parser.pictures.empty());
    parser.writeData(whole.data() + 1000, whole.size() - 1000, false);
    ASSERT_EQ(parser.pictures.size(), 0u);
    const Bytes next = pack(picturePes(4600, picture(false, 20, 2)));
    parser.writeData(next.data(), 10, true);
    ASSERT_EQ(parser.pictures.size(), 0u);
    parser.writeData(next.data() + 10, next.size() - 10, true);
    ASSERT_EQ(parser.pictures.size(), 2u);
    EXPECT_TRUE(parser.pictures[0] == (Unit{i0, 4600, true}));

    // Synchronised, a complete write that holds no pack at all returns too,
    // and the packs after it are found.
    Bytes garbage(5000, 0x00);
    for (std::size_t i = 0; i < garbage.size(); i += 7) garbage[i] = 0x01;
    parser.write(garbage, true);
    EXPECT_EQ(parser.pictures.size(), 2u);
    const Bytes p3 = picture(false, 30, 5);
    parser.write(garbage + pack(picturePes(9000, p3)), true);
    ASSERT_EQ(parser.pictures.size(), 3u);
    EXPECT_TRUE(parser.pictures[2] == (Unit{p3, 9000, false}));
}

TEST(StreamBrantiskParser, ShortPesAreDroppedWithTrace) {
    struct Case {
        const char* name;
        Bytes pes;
        const char* trace;
    };
    const Case cases[] = {
        {"video PES of 8 bytes", rawPes(0xE0, {0x81, 0x00}, {}), "ends inside its header"},
        {"audio PES of 17 bytes", rawPes(0xC0, {0x81, 0x80, 9, 0x21, 0, 1, 0, 1, 0xFF, 0xFF, 0xFF}, {}),
         "ends inside its header"},
        {"video PES of 6 bytes", rawPes(0xE0, {}, {}), "ends inside its header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingBrantiskParser parser;
        const Bytes i0 = picture(true, 64, 9);
        parser.write(syncPack(picturePes(1000, i0)) + pack(c.pes) + pack(picturePes(4600, picture(false, 30, 3))));
        // The short one is passed over, and the picture still follows.
        ASSERT_EQ(parser.pictures.size(), 1u);
        EXPECT_TRUE(parser.pictures[0] == (Unit{i0, 4600, true}));
        EXPECT_TRUE(parser.audio.empty());
        ASSERT_EQ(parser.traces.size(), 1u);
        EXPECT_EQ(parser.traces[0].substr(0, 2), "2 ");
        EXPECT_NE(parser.traces[0].find(c.trace), std::string::npos) << parser.traces[0];
    }
}

TEST(StreamBrantiskParser, SynchronisesAfterLongRunsWithoutSync) {
    std::mt19937 random(5);
    Bytes noise(102400);
    for (auto& b : noise) b = static_cast<std::uint8_t>(random());
    // Pack headers without the sync pack's headers do not synchronise.
    for (std::size_t at = 1000; at + 20 < noise.size(); at += 4096) {
        const Bytes p = pack(picturePes(7, picture(true, 2, 0)));
        std::copy(p.begin(), p.end(), noise.begin() + static_cast<std::ptrdiff_t>(at));
    }
    const Bytes i0 = picture(true, 500, 0x61);
    const Bytes tail = syncPack(picturePes(1000, i0)) + pack(picturePes(4600, picture(false, 40, 4)));
    struct Case {
        const char* name;
        std::size_t piece;
        int rounds;  // of the 102,400 bytes
    };
    for (const Case& c :
         {Case{"102,400 bytes, one write", 1 << 18, 1}, Case{"in 262,144-byte writes", 1 << 18, 7},
          Case{"in 1,474-byte writes", 1474, 7}, Case{"sync pack cut after its first 21 bytes", 102403, 7}}) {
        SCOPED_TRACE(c.name);
        RecordingBrantiskParser parser;
        Bytes all;
        // Seven rounds are more than the input buffer holds.
        for (int round = 0; round < c.rounds; ++round) all = all + noise;
        all = all + tail;
        for (std::size_t at = 0; at < all.size(); at += c.piece)
            parser.writeData(all.data() + at, std::min(c.piece, all.size() - at), false);
        EXPECT_TRUE(parser.isSynchronised());
        ASSERT_EQ(parser.pictures.size(), 1u);
        EXPECT_TRUE(parser.pictures[0] == (Unit{i0, 4600, true}));
        EXPECT_TRUE(parser.traces.empty()) << parser.traces.front();
    }
}

TEST(StreamBrantiskParser, OversizedWriteRefusedAndResetKeepsDecoder) {
    RecordingBrantiskParser parser;
    const Bytes big(kt::BrantiskParser::kInputCapacity + 1, 0);
    EXPECT_EQ(parser.write(big), -1);
    ASSERT_EQ(parser.traces.size(), 1u);
    EXPECT_EQ(parser.traces[0].substr(0, 2), "1 ");
    EXPECT_NE(parser.traces[0].find("refused"), std::string::npos);
    // Unsynchronised, 99 bytes wait; a write that does not fit beside them
    // empties the buffer first.
    parser.traces.clear();
    EXPECT_EQ(parser.write(Bytes(kt::BrantiskParser::kInputCapacity - 50, 0x47)), 0);
    EXPECT_EQ(parser.write(Bytes(kt::BrantiskParser::kInputCapacity - 60, 0x47)), 0);
    ASSERT_EQ(parser.traces.size(), 1u);
    EXPECT_EQ(parser.traces[0],
              "1 BrantiskParser::writeData(): buffer almost full (99 / 524288 bytes), will empty it\n");
    parser.traces.clear();

    // reset: synchronisation and the waiting block go, the audio flag and
    // the decoder's state stay.
    const Bytes codes(48, 0x93);
    parser.setAudioEnabled(false);
    parser.write(syncPack(audioPes(10, codes)) + pack(audioPes(20, codes)));
    ASSERT_EQ(parser.audio.size(), 1u);
    EXPECT_EQ(parser.reset(), 0);
    EXPECT_FALSE(parser.isSynchronised());
    EXPECT_FALSE(parser.isAudioEnabled());
    parser.write(syncPack(audioPes(30, codes)) + pack(audioPes(40, codes)));
    ASSERT_EQ(parser.audio.size(), 2u);
    CG723Coder reference;
    std::int16_t samples[256];
    ASSERT_EQ(reference.Decode(Bytes(96, 0x93).data(), 96, samples, 256), 256);
    EXPECT_EQ(parser.audio[1].pts, 40u);
    EXPECT_EQ(std::memcmp(parser.audio[1].bytes.data(), samples + 128, 256), 0);
}

}  // namespace
