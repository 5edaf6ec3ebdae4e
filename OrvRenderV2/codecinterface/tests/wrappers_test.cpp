// The host wrappers over real plug-in instances: out-parameters on success
// and failure, probe lists, release, the audio decoder and its raw audio
// records, the scalability extractor and the raw converter.
#include <gtest/gtest.h>

#include <cstring>

#include "CodecInterfaceLoader.h"
#include "tests/support/jlog_capture.h"

using zt_test::JLogCapture;
#include "plugin_folder.h"
#include "private_registry.h"

using namespace cihost_test;

namespace {

// Members are built in declaration order, so the plug-in folder exists before the loader is given
// its path. They are destroyed in reverse, the loader first and the folder last; keep m_poFolder
// ahead of m_oLoader.
class Wrappers : public ::testing::Test {
protected:
    Wrappers()
        : m_poFolder(pluginFolder({{"ZTCIHostSynth.so", kSynth}, {"ZTCIHostRawConverter.so", kRawConverter}})),
          m_oLoader(m_poFolder->str()) {}

    std::unique_ptr<TempFolder> m_poFolder;
    // Arms named faults: set(name) turns one on and set(name, false) turns it off. Its hooks also
    // count live instances and releases.
    SynthFaults m_oFaults;
    CodecInterfaceLoader m_oLoader;
};

// A text with n semicolons gives n + 1 names, empty ones included: ";;" gives three empty names
// and "" gives one.
TEST(ProbeList, SplitsAtEverySemicolon) {
    struct Case {
        const char* text;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"iA;iB;iC", {"iA", "iB", "iC"}},
        {"iOnly", {"iOnly"}},
        {"", {""}},
        {"iA;", {"iA", ""}},
        {";iA", {"", "iA"}},
        {";;", {"", "", ""}},
    };
    for (const Case& c : cases) {
        // The first entry shows that splitProbeList appends. It is erased before the comparison,
        // so if the vector had been cleared, the erase would take a real name and the check would
        // fail.
        std::vector<std::string> names{"kept"};
        zt_ci::splitProbeList(c.text, names);
        names.erase(names.begin());
        EXPECT_EQ(names, c.names) << '"' << c.text << '"';
    }
    // Null text adds nothing, unlike the empty text above, which adds one empty name.
    std::vector<std::string> none;
    zt_ci::splitProbeList(nullptr, none);
    EXPECT_TRUE(none.empty());
}

// Checks the two getProbeList overloads of each wrapper against each other: the raw text, split
// here, must equal the names the vector overload returns.
TEST_F(Wrappers, EveryWrapperClassSplitsItsPlugInsProbeList) {
    zt_ci::ZTVideoInfo video = synthDescription(64, 48, ZTCI_PROGRESSIVE);
    auto decoder = m_oLoader.createVideoDecoder(kSynthMime);
    auto extractor = m_oLoader.createScalabilityExtractor(kSynthMime);
    auto converter = m_oLoader.createRawConverter(ZTCI_IYUV, ZTCI_PROGRESSIVE, ZTCI_Y800, ZTCI_PROGRESSIVE);
    auto audio = m_oLoader.createAudioDecoder("audio/x-zt-synth");
    ASSERT_TRUE(decoder && extractor && converter && audio);
    ASSERT_EQ(decoder->init(video), ZTCI_RET_OK);
    ASSERT_EQ(extractor->init(video), ZTCI_RET_OK);

    struct Case {
        zt_ci::ICommon* wrapper;
        std::size_t count;  // names of the kind base's probes (one empty name for none)
    };
    for (const Case& c :
         {Case{decoder.get(), 9}, Case{extractor.get(), 7}, Case{converter.get(), 1}, Case{audio.get(), 1}}) {
        SCOPED_TRACE(c.wrapper->getName());
        const char* text = nullptr;
        ASSERT_EQ(c.wrapper->getProbeList(&text), ZTCI_RET_OK);
        std::vector<std::string> expected;
        zt_ci::splitProbeList(text, expected);
        // Unlike splitProbeList, the wrapper's overload replaces the contents, so this entry must
        // be gone afterwards.
        std::vector<std::string> names{"stale"};
        ASSERT_EQ(c.wrapper->getProbeList(names), ZTCI_RET_OK);
        EXPECT_EQ(names, expected);
        EXPECT_EQ(names.size(), c.count);
    }
    std::vector<std::string> names;
    decoder->getProbeList(names);
    // The listed name has an "i" in front of the probe's constant, while the size and value
    // queries below pass the constants without it.
    EXPECT_EQ(names[0], "i" ZTCI_PROBE_PROCESSING_TIME);
    // Starting from 99 makes both writes visible: 8 for a known probe, and 0 beside the error for
    // an unknown one.
    unsigned size = 99;
    EXPECT_EQ(decoder->getProbeSize(ZTCI_PROBE_NR_RESTARTS, &size), ZTCI_RET_OK);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(decoder->getProbeSize("iNoSuchProbe", &size), ZTCI_ERROR_WRONG_PARAM);
    EXPECT_EQ(size, 0u);
    long long value = -1;
    size = 99;
    EXPECT_EQ(decoder->getProbeValue(ZTCI_PROBE_NR_INPUT_PICS, sizeof value, &size, &value), ZTCI_RET_OK);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(value, 0);
    // A capacity of 4 cannot hold the 8-byte value. The size then comes back as 0, not as the size
    // that would be needed, so a caller cannot use it to retry.
    EXPECT_EQ(decoder->getProbeValue(ZTCI_PROBE_NR_INPUT_PICS, 4, &size, &value), ZTCI_ERROR_NO_SPACE);
    EXPECT_EQ(size, 0u);
}

