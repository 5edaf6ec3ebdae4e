// The G.726 decoder at 24 kbit/s: sample counts and the packing of the
// codes, the first samples from the initial state worked out by hand, and
// ffmpeg's encodes of a tone, noise and silence decoded by ours beside
// ffmpeg's own decoder.
//
// ffmpeg's decoder mixes the fast and slow scale factors as
// (YL + (YU - YL / 64) * AL) / 64, keeping YL's six fraction bits, where
// G.726's MIX block adds the truncated product to YL / 64: its scale factor
// is one step lower now and then, and the two decoders drift apart on some
// signals. Silence decodes identically; the tone and the noise agree to
// more than 40 dB.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "G723Coder.h"
#include "media_bytes.h"

namespace {

using stream_test::Bytes;
using stream_test::readFile;

TEST(StreamG723, CountsAndPacking) {
    CG723Coder coder;
    const Bytes five = {0x88, 0xC6, 0xFA, 0x12, 0x34};
    for (int n : {0, 1, 2, 3, 4, 5}) {
        EXPECT_EQ(coder.Decode(five.data(), n, nullptr, 0), n * 8 / 3) << n;
    }
    std::int16_t samples[16];
    EXPECT_EQ(coder.Decode(five.data(), 5, samples, 12), -1);
    EXPECT_EQ(coder.Decode(five.data(), 3, samples, 8), 8);

    // 0x88 0xC6 0xFA hold the codes 0 to 7 in that order; a trailing byte
    // holds two codes, two trailing bytes five.
    CG723Coder packed, oneByOne;
    std::int16_t fromBytes[13];
    ASSERT_EQ(packed.Decode(five.data(), 5, fromBytes, 13), 13);
    const unsigned tail = 0x12 | 0x34 << 8;
    std::vector<unsigned> codes = {0, 1, 2, 3, 4, 5, 6, 7};
    for (int k = 0; k < 5; ++k) codes.push_back((tail >> (3 * k)) & 7);
    for (std::size_t i = 0; i < codes.size(); ++i) EXPECT_EQ(fromBytes[i], oneByOne.decodeCode(codes[i])) << i;
}

// From the initial state (YL 34816, YU 544, AP 0, predictor at rest) the
// scale factor is 544 and the estimate 0, so the first sample is DQ * 4
// with DQ from the log table: 0, 4, 9 and 15 for codes 0 to 3, negative for
// 4 to 7 (-0 for 7).
TEST(StreamG723, FirstSamplesByHand) {
    const int expected[8] = {0, 16, 36, 60, -60, -36, -16, 0};
    for (unsigned code = 0; code < 8; ++code) {
        CG723Coder coder;
        EXPECT_EQ(coder.decodeCode(code), expected[code]) << code;
    }
    // After code 3 the fast scale factor has moved by (W[3] - 544) / 32.
    CG723Coder coder;
    coder.decodeCode(3);
    EXPECT_EQ(coder.decoderState().yu, 544 + ((18624 - 544) >> 5));
    EXPECT_EQ(coder.decoderState().yl, 34816 + coder.decoderState().yu + ((-34816) >> 6));
}

// MIX with the slow factor's fraction bits cut first: with YL = 4007 * 64,
// YU = 4000 and AL = 32 the scale factor is 4007 + trunc(-7 * 32 / 64) =
// 4004, so code 3 reconstructs DQLN 373 + 4004 / 4 = 1374, that is
// (128 + 94) << 7 >> (14 - 10) = 1776, sample 7104. Mixing with the
// fraction kept would give 4003 and 7072.
TEST(StreamG723, ScaleFactorMixByHand) {
    CG723Coder::State state;
    CG723Coder::initialState(state);
    state.yl = 4007 * 64;
    state.yu = 4000;
    state.ap = 128;
    CG723Coder coder;
    coder.setDecoderState(state);
    EXPECT_EQ(coder.decodeCode(3), 7104);
}

double snr(const std::vector<std::int16_t>& reference, const std::vector<std::int16_t>& ours) {
    double signal = 0, noise = 0;
    for (std::size_t i = 0; i < reference.size(); ++i) {
        signal += double(reference[i]) * reference[i];
        noise += double(reference[i] - ours[i]) * (reference[i] - ours[i]);
    }
    return noise == 0 ? 1000 : 10 * std::log10(signal / noise);
}

TEST(StreamG723, BesideFfmpeg) {
    struct Case {
        const char* name;
        bool identical;
    };
    for (const Case& c : {Case{"g726_silence", true}, Case{"g726_sine_1k", false}, Case{"g726_noise", false}}) {
        SCOPED_TRACE(c.name);
        const std::string base = std::string(ZT_MEDIA_DIR "/audio/") + c.name;
        const Bytes codes = readFile(base + ".g726");
        const Bytes decoded = readFile(base + ".s16");
        std::vector<std::int16_t> theirs(decoded.size() / 2);
        for (std::size_t i = 0; i < theirs.size(); ++i)
            theirs[i] = static_cast<std::int16_t>(decoded[2 * i] | decoded[2 * i + 1] << 8);
        // Decoded in pieces of 48 bytes, as the audio PES carry them: the
        // state carries over.
        CG723Coder coder;
        std::vector<std::int16_t> ours;
        for (std::size_t at = 0; at < codes.size(); at += 48) {
            const int n = static_cast<int>(std::min<std::size_t>(48, codes.size() - at));
            std::int16_t block[128];
            ASSERT_EQ(coder.Decode(codes.data() + at, n, block, 128), n * 8 / 3);
            ours.insert(ours.end(), block, block + n * 8 / 3);
        }
        ASSERT_EQ(ours.size(), theirs.size());
        std::size_t first = 0;
        while (first < ours.size() && ours[first] == theirs[first]) ++first;
        if (c.identical) {
            EXPECT_EQ(first, ours.size()) << "first difference at sample " << first;
        } else {
            EXPECT_GE(snr(theirs, ours), 40.0)
                << "first difference at sample " << first << ": " << ours[first] << " against " << theirs[first];
        }
    }
}

}  // namespace
