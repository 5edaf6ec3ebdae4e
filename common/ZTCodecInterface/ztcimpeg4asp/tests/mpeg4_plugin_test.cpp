// The MPEG-4 plug-in module "ZTCIMpeg4ASP.so" as a host meets it: its
// exports, its types, and its decoder driven through the tables only over
// streams made by ffmpeg, every picture compared with ffmpeg's own decode.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "plugin_host.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace m4v_test;

namespace {

// The path comes from the build as a macro, so the tests load the module that was just built.
const std::string kPlugin = ZT_MPEG4_PLUGIN_PATH;

// Loads the module anew for each test and looks up its decoder factory. The decoders are locals of
// the test bodies, so they are gone before the fixture's module member is destroyed, and their
// release code is still loaded when it runs.
class Plugin : public ::testing::Test {
protected:
    // The fatal assertions stop a test before its body runs, so no test calls a null factory. The
    // dlerror text gives the loader's own reason when the module cannot be opened.
    void SetUp() override {
        ASSERT_TRUE(module.loaded()) << dlerror();
        factory = module.get<ZTCIVideoDecoderFactoryFn>(ZTCI_EXPORT_VIDEO_DECODER_FACTORY);
        ASSERT_NE(factory, nullptr);
    }

    // Goes through the exported factory and not a linked constructor, so every test that uses it
    // also passes the module's boundary. The instance is left uninitialised.
    std::unique_ptr<Decoder> newDecoder() {
        ZTCIInstance* instance = nullptr;
        EXPECT_EQ(factory("video/x-zt-mp4v-es", ZTCI_API_VERSION, &instance), ZTCI_RET_OK);
        return std::make_unique<Decoder>(instance);
    }

    // A decoder initialised, set up and started for the stream, with frames
    // of its format set as output.
    std::unique_ptr<Decoder> running(const Stream& s, int interlace, std::unique_ptr<Frames>& frames) {
        // The order is fixed: init, setup, frame format, output frames, start. The format is known
        // after setup and depends on the interlace mode, so the frames cannot be made sooner. They
        // go back through the reference because the decoder writes into them and the caller must
        // keep them alive. The checks are EXPECT because a fatal assertion cannot leave a function
        // that returns a value.
        auto d = newDecoder();
        auto info = describe(s, interlace);
        EXPECT_EQ(d->common().initVideo(d->get(), info->getZTCIVideoInfoPtr()), ZTCI_RET_OK) << d->lastError();
        EXPECT_EQ(d->common().setup(d->get(), ""), ZTCI_RET_OK);
        ZTCIRawFrameFormat format{};
        EXPECT_EQ(d->fn().getFrameFormat(d->get(), &format), ZTCI_RET_OK);
        frames = std::make_unique<Frames>(format);
        EXPECT_EQ(d->fn().setOutputRawFrame(d->get(), frames->first.get(), frames->second.get()), ZTCI_RET_OK);
        EXPECT_EQ(d->fn().start(d->get()), ZTCI_RET_OK);
        return d;
    }

    // Opened while the fixture is constructed, before SetUp runs; SetUp then tests whether that
    // worked.
    PluginModule module{kPlugin};
    ZTCIVideoDecoderFactoryFn factory = nullptr;
};

// ---- the module -------------------------------------------------------------------

TEST_F(Plugin, ExportsExactlyItsNineEntryPoints) {
    // Asks the nm tool for the dynamic symbols the module defines itself. Imported symbols are
    // left out, since they would otherwise appear beside the exports. The quotes keep a path with
    // spaces together.
    FILE* nm = popen(("nm -D --defined-only '" + kPlugin + "'").c_str(), "r");
    ASSERT_NE(nm, nullptr);
    std::set<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof line, nm)) {
        char address[64], type[8], name[256];
        // Takes address, type letter and name from a line. Each width is one less than its buffer,
        // which leaves room for the closing zero; a line without three fields is passed over.
        if (std::sscanf(line, "%63s %7s %255s", address, type, name) == 3) names.insert(name);
    }
    // A missing tool or an unreadable module gives a non-zero exit code here, instead of a
    // puzzling difference from an empty set below.
    ASSERT_EQ(pclose(nm), 0);
    const std::set<std::string> expected = {
        "ZTCIGetReleaseDescription",       "ZTCIGetSupportedTypes",           "ZTCIGetDLLVersion",
        "ZTCIVideoDecoderFactory",         "ZTCIPacketizerFactory",           "ZTCIUnpacketizerFactory",
        "ZTCIScalabilityExtractorFactory", "ZTCIConstrainedExtractorFactory", "ZTCIAuthHelperFactory"};
    // Equality of the two sets works both ways: a lost entry point fails, and so does an extra
    // symbol that became visible by accident.
    EXPECT_EQ(names, expected);
}

TEST_F(Plugin, AnnouncesTheDecoderBesideItsFfmpegLibraryAndTheReleaseText) {
    auto types = module.get<ZTCIGetSupportedTypesFn>(ZTCI_EXPORT_GET_SUPPORTED_TYPES);
    const char** list = nullptr;
    ASSERT_EQ(types(&list), ZTCI_RET_OK);
    std::vector<std::string> got;
    // The list has no count; a null pointer ends it.
    for (const char** t = list; *t; ++t) got.emplace_back(*t);
    // The order is compared too. The packetizers are listed under the type they take in,
    // "video/x-zt-mp4v-es", and the unpacketizers under "video/mp4v-es", which is theirs.
    const std::vector<std::string> expected = {"decoder/video/x-zt-mp4v-es",
                                               "packetizer/linear/video/x-zt-mp4v-es",
                                               "packetizer/ztsp/video/x-zt-mp4v-es",
                                               "unpacketizer/linear/video/mp4v-es",
                                               "unpacketizer/ztsp/video/mp4v-es",
                                               "scalabilityextractor/video/x-zt-mp4v-es",
                                               "constrainedextractor/video/x-zt-mp4v-es",
                                               "authhelper/video/x-zt-mp4v-es"};
    EXPECT_EQ(got, expected);
    const char** again = nullptr;
    types(&again);
    // The second call gives the same address, so the list belongs to the module and is not built
    // afresh for each caller.
    EXPECT_EQ(again, list);
    EXPECT_EQ(types(nullptr), ZTCI_ERROR_WRONG_PARAM);

    auto release = module.get<ZTCIGetReleaseDescriptionFn>(ZTCI_EXPORT_GET_RELEASE_DESCRIPTION);
    const char* text = nullptr;
    EXPECT_EQ(release(&text), ZTCI_RET_OK);
    EXPECT_STREQ(text, "MPEG4ASP CI Beta version 0.0.1.0");
    EXPECT_EQ(release(nullptr), ZTCI_ERROR_WRONG_PARAM);
}

