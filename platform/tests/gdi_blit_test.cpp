// Blits: BitBlt's raster operations against their truth tables, colour to
// monochrome and back, GetDIBits and CreateDIBitmap, and StretchDIBits
// against pixman, a renderer of its own, under the same transform.
#include <gtest/gtest.h>

#include <random>

#include "gdi_fixture.h"
#include "platform/graphics/win_gdi.h"
#include "platform/win_error.h"
#include "tests/support/pixel_oracles.h"

namespace {

using gditest::Dib;

// Four pixels holding every combination of a source and destination bit,
// in every bit of the word: each raster operation must give its table.
TEST(GdiBlitTest, RasterOperationsFollowTheirTruthTables) {
    struct Case {
        DWORD rop;
        bool table[4];  // result for (s, d) = (0,0), (0,1), (1,0), (1,1)
    } cases[] = {
        {SRCCOPY, {0, 0, 1, 1}},    {SRCPAINT, {0, 1, 1, 1}},   {SRCAND, {0, 0, 0, 1}},    {SRCINVERT, {0, 1, 1, 0}},
        {0x00220326, {0, 1, 0, 0}}, {NOTSRCCOPY, {1, 1, 0, 0}}, {SRCERASE, {0, 0, 1, 0}},  {MERGEPAINT, {1, 1, 0, 1}},
        {DSTINVERT, {1, 0, 1, 0}},  {BLACKNESS, {0, 0, 0, 0}},  {WHITENESS, {1, 1, 1, 1}},
    };
    Dib src(4, 1), dst(4, 1);
    for (const Case& k : cases) {
        for (int i = 0; i < 4; ++i) {
            src.set(i, 0, (i & 2) ? 0xFFFFFFFFu : 0u);
            dst.set(i, 0, (i & 1) ? 0xFFFFFFFFu : 0u);
        }
        ASSERT_TRUE(BitBlt(dst.dc, 0, 0, 4, 1, src.dc, 0, 0, k.rop)) << std::hex << k.rop;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(dst.at(i, 0), k.table[i] ? 0xFFFFFFFFu : 0u)
                << std::hex << k.rop << " s=" << (i >> 1) << " d=" << (i & 1);
    }
    // Mixed bits, all 32 of them, including the high byte.
    src.set(0, 0, 0xF0CC00FF);
    dst.set(0, 0, 0xAAAA5555);
    BitBlt(dst.dc, 0, 0, 1, 1, src.dc, 0, 0, SRCPAINT);
    EXPECT_EQ(dst.at(0, 0), 0xFAEE55FFu);
    BitBlt(dst.dc, 0, 0, 1, 1, src.dc, 0, 0, 0x00220326);
    EXPECT_EQ(dst.at(0, 0), 0x0A225500u);
}

TEST(GdiBlitTest, BlitsClipAndOffsetAndOverlapWithinOneBitmap) {
    Dib src(4, 4), dst(6, 6);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) src.set(x, y, static_cast<std::uint32_t>(0x100 * y + x + 1));
    dst.fill(0xEEEEEEEE);
    // Half of it lies left of the destination, and the source runs out.
    ASSERT_TRUE(BitBlt(dst.dc, -1, 4, 5, 5, src.dc, 0, 1, SRCCOPY));
    EXPECT_EQ(dst.at(0, 4), 0x102u);
    EXPECT_EQ(dst.at(2, 5), 0x204u);
    EXPECT_EQ(dst.at(3, 5), 0xEEEEEEEEu) << "beyond the source's right edge";
    EXPECT_EQ(dst.at(0, 3), 0xEEEEEEEEu);
    // A copy one row down within the same bitmap keeps every row.
    Dib one(1, 4);
    for (int y = 0; y < 4; ++y) one.set(0, y, static_cast<std::uint32_t>(y + 1));
    ASSERT_TRUE(BitBlt(one.dc, 0, 1, 1, 3, one.dc, 0, 0, SRCCOPY));
    EXPECT_EQ(one.pixels(), (std::vector<std::uint32_t>{1, 1, 2, 3}));
}

