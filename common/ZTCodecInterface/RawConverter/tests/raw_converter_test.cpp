// The raw converter module through its exports and tables: the factory's
// acceptance, the converter's states and buffer checks, and the conversions
// against libswscale (and ffmpeg's own frames and weave) as the reference.
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

#include "ZTCIRawConverter.h"
#include "tests/support/child_process.h"
#include "raw_host.h"
#include "raw_test_kit.h"

using namespace raw_test;

namespace {

// RGB24 belongs to no accepted pair, so it stands for a format that must be refused on either
// side.
const unsigned kColours[] = {ZTCI_IYUV,  ZTCI_Y800,          ZTCI_YUY2,          ZTCI_BGR24,
                             ZTCI_BGR32, ZTCI_WINDOWS_BGR24, ZTCI_WINDOWS_BGR32, ZTCI_RGB24};
// Only 10, 11, 20 and 100 take part in accepted pairs. 19 and 21 sit next to 20 to catch a range
// test where an exact match is wanted, and 0 and 200 must be refused as well.
const int kInterlaces[] = {0, 10, 11, 19, 20, 21, 100, 200};

}  // namespace

// ----------------------------------------------------------------- the module

TEST(RawConverterModule, ExportsTheFactoryTheDescriptionAndTheVersionOnly) {
    // The later lookups go through this module handle, so a failed load ends the test here with
    // the loader's own message.
    ASSERT_TRUE(module().loaded()) << dlerror();
    auto describeRelease = module().get<ZTCIGetReleaseDescriptionFn>(ZTCI_EXPORT_GET_RELEASE_DESCRIPTION);
    ASSERT_NE(describeRelease, nullptr);
    EXPECT_EQ(describeRelease(nullptr), ZTCI_ERROR_WRONG_PARAM);
    const char* text = nullptr;
    EXPECT_EQ(describeRelease(&text), ZTCI_RET_OK);
    EXPECT_STREQ(text, "Velarion Raw Converter (product)");

    auto version = module().get<ZTCIGetDLLVersionFn>(ZTCI_EXPORT_GET_DLL_VERSION);
    ASSERT_NE(version, nullptr);
    unsigned short parts[4] = {};
    EXPECT_EQ(version(parts), ZTCI_RET_OK);
    EXPECT_EQ(std::vector<unsigned short>(parts, parts + 4), (std::vector<unsigned short>{1, 0, 0, 1}));

    EXPECT_NE(module().factory(), nullptr);
    // These two exports must be absent. The lookup type is only a placeholder, since nothing is
    // called through it.
    EXPECT_EQ(module().get<void*>(ZTCI_EXPORT_GET_SUPPORTED_TYPES), nullptr);
    EXPECT_EQ(module().get<void*>(ZTCI_EXPORT_VIDEO_DECODER_FACTORY), nullptr);

    // Built without the XML library.
    const auto r = zt_test::runTool("readelf", {"-d", ZT_RAW_CONVERTER_PATH});
    // The exit code must be checked first: a readelf that failed would print no library names, and
    // the search below would pass without having looked at anything.
    ASSERT_TRUE(r.exitedWith(0)) << r.describe();
    EXPECT_EQ(r.out.find("libxml2"), std::string::npos) << r.out;
}