// A copy of the module in a folder of its own, with no FFmpeg library
// there or on PATH: every kind but the decoder is announced, and a decoder
// made anyway fails to initialise.
TEST(PluginWithoutFfmpeg, AnnouncesEverythingButTheDecoder) {
    // A plain TEST and not one of the fixture, because it needs a module loaded from another
    // folder. The temporary folder is made first and so outlives the module opened from it.
    const zt_test::TempDir temp("ztci-mpeg4-alone");
    const fs::path folder = temp.path();
    fs::copy_file(kPlugin, folder / "ZTCIMpeg4ASP.so", fs::copy_options::overwrite_existing);
    // This changes PATH for the whole process. Without shuffling, GoogleTest runs the Plugin suite
    // first, as it is defined first, so the test that calls nm still finds its tool.
    setenv("PATH", "/nonexistent", 1);
    {
        // Declared before the decoder in this block and therefore destroyed after it, so the
        // decoder is released while the module's code is still loaded.
        PluginModule alone((folder / "ZTCIMpeg4ASP.so").string());
        ASSERT_TRUE(alone.loaded());
        const char** list = nullptr;
        ASSERT_EQ(alone.get<ZTCIGetSupportedTypesFn>(ZTCI_EXPORT_GET_SUPPORTED_TYPES)(&list), ZTCI_RET_OK);
        std::vector<std::string> got;
        for (const char** t = list; *t; ++t) got.emplace_back(*t);
        // The eight types announced with FFmpeg at hand, less the decoder, so the list now begins
        // with a packetizer.
        ASSERT_EQ(got.size(), 7u);
        EXPECT_EQ(got.front(), "packetizer/linear/video/x-zt-mp4v-es");

        ZTCIInstance* instance = nullptr;
        // The factory doesn't look for FFmpeg; it hands out an instance as usual. The lack of the
        // library shows when init tries to load it.
        ASSERT_EQ(alone.get<ZTCIVideoDecoderFactoryFn>(ZTCI_EXPORT_VIDEO_DECODER_FACTORY)("video/x-zt-mp4v-es",
                                                                                          ZTCI_API_VERSION, &instance),
                  ZTCI_RET_OK);
        Decoder d(instance);
        auto info = describe(load("cif_progressive"), ZTCI_PROGRESSIVE);
        EXPECT_EQ(d.common().initVideo(d.get(), info->getZTCIVideoInfoPtr()), ZTCI_ERROR_FATAL);
        // Unlike a bad description, which leaves an instance free for another init, this failure
        // puts it in the error state, and start then answers with the fatal code and not with "not
        // available".
        EXPECT_EQ(d.state(), ZTCI_ST_ERROR);
        EXPECT_EQ(d.lastError(), "Mpeg4ASPDecoder::init(): AVCodec Dll could not be loaded");
        EXPECT_EQ(d.fn().start(d.get()), ZTCI_ERROR_FATAL);
    }
}

TEST_F(Plugin, DecoderFactoryFollowsTheFactoryContract) {
    // A marker that is compared but not followed. It tells apart a factory that leaves the output
    // alone (wrong version) from one that sets it to null (unsupported type, below).
    ZTCIInstance* untouched = reinterpret_cast<ZTCIInstance*>(0x1234);
    EXPECT_EQ(factory("video/x-zt-mp4v-es", 0x00020000, &untouched), ZTCI_ERROR_WRONG_VERSION);
    EXPECT_EQ(untouched, reinterpret_cast<ZTCIInstance*>(0x1234));
    EXPECT_EQ(factory("video/x-zt-mp4v-es", ZTCI_API_VERSION, nullptr), ZTCI_ERROR_WRONG_PARAM);
    for (const char* mime : {"VIDEO/X-ZT-MP4V-ES", "video/x-zt-mp4v-es"}) {
        ZTCIInstance* instance = nullptr;
        // The host asks for minor version 1 and still gets an instance. A differing minor version
        // is accepted, and the instance reports the module's own version.
        ASSERT_EQ(factory(mime, 0x00010001, &instance), ZTCI_RET_OK) << mime;
        Decoder d(instance);
        EXPECT_STREQ(instance->szName, "MPEG4ASP CI Decoder");
        EXPECT_EQ(instance->dwApiVersion, ZTCI_API_VERSION);
        EXPECT_EQ(d.state(), ZTCI_ST_NOT_INITIALIZED);
    }
    // The factory wants the bare MIME type: the packetized type and the announced name with
    // "decoder/" in front are both refused.
    for (const char* mime : {"video/mp4v-es", "decoder/video/x-zt-mp4v-es", ""}) {
        ZTCIInstance* instance = untouched;
        EXPECT_EQ(factory(mime, ZTCI_API_VERSION, &instance), ZTCI_ERROR_NOT_SUPPORTED) << mime;
        EXPECT_EQ(instance, nullptr);
    }
}

