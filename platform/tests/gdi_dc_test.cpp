// Device contexts, objects and bitmaps: selections, deletion, DIB section
// layouts, FillRect and FillRgn, the exact value a COLORREF takes.
#include <gtest/gtest.h>

#include "gdi_fixture.h"
#include "platform/graphics/surface_internal.h"
#include "platform/graphics/win_gdi.h"
#include "platform/graphics/win_paint.h"
#include "platform/win_error.h"

namespace {

using gditest::Dib;

// Drives the GDI layer through handles and checks return values, last-error codes and raw pixel
// memory. Selection state ties the steps together: an object held by a DC refuses deletion, so a
// test puts the previous object back before it deletes its own. Pixel checks turn on byte order,
// as a COLORREF keeps red in its low byte while a 32-bit pixel word keeps blue there. Where a
// failure code matters, the last error is first set to 0, so the value read afterwards must come
// from the call under test.
TEST(GdiObjectsTest, MemoryDcStartsWithOneMonochromePixelAndSelectionsAnswerThePrevious) {
    HDC dc = CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    HGDIOBJ first = GetCurrentObject(dc, OBJ_BITMAP);
    BITMAP bm{};
    // GetObjectA returns the bytes it wrote, so the full structure size shows that the fields read
    // next were filled.
    ASSERT_EQ(GetObjectA(first, sizeof bm, &bm), static_cast<int>(sizeof bm));
    EXPECT_EQ(bm.bmWidth, 1);
    EXPECT_EQ(bm.bmHeight, 1);
    EXPECT_EQ(bm.bmBitsPixel, 1);
    EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 1);

    HBITMAP b = CreateBitmap(8, 4, 1, 32, nullptr);
    ASSERT_NE(b, nullptr);
    // The returned handle is the one selected before, and it has to be kept to empty the DC again
    // later.
    EXPECT_EQ(SelectObject(dc, b), first);
    EXPECT_EQ(GetCurrentObject(dc, OBJ_BITMAP), b);
    EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 32);
    EXPECT_FALSE(DeleteObject(b)) << "a selected bitmap stays";
    // Another DC cannot take a bitmap already selected.
    HDC other = CreateCompatibleDC(dc);
    EXPECT_EQ(SelectObject(other, b), nullptr);
    // Taking b out of the DC is what lets the next delete succeed where the earlier one failed.
    EXPECT_EQ(SelectObject(dc, first), b);
    EXPECT_TRUE(DeleteObject(b));

    SetLastError(0);
    EXPECT_EQ(SelectObject(dc, b), nullptr) << "a deleted handle is gone";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetObjectType(b), 0u);

    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    HGDIOBJ white = SelectObject(dc, red);
    EXPECT_EQ(white, GetStockObject(WHITE_BRUSH));
    EXPECT_FALSE(DeleteObject(red));
    SelectObject(dc, white);
    EXPECT_TRUE(DeleteObject(red));
    EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_PEN))) << "stock objects stay and may be 'deleted'";
    EXPECT_EQ(GetObjectType(GetStockObject(BLACK_PEN)), OBJ_PEN);
    EXPECT_EQ(GetObjectType(dc), OBJ_MEMDC);
    EXPECT_TRUE(DeleteDC(other));
    EXPECT_TRUE(DeleteDC(dc));
    // The first DeleteDC ended the handle, so a second one reports failure.
    EXPECT_FALSE(DeleteDC(dc));
}

