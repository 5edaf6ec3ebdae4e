// Elementary-stream headers against ffmpeg's streams and ffprobe: the video
// object layer of five picture sizes, the VOP types of whole streams, the
// decoder configuration, and MPEG-1 layer II and III frames; hand-built
// headers for what ffmpeg does not write.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "EsHeaders.h"
#include "hand_vol.h"
#include "tests/support/child_process.h"
#include "media_bytes.h"

namespace {

using stream_test::Bytes;
using stream_test::handVol;
using stream_test::readFile;

// Asks ffprobe for bare comma-separated values without section names, such as "352,288" for width
// and height. A failed run is recorded but does not stop the caller, which goes on with whatever
// was printed.
std::string probe(const std::string& path, const std::string& entries) {
    const zt_test::ProgramResult r =
        zt_test::runTool("ffprobe", {"-v", "error", "-show_entries", entries, "-of", "csv=p=0", path});
    EXPECT_TRUE(r.exitedWith(0)) << r.describe();
    return r.out;
}

// Ends in a slash because the file names are appended directly.
const std::string kMpeg4 = ZT_MEDIA_DIR "/mpeg4/";

TEST(StreamEsHeaders, VolOfFfmpegStreams) {
    // The last size is no multiple of 16 either way, so a parser that gave the size rounded up to
    // whole macroblocks, 720x576, would fail.
    for (const char* name :
         {"qcif_progressive", "cif_progressive", "4cif_interlaced", "ntsc_d1_progressive", "odd_718x574_progressive"}) {
        SCOPED_TRACE(name);
        const std::string path = kMpeg4 + name + ".m4v";
        const Bytes stream = readFile(path);
        kt::VolHeader vol;
        ASSERT_TRUE(kt::parseVolHeader(stream.data(), stream.size(), &vol));
        std::stringstream size(probe(path, "stream=width,height"));
        // Zero to begin with: if the probe printed nothing usable, the comparisons below fail
        // instead of using leftover values.
        unsigned width = 0, height = 0;
        char comma = 0;
        size >> width >> comma >> height;
        EXPECT_EQ(vol.width, width);
        EXPECT_EQ(vol.height, height);
        EXPECT_EQ(vol.bitRate, 0u);  // ffmpeg writes no VBV parameters
        // Only the configuration in front of the first picture is needed.
        const Bytes config = kt::extractCodingParams(stream.data(), stream.size());
        ASSERT_TRUE(kt::parseVolHeader(config.data(), config.size(), &vol));
        EXPECT_EQ(vol.width, width);
    }
}

TEST(StreamEsHeaders, HandBuiltVols) {
    kt::VolHeader vol;
    Bytes v = handVol(0, true, 15, 640, 480);
    ASSERT_TRUE(kt::parseVolHeader(v.data(), v.size(), &vol));
    EXPECT_EQ(vol.width, 640u);
    EXPECT_EQ(vol.height, 480u);
    // The rate comes in two 15-bit halves, in units of 400 bit/s: (3 * 32768 + 4660) * 400 =
    // 41185600.
    EXPECT_EQ(vol.bitRate, ((0x0003ull << 15) | 0x1234) * 400);
    v = handVol(0, false, 2, 720, 576);
    ASSERT_TRUE(kt::parseVolHeader(v.data(), v.size(), &vol));
    EXPECT_EQ(vol.width, 720u);
    // vol still held the rate of the stream before, so parsing has to write 0 here and not just
    // leave the field alone.
    EXPECT_EQ(vol.bitRate, 0u);
    // A binary shape carries no size where a rectangle does.
    v = handVol(1, true, 15, 640, 480);
    EXPECT_FALSE(kt::parseVolHeader(v.data(), v.size(), &vol));
    // Shape 3 is refused like shape 1; of the shapes tried here, 0 alone gives a size.
    v = handVol(3, false, 1, 640, 480);
    EXPECT_FALSE(kt::parseVolHeader(v.data(), v.size(), &vol));
    // Cut short: a skip runs past the end.
    v = handVol(0, true, 15, 640, 480);
    EXPECT_FALSE(kt::parseVolHeader(v.data(), 12, &vol));
    // A picture start code with no video object layer in front: there is nothing to parse.
    const Bytes none = {0, 0, 1, 0xB6, 0x10};
    EXPECT_FALSE(kt::parseVolHeader(none.data(), none.size(), &vol));
}

// A read or skip must end before the last bit, so 32 bits of data give at most 31. A refused read
// gives 0 and does not move, and as 0 is also a valid value, position() is checked too.
TEST(StreamEsHeaders, BitReaderEndsBelowTheLastBit) {
    const Bytes four = {0xDE, 0xAD, 0xBE, 0xEF};
    kt::BitReader r(four.data(), four.size());
    EXPECT_EQ(r.read(32), 0u);
    EXPECT_EQ(r.position(), 0u);
    EXPECT_EQ(r.read(0), 0u);
    EXPECT_EQ(r.read(31), 0xDEADBEEFu >> 1);
    EXPECT_EQ(r.read(1), 0u);  // the last bit cannot be read
    kt::BitReader s(four.data(), four.size());
    EXPECT_EQ(s.read(4), 0xDu);
    // 4 + 27 = 31 bits is the furthest point; one more would reach the end at 32 and is refused.
    EXPECT_TRUE(s.skip(27));
    EXPECT_FALSE(s.skip(1));
}

// The VOPs of whole streams against ffprobe's picture types.
TEST(StreamEsHeaders, VopTypesOfWholeStreams) {
    for (const char* name : {"cif_progressive", "4cif_interlaced", "cif_gop25"}) {
        SCOPED_TRACE(name);
        const Bytes stream = readFile(kMpeg4 + name + ".m4v");
        std::vector<std::string> ours;
        // Stops early enough that the byte after the start code exists, as its top two bits hold
        // the picture type.
        for (std::size_t i = 0; i + 4 < stream.size(); ++i) {
            if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && stream[i + 3] == 0xB6) {
                bool intra = false;
                ASSERT_TRUE(kt::detectVopType(stream.data() + i, stream.size() - i, &intra));
                ours.push_back(intra ? "I" : "P");
            }
        }
        // A stored list with one picture per line. The letter after the first comma is taken, so
        // "frame,P" gives P; a line without a comma gives its first letter, since npos + 1 wraps
        // to 0.
        std::ifstream frames(kMpeg4 + name + ".frames");
        std::vector<std::string> theirs;
        std::string line;
        while (std::getline(frames, line)) theirs.push_back(line.substr(line.find(',') + 1, 1));
        EXPECT_EQ(ours, theirs);
    }
    // The top two bits after the start code are the type: 0x80 is 10, a B picture, and 0xC0 is 11,
    // an S picture. Both are refused. 0x40 is 01, a P picture, here behind another start code that
    // has to be passed over.
    const Bytes b = {0, 0, 1, 0xB6, 0x80};
    const Bytes s = {0, 0, 1, 0xB6, 0xC0};
    const Bytes skipped = {0, 0, 1, 0xB5, 0x00, 0, 0, 1, 0xB6, 0x40};
    bool intra = true;
    EXPECT_FALSE(kt::detectVopType(b.data(), b.size(), &intra));
    EXPECT_FALSE(kt::detectVopType(s.data(), s.size(), &intra));
    EXPECT_TRUE(kt::detectVopType(skipped.data(), skipped.size(), &intra));
    EXPECT_FALSE(intra);
    // Nine bytes end right after the start code, so the type byte is missing.
    EXPECT_FALSE(kt::detectVopType(skipped.data(), 9, &intra));
}

