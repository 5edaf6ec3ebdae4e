// The wavelet translator: mu-law audio against ffmpeg's expansion, JPEG 2000
// codestreams made by ffmpeg, wavelet frames of a generator with their 42
// subband markers, the descriptions of both standards and codecs, and a
// serial text through the OSD control to the renderer and the host.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Bitstream.h"
#include "CIWaveTranslator.h"
#include "ChunkHeader.h"
#include "OSDControl.h"
#include "VideoInfo.h"
#include "recording_output.h"
#include "recording_renderer.h"
#include "stream_test_host.h"
#include "tests/support/child_process.h"
#include "trace_capture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// codec 1 wavelet, 2 JPEG 2000; pal 0 NTSC, 1 PAL.
kt::WaveHeader* waveAt(int codec, int pal, const std::string& time = "12/18/26 10:00:05 AM",
                       const std::string& serial = "") {
    // The header is handed over with the call it is passed to; no test deletes one itself.
    return new kt::WaveHeader(4, "Lobby", serial, time, pal, 0, 0, 0, codec);
}

// Lowest byte first: 0x01020300 is stored as 00 03 02 01, so the top byte of a word is its fourth
// byte.
void put32(Bytes& b, std::uint32_t w) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
}

// A wavelet frame of `subbands` subbands, each a marker and a payload of
// (i % 5 + 1) words; words that only look like markers lie in between, and
// the frame ends in a tail of `tail` bytes. Where each subband starts.
struct WaveletFrame {
    Bytes bytes;
    std::vector<unsigned> starts;
};

// Subband i takes 2 marker words, i % 5 + 1 payload words and 2 decoy words. Subband 0 is thus 5
// words or 20 bytes and subband 1 is 24 bytes, giving starts of 0, 20 and 44. Five subbands make
// 140 bytes, and 42 make 1164.
WaveletFrame waveletFrame(int subbands, unsigned tail = 0) {
    static const std::uint32_t kTops[] = {0x81, 0x82, 0x83, 0x84, 0x8F};
    WaveletFrame f;
    for (int i = 0; i < subbands; ++i) {
        f.starts.push_back(static_cast<unsigned>(f.bytes.size()));
        put32(f.bytes, 0xFFFFFFFF);
        // The first subband has a marker word of its own; later ones take a top byte from kTops
        // and their index below it, so subband 6 gets 0x82000006.
        put32(f.bytes, i == 0 ? 0x40000000u : (kTops[i % 5] << 24) | static_cast<std::uint32_t>(i));
        for (int w = 0; w <= i % 5; ++w) put32(f.bytes, static_cast<std::uint32_t>(0x01020300 + i * 16 + w));
        // Not markers: the first-subband word later on, a top byte of 0x85.
        put32(f.bytes, 0xFFFFFFFF);
        // The decoys lie before the next start and so count towards the size of the subband they
        // follow. A search that accepted them would find too many subbands and shift the offsets.
        put32(f.bytes, i % 2 ? 0x40000000u : 0x85000000u);
    }
    // A tail of 3 is less than a word and looks like the beginning of a marker, which tests the
    // search at the very end of the buffer.
    for (unsigned i = 0; i < tail; ++i) f.bytes.push_back(0xFF);
    return f;
}

// A failed run is only a non-fatal expectation and whatever was written is still returned, so
// callers check the size before they use the bytes.
std::string ffmpegOut(const std::vector<std::string>& args, const std::string& input = "") {
    zt_test::ProgramRun run;
    run.program = "ffmpeg";
    run.args = {"-nostdin", "-v", "error"};
    run.args.insert(run.args.end(), args.begin(), args.end());
    run.input = input;
    const zt_test::ProgramResult r = zt_test::runProgram(run);
    EXPECT_TRUE(r.exitedWith(0)) << r.describe();
    return r.out;
}

