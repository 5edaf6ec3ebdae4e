// Text: TextOutW's pixels against FreeType's own monochrome bitmaps of the
// same DejaVu file and size, the face table, extents, the background box
// and the nine alignments.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "gdi_fixture.h"
#include "platform/graphics/win_gdi.h"
#include "platform/win_error.h"
#include "platform/win_window.h"
#include "tests/support/pixel_oracles.h"

namespace {

using gditest::Dib;
using Pixels = zt_test::InkPixels;
using zt_test::freetypeInk;

// Draws text into a DIB and compares the set of inked pixels with FreeType's own rendering of the
// file that the face table is expected to pick. A helper builds fonts with antialiasing off, and
// another turns the bitmap into a coordinate set that can be compared directly with the reference.
// Where no reference is used, two drawings are compared with each other, or pixels with a box
// worked out from the measured extent and ascent. The reference fonts are looked up under the
// directory named here.
const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/";

// Matches the whole pixel word, high byte included, so ink is given in BGRX order: 0x000000FF
// means blue. Pixels of any other value are left out.
Pixels inkOf(const Dib& d, std::uint32_t ink) {
    Pixels out;
    for (int y = 0; y < d.h; ++y)
        for (int x = 0; x < d.w; ++x)
            if (d.at(x, y) == ink) out.emplace(x, y);
    return out;
}

// A negative height asks for the character size, a positive one for the cell. The structure starts
// zeroed and at most LF_FACESIZE - 1 characters are copied, so the name stays terminated. The
// caller owns the font and must deselect it before deleting it; the result is null if creation is
// refused.
HFONT font(const char* face, int height, int weight = FW_NORMAL, bool italic = false) {
    LOGFONTA f{};
    f.lfHeight = height;
    f.lfWeight = weight;
    f.lfItalic = italic;
    f.lfQuality = NONANTIALIASED_QUALITY;
    std::strncpy(f.lfFaceName, face, LF_FACESIZE - 1);
    return CreateFontIndirectA(&f);
}

TEST(GdiTextTest, GlyphsAreFreeTypesMonochromeBitmapsOfTheFaceTablesFile) {
    // The rows pin down the choice of file. Empty and unknown names fall back to the sans face,
    // and "MS Sans Serif" is sans although it contains "Serif". Bold begins at FW_SEMIBOLD, which
    // is 600: 599 still takes the regular weight.
    struct Case {
        const char* name;
        int weight;
        bool italic;
        const char* file;
    } cases[] = {
        {"Arial", FW_NORMAL, false, "DejaVuSans.ttf"},
        {"MS Sans Serif", FW_NORMAL, false, "DejaVuSans.ttf"},
        {"", FW_NORMAL, false, "DejaVuSans.ttf"},
        {"Some Unknown Face", FW_NORMAL, false, "DejaVuSans.ttf"},
        {"Microsoft Serif", FW_NORMAL, false, "DejaVuSerif.ttf"},
        {"Lucida Mono", FW_NORMAL, false, "DejaVuSansMono.ttf"},
        {"Arial", FW_SEMIBOLD, false, "DejaVuSans-Bold.ttf"},
        {"Arial", 599, true, "DejaVuSans-Oblique.ttf"},
        {"Arial", FW_BOLD, true, "DejaVuSans-BoldOblique.ttf"},
        {"Serif", FW_BOLD, true, "DejaVuSerif-BoldItalic.ttf"},
        {"Serif", FW_NORMAL, true, "DejaVuSerif-Italic.ttf"},
        {"Courier Mono", FW_BOLD, true, "DejaVuSansMono-BoldOblique.ttf"},
    };
    // Mixes a descender, a comma and accented letters outside ASCII, so glyphs reach both above
    // and below the baseline.
    const std::u16string text = u"Ag,\u00c5\u00ff#";
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Dib d(160, 40);
        d.fill(0);
        HFONT f = font(k.name, -17, k.weight, k.italic);
        ASSERT_NE(f, nullptr);
        HGDIOBJ old = SelectObject(d.dc, f);
        SetBkMode(d.dc, TRANSPARENT);
        SetTextColor(d.dc, RGB(255, 255, 255));
        // Baseline alignment makes (6, 28) the pen origin, the same point the reference is given.
        SetTextAlign(d.dc, TA_LEFT | TA_BASELINE);
        ASSERT_TRUE(TextOutW(d.dc, 6, 28, text.data(), static_cast<int>(text.size())));
        int advance = 0;
        // Height -17 means 17 pixels of character size, which is what FreeType receives here.
        const Pixels expected = freetypeInk(kDejaVu + k.file, 17, text, 6, 28, &advance);
        // If the reference were empty, drawing nothing would also pass the comparison.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(inkOf(d, 0x00FFFFFF), expected);
        // No other value anywhere: nothing is antialiased.
        for (std::uint32_t v : d.pixels()) ASSERT_TRUE(v == 0 || v == 0x00FFFFFF) << std::hex << v;
        SIZE size{};
        ASSERT_TRUE(GetTextExtentPoint32W(d.dc, text.data(), static_cast<int>(text.size()), &size));
        EXPECT_EQ(size.cx, advance);
        TEXTMETRICW tm{};
        ASSERT_TRUE(GetTextMetricsW(d.dc, &tm));
        EXPECT_EQ(size.cy, tm.tmAscent + tm.tmDescent);
        EXPECT_EQ(tm.tmHeight, size.cy);
        // The cell holds every glyph of the text.
        for (const auto& p : expected) {
            // The cell runs from 28 - ascent inclusive to 28 + descent exclusive, with 28 as the
            // baseline row.
            EXPECT_GE(p.second, 28 - tm.tmAscent);
            EXPECT_LT(p.second, 28 + tm.tmDescent);
        }
        SelectObject(d.dc, old);
        DeleteObject(f);
    }
}

