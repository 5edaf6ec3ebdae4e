// Pens, lines, rectangles and paths against the pixel-centre rule, SetROP2,
// and single pixels.
#include <gtest/gtest.h>

#include <cmath>

#include "gdi_fixture.h"
#include "platform/graphics/win_gdi.h"

namespace {

using gditest::Dib;

// The set pixels of a picture as a text block, '#' for the colour asked.
std::string picture(const Dib& d, std::uint32_t ink) {
    std::string s;
    for (int y = 0; y < d.h; ++y) {
        for (int x = 0; x < d.w; ++x) s += (d.at(x, y) & 0xFFFFFF) == ink ? '#' : '.';
        s += '\n';
    }
    return s;
}

TEST(GdiDrawTest, PolylineLeavesOutItsLastPointAndRectangleKeepsInsideItsCorners) {
    Dib d(8, 6);
    d.fill(0);
    HPEN pen = CreatePen(PS_SOLID, 0, RGB(255, 255, 255));
    HGDIOBJ old = SelectObject(d.dc, pen);
    const POINT l[] = {{1, 1}, {6, 1}, {6, 4}};
    ASSERT_TRUE(Polyline(d.dc, l, 3));
    EXPECT_EQ(picture(d, 0xFFFFFF),
              "........\n"
              ".######.\n"
              "......#.\n"
              "......#.\n"
              "........\n"
              "........\n");
    d.fill(0);
    HBRUSH grey = CreateSolidBrush(RGB(0x80, 0x80, 0x80));
    HGDIOBJ oldBrush = SelectObject(d.dc, grey);
    ASSERT_TRUE(Rectangle(d.dc, 1, 1, 6, 5));
    EXPECT_EQ(picture(d, 0xFFFFFF),
              "........\n"
              ".#####..\n"
              ".#...#..\n"
              ".#...#..\n"
              ".#####..\n"
              "........\n");
    EXPECT_EQ(d.at(2, 2), 0x808080u);
    EXPECT_EQ(d.at(4, 3), 0x808080u);
    // A null pen: the fill alone, one pixel smaller each way.
    d.fill(0);
    SelectObject(d.dc, GetStockObject(NULL_PEN));
    ASSERT_TRUE(Rectangle(d.dc, 1, 1, 6, 5));
    EXPECT_EQ(picture(d, 0x808080),
              "........\n"
              ".####...\n"
              ".####...\n"
              ".####...\n"
              "........\n"
              "........\n");
    // MoveToEx and LineTo: the current position moves to the end.
    d.fill(0);
    SelectObject(d.dc, pen);
    POINT before{};
    MoveToEx(d.dc, 0, 5, &before);
    LineTo(d.dc, 3, 5);
    LineTo(d.dc, 3, 2);
    EXPECT_EQ(before.x, 0);
    EXPECT_EQ(picture(d, 0xFFFFFF),
              "........\n"
              "........\n"
              "........\n"
              "...#....\n"
              "...#....\n"
              "####....\n");
    SelectObject(d.dc, old);
    SelectObject(d.dc, oldBrush);
    DeleteObject(pen);
    DeleteObject(grey);
}

// A filled path covers exactly the pixels whose centres lie inside: for a
// triangle and a self-crossing star under both fill modes, each pixel is
// checked against its centre by an independent crossing count.
TEST(GdiDrawTest, FilledPathsFollowThePixelCentreRuleUnderBothModes) {
    struct Shape {
        std::vector<POINT> points;
    } shapes[] = {
        {{{2, 1}, {30, 9}, {7, 22}}},
        {{{16, 1}, {25, 30}, {1, 11}, {31, 11}, {6, 30}}},  // a five-pointed star: its centre crosses twice
        {{{3, 3}, {28, 3}, {28, 27}, {3, 27}}},
    };
    for (int mode : {ALTERNATE, WINDING})
        for (const Shape& s : shapes) {
            Dib d(32, 32);
            d.fill(0);
            HBRUSH brush = CreateSolidBrush(RGB(0, 0, 255));
            HGDIOBJ oldBrush = SelectObject(d.dc, brush);
            HGDIOBJ oldPen = SelectObject(d.dc, GetStockObject(NULL_PEN));
            SetPolyFillMode(d.dc, mode);
            ASSERT_TRUE(BeginPath(d.dc));
            std::vector<POINT> closed = s.points;
            closed.push_back(s.points[0]);
            ASSERT_TRUE(Polyline(d.dc, closed.data(), static_cast<int>(closed.size())));
            ASSERT_TRUE(EndPath(d.dc));
            ASSERT_TRUE(FillPath(d.dc));
            int mismatches = 0;
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 32; ++x) {
                    const double cx = x + 0.5, cy = y + 0.5;
                    int winding = 0, crossings = 0;
                    const std::size_t n = s.points.size();
                    for (std::size_t i = 0; i < n; ++i) {
                        const POINT a = s.points[i], b = s.points[(i + 1) % n];
                        if ((a.y <= cy) == (b.y <= cy)) continue;
                        const double ix = a.x + (cy - a.y) * (b.x - a.x) / double(b.y - a.y);
                        if (ix <= cx) {  // a centre on a left edge is inside, on a right edge outside
                            ++crossings;
                            winding += a.y < b.y ? 1 : -1;
                        }
                    }
                    const bool inside = mode == WINDING ? winding != 0 : (crossings & 1) != 0;
                    const bool drawn = d.at(x, y) == 0xFFu;
                    if (inside != drawn && mismatches++ < 5)
                        ADD_FAILURE() << "mode " << mode << " pixel " << x << "," << y;
                }
            EXPECT_FALSE(FillPath(d.dc)) << "a path is used up by drawing it";
            SelectObject(d.dc, oldBrush);
            SelectObject(d.dc, oldPen);
            DeleteObject(brush);
        }
}

