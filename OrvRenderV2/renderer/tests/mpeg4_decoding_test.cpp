// Streams that Debian's ffmpeg made (tests/media) through the video manager
// and the MPEG-4 plug-in: into the fake display in the decoder's own IYUV,
// byte for byte ffmpeg's decode; an interlaced stream as the two fields of
// each frame; and into the GDI display, which takes no IYUV, so the decoder
// wrapper converts to bgr4 through the raw converter, out onto the window.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "decoding_support.h"
#include "fake_display.h"
#include "gdi_test_support.h"
#include "gdidisplay.h"
#include "m4v_pictures.h"
#include "m4v_stream.h"
#include "renderer_test_support.h"
#include "videomanager.h"

using namespace decoding_test;
using namespace renderer_test;

namespace {

struct CodedStream {
    m4v_test::Stream stream;
    std::vector<std::uint8_t> reference;  // ffmpeg's decode in one colour, frames back to back
};

CodedStream load(const std::string& name, const std::string& referenceColour) {
    CodedStream c;
    c.stream.name = name;
    m4v_test::split(m4v_test::readFile(m4v_test::streamsDir() + "/" + name + ".m4v"), c.stream);
    c.reference = m4v_test::readFile(m4v_test::streamsDir() + "/" + name + "." + referenceColour);
    return c;
}

// The description the stream engine gives: the VOL as the binary
// "CodingParams" parameter.
zt_ci::ZTVideoInfo describe(const CodedStream& c, unsigned width, unsigned height, int interlace) {
    zt_ci::ZTVideoInfo info = videoInfo(width, height, interlace, 25, 1, 1, kMpeg4Mime);
    info.setNomMaxBitstreamSize(512 * 1024);
    info.setBinaryStreamParam(c.stream.config.data(), static_cast<unsigned>(c.stream.config.size()), "CodingParams", "",
                              0);
    return info;
}

int feed(VideoManager& m, const CodedStream& c, std::size_t i) {
    return m.takeVideoFrame(*m4v_test::codedPicture(c.stream.pictures[i], i + 1, 40000 * (i + 1)));
}

// Rows of a plane of the reference, every `step`-th from `first`.
bool rowsMatch(const std::vector<std::uint8_t>& plane, const std::uint8_t* reference, unsigned width, unsigned rows,
               unsigned first, unsigned step) {
    for (unsigned r = 0; r < rows; ++r)
        if (std::memcmp(plane.data() + std::size_t(r) * width, reference + std::size_t(first + r * step) * width,
                        width) != 0)
            return false;
    return true;
}

class Mpeg4DecodingTest : public ::testing::Test {
protected:
    void SetUp() override {
        display.setTickSource(&ticks);
        display.pauseRendering(true);  // frames handed back are free again at once
        display.setColors({ZTCI_IYUV});
        display.keepShownPictures(true);
    }
    std::unique_ptr<VideoManager> manager() {
        auto m = std::make_unique<VideoManager>(&recipient, false, DS_FULL);
        m->setDisplay(&display);
        return m;
    }

    RecordingRecipient recipient;
    ManualTicks ticks;
    FakeDisplay display{&recipient};
};

}  // namespace

TEST_F(Mpeg4DecodingTest, AProgressiveStreamIsFfmpegsDecodeInTheDisplaysFrames) {
    const CodedStream c = load("cif_progressive_short", "yuv420p");
    const unsigned w = 352, h = 288;
    const std::size_t frameBytes = std::size_t(w) * h * 3 / 2;
    ASSERT_EQ(c.reference.size(), frameBytes * c.stream.pictures.size());
    auto m = manager();
    ASSERT_EQ(m->takeVideoInfo(describe(c, w, h, ZTCI_PROGRESSIVE)), 0);
    for (std::size_t i = 0; i < c.stream.pictures.size(); ++i) ASSERT_EQ(feed(*m, c, i), 0) << "picture " << i;
    EXPECT_FALSE(m->hasExtractor());
    EXPECT_EQ(m->outputFormat().getColor(), static_cast<unsigned>(ZTCI_IYUV));

    const auto shown = display.shownPictures();
    ASSERT_EQ(shown.size(), c.stream.pictures.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "picture " << i);
        const FieldCopy& f = shown[i].top;
        ASSERT_EQ(f.width, w);
        ASSERT_EQ(f.height, h);
        EXPECT_EQ(shown[i].descriptor.timestamp, 40000 * (i + 1));
        const std::uint8_t* ref = c.reference.data() + i * frameBytes;
        EXPECT_TRUE(rowsMatch(f.planes[0], ref, w, h, 0, 1));
        EXPECT_TRUE(rowsMatch(f.planes[1], ref + w * h, w / 2, h / 2, 0, 1));
        EXPECT_TRUE(rowsMatch(f.planes[2], ref + w * h * 5 / 4, w / 2, h / 2, 0, 1));
    }
}

