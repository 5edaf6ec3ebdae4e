// The video manager with the host tests' synthetic plug-in (a decoder of
// pictures whose samples follow from position and sequence number, and an
// extractor that passes pictures through) into the fake display, which
// records what the writer does with its frames.
#include <gtest/gtest.h>

#include "VideoDecoder.h"
#include "decoding_support.h"
#include "display_modes.h"
#include "fake_display.h"
#include "jparams.h"
#include "synth_picture.h"
#include "videomanager.h"

using namespace decoding_test;
using namespace renderer_test;

namespace {

using Kind = WriterCall::Kind;

// The member order matters: display holds pointers to recipient and ticks, so they are declared
// first and outlive it. Managers are locals of the test bodies and so are gone before the
// fixture's display is destroyed.
class VideoManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        display.setTickSource(&ticks);
        // Frames handed back are free again at once: no tick needed.
        display.pauseRendering(true);
        display.setColors({ZTCI_IYUV});
        // Without this the tests could count the frames but not compare the samples in
        // shownPictures().
        display.keepShownPictures(true);
    }

    // The manager has its display before the test sees it, so a test can describe a stream and
    // feed pictures at once. It keeps a plain pointer to the fixture's display.
    std::unique_ptr<VideoManager> manager(bool autoSize = true, int decoderSize = DS_FULL) {
        auto m = std::make_unique<VideoManager>(&recipient, autoSize, decoderSize);
        m->setDisplay(&display);
        return m;
    }
    // The second argument grows by 40000 with each sequence number and is never zero: sequence 0
    // gives 40000, sequence 2 gives 120000. Callers check the result, 0 for a picture that was
    // taken and 2 for one that failed.
    static int feed(VideoManager& m, std::uint64_t sequence) {
        auto b = picture(sequence, 40000 * (sequence + 1));
        return m.takeVideoFrame(*b);
    }
    // Keeps the kinds in call order and drops the other details, so that a whole run of writer
    // calls can be compared with one list. Tests that need toTop read writerCalls() directly.
    std::vector<Kind> kinds() const {
        std::vector<Kind> k;
        for (const WriterCall& c : display.writerCalls()) k.push_back(c.kind);
        return k;
    }

    RecordingRecipient recipient;
    ManualTicks ticks;
    FakeDisplay display{&recipient};
    SynthHooks hooks;
};

// The luma the synthetic decoder writes at (x, y) of the whole picture.
bool lumaIs(const FieldCopy& f, unsigned parity, unsigned seed, bool fieldRows) {
    for (unsigned r = 0; r < f.height; ++r)
        for (unsigned x = 0; x < f.width; ++x) {
            // A field copy holds every second row of the picture, so row 3 of the bottom field
            // (parity 1) is compared with picture row 7. A progressive copy uses its own row
            // number and ignores parity.
            const unsigned y = fieldRows ? 2 * r + parity : r;
            if (f.planes[0][r * f.width + x] != synth::luma(x, y, seed)) return false;
        }
    return true;
}

// With autoSize on, decoderSize stays DS_FULL in the table, so the differing results come from the
// window. With it off the window has no say: 10x10 still gives the full class. The row 361x100 has
// far fewer pixels than 352x288 but lands in a higher class, which shows that area alone does not
// decide.
TEST_F(VideoManagerTest, SizeClassesFromTheWindowOrTheDecoderSize) {
    struct Case {
        bool autoSize;
        int decoderSize;
        int width, height;
        unsigned target;
    } cases[] = {
        {true, DS_FULL, 352, 288, VideoManager::kCif},
        {true, DS_FULL, 361, 100, VideoManager::kFull},
        {true, DS_FULL, 180, 144, VideoManager::kQcif},
        {true, DS_FULL, 90, 73, VideoManager::kQcif},
        {true, DS_FULL, 45, 36, VideoManager::kQqqcif},
        {false, DS_FULL, 10, 10, VideoManager::kFull},
        {false, DS_CIF, 800, 600, VideoManager::kCif},
        {false, DS_QCIF, 800, 600, VideoManager::kQcif},
        {false, DS_QQCIF, 800, 600, VideoManager::kQqcif},
        {false, DS_QQQCIF, 800, 600, VideoManager::kQqqcif},
        {false, 5, 800, 600, 1u},
    };
    // A new manager is made for each row after the window size is set, so no row inherits the
    // target of the one before.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " auto " << c.autoSize << " size "
                                        << c.decoderSize);
        display.setWindowSize(c.width, c.height);
        EXPECT_EQ(manager(c.autoSize, c.decoderSize)->targetResolution(), c.target);
    }
}