// Tries all 8 x 8 x 8 x 8 = 4096 combinations, so a pair accepted by mistake fails as surely as
// one that is missing. The expected answer is worked out from two short tables and one exception
// rather than from the module. A newly supported pair needs its table entry and a new total at the
// end.
TEST(RawConverterModule, FactoryAcceptsExactlyThePairsItConverts) {
    // Colour pairs and interlace pairs that convert; two-field to progressive
    // weaves only from IYUV into YUY2 and the four BGR formats.
    const std::vector<std::pair<unsigned, unsigned>> colours = {
        {ZTCI_IYUV, ZTCI_Y800},           {ZTCI_IYUV, ZTCI_YUY2},  {ZTCI_IYUV, ZTCI_BGR24},
        {ZTCI_IYUV, ZTCI_WINDOWS_BGR24},  {ZTCI_IYUV, ZTCI_BGR32}, {ZTCI_IYUV, ZTCI_WINDOWS_BGR32},
        {ZTCI_BGR24, ZTCI_WINDOWS_BGR24}, {ZTCI_BGR24, ZTCI_BGR32}};
    // Apart from the weave, 20 to 100, input and output must have the same layout. There is no way
    // back from 100 to 20, and 10 does not convert to 11.
    const std::vector<std::pair<int, int>> interlaces = {{10, 10}, {11, 11}, {100, 100}, {20, 20}, {20, 100}};
    int accepted = 0;
    for (unsigned in : kColours)
        for (unsigned out : kColours)
            for (int ii : kInterlaces)
                for (int oi : kInterlaces) {
                    const bool colourOk = std::count(colours.begin(), colours.end(), std::make_pair(in, out)) > 0;
                    const bool interlaceOk =
                        std::count(interlaces.begin(), interlaces.end(), std::make_pair(ii, oi)) > 0;
                    const bool weave = ii == 20 && oi == 100;
                    // Both tables can allow a combination that still must be refused: BGR24 into
                    // BGR32 is a colour pair and 20 to 100 an interlace pair, but together they
                    // would be a weave of BGR, which is not offered.
                    const bool expected = colourOk && interlaceOk && !(weave && (in != ZTCI_IYUV || out == ZTCI_Y800));
                    int rc = 0;
                    auto c = make(in, ii, out, oi, &rc);
                    ASSERT_EQ(rc, expected ? ZTCI_RET_OK : ZTCI_ERROR_NOT_SUPPORTED)
                        << std::hex << in << " " << out << std::dec << " " << ii << " -> " << oi;
                    if (expected) {
                        ++accepted;
                        EXPECT_EQ(c->state(), ZTCI_ST_NOT_INITIALIZED);
                    }
                }
    // Six IYUV pairs with five interlace pairs each, two BGR24 pairs with the four that do not
    // weave, less the weave into Y800: 30 + 8 - 1 = 37. The total guards against an expectation
    // above that has gone wrong along with the module.
    EXPECT_EQ(accepted, 6 * 5 + 2 * 4 - 1);

    ZTCIInstance* p = reinterpret_cast<ZTCIInstance*>(1);
    auto factory = module().factory();
    // A caller version that differs in its low half is accepted, while 0x00020000 below is
    // refused.
    EXPECT_EQ(factory(ZTCI_IYUV, 20, ZTCI_YUY2, 100, 0x00010005u, &p), ZTCI_RET_OK);
    Converter keep(p);
    // The version is judged before the formats: interlace 0 is unsupported, so the other order
    // would answer ZTCI_ERROR_NOT_SUPPORTED here.
    EXPECT_EQ(factory(0, 0, 0, 0, 0x00020000u, &p), ZTCI_ERROR_WRONG_VERSION);
    EXPECT_EQ(factory(ZTCI_IYUV, 100, ZTCI_YUY2, 100, ZTCI_API_VERSION, nullptr), ZTCI_ERROR_WRONG_PARAM);
}