TEST(GdiObjectsTest, DeviceCapsAndMulDiv) {
    HDC dc = CreateCompatibleDC(nullptr);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 96);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 96);
    EXPECT_EQ(GetDeviceCaps(dc, PLANES), 1);
    EXPECT_GT(GetDeviceCaps(dc, HORZRES), 0);
    EXPECT_GT(GetDeviceCaps(dc, VERTRES), 0);
    DeleteDC(dc);
    // The screen's DC, which fonts are sized against: it draws nowhere.
    HDC screen = GetDC(nullptr);
    ASSERT_TRUE(screen);
    EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSY), 96);
    const RECT all{0, 0, 8, 8};
    // No result is checked here: the call only has to return without a surface to draw on.
    FillRect(screen, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
    // The quotient is rounded to nearest with halves away from zero: 10 * 96 / 72 is 13.33 and
    // gives 13, 7 / 2 gives 4 and -7 / 2 gives -4. A zero divisor or a result beyond 32 bits gives
    // -1, as 0x40000000 * 4 does. In the last case the product is just as large, but the quotient
    // 2^29 fits, so the intermediate needs 64 bits.
    struct Case {
        int a, b, c, expected;
    } cases[] = {{12, 96, 72, 16}, {10, 96, 72, 13},       {-10, 96, 72, -13},
                 {7, 1, 2, 4},     {-7, 1, 2, -4},         {7, -1, 2, -4},
                 {5, 3, 0, -1},    {0x40000000, 4, 1, -1}, {1 << 30, 4, 8, 1 << 29}};
    for (const Case& k : cases) EXPECT_EQ(MulDiv(k.a, k.b, k.c), k.expected) << k.a << " " << k.b << " " << k.c;
}

// Every header form the layer takes, both depths and orientations: rows are
// DWORD-aligned, row 0 of a bottom-up picture lies last in memory, and a
// COLORREF lands as its bytes 0 and 2 exchanged.
TEST(GdiObjectsTest, DibSectionLayoutsAndFillRectBytes) {
    for (DWORD headerSize : {40u, 44u, 52u, 56u})
        for (int bpp : {24, 32})
            for (bool topDown : {true, false})
                for (bool fields : {false, true}) {
                    // BI_BITFIELDS is defined for 16 and 32 bits per pixel, so there is no 24-bit
                    // case with masks.
                    if (fields && bpp == 24) {
                        continue;
                    }
                    SCOPED_TRACE(testing::Message() << headerSize << " " << bpp << " " << topDown << " " << fields);
                    gditest::Info i = gditest::info(5, 3, bpp, topDown);
                    // Info keeps its masks directly behind the 40 header bytes, and only the
                    // stated size changes here, so they stay at the same offset for each size
                    // tried.
                    i.h.biSize = headerSize;
                    if (fields) {  // the masks
                        i.h.biCompression = BI_BITFIELDS;
                        i.masks[0] = 0xFF0000, i.masks[1] = 0xFF00, i.masks[2] = 0xFF;
                    }
                    HDC dc = CreateCompatibleDC(nullptr);
                    void* bits = nullptr;
                    HBITMAP b = CreateDIBSection(dc, i.get(), DIB_RGB_COLORS, &bits, nullptr, 0);
                    ASSERT_NE(b, nullptr);
                    // Five pixels of 3 bytes are 15, padded to 16; five of 4 bytes are 20 and need
                    // no padding.
                    const int stride = bpp == 24 ? 16 : 20;
                    DIBSECTION ds{};
                    ASSERT_EQ(GetObjectA(b, sizeof ds, &ds), static_cast<int>(sizeof ds));
                    EXPECT_EQ(ds.dsBm.bmWidthBytes, stride);
                    EXPECT_EQ(ds.dsBm.bmBits, bits);
                    // The sign survives: a top-down section reports -3, a bottom-up one 3.
                    EXPECT_EQ(ds.dsBmih.biHeight, i.h.biHeight);
                    EXPECT_EQ(ds.dsBmih.biSizeImage, static_cast<DWORD>(stride * 3));
                    HGDIOBJ old = SelectObject(dc, b);
                    // Read as a COLORREF this is red 0x56, green 0x34, blue 0x12 with 0x80 on top,
                    // so memory must hold 12 34 56 and, at 32 bits, 80.
                    HBRUSH brush = CreateSolidBrush(0x80123456);
                    RECT r{1, 0, 3, 1};  // the top row, columns 1 and 2
                    EXPECT_EQ(FillRect(dc, &r, brush), 1);
                    // Finds the top row in memory: at the start when top-down, else behind two
                    // rows, at byte 32 for 24 bits and byte 40 for 32.
                    const auto* mem = static_cast<const std::uint8_t*>(bits) + (topDown ? 0 : 2 * stride);
                    const int px = bpp / 8;
                    for (int x = 0; x < 5; ++x) {
                        const bool in = x == 1 || x == 2;
                        EXPECT_EQ(mem[x * px + 0], in ? 0x12 : 0) << x;
                        EXPECT_EQ(mem[x * px + 1], in ? 0x34 : 0) << x;
                        EXPECT_EQ(mem[x * px + 2], in ? 0x56 : 0) << x;
                        if (bpp == 32) {
                            EXPECT_EQ(mem[x * px + 3], in ? 0x80 : 0) << "the high byte is kept";
                        }
                    }
                    // The bottom row, at the opposite end of memory, must stay zero; a fill with
                    // the orientation swapped would show up here.
                    const auto* otherRow = static_cast<const std::uint8_t*>(bits) + (topDown ? 2 * stride : 0);
                    EXPECT_EQ(otherRow[px], 0);
                    SelectObject(dc, old);
                    DeleteObject(brush);
                    DeleteObject(b);
                    DeleteDC(dc);
                }
}

