// The PCM plug-in through its module's exports and tables, as a host drives
// it: the factories, the state rules, the probes, the decoder's sequence
// rules, hostile bitstreams and the encoder's room check.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pcm_module.h"
#include "private_registry.h"
#include "tests/support/child_process.h"

using namespace pcm_test;

namespace {

constexpr const char* kInternal = "audio/x-ztpcm-internal";
constexpr const char* kRaw = "audio/x-ztpcm";
// The name without the leading "i" that the probe list shows; the Probes test checks that both
// spellings are understood.
constexpr const char* kInputPics = "wKAR_ztci_Nr_Input_Pics";

class PcmPlugin : public ::testing::Test {
protected:
    // Gives a decoder in NOT_SETUP: created and initialised, but neither set up nor started. The
    // caller takes the remaining steps itself, which lets tests stop in any state.
    std::unique_ptr<Instance> decoder(unsigned bits = 16, unsigned channels = 2, unsigned samplings = 1024) {
        ZTCIInstance* p = nullptr;
        EXPECT_EQ(module.decoderFactory()(kInternal, ZTCI_API_VERSION, &p), ZTCI_RET_OK);
        // Ownership passes to the wrapper before init runs, so an instance whose init fails is
        // released too.
        auto instance = std::make_unique<Instance>(p);
        Description info(kInternal, 8000, bits, channels, samplings);
        EXPECT_EQ(instance->common().initAudio(p, info.get()), ZTCI_RET_OK) << instance->lastError();
        return instance;
    }
    // The counterpart for the encoder, also left in NOT_SETUP. It takes the raw type as input and
    // reports the internal type as output.
    std::unique_ptr<Instance> encoder(unsigned bits = 16, unsigned channels = 2, unsigned samplings = 1152) {
        ZTCIInstance* p = nullptr;
        EXPECT_EQ(module.encoderFactory()(kRaw, ZTCI_API_VERSION, &p), ZTCI_RET_OK);
        auto instance = std::make_unique<Instance>(p);
        Description info(kRaw, 48000, bits, channels, samplings);
        EXPECT_EQ(instance->common().initAudio(p, info.get()), ZTCI_RET_OK) << instance->lastError();
        return instance;
    }
    // A decoder that runs, writing into `frame`.
    std::unique_ptr<Instance> runningDecoder(ZTCIRawAudioFrame& frame, std::vector<uint8_t>& buffer, unsigned bits = 16,
                                             unsigned channels = 2, unsigned samplings = 1024) {
        // Goes through setup, handing over the output frame, and start, in the order the state
        // rules demand. The decoder writes through `frame` into `buffer`, so both must outlive its
        // use and the buffer must not be resized meanwhile.
        auto d = decoder(bits, channels, samplings);
        EXPECT_EQ(d->common().setup(d->p, ""), ZTCI_RET_OK);
        // Sized for one full frame, 1024 * 2 * 2 = 4096 bytes by default. The fill value makes an
        // unwanted write visible to tests that compare the buffer afterwards.
        buffer.assign(samplings * channels * (bits / 8), 0x80);
        frame = ZTCIRawAudioFrame{};
        frame.pData = buffer.data();
        EXPECT_EQ(d->decoder().setOutputRawFrame(d->p, &frame), ZTCI_RET_OK);
        EXPECT_EQ(d->decoder().start(d->p), ZTCI_RET_OK);
        return d;
    }

    // Opened for each test. Instances are locals of the test bodies, so they are released before
    // the fixture closes the module.
    Module module;
};

// Any other exported name could clash with symbols of the host or of another plug-in, so the
// dynamic symbol table is checked both for strangers and for the five names required.
TEST_F(PcmPlugin, ExportsOnlyTheCodecInterfaceNames) {
    zt_test::ProgramResult nm = zt_test::runTool("nm", {"-D", "--defined-only", kPlugin});
    ASSERT_TRUE(nm.exitedWith(0)) << nm.describe();
    std::vector<std::string> names;
    std::istringstream lines(nm.out);
    for (std::string line; std::getline(lines, line);) {
        // nm prints the symbol's name last on the line, after the final blank.
        std::string name = line.substr(line.find_last_of(' ') + 1);
        // rfind with position 0 can match at the start only, so this is a test for the prefix.
        EXPECT_EQ(name.rfind("ZTCI", 0), 0u) << "exported: " << name;
        names.push_back(name);
    }
    for (const char* expected : {"ZTCIAudioDecoderFactory", "ZTCIAudioEncoderFactory", "ZTCIGetReleaseDescription",
                                 "ZTCIGetSupportedTypes", "ZTCIGetDLLVersion"})
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
}

TEST_F(PcmPlugin, TextsAndVersionOfTheModule) {
    const char* text = nullptr;
    auto release = module.get<ZTCIGetReleaseDescriptionFn>(ZTCI_EXPORT_GET_RELEASE_DESCRIPTION);
    EXPECT_EQ(release(nullptr), ZTCI_ERROR_WRONG_PARAM);
    ASSERT_EQ(release(&text), ZTCI_RET_OK);
    EXPECT_STREQ(text, "PCM CI version 0.0.0.1");

    // The list is an array of strings closed by a null pointer; a host walks it up to there, so
    // the closing entry is checked as well.
    auto types = module.get<ZTCIGetSupportedTypesFn>(ZTCI_EXPORT_GET_SUPPORTED_TYPES);
    const char** list = nullptr;
    EXPECT_EQ(types(nullptr), ZTCI_ERROR_WRONG_PARAM);
    ASSERT_EQ(types(&list), ZTCI_RET_OK);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list[0], "decoder/audio/x-ztpcm-internal");
    EXPECT_STREQ(list[1], "encoder/audio/x-ztpcm");
    EXPECT_EQ(list[2], nullptr);