// The step is not always to the next class: 1620 goes straight to 25920, as 6480 does. The largest
// class and an unknown count both give 1, so the log line is what tells an unknown count apart.
TEST_F(VideoManagerTest, ClosestHigherResolution) {
    auto m = manager();
    const std::pair<unsigned, unsigned> cases[] = {{1620, 25920},    {6480, 25920}, {25920, 103680},
                                                   {103680, 414720}, {414720, 1},   {1000, 1}};
    LogCapture log;
    for (const auto& [pixels, next] : cases) EXPECT_EQ(m->getClosestHigherResolution(pixels), next) << pixels;
    EXPECT_TRUE(hasLine(log, "VideoManager::getClosestHigherResolution - unknown resolution 1000"));
}

TEST_F(VideoManagerTest, TheExtractorIsUsedOnlyWhenTheStreamIsOutsideTheTargetClass) {
    // A CIF stream in a CIF window: within 30 %, no extractor.
    display.setWindowSize(352, 288);
    // This manager stays alive beside the second one below and shares its display, which matters
    // for the picture count at the end.
    auto m = manager();
    m->takeVideoInfo(videoInfo(352, 288, ZTCI_PROGRESSIVE));
    EXPECT_EQ(feed(*m, 1), 0);
    EXPECT_FALSE(m->hasExtractor());
    EXPECT_TRUE(m->hasDecoder());

    // A 4CIF stream asked for as QCIF: the extractor's only node (the
    // stream's size) is found once the target has moved up to full size.
    auto q = manager(false, DS_QCIF);
    {
        LogCapture log;
        q->takeVideoInfo(videoInfo(704, 576, ZTCI_PROGRESSIVE));
        EXPECT_EQ(feed(*q, 1), 0);
        EXPECT_TRUE(q->hasExtractor());
        EXPECT_TRUE(hasLine(log, "VideoManager::checkScalabilityExtractor - Setting nodes:"));
    }
    unsigned instances = 0, releases = 0, releasesBefore = 0;
    hooks.counters(instances, releasesBefore);
    {
        // A running extractor that cannot take a description: stopped, given
        // it again and kept.
        LogCapture log;
        // One scripted answer covers one call, so the attempt repeated after the stop gets the
        // plug-in's normal answer and the picture still goes through.
        hooks.script("extractor.setInputVideoInfo", {ZTCI_ERROR_NOT_AVAILABLE});
        q->takeVideoInfo(videoInfo(704, 576, ZTCI_PROGRESSIVE));
        EXPECT_EQ(feed(*q, 2), 0);
        EXPECT_TRUE(hasLine(log, "Extractor needs to be stopped to complete setInputVideoInfo!"));
        // The same stream size leads to the same nodes, so they are compared and left alone.
        // Together with the missing creation line this shows that the running extractor was kept.
        EXPECT_TRUE(hasLine(log, "No difference between nodes."));
        EXPECT_FALSE(hasLine(log, "creating new Extractor!"));
    }
    {
        // A reset answer sets the nodes again.
        LogCapture log;
        // Here the description is accepted but the answer asks for a reset, so the nodes must be
        // set although the size has not changed.
        hooks.script("extractor.setInputVideoInfo", {ZTCI_RET_EXTRACT_RESET});
        q->takeVideoInfo(videoInfo(704, 576, ZTCI_PROGRESSIVE));
        EXPECT_EQ(feed(*q, 3), 0);
        EXPECT_TRUE(hasLine(log, "VideoManager::checkScalabilityExtractor - Setting nodes:"));
        EXPECT_FALSE(hasLine(log, "creating new Extractor!"));
    }
    hooks.counters(instances, releases);
    // Decoders were re-made by the new descriptions; the extractor never.
    EXPECT_TRUE(q->hasExtractor());
    // One picture from the first manager and three from the second, all on the shared display: the
    // scripted answers cost no picture.
    EXPECT_EQ(display.shownPictures().size(), 4u);
}

