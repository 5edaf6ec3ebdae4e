// The frame coder over Debian's LAME: the Layer III header parser and frame
// lengths against the standard's tables, the encoder's framing (whole
// frames, each from its header, and LAME's refusal as the coder's error),
// and the decoder's bounds: truncated and corrupted frames and a small
// output buffer give codes, never a write past the buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "MP3/jmp3.h"
#include "tests/support/thrown_error.h"

namespace {

// One header with the answers expected for it. For a refused header only the verdict and the
// version are compared, so its other fields are placeholders.
struct HeaderCase {
    unsigned char bytes[4];
    bool valid;
    int version;  // as stored; -7 when it must stay untouched
    int bitRate, sampleRate, channels;
    bool padding, crc;
    int samplesPerFrame, frameBytes;  // of frameLength, 0: not asked
};

// In the first row 0xFB holds version bits 11 (MPEG-1), layer bits 01 (Layer III) and a set
// protection bit (no CRC); 0x90 holds bit-rate index 9 (128 kbit/s) and rate index 0 (44100 Hz),
// and 144 * 128000 / 44100 is cut to 417. The refused rows fail in turn on the reserved version,
// another layer, bit-rate index 15, rate index 3 and missing sync bits. Only the first and last of
// these fail before the version is stored.
const HeaderCase kHeaders[] = {
    {{0xFF, 0xFB, 0x90, 0x44}, true, 1, 128000, 44100, 2, false, false, 1152, 417},
    {{0xFF, 0xFB, 0x92, 0x44}, true, 1, 128000, 44100, 2, true, false, 1152, 417},
    {{0xFF, 0xFA, 0x90, 0xC4}, true, 1, 128000, 44100, 1, false, true, 1152, 417},
    {{0xFF, 0xF3, 0x90, 0x44}, true, 2, 80000, 22050, 2, false, false, 576, 261},
    {{0xFF, 0xE3, 0x88, 0xC4}, true, 3, 64000, 8000, 1, false, false, 576, 576},
    {{0xFF, 0xEB, 0x90, 0x44}, false, -7, 0, 0, 0, false, false, 0, 0},
    {{0xFF, 0xFD, 0x90, 0x44}, false, 1, 0, 0, 0, false, false, 0, 0},
    {{0xFF, 0xFB, 0xF0, 0x44}, false, 1, 0, 0, 0, false, false, 0, 0},
    {{0xFF, 0xFB, 0x9C, 0x44}, false, 1, 0, 0, 0, false, false, 0, 0},
    {{0xFF, 0x1B, 0x90, 0x44}, false, -7, 0, 0, 0, false, false, 0, 0},
};

TEST(Mp3FrameHeader, ParsesLayerThreeHeadersAndRefusesTheRest) {
    for (const HeaderCase& c : kHeaders) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.bytes[1]) << " " << int(c.bytes[2]) << " "
                                        << int(c.bytes[3]));
        // The parser cannot produce -7, so a value still at -7 proves that the output was left
        // untouched.
        int bitRate = -7, version = -7, rate = -7, channels = -7;
        bool padding = false, crc = false;
        EXPECT_EQ(JMP3::parseFrameHeader(c.bytes, &bitRate, &version, &rate, &channels, &padding, &crc), c.valid);
        EXPECT_EQ(version, c.version);
        // The verdict must not depend on which outputs are asked for, and a write through a null
        // output would crash here.
        EXPECT_TRUE(JMP3::parseFrameHeader(c.bytes, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) == c.valid);
        if (!c.valid) continue;
        EXPECT_EQ(bitRate, c.bitRate);
        EXPECT_EQ(rate, c.sampleRate);
        EXPECT_EQ(channels, c.channels);
        EXPECT_EQ(padding, c.padding);
        EXPECT_EQ(crc, c.crc);
        int samples = 0, bytes = 0;
        // Fed with the parser's own results, so the two functions are checked as the pair that
        // callers use.
        JMP3::frameLength(rate, bitRate, version, &samples, &bytes);
        EXPECT_EQ(samples, c.samplesPerFrame);
        EXPECT_EQ(bytes, c.frameBytes);
        // frameLength leaves the padding byte out; the padded row takes 417 + 1 = 418 bytes in the
        // stream.
        EXPECT_EQ(bytes + (padding ? 1 : 0), c.padding ? 418 : bytes);
    }
}