TEST_F(Plugin, PacketizingFactoriesMakeBothModesAndRefuseOthers) {
    auto packetizer = module.get<ZTCIPacketizerFactoryFn>(ZTCI_EXPORT_PACKETIZER_FACTORY);
    auto unpacketizer = module.get<ZTCIUnpacketizerFactoryFn>(ZTCI_EXPORT_UNPACKETIZER_FACTORY);
    struct Case {
        const char* mime;
        const char* mode;
    } packetizerRefusals[] = {{"video/x-zt-mp4v-es", "Linear"},
                              {"video/x-zt-mp4v-es", nullptr},
                              {"video/mp4v-es", "linear"}},
      unpacketizerRefusals[] = {{"video/mp4v-es", "ZTSP"}, {"video/x-zt-mp4v-es", "ztsp"}};
    for (const Case& c : packetizerRefusals) {
        // The pointer starts out non-null, so the check below proves that the factory cleared it
        // on a refusal.
        ZTCIInstance* instance = reinterpret_cast<ZTCIInstance*>(0x1);
        EXPECT_EQ(packetizer(c.mime, c.mode, ZTCI_API_VERSION, &instance), ZTCI_ERROR_NOT_SUPPORTED);
        EXPECT_EQ(instance, nullptr);
    }
    for (const Case& c : unpacketizerRefusals) {
        ZTCIInstance* instance = reinterpret_cast<ZTCIInstance*>(0x1);
        EXPECT_EQ(unpacketizer(c.mime, c.mode, ZTCI_API_VERSION, &instance), ZTCI_ERROR_NOT_SUPPORTED);
        EXPECT_EQ(instance, nullptr);
    }
    // Both the version and the output pointer are wrong here, and the version is what gets
    // reported: it is checked first.
    EXPECT_EQ(packetizer("video/x-zt-mp4v-es", "linear", 0x00030000, nullptr), ZTCI_ERROR_WRONG_VERSION);
    EXPECT_EQ(unpacketizer("video/mp4v-es", "linear", ZTCI_API_VERSION, nullptr), ZTCI_ERROR_WRONG_PARAM);

    // Both modes of both kinds are made through the module's factories.
    for (const char* mode : {"linear", "ztsp"}) {
        SCOPED_TRACE(mode);
        ZTCIInstance* made = nullptr;
        ASSERT_EQ(packetizer("VIDEO/x-zt-mp4v-es", mode, ZTCI_API_VERSION, &made), ZTCI_RET_OK);
        EXPECT_STREQ(made->szName, "MPEG4ASP CI Packetizer");
        // Released by hand, because no wrapper holds the instance in this test.
        made->psCommon->release(made);
        made = nullptr;
        ASSERT_EQ(unpacketizer("video/MP4V-ES", mode, ZTCI_API_VERSION, &made), ZTCI_RET_OK);
        EXPECT_STREQ(made->szName, "MPEG4ASP CI Unpacketizer");
        unsigned state = 0;
        made->psCommon->getState(made, &state);
        EXPECT_EQ(state, ZTCI_ST_NOT_INITIALIZED);
        made->psCommon->release(made);
    }
}

// ---- decoding ----------------------------------------------------------------------------

// Every stream, every picture, through the tables: ffmpeg's pictures in
// ffmpeg's order, each with the timestamp and the key flag of the coded
// picture it is (ffprobe's coded_picture_number and key_frame), and (for
// two-field output) even rows in the first field, odd rows in the second,
// 20 ms later.
TEST_F(Plugin, DecodesEveryPictureAsFfmpegDoes) {
    struct Case {
        const char* stream;
        int interlace;
    } cases[] = {{"cif_progressive", ZTCI_PROGRESSIVE},
                 {"cif_progressive_bframes", ZTCI_PROGRESSIVE},
                 {"4cif_interlaced", ZTCI_TWO_FIELDS_TOP_FIRST},
                 {"4cif_interlaced_bframes", ZTCI_TWO_FIELDS_TOP_FIRST},
                 {"4cif_interlaced", ZTCI_PROGRESSIVE}};
    for (const Case& c : cases) {
        const Stream s = load(c.stream);
        SCOPED_TRACE(std::string(c.stream) + (c.interlace == ZTCI_PROGRESSIVE ? " as frames" : " as fields"));
        std::unique_ptr<Frames> frames;
        auto d = running(s, c.interlace, frames);
        ASSERT_EQ(d->state(), ZTCI_ST_RUNNING);
        const bool fields = c.interlace == ZTCI_TWO_FIELDS_TOP_FIRST;
        // With two fields each frame holds every second row, so a picture of 576 rows needs frames
        // of 288.
        ASSERT_EQ(frames->first->dwHeight, fields ? s.height / 2 : s.height);

        std::vector<std::string> out;
        for (std::size_t i = 0; i < s.pictures.size(); ++i) {
            // Sequence numbers start at 1 and rise by one, so there is no gap. Timestamps are in
            // microseconds, 40,000 apart for 25 pictures per second.
            Picture pic(s.pictures[i], i + 1, 1000000 + 40000 * i);
            const int r = d->fn().decodePicture(d->get(), pic.get());
            if (s.bFrames && i == 0) {
                // Held back until the next reference picture.
                EXPECT_EQ(r, ZTCI_RET_MISS_DATA);
                continue;
            }
            ASSERT_EQ(r, ZTCI_RET_PICTURE) << "picture " << i << ": " << d->lastError();
            // The number of pictures shown so far is this one's place in display order, and
            // s.coded turns that into its place in coding order. With B-pictures the call that
            // returns a picture is not the one that fed it, so the stamp is checked through this
            // table and not against i.
            const std::size_t shown = out.size();
            out.push_back(frames->md5(s.width, s.height));
            EXPECT_EQ(frames->first->qwTimestamp, 1000000 + 40000 * s.coded[shown]) << "picture " << i;
            // The key flag is more than one bit, as the header test of the packetizer shows with
            // its 0x0003. The masked value is compared with the whole flag, because a single set
            // bit is not enough.
            EXPECT_EQ((frames->first->wFlags & ZTCI_PICFLAG_KEY) == ZTCI_PICFLAG_KEY, bool(s.key[shown]))
                << "picture " << i;
            if (fields) {
                EXPECT_EQ(frames->second->qwTimestamp, frames->first->qwTimestamp + 20000);
                EXPECT_EQ(frames->first->dwFieldType, 1u);
                EXPECT_EQ(frames->second->dwFieldType, 2u);
            } else {
                EXPECT_EQ(frames->first->dwFieldType, 0u);
            }
        }
        // With B-pictures the last one stays in the decoder.
        const std::vector<std::string> expected(s.md5.begin(), s.md5.end() - (s.bFrames ? 1 : 0));
        EXPECT_EQ(out, expected);
        EXPECT_EQ(d->probe("wKAR_ztci_Nr_Corrupted_Pics"), 0u);
        // The same counter is read elsewhere without the leading "i"; the decoder accepts both
        // spellings.
        EXPECT_EQ(d->probe("iwKAR_ztci_Nr_Input_Pics"), s.pictures.size());
    }
}

