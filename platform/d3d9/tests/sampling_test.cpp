// Sampling, copies and fills of the software device: the fixed-function
// pass's filters and address modes, StretchRect against pixman, the
// alpha-blended pass against pixman's OVER, YUY2 against ITU-R BT.601,
// ColorFill, Clear and GetRenderTargetData per render-target format.
#include <gtest/gtest.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "d3d9_fixture.h"
#include "platform/graphics/bgrx_scale.h"

namespace {

using d3dtest::CornerSet;
using d3dtest::DeviceTest;

// The fixture's two helpers serve different needs. greyRow runs a whole draw and hands back plain
// numbers, so a test can set expected texels beside the sampler states that produce them.
// filledTarget only creates a surface with known contents and does not bind it, so a test that
// draws into one must call SetRenderTarget itself.
class Sampling : public DeviceTest {
protected:
    // The fixed-function pass of an L8 texture row (width x 1) into a
    // target of `pixels` x 1, with the sampler's states; the red channel
    // of each pixel.
    std::vector<int> greyRow(const std::vector<std::uint8_t>& texels, int pixels, CornerSet set, DWORD mag, DWORD min,
                             DWORD address) {
        // One L8 texel is one byte, so the number of texels serves as both the texture's width and
        // its pitch.
        const int width = static_cast<int>(texels.size());
        IDirect3DTexture9* t = texture(width, 1, D3DFMT_L8, texels, width);
        IDirect3DSurface9* rt = renderTarget(pixels, 1);
        EXPECT_EQ(device->SetTexture(0, t), D3D_OK);
        EXPECT_EQ(device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
        EXPECT_EQ(device->SetSamplerState(0, D3DSAMP_MAGFILTER, mag), D3D_OK);
        EXPECT_EQ(device->SetSamplerState(0, D3DSAMP_MINFILTER, min), D3D_OK);
        EXPECT_EQ(device->SetSamplerState(0, D3DSAMP_ADDRESSU, address), D3D_OK);
        EXPECT_EQ(device->SetSamplerState(0, D3DSAMP_ADDRESSV, address), D3D_OK);
        // The corner set gives u at the left and right edges, then v at the top and bottom. Pixel
        // i therefore samples at u0 + (u1 - u0) * (i + 0.5) / pixels, and the expected values in
        // the filter test rest on that.
        drawQuad(d3dtest::quad(static_cast<float>(pixels), 1, {set}), 1);
        std::vector<int> out;
        for (std::uint32_t p : readPixels(rt)) out.push_back(d3dtest::channelOf(p, 16));
        // The stage is emptied before the release so that the device no longer refers to the
        // texture. The zero counts then show that the draw and the readback left no reference
        // behind.
        EXPECT_EQ(device->SetTexture(0, nullptr), D3D_OK);
        EXPECT_EQ(t->Release(), 0u);
        EXPECT_EQ(rt->Release(), 0u);
        return out;
    }

    // A lockable render target filled from 32-bit pixels.
    IDirect3DSurface9* filledTarget(int width, int height, D3DFORMAT format, const std::vector<std::uint32_t>& px) {
        IDirect3DSurface9* rt = nullptr;
        // The TRUE argument makes the target lockable, which the LockRect below depends on.
        EXPECT_EQ(device->CreateRenderTarget(width, height, format, D3DMULTISAMPLE_NONE, 0, TRUE, &rt, nullptr),
                  D3D_OK);
        D3DLOCKED_RECT locked;
        EXPECT_EQ(rt->LockRect(&locked, nullptr, 0), D3D_OK);
        // Rows are copied one at a time because the surface's pitch may be larger than width * 4,
        // while px is tightly packed.
        for (int y = 0; y < height; ++y)
            std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch, px.data() + y * width, width * 4);
        EXPECT_EQ(rt->UnlockRect(), D3D_OK);
        return rt;
    }
};

// Equal to the value rounded, or either neighbour at a rounding tie.
::testing::AssertionResult roundsTo(double expected, int got) {
    // Clamping comes first, so an expected value outside the byte range is compared with the
    // saturated 0 or 255.
    const double e = std::clamp(expected, 0.0, 255.0);
    const double frac = e - std::floor(e);
    // The tolerance absorbs floating-point error in the expected value. For 7.5 both 7 and 8 pass,
    // whereas 93.75 accepts only 94.
    const bool tie = std::fabs(frac - 0.5) < 1e-3;
    if (got == static_cast<int>(std::lround(e)) || (tie && (got == std::floor(e) || got == std::ceil(e))))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << got << " for " << e;
}

// Each draw gives the magnification and minification filters different values wherever the choice
// between them matters, so a result also shows which of the two was used. Coordinates are shifted
// by fractions of a texel to put the samples at known positions.
TEST_F(Sampling, FiltersAndAddressModesAtTheirPositions) {
    const std::vector<std::uint8_t> t8 = {10, 200, 30, 40, 250, 0, 90, 128};
    const float texel = 1.0f / 8;
    // LINEAR at texel centres gives the texels.
    EXPECT_EQ(greyRow(t8, 8, {0, 1, 0, 1}, D3DTEXF_LINEAR, D3DTEXF_POINT, D3DTADDRESS_CLAMP),
              std::vector<int>(t8.begin(), t8.end()));
    // Halfway between two texels: the average; at the right edge CLAMP
    // keeps the last texel and WRAP takes the first in.
    const CornerSet half{texel / 2, 1 + texel / 2, 0, 1};
    // The shift puts pixel i at texel position i + 1, the border between texels i and i + 1. Pixel
    // 0 expects (10 + 200) / 2 = 105. Pixel 7 expects 128 under CLAMP and (128 + 10) / 2 = 69
    // under WRAP. Since MINFILTER is POINT, the averages also show that a one-to-one draw uses
    // MAGFILTER.
    for (DWORD address : {D3DTADDRESS_CLAMP, D3DTADDRESS_WRAP}) {
        const std::vector<int> got = greyRow(t8, 8, half, D3DTEXF_LINEAR, D3DTEXF_POINT, address);
        for (int i = 0; i < 8; ++i) {
            const int next = i < 7 ? t8[i + 1] : address == D3DTADDRESS_WRAP ? t8[0] : t8[7];
            EXPECT_TRUE(roundsTo((t8[i] + next) / 2.0, got[i])) << i << " address " << address;
        }
    }
    // POINT a quarter texel on: the texel the position falls in.
    const CornerSet quarter{texel / 4, 1 + texel / 4, 0, 1};
    // Pixel i samples at i + 0.75, which still lies in texel i. Rounding to the nearest border
    // instead of taking the floor would return the next texel.
    EXPECT_EQ(greyRow(t8, 8, quarter, D3DTEXF_POINT, D3DTEXF_POINT, D3DTADDRESS_CLAMP),
              std::vector<int>(t8.begin(), t8.end()));
    // Left of the texture: CLAMP repeats texel 0, WRAP reads from the right.
    const CornerSet left{-2 * texel, 1 - 2 * texel, 0, 1};
    // Pixel i samples at i - 1.5, so pixels 0 and 1 fall left of the texture and pixel 2 is the
    // first inside it. That is why 10 appears three times.
    EXPECT_EQ(greyRow(t8, 8, left, D3DTEXF_POINT, D3DTEXF_POINT, D3DTADDRESS_CLAMP),
              (std::vector<int>{10, 10, 10, 200, 30, 40, 250, 0}));
    // Positions -1.5 and -0.5 wrap to 6.5 and 7.5, which are texels 6 and 7 with the values 90 and
    // 128.
    EXPECT_EQ(greyRow(t8, 8, left, D3DTEXF_POINT, D3DTEXF_POINT, D3DTADDRESS_WRAP),
              (std::vector<int>{90, 128, 10, 200, 30, 40, 250, 0}));

    // A half-size texture (chroma) magnifies: linear between its texels.
    const std::vector<std::uint8_t> t4 = {0, 100, 40, 255};
    const std::vector<int> up = greyRow(t4, 8, {0, 1, 0, 1}, D3DTEXF_LINEAR, D3DTEXF_POINT, D3DTADDRESS_CLAMP);
    for (int i = 0; i < 8; ++i) {
        // This is the pixel's position measured from the centre of texel 0, in texels. Pixel 3
        // gives 1.25, so it expects 100 + 0.25 * (40 - 100) = 85.
        const double p = (i + 0.5) / 2 - 0.5;
        const int a = std::clamp(static_cast<int>(std::floor(p)), 0, 3), b = std::clamp(a + 1, 0, 3);
        // Pixel 0 has p = -0.25, whose fractional part would be 0.75. The weight is forced to 0
        // there so that the edge texel stands alone. At the other end a and b are both 3, so the
        // weight has no effect.
        const double w = p < 0 ? 0 : p - std::floor(p);
        EXPECT_TRUE(roundsTo(t4[a] + w * (t4[b] - t4[a]), up[i])) << i;
    }
    // A double-size one minifies: MINFILTER decides.
    std::vector<std::uint8_t> t16(16);
    for (int i = 0; i < 16; ++i) t16[i] = static_cast<std::uint8_t>(i * 15);
    // The two draws swap the filters, so a device that used MAGFILTER when minifying would fail
    // both loops below.
    const std::vector<int> pointDown = greyRow(t16, 8, {0, 1, 0, 1}, D3DTEXF_LINEAR, D3DTEXF_POINT, D3DTADDRESS_CLAMP);
    const std::vector<int> linearDown = greyRow(t16, 8, {0, 1, 0, 1}, D3DTEXF_POINT, D3DTEXF_LINEAR, D3DTADDRESS_CLAMP);
    // Pixel i samples at 2i + 1, exactly on the border between texels 2i and 2i + 1. POINT takes
    // the floor and gets the right-hand texel, while LINEAR weighs both equally. Each average ends
    // in .5, as in (0 + 15) / 2 = 7.5, so this check needs the tie rule in roundsTo.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(pointDown[i], t16[2 * i + 1]) << i;
        EXPECT_TRUE(roundsTo((t16[2 * i] + t16[2 * i + 1]) / 2.0, linearDown[i])) << i;
    }
}

