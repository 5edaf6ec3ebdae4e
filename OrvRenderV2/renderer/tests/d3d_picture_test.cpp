// The Direct3D display's pictures against outside references: ffmpeg's
// test picture through the YUV-to-RGB program beside the program's own
// formula and libswscale's conversion of it, ffmpeg's fields through the
// YUV deinterlacer beside the formula over ffmpeg's weave of them, and a
// screenshot of a frame with an OSD text beside the window's surface and the
// GDI display's picture of the same frame.
extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <algorithm>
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

// ---- the programs' arithmetic, as the pass defines it ----
// A pixel centre of the render target lies on the vertex grid's integer
// positions (the quad runs from -0.5 to W - 0.5), so a texture coordinate
// that runs from 0 to 1 over the quad reads texel (x + 0.5) / W * width -
// 0.5 of a texture of that width; k/H added to v moves it by k / H * height
// texels. Filtering is bilinear with clamped addresses, samples are bytes
// over 255 in floats.

struct PlaneView {
    const std::uint8_t* bytes;
    int width, height;
    float texel(int x, int y) const {
        x = std::clamp(x, 0, width - 1);
        y = std::clamp(y, 0, height - 1);
        return static_cast<float>(bytes[static_cast<std::ptrdiff_t>(y) * width + x]) * (1.0f / 255.0f);
    }
    // The bilinear sample at texel coordinates (tx, ty).
    float at(double tx, double ty) const {
        const double fx = std::floor(tx), fy = std::floor(ty);
        const int x = static_cast<int>(fx), y = static_cast<int>(fy);
        const float wx = static_cast<float>(tx - fx), wy = static_cast<float>(ty - fy);
        const float a = texel(x, y) + wy * (texel(x, y + 1) - texel(x, y));
        const float b = texel(x + 1, y) + wy * (texel(x + 1, y + 1) - texel(x + 1, y));
        return a + wx * (b - a);
    }
};

float unitRange(float v) { return std::clamp(v, 0.0f, 1.0f); }

// The programs' YUV to RGB, as 0x00RRGGBB.
std::uint32_t yuvToRgb(float y, float u, float v) {
    const float l = 1.06666667f * y;
    const float rgb[3] = {unitRange(l + 1.50133333f * v - 0.81733333f),
                          unitRange(l - 0.36853333f * u - 0.76469333f * v + 0.5f),
                          unitRange(l + 1.8976f * u - 1.01546667f)};
    std::uint32_t out = 0;
    for (const float c : rgb) out = (out << 8) | static_cast<std::uint32_t>(c * 255.0f + 0.5f);
    return out;
}

// The texel coordinate of pixel x (or row) on a coordinate 0..1 over n
// pixels of a texture of size texels, moved by k / n of the quad.
double texelAt(int pixel, int n, int size, double k = 0) { return (pixel + 0.5 + k) / n * size - 0.5; }

// The YUV-to-RGB converter over a picture of w x h.
std::vector<std::uint32_t> converterFormula(const Yuv420& p) {
    const int w = p.width, h = p.height;
    const PlaneView y{p.y.data(), w, h}, u{p.u.data(), w / 2, h / 2}, v{p.v.data(), w / 2, h / 2};
    std::vector<std::uint32_t> out;
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) {
            const double cx = texelAt(x, w, w / 2), cy = texelAt(r, h, h / 2, -0.5);
            out.push_back(yuvToRgb(y.at(texelAt(x, w, w), texelAt(r, h, h)), u.at(cx, cy), v.at(cx, cy)));
        }
    return out;
}

// The YUV deinterlacer's first presentation of a frame of two fields taken
// from the woven pictures (even rows the top field), the previous frame's
// from previous; weaveCount counts the odd rows' pixels that weave.
struct Fields {
    PlaneView y[2], u[2], v[2];  // top, bottom
};
Fields fieldsOf(const Yuv420& woven, std::vector<std::uint8_t> (&store)[6]) {
    const Yuv420 top = woven.field(0), bottom = woven.field(1);
    const Yuv420* f[2] = {&top, &bottom};
    Fields out{};
    for (int i = 0; i < 2; ++i) {
        store[3 * i] = f[i]->y;
        store[3 * i + 1] = f[i]->u;
        store[3 * i + 2] = f[i]->v;
        out.y[i] = {store[3 * i].data(), woven.width, woven.height / 2};
        out.u[i] = {store[3 * i + 1].data(), woven.width / 2, woven.height / 4};
        out.v[i] = {store[3 * i + 2].data(), woven.width / 2, woven.height / 4};
    }
    return out;
}