// Frames a host hands in: its own pool in turn, as a display hands out its
// frames, over memory of the test; pitched as the frame allocator pitches
// them, or 16 bytes wider (off FFmpeg's alignment: the decoder cannot
// decode into those and copies).
struct FramePool {
    FramePool(unsigned width, unsigned height, int count, bool offAlignment) {
        for (int i = 0; i < count; ++i) {
            int pitch[3];
            uint8_t* plane[3];
            for (int p = 0; p < 3; ++p) {
                const unsigned w = p ? width / 2 : width;
                // Rounds up to a multiple of 32: a width of 352 stays 352, while its chroma width
                // of 176 becomes 192. Off alignment these are 368 and 208, which are multiples of
                // 16 but not of 32.
                pitch[p] = static_cast<int>((w + 31) / 32 * 32 + (offAlignment ? 16 : 0));
                // The 32 spare bytes pay for moving the plane's start up to an aligned address.
                // The outer vector may grow and move its elements, but a moved vector keeps its
                // buffer, so the plane addresses already taken stay valid.
                memory.emplace_back(static_cast<std::size_t>(pitch[p]) * (p ? height / 2 : height) + 32, 128);
                auto address = reinterpret_cast<std::uintptr_t>(memory.back().data());
                // Moves the start to the next multiple of 32. An address with remainder 8 gains 24
                // bytes; the outer % 32 keeps an address that is already aligned where it is.
                plane[p] = memory.back().data() + (32 - address % 32) % 32;
            }
            frames.push_back(std::make_unique<zt_ci::RawVideoFrame>(ZTCI_IYUV, width, height, plane[0], pitch[0],
                                                                    plane[1], pitch[1], plane[2], pitch[2]));
        }
    }
    // Hashes through the frame's own pitches, so the bytes between the rows play no part and a
    // wide pitch gives the same hash as a narrow one.
    std::string md5(int i, unsigned width, unsigned height) const {
        const zt_ci::RawVideoFrame& f = *frames[static_cast<std::size_t>(i)];
        const uint8_t* planes[3] = {f.apPlanes[0], f.apPlanes[1], f.apPlanes[2]};
        return pictureMd5(planes, f.aiPitches, width, height);
    }
    // Declared before the frames that point into it, so it is destroyed after them.
    std::vector<std::vector<uint8_t>> memory;
    std::vector<std::unique_ptr<zt_ci::RawVideoFrame>> frames;
};

// Whatever frames the host hands in, one per picture, every picture is
// ffmpeg's: a pool in turn (the decoder decodes straight into them), the
// same frame again and again (the decoder still predicts from it, so the
// picture goes elsewhere first), frames it cannot decode into, and streams
// with B-pictures (copied from the decoder's own pictures).
TEST_F(Plugin, EveryPictureIsFfmpegsWhateverFramesTheHostHandsIn) {
    struct Case {
        const char* stream;
        int frames;
        bool offAlignment;
    } cases[] = {{"cif_progressive", 2, false}, {"cif_progressive", 3, false},         {"4cif_interlaced", 3, false},
                 {"4cif_interlaced", 1, false}, {"cif_progressive_bframes", 3, false}, {"cif_progressive", 2, true}};
    for (const Case& c : cases) {
        const Stream s = load(c.stream);
        SCOPED_TRACE(std::string(c.stream) + " into " + std::to_string(c.frames) + (c.offAlignment ? " off" : ""));
        std::unique_ptr<Frames> unused;
        // The helper needs frames to start the decoder with. They are replaced by a pool frame
        // before the first picture is decoded, so nothing is read from them.
        auto d = running(s, ZTCI_PROGRESSIVE, unused);
        FramePool pool(s.width, s.height, c.frames, c.offAlignment);
        std::vector<std::string> out;
        for (std::size_t i = 0; i < s.pictures.size(); ++i) {
            const int f = static_cast<int>(i % pool.frames.size());
            // Set before each picture, because the decoder writes to the frame that is current
            // when decodePicture is called.
            ASSERT_EQ(d->fn().setOutputRawFrame(d->get(), pool.frames[static_cast<std::size_t>(f)].get(), nullptr),
                      ZTCI_RET_OK);
            Picture pic(s.pictures[i], i + 1, 40000 * i);
            const int r = d->fn().decodePicture(d->get(), pic.get());
            if (r == ZTCI_RET_MISS_DATA && s.bFrames && i == 0) continue;
            ASSERT_EQ(r, ZTCI_RET_PICTURE) << "picture " << i << ": " << d->lastError();
            // Hashed at once: with a pool of one or two frames the next calls write over this
            // picture.
            out.push_back(pool.md5(f, s.width, s.height));
        }
        EXPECT_EQ(out, std::vector<std::string>(s.md5.begin(), s.md5.end() - (s.bFrames ? 1 : 0)));
    }
}

// The decoder decodes into the host's frame and predicts the next picture
// from it: a host that changes the frame before the next picture is decoded
// changes that picture. After a stop the frames are the host's again.
TEST_F(Plugin, DecodesIntoTheHostsFrameAndPredictsTheNextPictureFromIt) {
    const Stream s = load("cif_progressive");
    // The test rests on picture 2 being predicted. If it were a key picture, the change to the
    // frame before it would have no effect.
    ASSERT_EQ(s.type[2], 'P');
    std::unique_ptr<Frames> unused;
    auto d = running(s, ZTCI_PROGRESSIVE, unused);
    FramePool pool(s.width, s.height, 2, false);
    // Decodes picture i into pool frame f. The sequence number follows the picture's index, so
    // consecutive pictures leave no gap.
    auto decode = [&](std::size_t i, int f) {
        d->fn().setOutputRawFrame(d->get(), pool.frames[static_cast<std::size_t>(f)].get(), nullptr);
        Picture pic(s.pictures[i], i + 1, 0);
        return d->fn().decodePicture(d->get(), pic.get());
    };
    ASSERT_EQ(decode(0, 0), ZTCI_RET_PICTURE);
    ASSERT_EQ(decode(1, 1), ZTCI_RET_PICTURE);
    EXPECT_EQ(pool.md5(1, s.width, s.height), s.md5[1]);
    zt_ci::RawVideoFrame& reference = *pool.frames[1];
    // Clears the luma row by row, stepping by the pitch and writing just the visible width. The
    // chroma planes are left alone; the luma is enough to change the prediction.
    for (unsigned row = 0; row < s.height; ++row)
        std::memset(reference.apPlanes[0] + row * reference.aiPitches[0], 0, s.width);
    // Goes into frame 0, so the changed picture 1 in frame 1 is still there to be predicted from.
    ASSERT_EQ(decode(2, 0), ZTCI_RET_PICTURE);
    EXPECT_NE(pool.md5(0, s.width, s.height), s.md5[2]) << "predicted from the changed frame";

    EXPECT_EQ(d->fn().stop(d->get()), ZTCI_RET_OK);
    // Wipes the whole pool, including the frames last used as references. Had the decoder kept
    // using one after the stop, the pictures below would differ from ffmpeg's.
    for (auto& bytes : pool.memory) std::fill(bytes.begin(), bytes.end(), 0);
    EXPECT_EQ(d->fn().start(d->get()), ZTCI_RET_OK);
    // Picture 12 is a key picture in this stream, which a restarted decoder needs first. The three
    // behind it show that prediction works again in the wiped frames.
    for (std::size_t i = 12; i < 16; ++i) {
        ASSERT_EQ(decode(i, static_cast<int>(i % 2)), ZTCI_RET_PICTURE);
        EXPECT_EQ(pool.md5(static_cast<int>(i % 2), s.width, s.height), s.md5[i]) << "picture " << i;
    }
}