// Part of a transparent-image drawer: a mask made from a colour key (white
// where the source has the key), the key blackened in the image with DSna,
// then drawn through the mask with SRCAND and SRCPAINT.
TEST(GdiBlitTest, ColourToMonochromeByTheKeyAndBackByTheDestinationColours) {
    const COLORREF key = RGB(255, 0, 255);
    Dib src(5, 2, 24, false);
    const std::uint32_t keyPixel = 0xFF00FF, a = 0x123456, b = 0x00FF00;
    const std::uint32_t row[5] = {keyPixel, a, keyPixel, b, a};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 5; ++x) src.set(x, y, row[x]);
    HDC maskDc = CreateCompatibleDC(nullptr);
    HBITMAP mask = CreateBitmap(5, 2, 1, 1, nullptr);
    HGDIOBJ oldMask = SelectObject(maskDc, mask);
    SetBkColor(src.dc, key);
    ASSERT_TRUE(BitBlt(maskDc, 0, 0, 5, 2, src.dc, 0, 0, SRCCOPY));
    EXPECT_EQ(GetPixel(maskDc, 0, 0), 0xFFFFFFu);
    EXPECT_EQ(GetPixel(maskDc, 1, 1), 0u);
    EXPECT_EQ(GetPixel(maskDc, 2, 1), 0xFFFFFFu);

    // The image: the source with the key blackened (mask as the source, the
    // image's DC colours black text on white: white becomes white, so
    // destination AND NOT white is black there).
    Dib image(5, 2);
    ASSERT_TRUE(BitBlt(image.dc, 0, 0, 5, 2, src.dc, 0, 0, SRCCOPY));
    SetTextColor(image.dc, RGB(0, 0, 0));
    SetBkColor(image.dc, RGB(255, 255, 255));
    ASSERT_TRUE(BitBlt(image.dc, 0, 0, 5, 2, maskDc, 0, 0, 0x00220326));
    EXPECT_EQ(image.at(0, 0), 0u);
    EXPECT_EQ(image.at(1, 0), a);
    EXPECT_EQ(image.at(3, 1), b);

    // Drawn over a background: the background shows where the key was.
    Dib target(5, 2);
    target.fill(0x00777777);
    SetTextColor(target.dc, RGB(0, 0, 0));
    SetBkColor(target.dc, RGB(255, 255, 255));
    ASSERT_TRUE(BitBlt(target.dc, 0, 0, 5, 2, maskDc, 0, 0, SRCAND));
    ASSERT_TRUE(BitBlt(target.dc, 0, 0, 5, 2, image.dc, 0, 0, SRCPAINT));
    EXPECT_EQ(target.pixels(),
              (std::vector<std::uint32_t>{0x00777777, a, 0x00777777, b, a, 0x00777777, a, 0x00777777, b, a}));
    // Monochrome to colour takes the destination's text and background.
    SetTextColor(target.dc, RGB(1, 2, 3));
    SetBkColor(target.dc, RGB(4, 5, 6));
    ASSERT_TRUE(BitBlt(target.dc, 0, 0, 2, 1, maskDc, 0, 0, SRCCOPY));
    EXPECT_EQ(target.at(0, 0), 0x00040506u);
    EXPECT_EQ(target.at(1, 0), 0x00010203u);
    SelectObject(maskDc, oldMask);
    DeleteObject(mask);
    DeleteDC(maskDc);
}