// Out-parameters are seeded with stale values where a failed call must overwrite them, so a result
// left over from before cannot pass for a neutral one.
TEST_F(Wrappers, FailuresLeaveNeutralOutValues) {
    auto decoder = m_oLoader.createVideoDecoder(kSynthMime);
    ASSERT_NE(decoder, nullptr);
    unsigned state = 0;
    EXPECT_EQ(decoder->getState(&state), ZTCI_RET_OK);
    EXPECT_EQ(state, ZTCI_ST_NOT_INITIALIZED);
    std::string text = "stale";
    EXPECT_EQ(decoder->getLastError(text), ZTCI_RET_OK);
    EXPECT_EQ(text, "");
    // A refused call leaves its reason behind: getLastError gave an empty text before it and now
    // names the method and the state that ruled it out.
    EXPECT_EQ(decoder->start(), ZTCI_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(decoder->getLastError(text), ZTCI_RET_OK);
    EXPECT_EQ(text, "SynthDecoder::start(): : function not available in the current state: ZTCI_ST_NOT_INITIALIZED");

    // With both faults armed, the state must read ZTCI_ST_ERROR, and a fixed message must replace
    // the start() text still held from above.
    m_oFaults.set("getState");
    m_oFaults.set("getLastError");
    EXPECT_EQ(decoder->getState(&state), ZTCI_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(state, ZTCI_ST_ERROR);
    EXPECT_EQ(decoder->getLastError(text), ZTCI_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(text, "Cannot get last error message");

    std::string xml;
    EXPECT_EQ(decoder->getSetupSchema(xml), ZTCI_RET_OK);
    EXPECT_EQ(xml, "<grammar/>");
    EXPECT_EQ(decoder->getSetup(xml), ZTCI_RET_OK);
    EXPECT_EQ(xml, "<ConfigParams/>");

    // The output description before init: refused, the description as it was.
    zt_ci::ZTVideoInfo info = synthDescription(8, 8, ZTCI_PROGRESSIVE);
    EXPECT_EQ(decoder->getOutputVideoInfo(info), ZTCI_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(info.getWidth(), 8u);

    // A converter's formats before init: both reset.
    auto converter = m_oLoader.createRawConverter(ZTCI_IYUV, ZTCI_PROGRESSIVE, ZTCI_BGR32, ZTCI_PROGRESSIVE);
    ASSERT_NE(converter, nullptr);
    // Both formats start as YUY2 with nonzero fields, so equality with a default RawFrameFormat
    // afterwards proves that the failed call reset them.
    zt_ci::RawFrameFormat in(ZTCI_YUY2, 1, 8, 8, 1, 1, 1, 1, 1, 1), out(in);
    EXPECT_EQ(converter->getFrameFormats(in, out), ZTCI_ERROR_NOT_AVAILABLE);
    EXPECT_TRUE(in == zt_ci::RawFrameFormat());
    EXPECT_TRUE(out == zt_ci::RawFrameFormat());
    EXPECT_EQ(in.getColor(), ZTCI_NOT_INITIALIZED_COLOR);
}

TEST_F(Wrappers, OutputDescriptionIsCopiedOnEveryNonNegativeCodeAndNeverThrows) {
    auto decoder = m_oLoader.createVideoDecoder(kSynthMime);
    ASSERT_NE(decoder, nullptr);
    zt_ci::ZTVideoInfo input = synthDescription(176, 144, ZTCI_PROGRESSIVE);
    ASSERT_EQ(decoder->init(input), ZTCI_RET_OK);

    // The description now comes with a positive code instead of ZTCI_RET_OK. A wrapper that copied
    // only on ZTCI_RET_OK would leave the width and height unset here.
    m_oFaults.set("outputInfoPositive");
    zt_ci::ZTVideoInfo output;
    EXPECT_EQ(decoder->getOutputVideoInfo(output), ZTCI_RET_PICTURE);
    EXPECT_EQ(output.getWidth(), 176u);
    EXPECT_EQ(output.getHeight(), 144u);
    EXPECT_EQ(output.getMIMEType(), "") << "a decoder's output";
    // Turned off so that the next fault acts alone.
    m_oFaults.set("outputInfoPositive", false);

    // Stream parameters that do not parse: the description's own error is
    // caught in the wrapper, logged, and answered as the host's failure.
    m_oFaults.set("outputInfoBadXml");
    // Attached before the call, since the caught exception is looked for among the messages logged
    // during it.
    JLogCapture log;
    log.attach();
    zt_ci::ZTVideoInfo bad;
    EXPECT_EQ(decoder->getOutputVideoInfo(bad), ZTCI_ERROR_LOCAL);
    bool caught = false;
    // One message must match on both level and class name; two messages that each match on one of
    // them do not count.
    for (const JLogMsg& m : log.messages()) caught |= m.level == JLOG_EXCEPTION && m.className == "Exception CATCH";
    EXPECT_TRUE(caught);
}

TEST_F(Wrappers, ReleaseHappensOnceWhateverEndsTheWrapper) {
    const Hooks& hooks = m_oFaults.hooks();
    // Later checks are relative to these starting counts, so instances and releases from earlier
    // tests in the same process do not disturb them.
    const unsigned instances = hooks.instances();
    const unsigned releases = hooks.releases();
    {
        auto decoder = m_oLoader.createVideoDecoder(kSynthMime);
        ASSERT_NE(decoder, nullptr);
        EXPECT_EQ(hooks.instances(), instances + 1);
        EXPECT_EQ(decoder->release(), ZTCI_RET_OK);
        EXPECT_EQ(hooks.instances(), instances);
        EXPECT_EQ(hooks.releases(), releases + 1);
        // Gone: nothing reaches the plug-in any more.
        EXPECT_EQ(decoder->release(), ZTCI_ERROR_LOCAL);
        // With the instance released, the wrapper still fills the state and gives an empty name
        // rather than null, so callers need no special case for reading them.
        unsigned state = 0;
        EXPECT_EQ(decoder->getState(&state), ZTCI_ERROR_LOCAL);
        EXPECT_EQ(state, ZTCI_ST_ERROR);
        EXPECT_EQ(decoder->start(), ZTCI_ERROR_LOCAL);
        EXPECT_STREQ(decoder->getName(), "");
    }
    EXPECT_EQ(hooks.releases(), releases + 1) << "the destructor does not release again";
    {
        // Three wrappers of different kinds, none released by hand, so that the end of the scope
        // has to do it.
        auto extractor = m_oLoader.createScalabilityExtractor(kSynthMime);
        auto audio = m_oLoader.createAudioDecoder("audio/x-zt-synth");
        auto decoder = m_oLoader.createVideoDecoder(kSynthMime);
        EXPECT_EQ(hooks.instances(), instances + 3);
    }
    EXPECT_EQ(hooks.instances(), instances);
    // The one explicit release above and one from each of the three destructors make four.
    EXPECT_EQ(hooks.releases(), releases + 4);
}

// Follows the extractor through its order of use: init, setup, choice of nodes, start, then
// extraction.
TEST_F(Wrappers, ScalabilityExtractorForwardsNodesAndPictures) {
    auto extractor = m_oLoader.createScalabilityExtractor(kSynthMime);
    ASSERT_NE(extractor, nullptr);
    std::string nodes = "stale";
    EXPECT_LT(extractor->getNodesSupported("", nodes), 0) << "refused before setup";
    EXPECT_EQ(nodes, "");
    zt_ci::ZTVideoInfo video = synthDescription(64, 48, ZTCI_PROGRESSIVE);
    ASSERT_EQ(extractor->init(video), ZTCI_RET_OK);
    ASSERT_EQ(extractor->setup(""), ZTCI_RET_OK);
    nodes = "stale";
    EXPECT_EQ(extractor->getNodesSupported("", nodes), ZTCI_RET_OK);
    EXPECT_NE(nodes.find("NodeCollection"), std::string::npos) << nodes;
    // The supported collection is accepted unchanged as the choice and read back as the same text,
    // whereas a collection without nodes is refused.
    EXPECT_EQ(extractor->setNodes(nodes), ZTCI_RET_OK);
    std::string chosen;
    EXPECT_EQ(extractor->getNodesSet(chosen), ZTCI_RET_OK);
    EXPECT_EQ(chosen, nodes);
    EXPECT_EQ(extractor->setNodes("<NodeCollection/>"), ZTCI_ERROR_WRONG_PARAM);
    EXPECT_EQ(extractor->setInputVideoInfo(video), ZTCI_RET_OK);

    // Start is called through the plug-in's own function table here, not through a wrapper method.
    // The cast picks the extractor's table, which must match the kind of instance.
    ZTCIInstance* instance = extractor->getInstance();
    ASSERT_EQ(static_cast<const ZTCIScalabilityExtractorFunctions*>(instance->psFunctions)->start(instance),
              ZTCI_RET_OK);
    // The macro turns a payload size into a buffer size. The input has room for exactly its 16
    // bytes, the output below for 64.
    zt_ci::Bitstream in(ZTCI_PADDED_LINEAR_BITSTREAM_SIZE(16), ZTCI_FMT_PADDEDLINEAR, 0);
    const uint8_t bytes[16] = {0, 0, 1, 0xB6, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ASSERT_TRUE(in.setLinearData(bytes, sizeof bytes));
    // Finding 42 on the output shows that extraction carries the sequence number across along with
    // the bytes.
    in.setSequenceNumber(42);
    zt_ci::Bitstream out(ZTCI_PADDED_LINEAR_BITSTREAM_SIZE(64), ZTCI_FMT_PADDEDLINEAR, 0);
    EXPECT_EQ(extractor->extractStream(in, out), ZTCI_RET_STREAM);
    zt_ci::ConstBitstream result(out.getZTCIBitstreamPtr());
    EXPECT_EQ(result.getSequenceNumber(), 42u);
    ASSERT_EQ(result.getLinearSize(), sizeof bytes);
    EXPECT_EQ(std::memcmp(result.getLinearData(), bytes, sizeof bytes), 0);
}

TEST_F(Wrappers, AudioDecoderFillsRawAudioFramesOfItsFormat) {
    auto audio = m_oLoader.createAudioDecoder("audio/x-zt-synth");
    ASSERT_NE(audio, nullptr);
    zt_ci::RawAudioFrameFormat format;
    // Set to something other than the defaults so that the failed getFrameFormat below can be seen
    // to reset the code word and the size.
    format.dwFormat = ZTCI_FOURCC('P', 'C', 'M', ' ');
    format.dwSamplesPerFrame = 7;
    EXPECT_EQ(audio->getFrameFormat(format), ZTCI_ERROR_NOT_AVAILABLE) << "before init";
    EXPECT_EQ(format.dwFormat, zt_ci::kNoAudioFormat);
    EXPECT_EQ(format.getBufferSize(), 0u);

    zt_ci::ZTAudioInfo info;
    info.setSamplingRate(8000);
    info.setBitsPerSample(16);
    info.setNumberOfChannels(2);
    info.setSamplingsPerFrame(160);
    info.setMIMEType("audio/x-zt-synth");
    ASSERT_EQ(audio->init(info), ZTCI_RET_OK);
    ASSERT_EQ(audio->setup(""), ZTCI_RET_OK);
    zt_ci::ZTAudioInfo output;
    EXPECT_EQ(audio->getOutputAudioInfo(output), ZTCI_RET_OK);
    EXPECT_EQ(output.getSamplingRate(), 8000u);
    ASSERT_EQ(audio->getFrameFormat(format), ZTCI_RET_OK);
    EXPECT_EQ(format.dwFormat, zt_ci::kNoAudioFormat) << "the plug-in leaves the code word as it was";
    // 160 samples, 2 channels and 2 bytes per sample (16 bits) make 640 bytes.
    EXPECT_EQ(format.getBufferSize(), 160u * 2 * 2);
    EXPECT_EQ(format.dwCount, 1u);

    zt_ci::RawAudioFrame frame(format, true);
    ASSERT_NE(frame.data, nullptr);
    // decodeFrame takes only the coded input, so the frame that receives the samples is registered
    // beforehand and has to outlive the decoding calls.
    ASSERT_EQ(audio->setOutputRawFrame(&frame), ZTCI_RET_OK);
    ASSERT_EQ(audio->start(), ZTCI_RET_OK);
    zt_ci::Bitstream coded(ZTCI_PADDED_LINEAR_BITSTREAM_SIZE(4), ZTCI_FMT_PADDEDLINEAR, 0);
    const uint8_t bytes[4] = {1, 2, 3, 4};
    coded.setLinearData(bytes, sizeof bytes);
    coded.setSequenceNumber(3);
    coded.setTimestamp(123456);
    EXPECT_EQ(audio->decodeFrame(coded), ZTCI_RET_PICTURE);
    EXPECT_EQ(frame.dwSamples, 160u);
    EXPECT_EQ(frame.qwTimestamp, 123456u);
    // The expected value is the byte's index plus 3, kept to 8 bits: byte 0 is 3, and byte 639,
    // the last of the 640, is 642 - 512 = 130.
    EXPECT_EQ(frame.data[0], 3);
    EXPECT_EQ(frame.data[639], static_cast<uint8_t>(639 + 3));
    // The same bitstream, now flagged as empty, yields no picture code but a report of missing
    // data.
    coded.setFlags(ZTCI_PICFLAG_EMPTY);
    EXPECT_EQ(audio->decodeFrame(coded), ZTCI_RET_MISS_DATA);

    // A new sampling rate given after start is answered with a change code instead of plain
    // ZTCI_RET_OK.
    info.setSamplingRate(16000);
    EXPECT_EQ(audio->setInputAudioInfo(info), ZTCI_RET_AUDIO_INFO_CHANGE);
    EXPECT_EQ(audio->stop(), ZTCI_RET_OK);
}

TEST(RawAudioFrame, AllocatesAnAlignedBufferOfOneFrame) {
    zt_ci::RawAudioFrameFormat format;
    EXPECT_EQ(format.dwFormat, zt_ci::kNoAudioFormat);
    EXPECT_EQ(format.getBufferSize(), 0u);
    format.dwFormat = ZTCI_FOURCC('P', 'C', 'M', ' ');
    format.dwSamplesPerFrame = 1152;
    format.dwChannels = 2;
    format.dwBytesPerSample = 2;
    format.dwCount = 1;
    format.dwAlignment = 16;
    zt_ci::RawAudioFrame frame(format, true);
    ASSERT_NE(frame.data, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(frame.data) % 16, 0u);
    // 1152 samples, 2 channels and 2 bytes make 4608 bytes. A new buffer is filled with 0x80
    // throughout, not with zeros.
    for (unsigned i = 0; i < 4608; ++i) ASSERT_EQ(frame.data[i], 0x80) << i;
    EXPECT_EQ(frame.dwFormat, format.dwFormat);
    EXPECT_EQ(frame.dwSamples, 1152u);
    EXPECT_EQ(frame.dwChannels, 2u);
    EXPECT_EQ(frame.dwBytesPerSample, 2u);
    EXPECT_EQ(frame.dwReserved, 0u);

    // Clearing resets the code word and brings the buffer size to 0, but the count and alignment
    // survive, so a reused format keeps its earlier alignment.
    format.clear();
    EXPECT_EQ(format.dwFormat, zt_ci::kNoAudioFormat);
    EXPECT_EQ(format.getBufferSize(), 0u);
    EXPECT_EQ(format.dwCount, 1u) << "clear leaves the last two words";
    EXPECT_EQ(format.dwAlignment, 16u);
    // Freeing sets both pointers to null, so neither is left pointing at the released memory.
    frame.freeBuffer();
    EXPECT_EQ(frame.data, nullptr);
    EXPECT_EQ(frame.allocation, nullptr);
}

}  // namespace