// Three stages with one manager: a choice between two colours, a switch to another display in
// mid-stream, and a display that offers nothing and later recovers.
TEST_F(VideoManagerTest, TheDecodersOwnColourComesFirstAndAColourlessDisplayIsReportedEveryFrame) {
    // The display prefers YUY2 but takes IYUV, the decoder's own: IYUV.
    display.setColors({ZTCI_YUY2, ZTCI_IYUV});
    auto m = manager();
    m->takeVideoInfo(videoInfo(352, 288, ZTCI_PROGRESSIVE));
    EXPECT_EQ(feed(*m, 1), 0);
    EXPECT_EQ(m->outputFormat().getColor(), static_cast<unsigned>(ZTCI_IYUV));

    // Only bottom-up BGR32: the decoder wrapper converts through the raw
    // converter plug-in.
    FakeDisplay rgb(&recipient);
    rgb.setTickSource(&ticks);
    rgb.pauseRendering(true);
    rgb.setColors({ZTCI_WINDOWS_BGR32});
    m->setDisplay(&rgb);
    // No new stream description is given after the display change; the output format is settled
    // again while this picture is taken.
    EXPECT_EQ(feed(*m, 2), 0);
    EXPECT_EQ(m->outputFormat().getColor(), static_cast<unsigned>(ZTCI_WINDOWS_BGR32));
    // rgb is declared after m and is destroyed before it, so the manager is given the fixture's
    // display again rather than left with a pointer to a dead one.
    m->setDisplay(&display);

    // Nothing offered: an error on every frame, until a colour fits.
    display.setColors({});
    const int before = recipient.displayErrors();
    // The display is taken away and given back after its colour list was emptied, so the manager
    // meets it again without the format agreed earlier.
    m->setDisplay(nullptr);
    m->setDisplay(&display);
    for (std::uint64_t i = 3; i < 6; ++i) EXPECT_EQ(feed(*m, i), 2);
    EXPECT_EQ(recipient.displayErrors() - before, 3);
    // The display is not set again here: the colours are looked at on the next picture, which
    // succeeds and adds no error to the three already counted.
    display.setColors({ZTCI_IYUV});
    EXPECT_EQ(feed(*m, 6), 0);
    EXPECT_EQ(recipient.displayErrors() - before, 3);
}

// Three failing pictures give one report. A new description allows one more report even when it
// names the same type, hence 1 and then 2.
TEST_F(VideoManagerTest, AMissingDecoderIsReportedOncePerDescription) {
    auto m = manager();
    m->takeVideoInfo(videoInfo(352, 288, ZTCI_PROGRESSIVE, 25, 1, 1, "video/x-zt-nothing"));
    for (std::uint64_t i = 1; i <= 3; ++i) EXPECT_EQ(feed(*m, i), 2);
    EXPECT_EQ(recipient.decodersNotFound(1), 1);
    m->takeVideoInfo(videoInfo(352, 288, ZTCI_PROGRESSIVE, 25, 1, 1, "video/x-zt-nothing"));
    EXPECT_EQ(feed(*m, 4), 2);
    EXPECT_EQ(recipient.decodersNotFound(1), 2);
    // A picture without a decoder fails before a display frame is locked, so there is nothing to
    // cancel either.
    EXPECT_TRUE(display.writerCalls().empty());
}

// One scripted failure is absorbed by the retry. Two use up both attempts, so the picture fails
// with 2 and there is no third call.
TEST_F(VideoManagerTest, AWrongPictureIsRetriedOnceAfterAStopAndAStart) {
    auto m = manager();
    m->takeVideoInfo(videoInfo(352, 288, ZTCI_PROGRESSIVE));
    EXPECT_EQ(feed(*m, 1), 0);
    {
        LogCapture log;
        hooks.script("video.decodePicture", {ZTCI_ERROR_WRONG_PICTURE});
        EXPECT_EQ(feed(*m, 2), 0);
        EXPECT_TRUE(hasLine(log, "second call to decodePicture successful"));
    }
    hooks.script("video.decodePicture", {ZTCI_ERROR_WRONG_PICTURE, ZTCI_ERROR_WRONG_PICTURE});
    EXPECT_EQ(feed(*m, 3), 2);
    // The frame locked for the failed picture has to go back to the display unshown, so the last
    // writer call must be a cancel and not an unlock.
    const auto calls = kinds();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), Kind::kCancel);
    // Pictures 1 and 2 were shown and 3 was not. The sample check on the second proves that the
    // retry decoded picture 2 itself and did not repeat picture 1.
    EXPECT_EQ(display.shownPictures().size(), 2u);
    EXPECT_TRUE(lumaIs(display.shownPictures().at(1).top, 0, 2, false));
}