TEST(GdiBlitTest, GetDIBitsFillsTheHeaderAndCopiesEitherOrientation) {
    HDC screen = CreateCompatibleDC(nullptr);
    Dib picture(3, 2);
    const std::uint32_t px[6] = {1, 2, 3, 4, 5, 6};
    for (int i = 0; i < 6; ++i) picture.set(i % 3, i / 3, px[i]);
    HBITMAP b = CreateCompatibleBitmap(picture.dc, 3, 2);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, b);
    BitBlt(dc, 0, 0, 3, 2, picture.dc, 0, 0, SRCCOPY);
    SelectObject(dc, old);
    BITMAPINFO info{};
    info.bmiHeader.biSize = 40;
    ASSERT_NE(GetDIBits(screen, b, 0, 2, nullptr, &info, DIB_RGB_COLORS), 0);
    EXPECT_EQ(info.bmiHeader.biWidth, 3);
    EXPECT_EQ(info.bmiHeader.biHeight, 2);
    EXPECT_EQ(info.bmiHeader.biBitCount, 32);
    EXPECT_EQ(info.bmiHeader.biSizeImage, 24u);
    std::uint32_t up[6]{}, down[6]{};
    EXPECT_EQ(GetDIBits(screen, b, 0, 2, up, &info, DIB_RGB_COLORS), 2);
    EXPECT_EQ(std::vector<std::uint32_t>(up, up + 6), (std::vector<std::uint32_t>{4, 5, 6, 1, 2, 3}));
    info.bmiHeader.biHeight = -2;
    EXPECT_EQ(GetDIBits(screen, b, 0, 2, down, &info, DIB_RGB_COLORS), 2);
    EXPECT_EQ(std::vector<std::uint32_t>(down, down + 6), (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6}));
    // 24 bits: 9-byte rows padded to 12.
    std::uint8_t rgb[24];
    std::memset(rgb, 0xAB, sizeof rgb);
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biHeight = 2;
    EXPECT_EQ(GetDIBits(screen, b, 1, 5, rgb, &info, DIB_RGB_COLORS), 1) << "from scan line 1 only one is left";
    EXPECT_EQ(rgb[0], 1);
    EXPECT_EQ(rgb[3], 2);
    EXPECT_EQ(rgb[9], 0xAB) << "padding untouched";

    // CreateDIBitmap with CBM_INIT from a bottom-up 24-bit picture.
    gditest::Info i = gditest::info(2, 2, 24, false);
    const std::uint8_t bits[16] = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
    Dib target(2, 2);
    HBITMAP made = CreateDIBitmap(target.dc, &i.h, CBM_INIT, bits, i.get(), DIB_RGB_COLORS);
    ASSERT_NE(made, nullptr);
    SelectObject(dc, made);
    BitBlt(target.dc, 0, 0, 2, 2, dc, 0, 0, SRCCOPY);
    EXPECT_EQ(target.pixels(), (std::vector<std::uint32_t>{0x090807, 0x0C0B0A, 0x030201, 0x060504}));
    SelectObject(dc, old);
    DeleteObject(made);
    DeleteObject(b);
    DeleteDC(dc);
    DeleteDC(screen);
}

// ---- StretchDIBits against pixman -----------------------------------------

struct Source {
    int width, height, bpp;
    bool topDown;
};

// A picture with detail at every pixel (noise over gradients), as top-down
// BGRX words, and its DIB in the orientation and depth asked.
struct Picture {
    explicit Picture(const Source& s) : source(s), info(gditest::info(s.width, s.height, s.bpp, s.topDown)) {
        std::mt19937 random(s.width * 7 + s.height);
        top.resize(static_cast<std::size_t>(s.width) * s.height);
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x)
                top[y * s.width + x] = (random() & 0x3F3F3F) + static_cast<std::uint32_t>(x * 191 / s.width) +
                                       (static_cast<std::uint32_t>(y * 191 / s.height) << 8) +
                                       (static_cast<std::uint32_t>((x + y) % 64) << 16) +
                                       (s.bpp == 32 ? 0x55000000u : 0u);
        stride = (s.width * s.bpp / 8 + 3) & ~3;
        bits.assign(static_cast<std::size_t>(stride) * s.height, 0);
        for (int y = 0; y < s.height; ++y) {
            std::uint8_t* row = bits.data() + static_cast<std::size_t>(s.topDown ? y : s.height - 1 - y) * stride;
            for (int x = 0; x < s.width; ++x) {
                const std::uint32_t v = top[y * s.width + x];
                std::memcpy(row + x * s.bpp / 8, &v, static_cast<std::size_t>(s.bpp / 8));
            }
        }
        // pixman reads the top-down copy in the same depth.
        packed.assign(static_cast<std::size_t>(stride) * s.height, 0);
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x)
                std::memcpy(packed.data() + static_cast<std::size_t>(y) * stride + x * s.bpp / 8, &top[y * s.width + x],
                            static_cast<std::size_t>(s.bpp / 8));
    }
    Source source;
    gditest::Info info;
    int stride = 0;
    std::vector<std::uint32_t> top;
    std::vector<std::uint8_t> bits, packed;
};

// pixman's picture of what StretchDIBits(dest x, y, w, h, source x, y, w, h)
// draws by the documented rule.
std::vector<std::uint32_t> pixmanStretch(Picture& p, int dw, int dh, int ox, int oy, int w, int h, int sx, int sy,
                                         int sw, int sh, pixman_filter_t filter) {
    return zt_test::pixmanStretch(p.packed.data(), p.source.width, p.source.height, p.stride, p.source.bpp, dw, dh, ox,
                                  oy, w, h, sx, sy, sw, sh, filter);
}