// A stream with B-pictures joined at a later key picture (an open group:
// the two B-pictures behind it in coding order need the picture before it
// and give nothing): every picture that comes out is ffmpeg's picture of
// the coded picture whose timestamp and key flag it carries, in display
// order, beginning with the key picture.
TEST_F(Plugin, ReorderedPicturesKeepTheirOwnStampsFromALaterKeyPicture) {
    const Stream s = load("cif_progressive_bframes");
    // The inverse of s.coded: takes a picture's number in coding order and finds its place in
    // display order. For an unknown number it records a failure and returns 0, so the test can go
    // on.
    auto displayed = [&](std::size_t coded) {
        for (std::size_t k = 0; k < s.coded.size(); ++k)
            if (s.coded[k] == coded) return k;
        ADD_FAILURE() << "no picture " << coded;
        return std::size_t(0);
    };
    const std::size_t key = 10;
    ASSERT_EQ(s.type[displayed(key)], 'I');
    ASSERT_EQ(s.type[displayed(key + 1)], 'B');
    // The B-picture coded right after the key picture is shown before it. It therefore leans on an
    // earlier picture too, which this decoder has not been given.
    ASSERT_LT(displayed(key + 1), displayed(key)) << "an open group";

    std::unique_ptr<Frames> frames;
    auto d = running(s, ZTCI_PROGRESSIVE, frames);
    std::vector<std::size_t> shown;
    // The first sequence number the decoder sees is 11 and not 1. A stream may be joined at any
    // number, as long as the picture is a key picture.
    for (std::size_t i = key; i < s.pictures.size(); ++i) {
        Picture pic(s.pictures[i], i + 1, 1000000 + 40000 * i);
        const int r = d->fn().decodePicture(d->get(), pic.get());
        ASSERT_TRUE(r == ZTCI_RET_PICTURE || r == ZTCI_RET_MISS_DATA) << "picture " << i << ": " << d->lastError();
        if (r != ZTCI_RET_PICTURE) continue;
        // Turns the timestamp back into a coding number, (1,400,000 - 1,000,000) / 40,000 = 10,
        // and so finds which picture the decoder says this is. The hash and the key flag are then
        // compared with that one.
        const std::size_t k = displayed((frames->first->qwTimestamp - 1000000) / 40000);
        EXPECT_EQ(frames->md5(s.width, s.height), s.md5[k]) << "picture " << i;
        EXPECT_EQ((frames->first->wFlags & ZTCI_PICFLAG_KEY) == ZTCI_PICFLAG_KEY, bool(s.key[k])) << "picture " << i;
        // The place in display order must rise each time. A repeated picture or one out of turn
        // fails here even if its bytes are right.
        EXPECT_TRUE(shown.empty() || k > shown.back()) << "picture " << i;
        shown.push_back(k);
    }
    ASSERT_FALSE(shown.empty());
    // The key picture comes out first, so the two B-pictures that cannot be decoded were dropped
    // without being shown, and the next line shows that they do not count as corrupted.
    EXPECT_EQ(shown.front(), displayed(key));
    EXPECT_EQ(d->probe("wKAR_ztci_Nr_Corrupted_Pics"), 0u);
}