// Pixels whose decision lies within this of a threshold are left out of
// the comparison: the float rounding of the pass may fall either way.
constexpr float kNearThreshold = 1e-4f;

std::vector<std::uint32_t> deinterlacerFormula(const Yuv420& current, const Yuv420& previous, int& weaving,
                                               int& doubled, std::vector<bool>& undecided) {
    std::vector<std::uint8_t> a[6], b[6];
    const Fields now = fieldsOf(current, a), old = fieldsOf(previous, b);
    const int w = current.width, h = current.height, fh = h / 2;
    std::vector<std::uint32_t> out;
    undecided.assign(static_cast<std::size_t>(w) * h, false);
    weaving = doubled = 0;
    for (int r = 0; r < h; ++r) {
        const bool oddRow = r % 2 == 1, oddHalf = r % 4 >= 2;
        const double top = texelAt(r, h, fh), bottom = texelAt(r, h, fh, -1);
        const double down = texelAt(r, h, fh, 1), up = texelAt(r, h, fh, -1);
        const double topChroma = texelAt(r, h, fh / 2, -0.5), bottomChroma = texelAt(r, h, fh / 2, -2.5);
        for (int x = 0; x < w; ++x) {
            const double tx = texelAt(x, w, w), cx = texelAt(x, w, w / 2);
            const float nb = now.y[1].at(tx, bottom), ob = old.y[1].at(tx, bottom);
            const float ntUp = now.y[0].at(tx, up), otUp = old.y[0].at(tx, up);
            const float ntDown = now.y[0].at(tx, down), otDown = old.y[0].at(tx, down);
            const float tests[] = {std::abs(nb - ob) - 0.03f, std::abs(ntUp - otUp) - 0.03f,
                                   std::abs(ntDown - otDown) - 0.03f, std::abs(nb - ntUp) - 0.04f,
                                   std::abs(nb - ntDown) - 0.04f};
            const bool still = tests[0] < 0 && tests[1] < 0 && tests[2] < 0;
            const bool similar = tests[3] < 0 || tests[4] < 0;
            const bool weave = still || similar;
            for (const float t : tests)
                if (std::abs(t) < kNearThreshold) undecided[static_cast<std::size_t>(r) * w + x] = true;
            if (oddRow) ++(weave ? weaving : doubled);
            const float y = oddRow && weave ? nb : now.y[0].at(tx, top);
            const bool bottomChromaTaken = oddHalf && weave;
            const int f = bottomChromaTaken ? 1 : 0;
            const double cy = bottomChromaTaken ? bottomChroma : topChroma;
            out.push_back(yuvToRgb(y, now.u[f].at(cx, cy), now.v[f].at(cx, cy)));
        }
    }
    return out;
}

// The largest difference of a channel between two pictures, over the
// pixels not left out.
int largestStep(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
                const std::vector<bool>* leftOut = nullptr) {
    int largest = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (leftOut && (*leftOut)[i]) continue;
        for (const int shift : {0, 8, 16})
            largest = std::max(
                largest, std::abs(static_cast<int>((a[i] >> shift) & 0xFF) - static_cast<int>((b[i] >> shift) & 0xFF)));
    }
    return largest;
}

