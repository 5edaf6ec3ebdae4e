// The MP3 plug-in through its exports and through the codec-interface host,
// with Debian's lame and ffmpeg as the peers: what our encoder writes is
// read by ffprobe as the Layer III frames it says it wrote; MP3 files made
// by the lame program and by ffmpeg decode through the host to what
// `lame --decode` and ffmpeg's own decoder give.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "AudioInfo.h"
#include "Bitstream.h"
#include "CodecInterfaceLoader.h"
#include "MP3/jmp3.h"
#include "PCM/tests/pcm_module.h"
#include "mp3_snr.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

using namespace pcm_test;
using mp3_test::alignedSnr;

namespace {

constexpr const char* kPluginFile = ZTCI_MP3_PLUGIN;
constexpr const char* kInternal = "audio/x-ztmp3-internal";
constexpr const char* kRaw = "audio/x-ztmp3";

// A file that can't be opened fails the test but does not stop it: the caller gets an empty vector
// and carries on.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Takes the bytes in the machine's own order, which fits the s16le files written here on a
// little-endian host. An odd last byte is dropped: 9 bytes give 4 samples.
std::vector<int16_t> readSamples(const std::string& path) {
    const std::vector<uint8_t> bytes = readFile(path);
    std::vector<int16_t> samples(bytes.size() / 2);
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// The ASSERT leaves this helper only, not its caller: after a failed program the test is marked
// failed but goes on, and `out` keeps its old text.
void run(const std::string& program, const std::vector<std::string>& args, std::string* out = nullptr) {
    zt_test::ProgramRun r;
    r.program = program;
    r.args = args;
    r.built = false;
    const zt_test::ProgramResult result = zt_test::runProgram(r);
    ASSERT_TRUE(result.exitedWith(0)) << program << ": " << result.describe();
    if (out) *out = result.out;
}

// 16-bit PCM of an ffmpeg source.
std::vector<int16_t> ffmpegPcm(const std::string& folder, const std::string& source, int rate, int channels) {
    // The fixed name matters: Mp3Decoding::SetUp calls this function for the file it leaves behind
    // and then feeds source.raw to the MP3 encoder.
    const std::string file = folder + "/source.raw";
    run("ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", source, "-ac", std::to_string(channels), "-ar",
                   std::to_string(rate), "-f", "s16le", file});
    return readSamples(file);
}

// The Layer III frames of a file, behind an ID3v2 tag and up to a trailing
// tag.
std::vector<std::vector<uint8_t>> splitFrames(const std::vector<uint8_t>& file) {
    size_t at = 0;
    // An ID3v2 size is four bytes of 7 bits each and does not count the tag's own 10-byte header.
    // Size bytes 0, 0, 2, 1 mean 2 * 128 + 1 = 257, so the first frame is looked for at 267.
    if (file.size() >= 10 && std::memcmp(file.data(), "ID3", 3) == 0)
        at = 10 + ((size_t(file[6]) << 21) | (size_t(file[7]) << 14) | (size_t(file[8]) << 7) | file[9]);
    std::vector<std::vector<uint8_t>> frames;
    while (at + 4 <= file.size()) {
        int bitRate = 0, version = 0, rate = 0;
        bool padding = false;
        // The first bytes that are no frame header end the walk, which is how a trailing tag is
        // left out. A bit rate of 0 ends it too, as no frame length can be computed from it.
        if (!JMP3::parseFrameHeader(&file[at], &bitRate, &version, &rate, nullptr, &padding, nullptr) || !bitRate)
            break;
        int bytes = 0;
        JMP3::frameLength(rate, bitRate, version, nullptr, &bytes);
        // frameLength gives the length without padding. At 44100 Hz and 128 kbit/s that is 417
        // bytes, and a frame with the padding bit set takes 418; without the extra byte the next
        // header would be missed.
        const size_t len = size_t(bytes) + (padding ? 1 : 0);
        // A last frame cut off by the end of the file is left out, so the frames returned are
        // whole.
        if (at + len > file.size()) break;
        frames.emplace_back(file.begin() + at, file.begin() + at + len);
        at += len;
    }
    return frames;
}

SubstreamRecord recordOf(const std::vector<uint8_t>& frame, uint64_t sequence) {
    return SubstreamRecord::frame(sequence, ZTCI_PICFLAG_KEY, frame);
}

// ---- the module --------------------------------------------------------------

TEST(Mp3Module, ExportsItsTextsAndTwoFactories) {
    Module module(kPluginFile);
    const char* text = nullptr;
    ASSERT_EQ(module.get<ZTCIGetReleaseDescriptionFn>(ZTCI_EXPORT_GET_RELEASE_DESCRIPTION)(&text), ZTCI_RET_OK);
    EXPECT_STREQ(text, "MP3 CI version 0.0.0.1");
    const char** types = nullptr;
    ASSERT_EQ(module.get<ZTCIGetSupportedTypesFn>(ZTCI_EXPORT_GET_SUPPORTED_TYPES)(&types), ZTCI_RET_OK);
    // The list ends with a null pointer, and its entries carry the direction in front of the MIME
    // type. The factories below take the bare type.
    EXPECT_STREQ(types[0], "decoder/audio/x-ztmp3-internal");
    EXPECT_STREQ(types[1], "encoder/audio/x-ztmp3");
    EXPECT_EQ(types[2], nullptr);
    ZTCIInstance* p = nullptr;
    // Each factory refuses the type that belongs to the other direction.
    EXPECT_EQ(module.decoderFactory()(kRaw, ZTCI_API_VERSION, &p), ZTCI_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(module.encoderFactory()(kInternal, ZTCI_API_VERSION, &p), ZTCI_ERROR_NOT_SUPPORTED);
    // The type is matched without regard to case.
    ASSERT_EQ(module.decoderFactory()("AUDIO/X-ZTMP3-INTERNAL", ZTCI_API_VERSION, &p), ZTCI_RET_OK);
    Instance decoder(p);
    EXPECT_STREQ(p->szName, "MP3 CI Decoder");
    Description info(kInternal, 44100, 16, 2, 1152);
    // The first pass runs before the decoder is initialised and the second after it.
    // setInputAudioInfo is refused both times, so the refusal does not hang on the state, while
    // initAudio works once and then answers NOT_AVAILABLE.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(decoder.decoder().setInputAudioInfo(p, info.get()), ZTCI_ERROR_NOT_SUPPORTED);
        EXPECT_EQ(decoder.common().initAudio(p, info.get()), i == 0 ? ZTCI_RET_OK : ZTCI_ERROR_NOT_AVAILABLE);
    }
}

// ---- encoding ----------------------------------------------------------------

// An encoder of the module, started on a description of this layout.
class Encoder {
public:
    // Brings the instance up in the order init, setup, start. ASSERT macros return from the
    // function and can't be used in a constructor, so the result of start is kept for the test to
    // check through startResult().
    Encoder(const Module& module, unsigned rate, unsigned channels, unsigned samplings) {
        ZTCIInstance* p = nullptr;
        EXPECT_EQ(module.encoderFactory()(kRaw, ZTCI_API_VERSION, &p), ZTCI_RET_OK);
        m_poInstance = std::make_unique<Instance>(p);
        Description info(kRaw, rate, 16, channels, samplings);
        EXPECT_EQ(instance().common().initAudio(p, info.get()), ZTCI_RET_OK) << instance().lastError();
        EXPECT_EQ(instance().common().setup(p, ""), ZTCI_RET_OK);
        m_iStart = instance().encoder().start(p);
        // The frame is handed over once, still empty. encode() refills the same m_sFrame before
        // each call and the encoder reads it through this pointer, so the object must stay where
        // it is. After a failed start the call is expected to answer ZTCI_ERROR_FATAL.
        EXPECT_EQ(instance().encoder().setInputRawFrame(p, &m_sFrame), m_iStart ? ZTCI_ERROR_FATAL : ZTCI_RET_OK);
    }
    Instance& instance() { return *m_poInstance; }
    int startResult() const { return m_iStart; }