TEST_F(Mpeg4DecodingTest, AnInterlacedStreamFillsBothFieldsOfEachFrame) {
    // The luma of each field is the even or the odd rows of ffmpeg's frame
    // (its chroma is per field, which ffmpeg's frame conversion does not
    // know).
    const CodedStream c = load("4cif_interlaced_short", "yuv420p");
    const unsigned w = 704, h = 576;
    const std::size_t frameBytes = std::size_t(w) * h * 3 / 2;
    ASSERT_EQ(c.reference.size(), frameBytes * c.stream.pictures.size());
    auto m = manager();
    ASSERT_EQ(m->takeVideoInfo(describe(c, w, h, ZTCI_TWO_FIELDS_TOP_FIRST)), 0);
    for (std::size_t i = 0; i < c.stream.pictures.size(); ++i) ASSERT_EQ(feed(*m, c, i), 0) << "picture " << i;
    EXPECT_EQ(m->outputFormat().getNbBuffers(), 2u);

    const auto shown = display.shownPictures();
    ASSERT_EQ(shown.size(), c.stream.pictures.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "picture " << i);
        ASSERT_EQ(shown[i].top.height, h / 2);
        ASSERT_EQ(shown[i].bottom.height, h / 2);
        const std::uint8_t* ref = c.reference.data() + i * frameBytes;
        EXPECT_TRUE(rowsMatch(shown[i].top.planes[0], ref, w, h / 2, 0, 2));
        EXPECT_TRUE(rowsMatch(shown[i].bottom.planes[0], ref, w, h / 2, 1, 2));
    }
}

TEST(Mpeg4GdiDecodingTest, TheGdiDisplayShowsTheConvertedPicturesOnTheWindow) {
    // The window is the picture's size and the description names no visible
    // region (which would trim a row at the top and the bottom): the stretch
    // copies, and what lands there is the conversion, within the rounding of
    // two BT.601 conversions (ours and ffmpeg's).
    const CodedStream c = load("cif_progressive_short", "bgra");
    const unsigned w = 352, h = 288;
    const std::size_t frameBytes = std::size_t(w) * h * 4;
    ASSERT_EQ(c.reference.size(), frameBytes * c.stream.pictures.size());

    ManualClock clock;
    RecordingRecipient recipient;
    ManualTicks ticks;
    TestWindow window(w, h);
    GDIDisplay display(&recipient, window.handle(), 1.0, 0, 0, 100, 100, RGB(0, 0, 0), AR_STRETCH, DEM_WEAVE_OR_HYBRID,
                       GM_FAST);
    display.setTickSource(&ticks);
    display.setJitterControlAlgorithm(kVideoKindBestEffort);
    VideoManager m(&recipient, false, DS_FULL);
    m.setDisplay(&display);
    zt_ci::ZTVideoInfo info = describe(c, w, h, ZTCI_PROGRESSIVE);
    info.setVisibleRegion(0, 0, 0, 0);
    ASSERT_EQ(m.takeVideoInfo(info), 0);

    for (std::size_t i = 0; i < c.stream.pictures.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "picture " << i);
        ASSERT_EQ(feed(m, c, i), 0);
        ASSERT_TRUE(display.isRunning());
        ASSERT_TRUE(ticks.tick(clock, 40000));
        ASSERT_EQ(recipient.displayedTimestamps().size(), i + 1);
        EXPECT_EQ(recipient.displayedTimestamps().back(), 40000 * (i + 1));

        const std::vector<std::uint32_t> pixels = window.pixels();
        ASSERT_EQ(pixels.size(), std::size_t(w) * h);
        const std::uint8_t* ref = c.reference.data() + i * frameBytes;
        double squares = 0;
        for (std::size_t p = 0; p < pixels.size(); ++p)
            for (int channel = 0; channel < 3; ++channel) {
                const int d = int((pixels[p] >> (8 * channel)) & 0xFF) - ref[4 * p + channel];
                squares += d * d;
            }
        const double mse = squares / (3.0 * pixels.size());
        const double psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
        EXPECT_GT(psnr, 40.0);
    }
    EXPECT_EQ(m.outputFormat().getColor(), static_cast<unsigned>(ZTCI_WINDOWS_BGR32));
    m.setDisplay(nullptr);
}