// pixman's picture of the destination rectangle mapped onto the source one,
// pixel centres to pixel centres, edges padded.
std::vector<std::uint32_t> pixmanScale(std::vector<std::uint32_t> source, int sw, int sh, const RECT& from,
                                       const RECT& to, pixman_filter_t filter) {
    const int dw = to.right - to.left, dh = to.bottom - to.top;
    std::vector<std::uint32_t> out(static_cast<std::size_t>(dw) * dh, 0);
    // The source rectangle on its own, so that padding happens at its edges.
    const int rw = from.right - from.left, rh = from.bottom - from.top;
    // pixman uses this buffer and out in place without copying them, so both must outlive the
    // images built on them.
    std::vector<std::uint32_t> part(static_cast<std::size_t>(rw) * rh);
    for (int y = 0; y < rh; ++y)
        for (int x = 0; x < rw; ++x) part[y * rw + x] = source[(from.top + y) * sw + from.left + x];
    (void)sh;
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_x8r8g8b8, rw, rh, part.data(), rw * 4);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, dw, dh, out.data(), dw * 4);
    pixman_transform_t t;
    pixman_transform_init_identity(&t);
    // The transform maps destination to source, so the scale is source size over destination size
    // in 16.16 fixed point, with the remainder cut off. Going from 12 to 49 pixels gives 786432 /
    // 49 = 16049. The 64-bit shift keeps a wide rectangle from overflowing.
    t.matrix[0][0] = static_cast<pixman_fixed_t>((static_cast<std::int64_t>(rw) << 16) / dw);
    t.matrix[1][1] = static_cast<pixman_fixed_t>((static_cast<std::int64_t>(rh) << 16) / dh);
    pixman_image_set_transform(src, &t);
    pixman_image_set_filter(src, filter, nullptr, 0);
    pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, dw, dh);
    pixman_image_unref(src);
    pixman_image_unref(dst);
    return out;
}

