// The Direct3D display's pictures against outside references: ffmpeg's
// test picture through the YUV-to-RGB program beside libswscale's
// conversion of it, and a screenshot of a frame with an OSD text beside the
// window's surface and the GDI display's picture of the same frame.
extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "d3d_test_support.h"
#include "fake_display.h"
#include "gdidisplay.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

using namespace renderer_test;

namespace {

// ffmpeg's testsrc, 704 x 576 yuv420p.
Yuv420 ffmpegTestPicture() {
    const std::string bytes = zt_test::readFile(ZT_MEDIA_DIR "/renderer/4cif_testsrc.yuv");
    Yuv420 p{704, 576, {}, {}, {}};
    const std::size_t luma = 704u * 576u, chroma = luma / 4;
    EXPECT_EQ(bytes.size(), luma + 2 * chroma);
    if (bytes.size() != luma + 2 * chroma) return p;
    p.y.assign(bytes.begin(), bytes.begin() + luma);
    p.u.assign(bytes.begin() + luma, bytes.begin() + luma + chroma);
    p.v.assign(bytes.begin() + luma + chroma, bytes.end());
    return p;
}

// Pearson's correlation of one channel (shift 0, 8 or 16) of two pictures.
double correlation(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b, int shift) {
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    const double n = static_cast<double>(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double x = (a[i] >> shift) & 0xFF, y = (b[i] >> shift) & 0xFF;
        sa += x;
        sb += y;
        saa += x * x;
        sbb += y * y;
        sab += x * y;
    }
    const double cov = sab / n - sa / n * (sb / n);
    return cov / std::sqrt((saa / n - sa / n * (sa / n)) * (sbb / n - sb / n * (sb / n)));
}

double meanAbsoluteDifference(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b, int shift) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += std::abs(static_cast<int>((a[i] >> shift) & 0xFF) - static_cast<int>((b[i] >> shift) & 0xFF));
    return sum / static_cast<double>(a.size());
}

// The newest screenshot of the folder as BGRX words.
std::vector<std::uint32_t> screenshotPixels(const std::string& folder) {
    const std::string newest = newestScreenshot(folder);
    std::vector<std::uint32_t> out;
    if (newest.empty()) return out;
    const zt_test::ProgramResult r =
        zt_test::runTool("ffmpeg", {"-v", "error", "-i", newest, "-f", "rawvideo", "-pix_fmt", "bgr0", "-"});
    EXPECT_TRUE(r.exitedWith(0)) << r.describe();
    out.resize(r.out.size() / 4);
    std::memcpy(out.data(), r.out.data(), out.size() * 4);
    for (auto& p : out) p &= 0xFFFFFF;
    return out;
}

}  // namespace

TEST(D3DPictures, TheConverterAgreesWithLibswscale) {
    D3DHooks hooks;
    RecordingRecipient recipient;
    const Yuv420 picture = ffmpegTestPicture();
    ASSERT_EQ(picture.y.size(), 704u * 576u);
    TestWindow window(704, 576);
    auto display = std::make_unique<TestD3DDisplay>(&recipient, window.handle(), 0, PSV_2_0);
    ASSERT_GT(display->start(d3dFormat(ZTCI_IYUV, 704, 576), ZTCI_PROGRESSIVE), 0u);
    ASSERT_EQ(display->device()->shaderKind(), PSK_YUV_TO_RGB);
    ASSERT_TRUE(display->write([&](zt_ci::RawVideoFrame* top, zt_ci::RawVideoFrame*) { writeYuv(picture, top); }));
    ASSERT_EQ(display->tick(), 0);
    const std::vector<std::uint32_t> ours = renderTargetPixels(*display);
    ASSERT_EQ(ours.size(), 704u * 576u);

    SwsContext* sws = sws_getContext(704, 576, AV_PIX_FMT_YUV420P, 704, 576, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr,
                                     nullptr, nullptr);
    ASSERT_NE(sws, nullptr);
    std::vector<std::uint32_t> theirs(ours.size());
    const std::uint8_t* planes[4] = {picture.y.data(), picture.u.data(), picture.v.data(), nullptr};
    const int strides[4] = {704, 352, 352, 0};
    std::uint8_t* out[4] = {reinterpret_cast<std::uint8_t*>(theirs.data()), nullptr, nullptr, nullptr};
    const int outStrides[4] = {704 * 4, 0, 0, 0};
    sws_scale(sws, planes, strides, 0, 576, out, outStrides);
    sws_freeContext(sws);

    // The program's gains are no standard matrix: the pictures agree in
    // shape (plane order, chroma placement, orientation), not to the level.
    for (const int shift : {0, 8, 16}) {
        SCOPED_TRACE(shift == 0 ? "blue" : shift == 8 ? "green" : "red");
        EXPECT_GT(correlation(ours, theirs, shift), 0.995);
        EXPECT_LT(meanAbsoluteDifference(ours, theirs, shift), 16.0);
    }
    display.reset();
    EXPECT_EQ(zt_platform::d3d9::liveObjects(), 0);
}

