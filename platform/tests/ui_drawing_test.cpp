// The drawing that controls share: DrawTextA laid out against TextOutA at
// the places GetTextExtentPoint32A gives, clipping, focus rectangles and the
// system colours.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gdi_fixture.h"
#include "platform/graphics/win_controls.h"

namespace {

constexpr std::uint32_t kWhite = 0xFFFFFF, kBlack = 0x000000;

// A negative height asks for the character height without internal leading, here 11 pixels, which
// is 8 points at 96 dots per inch. Each call makes a new font that the caller must delete.
HFONT dialogFont() { return CreateFontA(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "MS Sans Serif"); }

// A white surface with the dialog font selected. The transparent background mode leaves the pixels
// around the glyphs alone, so two pages are equal exactly when the same text pixels were set.
struct Page {
    Page() : dib(120, 60) {
        dib.fill(kWhite);
        font = dialogFont();
        old = SelectObject(dib.dc, font);
        SetBkMode(dib.dc, TRANSPARENT);
    }
    // The font must leave the DC before it can be deleted. The DC is still there at this point,
    // because the dib member is destroyed after this body has run.
    ~Page() {
        SelectObject(dib.dc, old);
        DeleteObject(font);
    }
    gditest::Dib dib;
    HFONT font;
    HGDIOBJ old;
};

SIZE extent(HDC dc, const char* text) {
    SIZE s{0, 0};
    GetTextExtentPoint32A(dc, text, static_cast<int>(std::strlen(text)), &s);
    return s;
}

TEST(DrawText, PlacesLinesAsTextOutWouldAtTheAlignedPlace) {
    struct Case {
        const char* text;
        UINT format;
        // Where TextOutA draws each line: x from the alignment of the line's
        // width in the rectangle (10, 5, 110, 55), y from the line's place.
        std::vector<std::string> lines;
        // With a word break: the rectangle is just as wide as this text.
        const char* widthOf = nullptr;
    } cases[] = {
        {"Open", DT_LEFT | DT_SINGLELINE, {"Open"}},
        {"Open", DT_CENTER | DT_VCENTER | DT_SINGLELINE, {"Open"}},
        {"Open", DT_RIGHT | DT_BOTTOM | DT_SINGLELINE, {"Open"}},
        {"one\ntwo\r\nthree", DT_CENTER, {"one", "two", "three"}},
        {"a few words that wrap", DT_WORDBREAK, {"a few words", "that wrap"}, "a few words"},
        {"&File", DT_SINGLELINE | DT_NOPREFIX, {"&File"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Page drawn, expected;
        // For the wrapping case the rectangle ends exactly where "a few words" does, so the next
        // word no longer fits and must start the second line.
        const int right = c.widthOf ? 10 + extent(drawn.dib.dc, c.widthOf).cx : 110;
        RECT r{10, 5, right, 55};
        const int lineHeight = extent(drawn.dib.dc, "X").cy;
        const int height = DrawTextA(drawn.dib.dc, c.text, -1, &r, c.format);
        // The rectangle is 50 pixels tall. With a line height of 13, centring puts the line at 5 +
        // 37 / 2 = 23 and bottom alignment at 55 - 13 = 42.
        int y = 5;
        if (c.format & DT_VCENTER) y = 5 + (50 - lineHeight) / 2;
        if (c.format & DT_BOTTOM) y = 55 - lineHeight;
        // For centred or bottom-aligned text the answer runs from the rectangle's top to the
        // text's lower edge: with that line height 18 + 13 = 31, or 37 + 13 = 50. Otherwise it is
        // the height of the lines, 39 for three.
        EXPECT_EQ(height, (c.format & (DT_VCENTER | DT_BOTTOM)) ? y - 5 + lineHeight
                                                                : lineHeight * static_cast<int>(c.lines.size()));
        for (const std::string& line : c.lines) {
            const int w = extent(expected.dib.dc, line.c_str()).cx;
            int x = 10;
            // Each line is aligned by its own width: one of 20 pixels in the 100 wide rectangle
            // starts at 10 + 40 = 50 when centred and at 110 - 20 = 90 on the right.
            if (c.format & DT_CENTER) x = 10 + (right - 10 - w) / 2;
            if (c.format & DT_RIGHT) x = right - w;
            TextOutA(expected.dib.dc, x, y, line.data(), static_cast<int>(line.size()));
            y += lineHeight;
        }
        EXPECT_EQ(drawn.dib.pixels(), expected.dib.pixels());
    }
}

TEST(DrawText, MeasuresUnderlinesPrefixesAndClipsToTheRectangle) {
    Page p;
    // The rectangle comes in too wide and with no height. Measuring pulls the right edge in to the
    // widest line and moves the bottom down below the second.
    RECT calc{0, 0, 200, 0};
    const int lineHeight = extent(p.dib.dc, "X").cy;
    EXPECT_EQ(DrawTextA(p.dib.dc, "Open\nExit now", -1, &calc, DT_CALCRECT), 2 * lineHeight);
    EXPECT_EQ(calc.right, extent(p.dib.dc, "Exit now").cx);
    EXPECT_EQ(calc.bottom, 2 * lineHeight);
    EXPECT_EQ(p.dib.pixels(), std::vector<std::uint32_t>(120 * 60, kWhite));  // nothing drawn

    // "&File" draws "File" with a line under the "F".
    Page withPrefix, plain;
    RECT r{0, 0, 120, 60};
    DrawTextA(withPrefix.dib.dc, "&File", -1, &r, DT_SINGLELINE);
    TextOutA(plain.dib.dc, 0, 0, "File", 4);
    TEXTMETRICW tm;
    GetTextMetricsW(plain.dib.dc, &tm);
    const int f = extent(plain.dib.dc, "F").cx;
    for (int x = 0; x < 120; ++x)
        for (int y = 0; y < 60; ++y) {
            // Row tmAscent is the first below the baseline, and the line lies one row further
            // down: row 12 for an ascent of 11. It is as wide as the advance of "F", and all other
            // pixels must match plain "File".
            const bool underline = y == tm.tmAscent + 1 && x < f;
            EXPECT_EQ(withPrefix.dib.at(x, y), underline ? kBlack : plain.dib.at(x, y)) << x << "," << y;
        }

    // Nothing outside the rectangle; the DC's own clip is back afterwards.
    Page clipped;
    RECT narrow{0, 0, 8, 60};
    DrawTextA(clipped.dib.dc, "Wide text", -1, &narrow, DT_SINGLELINE);
    bool inside = false;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 120; ++x) {
            if (x >= 8) {
                EXPECT_EQ(clipped.dib.at(x, y), kWhite) << x << "," << y;
            }
            // Guards against a hollow pass: a page on which nothing was drawn would also be white
            // outside the rectangle.
            inside = inside || clipped.dib.at(x, y) == kBlack;
        }
    EXPECT_TRUE(inside);
    RECT box;
    EXPECT_EQ(GetClipBox(clipped.dib.dc, &box), SIMPLEREGION);
    EXPECT_EQ(box.right, 120);
}

TEST(Clipping, IntersectClipRectConfinesDrawingUntilTheRegionGoes) {
    gditest::Dib d(10, 10);
    d.fill(kWhite);
    EXPECT_EQ(IntersectClipRect(d.dc, 2, 2, 8, 8), SIMPLEREGION);
    // Clips add up and do not replace each other: (2, 2, 8, 8) cut with (5, 0, 10, 4) leaves (5,
    // 2, 8, 4), six pixels of the fill that follows.
    EXPECT_EQ(IntersectClipRect(d.dc, 5, 0, 10, 4), SIMPLEREGION);
    RECT all{0, 0, 10, 10};
    FillRect(d.dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    RECT box;
    EXPECT_EQ(GetClipBox(d.dc, &box), SIMPLEREGION);
    EXPECT_EQ(box.left, 5);
    EXPECT_EQ(box.top, 2);
    EXPECT_EQ(box.right, 8);
    EXPECT_EQ(box.bottom, 4);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            EXPECT_EQ(d.at(x, y), (x >= 5 && x < 8 && y >= 2 && y < 4) ? kBlack : kWhite) << x << "," << y;
    // This square does not meet the remaining region, so the clip becomes empty. Selecting a null
    // region next removes the clip altogether, and the second fill reaches all 100 pixels.
    EXPECT_EQ(IntersectClipRect(d.dc, 0, 0, 1, 1), NULLREGION);
    EXPECT_EQ(SelectClipRgn(d.dc, nullptr), SIMPLEREGION);
    FillRect(d.dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EXPECT_EQ(d.pixels(), std::vector<std::uint32_t>(100, kBlack));
}

TEST(FocusRect, InvertsEveryOtherOutlinePixelAndTwiceRestores) {
    gditest::Dib d(8, 6);
    d.fill(kWhite);
    // Right and bottom are exclusive, so the outline runs through columns 1 and 6 and rows 1 and
    // 4.
    const RECT r{1, 1, 7, 5};
    ASSERT_TRUE(DrawFocusRect(d.dc, &r));
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool outline = (x == 1 || x == 6 || y == 1 || y == 4) && x >= 1 && x <= 6 && y >= 1 && y <= 4;
            // The pattern follows the parity of x + y: (1, 1) is inverted, (2, 1) is not.
            EXPECT_EQ(d.at(x, y), outline && (x + y) % 2 == 0 ? kBlack : kWhite) << x << "," << y;
        }
    // Inverting the same pixels again undoes the first call, which is how a focus rectangle is
    // taken away without a repaint.
    DrawFocusRect(d.dc, &r);
    EXPECT_EQ(d.pixels(), std::vector<std::uint32_t>(48, kWhite));
}

TEST(SystemColours, OneClassicPaletteForGetSysColorBrushesAndClassBrushes) {
    struct Case {
        int index;
        COLORREF colour;
    } cases[] = {{COLOR_BTNFACE, RGB(212, 208, 200)},  {COLOR_BTNSHADOW, RGB(128, 128, 128)},
                 {COLOR_HIGHLIGHT, RGB(10, 36, 106)},  {COLOR_WINDOW, RGB(255, 255, 255)},
                 {COLOR_GRAYTEXT, RGB(128, 128, 128)}, {COLOR_INFOBK, RGB(255, 255, 225)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(GetSysColor(c.index), c.colour);
        gditest::Dib d(2, 1);
        RECT left{0, 0, 1, 1}, right{1, 0, 2, 1};
        HBRUSH brush = GetSysColorBrush(c.index);
        ASSERT_NE(brush, nullptr);
        FillRect(d.dc, &left, brush);
        // A class brush is a colour index plus one in place of a handle; the one keeps index 0
        // from looking like a null brush.
        FillRect(d.dc, &right, reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(c.index + 1)));
        // A COLORREF has red in its lowest byte, the bitmap's pixel has blue there, so the two
        // change places: RGB(10, 36, 106) becomes 0x0A246A.
        const std::uint32_t bgrx = GetBValue(c.colour) | (GetGValue(c.colour) << 8) | (GetRValue(c.colour) << 16);
        EXPECT_EQ(d.at(0, 0) & 0xFFFFFF, bgrx);
        EXPECT_EQ(d.at(1, 0) & 0xFFFFFF, bgrx);
        EXPECT_TRUE(DeleteObject(brush));  // stays: a stock brush
        EXPECT_EQ(GetObjectType(brush), OBJ_BRUSH);
    }
    // Index 31 lies beyond the last system colour, and such an index yields no brush.
    EXPECT_EQ(GetSysColorBrush(31), nullptr);
}

}  // namespace