// The cases cover enlarging, reducing, uneven scaling and a single source pixel. As pixmanScale
// pads at the edge of the source rectangle, the bilinear cases also require that the device does
// not blend in pixels lying just outside it.
TEST_F(Sampling, StretchRectMatchesPixmanNearestExactlyAndBilinearWithinOne) {
    const int sw = 37, sh = 23, dwAll = 90, dhAll = 61;
    std::vector<std::uint32_t> px(sw * sh);
    const std::vector<std::uint8_t> noise = d3dtest::randomBytes(px.size() * 4, 11);
    std::memcpy(px.data(), noise.data(), noise.size());
    for (auto& p : px) p &= 0x00FFFFFFu;
    IDirect3DSurface9* source = filledTarget(sw, sh, D3DFMT_X8R8G8B8, px);
    IDirect3DSurface9* dest = renderTarget(dwAll, dhAll);
    struct Case {
        RECT from, to;
    };
    const Case cases[] = {
        {{0, 0, sw, sh}, {0, 0, dwAll, dhAll}},  // up
        {{3, 2, 30, 21}, {5, 7, 18, 16}},        // down
        {{0, 0, 12, 12}, {40, 3, 89, 10}},       // wide and flat
        {{5, 5, 6, 6}, {0, 0, 9, 9}},            // one pixel
    };
    // The destination is reused without clearing, so the comparison stays inside the rectangle
    // that each copy has just written.
    for (const Case& c : cases) {
        for (auto [filter, pixmanFilter, slack] : {std::tuple{D3DTEXF_POINT, PIXMAN_FILTER_NEAREST, 0},
                                                   std::tuple{D3DTEXF_LINEAR, PIXMAN_FILTER_BILINEAR, 1}}) {
            SCOPED_TRACE(testing::Message() << c.to.left << "," << c.to.top << " filter " << filter);
            ASSERT_EQ(device->StretchRect(source, &c.from, dest, &c.to, filter), D3D_OK);
            const std::vector<std::uint32_t> got = readPixels(dest);
            const std::vector<std::uint32_t> want = pixmanScale(px, sw, sh, c.from, c.to, pixmanFilter);
            const int dw = c.to.right - c.to.left;
            for (int y = c.to.top; y < c.to.bottom; ++y) {
                for (int x = c.to.left; x < c.to.right; ++x) {
                    // The readback is indexed by surface position and the pixman result from the
                    // rectangle's own corner. Only the three colour channels are compared, because
                    // the top byte of X8R8G8B8 carries no colour.
                    const std::uint32_t g = got[y * dwAll + x], w = want[(y - c.to.top) * dw + x - c.to.left];
                    for (int shift : {0, 8, 16})
                        ASSERT_LE(std::abs(d3dtest::channelOf(g, shift) - d3dtest::channelOf(w, shift)), slack)
                            << x << "," << y;
                }
            }
        }
    }
    // Rectangles outside either surface, and the surface onto itself.
    const RECT outside{0, 0, sw + 1, sh};
    // RECT's right edge is exclusive, so sw + 1 reaches one column past the source.
    EXPECT_EQ(device->StretchRect(source, &outside, dest, nullptr, D3DTEXF_POINT), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->StretchRect(dest, nullptr, dest, nullptr, D3DTEXF_POINT), D3DERR_INVALIDCALL);
    // A YUV texture's level converts as it is copied.
    const std::vector<std::uint8_t> grey = {16, 128, 235, 128};
    // The four bytes are Y0, U, Y1, V. Both chroma values are the neutral 128, so luma 16 must
    // become black and luma 235 white.
    IDirect3DTexture9* yuy2 = texture(2, 1, D3DFMT_YUY2, grey, 4);
    IDirect3DSurface9* level = nullptr;
    ASSERT_EQ(yuy2->GetSurfaceLevel(0, &level), D3D_OK);
    const RECT two{0, 0, 2, 1};
    ASSERT_EQ(device->StretchRect(level, nullptr, dest, &two, D3DTEXF_NONE), D3D_OK);
    const std::vector<std::uint32_t> got = readPixels(dest);
    EXPECT_EQ(got[0] & 0xFFFFFFu, 0x000000u);
    EXPECT_EQ(got[1] & 0xFFFFFFu, 0xFFFFFFu);
    // A level shares its texture's reference count, so releasing it leaves 1, the reference still
    // held through yuy2.
    EXPECT_EQ(level->Release(), 1u);
    EXPECT_EQ(yuy2->Release(), 0u);
    EXPECT_EQ(source->Release(), 0u);
    EXPECT_EQ(dest->Release(), 0u);
}