TEST(GdiTextTest, HeightsNarrowCallsAndEmptyText) {
    Dib d(200, 60);
    // A positive height is the cell's; a negative one the character's.
    for (int h : {12, 19, 33}) {
        HFONT f = font("Arial", h);
        HGDIOBJ old = SelectObject(d.dc, f);
        TEXTMETRICW tm{};
        ASSERT_TRUE(GetTextMetricsW(d.dc, &tm));
        // The resulting cell may miss the requested height by one pixel.
        EXPECT_NEAR(tm.tmHeight, h, 1) << h;
        SelectObject(d.dc, old);
        DeleteObject(f);
    }
    HFONT f = CreateFontA(-20, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_TT_ONLY_PRECIS, 0,
                          NONANTIALIASED_QUALITY, 0, "Arial");
    ASSERT_NE(f, nullptr);
    HGDIOBJ old = SelectObject(d.dc, f);
    SIZE a{}, w{};
    ASSERT_TRUE(GetTextExtentPoint32A(d.dc, "Caf\xe9", 4, &a));  // code page 1252
    ASSERT_TRUE(GetTextExtentPoint32W(d.dc, u"Caf\u00e9", 4, &w));
    EXPECT_EQ(a.cx, w.cx);
    EXPECT_EQ(a.cy, w.cy);
    SIZE none{};
    ASSERT_TRUE(GetTextExtentPoint32W(d.dc, u"", 0, &none));
    EXPECT_EQ(none.cx, 0);
    // Empty text has no width but still the full line height.
    EXPECT_EQ(none.cy, a.cy);
    d.fill(0);
    SetTextColor(d.dc, RGB(255, 255, 255));
    SetBkMode(d.dc, TRANSPARENT);
    ASSERT_TRUE(TextOutA(d.dc, 0, 0, "Caf\xe9", 4));
    // The narrow drawing is saved as a set before the bitmap is cleared, so the wide one is
    // compared without leftovers.
    const Pixels narrow = inkOf(d, 0x00FFFFFF);
    d.fill(0);
    ASSERT_TRUE(TextOutW(d.dc, 0, 0, u"Caf\u00e9", 4));
    EXPECT_EQ(inkOf(d, 0x00FFFFFF), narrow);
    SelectObject(d.dc, old);
    DeleteObject(f);
}