    // Filled with 9 beforehand, so each of the four words is shown to be written, zeros included.
    unsigned short version[4] = {9, 9, 9, 9};
    ASSERT_EQ(module.get<ZTCIGetDLLVersionFn>(ZTCI_EXPORT_GET_DLL_VERSION)(version), ZTCI_RET_OK);
    EXPECT_EQ(std::vector<unsigned short>(version, version + 4), (std::vector<unsigned short>{0, 0, 0, 1}));
}

TEST_F(PcmPlugin, FactoriesCheckVersionPointerAndType) {
    // A value no factory would return. It tells a result that was left alone from one that was set
    // to null.
    ZTCIInstance* const kUntouched = reinterpret_cast<ZTCIInstance*>(0x1234);
    struct Row {
        bool encoderFactory;
        const char* mime;
        unsigned version;
        bool nullResult;
        int code;
        bool made;
    };
    // Types match in any case. Version 0x00010005 is accepted and 0x00020000 refused. The
    // decoder's factory takes the internal type alone, the encoder's the raw type alone, and a
    // null type is answered like an unsupported one.
    const Row rows[] = {
        {false, kInternal, ZTCI_API_VERSION, false, ZTCI_RET_OK, true},
        {false, "AUDIO/X-ZTPCM-INTERNAL", ZTCI_API_VERSION, false, ZTCI_RET_OK, true},
        {false, kInternal, 0x00010005u, false, ZTCI_RET_OK, true},
        {false, kInternal, 0x00020000u, false, ZTCI_ERROR_WRONG_VERSION, false},
        {false, kInternal, ZTCI_API_VERSION, true, ZTCI_ERROR_WRONG_PARAM, false},
        {false, kRaw, ZTCI_API_VERSION, false, ZTCI_ERROR_NOT_SUPPORTED, false},
        {false, nullptr, ZTCI_API_VERSION, false, ZTCI_ERROR_NOT_SUPPORTED, false},
        {true, "Audio/X-ZtPcm", ZTCI_API_VERSION, false, ZTCI_RET_OK, true},
        {true, kRaw, 0x00020000u, false, ZTCI_ERROR_WRONG_VERSION, false},
        {true, kRaw, ZTCI_API_VERSION, true, ZTCI_ERROR_WRONG_PARAM, false},
        {true, kInternal, ZTCI_API_VERSION, false, ZTCI_ERROR_NOT_SUPPORTED, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.encoderFactory ? "encoder " : "decoder ") + (row.mime ? row.mime : "null") + " " +
                     std::to_string(row.version));
        ZTCIInstance* p = kUntouched;
        ZTCIInstance** result = row.nullResult ? nullptr : &p;
        const int code = row.encoderFactory ? module.encoderFactory()(row.mime, row.version, result)
                                            : module.decoderFactory()(row.mime, row.version, result);
        EXPECT_EQ(code, row.code);
        if (row.made) {
            ASSERT_NE(p, kUntouched);
            ASSERT_NE(p, nullptr);
            // Takes over the new instance, so it is released at the end of the row.
            Instance made(p);
            EXPECT_STREQ(p->szName, row.encoderFactory ? "PCM CI Encoder" : "PCM CI Decoder");
        } else if (row.code == ZTCI_ERROR_NOT_SUPPORTED) {
            // An unsupported type sets the result to null, while a wrong version or a null result
            // pointer is refused before the result is touched.
            EXPECT_EQ(p, nullptr);
        } else {
            EXPECT_EQ(p, kUntouched) << "the result is left as it was";
        }
    }
}