#if defined(ZT_SCALE_AVX2)
// The AVX2 passes of the bilinear scaler give the SSE2 passes' bytes, over
// odd lengths and random pairs and weights (0 and 128 included).
TEST(ScalePasses, Avx2EqualsSse2) {
    // The surrounding macro only says that the AVX2 passes were compiled in. Whether this
    // processor can run them has to be asked at run time.
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2";
    namespace sc = zt_platform::scale;
    std::mt19937 rng(5);
    // Lengths 1, 3, 7 and 33 leave a remainder after any even-sized vector step and so exercise
    // the tail handling. The fixed seed keeps a failure repeatable.
    for (const int n : {1, 3, 4, 7, 33, 1280}) {
        SCOPED_TRACE(n);
        std::vector<std::uint32_t> src(static_cast<std::size_t>(n) + 2), pairs(static_cast<std::size_t>(n));
        std::vector<int> x1(static_cast<std::size_t>(n));
        for (auto& p : src) p = rng();
        for (int i = 0; i < n; ++i) {
            // The index can be as high as n, so its right-hand neighbour is at most n + 1, the
            // last of the n + 2 source pixels.
            x1[i] = static_cast<int>(rng() % (n + 1));
            // The modulus stops at kOne - 1, so the full weight needs a branch of its own. Fixed
            // slots for 0 and kOne ensure that both extremes occur once n is at least 2.
            pairs[i] = sc::weightPair(i % 5 == 0 ? 0 : i % 5 == 1 ? sc::kOne : static_cast<int>(rng() % sc::kOne));
        }
        std::vector<std::int16_t> h0(4 * n), h1(4 * n), g0(4 * n);
        sc::horizontalPass(src.data(), x1.data(), pairs.data(), n, h0.data());
        sc::horizontalPassAvx2(src.data(), x1.data(), pairs.data(), n, g0.data());
        EXPECT_EQ(g0, h0);
        // Reversing the positions but not the weights gives a second row that generally differs
        // from the first, so the vertical pass has two rows to blend.
        std::reverse(x1.begin(), x1.end());
        sc::horizontalPass(src.data(), x1.data(), pairs.data(), n, h1.data());
        // Both vertical passes read the rows made by the plain horizontal pass, so a mismatch here
        // comes from the vertical step alone.
        for (const int w : {0, 1, 64, 127, 128}) {
            std::vector<std::uint32_t> a(static_cast<std::size_t>(n)), b(static_cast<std::size_t>(n));
            sc::verticalPass(h0.data(), h1.data(), w, n, a.data());
            sc::verticalPassAvx2(h0.data(), h1.data(), w, n, b.data());
            EXPECT_EQ(b, a) << "weight " << w;
        }
    }
}
#endif