TEST(D3DPictures, AScreenshotWithOsdIsTheSurfaceAndTheGdiPicture) {
    D3DHooks hooks;
    RecordingRecipient recipient;
    const Picture picture = testPicture(176, 144, 51);
    const OsdTextItem text = cameraCaption();

    zt_test::TempDir shots("zt_d3d_screenshot");
    ASSERT_EQ(setenv("ZT_SCREENSHOT_DIR", shots.path().c_str(), 1), 0);
    TestWindow window(352, 288);
    auto display = std::make_unique<TestD3DDisplay>(&recipient, window.handle(), 0, PSV_2_0);
    display->setOsdTexts({text});
    ASSERT_GT(display->start(d3dFormat(ZTCI_BGR32, 176, 144), ZTCI_PROGRESSIVE), 0u);
    ASSERT_TRUE(display->write([&](zt_ci::RawVideoFrame* top, zt_ci::RawVideoFrame*) {
        for (int y = 0; y < 144; ++y)
            std::memcpy(top->getPlane(0) + static_cast<std::ptrdiff_t>(top->getPitch(0)) * y,
                        picture.pixels.data() + y * 176, 176 * 4);
    }));
    ASSERT_EQ(display->tick(), 0);
    unsetenv("ZT_SCREENSHOT_DIR");
    const std::vector<std::uint32_t> surface = window.pixels();
    const std::vector<std::uint32_t> shot = screenshotPixels(shots.path());
    ASSERT_EQ(shot.size(), surface.size());
    EXPECT_EQ(shot, surface);
    display.reset();

    // The GDI display's picture of the same frame and text, drawn with the
    // same bilinear stretch.
    TestWindow gdiWindow(352, 288);
    ManualClock clock;
    ManualTicks ticks;
    auto gdi = std::make_unique<GDIDisplay>(&recipient, gdiWindow.handle(), 1.0, 0, 0, 100, 100, 0, AR_STRETCH,
                                            DEM_WEAVE_OR_HYBRID, GM_SLOW);
    gdi->setTickSource(&ticks);
    gdi->setJitterControlAlgorithm(kVideoKindBestEffort);
    gdi->setOsdTexts({text});
    gdi->setFrameFormatAndFrequency(gdiFormat(ZTCI_WINDOWS_BGR32, 176, 144), ZTCI_PROGRESSIVE, 25, nullptr);
    zt_ci::RawVideoFrame *top = nullptr, *bottom = nullptr;
    int width = 0, rows = 0;
    bool noFrame = false;
    ASSERT_TRUE(gdi->lockFields(top, bottom, width, rows, noFrame));
    writeBottomUp(picture, top, 32);
    gdi->unlockFields(FrameDescriptor(40000, 0, 0, 0, 10, 0, 0), true);
    ASSERT_TRUE(ticks.tick(clock, 20000));
    const std::vector<std::uint32_t> gdiSurface = gdiWindow.pixels();
    gdi->stopRendering();
    gdi->setTickSource(nullptr);
    gdi.reset();
    ASSERT_EQ(gdiSurface.size(), surface.size());
    // Both stretch bilinearly, each with its own rounding: nearly every
    // pixel within a few steps, the text where the GDI display put it (a
    // text missing from one leaves thousands apart).
    std::size_t first = 0;
    const int far = countDifferences(surface, gdiSurface, 24, &first);
    EXPECT_LT(far, static_cast<int>(surface.size() / 1000)) << "first at " << first;
    EXPECT_EQ(zt_platform::d3d9::liveObjects(), 0);
}