// StrokeAndFillPath as the on-screen display uses it: a closed polyline in a
// path, filled with the brush and outlined with the pen in one colour that
// is written exactly, high byte included.
TEST(GdiDrawTest, StrokeAndFillPathFillsThenOutlines) {
    Dib d(10, 8);
    d.fill(0);
    const COLORREF packed = 0x7F0000FF;
    HPEN pen = CreatePen(PS_SOLID, 1, packed);
    HBRUSH brush = CreateSolidBrush(0x20FF0000);
    HGDIOBJ oldPen = SelectObject(d.dc, pen), oldBrush = SelectObject(d.dc, brush);
    const POINT square[] = {{1, 1}, {8, 1}, {8, 6}, {1, 6}, {1, 1}};
    BeginPath(d.dc);
    Polyline(d.dc, square, 5);
    EndPath(d.dc);
    ASSERT_TRUE(StrokeAndFillPath(d.dc));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x) {
            const bool edge = (x == 1 || x == 8) && y >= 1 && y <= 6 ? true : (y == 1 || y == 6) && x >= 1 && x <= 8;
            const bool inner = x > 1 && x < 8 && y > 1 && y < 6;
            const std::uint32_t want = edge ? 0x7FFF0000u : inner ? 0x200000FFu : 0u;
            EXPECT_EQ(d.at(x, y), want) << x << "," << y;
        }
    // StrokePath alone draws the outline of an open figure without its end.
    d.fill(0);
    const POINT open[] = {{0, 7}, {9, 7}};
    BeginPath(d.dc);
    Polyline(d.dc, open, 2);
    EndPath(d.dc);
    ASSERT_TRUE(StrokePath(d.dc));
    EXPECT_EQ(d.at(0, 7), 0x7FFF0000u);
    EXPECT_EQ(d.at(8, 7), 0x7FFF0000u);
    EXPECT_EQ(d.at(9, 7), 0u);
    SelectObject(d.dc, oldPen);
    SelectObject(d.dc, oldBrush);
    DeleteObject(pen);
    DeleteObject(brush);
}

TEST(GdiDrawTest, Rop2ModesAndPixels) {
    Dib d(3, 1);
    HPEN pen = CreatePen(PS_SOLID, 1, 0x00F0F0F0);
    HGDIOBJ old = SelectObject(d.dc, pen);
    struct Case {
        int mode;
        std::uint32_t before, after;
    } cases[] = {{R2_COPYPEN, 0x12345678, 0x00F0F0F0},
                 {R2_XORPEN, 0x12345678, 0x12345678 ^ 0x00F0F0F0},
                 {R2_NOTXORPEN, 0x12345678, ~(0x12345678u ^ 0x00F0F0F0u)}};
    for (const Case& k : cases) {
        d.fill(k.before);
        EXPECT_NE(SetROP2(d.dc, k.mode), 0);
        MoveToEx(d.dc, 0, 0, nullptr);
        LineTo(d.dc, 2, 0);
        EXPECT_EQ(d.at(0, 0), k.after) << k.mode;
        EXPECT_EQ(d.at(1, 0), k.after) << k.mode;
        EXPECT_EQ(d.at(2, 0), k.before) << "the end point is not drawn";
    }
    EXPECT_EQ(GetROP2(d.dc), R2_NOTXORPEN);
    // Drawing the same line twice in XOR mode restores the pixels.
    SetROP2(d.dc, R2_XORPEN);
    d.fill(0x00ABCDEF);
    for (int i = 0; i < 2; ++i) {
        MoveToEx(d.dc, 0, 0, nullptr);
        LineTo(d.dc, 3, 0);
    }
    EXPECT_EQ(d.pixels(), (std::vector<std::uint32_t>(3, 0x00ABCDEF)));
    SelectObject(d.dc, old);
    DeleteObject(pen);

    EXPECT_EQ(SetPixel(d.dc, 1, 0, RGB(1, 2, 3)), RGB(1, 2, 3));
    EXPECT_EQ(d.at(1, 0), 0x00010203u);
    EXPECT_EQ(GetPixel(d.dc, 1, 0), RGB(1, 2, 3));
    EXPECT_EQ(GetPixel(d.dc, 3, 0), CLR_INVALID);
    EXPECT_EQ(SetPixel(d.dc, -1, 0, 0), CLR_INVALID);
}

}  // namespace