// The caller keeps phase from one call to the next, so successive frames join into one unbroken
// sine. Channel 0 carries 1 kHz and channel 1 carries 2 kHz, and the peak of 12000 stays well
// inside 16 bits.
std::vector<short> tone(int samplings, int channels, int rate, int& phase) {
    std::vector<short> pcm(size_t(samplings) * channels);
    for (int i = 0; i < samplings; ++i, ++phase)
        for (int ch = 0; ch < channels; ++ch)
            pcm[size_t(i) * channels + ch] =
                static_cast<short>(12000 * std::sin(2 * M_PI * 1000.0 * (ch + 1) * phase / rate));
    return pcm;
}

TEST(Mp3FrameCoder, EncoderHandsOutWholeFramesEachFromItsHeader) {
    JMP3Encoder encoder;
    encoder.open(128000, 44100, 2, false);
    EXPECT_EQ(encoder.getSamplesPerFrame(), 1152);
    EXPECT_EQ(encoder.getFrameSize(), 417);
    EXPECT_EQ(encoder.getBitRate(), 128000);
    EXPECT_EQ(encoder.getMpegVersion(), 1);
    // 1152 * 5 / 4 + 7200 is 8640; the coder adds two frames of 418 bytes for what it may still
    // hold, 9476 in all.
    EXPECT_GE(encoder.bufferCapacity(), size_t(1152 * 5 / 4 + 7200)) << "LAME's worst case for one call";
    int phase = 0, frames = 0, empties = 0;
    std::vector<unsigned char> out(418);
    for (int i = 0; i < 60; ++i) {
        const std::vector<short> pcm = tone(1152, 2, 44100, phase);
        const int n = encoder.encodeFrame(pcm.data(), out.data(), static_cast<int>(out.size()));
        if (n == 0) {
            // Empty answers are accepted only before the first frame; a later one would mean the
            // coder had fallen behind its input.
            EXPECT_EQ(frames, 0) << "once frames come, every call completes one";
            ++empties;
            continue;
        }
        ++frames;
        ASSERT_TRUE(n == 417 || n == 418) << n;
        bool padding = false;
        int bitRate = 0;
        ASSERT_TRUE(JMP3::parseFrameHeader(out.data(), &bitRate, nullptr, nullptr, nullptr, &padding, nullptr));
        // The exact length is 417.96 bytes, so LAME pads some frames to hold the rate. The length
        // handed out must agree with the padding bit in that frame's own header.
        EXPECT_EQ(n, 417 + (padding ? 1 : 0));
        EXPECT_EQ(bitRate, 128000);
    }
    EXPECT_GE(empties, 1) << "the encoder's delay";
    // Of 60 calls at least one and at most three may come back empty.
    EXPECT_GE(frames, 57);
}

TEST(Mp3FrameCoder, MonoAtLowRatesCodesMpegTwoAndTwoPointFive) {
    for (int rate : {22050, 8000}) {
        JMP3Encoder encoder;
        encoder.open(128000, rate, 1, false);
        EXPECT_EQ(encoder.getSamplesPerFrame(), 576);
        EXPECT_EQ(encoder.getMpegVersion(), rate == 8000 ? 3 : 2);
        // Sized from the opened coder, which reads the bit rate back from LAME instead of assuming
        // the 128000 asked for.
        std::vector<unsigned char> out(encoder.getFrameSize() + 1);
        int phase = 0, frames = 0;
        for (int i = 0; i < 30; ++i) {
            const std::vector<short> pcm = tone(576, 1, rate, phase);
            const int n = encoder.encodeFrame(pcm.data(), out.data(), static_cast<int>(out.size()));
            if (!n) continue;
            ++frames;
            int version = 0, channels = 0, frameRate = 0;
            ASSERT_TRUE(JMP3::parseFrameHeader(out.data(), nullptr, &version, &frameRate, &channels, nullptr, nullptr));
            EXPECT_EQ(version, encoder.getMpegVersion());
            EXPECT_EQ(frameRate, rate);
            EXPECT_EQ(channels, 1);
        }
        // Leaves up to five of the 30 calls for the encoder's delay.
        EXPECT_GE(frames, 25) << rate;
    }
}

TEST(Mp3FrameCoder, SettingsLameRefusesAreTheCodersError) {
    // LAME takes its settings once per handle.
    JMP3Encoder encoder;
    encoder.open(128000, 44100, 2, false);
    // The first open succeeds and uses up the handle, so the same settings are refused the second
    // time. The error is thrown as a pointer from new, and the unique_ptr frees it.
    const std::unique_ptr<JError> e = zt_test::thrown([&] { encoder.open(128000, 44100, 2, false); });
    auto* text = dynamic_cast<JTextError*>(e.get());
    // The cast gives null when nothing or another kind of error was thrown, so the test must stop
    // here before reading the text.
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text->getText(), "lame init params failed");
}