// The j2k format asks the encoder for a bare codestream without the JP2 container, so the frame
// begins directly with the codestream marker FF 4F.
Bytes jpeg2000Frame(const char* size) {
    const std::string out =
        ffmpegOut({"-f", "lavfi", "-i", std::string("testsrc=size=") + size + ":rate=25", "-frames:v", "1", "-c:v",
                   "jpeg2000", "-format", "j2k", "-f", "image2pipe", "pipe:1"});
    return Bytes(out.begin(), out.end());
}

// The output is declared before the translator because the translator is built with its address;
// members are destroyed in reverse, so the output also outlives it.
struct Wave {
    stream_test::RecordingOutput out;
    kt::CIWaveTranslator translator{&out};

    void frame(int codec, int pal, const Bytes& bytes) {
        translator.takeCompleteFrame(waveAt(codec, pal), bytes.data(), static_cast<unsigned>(bytes.size()));
    }
    std::vector<std::string> kinds() const {
        std::vector<std::string> k;
        for (const auto& e : out.entries) k.push_back(e.kind);
        return k;
    }
};

// ---- audio ---------------------------------------------------------------------

TEST(CIWaveTranslator, MuLawExpandsAsFfmpegDoes) {
    std::string all(256, '\0');
    // Each of the 256 codes appears once at its own index, so one comparison covers the whole
    // expansion table.
    for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<char>(i);
    const std::string pcm =
        ffmpegOut({"-f", "mulaw", "-ar", "8000", "-ac", "1", "-i", "pipe:0", "-f", "s16le", "pipe:1"}, all);
    ASSERT_EQ(pcm.size(), 512u);

    Wave w;
    EXPECT_EQ(w.translator.takeAudioData(reinterpret_cast<const std::uint8_t*>(all.data()), 256), 0);
    ASSERT_EQ(w.out.legacyAudio.size(), 512u);
    EXPECT_EQ(std::memcmp(w.out.legacyAudio.data(), pcm.data(), 512), 0);
    EXPECT_EQ(w.translator.expandMuLaw(0xFF), 0);
    // Mu-law codes are stored inverted: 0x80 becomes 0x7F, with exponent 7 and mantissa 15. That
    // gives ((15 * 8 + 132) << 7) - 132 = 32124. Code 0x00 differs only in the sign bit, hence the
    // same value negated.
    EXPECT_EQ(w.translator.expandMuLaw(0x80), 32124);
    EXPECT_EQ(w.translator.expandMuLaw(0x00), -32124);
    // The flag is reported only.
    EXPECT_FALSE(w.translator.isAudioEnabled());
    w.translator.enableAudio(true);
    EXPECT_TRUE(w.translator.isAudioEnabled());
}

// ---- JPEG 2000 -----------------------------------------------------------------