TEST(GdiStretchTest, MatchesPixmanNearestExactlyAndBilinearWithinOne) {
    const Source sources[] = {
        {704, 576, 32, true}, {352, 288, 32, false}, {90, 72, 24, true}, {90, 72, 24, false}, {1, 3, 32, true}};
    struct Dest {
        int w, h;
    } dests[] = {{1280, 720}, {100, 80}, {1, 1}};
    // 0 as asked, 1 x mirrored by the destination, 2 drawn from the bottom
    // edge with a negative height (upside down), 3 mirrored by the source.
    for (const Source& s : sources) {
        Picture p(s);
        ASSERT_EQ(p.stride, s.bpp == 24 ? 272 : s.width * 4);
        for (const Dest& d : dests)
            for (int form = 0; form < 4; ++form)
                for (int mode : {COLORONCOLOR, HALFTONE}) {
                    SCOPED_TRACE(testing::Message()
                                 << s.width << "x" << s.height << "/" << s.bpp << (s.topDown ? "td" : "bu") << " -> "
                                 << d.w << "x" << d.h << " form " << form << " mode " << mode);
                    int x = 0, y = 0, w = d.w, h = d.h, sx = 0, sy = 0, sw = s.width, sh = s.height;
                    if (form == 1) x = d.w, w = -d.w;
                    if (form == 2) y = d.h, h = -d.h;
                    if (form == 3) sx = s.width, sw = -s.width;
                    Dib out(d.w, d.h);
                    out.fill(0xDEADBEEF);
                    SetStretchBltMode(out.dc, mode);
                    ASSERT_EQ(StretchDIBits(out.dc, x, y, w, h, sx, sy, sw, sh, p.bits.data(), p.info.get(),
                                            DIB_RGB_COLORS, SRCCOPY),
                              d.h);
                    const auto expected =
                        pixmanStretch(p, d.w, d.h, x, y, w, h, sx, sy, sw, sh,
                                      mode == COLORONCOLOR ? PIXMAN_FILTER_NEAREST : PIXMAN_FILTER_BILINEAR);
                    const auto got = out.pixels();
                    int bad = 0, worst = 0;
                    for (std::size_t i = 0; i < got.size(); ++i)
                        for (int c = 0; c < 3; ++c) {
                            const int diff = std::abs(static_cast<int>((got[i] >> (8 * c)) & 0xFF) -
                                                      static_cast<int>((expected[i] >> (8 * c)) & 0xFF));
                            worst = std::max(worst, diff);
                            if (diff > (mode == COLORONCOLOR ? 0 : 1) && bad++ < 3)
                                ADD_FAILURE() << "pixel " << i % d.w << "," << i / d.w << std::hex << " got " << got[i]
                                              << " pixman " << expected[i];
                        }
                    EXPECT_EQ(bad, 0) << "worst difference " << worst;
                }
    }
}

TEST(GdiStretchTest, SourceRectangleCountsRowsFromTheTopAndSrcPaintOrs) {
    // A 2 x 4 picture, bottom-up in memory; the source rectangle (0, 1, 2, 2)
    // is its second and third rows from the top.
    Picture p(Source{2, 4, 32, false});
    Dib out(2, 2);
    out.fill(0x01000000);
    SetStretchBltMode(out.dc, COLORONCOLOR);
    ASSERT_EQ(StretchDIBits(out.dc, 0, 0, 2, 2, 0, 1, 2, 2, p.bits.data(), p.info.get(), DIB_RGB_COLORS, SRCPAINT), 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) EXPECT_EQ(out.at(x, y), p.top[(y + 1) * 2 + x] | 0x01000000u) << x << "," << y;
    // A failure draws nothing and answers 0.
    SetLastError(0);
    EXPECT_EQ(StretchDIBits(out.dc, 0, 0, 2, 2, 0, 0, 2, 2, nullptr, p.info.get(), DIB_RGB_COLORS, SRCCOPY), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(StretchDIBits(out.dc, 0, 0, 0, 2, 0, 0, 2, 2, p.bits.data(), p.info.get(), DIB_RGB_COLORS, SRCCOPY), 0);
}

}  // namespace