// 25/1 is 25 pictures a second, above the limit, so two fields share one frame. Even sequence
// numbers are first fields here and odd ones second fields.
TEST_F(VideoManagerTest, SeparateFieldsAboveTwentyFourPicturesASecond) {
    auto m = manager();
    m->takeVideoInfo(videoInfo(64, 32, ZTCI_SEPARATE_FIELDS, 25, 1));
    // First field: a frame is locked and stays locked; its second completes
    // it; the next first field shows it.
    EXPECT_EQ(feed(*m, 10), 0);
    EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::kLock}));
    EXPECT_EQ(feed(*m, 11), 0);
    // The second field goes into the frame that is already locked, so no writer call is added.
    EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::kLock}));
    EXPECT_EQ(feed(*m, 12), 0);
    auto shown = display.shownPictures();
    ASSERT_EQ(shown.size(), 1u);
    const ShownPicture& p = shown[0];
    // The shown frame carries the number of its first field, although its bottom rows come from
    // picture 11.
    EXPECT_EQ(p.descriptor.sequenceNumber, 10u);
    EXPECT_TRUE(lumaIs(p.top, 0, 10, true));
    EXPECT_TRUE(lumaIs(p.bottom, 1, 11, true));
    // The second field of 12 is lost: 14 shows 12 duplicated into both.
    EXPECT_EQ(feed(*m, 14), 0);
    shown = display.shownPictures();
    ASSERT_EQ(shown.size(), 2u);
    const ShownPicture& q = shown[1];
    EXPECT_TRUE(lumaIs(q.top, 0, 12, true));
    // The planes are compared directly because the copied rows hold the samples of the even
    // picture rows; a lumaIs check with parity 1 would not match them.
    EXPECT_EQ(q.bottom.planes[0], q.top.planes[0]);
    // Traced: 10 locks, 11 adds nothing, 12 unlocks and locks, 14 duplicates, unlocks and locks.
    // The frame of 14 is still open at this point.
    EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::kLock, Kind::kUnlock, Kind::kLock, Kind::kDuplicate, Kind::kUnlock,
                                          Kind::kLock}));
}

// 25/2 is 12.5 pictures a second, below the limit, so a field does not wait for its partner: two
// fields give two shown frames, each filled up with a copy of its own field.
TEST_F(VideoManagerTest, SeparateFieldsAtTwelveAndAHalfShowEveryFieldWithItsCopy) {
    auto m = manager();
    m->takeVideoInfo(videoInfo(64, 32, ZTCI_SEPARATE_FIELDS, 25, 2));
    EXPECT_EQ(feed(*m, 20), 0);
    EXPECT_EQ(feed(*m, 21), 0);
    const auto shown = display.shownPictures();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_TRUE(lumaIs(shown[0].top, 0, 20, true));
    EXPECT_EQ(shown[0].bottom.planes[0], shown[0].top.planes[0]);
    EXPECT_TRUE(lumaIs(shown[1].bottom, 1, 21, true));
    EXPECT_EQ(shown[1].top.planes[0], shown[1].bottom.planes[0]);
    // In top-down IYUV the first field's copy goes to the bottom.
    const auto calls = display.writerCalls();
    // The first field alone makes a lock, a duplicate and an unlock, so index 1 is its duplicate.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[1].kind, Kind::kDuplicate);
    EXPECT_FALSE(calls[1].toTop);
}

// In a bottom-up picture of 32 rows, picture row 0 lies in memory row 31, an odd row. The first
// field is therefore written to the bottom field, and its copy goes to the top.
TEST_F(VideoManagerTest, BottomUpRgbSendsFirstFieldsToTheBottomField) {
    // The raw converter takes no separate fields: the decoder writes bgr4.
    hooks.fault("nativeBgr32", true);
    display.setColors({ZTCI_WINDOWS_BGR32});
    auto m = manager();
    m->takeVideoInfo(videoInfo(64, 32, ZTCI_SEPARATE_FIELDS, 25, 2));
    EXPECT_EQ(feed(*m, 30), 0);
    const auto shown = display.shownPictures();
    ASSERT_EQ(shown.size(), 1u);
    const ShownPicture& p = shown[0];
    // The duplicate went to the top field: the written one is the bottom.
    ASSERT_EQ(p.top.color, static_cast<unsigned>(ZTCI_WINDOWS_BGR32));
    EXPECT_EQ(p.top.planes[0], p.bottom.planes[0]);
    const auto calls = display.writerCalls();
    // One field at this rate is a complete round of lock, duplicate and unlock.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].kind, Kind::kDuplicate);
    EXPECT_TRUE(calls[1].toTop);
}