// A few frames of a 1 kHz tone as LAME codes them.
std::vector<std::vector<unsigned char>> someFrames(int count) {
    JMP3Encoder encoder;
    encoder.open(128000, 44100, 2, false);
    std::vector<std::vector<unsigned char>> frames;
    std::vector<unsigned char> out(418);
    int phase = 0;
    // Counts frames, not calls: the empty answers of the encoder's delay are skipped, so more than
    // count PCM frames go in.
    while (static_cast<int>(frames.size()) < count) {
        const std::vector<short> pcm = tone(1152, 2, 44100, phase);
        const int n = encoder.encodeFrame(pcm.data(), out.data(), static_cast<int>(out.size()));
        // Copies only the n bytes of this frame, because a 417-byte frame leaves a stale last byte
        // in out.
        if (n > 0) frames.emplace_back(out.begin(), out.begin() + n);
    }
    return frames;
}

TEST(Mp3FrameCoder, DecoderGivesOneFrameOfSamplesPerFrameWithinItsRoom) {
    const auto frames = someFrames(8);
    JMP3Decoder decoder;
    // 1152 samplings for two channels are 2304 shorts, or 4608 bytes, which is exactly the
    // decoder's default room.
    std::vector<short> pcm(2304);
    int pictures = 0;
    for (const auto& f : frames) {
        const int n = decoder.decode(f.data(), static_cast<int>(f.size()), pcm.data());
        ASSERT_GE(n, 0);
        if (n) {
            EXPECT_EQ(n, 2304);
            ++pictures;
        }
    }
    // One of the eight frames may yield nothing while the decoder waits for more input.
    EXPECT_GE(pictures, 7);
    EXPECT_EQ(decoder.getChannels(), 2);
    EXPECT_EQ(decoder.getSampleRate(), 44100);
    EXPECT_EQ(decoder.getBitRate(), 128000);
    EXPECT_EQ(decoder.getSamplesPerFrame(), 1152);
    EXPECT_EQ(decoder.getMpegVersion(), 1);
    EXPECT_EQ(decoder.getFrameSize(), 417);

    // Room for less than a frame: nothing is written (ASan sees the
    // buffer's exact end).
    JMP3Decoder small;
    std::vector<short> half(1152);
    int answers = 0;
    for (const auto& f : frames) {
        // The room is given in bytes but the answer counts samples: a frame of 2304 samples needs
        // 4608 bytes, twice what is offered here.
        const int n = small.decode(f.data(), static_cast<int>(f.size()), half.data(), 2304);
        if (n != 0) {
            EXPECT_EQ(n, JMP3Decoder::kOutputTooSmall);
            ++answers;
        }
    }
    EXPECT_GE(answers, 7);
}

TEST(Mp3FrameCoder, TruncatedAndCorruptedFramesGiveCodesNotReadsPastTheirEnd) {
    const auto frames = someFrames(12);
    // One decoder takes all the frames, so an intact frame is also decoded in the state a damaged
    // one left behind.
    JMP3Decoder decoder;
    std::vector<short> pcm(2304);
    unsigned seed = 7;
    for (size_t i = 0; i < frames.size(); ++i) {
        std::vector<unsigned char> f = frames[i];
        if (i % 3 == 1) f.resize(f.size() / 3);  // a cut frame
        // Damage starts at byte 4, which keeps the header valid and sends the bad bytes into the
        // frame's body. The fixed seed makes each run damage the same bytes in the same way.
        if (i % 3 == 2)
            for (size_t k = 4; k < f.size(); k += 5)
                f[k] = static_cast<unsigned char>(seed = seed * 1103515245 + 12345);
        // Exactly the frame's bytes in a buffer of their own.
        std::vector<unsigned char> exact(f);
        // resize keeps the old capacity, so a read past the cut in f would still hit owned memory;
        // the separate copy lets a memory checker notice it.
        const int n = decoder.decode(exact.data(), static_cast<int>(exact.size()), pcm.data());
        // The room is large enough for a whole frame, so kOutputTooSmall is not among the accepted
        // answers.
        EXPECT_TRUE(n == -1 || n == 0 || n == 2304) << n;
    }
    // No byte is 0xFF, so this input contains no frame header at all.
    std::vector<unsigned char> garbage(1000, 0x5A);
    EXPECT_LE(decoder.decode(garbage.data(), static_cast<int>(garbage.size()), pcm.data()), 2304);
    // A null pointer passes decode's argument check when the size is 0, so this call reaches LAME
    // and asks for whatever it still holds.
    EXPECT_EQ(decoder.decode(nullptr, 0, pcm.data()) >= -1, true);
}

}  // namespace