TEST(StreamEsHeaders, CodingParams) {
    const Bytes stream = readFile(kMpeg4 + "cif_gop25.m4v");
    // Keeps this value if no start code is found, and the check against 100 then fails for any
    // file of that size or more.
    std::size_t first = stream.size();
    for (std::size_t i = 0; i + 3 < stream.size(); ++i)
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 &&
            (stream[i + 3] == 0xB3 || stream[i + 3] == 0xB6)) {
            // The configuration ends at the first group header (B3) or picture (B6), whichever
            // comes first.
            first = i;
            break;
        }
    ASSERT_LT(first, 100u);
    EXPECT_EQ(kt::extractCodingParams(stream.data(), stream.size()), Bytes(stream.begin(), stream.begin() + first));

    // A stream that starts with its picture has no configuration, so the result is empty.
    const Bytes vop = {0, 0, 1, 0xB6, 0x10, 0x20};
    EXPECT_TRUE(kt::extractCodingParams(vop.data(), vop.size()).empty());
    // The zero at index 5 stands before the three-byte start code 00 00 01 at index 6, so it stays
    // with the configuration and six bytes come back.
    const Bytes config = {0, 0, 1, 0xB0, 0x01, 0, 0, 0, 1, 0xB6, 0x10};
    EXPECT_EQ(kt::extractCodingParams(config.data(), config.size()), (Bytes{0, 0, 1, 0xB0, 0x01, 0}));
    // With no picture or group start code everything is returned, even a trailing 00 00 01 that
    // lacks its code byte.
    const Bytes plain = {1, 2, 3, 0, 0, 1};
    EXPECT_EQ(kt::extractCodingParams(plain.data(), plain.size()), plain);
}