TEST_F(PcmPlugin, InstanceRecordsAndTables) {
    auto d = decoder();
    auto e = encoder();
    for (Instance* i : {d.get(), e.get()}) {
        EXPECT_EQ(i->p->dwApiVersion, ZTCI_API_VERSION);
        EXPECT_NE(i->p->pvOwner, nullptr);
        // An audio instance leaves the video entry of the common table null, so a host has to
        // check it before calling.
        EXPECT_EQ(i->common().initVideo, nullptr);
        EXPECT_NE(i->common().initAudio, nullptr);
        auto info = static_cast<const ZTCIAudioCommonFunctions*>(i->p->psInfoFunctions);
        const ZTCIAudioInfo* out = nullptr;
        ASSERT_EQ(info->getOutputAudioInfo(i->p, &out), ZTCI_RET_OK);
        // The output description takes its sampling rate from the input: 8000 for the decoder and
        // 48000 for the encoder, as the fixture set them.
        EXPECT_EQ(out->dwSamplingRate, i == d.get() ? 8000u : 48000u);
    }
    const ZTCIAudioDecoderFunctions& t = d->decoder();
    for (const void* entry :
         {(const void*)t.getFrameFormat, (const void*)t.start, (const void*)t.stop, (const void*)t.setOutputRawFrame,
          (const void*)t.decodeFrame, (const void*)t.setInputAudioInfo})
        EXPECT_NE(entry, nullptr);
    // The reserved entries answer 0 whatever they are given.
    EXPECT_EQ(e->encoder().reserved4(e->p, reinterpret_cast<void*>(7), nullptr), ZTCI_RET_OK);
    EXPECT_EQ(e->encoder().reserved6(e->p, reinterpret_cast<void*>(-1)), ZTCI_RET_OK);

    // The encoder's output is the internal type, sized for one frame.
    const ZTCIAudioInfo* out = nullptr;
    static_cast<const ZTCIAudioCommonFunctions*>(e->p->psInfoFunctions)->getOutputAudioInfo(e->p, &out);
    // Strings of a flat description lie in the same block, and the field holds the byte offset
    // from the start of the structure.
    EXPECT_STREQ(reinterpret_cast<const char*>(out) + out->dwMIMETypeOff, kInternal);
    // The samples take 1152 * 2 * 2 = 4608 bytes, and with 72 more the size is 4680. The encoder
    // puts the samples at 64 and so needs 4672, which fits.
    EXPECT_EQ(out->dwNomMaxBitstreamSize, 1152u * 2 * 2 + 72);
}

