// Real PCM audio made by Debian's ffmpeg (tests/media: wave files and
// ffmpeg's own decode of each as raw samples), cut into frames, carried in
// the plug-in's bitstreams and decoded through the codec-interface host:
// the host finds ZTCI_PCM.so, lists its types, creates its decoder for the
// internal type, and the frames it writes are ffmpeg's samples byte for
// byte. The same frames encoded by the plug-in's own encoder decode to the
// same bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "AudioInfo.h"
#include "Bitstream.h"
#include "CodecInterfaceLoader.h"
#include "pcm_module.h"
#include "private_registry.h"
#include "tests/support/temp_dir.h"

using namespace pcm_test;

namespace {

// Spelled out again here instead of being taken from PCMTypes.h, so a change of the plug-in's type
// string makes these tests fail.
constexpr const char* kInternal = "audio/x-ztpcm-internal";

// Failures are recorded with EXPECT because a function that returns a value cannot use ASSERT: a
// missing file gives a failure and an empty vector, and the caller goes on. The istreambuf
// iterators keep whitespace bytes, which formatted reading would drop.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The format and the samples of a PCM wave file, walked chunk by chunk.
struct Wave {
    WAVEFORMATEX format{};
    std::vector<uint8_t> samples;
};

// Starts behind the 12-byte RIFF header and steps from chunk to chunk, so chunks other than "fmt "
// and "data" may stand anywhere between them.
Wave readWave(const std::string& path) {
    const std::vector<uint8_t> file = readFile(path);
    Wave wave;
    EXPECT_GE(file.size(), 12u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
    size_t at = 12;
    while (at + 8 <= file.size()) {
        const std::string id(file.begin() + at, file.begin() + at + 4);
        uint32_t size = 0;
        std::memcpy(&size, file.data() + at + 4, 4);
        const size_t body = at + 8;
        // A chunk that claims more bytes than the file has ends the walk, before anything is
        // copied from it.
        if (body + size > file.size()) break;
        // At most 16 bytes are copied, the part of WAVEFORMATEX up to wBitsPerSample; cbSize stays
        // zero. A shorter chunk is copied only as far as it goes.
        if (id == "fmt ") std::memcpy(&wave.format, file.data() + body, std::min<size_t>(size, 16));
        if (id == "data") wave.samples.assign(file.begin() + body, file.begin() + body + size);
        // RIFF chunks are padded to an even length, and the pad byte is not counted in the size: a
        // 5-byte chunk at 12 has its body at 20 and the next chunk at 26.
        at = body + size + (size & 1);
    }
    EXPECT_EQ(wave.format.wFormatTag, WAVE_FORMAT_PCM) << path;
    return wave;
}

// The description a recorder stream of this wave would come with.
zt_ci::ZTAudioInfo describe(const Wave& wave, unsigned samplingsPerFrame) {
    zt_ci::ZTAudioInfo info;
    EXPECT_TRUE(info.initFromWaveFormatEx(&wave.format));
    // The decoder refuses descriptions of another type at init; the encoder's test replaces this
    // with the raw type afterwards.
    info.setMIMEType(kInternal);
    // A wave header knows no frame length, so it comes from the stream table.
    info.setSamplingsPerFrame(samplingsPerFrame);
    return info;
}

// The name is both the base name of the .wav and .raw files and the suffix of the test's name.
struct Stream {
    const char* name;
    unsigned samplingsPerFrame;  // 20 to 26 ms
    unsigned rate, channels, bits;
};

// The rows cover one and two bytes per sample, mono and stereo, so one sampling of all channels
// takes 1, 2 or 4 bytes.
const Stream kStreams[] = {
    {"s16_mono_8k", 160, 8000, 1, 16},    {"s16_stereo_48k", 1152, 48000, 2, 16}, {"u8_mono_16k", 320, 16000, 1, 8},
    {"u8_stereo_44k", 1024, 44100, 2, 8}, {"s16_stereo_22k", 480, 22050, 2, 16},
};

class PcmThroughHost : public ::testing::TestWithParam<Stream> {
protected:
    // The folder gets a link to this one plug-in, so the loader finds a single module and the
    // tests can address it by index 0.
    void SetUp() override {
        std::filesystem::create_symlink(kPlugin, std::filesystem::path(m_oFolder.path()) / "ZTCI_PCM.so");
        m_oLoader.load(m_oFolder.path());
        const std::string base = std::string(ZT_MEDIA_DIR "/audio/") + GetParam().name;
        m_oWave = readWave(base + ".wav");
        m_abReference = readFile(base + ".raw");
    }

    // Decodes the bitstreams through the host's decoder and answers the
    // samples of every frame, one after the other.
    std::vector<uint8_t> decodeThroughHost(zt_ci::ZTAudioInfo& info, std::vector<std::vector<uint8_t>>& records) {
        std::unique_ptr<zt_ci::AudioDecoder> decoder = m_oLoader.createAudioDecoder(kInternal);
        if (!decoder) {
            ADD_FAILURE() << "no decoder for " << kInternal;
            return {};
        }
        EXPECT_STREQ(decoder->getName(), "PCM CI Decoder");
        EXPECT_EQ(decoder->init(info), ZTCI_RET_OK);
        EXPECT_EQ(decoder->setup(""), ZTCI_RET_OK);
        // The format can be asked for from READY on, hence after setup; the output frame is then
        // built from it and handed over before the first decode.
        zt_ci::RawAudioFrameFormat format;
        EXPECT_EQ(decoder->getFrameFormat(format), ZTCI_RET_OK);
        EXPECT_EQ(format.dwFormat, zt_ci::kNoAudioFormat);
        EXPECT_EQ(format.dwSamplesPerFrame, GetParam().samplingsPerFrame);
        EXPECT_EQ(format.dwChannels, GetParam().channels);
        EXPECT_EQ(format.dwBytesPerSample, GetParam().bits / 8);
        zt_ci::RawAudioFrame frame(format, true);
        EXPECT_EQ(decoder->setOutputRawFrame(&frame), ZTCI_RET_OK);
        EXPECT_EQ(decoder->start(), ZTCI_RET_OK);
        std::vector<uint8_t> out;
        // Bytes of one sampling over all channels, 4 for 16-bit stereo. It is worked out from the
        // table since the decoded frame's dwBytesPerSample holds bits, 16 and not 2.
        const unsigned sampling = GetParam().channels * (GetParam().bits / 8);
        for (auto& record : records) {
            zt_ci::ConstBitstream bs(reinterpret_cast<const ZTCIBitstream*>(record.data()));
            const int code = decoder->decodeFrame(bs);
            EXPECT_EQ(code, ZTCI_RET_PICTURE) << "frame " << bs.getSequenceNumber();
            // After a refused frame there are no new samples to collect; the caller's comparison
            // then fails on the shortened output.
            if (code != ZTCI_RET_PICTURE) break;
            EXPECT_EQ(frame.qwTimestamp, bs.getTimestamp());
            EXPECT_EQ(frame.dwChannels, GetParam().channels);
            EXPECT_EQ(frame.dwBytesPerSample, GetParam().bits) << "decoders write the bits per sample";
            // Takes as many samplings as the decoder reported, not the frame's full size, because
            // the last frame of a stream is a short one.
            out.insert(out.end(), frame.data, frame.data + frame.dwSamples * sampling);
        }
        EXPECT_EQ(decoder->stop(), ZTCI_RET_OK);
        return out;
    }

    // Declared before the loader and therefore destroyed after it, so the folder object outlives
    // the loader that read from it.
    zt_test::TempDir m_oFolder{"pcm-host"};
    CodecInterfaceLoader m_oLoader;
    Wave m_oWave;
    std::vector<uint8_t> m_abReference;
};

TEST_P(PcmThroughHost, HostFindsThePluginAndListsItsTypes) {
    ASSERT_EQ(m_oLoader.getDllCount(), 1u);
    EXPECT_EQ(m_oLoader.getSupportedTypes(0),
              (std::vector<std::string>{"decoder/audio/x-ztpcm-internal", "encoder/audio/x-ztpcm"}));
    // The type is matched without regard to case.
    EXPECT_TRUE(m_oLoader.isTypeSupported("DECODER/audio/x-ztpcm-internal", 0));
    EXPECT_EQ(m_oLoader.createAudioDecoder("audio/x-ztpcm"), nullptr) << "decoders take the internal type only";
}

TEST_P(PcmThroughHost, FramesWrappedByHandDecodeToFfmpegsSamples) {
    const Stream& s = GetParam();
    ASSERT_EQ(m_oWave.format.nChannels, s.channels);
    ASSERT_EQ(m_oWave.format.nSamplesPerSec, s.rate);
    ASSERT_EQ(m_oWave.format.wBitsPerSample, s.bits);
    zt_ci::ZTAudioInfo info = describe(m_oWave, s.samplingsPerFrame);
    // For s16_mono_8k this is 160 * 1 * 2 = 320 bytes, for s16_stereo_48k 1152 * 2 * 2 = 4608.
    const size_t frameBytes = size_t(s.samplingsPerFrame) * s.channels * (s.bits / 8);
    // Guards the media files: without a remainder the short last frame would go untested.
    ASSERT_NE(m_oWave.samples.size() % frameBytes, 0u) << "the stream ends in a part of a frame";

    std::vector<std::vector<uint8_t>> records;
    uint64_t sequence = 0;
    for (size_t at = 0; at < m_oWave.samples.size(); at += frameBytes, ++sequence) {
        const size_t n = std::min(frameBytes, m_oWave.samples.size() - at);
        // The samples start at 64, behind the 48-byte header and the 16 bytes of count, reserved
        // word, offset and size. Sequence numbers rise by one from 0, so the decoder sees no gap.
        SubstreamRecord r(static_cast<uint32_t>(64 + n), sequence, ZTCI_PICFLAG_KEY, 64, static_cast<uint32_t>(n));
        // Replaces the record's default time stamp; decodeThroughHost checks that the decoder
        // passes it on.
        r.header()->qwTimestamp = 900000000 + sequence * 20000;
        std::memcpy(r.bytes.data() + 64, m_oWave.samples.data() + at, n);
        records.push_back(std::move(r.bytes));
    }
    const std::vector<uint8_t> decoded = decodeThroughHost(info, records);
    // The sizes are asserted first, so a lost or extra frame is reported as a length and not as
    // differing samples.
    ASSERT_EQ(decoded.size(), m_abReference.size());
    EXPECT_TRUE(decoded == m_abReference) << "the decoded samples differ from ffmpeg's";
}

TEST_P(PcmThroughHost, EncodedByThePluginDecodesToTheSameBytes) {
    const Stream& s = GetParam();
    Module module;
    ZTCIInstance* p = nullptr;
    ASSERT_EQ(module.encoderFactory()("audio/x-ztpcm", ZTCI_API_VERSION, &p), ZTCI_RET_OK);
    // Releases the instance on every way out of the test. It is declared after the module, so the
    // release runs before the module is closed.
    Instance encoder(p);
    zt_ci::ZTAudioInfo raw = describe(m_oWave, s.samplingsPerFrame);
    raw.setMIMEType("audio/x-ztpcm");
    ASSERT_EQ(encoder.common().initAudio(p, raw.getZTCIAudioInfoPtr()), ZTCI_RET_OK) << encoder.lastError();
    const ZTCIAudioInfo* out = nullptr;
    ASSERT_EQ(static_cast<const ZTCIAudioCommonFunctions*>(p->psInfoFunctions)->getOutputAudioInfo(p, &out),
              ZTCI_RET_OK);
    // The host's view of the encoder's own output description. It sizes the bitstreams below and
    // later initialises the decoder, so it has to be complete enough for both.
    zt_ci::ZTAudioInfo internal(out, nullptr, nullptr, 0);
    EXPECT_STREQ(internal.getMIMEType(), kInternal);
    ASSERT_EQ(encoder.common().setup(p, ""), ZTCI_RET_OK);
    ASSERT_EQ(encoder.encoder().start(p), ZTCI_RET_OK);

    const unsigned sampling = s.channels * (s.bits / 8);
    std::vector<std::vector<uint8_t>> records;
    for (size_t at = 0; at < m_oWave.samples.size(); at += size_t(s.samplingsPerFrame) * sampling) {
        ZTCIRawAudioFrame frame{};
        // The byte position serves as a time stamp that differs from frame to frame.
        frame.qwTimestamp = at;
        frame.dwChannels = s.channels;
        frame.dwSampleSize = s.bits / 8;
        // The last frame carries just the samplings that are left, counted over all channels.
        frame.dwSamplings =
            static_cast<uint32_t>(std::min<size_t>(s.samplingsPerFrame, (m_oWave.samples.size() - at) / sampling));
        frame.pData = m_oWave.samples.data() + at;
        // The frame is a local of this loop pass, so it is handed over anew before each
        // encodeFrame.
        ASSERT_EQ(encoder.encoder().setInputRawFrame(p, &frame), ZTCI_RET_OK);
        std::vector<uint8_t> record(internal.getNomMaxBitstreamSize(), 0);
        // The encoder measures its room by this header field, so it must be set before the call.
        reinterpret_cast<ZTCIBitstream*>(record.data())->dwAllocatedSize = static_cast<uint32_t>(record.size());
        ASSERT_EQ(encoder.encoder().encodeFrame(p, reinterpret_cast<ZTCIBitstream*>(record.data())), ZTCI_RET_STREAM)
            << encoder.lastError();
        // The record keeps its full allocated size even for the short last frame; the decoder goes
        // by the size in the substream descriptor.
        records.push_back(std::move(record));
    }
    const std::vector<uint8_t> decoded = decodeThroughHost(internal, records);
    EXPECT_TRUE(decoded == m_oWave.samples) << "the round trip changed the samples";
    EXPECT_TRUE(decoded == m_abReference);
}

INSTANTIATE_TEST_SUITE_P(Streams, PcmThroughHost, ::testing::ValuesIn(kStreams),
                         [](const ::testing::TestParamInfo<Stream>& info) { return std::string(info.param.name); });

}  // namespace