TEST(RawConverterModule, InstanceRecordAndTables) {
    auto c = make(ZTCI_IYUV, 100, ZTCI_YUY2, 100);
    ZTCIInstance* p = c->get();
    EXPECT_STREQ(p->szName, "<none set>");
    EXPECT_EQ(p->dwApiVersion, ZTCI_API_VERSION);
    // A table entry that does not apply to a video converter is null, so a host has to test it
    // before calling.
    EXPECT_EQ(p->psCommon->initAudio, nullptr);
    EXPECT_NE(p->psInfoFunctions, nullptr);
    const char* text = "x";
    EXPECT_EQ(p->psCommon->getProbeList(p, &text), ZTCI_ERROR_NOT_SUPPORTED);
    EXPECT_STREQ(text, "");
    // Starts at 7 so that a refusal which left the output untouched would show: the call must fail
    // and still set the size to 0.
    unsigned size = 7;
    EXPECT_EQ(p->psCommon->getProbeSize(p, "List Info", &size), ZTCI_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(size, 0u);
    // Only the return code matters here, so one variable can serve for both output arguments.
    EXPECT_EQ(p->psCommon->getProbeValue(p, "x", 4, &size, &size), ZTCI_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(p->psCommon->getSetupSchema(p, &text), ZTCI_RET_OK);
    EXPECT_STREQ(text, "");
}

// ------------------------------------------------------------------ the frame

TEST(RawConverterFrame, InitSetupAndStates) {
    // Walks one weaving converter through its states in order: not initialized, not set up, ready.
    // At each stage the calls that come too early or carry bad arguments must fail without moving
    // the state.
    auto c = make(ZTCI_IYUV, 20, ZTCI_YUY2, 100);
    EXPECT_EQ(c->setup(""), ZTCI_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(c->convert(), ZTCI_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(c->lastError(), "convert(): function not available in the current state: ZTCI_ST_NOT_INITIALIZED");

    EXPECT_EQ(c->common().initVideo(c->get(), nullptr), ZTCI_ERROR_WRONG_PARAM);
    EXPECT_EQ(c->lastError(), "ZTCIRawConverter: init(): pCIVideoInfo is NULL, make sure you set it later\n");
    auto progressive = describe(720, 576, 100);
    // The converter was made for two-field input (20), so a progressive description does not fit
    // even though its output is progressive.
    EXPECT_EQ(c->init(*progressive), ZTCI_ERROR_WRONG_PARAM);
    EXPECT_EQ(c->lastError(), "ZTCIRawConverter: init(): Input interlace is not the expected one\n");
    // Neither refused init may move the state, or the valid one below would be turned away.
    EXPECT_EQ(c->state(), ZTCI_ST_NOT_INITIALIZED);

    auto fields = describe(720, 576, 20);
    EXPECT_EQ(c->init(*fields), ZTCI_RET_OK);
    EXPECT_EQ(c->state(), ZTCI_ST_NOT_SETUP);
    // init works once only; later descriptions go through setInputVideoInfo.
    EXPECT_EQ(c->init(*fields), ZTCI_ERROR_NOT_AVAILABLE);

    ZTCIRawFrameFormat in{}, out{};
    // One null pointer is enough for a refusal, and the code is ZTCI_ERROR_LOCAL, not the
    // ZTCI_ERROR_WRONG_PARAM that other calls give.
    EXPECT_EQ(c->fn().getFrameFormats(c->get(), &in, nullptr), ZTCI_ERROR_LOCAL);
    EXPECT_EQ(c->lastError(),
              "ZTCIRawConverter: getFrameFormats(): both ZTCIRawFrameFormat pointers should not be NULL\n");
    ASSERT_EQ(c->fn().getFrameFormats(c->get(), &in, &out), ZTCI_RET_OK);
    // Compares the record as ten raw 32-bit words, which pins the order and size of its fields as
    // well as their values. Moving or widening a field breaks this test and the hosts that share
    // the layout.
    const auto words = [](const ZTCIRawFrameFormat& f) {
        return std::vector<uint32_t>(reinterpret_cast<const uint32_t*>(&f), reinterpret_cast<const uint32_t*>(&f) + 10);
    };
    // The 576-line frame arrives as two buffers of 576 / 2 = 288 lines and leaves as one buffer of
    // 576.
    EXPECT_EQ(words(in), (std::vector<uint32_t>{ZTCI_IYUV, 2, 720, 288, 1, 1, 1, 32, 32, 32}));
    EXPECT_EQ(words(out), (std::vector<uint32_t>{ZTCI_YUY2, 1, 720, 576, 1, 1, 1, 32, 32, 32}));

    const ZTCIVideoInfo* held = nullptr;
    auto info = static_cast<const ZTCIVideoCommonFunctions*>(c->get()->psInfoFunctions);
    ASSERT_EQ(info->getOutputVideoInfo(c->get(), &held), ZTCI_RET_OK);
    // init was given a two-field description; the one held for the output is derived from it, with
    // the interlace replaced and the full frame height kept.
    EXPECT_EQ(held->eInterlace, ZTCI_PROGRESSIVE);
    EXPECT_EQ(held->dwFrameHeight, 576u);

    EXPECT_EQ(c->setup("x"), ZTCI_ERROR_WRONG_PARAM);
    EXPECT_EQ(c->setup(nullptr), ZTCI_ERROR_WRONG_PARAM);
    EXPECT_EQ(c->state(), ZTCI_ST_NOT_SETUP);
    EXPECT_EQ(c->setup(""), ZTCI_RET_OK);
    EXPECT_EQ(c->state(), ZTCI_ST_READY);
    // Setup may be repeated once the converter is ready.
    EXPECT_EQ(c->setup(""), ZTCI_RET_OK);
}

TEST(RawConverterFrame, BufferChecks) {
    // Two-field input of a 1080-line frame, so each buffer is checked against 1920 x 540, with
    // chroma rows of 960 bytes.
    auto c = ready(ZTCI_IYUV, 20, ZTCI_BGR24, 20, 1920, 1080);
    struct Case {
        const char* what;
        std::function<void(Picture&, Picture&)> change;
        bool twoGiven;
        const char* reason;  // null: accepted
    };
    // Each case alters one thing in an otherwise valid pair of fields. A buffer may be taller than
    // its field, as the first one padded to 544 shows, but not shorter or of another width, and
    // the second field is not given that allowance. Pitches are judged by size against the bytes
    // of a row: 959 fails for 960, while -1920 covers 1920.
    const std::vector<Case> cases = {
        {"fields of 540 lines", [](Picture&, Picture&) {}, true, nullptr},
        {"first field padded to 544", [](Picture& a, Picture&) { a.frame.dwHeight = 544; }, true, nullptr},
        {"second field padded to 544", [](Picture&, Picture& b) { b.frame.dwHeight = 544; }, true,
         "incorrect raw buffer size: 1920 x 540, VI: 1920 x 540"},
        {"first field 1918 wide", [](Picture& a, Picture&) { a.frame.dwWidth = 1918; }, true,
         "incorrect raw buffer size: 1918 x 540, VI: 1920 x 540"},
        {"first field 538 high", [](Picture& a, Picture&) { a.frame.dwHeight = 538; }, true,
         "incorrect raw buffer size: 1920 x 538, VI: 1920 x 540"},
        {"second field missing", [](Picture&, Picture&) {}, false, "interlace type requires 2 buffers"},
        {"second field in YUY2", [](Picture&, Picture& b) { b.frame.dwFormat = ZTCI_YUY2; }, true,
         "incorrect color format"},
        {"luma pitch short of the width", [](Picture& a, Picture&) { a.frame.aiPitches[0] = 1900; }, true,
         "pitch 1900 of plane 0 does not cover 1920 bytes"},
        {"Cr pitch short", [](Picture&, Picture& b) { b.frame.aiPitches[2] = 959; }, true,
         "pitch 959 of plane 2 does not cover 960 bytes"},
        {"Cb plane missing", [](Picture& a, Picture&) { a.frame.apPlanes[1] = nullptr; }, true, "plane 1 is missing"},
        {"negative pitches read upwards",
         [](Picture& a, Picture&) {
             // Points at the last of the 540 rows and steps back, so row r lies at 539 - r and all
             // rows stay inside the buffer. Changing the pitch without moving the pointer would
             // describe memory before it.
             a.frame.apPlanes[0] += 539 * 1920;
             a.frame.aiPitches[0] = -1920;
         },
         true, nullptr},
    };
    for (const Case& k : cases) {
        // New pictures for each case keep one change from leaking into the next. They end with the
        // iteration while the converter may still have their records registered, so c must not
        // convert after this loop without new buffers.
        Picture a(ZTCI_IYUV, 1920, 540), b(ZTCI_IYUV, 1920, 540);
        k.change(a, b);
        const int rc = c->setInput(&a.frame, k.twoGiven ? &b.frame : nullptr);
        if (!k.reason) {
            EXPECT_EQ(rc, ZTCI_RET_OK) << k.what << ": " << c->lastError();
            continue;
        }
        EXPECT_EQ(rc, ZTCI_ERROR_WRONG_PARAM) << k.what;
        EXPECT_EQ(c->lastError(), std::string("setInputFrameBuffer(): ") + k.reason) << k.what;
    }

    // Output side: bottom-up rows need a positive pitch; a refused buffer
    // leaves the registered one in place.
    auto up = ready(ZTCI_IYUV, 100, ZTCI_WINDOWS_BGR32, 100, 64, 32);
    Picture in(ZTCI_IYUV, 64, 32, 0, 128), out(ZTCI_WINDOWS_BGR32, 64, 32), bad(ZTCI_WINDOWS_BGR32, 64, 32);
    EXPECT_EQ(up->setInput(&in.frame), ZTCI_RET_OK);
    EXPECT_EQ(up->setOutput(&out.frame), ZTCI_RET_OK);
    // A row is 64 x 4 = 256 bytes, so this is the start of the last of the 32 rows. The layout is
    // valid in itself, and the refusal is about the bottom-up format alone.
    bad.frame.apPlanes[0] += 31 * 256;
    bad.frame.aiPitches[0] = -256;
    EXPECT_EQ(up->setOutput(&bad.frame), ZTCI_ERROR_WRONG_PARAM);
    EXPECT_EQ(up->lastError(), "setOutputFrameBuffer(): bottom-up rows need a positive pitch, not -256");
    // Succeeds only if the refused buffer did not replace the registered one.
    EXPECT_EQ(up->convert(), ZTCI_RET_OK);
    // With neutral chroma all three colours are equal, 1.164 x (128 - 16) = 130.4, so 130 is
    // expected whichever row or colour byte is looked at.
    EXPECT_EQ(out.row(0, 0)[0], bt601(128, 128, 128)[0]);

    // The records are read anew at each conversion, and checked again.
    out.frame.aiPitches[0] = 200;
    // The pitch was good when the buffer was registered; 200 is now short of the 256 bytes of a
    // row. The message names convert() and the side at fault instead of the registering call.
    EXPECT_EQ(up->convert(), ZTCI_ERROR_WRONG_PARAM);
    EXPECT_EQ(up->lastError(), "convert(), output buffer(s): pitch 200 of plane 0 does not cover 256 bytes");
    in.frame.dwFormat = ZTCI_YUY2;
    // The output pitch is still 200, so both sides are wrong now; the message shows that the input
    // is checked first.
    EXPECT_EQ(up->convert(), ZTCI_ERROR_WRONG_PARAM);
    EXPECT_EQ(up->lastError(), "convert(), input buffer(s): incorrect color format");

    // Before any description there is nothing to check against.
    auto fresh = make(ZTCI_IYUV, 100, ZTCI_YUY2, 100);
    // The record still says YUY2, yet the answer is about the state: that check comes before the
    // one of the format.
    EXPECT_EQ(fresh->setInput(&in.frame), ZTCI_ERROR_NOT_AVAILABLE);
    // Nothing registered yet.
    auto empty = ready(ZTCI_IYUV, 100, ZTCI_YUY2, 100, 64, 32);
    // The converter is ready, so the call passes the state check and fails on the buffers, hence
    // not ZTCI_ERROR_NOT_AVAILABLE.
    EXPECT_EQ(empty->convert(), ZTCI_ERROR_WRONG_PARAM);
    EXPECT_EQ(empty->lastError(), "convert(), input buffer(s): interlace type requires 2 buffers");
}

TEST(RawConverterFrame, NewInputDescriptions) {
    auto c = make(ZTCI_IYUV, 100, ZTCI_BGR32, 100);
    auto pal = describe(704, 576, 100);
    EXPECT_EQ(c->init(*pal), ZTCI_RET_OK);
    // Before setup a new description is refused, even one equal to that given to init.
    EXPECT_EQ(c->fn().setInputVideoInfo(c->get(), pal->getZTCIVideoInfoPtr()), ZTCI_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(c->setup(""), ZTCI_RET_OK);
    EXPECT_EQ(c->fn().setInputVideoInfo(c->get(), pal->getZTCIVideoInfoPtr()), ZTCI_RET_OK);
    auto hd = describe(1920, 1080, 100);
    // ZTCI_RET_VIDEO_INFO_CHANGE reports success with a new size, where the unchanged description
    // above gave ZTCI_RET_OK. Callers must not take it for an error.
    EXPECT_EQ(c->fn().setInputVideoInfo(c->get(), hd->getZTCIVideoInfoPtr()), ZTCI_RET_VIDEO_INFO_CHANGE);
    auto fields = describe(1920, 1080, 20);
    // The size may change during use, the interlace may not: it was fixed when the converter was
    // made.
    EXPECT_EQ(c->fn().setInputVideoInfo(c->get(), fields->getZTCIVideoInfoPtr()), ZTCI_ERROR_WRONG_PARAM);
    ZTCIRawFrameFormat in{}, out{};
    ASSERT_EQ(c->fn().getFrameFormats(c->get(), &in, &out), ZTCI_RET_OK);
    // Both formats follow the new description without another init or setup.
    EXPECT_EQ(in.dwWidth, 1920u);
    EXPECT_EQ(out.dwHeight, 1080u);

    // A weaving converter takes descriptions of its two-field input, as its
    // init did, and keeps producing progressive frames.
    auto w = ready(ZTCI_IYUV, 20, ZTCI_YUY2, 100, 720, 576);
    auto next = describe(704, 576, 20);
    EXPECT_EQ(w->fn().setInputVideoInfo(w->get(), next->getZTCIVideoInfoPtr()), ZTCI_RET_VIDEO_INFO_CHANGE);
    ASSERT_EQ(w->fn().getFrameFormats(w->get(), &in, &out), ZTCI_RET_OK);
    EXPECT_EQ(std::tie(in.dwNbBuffers, in.dwWidth, in.dwHeight), std::make_tuple(2u, 704u, 288u));
    EXPECT_EQ(std::tie(out.dwNbBuffers, out.dwHeight), std::make_tuple(1u, 576u));
    auto progressive = describe(704, 576, 100);
    // Its output is progressive, but the check is against the input side, which stays at two
    // fields.
    EXPECT_EQ(w->fn().setInputVideoInfo(w->get(), progressive->getZTCIVideoInfoPtr()), ZTCI_ERROR_WRONG_PARAM);
}

// The row caches are made once per picture width, directly on the object.
TEST(RawConverterFrame, CachesReallocateOncePerSizeChange) {
    // Made with new instead of through the factory because the allocation counter is a method of
    // the class. The test has no delete of its own; the instance is handed to the wrapper below.
    auto* c = new ZTCIRawConverter(ZTCI_IYUV, 100, ZTCI_BGR32, 100);
    Converter owner(c->getInstance());
    auto pal = describe(704, 576, 100);
    ASSERT_EQ(owner.init(*pal), ZTCI_RET_OK);
    ASSERT_EQ(owner.setup(""), ZTCI_RET_OK);
    {
        // These pictures end with the block, so buffers of the new size must be registered before
        // the next conversion.
        Picture in(ZTCI_IYUV, 704, 576, 0, 128), out(ZTCI_BGR32, 704, 576);
        ASSERT_EQ(owner.setInput(&in.frame), ZTCI_RET_OK);
        ASSERT_EQ(owner.setOutput(&out.frame), ZTCI_RET_OK);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(owner.convert(), ZTCI_RET_OK);
        // Three conversions, one allocation: the first makes the caches and the others reuse them.
        EXPECT_EQ(c->getCacheAllocations(), 1u);
    }
    auto hd = describe(1920, 1080, 100);
    ASSERT_EQ(owner.fn().setInputVideoInfo(owner.get(), hd->getZTCIVideoInfoPtr()), ZTCI_RET_VIDEO_INFO_CHANGE);
    Picture in(ZTCI_IYUV, 1920, 1080, 0, 128), out(ZTCI_BGR32, 1920, 1080);
    ASSERT_EQ(owner.setInput(&in.frame), ZTCI_RET_OK);
    ASSERT_EQ(owner.setOutput(&out.frame), ZTCI_RET_OK);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(owner.convert(), ZTCI_RET_OK);
    // The counter runs on over the object's life: one for width 704 and one for 1920, with the
    // repeated conversions adding none.
    EXPECT_EQ(c->getCacheAllocations(), 2u);
}