// The device is given straight alpha and multiplies by it through SRCALPHA, whereas pixman's OVER
// expects colour already multiplied. The same layer is therefore premultiplied for pixman before
// the two results are compared.
TEST_F(Sampling, TheAlphaBlendedPassIsPixmansOverWithinOne) {
    const int w = 29, h = 7;
    std::vector<std::uint32_t> background(w * h);
    const std::vector<std::uint8_t> noise = d3dtest::randomBytes(background.size() * 4, 5);
    std::memcpy(background.data(), noise.data(), noise.size());
    for (auto& p : background) p &= 0x00FFFFFFu;
    IDirect3DSurface9* rt = filledTarget(w, h, D3DFMT_X8R8G8B8, background);
    ASSERT_EQ(device->SetRenderTarget(0, rt), D3D_OK);
    std::vector<std::uint8_t> layer = d3dtest::randomBytes(static_cast<std::size_t>(w) * h * 4, 6);
    for (int i = 0; i < w * h; i += 5) layer[4 * i + 3] = 0;    // some fully transparent
    // Where the two loops meet, as at pixel 15, the later one wins and the pixel is opaque.
    for (int i = 1; i < w * h; i += 7) layer[4 * i + 3] = 255;  // and some opaque
    IDirect3DTexture9* osd = texture(w, h, D3DFMT_A8R8G8B8, layer, w * 4, D3DPOOL_MANAGED);
    ASSERT_EQ(device->SetTexture(0, osd), D3D_OK);
    ASSERT_EQ(device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
    ASSERT_EQ(device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR), D3D_OK);
    ASSERT_EQ(device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE), D3D_OK);
    ASSERT_EQ(device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA), D3D_OK);
    ASSERT_EQ(device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA), D3D_OK);
    // The quad draws one texel per pixel, so LINEAR samples at texel centres and returns the layer
    // unchanged. Any difference then comes from blending.
    drawQuad(d3dtest::quad(static_cast<float>(w), static_cast<float>(h), {{0, 1, 0, 1}}), 1);
    const std::vector<std::uint32_t> got = readPixels(rt);

    // pixman: the layer premultiplied, OVER the background.
    std::vector<std::uint32_t> premultiplied(w * h), expected = background;
    for (int i = 0; i < w * h; ++i) {
        const std::uint8_t* p = &layer[4 * i];
        // Adding 127 before dividing rounds to the nearest integer. Colour 10 at alpha 128 gives
        // (1280 + 127) / 255 = 5, where the exact value is 5.02.
        auto pm = [&](int c) { return static_cast<std::uint32_t>((c * p[3] + 127) / 255); };
        premultiplied[i] = (static_cast<std::uint32_t>(p[3]) << 24) | (pm(p[2]) << 16) | (pm(p[1]) << 8) | pm(p[0]);
    }
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, premultiplied.data(), w * 4);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, w, h, expected.data(), w * 4);
    pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, 0, 0, w, h);
    pixman_image_unref(src);
    pixman_image_unref(dst);
    // The expected side is rounded when premultiplied and again inside OVER, hence the allowance
    // of one step per channel.
    for (int i = 0; i < w * h; ++i)
        for (int shift : {0, 8, 16})
            ASSERT_LE(std::abs(d3dtest::channelOf(got[i], shift) - d3dtest::channelOf(expected[i], shift)), 1) << i;
    EXPECT_EQ(device->SetTexture(0, nullptr), D3D_OK);
    EXPECT_EQ(osd->Release(), 0u);
    EXPECT_EQ(rt->Release(), 0u);
}