TEST(CIWaveTranslator, Jpeg2000CodestreamsGoOutPaddedLinearWithTheirStandardsDescription) {
    struct Case {
        int pal;
        unsigned height, visTop, visWidth, visHeight, parNum, parDen, rateNum, rateDen;
    };
    const Bytes j2k = jpeg2000Frame("176x144");
    ASSERT_GT(j2k.size(), 100u);
    ASSERT_EQ(j2k[0], 0xFF);
    ASSERT_EQ(j2k[1], 0x4F);  // start of codestream
    for (const Case& c : {Case{1, 576, 33, 697, 510, 59, 54, 25, 1}, Case{0, 486, 10, 699, 454, 10, 11, 30000, 1001}}) {
        Wave w;
        w.frame(2, c.pal, j2k);
        // The second frame repeats standard and codec, so it must bring a header and a frame but
        // no further VideoInfo.
        w.frame(2, c.pal, j2k);
        ASSERT_EQ(w.kinds(),
                  (std::vector<std::string>{"ChunkHeader", "VideoInfo", "VideoFrame", "ChunkHeader", "VideoFrame"}))
            << c.pal;
        const zt_ci::ZTVideoInfo& info = *w.out.videoInfos[0];
        EXPECT_EQ(info.getMIMEType(), "video/x-zt-jpeg2000");
        // The codestream is 176x144, yet the description says 720 wide: the dimensions follow from
        // the header's standard and codec and are not read from the picture.
        EXPECT_EQ(info.getWidth(), 720u);
        EXPECT_EQ(info.getHeight(), c.height);
        EXPECT_EQ(info.getVisibleLeft(), c.pal ? 13u : 8u);
        EXPECT_EQ(info.getVisibleTop(), c.visTop);
        EXPECT_EQ(info.getVisibleWidth(), c.visWidth);
        EXPECT_EQ(info.getVisibleHeight(), c.visHeight);
        EXPECT_EQ(info.getPARNum(), c.parNum);
        EXPECT_EQ(info.getPARDen(), c.parDen);
        EXPECT_EQ(info.getPictureRateNum(), c.rateNum);
        EXPECT_EQ(info.getPictureRateDen(), c.rateDen);
        EXPECT_EQ(info.getInterlace(), ZTCI_TOP_FIELD);
        EXPECT_EQ(info.getNomMaxBitstreamSize(), 131616u);
        EXPECT_EQ(info.getStreamIndexStep(), 1u);
        EXPECT_EQ(info.getGDRPeriod(), 0);
        for (std::size_t i = 0; i < 2; ++i) {
            const zt_ci::Bitstream& f = *w.out.videoFrames[i];
            EXPECT_EQ(f.getFormat(), static_cast<unsigned>(ZTCI_FMT_PADDEDLINEAR));
            ASSERT_EQ(f.getLinearSize(), j2k.size());
            EXPECT_EQ(std::memcmp(f.getLinearData(), j2k.data(), j2k.size()), 0);
            // The padding lies just behind the linear data and is not counted in getLinearSize();
            // its first 8 bytes must be zero.
            const std::uint8_t* pad = f.getLinearData() + j2k.size();
            EXPECT_EQ(std::vector<std::uint8_t>(pad, pad + 8), std::vector<std::uint8_t>(8, 0));
            EXPECT_EQ(f.getSequenceNumber(), i);
            EXPECT_EQ(f.getFlags(), 3);
            EXPECT_EQ(f.getPictureType(), 0u);
            // The time comes from the header's date text, so both frames carry the same timestamp
            // and only the sequence number tells them apart.
            EXPECT_EQ(f.getTimestamp(), kt::WaveHeader::timeFromDateText("12/18/26 10:00:05 AM"));
        }
    }
}

// ---- wavelet -------------------------------------------------------------------

TEST(CIWaveTranslator, FortyTwoSubbandsBecomeFortyTwoSubstreams) {
    for (unsigned tail : {0u, 3u}) {
        const WaveletFrame g = waveletFrame(42, tail);
        Wave w;
        w.frame(1, 1, g.bytes);
        ASSERT_EQ(w.out.videoFrames.size(), 1u) << tail;
        const zt_ci::Bitstream& f = *w.out.videoFrames[0];
        EXPECT_EQ(f.getFormat(), static_cast<unsigned>(ZTCI_FMT_SUBSTREAM));
        ASSERT_EQ(f.getNbPackets(), 42);
        // The data size counts the wavelet bytes alone, without the substream list in front of
        // them.
        EXPECT_EQ(f.getDataSize(), g.bytes.size());
        const auto* record = reinterpret_cast<const std::uint8_t*>(f.getConstZTCIBitstreamPtr());
        // The list (count, a total of 0, 42 entries) and then the frame.
        std::uint32_t total = 1;
        // total begins as 1, so the 0 expected next can only have come from the frame.
        std::memcpy(&total, f.getData() + 4, 4);
        EXPECT_EQ(total, 0u);
        // The list takes 4 bytes for the count, 4 for the total and 42 entries of 8 bytes: 8 + 336
        // = 344. Substream offsets count from the start of the record, not from getData(), so the
        // header length is added too.
        const unsigned frameAt = f.getHeaderLength() + 344;
        EXPECT_EQ(std::memcmp(record + frameAt, g.bytes.data(), g.bytes.size()), 0);
        for (int i = 0; i < 42; ++i) {
            // A subband runs to the start of the next one and the last to the end of the frame.
            // Subband 0 therefore has 20 bytes, while subband 41 has 24, or 27 with the tail of 3.
            const unsigned end = i == 41 ? static_cast<unsigned>(g.bytes.size()) : g.starts[i + 1];
            EXPECT_EQ(f.getSubstream(static_cast<unsigned>(i))->dwOffset, frameAt + g.starts[i]) << i;
            EXPECT_EQ(f.getPacketSize(i), static_cast<int>(end - g.starts[i])) << i;
        }
        EXPECT_EQ(w.out.videoInfos[0]->getMIMEType(), "video/x-ztv1");
        EXPECT_EQ(w.out.videoInfos[0]->getHeight(), 288u);
    }
}