// Sequence numbers 10 (key), 11, 13, 14 and a key picture 15, step 1.
TEST_F(Plugin, FollowsSequenceNumbersGapsAndKeyPictures) {
    const Stream s = load("cif_progressive");
    ASSERT_EQ(s.type[12], 'I');
    std::unique_ptr<Frames> frames;
    auto d = running(s, ZTCI_PROGRESSIVE, frames);
    // The picture and its sequence number are chosen separately, so a test can leave numbers out
    // or go back. The timestamp follows the sequence number.
    auto decode = [&](std::size_t picture, uint64_t seq) {
        Picture pic(s.pictures[picture], seq, seq * 40000);
        return d->fn().decodePicture(d->get(), pic.get());
    };
    // A first picture that is no key picture: skipped, counted as input only.
    EXPECT_EQ(decode(1, 9), ZTCI_RET_SKIP);
    EXPECT_EQ(d->probe("wKAR_ztci_Nr_Input_Pics"), 1u);
    EXPECT_EQ(d->probe("wKAR_ztci_Nr_In_Omitted_Pics"), 0u);
    EXPECT_EQ(d->probe("wKAR_ztci_Nr_Corrupted_Pics"), 0u);

    EXPECT_EQ(decode(0, 10), ZTCI_RET_PICTURE);
    EXPECT_EQ(frames->md5(s.width, s.height), s.md5[0]);
    EXPECT_EQ(decode(1, 11), ZTCI_RET_PICTURE);
    EXPECT_EQ(frames->md5(s.width, s.height), s.md5[1]);
    // Number 12 is missing, so 13 is not decoded: it would be predicted from a picture the decoder
    // doesn't have. The output frame still gets the new timestamp and the empty flag.
    EXPECT_EQ(decode(3, 13), ZTCI_RET_MISS_DATA);
    EXPECT_EQ(d->probe("wKAR_ztci_Nr_In_Omitted_Pics"), 1u);
    EXPECT_EQ(frames->first->qwTimestamp, 13u * 40000);
    EXPECT_EQ(frames->first->wFlags & ZTCI_PICFLAG_EMPTY, ZTCI_PICFLAG_EMPTY);
    EXPECT_EQ(decode(4, 14), ZTCI_RET_MISS_DATA);
    // The gap is measured from the last decoded picture, number 11, which does not move while
    // pictures are held off. Number 13 adds 1, number 14 adds 2 for a total of 3, and number 15
    // adds 3 for a total of 6.
    EXPECT_EQ(d->probe("wKAR_ztci_Nr_In_Omitted_Pics"), 3u);
    // Still behind the gap, but a key picture needs no earlier one, so decoding takes up again
    // here.
    EXPECT_EQ(decode(12, 15), ZTCI_RET_PICTURE);
    EXPECT_EQ(d->probe("wKAR_ztci_Nr_In_Omitted_Pics"), 6u);
    EXPECT_EQ(frames->md5(s.width, s.height), s.md5[12]);
    EXPECT_EQ(decode(13, 16), ZTCI_RET_PICTURE);
    EXPECT_EQ(frames->md5(s.width, s.height), s.md5[13]) << "decoding goes on from the key picture";

    // The last decoded number is 16. A lower one is an error and not a gap, and the pictures that
    // follow are not affected by it.
    EXPECT_EQ(decode(14, 12), ZTCI_ERROR_WRONG_PICTURE);
    EXPECT_EQ(d->lastError(), "Mpeg4ASPDecoder::decodePicture(): input sequence goes backwards");

    // An empty picture: a repeat, stamped, and the sequence does not move.
    Picture empty(s.pictures[14], 17, 777);
    zt_ci::Bitstream(empty.get()).setFlags(ZTCI_PICFLAG_EMPTY);
    EXPECT_EQ(d->fn().decodePicture(d->get(), empty.get()), ZTCI_RET_MISS_DATA);
    EXPECT_EQ(frames->first->qwTimestamp, 777u);
    EXPECT_EQ(frames->first->wFlags, ZTCI_PICFLAG_EMPTY);
    EXPECT_EQ(d->probe("wKAR_ztci_Nr_In_Empty_Pics"), 1u);
    // Number 17 again, this time with data. The empty picture did not use the number up, so this
    // is neither a gap nor a step back.
    EXPECT_EQ(decode(14, 17), ZTCI_RET_PICTURE);
    EXPECT_EQ(frames->md5(s.width, s.height), s.md5[14]);
    // Counts every call so far: the skipped one, the two held off by the gap, the backward one and
    // the empty one along with the five that gave a picture.
    EXPECT_EQ(d->probe("wKAR_ztci_Nr_Input_Pics"), 10u);

    // A new start flushes and waits for a key picture again.
    EXPECT_EQ(d->fn().stop(d->get()), ZTCI_RET_OK);
    EXPECT_EQ(d->fn().start(d->get()), ZTCI_RET_OK);
    // The start inside running() was the first. This counter lives on through a restart, while the
    // input counter goes back to zero.
    EXPECT_EQ(d->probe("wKAR_ztci_Nr_Restarts"), 2u);
    EXPECT_EQ(d->probe("wKAR_ztci_Nr_Input_Pics"), 0u);
    // Number 3 is far below 17 but is not called a step back, because the restart forgot the
    // sequence. The picture is skipped for not being a key picture.
    EXPECT_EQ(decode(15, 3), ZTCI_RET_SKIP);
    EXPECT_EQ(decode(12, 4), ZTCI_RET_PICTURE);
    EXPECT_EQ(frames->md5(s.width, s.height), s.md5[12]);
}