// With a step of 1, pictures 0 and 1 are a pair and 2 shows their frame, hence one shown picture
// after three fields.
TEST_F(VideoManagerTest, AStepOfZeroCountsAsOne) {
    auto m = manager();
    LogCapture log;
    m->takeVideoInfo(videoInfo(64, 32, ZTCI_SEPARATE_FIELDS, 25, 1, 0));
    EXPECT_EQ(feed(*m, 0), 0);
    EXPECT_EQ(feed(*m, 1), 0);
    EXPECT_EQ(feed(*m, 2), 0);
    EXPECT_EQ(display.shownPictures().size(), 1u);
    int said = 0;
    // The message is counted over the description and all three pictures, to show that it is not
    // repeated per picture.
    for (const JLogMsg& l : log.lines()) said += l.text.find("the stream index step is 0") != std::string::npos;
    EXPECT_EQ(said, 1);
}

// The first manager lives in an inner scope with the registry, so the switches end with it and the
// second manager shows the defaults.
TEST_F(VideoManagerTest, DisabledDecodingShowsFramesWithoutDecoding) {
    {
        DebugRegistry registry;
        registry.setDword("DisableVideoDecoding", 1);
        registry.setDword("ForceTimeCriticalVideoDecoding", 1);
        auto m = manager();
        m->takeVideoInfo(videoInfo(64, 32, ZTCI_PROGRESSIVE));
        // These failures would make both pictures fail if the decoder were called. Both return 0,
        // which proves that decoding is skipped.
        hooks.script("video.decodePicture", {ZTCI_ERROR_NOT_SUPPORTED, ZTCI_ERROR_NOT_SUPPORTED});
        EXPECT_EQ(feed(*m, 1), 0);
        EXPECT_EQ(feed(*m, 2), 0);
        EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::kLock, Kind::kUnlock, Kind::kLock, Kind::kUnlock}));
        JParams request, result;
        m->processParameters(request, result);
        std::string priority;
        EXPECT_TRUE(result.getString("videoDecodingThreadPriority", priority, true));
        EXPECT_EQ(priority, "TIME_CRITICAL");
        // The scripted failures were never used up; left in place they would hit the second
        // manager's picture.
        hooks.clear();
    }
    auto m = manager();
    m->takeVideoInfo(videoInfo(64, 32, ZTCI_PROGRESSIVE));
    JParams request, result;
    m->processParameters(request, result);
    std::string priority, mime;
    EXPECT_TRUE(result.getString("videoDecodingThreadPriority", priority, true));
    EXPECT_EQ(priority, "ABOVE_NORMAL");
    EXPECT_EQ(feed(*m, 1), 0);
    // The parameters are asked for again because the type is checked once a picture has gone
    // through the decoder.
    m->processParameters(request, result);
    EXPECT_TRUE(result.getString("videoMIMEType", mime, true));
    EXPECT_EQ(mime, kSynthMime);
}

// Unlike the other tests this one needs a running display that keeps its queue, so rendering is
// resumed. The test gives no tick, and the queued frames stay there to be counted.
TEST_F(VideoManagerTest, SyntheticFramesOfTheStandInKindsAreQueued) {
    display.pauseRendering(false);
    display.setFrameFormatAndFrequency(fakeFormat(), ZTCI_PROGRESSIVE, 25.0, nullptr);
    ASSERT_TRUE(display.isRunning());
    DebugRegistry registry;
    registry.setDword("EnableFullJLog", 1);
    auto m = manager();
    LogCapture log;
    // Seven frames are accepted with 0, but six are queued: kind 5 is not a synthetic kind and has
    // no data, so it is logged and left out.
    for (int kind : {1, 2, 3, 4, 7, 8, 5})
        EXPECT_EQ(m->takeVideoFrame(*synthetic(static_cast<std::uint16_t>(kind))), 0);
    EXPECT_EQ(display.view().queuedNumbers.size(), 6u);
    EXPECT_TRUE(hasLine(log, "Received non-synthetic frame with no data (oSystemFlags = 5)"));
}

}  // namespace