    // Codes one frame into a record of `allocated` bytes; answers the code
    // and the substream's bytes.
    int encode(std::vector<int16_t> pcm, unsigned channels, unsigned samplings, std::vector<uint8_t>& frame,
               uint32_t allocated = 4672, unsigned bytesPerSample = 2) {
        m_sFrame.dwChannels = channels;
        m_sFrame.dwSampleSize = bytesPerSample;
        m_sFrame.dwSamplings = samplings;
        // Points into the by-value parameter, so the samples last until this call returns. The
        // next call sets the pointer anew.
        m_sFrame.pData = reinterpret_cast<uint8_t*>(pcm.data());
        std::vector<uint8_t> record(allocated, 0);
        auto* bs = reinterpret_cast<ZTCIBitstream*>(record.data());
        // `allocated` counts the whole record, header included, and is the size the encoder checks
        // its room against.
        bs->dwAllocatedSize = allocated;
        const int code = instance().encoder().encodeFrame(instance().p, bs);
        // Cleared first, so the caller sees an empty frame both after an error code and after a
        // successful call whose substream holds no bytes yet.
        frame.clear();
        if (code == ZTCI_RET_STREAM) {
            EXPECT_EQ(bs->dwFormat, ZTCI_FMT_SUBSTREAM);
            EXPECT_EQ(bs->sData.sSubstream.dwNumPackets, 1u);
            const ZTCISubstreamDescriptor& s = bs->sData.sSubstream.asSubstreams[0];
            // The frame's bytes start 64 bytes into the record, counted from the record's first
            // byte and not from the descriptor.
            EXPECT_EQ(s.dwOffset, 64u);
            frame.assign(record.begin() + s.dwOffset, record.begin() + s.dwOffset + s.dwSize);
        }
        return code;
    }

private:
    std::unique_ptr<Instance> m_poInstance;
    ZTCIRawAudioFrame m_sFrame{};
    int m_iStart = 0;
};

struct EncodeCase {
    const char* source;
    int rate, channels;
    int bitRate;  // what LAME codes 128 kbit/s as at this rate
    // The number parseFrameHeader reports. Version 1 goes with 1152 samplings per frame, 2 and 3
    // with 576.
    int version;
};

// Covers the three versions, both frame sizes, and mono and stereo. The sources that start with
// "sine" are also decoded again and compared with the input.
const EncodeCase kEncodes[] = {
    {"sine=frequency=1000:duration=3", 44100, 2, 128000, 1},
    {"anoisesrc=duration=3:amplitude=0.3:color=pink", 44100, 2, 128000, 1},
    {"sine=frequency=1000:duration=3", 48000, 2, 128000, 1},
    {"anoisesrc=duration=3:amplitude=0.3", 22050, 1, 128000, 2},
    {"sine=frequency=1000:duration=3", 8000, 1, 64000, 3},
};

class Mp3Encoding : public ::testing::TestWithParam<EncodeCase> {
protected:
    zt_test::TempDir m_oFolder{"mp3-encode"};
};

TEST_P(Mp3Encoding, FfprobeReadsTheFramesTheEncoderWrote) {
    const EncodeCase& c = GetParam();
    const unsigned samplings = c.version == 1 ? 1152 : 576;
    const std::vector<int16_t> pcm = ffmpegPcm(m_oFolder.path(), c.source, c.rate, c.channels);
    Module module(kPluginFile);
    Encoder encoder(module, c.rate, c.channels, samplings);
    ASSERT_EQ(encoder.startResult(), ZTCI_RET_OK) << encoder.instance().lastError();

    std::vector<uint8_t> file, frame;
    std::vector<size_t> sizes;
    int frameBytes = 0;
    JMP3::frameLength(c.rate, c.bitRate, c.version, nullptr, &frameBytes);
    // Counts samples over all channels: 1152 samplings in stereo are 2304 values.
    const size_t step = size_t(samplings) * c.channels;
    // Samples that don't fill a last whole frame are not coded. Three seconds at 44100 Hz are
    // 132300 samplings, which makes 114 frames of 1152 and a rest.
    for (size_t at = 0; at + step <= pcm.size(); at += step) {
        ASSERT_EQ(encoder.encode(std::vector<int16_t>(pcm.begin() + at, pcm.begin() + at + step), c.channels, samplings,
                                 frame),
                  ZTCI_RET_STREAM)
            << encoder.instance().lastError();
        // The coder holds back its first input, so early calls may succeed without bytes. Once a
        // frame has come out, an empty one would mean a gap in the stream.
        if (frame.empty()) {
            EXPECT_TRUE(sizes.empty()) << "empty substreams come first only";
            continue;
        }
        // The two lengths differ by the padding byte: 417 or 418 at 44100 Hz and 128 kbit/s.
        ASSERT_TRUE(int(frame.size()) == frameBytes || int(frame.size()) == frameBytes + 1) << frame.size();
        int bitRate = 0, version = 0, rate = 0, channels = 0;
        ASSERT_TRUE(JMP3::parseFrameHeader(frame.data(), &bitRate, &version, &rate, &channels, nullptr, nullptr));
        EXPECT_EQ(bitRate, c.bitRate);
        EXPECT_EQ(version, c.version);
        EXPECT_EQ(rate, c.rate);
        EXPECT_EQ(channels, c.channels);
        sizes.push_back(frame.size());
        file.insert(file.end(), frame.begin(), frame.end());
    }
    // Up to three calls may yield nothing: with 114 input frames at least 111 must come out. The
    // subtraction is unsigned, so a source of fewer than four frames wraps to a huge number and
    // fails here as well.
    ASSERT_GT(sizes.size(), pcm.size() / step - 4);
    const std::string path = m_oFolder.path() + "/ours.mp3";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // ffprobe opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());

    std::string out;
    run("ffprobe",
        {"-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels,bit_rate", "-of", "csv=p=0", path},
        &out);
    // One row in the order of the entries asked for, such as "mp3,44100,2,128000".
    EXPECT_EQ(out, "mp3," + std::to_string(c.rate) + "," + std::to_string(c.channels) + "," +
                       std::to_string(c.bitRate) + "\n");
    run("ffprobe",
        {"-v", "error", "-show_frames", "-show_entries", "frame=pkt_size,nb_samples", "-of", "csv=p=0", path}, &out);
    // Builds one row per frame written, for example "418,1152". A frame that ffprobe skipped,
    // merged or split would change the rows.
    std::ostringstream expected;
    for (size_t s : sizes) expected << s << "," << samplings << "\n";
    EXPECT_EQ(out, expected.str()) << "every frame read as one frame of its own size";

    // The tone survives: ffmpeg's decode of our frames is the input, delayed.
    if (std::string(c.source).rfind("sine", 0) == 0) {
        run("ffmpeg", {"-nostdin", "-v", "error", "-y", "-i", path, "-f", "s16le", m_oFolder.path() + "/back.raw"});
        const std::vector<int16_t> back = readSamples(m_oFolder.path() + "/back.raw");
        // Cutting 4000 samplings off both ends removes the coder's start and the input it may
        // still hold at the end. alignedSnr shifts by 4000 samplings at most, which is enough here
        // because a steady 1 kHz tone matches again after whole periods (441 samplings at 44100
        // Hz). Noise has no such repeat.
        const std::vector<int16_t> tail(pcm.begin() + 4000 * c.channels, pcm.end() - 4000 * c.channels);
        // The coding is lossy, so the bar lies far below the 60 and 40 dB asked when two decoders
        // read the same file.
        EXPECT_GT(alignedSnr(back, tail, c.channels), 15.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, Mp3Encoding, ::testing::ValuesIn(kEncodes));

TEST(Mp3Encoder, RefusesFramesOfAnotherSizeOrLayoutAndRecordsTooSmall) {
    Module module(kPluginFile);
    Encoder encoder(module, 44100, 2, 1152);
    std::vector<uint8_t> frame;
    // The coder was started for 1152 samplings, and a frame of 576 is refused and not buffered.
    // The refusals in this test leave the encoder usable, as the accepted call further down shows.
    EXPECT_EQ(encoder.encode(std::vector<int16_t>(576 * 2), 2, 576, frame), ZTCI_ERROR_NO_SPACE);
    EXPECT_EQ(encoder.instance().lastError(),
              "Size of the frame is not correct. Frame size is 576 and frame size must be 1152");
    // A mono frame is half of what the stereo coder would read.
    EXPECT_EQ(encoder.encode(std::vector<int16_t>(1152), 1, 1152, frame, 4672), ZTCI_ERROR_NO_SPACE);
    // The smallest record accepted is as large as the frame's PCM: 1152 samplings * 2 channels * 2
    // bytes = 4608. One byte less is refused, however small the coded frame would be.
    EXPECT_EQ(encoder.encode(std::vector<int16_t>(1152 * 2), 2, 1152, frame, 4607), ZTCI_ERROR_NO_SPACE);
    EXPECT_EQ(encoder.encode(std::vector<int16_t>(1152 * 2), 2, 1152, frame, 4608), ZTCI_RET_STREAM);
    Encoder low(module, 8000, 1, 576);
    // The same bound for the small layout: 576 samplings * 1 channel * 2 bytes = 1152.
    EXPECT_EQ(low.encode(std::vector<int16_t>(576), 1, 576, frame, 1151), ZTCI_ERROR_NO_SPACE);
    EXPECT_EQ(low.encode(std::vector<int16_t>(576), 1, 576, frame, 1152), ZTCI_RET_STREAM);
    EXPECT_EQ(low.instance().state(), unsigned(ZTCI_ST_RUNNING));
}

TEST(Mp3Encoder, RefusesRatesMpegAudioDoesNotHaveAndRestartsAsANewStream) {
    Module module(kPluginFile);
    ZTCIInstance* p = nullptr;
    ASSERT_EQ(module.encoderFactory()(kRaw, ZTCI_API_VERSION, &p), ZTCI_RET_OK);
    Instance odd(p);
    // 44000 Hz is no MPEG audio rate, and it is turned down at init, before any coder is started.
    Description info(kRaw, 44000, 16, 2, 1152);
    EXPECT_EQ(odd.common().initAudio(p, info.get()), ZTCI_ERROR_BAD_FORMAT);

    // Every start opens a new coder: the stream begins again with the
    // coder's delay, and LAME (which takes its settings once) is not asked
    // twice.
    Encoder encoder(module, 44100, 2, 1152);
    std::vector<uint8_t> frame;
    for (int round = 0; round < 2; ++round) {
        std::vector<size_t> sizes;
        for (int i = 0; i < 6; ++i) {
            // 2304 values of 1000 are one stereo frame of 1152 samplings.
            ASSERT_EQ(encoder.encode(std::vector<int16_t>(2304, 1000), 2, 1152, frame), ZTCI_RET_STREAM)
                << encoder.instance().lastError();
            sizes.push_back(frame.size());
        }
        // A round's first call must come back empty. In the second round this shows that the coder
        // was opened anew, since one that had kept running would have bytes to give at once.
        EXPECT_EQ(sizes[0], 0u) << round;
        EXPECT_GE(sizes[5], 417u) << round;
        // The input frame is not handed over again after the restart, so its registration has to
        // survive stop and start.
        ASSERT_EQ(encoder.instance().encoder().stop(encoder.instance().p), ZTCI_RET_OK);
        ASSERT_EQ(encoder.instance().encoder().start(encoder.instance().p), ZTCI_RET_OK);
    }
}

// ---- decoding ----------------------------------------------------------------

struct DecodeCase {
    // Serves as the file name and as the test's name suffix, so it must be unique and hold only
    // letters, digits and underscores, as gtest demands.
    const char* name;
    const char* maker;  // "lame" or "ffmpeg"
    int rate, channels;
};

const DecodeCase kDecodes[] = {
    {"lame_stereo_44k", "lame", 44100, 2},
    {"ffmpeg_stereo_44k", "ffmpeg", 44100, 2},
    {"lame_mono_22k", "lame", 22050, 1},
};

class Mp3Decoding : public ::testing::TestWithParam<DecodeCase> {
protected:
    // Makes the source samples, codes them with the peer named in the case, and then sets up a
    // folder from which the host can load the plug-in.
    void SetUp() override {
        const DecodeCase& c = GetParam();
        const std::string dir = m_oFolder.path();
        // The part before the bar is the left channel and the part after it the right. They carry
        // different tones, so swapped or mixed channels would spoil the comparison. The amplitudes
        // add up to 0.6 and 0.45, which stays clear of clipping. For the mono case ffmpeg mixes
        // the two down.
        const std::string source =
            "aevalsrc=exprs=0.4*sin(2*PI*440*t)+0.2*sin(2*PI*3150*t)|0.35*sin(2*PI*660*t+1)+0.1*sin(2*PI*7000*t)"
            ":s=" +
            std::to_string(c.rate) + ":d=4";
        // Called for the source.raw it leaves in the folder; the samples it returns are not
        // needed.
        ffmpegPcm(dir, source, c.rate, c.channels);
        m_sFile = dir + "/" + c.name + ".mp3";
        if (std::string(c.maker) == "lame") {
            // Raw input has no header, so lame must be told the layout. It takes the rate in kHz,
            // hence the division: 22050 becomes 22.05.
            run("lame",
                {"--quiet", "-r", "-s", std::to_string(c.rate / 1000.0), "--bitwidth", "16", "--signed",
                 "--little-endian", "-m", c.channels == 2 ? "j" : "m", "-b", "128", dir + "/source.raw", m_sFile});
        } else {
            run("ffmpeg",
                {"-nostdin", "-v", "error", "-y", "-f", "s16le", "-ar", std::to_string(c.rate), "-ac",
                 std::to_string(c.channels), "-i", dir + "/source.raw", "-c:a", "libmp3lame", "-b:a", "128k", m_sFile});
        }
        // The loader is given a folder, not a file, so the plug-in is linked into it before the
        // load. The link stores the path as given, so ZTCI_MP3_PLUGIN has to be an absolute path.
        std::filesystem::create_symlink(kPluginFile, std::filesystem::path(dir) / "ZTCI_MP3.so");
        m_oLoader.load(dir);
    }

    // Every frame of the file through the host's decoder; the samples of
    // every picture one after the other.
    std::vector<int16_t> decodeThroughHost(const std::vector<std::vector<uint8_t>>& frames) {
        const DecodeCase& c = GetParam();
        // Rates from 32000 Hz up are MPEG-1 with 1152 samplings per frame; the lower ones have
        // 576.
        const unsigned samplings = c.rate >= 32000 ? 1152 : 576;
        std::unique_ptr<zt_ci::AudioDecoder> decoder = m_oLoader.createAudioDecoder(kInternal);
        // ASSERT macros need a function without a return value, so the failure is recorded by hand
        // and an empty result returned.
        if (!decoder) {
            ADD_FAILURE() << "no decoder for " << kInternal;
            return {};
        }
        zt_ci::ZTAudioInfo info;
        info.setSamplingRate(c.rate);
        info.setBitsPerSample(16);
        info.setNumberOfChannels(static_cast<uint16_t>(c.channels));
        info.setSamplingsPerFrame(samplings);
        info.setMIMEType(kInternal);
        EXPECT_EQ(decoder->init(info), ZTCI_RET_OK);
        EXPECT_EQ(decoder->setup(""), ZTCI_RET_OK);
        zt_ci::RawAudioFrameFormat format;
        EXPECT_EQ(decoder->getFrameFormat(format), ZTCI_RET_OK);
        zt_ci::RawAudioFrame frame(format, true);
        // The one frame is registered before start and filled again by later calls, so the loop
        // copies the samples out before it decodes the next record.
        EXPECT_EQ(decoder->setOutputRawFrame(&frame), ZTCI_RET_OK);
        EXPECT_EQ(decoder->start(), ZTCI_RET_OK);
        std::vector<int16_t> out;
        uint64_t sequence = 0;
        bool pictures = false;
        for (const auto& f : frames) {
            SubstreamRecord r = recordOf(f, sequence++);
            const int code = decoder->decodeFrame(zt_ci::ConstBitstream(r.header()));
            // The decoder may need some frames before it gives samples. Such a call must report 0
            // samplings and may not come after the first picture.
            if (code == ZTCI_RET_PREROLL) {
                EXPECT_FALSE(pictures) << "prerolls come first only";
                EXPECT_EQ(frame.dwSamples, 0u);
                continue;
            }
            // The sequence number has already moved on, so the message subtracts one to name the
            // frame that failed.
            EXPECT_EQ(code, ZTCI_RET_PICTURE) << "frame " << sequence - 1;
            if (code != ZTCI_RET_PICTURE) break;
            pictures = true;
            EXPECT_EQ(frame.dwSamples, samplings);
            EXPECT_EQ(frame.dwChannels, unsigned(c.channels));
            EXPECT_EQ(frame.dwBytesPerSample, 16u);
            const int16_t* samples = reinterpret_cast<const int16_t*>(frame.data);
            // dwSamples counts samplings of one channel, so a stereo frame of 1152 adds 2304
            // values.
            out.insert(out.end(), samples, samples + frame.dwSamples * c.channels);
        }
        EXPECT_EQ(decoder->stop(), ZTCI_RET_OK);
        return out;
    }

    // Declared before the loader and therefore destroyed after it, so the folder object outlives
    // the loader that took its plug-in from there.
    zt_test::TempDir m_oFolder{"mp3-decode"};
    CodecInterfaceLoader m_oLoader;
    std::string m_sFile;
};

TEST_P(Mp3Decoding, MatchesLameAndFfmpegDecodingTheSameFile) {
    const DecodeCase& c = GetParam();
    const std::vector<std::vector<uint8_t>> frames = splitFrames(readFile(m_sFile));
    // Guards against a walk that stopped early and left little to compare. At 44100 Hz the four
    // seconds make about 153 frames and more than 114 are asked for.
    ASSERT_GT(frames.size(), size_t(3 * c.rate / 1152));
    const std::vector<int16_t> ours = decodeThroughHost(frames);

    const std::string dir = m_oFolder.path();
    // The -t option leaves out the WAV header, so the output is bare samples that readSamples can
    // take.
    run("lame", {"--quiet", "--decode", "-t", m_sFile, dir + "/lame.raw"});
    run("ffmpeg", {"-nostdin", "-v", "error", "-y", "-i", m_sFile, "-f", "s16le", dir + "/ffmpeg.raw"});
    // alignedSnr shifts our samples only, so ours may start up to 4000 samplings later than the
    // reference but not earlier.
    const double snrLame = alignedSnr(ours, readSamples(dir + "/lame.raw"), c.channels);
    const double snrFfmpeg = alignedSnr(ours, readSamples(dir + "/ffmpeg.raw"), c.channels);
    EXPECT_GE(snrLame, 60.0);
    EXPECT_GE(snrFfmpeg, 40.0);
    // Puts the measured figures into the test report, where a slow loss of quality shows before a
    // bar is missed.
    RecordProperty("snr_lame", std::to_string(snrLame));
    RecordProperty("snr_ffmpeg", std::to_string(snrFfmpeg));
}

TEST_P(Mp3Decoding, TruncatedAndCorruptedFramesGiveErrorsAndEmptyFrames) {
    const DecodeCase& c = GetParam();
    std::vector<std::vector<uint8_t>> frames = splitFrames(readFile(m_sFile));
    ASSERT_GT(frames.size(), 40u);
    frames.resize(40);
    Module module(kPluginFile);
    ZTCIInstance* p = nullptr;
    ASSERT_EQ(module.decoderFactory()(kInternal, ZTCI_API_VERSION, &p), ZTCI_RET_OK);
    Instance decoder(p);
    const unsigned samplings = c.rate >= 32000 ? 1152 : 576;
    Description info(kInternal, c.rate, 16, c.channels, samplings);
    ASSERT_EQ(decoder.common().initAudio(p, info.get()), ZTCI_RET_OK);
    ASSERT_EQ(decoder.common().setup(p, ""), ZTCI_RET_OK);
    // Exactly the frame the format asks for, so that the sanitizer sees a
    // write past it.
    std::vector<int16_t> buffer(size_t(samplings) * c.channels);
    ZTCIRawAudioFrame frame{};
    frame.pData = reinterpret_cast<uint8_t*>(buffer.data());
    ASSERT_EQ(decoder.decoder().setOutputRawFrame(p, &frame), ZTCI_RET_OK);
    ASSERT_EQ(decoder.decoder().start(p), ZTCI_RET_OK);
    // The fixed seed makes the damage the same on each run.
    unsigned seed = 11, errors = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        // A copy is damaged, because the stereo part below needs the first frames intact.
        std::vector<uint8_t> f = frames[i];
        // One frame in four is cut to half its length plus one byte: 418 bytes become 210.
        if (i % 4 == 1) f.resize(f.size() / 2 + 1);
        // Another in four has each third byte overwritten, starting with byte 0, so the header is
        // hit too. The remaining frames stay whole, but Layer III frames may draw on data of
        // earlier ones, so the result is not tied to the index.
        if (i % 4 == 2)
            for (size_t k = 0; k < f.size(); k += 3)
                f[k] = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
        SubstreamRecord r = recordOf(f, i);
        // A count no frame can have. If it were still there after the call, the decoder would not
        // have written the field.
        frame.dwSamplings = 999;
        const int code = decoder.decoder().decodeFrame(p, r.header());
        if (code == ZTCI_RET_PICTURE) {
            // A damaged header may well read as a frame of another version.
            EXPECT_TRUE(frame.dwSamplings == samplings || frame.dwSamplings == samplings / 2) << frame.dwSamplings;
            continue;
        }
        EXPECT_TRUE(code == ZTCI_RET_PREROLL || code == ZTCI_ERROR_ILL_DATA) << code;
        EXPECT_EQ(frame.dwSamplings, 0u) << "no stale samplings after a frame without samples";
        if (code == ZTCI_ERROR_ILL_DATA) {
            ++errors;
            EXPECT_EQ(frame.wFlags & ZTCI_PICFLAG_EMPTY, unsigned(ZTCI_PICFLAG_EMPTY));
        }
    }
    // The decoder's own counter must agree with the ILL_DATA answers seen here; prerolls do not
    // count as corrupted.
    EXPECT_EQ(decoder.probe("iwKAR_ztci_Nr_Corrupted_Pics"), errors);

    // A description of one channel less than the stream: the host's frame
    // holds half a frame, and nothing is written past it.
    if (c.channels == 2) {
        ZTCIInstance* q = nullptr;
        ASSERT_EQ(module.decoderFactory()(kInternal, ZTCI_API_VERSION, &q), ZTCI_RET_OK);
        Instance mono(q);
        Description half(kInternal, c.rate, 16, 1, samplings);
        ASSERT_EQ(mono.common().initAudio(q, half.get()), ZTCI_RET_OK);
        ASSERT_EQ(mono.common().setup(q, ""), ZTCI_RET_OK);
        // Room for 1152 samples, while a decoded stereo frame has 2304.
        std::vector<int16_t> small(samplings);
        ZTCIRawAudioFrame out{};
        out.pData = reinterpret_cast<uint8_t*>(small.data());
        ASSERT_EQ(mono.decoder().setOutputRawFrame(q, &out), ZTCI_RET_OK);
        ASSERT_EQ(mono.decoder().start(q), ZTCI_RET_OK);
        int refused = 0;
        for (size_t i = 0; i < 6; ++i) {
            SubstreamRecord r = recordOf(frames[i], i);
            const int code = mono.decoder().decodeFrame(q, r.header());
            // No picture is acceptable here: a frame either gives no samples yet or is refused for
            // lack of room.
            EXPECT_TRUE(code == ZTCI_ERROR_NO_SPACE || code == ZTCI_RET_PREROLL) << code;
            refused += code == ZTCI_ERROR_NO_SPACE;
        }
        // Of the six frames at most two may be prerolls.
        EXPECT_GE(refused, 4) << "all but an Info frame";
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Mp3Decoding, ::testing::ValuesIn(kDecodes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