TEST_F(Sampling, YuvTexturesAreItuBt601VideoRange) {
    const int w = 16, h = 4;
    for (D3DFORMAT format : {D3DFMT_YUY2, D3DFMT_UYVY}) {
        SCOPED_TRACE(static_cast<unsigned>(format));
        std::vector<std::uint8_t> yuv = d3dtest::randomBytes(static_cast<std::size_t>(w) * h * 2, 8);
        // The corners of the range among them.
        const std::uint8_t corners[][4] = {
            {16, 128, 16, 128}, {235, 128, 235, 128}, {0, 0, 255, 255}, {255, 255, 0, 0}};
        // These fill the first four pairs, pixels 0 to 7 of the top row. The same bytes mean
        // different things in the two formats: 16, 128, 16, 128 is black in YUY2, but mid luma
        // with low chroma in UYVY.
        for (int k = 0; k < 4; ++k) std::memcpy(&yuv[4 * k], corners[k], 4);
        IDirect3DTexture9* t = texture(w, h, format, yuv, w * 2);
        IDirect3DSurface9* rt = renderTarget(w, h);
        ASSERT_EQ(device->SetTexture(0, t), D3D_OK);
        ASSERT_EQ(device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
        drawQuad(d3dtest::quad(w, h, {{0, 1, 0, 1}}), 1);
        const std::vector<std::uint32_t> got = readPixels(rt);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // Two neighbouring pixels share four bytes, so clearing the low bit of x finds the
                // start of the pair. Pixel 5 of row 1 uses the pair at byte (16 + 4) * 2 = 40, and
                // its YUY2 luma is at byte 42.
                const std::uint8_t* pair = &yuv[(y * w + (x & ~1)) * 2];
                const bool yuy2 = format == D3DFMT_YUY2;
                const double Y = pair[(x & 1) * 2 + (yuy2 ? 0 : 1)], U = pair[yuy2 ? 1 : 0], V = pair[yuy2 ? 3 : 2];
                // Luma spans 219 steps from 16 and chroma 224 steps around 128, and both are
                // stretched to 255. Y = 235 gives exactly 255. Y = 255 gives about 278, which is
                // why the channels are clamped before they are compared.
                const double l = (Y - 16) * 255 / 219, cb = (U - 128) * 255 / 224, cr = (V - 128) * 255 / 224;
                const double r = l + 1.402 * cr, g = l - 0.344136 * cb - 0.714136 * cr, b = l + 1.772 * cb;
                const std::uint32_t p = got[y * w + x];
                EXPECT_LE(std::abs(d3dtest::channelOf(p, 16) - std::lround(std::clamp(r, 0.0, 255.0))), 1);
                EXPECT_LE(std::abs(d3dtest::channelOf(p, 8) - std::lround(std::clamp(g, 0.0, 255.0))), 1);
                EXPECT_LE(std::abs(d3dtest::channelOf(p, 0) - std::lround(std::clamp(b, 0.0, 255.0))), 1);
            }
        }
        EXPECT_EQ(device->SetTexture(0, nullptr), D3D_OK);
        EXPECT_EQ(t->Release(), 0u);
        EXPECT_EQ(rt->Release(), 0u);
    }
}