TEST(GdiObjectsTest, RefusedHeaders) {
    // Each row spoils one thing: header size, depth, compression, a zero or negative dimension, or
    // total size. The last asks for 2^20 by 2^12 pixels of 4 bytes, which is 2^34 bytes and does
    // not fit 32 bits.
    struct Case {
        DWORD size;
        int bpp;
        DWORD compression;
        int width, height;
    } cases[] = {{12, 32, BI_RGB, 4, 4},
                 {40, 16, BI_RGB, 4, 4},
                 {40, 32, 1, 4, 4},
                 {40, 32, BI_RGB, 0, 4},
                 {40, 32, BI_RGB, 4, 0},
                 {40, 32, BI_RGB, -4, 4},
                 {40, 32, BI_RGB, 1 << 20, 1 << 12}};
    for (const Case& k : cases) {
        gditest::Info i = gditest::info(k.width, k.height, k.bpp, true);
        i.h.biSize = k.size;
        i.h.biCompression = k.compression;
        // Starts as a non-null address, so finding null afterwards proves that the failed call
        // cleared it.
        void* bits = &i;
        SetLastError(0);
        EXPECT_EQ(CreateDIBSection(nullptr, i.get(), DIB_RGB_COLORS, &bits, nullptr, 0), nullptr) << k.size;
        EXPECT_EQ(bits, nullptr);
        EXPECT_NE(GetLastError(), 0u);
    }
}

TEST(GdiDrawingTest, FillRectClipsToTheBitmapAndTakesSystemColours) {
    Dib d(6, 4);
    d.fill(0x01020304);
    HBRUSH brush = CreateSolidBrush(RGB(0, 0, 255));
    // Only columns 0 and 1 of rows 0 and 1 lie on the bitmap; the negative part is cut off.
    RECT r{-3, -3, 2, 2};
    EXPECT_EQ(FillRect(d.dc, &r, brush), 1);
    RECT beyond{4, 2, 100, 100};
    // A system colour travels in the brush argument as its index plus one, so that index 0 does
    // not look like a null handle.
    EXPECT_EQ(FillRect(d.dc, &beyond, reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1)), 1);
    RECT empty{3, 3, 3, 4};
    // An empty rectangle counts as success and paints nothing; the pixel loop below would find a
    // blue (3,3) otherwise.
    EXPECT_EQ(FillRect(d.dc, &empty, brush), 1);
    RECT all{0, 0, 6, 4};
    // NULL_BRUSH covers the whole bitmap here, so any painting by it would spoil all the earlier
    // results.
    EXPECT_EQ(FillRect(d.dc, &all, static_cast<HBRUSH>(GetStockObject(NULL_BRUSH))), 1);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            std::uint32_t expected = 0x01020304;
            if (x < 2 && y < 2) expected = 0x000000FF;  // blue, the low byte
            if (x >= 4 && y >= 2) expected = 0x00FFFFFF;
            EXPECT_EQ(d.at(x, y), expected) << x << "," << y;
        }
    HRGN region = CreateRectRgn(5, 3, 3, 1);  // corners given in any order
    RECT box;
    EXPECT_EQ(GetRgnBox(region, &box), SIMPLEREGION);
    EXPECT_EQ(box.left, 3);
    EXPECT_EQ(box.bottom, 3);
    // The region is 3,1 to 5,3 with right and bottom exclusive, so it blackens columns 3 and 4 of
    // rows 1 and 2. Pixel (5,2) keeps the window colour and (3,3) the first fill.
    EXPECT_TRUE(FillRgn(d.dc, region, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))));
    EXPECT_EQ(d.at(3, 1), 0u);
    EXPECT_EQ(d.at(4, 2), 0u);
    EXPECT_EQ(d.at(5, 2), 0x00FFFFFFu);
    EXPECT_EQ(d.at(3, 3), 0x01020304u);
    SetLastError(0);
    // A region is a live handle but no brush, so the type is checked as well as the existence.
    EXPECT_EQ(FillRect(d.dc, &all, reinterpret_cast<HBRUSH>(region)), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    DeleteObject(region);
    DeleteObject(brush);
}