TEST(CIWaveTranslator, FortyOneSubbandsAreNotDelivered) {
    stream_test::TraceCapture traces;
    Wave w;
    w.translator.setTraceLevel(1);
    w.frame(1, 1, waveletFrame(41).bytes);
    EXPECT_TRUE(w.out.videoFrames.empty());
    EXPECT_TRUE(traces.contains("only 41 subbands found"));
    // The first word alone may be 0x41000000; 43 markers give 42 substreams.
    WaveletFrame g = waveletFrame(43);
    // Byte 7 is the top byte of the second word, so this turns the first subband's 0x40000000 into
    // 0x41000000.
    g.bytes[7] = 0x41;
    unsigned offsets[42], sizes[42];
    EXPECT_EQ(kt::CIWaveTranslator::findSubbands(g.bytes.data(), static_cast<unsigned>(g.bytes.size()), offsets, sizes),
              42);
    // The arrays hold 42 entries, so the 43rd marker must not be stored and its bytes fall to the
    // last substream: 1192 - 1140 = 52, which is 24 for subband 41 and 28 for subband 42.
    EXPECT_EQ(sizes[41], g.bytes.size() - g.starts[41]);
}

TEST(CIWaveTranslator, AChangeOfStandardOrCodecResendsTheDescription) {
    const Bytes wavelet = waveletFrame(42).bytes;
    const Bytes j2k = jpeg2000Frame("64x48");
    Wave w;
    w.frame(1, 0, wavelet);
    w.frame(1, 0, wavelet);
    w.frame(1, 1, wavelet);  // PAL after NTSC
    w.frame(2, 1, j2k);      // JPEG 2000 after wavelet
    w.frame(2, 1, j2k);
    EXPECT_EQ(w.kinds(),
              (std::vector<std::string>{"ChunkHeader", "VideoInfo", "VideoFrame", "ChunkHeader", "VideoFrame",
                                        "ChunkHeader", "VideoInfo", "VideoFrame", "ChunkHeader", "VideoInfo",
                                        "VideoFrame", "ChunkHeader", "VideoFrame"}));
    ASSERT_EQ(w.out.videoInfos.size(), 3u);
    EXPECT_EQ(w.out.videoInfos[0]->getHeight(), 240u);
    // The visible height is not limited by the coded height: wavelet NTSC is coded with 240 lines
    // but described with 448 visible ones.
    EXPECT_EQ(w.out.videoInfos[0]->getVisibleHeight(), 448u);
    EXPECT_EQ(w.out.videoInfos[1]->getHeight(), 288u);
    EXPECT_EQ(w.out.videoInfos[1]->getMIMEType(), "video/x-ztv1");
    EXPECT_EQ(w.out.videoInfos[2]->getHeight(), 576u);
    EXPECT_EQ(w.out.videoInfos[2]->getMIMEType(), "video/x-zt-jpeg2000");
    // A new description does not restart the count; the five frames run from 0 to 4 across all
    // three.
    for (std::size_t i = 0; i < w.out.videoFrames.size(); ++i) EXPECT_EQ(w.out.videoFrames[i]->getSequenceNumber(), i);
    // After a reset the count starts again and the description goes again.
    w.translator.reset();
    // Same codec and standard as the last frame before the reset, so the fourth description can be
    // due only to the reset.
    w.frame(2, 1, j2k);
    EXPECT_EQ(w.out.videoInfos.size(), 4u);
    EXPECT_EQ(w.out.videoFrames.back()->getSequenceNumber(), 0u);
}