// ffmpeg's separatefields (fields) and weave (woven) of two 704 x 576
// pictures of its moving test picture, in yuv420p.
struct FfmpegFields {
    std::vector<Yuv420> fields;  // top and bottom of the first picture, then the second's
    std::vector<Yuv420> woven;
};
Yuv420 yuvAt(const std::string& bytes, std::size_t offset, int w, int h) {
    Yuv420 p{w, h, {}, {}, {}};
    const std::size_t luma = static_cast<std::size_t>(w) * h, chroma = luma / 4;
    const auto at = bytes.begin() + static_cast<std::ptrdiff_t>(offset);
    p.y.assign(at, at + static_cast<std::ptrdiff_t>(luma));
    p.u.assign(at + static_cast<std::ptrdiff_t>(luma), at + static_cast<std::ptrdiff_t>(luma + chroma));
    p.v.assign(at + static_cast<std::ptrdiff_t>(luma + chroma), at + static_cast<std::ptrdiff_t>(luma + 2 * chroma));
    return p;
}
FfmpegFields ffmpegFields() {
    FfmpegFields out;
    const std::string fields = zt_test::readFile(ZT_MEDIA_DIR "/renderer/4cif_yuv420p.fields");
    const std::string woven = zt_test::readFile(ZT_MEDIA_DIR "/renderer/4cif_yuv420p.woven");
    const std::size_t field = 704u * 288u * 3 / 2, picture = 2 * field;
    EXPECT_EQ(fields.size(), 4 * field);
    EXPECT_EQ(woven.size(), 2 * picture);
    if (fields.size() != 4 * field || woven.size() != 2 * picture) return out;
    for (int i = 0; i < 4; ++i) out.fields.push_back(yuvAt(fields, i * field, 704, 288));
    for (int i = 0; i < 2; ++i) out.woven.push_back(yuvAt(woven, i * picture, 704, 576));
    return out;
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

    // The program's formula with the pass's sampling, to one step where
    // the rounding of the float arithmetic ties.
    EXPECT_LE(largestStep(ours, converterFormula(picture)), 1);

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

TEST(D3DPictures, TheDeinterlacerWeavesStillFieldsAndLineDoublesMoving) {
    D3DHooks hooks;
    RecordingRecipient recipient;
    const FfmpegFields ff = ffmpegFields();
    ASSERT_EQ(ff.fields.size(), 4u);
    TestWindow window(176, 144);
    // The render target after pictures shown in turn, each as the two
    // fields ffmpeg separated, on the deinterlacer or the weaver.
    const auto show = [&](std::initializer_list<int> pictures, bool weaver) {
        auto display = std::make_unique<TestD3DDisplay>(&recipient, window.handle(), DEM_WEAVE_OR_HYBRID, PSV_2_0);
        display->setWeaveSwitch(weaver);
        EXPECT_GT(display->start(d3dFormat(ZTCI_IYUV, 704, 288), ZTCI_SEPARATE_FIELDS), 0u);
        EXPECT_EQ(display->device()->shaderKind(), weaver ? PSK_YUV_WEAVER : PSK_YUV_DEINTERLACER);
        for (const int p : pictures) {
            EXPECT_TRUE(display->write([&](zt_ci::RawVideoFrame* top, zt_ci::RawVideoFrame* bottom) {
                writeYuv(ff.fields[2 * p], top);
                writeYuv(ff.fields[2 * p + 1], bottom);
            }));
            EXPECT_EQ(display->tick(), 0);
        }
        return renderTargetPixels(*display);
    };
    int weaving = 0, doubled = 0;
    std::vector<bool> undecided;

    // Still: the same frame again and again is woven everywhere, exactly as
    // the weaver weaves it, and is the formula over ffmpeg's weave.
    const std::vector<std::uint32_t> still = show({0, 0, 0}, false);
    ASSERT_EQ(still.size(), 704u * 576u);
    EXPECT_EQ(still, show({0, 0, 0}, true));
    const std::vector<std::uint32_t> woven = deinterlacerFormula(ff.woven[0], ff.woven[0], weaving, doubled, undecided);
    EXPECT_EQ(doubled, 0);
    EXPECT_LE(largestStep(still, woven), 1);

    // Moving: the odd rows that are neither still nor similar carry the
    // line-doubled top field; the rest stays woven.
    const std::vector<std::uint32_t> moving = show({0, 1}, false);
    ASSERT_EQ(moving.size(), 704u * 576u);
    const std::vector<std::uint32_t> expected =
        deinterlacerFormula(ff.woven[1], ff.woven[0], weaving, doubled, undecided);
    EXPECT_GT(doubled, 1000);
    EXPECT_GT(weaving, 1000);
    EXPECT_LE(largestStep(moving, expected, &undecided), 1);
    // Where it doubles, the weave of the same frame would be another picture.
    int apart = 0;
    const std::vector<std::uint32_t> wovenNow =
        deinterlacerFormula(ff.woven[1], ff.woven[1], weaving, doubled, undecided);
    for (std::size_t i = 0; i < expected.size(); ++i) apart += largestStep({expected[i]}, {wovenNow[i]}) > 8;
    EXPECT_GT(apart, 500);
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