TEST(GdiDrawingTest, FillRectOnMonochromeAndTwentyFourBitBitmaps) {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP mask = CreateBitmap(20, 2, 1, 1, nullptr);
    HGDIOBJ old = SelectObject(dc, mask);
    // Columns 3 to 12 begin and end inside a byte, and the black fill of column 5 changes a single
    // bit, so neighbouring bits must be preserved.
    RECT r{3, 1, 13, 2};
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    RECT black{5, 1, 6, 2};
    FillRect(dc, &black, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    // Any colour but black draws white into a monochrome bitmap.
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    RECT redRect{14, 0, 16, 1};
    FillRect(dc, &redRect, red);
    for (int x = 0; x < 20; ++x) {
        EXPECT_EQ(GetPixel(dc, x, 1), x >= 3 && x < 13 && x != 5 ? 0xFFFFFFu : 0u) << x;
        EXPECT_EQ(GetPixel(dc, x, 0), x >= 14 && x < 16 ? 0xFFFFFFu : 0u) << x;
    }
    SelectObject(dc, old);
    BITMAP bm{};
    GetObjectA(mask, sizeof bm, &bm);
    // Twenty pixels of one bit need 3 bytes, rounded up to 4.
    EXPECT_EQ(bm.bmWidthBytes, 4) << "rows of a device bitmap are WORD-aligned";
    DeleteObject(red);
    DeleteObject(mask);
    DeleteDC(dc);

    Dib d(3, 2, 24, false);
    RECT all{0, 0, 3, 1};
    // The high byte has no place in 24 bits and is dropped; the rest is red 0x33, green 0x22, blue
    // 0x11, read back as 0x332211.
    HBRUSH brush = CreateSolidBrush(0xFF112233);
    FillRect(d.dc, &all, brush);
    EXPECT_EQ(d.at(0, 0), 0x332211u);
    EXPECT_EQ(d.at(2, 0), 0x332211u);
    EXPECT_EQ(d.at(0, 1), 0u);
    DeleteObject(brush);
}

TEST(GdiDrawingTest, WindowDcOfAWindowWithoutSurfaceDrawsNothingAndReleases) {
    WNDCLASSA c{};
    c.lpfnWndProc = DefWindowProcA;
    c.lpszClassName = "GdiDcTestWindow";
    RegisterClassA(&c);
    HWND w = CreateWindowExA(0, "GdiDcTestWindow", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    HDC dc = ztproc::createWindowDc(w, FALSE);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(GetObjectType(dc), OBJ_DC);
    RECT r{0, 0, 5, 5};
    // The fill reports success although the window has no surface.
    EXPECT_EQ(ztproc::fillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))), 1);
    // A refused release must leave the DC alive, or the correct release that follows could not
    // return 1.
    EXPECT_EQ(ztproc::releaseWindowDc(nullptr, dc), 0) << "released only for its own window";
    EXPECT_EQ(ztproc::releaseWindowDc(w, dc), 1);
    EXPECT_EQ(GetObjectType(dc), 0u);
    DestroyWindow(w);
    // Once the window is destroyed its handle yields no DC.
    EXPECT_EQ(ztproc::createWindowDc(w, FALSE), nullptr);
}

}  // namespace