TEST(CIWaveTranslator, WhatItRefusesOrCannotPlace) {
    Wave w;
    const std::uint8_t bytes[8] = {};
    EXPECT_EQ(w.translator.takeData(bytes, 8), -1);
    EXPECT_TRUE(w.out.entries.empty());
    // Another kind of header: destroyed, the frame has no codec.
    w.translator.takeCompleteFrame(new kt::OrvHeader(), bytes, 8);
    // A codec of neither kind.
    w.frame(3, 1, waveletFrame(42).bytes);
    // The one header left is that of codec 3: a WaveHeader is passed on even when its frame cannot
    // be placed.
    EXPECT_EQ(w.kinds(), (std::vector<std::string>{"ChunkHeader"}));
    // Without an output everything handed over is destroyed (the sanitizer
    // sees a leak otherwise).
    kt::CIWaveTranslator alone;
    alone.takeCompleteFrame(waveAt(1, 1), bytes, 8);
    alone.takeChunkHeader(waveAt(1, 1));
    alone.takeMetaData(new kt::MetaData());
    // Audio without an output is accepted and dropped with 0, unlike takeData, which refuses with
    // -1.
    EXPECT_EQ(alone.takeAudioData(bytes, 8), 0);
}

TEST(CIWaveTranslator, ASerialTextReachesTheOsdAndTheHost) {
    stream_test::StreamTestHost host;
    stream_test::RecordingRenderer renderer;
    // The OSD control stands in as the translator's output and holds pointers to the renderer and
    // the host, so both are declared first and outlive it.
    kt::OSDControl osd(&renderer, &host);
    kt::CIWaveTranslator translator(&osd);
    const Bytes wavelet = waveletFrame(42).bytes;
    translator.takeCompleteFrame(waveAt(1, 1, "12/18/26 10:00:05 AM", "ATM 12\nWITHDRAWAL 40.00"), wavelet.data(),
                                 static_cast<unsigned>(wavelet.size()));
    // The host gets the serial text whole, line break included; splitting it into lines concerns
    // only the on-screen texts.
    EXPECT_EQ(host.callsStartingWith("FireATMTextChange"),
              (std::vector<std::string>{"FireATMTextChange(ATM 12\nWITHDRAWAL 40.00)"}));
    const auto lists = renderer.textLists();
    ASSERT_FALSE(lists.empty());
    std::vector<std::string> texts;
    for (const auto& item : lists.back()) texts.push_back(kt::toNarrowString(item.text));
    // Four places come first, here the name, the time and two empty ones, followed by one item for
    // each line of the serial text.
    EXPECT_EQ(texts, (std::vector<std::string>{"Lobby", "12/18/26 10:00:05 AM", "", "", "ATM 12", "WITHDRAWAL 40.00"}));
    // The on-screen items are set before the picture arrives, and the video description precedes
    // the first frame.
    EXPECT_EQ(renderer.callNames(), (std::vector<std::string>{"measureOsdText", "setOsdTexts", "setOsdPolygons",
                                                              "setOsdBitmaps", "takeVideoInfo", "takeVideoFrame"}));
    EXPECT_EQ(renderer.videoInfos()[0].getMIMEType(), "video/x-ztv1");
}

}  // namespace