// method x state -> code, for the decoder and the encoder: each cell on a
// fresh instance brought to the state.
TEST_F(PcmPlugin, StateRules) {
    // The order matters: the values index the codes of a rule, and the comparisons below use them
    // to decide how many steps to take.
    enum { NI, NS, RD, RN };
    const char* const kStateNames[] = {"NOT_INITIALIZED", "NOT_SETUP", "READY", "RUNNING"};
    struct Rule {
        const char* method;
        // The expected answers in the order of the states above; 0 stands for success.
        int codes[4];
    };
    constexpr int N = ZTCI_ERROR_NOT_AVAILABLE;
    // Setup may be repeated in READY but not while running. Probe values can be read in RUNNING
    // alone, although their sizes are known from NOT_SETUP on. A new input description is answered
    // with an info change once the decoder is initialised. Init works one time, in
    // NOT_INITIALIZED.
    const Rule decoderRules[] = {
        {"getSetupSchema", {N, 0, 0, 0}},
        {"getSetup", {N, 0, 0, 0}},
        {"setup", {N, 0, 0, N}},
        {"getProbeList", {N, N, 0, 0}},
        {"getProbeSize", {N, 0, 0, 0}},
        {"getProbeValue", {N, N, N, 0}},
        {"getFrameFormat", {N, N, 0, 0}},
        {"start", {N, N, 0, N}},
        {"stop", {N, N, N, 0}},
        {"setOutputRawFrame", {N, N, 0, 0}},
        {"setInputAudioInfo", {N, ZTCI_RET_AUDIO_INFO_CHANGE, ZTCI_RET_AUDIO_INFO_CHANGE, ZTCI_RET_AUDIO_INFO_CHANGE}},
        {"init", {0, N, N, N}},
    };
    // Differs from the decoder in the frame it is given: the input frame is accepted in RUNNING
    // alone, so a host must start the encoder first, whereas the decoder takes its output frame
    // from READY on.
    const Rule encoderRules[] = {
        {"getSetupSchema", {N, 0, 0, 0}}, {"setup", {N, 0, 0, N}},
        {"getProbeList", {N, N, 0, 0}},   {"getProbeValue", {N, N, N, 0}},
        {"getFrameFormat", {N, N, 0, 0}}, {"start", {N, N, 0, N}},
        {"stop", {N, N, N, 0}},           {"setInputRawFrame", {N, N, N, 0}},
        {"init", {0, N, N, N}},
    };
    for (bool isEncoder : {false, true}) {
        const Rule* rules = isEncoder ? encoderRules : decoderRules;
        const size_t count = isEncoder ? std::size(encoderRules) : std::size(decoderRules);
        const char* mime = isEncoder ? kRaw : kInternal;
        for (size_t r = 0; r < count; ++r) {
            for (int state = NI; state <= RN; ++state) {
                SCOPED_TRACE(std::string(isEncoder ? "encoder " : "decoder ") + rules[r].method + " in " +
                             kStateNames[state]);
                ZTCIInstance* p = nullptr;
                ASSERT_EQ(isEncoder ? module.encoderFactory()(mime, ZTCI_API_VERSION, &p)
                                    : module.decoderFactory()(mime, ZTCI_API_VERSION, &p),
                          ZTCI_RET_OK);
                Instance i(p);
                Description info(mime, 16000, 16, 1, 320);
                // The steps add up: READY needs init and setup, RUNNING needs start as well. They
                // are asserted, since a cell tested in the wrong state would say nothing.
                if (state >= NS) {
                    ASSERT_EQ(i.common().initAudio(p, info.get()), ZTCI_RET_OK);
                }
                if (state >= RD) {
                    ASSERT_EQ(i.common().setup(p, ""), ZTCI_RET_OK);
                }
                if (state >= RN) {
                    ASSERT_EQ(isEncoder ? i.encoder().start(p) : i.decoder().start(p), ZTCI_RET_OK);
                }

                const char* text = nullptr;
                unsigned size = 0;
                uint64_t value = 0;
                ZTCIRawAudioFrameFormat format{};
                // A zeroed frame with a null data pointer will do, because handing over a frame
                // does not look at its samples.
                ZTCIRawAudioFrame frame{};
                const std::string m = rules[r].method;
                // A start value that is no expected code: a rule whose name matches none of the
                // branches below fails instead of passing unnoticed.
                int code = 12345;
                if (m == "getSetupSchema") code = i.common().getSetupSchema(p, &text);
                if (m == "getSetup") code = i.common().getSetup(p, &text);
                if (m == "setup") code = i.common().setup(p, "");
                if (m == "getProbeList") code = i.common().getProbeList(p, &text);
                if (m == "getProbeSize") code = i.common().getProbeSize(p, kInputPics, &size);
                if (m == "getProbeValue") code = i.common().getProbeValue(p, kInputPics, 8, &size, &value);
                if (m == "init") code = i.common().initAudio(p, info.get());
                if (m == "getFrameFormat")
                    code = isEncoder ? i.encoder().getFrameFormat(p, &format) : i.decoder().getFrameFormat(p, &format);
                if (m == "start") code = isEncoder ? i.encoder().start(p) : i.decoder().start(p);
                if (m == "stop") code = isEncoder ? i.encoder().stop(p) : i.decoder().stop(p);
                if (m == "setOutputRawFrame") code = i.decoder().setOutputRawFrame(p, &frame);
                if (m == "setInputRawFrame") code = i.encoder().setInputRawFrame(p, &frame);
                if (m == "setInputAudioInfo") code = i.decoder().setInputAudioInfo(p, info.get());
                EXPECT_EQ(code, rules[r].codes[state]) << i.lastError();
                // A refusal has to name the state the instance is in, so the text also proves that
                // the steps above led to the intended state.
                if (code == ZTCI_ERROR_NOT_AVAILABLE) {
                    EXPECT_NE(i.lastError().find(std::string("function not available in the current state: ZTCI_ST_") +
                                                 kStateNames[state]),
                              std::string::npos)
                        << i.lastError();
                }
            }
        }
    }
}

TEST_F(PcmPlugin, AnEscapedErrorMakesTheInstanceFatal) {
    ZTCIInstance* p = nullptr;
    ASSERT_EQ(module.decoderFactory()(kInternal, ZTCI_API_VERSION, &p), ZTCI_RET_OK);
    Instance d(p);
    // Stream parameters that do not parse: the description throws inside.
    Description broken(kInternal, 8000, 16, 1, 160, "<open>");
    EXPECT_EQ(d.common().initAudio(p, broken.get()), ZTCI_ERROR_FATAL);
    EXPECT_EQ(d.state(), ZTCI_ST_ERROR);
    const char* text = nullptr;
    // From here on ordinary calls are answered with the fatal code, whatever the state rules would
    // say. The error text can still be read, and releasing is the way out, which the wrapper does.
    EXPECT_EQ(d.common().getSetup(p, &text), ZTCI_ERROR_FATAL);
    EXPECT_EQ(d.decoder().start(p), ZTCI_ERROR_FATAL);
    EXPECT_NE(d.lastError().find("Interface in erroneous irrecoverable state, release it"), std::string::npos);
}