TEST_F(Sampling, FillsAndReadBackInEveryRenderTargetFormat) {
    zt_platform::d3d9::AdapterTraits traits;
    // The format is added before any target is created, so that the A2R10G10B10 case below has an
    // adapter that lists it.
    traits.renderTargetFormats.push_back(D3DFMT_A2R10G10B10);
    zt_platform::d3d9::setAdapterTraits(0, traits);
    const D3DCOLOR colour = D3DCOLOR_ARGB(0x80, 0xF8, 0x7C, 0x1F);
    struct Case {
        D3DFORMAT format;
        int bytes;
        std::uint32_t value;  // the colour in the format's bits
    };
    // Channels are scaled to the format's range and rounded, not cut to their top bits. In five
    // bits 0xF8 is 248 * 31 / 255 = 30.15, so 30 where a shift would give 31, and 0x1F is 3.77, so
    // 4 where a shift would give 3. In two bits alpha 0x80 is 1.51, so 2.
    const Case cases[] = {
        {D3DFMT_A8R8G8B8, 4, 0x80F87C1Fu},
        {D3DFMT_X8R8G8B8, 4, 0x00F87C1Fu},
        {D3DFMT_A2R10G10B10, 4, (2u << 30) | (995u << 20) | (497u << 10) | 124u},
        {D3DFMT_A1R5G5B5, 2, 0x8000u | (30u << 10) | (15u << 5) | 4u},
        {D3DFMT_X1R5G5B5, 2, (30u << 10) | (15u << 5) | 4u},
        {D3DFMT_R5G6B5, 2, (30u << 11) | (31u << 5) | 4u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c.format));
        IDirect3DSurface9* rt = renderTarget(5, 3, c.format);
        // Clear takes no surface and works on the bound target, so this both zeroes the pixels and
        // relies on renderTarget having bound rt.
        ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
        const RECT part{1, 1, 4, 2};
        ASSERT_EQ(device->ColorFill(rt, &part, colour), D3D_OK);
        // D3DRECT holds two corners, the second exclusive. Of columns 4 to 8 and rows 2 to 8, only
        // pixel (4, 2) exists on a 5 by 3 target.
        const D3DRECT corner{4, 2, 9, 9};  // clipped to the target
        ASSERT_EQ(device->Clear(1, &corner, D3DCLEAR_TARGET, colour, 1.0f, 0), D3D_OK);
        const std::vector<std::uint8_t> bytes = readBack(rt, c.bytes);
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 5; ++x) {
                // Starting from zero matters for the 16-bit formats, where the copy fills only the
                // low two bytes.
                std::uint32_t v = 0;
                std::memcpy(&v, &bytes[(y * 5 + x) * c.bytes], c.bytes);
                const bool filled = (y == 1 && x >= 1 && x < 4) || (x == 4 && y == 2);
                EXPECT_EQ(v, filled ? c.value : 0u) << x << "," << y;
            }
        }
        EXPECT_EQ(rt->Release(), 0u);
    }
    // This test attaches no depth surface, so asking for the depth buffer as well must make the
    // whole call fail.
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3DERR_INVALIDCALL);
}

}  // namespace