// Every frame of ffmpeg's layer II and LAME's layer III files against
// ffprobe's rate, channels and bit rate.
TEST(StreamEsHeaders, MpegAudioFrames) {
    struct File {
        const char* name;
        int layer;
    };
    for (const File& f :
         {File{"mp2_32k_mono_64k.mp2", 2}, File{"mp2_44k_stereo_192k.mp2", 2}, File{"mp2_48k_stereo_384k.mp2", 2},
          File{"mp2_48k_mono_96k.mp2", 2}, File{"mp3_44k_stereo_128k.mp3", 3}, File{"mp3_48k_mono_64k.mp3", 3},
          File{"mp3_32k_stereo_96k.mp3", 3}}) {
        SCOPED_TRACE(f.name);
        const std::string path = std::string(ZT_MEDIA_DIR "/audio/") + f.name;
        const Bytes data = readFile(path);
        // Replaces the four characters of the extension, ".mp2" or ".mp3", by ".probe".
        std::ifstream probeFile(path.substr(0, path.size() - 4) + ".probe");
        unsigned rate = 0, channels = 0, bitRate = 0;
        char comma = 0;
        probeFile >> rate >> comma >> channels >> comma >> bitRate;
        std::size_t at = 0;
        // Skips an ID3v2 tag: a 10-byte header plus a size stored as four 7-bit groups. Size bytes
        // 0, 0, 2, 1 mean 2 * 128 + 1 = 257, so the first frame is at 267.
        if (data.size() > 10 && data[0] == 'I' && data[1] == 'D' && data[2] == '3')
            at = 10 + ((data[6] & 0x7F) << 21 | (data[7] & 0x7F) << 14 | (data[8] & 0x7F) << 7 | (data[9] & 0x7F));
        int frames = 0;
        while (at + 4 <= data.size()) {
            kt::MpegAudioHeader h;
            // Fatal, because the next position is worked out from this header. A wrong rate or
            // padding lands between frames, where the next parse is likely to fail.
            ASSERT_TRUE(kt::parseMpegAudioHeader(data.data() + at, data.size() - at, &h)) << "at " << at;
            EXPECT_EQ(h.layer, f.layer);
            EXPECT_EQ(h.samplingRate, rate);
            EXPECT_EQ(h.channels, static_cast<int>(channels));
            EXPECT_EQ(h.bitRate, bitRate);
            EXPECT_EQ(h.samplesPerFrame, 1152u);
            const unsigned padding = (data[at + 2] >> 1) & 1;
            // A frame of 1152 samples has 144 * bitRate / samplingRate bytes, rounded down, plus
            // the padding byte: at 128000 and 44100 that is 417 or 418.
            at += 144 * h.bitRate / h.samplingRate + padding;
            ++frames;
        }
        // Guards against a walk that ended after a few frames and so compared next to nothing.
        EXPECT_GT(frames, 20);
    }
    const Bytes mp3 = {0xFF, 0xFB, 0x90, 0x44};
    kt::MpegAudioHeader h;
    ASSERT_TRUE(kt::parseMpegAudioHeader(mp3.data(), mp3.size(), &h));
    EXPECT_EQ(h.layer, 3);
    EXPECT_EQ(h.bitRate, 128000u);
    EXPECT_EQ(h.samplingRate, 44100u);
    EXPECT_EQ(h.samplesPerFrame, 1152u);
    EXPECT_EQ(h.channels, 2);
    const Bytes layer1 = {0xFF, 0xFF, 0x40, 0xC0};
    ASSERT_TRUE(kt::parseMpegAudioHeader(layer1.data(), layer1.size(), &h));
    EXPECT_EQ(h.layer, 1);
    EXPECT_EQ(h.bitRate, 128000u);
    EXPECT_EQ(h.samplesPerFrame, 384u);
    EXPECT_EQ(h.channels, 1);
    struct Odd {
        Bytes bytes;
        bool ok;
        std::uint32_t bitRate, samplingRate;
    };
    // Success means a valid header, not usable rates: the first two rows are accepted with a rate
    // of 0, so a caller has to check before dividing by it. The last two rows each clear one of
    // the twelve leading one-bits.
    const Odd odd[] = {
        {{0xFF, 0xFB, 0xF0, 0x00}, true, 0, 44100},       // bad bit-rate index: still a header
        {{0xFF, 0xFB, 0x0C, 0x00}, true, 0, 0},           // free format, reserved rate
        {{0xFF, 0xFD, 0xE0, 0x00}, true, 384000, 44100},  // layer II, index 14
        {{0xFF, 0xF3, 0x90, 0x00}, false, 0, 0},          // MPEG-2
        {{0xFF, 0xF9, 0x90, 0x00}, false, 0, 0},          // layer bits 0
        {{0xFE, 0xFB, 0x90, 0x00}, false, 0, 0},         {{0xFF, 0xEB, 0x90, 0x00}, false, 0, 0},
    };
    for (const Odd& o : odd) {
        kt::MpegAudioHeader x;
        EXPECT_EQ(kt::parseMpegAudioHeader(o.bytes.data(), o.bytes.size(), &x), o.ok);
        if (o.ok) {
            EXPECT_EQ(x.bitRate, o.bitRate);
            EXPECT_EQ(x.samplingRate, o.samplingRate);
        }
    }
    // A header takes four bytes, so three are refused although they begin correctly.
    EXPECT_FALSE(kt::parseMpegAudioHeader(mp3.data(), 3, &h));
}

}  // namespace