TEST_F(PcmPlugin, Probes) {
    ZTCIRawAudioFrame frame;
    std::vector<uint8_t> buffer;
    auto d = decoder();
    const char* list = nullptr;
    ASSERT_EQ(d->common().setup(d->p, ""), ZTCI_RET_OK);
    uint64_t value = 0;
    unsigned size = 99;
    // The decoder is READY here: probes can be listed and sized, but have no value until it runs.
    EXPECT_EQ(d->common().getProbeValue(d->p, kInputPics, 8, &size, &value), ZTCI_ERROR_NOT_AVAILABLE)
        << "not before start";
    ASSERT_EQ(d->common().getProbeList(d->p, &list), ZTCI_RET_OK);
    EXPECT_STREQ(list,
                 "iwKAR_ztci_Processing_Time_us;iwKAR_ztci_Coded_Pic_Size_nby;iwKAR_ztci_Nr_Skipped_Pics;"
                 "iwKAR_ztci_Nr_Input_Pics;iwKAR_ztci_Nr_In_Omitted_Pics;iwKAR_ztci_Nr_In_Empty_Pics;"
                 "iwKAR_ztci_Nr_Concealed_Pics;iwKAR_ztci_Nr_Corrupted_Pics;iwKAR_ztci_Nr_Restarts");
    for (const char* name : {"wKAR_ztci_Nr_Input_Pics", "iwKAR_ztci_Nr_Input_Pics"}) {
        size = 0;
        EXPECT_EQ(d->common().getProbeSize(d->p, name, &size), ZTCI_RET_OK) << name;
        EXPECT_EQ(size, 8u) << name;
    }
    // An unknown name also sets the size to 0; it still held 8 from the loop above.
    EXPECT_EQ(d->common().getProbeSize(d->p, "wKAR_nothing", &size), ZTCI_ERROR_WRONG_PARAM);
    EXPECT_EQ(size, 0u);

    // The running decoder is made first, then the assignment releases the old one.
    d = runningDecoder(frame, buffer);
    // 40 bytes are 10 samplings of 16-bit stereo, far less than a full frame, which is allowed.
    // The stream begins at sequence 3, and the omitted counter checked below stays 0, because
    // numbers before the first frame are not counted as lost.
    SubstreamRecord one = SubstreamRecord::frame(3, ZTCI_PICFLAG_KEY, std::vector<uint8_t>(40, 1));
    ASSERT_EQ(d->decoder().decodeFrame(d->p, one.header()), ZTCI_RET_PICTURE);
    uint32_t small = 0;
    size = 99;
    // The probe needs 8 bytes and 4 are offered: the call is refused and the size set to 0, with
    // no shortened value given.
    EXPECT_EQ(d->common().getProbeValue(d->p, kInputPics, 4, &size, &small), ZTCI_ERROR_NO_SPACE);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(d->probe(kInputPics), 1u);
    EXPECT_EQ(d->probe("iwKAR_ztci_Nr_In_Omitted_Pics"), 0u);

    auto e = encoder();
    ASSERT_EQ(e->common().setup(e->p, ""), ZTCI_RET_OK);
    ASSERT_EQ(e->common().getProbeList(e->p, &list), ZTCI_RET_OK);
    // The encoder lists three probes: it has no counters for skipped, omitted, empty, concealed or
    // corrupted frames.
    EXPECT_STREQ(list, "iwKAR_ztci_Coded_Pic_Size_nby;iwKAR_ztci_Nr_Input_Pics;iwKAR_ztci_Nr_Restarts");
}

TEST_F(PcmPlugin, SetupMergesIntoTheEmptySetupDocument) {
    for (bool isEncoder : {false, true}) {
        SCOPED_TRACE(isEncoder ? "encoder" : "decoder");
        auto i = isEncoder ? encoder() : decoder();
        const char* text = nullptr;
        // A bare root element merges without change, and the instance becomes READY just as with
        // an empty text.
        EXPECT_EQ(i->common().setup(i->p, "<ConfigParams/>"), ZTCI_RET_OK) << i->lastError();
        EXPECT_EQ(i->state(), ZTCI_ST_READY);
        // No parameter is defined: anything else in the text has nothing
        // to merge into, and is refused with the document unchanged.
        for (const char* refused : {"<ConfigParams><Anything>1</Anything></ConfigParams>", "<not xml"}) {
            // Unknown parameters and broken XML get the same answer and the same text. The
            // instance stays READY, so a host may correct its setup and try again.
            EXPECT_EQ(i->common().setup(i->p, refused), ZTCI_ERROR_WRONG_PARAM) << refused;
            EXPECT_EQ(i->lastError(), "setup(): invalid xml configuration given");
        }
        ASSERT_EQ(i->common().getSetup(i->p, &text), ZTCI_RET_OK);
        EXPECT_EQ(std::string(text).find("Anything"), std::string::npos) << text;
        EXPECT_EQ(i->common().getSetupSchema(i->p, &text), ZTCI_RET_OK);
        EXPECT_EQ(i->state(), ZTCI_ST_READY);
    }
}