// OPAQUE paints the cell box with the background colour under the ink,
// TRANSPARENT only the ink; the nine alignments place that box.
TEST(GdiTextTest, FontCreationRefusedOnceWhenATestAsks) {
    // Arms a single failure: the first creation uses it up and the second succeeds.
    zt_platform::failNextCall("CreateFontIndirect");
    EXPECT_EQ(font("Arial", -12), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
    HFONT f = font("Arial", -12);
    EXPECT_NE(f, nullptr);
    DeleteObject(f);
}

TEST(GdiTextTest, BackgroundBoxAndTheNineAlignments) {
    const std::u16string text = u"Hxg";
    for (UINT h : {TA_LEFT, TA_CENTER, TA_RIGHT})
        for (UINT v : {TA_TOP, TA_BASELINE, TA_BOTTOM}) {
            SCOPED_TRACE(testing::Message() << "align " << (h | v));
            Dib d(120, 80);
            // A third colour, different from both ink and box, so each pixel can be told apart as
            // outside, box or ink.
            d.fill(0x00102030);
            HFONT f = font("Arial", -16);
            HGDIOBJ old = SelectObject(d.dc, f);
            SetTextColor(d.dc, RGB(255, 255, 255));
            SetBkColor(d.dc, RGB(0, 0, 255));
            EXPECT_EQ(GetBkMode(d.dc), OPAQUE) << "the default";
            SetTextAlign(d.dc, h | v);
            SIZE size{};
            // Extent and metrics are taken while the font is selected, because the expected box is
            // computed from them.
            GetTextExtentPoint32W(d.dc, text.data(), 3, &size);
            TEXTMETRICW tm{};
            GetTextMetricsW(d.dc, &tm);
            ASSERT_TRUE(TextOutW(d.dc, 60, 40, text.data(), 3));
            // The point (60, 40) is the anchor, and the box moves around it. With a width of 25,
            // left alignment starts at 60, centre at 60 - 12 = 48 and right at 35.
            const int left = h == TA_LEFT ? 60 : h == TA_CENTER ? 60 - size.cx / 2 : 60 - size.cx;
            const int top = v == TA_TOP ? 40 : v == TA_BASELINE ? 40 - tm.tmAscent : 40 - size.cy;
            int ink = 0;
            for (int y = 0; y < d.h; ++y)
                for (int x = 0; x < d.w; ++x) {
                    const bool inBox = x >= left && x < left + size.cx && y >= top && y < top + size.cy;
                    const std::uint32_t p = d.at(x, y);
                    if (!inBox) {
                        ASSERT_EQ(p, 0x00102030u) << x << "," << y;
                    } else {
                        ASSERT_TRUE(p == 0x000000FFu || p == 0x00FFFFFFu) << x << "," << y;
                        ink += p == 0x00FFFFFFu;
                    }
                }
            // Guards against a box painted without text, which would pass the pixel checks above.
            EXPECT_GT(ink, 20);
            // TRANSPARENT: the same ink, no box.
            const Pixels opaqueInk = inkOf(d, 0x00FFFFFF);
            // Clearing removes the opaque box, so any blue found afterwards would come from the
            // transparent drawing.
            d.fill(0x00102030);
            SetBkMode(d.dc, TRANSPARENT);
            TextOutW(d.dc, 60, 40, text.data(), 3);
            EXPECT_EQ(inkOf(d, 0x00FFFFFF), opaqueInk);
            EXPECT_TRUE(inkOf(d, 0x000000FF).empty());
            SelectObject(d.dc, old);
            DeleteObject(f);
        }
}

}  // namespace