// Damaged and lying records are refused (or concealed by FFmpeg) without
// reading outside them; the picture after them decodes.
TEST_F(Plugin, RejectsDamagedPicturesWithoutReadingPastThem) {
    const Stream s = load("cif_progressive");
    std::unique_ptr<Frames> frames;
    auto d = running(s, ZTCI_PROGRESSIVE, frames);
    // Also picks the picture: number seq is s.pictures[seq - 1], so each damaged case is the
    // picture that is really due next.
    uint64_t seq = 1;
    {
        Picture key(s.pictures[0], seq++, 0);
        ASSERT_EQ(d->fn().decodePicture(d->get(), key.get()), ZTCI_RET_PICTURE);
    }
    struct Case {
        const char* what;
        void (*damage)(ZTCIBitstream* bs, uint8_t* bytes);
        const char* error;  // null: FFmpeg's own verdict (concealed or refused)
    } cases[] = {
        {"non-zero padding",
         [](ZTCIBitstream* bs, uint8_t* b) {
             // The count word lies in the 4 bytes before the picture, so b[count + 2] is the third
             // padding byte. The bitstream itself is unchanged; the padding alone leads to the
             // refusal.
             b[*reinterpret_cast<uint32_t*>(b - 4) + 2] = 1;
             (void)bs;
         },
         "bitstream does not have required zero padding"},
        {"no start code", [](ZTCIBitstream*, uint8_t* b) { b[2] = 2; }, "bitstream does not start with start code"},
        {"count beyond the record",
         [](ZTCIBitstream* bs, uint8_t* b) { *reinterpret_cast<uint32_t*>(b - 4) = bs->dwAllocatedSize; },
         "bitstream size exceeds its record"},
        {"count of 2^32 - 1", [](ZTCIBitstream*, uint8_t* b) { *reinterpret_cast<uint32_t*>(b - 4) = 0xFFFFFFFFu; },
         "bitstream size exceeds its record"},
        {"data offset beyond the record", [](ZTCIBitstream* bs, uint8_t*) { bs->dwDataOffset = bs->dwAllocatedSize; },
         "bitstream does not fit in its record"},
        {"garbage after the start code",
         [](ZTCIBitstream*, uint8_t* b) {
             // Leaves the first four bytes alone, so the start code check passes and the garbage
             // reaches FFmpeg.
             for (int i = 4; i < 200; ++i) b[i] = static_cast<uint8_t>(i * 37);
         },
         nullptr},
        {"cut to a tenth",
         [](ZTCIBitstream*, uint8_t* b) {
             // A reference to the count word in the record, so dividing it shortens the picture
             // for the decoder too.
             uint32_t& n = *reinterpret_cast<uint32_t*>(b - 4);
             n /= 10;
             // Clears the 8 bytes behind the new end. Without this the old picture data would
             // stand where padding is required, and the record would be refused for that before
             // FFmpeg saw it.
             std::memset(b + n, 0, 8);
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t corruptBefore = d->probe("wKAR_ztci_Nr_Corrupted_Pics");
        Picture pic(s.pictures[seq - 1], seq, 0);
        // The number moves on even when the picture is refused, as it would in a real stream.
        ++seq;
        c.damage(pic.get(), pic.bytes());
        const int r = d->fn().decodePicture(d->get(), pic.get());
        if (c.error) {
            EXPECT_EQ(r, ZTCI_ERROR_ILL_DATA);
            EXPECT_EQ(d->lastError(), c.error);
            EXPECT_EQ(d->probe("wKAR_ztci_Nr_Corrupted_Pics"), corruptBefore + 1);
        } else {
            // A missing picture is not an accepted answer here. The refused pictures before this
            // one must have used up their sequence numbers, or this one would be held off as lying
            // behind a gap.
            EXPECT_TRUE(r == ZTCI_RET_PICTURE || r == ZTCI_ERROR_ILL_DATA) << r;
        }
        // Bad input costs one picture and not the session: the decoder stays running and needs no
        // restart.
        EXPECT_EQ(d->state(), ZTCI_ST_RUNNING);
    }
    // The next key picture in sequence decodes exactly.
    Picture key(s.pictures[12], seq, 0);
    EXPECT_EQ(d->fn().decodePicture(d->get(), key.get()), ZTCI_RET_PICTURE);
    EXPECT_EQ(frames->md5(s.width, s.height), s.md5[12]);
}

TEST_F(Plugin, RefusesOperationsOutsideTheirStates) {
    const Stream s = load("cif_progressive");
    auto d = newDecoder();
    ZTCIRawFrameFormat format{};
    const char* text = nullptr;
    EXPECT_EQ(d->common().getSetupSchema(d->get(), &text), ZTCI_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(d->fn().getFrameFormat(d->get(), &format), ZTCI_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(d->fn().start(d->get()), ZTCI_ERROR_NOT_AVAILABLE);
    // A null description is refused without a change of state. The same goes for the three faulty
    // descriptions below, as the good one is then accepted by the same instance.
    EXPECT_EQ(d->common().initVideo(d->get(), nullptr), ZTCI_ERROR_WRONG_PARAM);
    EXPECT_EQ(d->state(), ZTCI_ST_NOT_INITIALIZED) << "init may be called again";

    auto wrongType = describe(s, ZTCI_PROGRESSIVE);
    wrongType->setMIMEType("video/mp4v-es");
    EXPECT_EQ(d->common().initVideo(d->get(), wrongType->getZTCIVideoInfoPtr()), ZTCI_ERROR_BAD_FORMAT);
    auto separate = describe(s, ZTCI_SEPARATE_FIELDS);
    EXPECT_EQ(d->common().initVideo(d->get(), separate->getZTCIVideoInfoPtr()), ZTCI_ERROR_BAD_INTERLACE);
    auto noConfig = describe(s, ZTCI_PROGRESSIVE);
    // Puts an empty value in place of the coding parameters. The decoder needs them to set itself
    // up, so init fails as it does for bad data.
    noConfig->setBinaryStreamParam(static_cast<const void*>(nullptr), 0, "CodingParams", "", 0);
    EXPECT_EQ(d->common().initVideo(d->get(), noConfig->getZTCIVideoInfoPtr()), ZTCI_ERROR_ILL_DATA);

    auto info = describe(s, ZTCI_TWO_FIELDS_TOP_FIRST);
    ASSERT_EQ(d->common().initVideo(d->get(), info->getZTCIVideoInfoPtr()), ZTCI_RET_OK);
    EXPECT_EQ(d->state(), ZTCI_ST_NOT_SETUP);
    EXPECT_EQ(d->common().getSetupSchema(d->get(), &text), ZTCI_ERROR_NO_CFG_PARAMS);
    EXPECT_EQ(d->fn().getFrameFormat(d->get(), &format), ZTCI_ERROR_NOT_AVAILABLE);
    // Setup takes no parameters at all, so an unknown element is refused and the state stays as it
    // was.
    EXPECT_EQ(d->common().setup(d->get(), "<ConfigParams><Unknown/></ConfigParams>"), ZTCI_ERROR_WRONG_PARAM);
    EXPECT_EQ(d->state(), ZTCI_ST_NOT_SETUP);
    EXPECT_EQ(d->common().setup(d->get(), "<ConfigParams/>"), ZTCI_RET_OK);
    EXPECT_EQ(d->state(), ZTCI_ST_READY);
    ASSERT_EQ(d->common().getSetup(d->get(), &text), ZTCI_RET_OK);
    EXPECT_NE(std::string(text).find("<ConfigParams/>"), std::string::npos);

    ASSERT_EQ(d->fn().getFrameFormat(d->get(), &format), ZTCI_RET_OK);
    EXPECT_EQ(format.dwFormat, ZTCI_IYUV);
    // Two fields mean two buffers, each 144 rows high: half of the stream's 288.
    EXPECT_EQ(format.dwNbBuffers, 2u);
    EXPECT_EQ(format.dwWidth, 352u);
    EXPECT_EQ(format.dwHeight, 144u);
    EXPECT_EQ(format.adwMinAlign[0], 1u);
    EXPECT_EQ(format.adwAllocAlign[2], 32u);
    EXPECT_EQ(d->fn().getFrameFormat(d->get(), nullptr), ZTCI_ERROR_WRONG_PARAM);
    Frames frames(format);
    // The format asks for two buffers, so one frame without its partner is refused, and so is a
    // call with none.
    EXPECT_EQ(d->fn().setOutputRawFrame(d->get(), frames.first.get(), nullptr), ZTCI_ERROR_WRONG_PARAM);
    EXPECT_EQ(d->lastError(), "setOutputRawFrame(): incorrect raw frame format\n");
    EXPECT_EQ(d->fn().setOutputRawFrame(d->get(), nullptr, nullptr), ZTCI_ERROR_WRONG_PARAM);
    EXPECT_EQ(d->fn().setOutputRawFrame(d->get(), frames.first.get(), frames.second.get()), ZTCI_RET_OK);
    EXPECT_EQ(d->fn().setRegion(d->get(), 0, 0, 10, 10), ZTCI_ERROR_NOT_SUPPORTED);
    // Starting values that cannot be a right answer, so it shows that the call fills in all four.
    // The region is the whole picture of 352 by 288, not a single field.
    int x = -1, y = -1, w = 0, h = 0;
    EXPECT_EQ(d->fn().getRegion(d->get(), &x, &y, &w, &h), ZTCI_RET_OK);
    EXPECT_EQ(x + y + w + h, 0 + 0 + 352 + 288);

    unsigned size = 0;
    // The size of a probe can be asked before start, so a host can prepare its buffer; the value
    // itself exists while the decoder runs.
    EXPECT_EQ(d->common().getProbeSize(d->get(), "wKAR_ztci_Nr_Input_Pics", &size), ZTCI_RET_OK);
    EXPECT_EQ(size, 8u);
    uint64_t value = 0;
    EXPECT_EQ(d->common().getProbeValue(d->get(), "wKAR_ztci_Nr_Input_Pics", 8, &size, &value),
              ZTCI_ERROR_NOT_AVAILABLE)
        << "values only while running";
    // A null picture before start is reported as a wrong state, and the same call while running as
    // a wrong parameter: the state is checked before the argument.
    EXPECT_EQ(d->fn().decodePicture(d->get(), nullptr), ZTCI_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(d->fn().stop(d->get()), ZTCI_ERROR_NOT_AVAILABLE);
    ASSERT_EQ(d->fn().start(d->get()), ZTCI_RET_OK);
    EXPECT_EQ(d->common().setup(d->get(), ""), ZTCI_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(d->fn().decodePicture(d->get(), nullptr), ZTCI_ERROR_WRONG_PARAM);
}

// A new description: the same stream again is no change; another picture
// rate changes only the output; another size needs a stopped decoder.
TEST_F(Plugin, TakesNewDescriptionsDuringTheStream) {
    const Stream s = load("4cif_interlaced");
    std::unique_ptr<Frames> frames;
    auto d = running(s, ZTCI_TWO_FIELDS_TOP_FIRST, frames);
    // Hands a description to the running decoder. The cases below depend on their order, since
    // each accepted description becomes the one that the next is compared with.
    auto set = [&](zt_ci::ZTVideoInfo& info) {
        return d->fn().setInputVideoInfo(d->get(), info.getZTCIVideoInfoPtr());
    };

    auto same = describe(s, ZTCI_TWO_FIELDS_TOP_FIRST);
    EXPECT_EQ(set(*same), ZTCI_RET_OK);
    auto otherType = describe(s, ZTCI_TWO_FIELDS_TOP_FIRST);
    otherType->setMIMEType("video/x-other");
    EXPECT_EQ(set(*otherType), ZTCI_ERROR_WRONG_PARAM);

    auto slower = describe(s, ZTCI_TWO_FIELDS_TOP_FIRST, 30000, 1001);
    EXPECT_EQ(set(*slower), ZTCI_RET_VIDEO_INFO_CHANGE);
    const ZTCIVideoInfo* out = nullptr;
    ASSERT_EQ(
        static_cast<const ZTCIVideoCommonFunctions*>(d->get()->psInfoFunctions)->getOutputVideoInfo(d->get(), &out),
        ZTCI_RET_OK);
    EXPECT_EQ(out->dwPictureRateNum, 30000u);
    EXPECT_EQ(out->dwPictureRateDen, 1001u);
    EXPECT_EQ(zt_ci::ZTVideoInfoNoXml::getMIMEType(*out), "") << "the output carries no coding parameters";
    // The same description a second time is no longer a change, so the first call did store it.
    EXPECT_EQ(set(*slower), ZTCI_RET_OK);

    // Half a period at 30000/1001 pictures per second.
    Picture key(s.pictures[0], 1, 5000000);
    ASSERT_EQ(d->fn().decodePicture(d->get(), key.get()), ZTCI_RET_PICTURE);
    // Integer division at each step: 1,001,000,000 / 30,000 = 33,366, and half of that is 16,683,
    // so the second field is stamped 5,016,683. The new rate took effect without a restart.
    EXPECT_EQ(frames->second->qwTimestamp, 5000000u + (1000000u * 1001u / 30000u) / 2);

    const Stream small = load("cif_progressive");
    auto smaller = describe(small, ZTCI_PROGRESSIVE);
    // Another picture size would no longer fit the output frames in use, so it is refused while
    // the decoder runs.
    EXPECT_EQ(set(*smaller), ZTCI_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(d->lastError(), "Instance need to be stopped to aplly new VideoInfo");
    ASSERT_EQ(d->fn().stop(d->get()), ZTCI_RET_OK);
    auto smallSeparate = describe(small, ZTCI_SEPARATE_FIELDS);
    // The mode is checked before the new description is stored. The next call then still reports a
    // change.
    EXPECT_EQ(set(*smallSeparate), ZTCI_ERROR_BAD_INTERLACE) << "refused before anything changes";
    EXPECT_EQ(set(*smaller), ZTCI_RET_VIDEO_INFO_CHANGE);
    ZTCIRawFrameFormat format{};
    ASSERT_EQ(d->fn().getFrameFormat(d->get(), &format), ZTCI_RET_OK);
    EXPECT_EQ(format.dwNbBuffers, 1u);
    EXPECT_EQ(format.dwHeight, 288u);
    // The frames set earlier were made for two fields of the larger picture. New ones in the new
    // format must be set before start.
    Frames smallFrames(format);
    ASSERT_EQ(d->fn().setOutputRawFrame(d->get(), smallFrames.first.get(), nullptr), ZTCI_RET_OK);
    ASSERT_EQ(d->fn().start(d->get()), ZTCI_RET_OK);
    // Exact hashes show that the decoder now works with the coding parameters of the new stream,
    // and the sequence begins again at 1.
    for (std::size_t i = 0; i < 3; ++i) {
        Picture pic(small.pictures[i], i + 1, 0);
        ASSERT_EQ(d->fn().decodePicture(d->get(), pic.get()), ZTCI_RET_PICTURE) << d->lastError();
        EXPECT_EQ(smallFrames.md5(352, 288), small.md5[i]);
    }
}

// Two decoders from one module take turns on streams of different sizes, picture by picture in a
// single thread. State shared between instances, such as a reference picture or a frame size,
// would spoil one of the two hashes.
TEST_F(Plugin, DecodersDecodeSideBySide) {
    const Stream a = load("cif_progressive");
    const Stream b = load("4cif_interlaced");
    std::unique_ptr<Frames> fa, fb;
    auto da = running(a, ZTCI_PROGRESSIVE, fa);
    auto db = running(b, ZTCI_PROGRESSIVE, fb);
    for (std::size_t i = 0; i < 10; ++i) {
        // Both pictures have the same sequence number and timestamp, so nothing but the instance
        // tells the two streams apart.
        Picture pa(a.pictures[i], i + 1, 0), pb(b.pictures[i], i + 1, 0);
        ASSERT_EQ(da->fn().decodePicture(da->get(), pa.get()), ZTCI_RET_PICTURE);
        ASSERT_EQ(db->fn().decodePicture(db->get(), pb.get()), ZTCI_RET_PICTURE);
        EXPECT_EQ(fa->md5(352, 288), a.md5[i]);
        EXPECT_EQ(fb->md5(704, 576), b.md5[i]);
    }
}

}  // namespace