// Sequences of frames after start: what each frame is answered, and the
// omitted and empty counters at the end.
TEST_F(PcmPlugin, DecoderSequenceRules) {
    // One bitstream to hand in and the answer expected for it.
    struct Frame {
        uint64_t sequence;
        uint16_t flags;
        int code;
    };
    struct Case {
        const char* name;
        std::vector<Frame> frames;
        uint64_t omitted;
        uint64_t empty;
    };
    // P is a frame without any flags, E an empty one. The literal 1 in the table is the code for a
    // decoded picture.
    constexpr uint16_t K = ZTCI_PICFLAG_KEY, P = 0, E = ZTCI_PICFLAG_EMPTY;
    // Omitted frames are the numbers skipped between two frames: 6 then 9 gives 9 - 6 - 1 = 2. A
    // repeated number is a wrong picture. After a gap, as at the start, a key frame is required.
    // The 9 refused for that reason does not become the last frame, so 7 still follows 6 and is
    // decoded, while the gap stays counted. An empty frame right after start leaves the stream
    // unstarted, so 4 may come again as the first key frame.
    const Case cases[] = {
        {"first frame 5 with key flags, then 6", {{5, K, 1}, {6, P, 1}}, 0, 0},
        {"6 then 6 again", {{6, K, 1}, {6, P, ZTCI_ERROR_WRONG_PICTURE}}, 0, 0},
        {"6 then 9 with key flags", {{6, K, 1}, {9, K, 1}}, 2, 0},
        {"6 then 9 without key flags, then 7", {{6, K, 1}, {9, P, ZTCI_ERROR_ILL_DATA}, {7, P, 1}}, 2, 0},
        {"an empty frame right after start", {{4, E, ZTCI_RET_MISS_DATA}, {4, K, 1}}, 0, 1},
        {"an empty frame later", {{1, K, 1}, {4, E, ZTCI_RET_MISS_DATA}}, 2, 1},
        {"a first frame without key flags", {{1, P, ZTCI_ERROR_ILL_DATA}}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZTCIRawAudioFrame frame;
        std::vector<uint8_t> buffer;
        // A fresh decoder for each case, since the last sequence number and the counters would
        // carry over.
        auto d = runningDecoder(frame, buffer);
        for (const Frame& f : c.frames) {
            // 16 bytes, 4 samplings of 16-bit stereo. The content does not matter here.
            SubstreamRecord r = SubstreamRecord::frame(f.sequence, f.flags, std::vector<uint8_t>(16, 7));
            EXPECT_EQ(d->decoder().decodeFrame(d->p, r.header()), f.code) << "frame " << f.sequence;
            if (f.code == ZTCI_ERROR_ILL_DATA) {
                EXPECT_EQ(d->lastError(), "decodeFrame(): Must be a key frame");
            }
            if (f.code == ZTCI_RET_MISS_DATA) {
                // The host can also tell from the output frame itself that it holds no new
                // samples.
                EXPECT_TRUE(frame.wFlags & ZTCI_PICFLAG_EMPTY);
            }
        }
        EXPECT_EQ(d->probe("wKAR_ztci_Nr_In_Omitted_Pics"), c.omitted);
        EXPECT_EQ(d->probe("wKAR_ztci_Nr_In_Empty_Pics"), c.empty);
        // Each bitstream handed in is counted, the refused and the empty ones too.
        EXPECT_EQ(d->probe(kInputPics), c.frames.size());
    }
}

TEST_F(PcmPlugin, DecodedFrameCarriesTheSamplesAndTheHeaderWords) {
    ZTCIRawAudioFrame frame;
    std::vector<uint8_t> buffer;
    auto d = runningDecoder(frame, buffer, 16, 2, 1024);
    std::vector<uint8_t> samples(4096);
    // Neighbouring bytes differ in this pattern, so samples shifted by a byte or swapped would be
    // noticed.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i * 7 + 3);
    SubstreamRecord r = SubstreamRecord::frame(1, ZTCI_PICFLAG_KEY, samples);
    ASSERT_EQ(d->decoder().decodeFrame(d->p, r.header()), ZTCI_RET_PICTURE) << d->lastError();
    // The count is derived from the size of the substream: 4096 bytes / (2 channels * 2 bytes) =
    // 1024 samplings.
    EXPECT_EQ(frame.dwSamplings, 1024u);
    EXPECT_EQ(frame.dwChannels, 2u);
    // Here the size is in bits, while the frame format below gives it in bytes, 2. A host must not
    // mix the two.
    EXPECT_EQ(frame.dwSampleSize, 16u);
    // SubstreamRecord sets 1000 plus the sequence number, and 0x55 as the system flags; both are
    // carried over unchanged.
    EXPECT_EQ(frame.qwTimestamp, 1001u);
    EXPECT_EQ(frame.wSystemFlags, 0x55);
    EXPECT_EQ(frame.wFlags, ZTCI_PICFLAG_KEY);
    EXPECT_EQ(buffer, samples);

    ZTCIRawAudioFrameFormat format{};
    // Set before the call to show that getFrameFormat fills in the other fields and leaves this
    // one alone.
    format.dwFormat = ZTCI_AUDIO_FORMAT_NONE;
    ASSERT_EQ(d->decoder().getFrameFormat(d->p, &format), ZTCI_RET_OK);
    EXPECT_EQ(format.dwFormat, ZTCI_AUDIO_FORMAT_NONE) << "the format code is the host's";
    EXPECT_EQ(format.dwSamplingsPerFrame, 1024u);
    EXPECT_EQ(format.dwNumberOfChannels, 2u);
    EXPECT_EQ(format.dwBytesPerSample, 2u);
    EXPECT_EQ(format.dwReserved, 1u);
    EXPECT_EQ(format.dwAlignment, 1u);
}

// Bitstreams whose descriptors point outside the record or past the
// output frame are refused as corrupt, reading and writing nothing outside
// (the sanitizer build would report it).
TEST_F(PcmPlugin, HostileBitstreamsAreRefused) {
    struct Row {
        const char* name;
        uint32_t allocated;
        uint32_t dataOffset;
        uint32_t count;
        uint32_t offset;
        uint32_t size;
    };
    // Each row breaks one bound. With 128 bytes, offset 64 and length 65 end at 129. 0xFFFFFFF0 +
    // 0x20 wraps to 0x10 in 32 bits, so a check on a 32-bit sum would let it pass. The list head
    // needs 48 + 8 = 56 bytes of the 52, and the descriptor ends at 64 of 60. The last row lies
    // within its record, but 4097 bytes exceed the output frame's 4096.
    const Row rows[] = {
        {"offset past the end", 128, 48, 1, 200, 16},
        {"length past the end", 128, 48, 1, 64, 65},
        {"offset and length wrapping 32 bits", 128, 48, 1, 0xFFFFFFF0u, 0x20},
        {"offset inside the header", 128, 48, 1, 8, 16},
        {"list head past the end", 52, 48, 1, 64, 0},
        {"descriptor past the end", 60, 48, 1, 64, 0},
        {"data offset past the end", 128, 4000, 1, 64, 16},
        {"two substreams", 128, 48, 2, 64, 16},
        {"more than the output frame holds", 64 + 4097, 48, 1, 64, 4097},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ZTCIRawAudioFrame frame;
        std::vector<uint8_t> buffer;
        auto d = runningDecoder(frame, buffer, 16, 2, 1024);
        // A copy of the filled buffer, to prove that a refused bitstream does not write even part
        // of its samples.
        const std::vector<uint8_t> before = buffer;
        // The record writes just those list words that fit into the allocated size. The key flag
        // satisfies the rule for a first frame, which is answered with the same error code and
        // would otherwise hide the bounds checks.
        SubstreamRecord r(row.allocated, 1, ZTCI_PICFLAG_KEY, row.offset, row.size, row.count);
        // The record itself points to the list at 48; one row needs an offset outside the record.
        r.header()->dwDataOffset = row.dataOffset;
        EXPECT_EQ(d->decoder().decodeFrame(d->p, r.header()), ZTCI_ERROR_ILL_DATA);
        // The refused frame is counted as corrupted, and the output frame is marked empty so that
        // old samples are not taken for new ones.
        EXPECT_EQ(d->probe("wKAR_ztci_Nr_Corrupted_Pics"), 1u);
        EXPECT_TRUE(frame.wFlags & ZTCI_PICFLAG_EMPTY);
        EXPECT_EQ(buffer, before);
    }
}

TEST_F(PcmPlugin, DescriptionsThatCannotBeDecodedAreRefusedAtInit) {
    struct Row {
        const char* name;
        const char* mime;
        unsigned bits;
        unsigned channels;
    };
    // A layout needs at least one whole byte per sampling of all channels: 4 bits in 1 channel
    // make 4, below the 8 required. Zero bits or channels would give a sampling of no size at all.
    const Row rows[] = {
        {"the raw type", kRaw, 16, 2},
        {"no bits", kInternal, 0, 2},
        {"no channels", kInternal, 16, 0},
        {"fewer than 8 bits in all", kInternal, 4, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ZTCIInstance* p = nullptr;
        ASSERT_EQ(module.decoderFactory()(kInternal, ZTCI_API_VERSION, &p), ZTCI_RET_OK);
        Instance d(p);
        Description info(row.mime, 8000, row.bits, row.channels, 160);
        EXPECT_EQ(d.common().initAudio(p, info.get()), ZTCI_ERROR_BAD_FORMAT);
        // A refused description leaves the instance as it was, so init can be called again with a
        // better one. The second init below relies on this: it gets as far as the null check
        // instead of being turned away by its state.
        EXPECT_EQ(d.state(), ZTCI_ST_NOT_INITIALIZED);
    }
    ZTCIInstance* p = nullptr;
    ASSERT_EQ(module.decoderFactory()(kInternal, ZTCI_API_VERSION, &p), ZTCI_RET_OK);
    Instance d(p);
    Description raw(kRaw, 8000, 16, 2, 160);
    d.common().initAudio(p, raw.get());
    EXPECT_EQ(d.lastError(), "init(): MimeType of pCIAudioInfo given is not audio/x-ztpcm (is audio/x-ztpcm)!");
    // A null description has its own code, apart from the one for an unusable format.
    EXPECT_EQ(d.common().initAudio(p, nullptr), ZTCI_ERROR_WRONG_PARAM);
    EXPECT_EQ(d.lastError(), "init(): pCIAudioInfo is NULL!");
}

TEST_F(PcmPlugin, DecodeBeforeTheOutputFrameIsGivenIsAWrongState) {
    auto d = decoder();
    ASSERT_EQ(d->common().setup(d->p, ""), ZTCI_RET_OK);
    ASSERT_EQ(d->decoder().start(d->p), ZTCI_RET_OK);
    SubstreamRecord r = SubstreamRecord::frame(1, ZTCI_PICFLAG_KEY, std::vector<uint8_t>(16, 1));
    // Start does not insist on an output frame, so the check comes with the first decode. The
    // instance keeps running, and the frame can still be handed over in this state.
    EXPECT_EQ(d->decoder().decodeFrame(d->p, r.header()), ZTCI_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(d->state(), ZTCI_ST_RUNNING);
}

TEST_F(PcmPlugin, EncoderNeedsRoomForTheWholeFrame) {
    // 1152 samplings of 2 channels of 2 bytes: 4608 bytes behind 64.
    std::vector<uint8_t> samples(4608);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i ^ (i >> 8));
    // The exact size needed, 64 + 4608 = 4672, and one byte less.
    for (uint32_t allocated : {4672u, 4671u}) {
        SCOPED_TRACE(allocated);
        auto e = encoder(16, 2, 1152);
        ASSERT_EQ(e->common().setup(e->p, ""), ZTCI_RET_OK);
        ASSERT_EQ(e->encoder().start(e->p), ZTCI_RET_OK);
        ZTCIRawAudioFrame in{};
        in.qwTimestamp = 77;
        in.dwSamplings = 1152;
        in.dwChannels = 2;
        // The encoder expects the sample size in bytes, unlike the 16 bits a decoder writes into
        // the same field.
        in.dwSampleSize = 2;
        in.pData = samples.data();
        ASSERT_EQ(e->encoder().setInputRawFrame(e->p, &in), ZTCI_RET_OK);
        std::vector<uint8_t> out(allocated, 0);
        auto* bs = reinterpret_cast<ZTCIBitstream*>(out.data());
        // Tells the encoder how much room there is; the length of the vector is not visible to it.
        bs->dwAllocatedSize = allocated;
        const int code = e->encoder().encodeFrame(e->p, bs);
        if (allocated == 4672u) {
            ASSERT_EQ(code, ZTCI_RET_STREAM) << e->lastError();
            EXPECT_EQ(bs->qwTimestamp, 77u);
            EXPECT_EQ(bs->qwSequenceNumber, 0u);
            EXPECT_EQ(bs->wFlags, ZTCI_PICFLAG_KEY);
            EXPECT_EQ(bs->dwFormat, ZTCI_FMT_SUBSTREAM);
            // The substream list follows the 48-byte header, and the samples come at 64, behind
            // the list's 16 bytes.
            EXPECT_EQ(bs->dwDataOffset, 48u);
            EXPECT_EQ(bs->sData.sSubstream.dwNumPackets, 1u);
            EXPECT_EQ(bs->sData.sSubstream.asSubstreams[0].dwOffset, 64u);
            EXPECT_EQ(bs->sData.sSubstream.asSubstreams[0].dwSize, 4608u);
            EXPECT_TRUE(std::equal(samples.begin(), samples.end(), out.begin() + 64));
            // The input frame stays in place after a call, so encoding again without handing it
            // over uses the same samples. The sequence number, which starts at 0 after start, goes
            // up by one.
            ASSERT_EQ(e->encoder().encodeFrame(e->p, bs), ZTCI_RET_STREAM);
            EXPECT_EQ(bs->qwSequenceNumber, 1u);
        } else {
            EXPECT_EQ(code, ZTCI_ERROR_NO_SPACE);
            // The size named is the room left for samples, 4671 - 64 = 4607, not the allocated
            // size.
            EXPECT_EQ(e->lastError(),
                      "Not enough space allocated in the output bitstream. The frame is lost. Encoded frame size "
                      "4608 > bitstream size: 4607");
        }
    }
}

// The encoder's counterpart to the missing output frame: it can be started without an input frame,
// but encodeFrame is refused until one is handed over.
TEST_F(PcmPlugin, EncodeBeforeTheInputFrameIsGivenIsAWrongState) {
    auto e = encoder();
    ASSERT_EQ(e->common().setup(e->p, ""), ZTCI_RET_OK);
    ASSERT_EQ(e->encoder().start(e->p), ZTCI_RET_OK);
    std::vector<uint8_t> out(256, 0);
    reinterpret_cast<ZTCIBitstream*>(out.data())->dwAllocatedSize = 256;
    EXPECT_EQ(e->encoder().encodeFrame(e->p, reinterpret_cast<ZTCIBitstream*>(out.data())), ZTCI_ERROR_NOT_AVAILABLE);
}

}  // namespace
