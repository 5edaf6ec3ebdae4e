// The OSD drawing: packed colours and pixels, texts against FreeType's own
// monochrome bitmaps, polygons, bitmaps and their conversions, the blend
// against pixman's OVER, the measure of a text and the redraw of an idle
// display.
#include <gtest/gtest.h>

#include <algorithm>

#include "fake_display.h"
#include "gdi_test_support.h"
#include "gdidisplay.h"

using namespace renderer_test;

namespace {

// The text items ask for Arial while the expected ink is taken from this file, so the comparison
// holds only where Arial resolves to DejaVu Sans.
const std::string kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::string kDejaVuOblique = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf";

// A layer of its own selected into a memory DC, for DrawOsd alone.
struct Layer {
    // The DIB has to exist before it can be selected. EXPECT is used because the fatal assertions
    // return from the function, which a constructor does not allow.
    Layer(int width, int height) {
        EXPECT_TRUE(dib.create(nullptr, width, height));
        dc = CreateCompatibleDC(nullptr);
        previous = SelectObject(dc, dib.bitmap());
        dib.clear();
    }
    // Puts the old bitmap back first: a bitmap cannot be deleted while a DC has it selected, and
    // dib frees its own after this body has run.
    ~Layer() {
        SelectObject(dc, previous);
        DeleteDC(dc);
    }
    // Draws the lists over the whole layer and converts the pixels.
    void draw(DrawOsd& osd) {
        // Clearing here lets a test draw several times on one layer without seeing what the
        // previous draw left.
        dib.clear();
        OsdPlace place;
        // Layer and picture get the same size, so a percentage of the picture is the same
        // percentage of the layer's pixels.
        place.bitmapWidth = place.pictureWidth = dib.width();
        place.bitmapHeight = place.pictureHeight = dib.height();
        osd.drawOsd(dc, place);
    }
    std::uint32_t at(int x, int y) const { return dib.row(y)[x]; }
    WindowDib dib;
    HDC dc = nullptr;
    HGDIOBJ previous = nullptr;
};

// Here x and y are still percentages although inPercent is false: 10 and 25 on a 120 x 40 layer
// land at pixel (12, 10).
OsdTextItem textItem(const std::u16string& text, double x, double y, int transparency) {
    OsdTextItem t;
    t.text = text;
    t.x = x;
    t.y = y;
    t.inPercent = false;
    t.transparency = transparency;
    t.backgroundColor = RGB(0, 0, 255);
    t.textColor = RGB(255, 255, 255);
    t.fontSize = 12.5f;  // 12 points: 16 pixels at 96 DPI
    t.faceName = "Arial";
    return t;
}

// The points are percentages as well: 10 on a 64 pixel side gives 6.4, drawn at pixel 6.
OsdPolygonItem polygon(std::vector<OsdPoint> points, bool filled, COLORREF colour = RGB(0, 255, 0)) {
    OsdPolygonItem p;
    p.inPercent = false;
    p.color = colour;
    p.filled = filled;
    p.points = std::move(points);
    return p;
}

// A 32-bit bottom-up bitmap of width x height holding the given words, and
// its item.
struct SourceBitmap {
    SourceBitmap(int width, int height, const std::vector<std::uint32_t>& words) {
        BITMAPINFO info{};
        // A positive height makes the DIB bottom-up. At 32 bits a row is width * 4 bytes and needs
        // no padding, which the copy below relies on.
        info.bmiHeader = {40, width, height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* bits = nullptr;
        bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        EXPECT_NE(bitmap, nullptr);
        // Bottom-up: the first word given is the top-left pixel.
        for (int y = 0; y < height; ++y)
            std::memcpy(static_cast<std::uint32_t*>(bits) + static_cast<std::size_t>(height - 1 - y) * width,
                        words.data() + static_cast<std::size_t>(y) * width, 4 * static_cast<std::size_t>(width));
        // The item only borrows the handle. The destructor deletes it, so this object has to
        // outlive every use of the item.
        item.bitmap = bitmap;
        item.bitmapInfo.header = info.bmiHeader;
        item.inPercent = false;
    }
    ~SourceBitmap() { DeleteObject(bitmap); }
    HBITMAP bitmap = nullptr;
    OsdBitmapItem item;
};

}  // namespace

TEST(OsdItems, NewItemsCarryTheirDefaults) {
    const OsdTextItem t;
    EXPECT_EQ(t.id, -1);
    EXPECT_EQ(t.group, -1);
    EXPECT_EQ(t.transparency, 0);
    EXPECT_TRUE(t.inPercent);
    EXPECT_EQ(t.backgroundColor, 0xFFFFFFu);
    EXPECT_EQ(t.textColor, 0u);
    EXPECT_EQ(t.fontSize, 10.0f);
    EXPECT_TRUE(t.faceName.empty() && t.text.empty());
    // Starts from values that differ from the defaults, so that reset has something to undo in
    // each field checked.
    OsdPolygonItem p = polygon({{1, 2}, {3, 4}}, true, 5);
    p.reset();
    EXPECT_TRUE(p.points.empty());
    EXPECT_FALSE(p.filled);
    EXPECT_EQ(p.color, 0u);
    const OsdBitmapItem b;
    EXPECT_EQ(b.bitmapInfo.header.biSize, 40u);
    EXPECT_TRUE(b.visible);
    EXPECT_EQ(b.bitmap, nullptr);
}

TEST(OsdPixels, PackColorAlphaAndTheValueGdiWrites) {
    struct Case {
        COLORREF colour;
        int transparency;
        // The opacity as 8 bits, cut to six: transparency 50 gives 128, and 128 >> 2 is 32;
        // transparency 1 gives 252, and 252 >> 2 is 63. Values below 0 count as 0, those above 100
        // as 100.
        std::uint32_t alpha6;
    } cases[] = {
        {RGB(255, 255, 255), 0, 63}, {RGB(0x40, 0x80, 0xC0), 50, 32}, {RGB(1, 2, 3), 100, 0},
        {RGB(9, 99, 199), 1, 63},    {RGB(9, 99, 199), -20, 63},      {RGB(9, 99, 199), 150, 0},
        {RGB(9, 99, 199), 75, 16},   {RGB(9, 99, 199), 0x10032, 32},  // only the low 16 bits count
    };
    HDC dc = CreateCompatibleDC(nullptr);
    WindowDib dib;
    ASSERT_TRUE(dib.create(nullptr, 1, 1));
    HGDIOBJ old = SelectObject(dc, dib.bitmap());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.transparency);
        // Six bits a channel, red lowest, then green, blue and alpha, 24 bits in all. RGB(0x40,
        // 0x80, 0xC0) at 50 gives 16, 32, 48 and 32, packed as 0x830810.
        const std::uint32_t packed = (GetRValue(c.colour) >> 2) | ((GetGValue(c.colour) >> 2) << 6) |
                                     ((GetBValue(c.colour) >> 2) << 12) | (c.alpha6 << 18);
        // GDI drawing the answer into a 32-bit DIB writes the packed value.
        SetPixel(dc, 0, 0, packColor(c.colour, c.transparency));
        EXPECT_EQ(dib.row(0)[0], packed);
    }
    SelectObject(dc, old);
    DeleteDC(dc);
    // The colour bytes are multiples of four and survive the cut to six bits. Alpha is widened
    // rather than just shifted back: 63 returns as 255, not as 252.
    EXPECT_EQ(unpackOsdPixel(packOsdPixel(0x00FC8040, 255)), 0xFFFC8040u);
    EXPECT_EQ(unpackOsdPixel(packOsdPixel(0x00FC8040, 128)), 0x80FC8040u);
}

TEST(OsdPixels, ConvertDibForTransparencyByType) {
    const std::uint32_t key = 0x00FF00FF;
    // One pixel for each rule: a plain colour, the key itself, a colour with its own alpha of
    // 0x80, and black, which must not be mistaken for transparent under a key.
    const std::vector<std::uint32_t> source = {0x00FF8040, key, 0x80102030, 0x00000000};
    struct Case {
        const char* name;
        int bitCount;
        int type;
        int transparency;
        std::vector<std::uint32_t> expected;  // empty: unchanged
        const char* log;
    } cases[] = {
        {"none, opaque",
         32,
         0,
         0,
         {packOsdPixel(0x00FF8040, 255), packOsdPixel(key, 255), packOsdPixel(0x80102030, 255), packOsdPixel(0, 255)},
         nullptr},
        {"none, half",
         32,
         0,
         50,
         {packOsdPixel(0x00FF8040, 128), packOsdPixel(key, 128), packOsdPixel(0x80102030, 128), packOsdPixel(0, 128)},
         nullptr},
        // Invisible, yet drawn: the colour stays with alpha 0.
        {"none, invisible",
         32,
         0,
         100,
         {packOsdPixel(0x00FF8040, 0), packOsdPixel(key, 0), packOsdPixel(0x80102030, 0), 0},
         nullptr},
        {"colour key",
         32,
         1,
         0,
         {packOsdPixel(0x00FF8040, 255), 0, packOsdPixel(0x80102030, 255), packOsdPixel(0, 255)},
         nullptr},
        {"own alpha", 32, 2, 0, {0, 0, packOsdPixel(0x80102030, 0x80), 0}, nullptr},
        {"24 bits", 24, 0, 0, {}, "DrawOsd::convertDibForTransparency - error, bit count is 24, instead of 32"},
        {"unknown type", 32, 5, 0, {}, "DrawOsd::convertDibForTransparency - wrong transparency type 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        // The conversion works in place, so each case gets a fresh copy of the source.
        std::vector<std::uint32_t> pixels = source;
        convertDibForTransparency(pixels.data(), static_cast<int>(pixels.size()), c.bitCount, c.type, key,
                                  c.transparency);
        // An empty expectation stands for refused input: the pixels must then equal the source,
        // with the error found in the log.
        EXPECT_EQ(pixels, c.expected.empty() ? source : c.expected);
        if (c.log) EXPECT_TRUE(hasLine(log, c.log));
    }
    LogCapture log;
    // Neither a null buffer nor a count of zero may touch memory; the single pixel keeps its 7.
    convertDibForTransparency(nullptr, 4, 32, 0, 0, 0);
    std::vector<std::uint32_t> one = {7};
    convertDibForTransparency(one.data(), 0, 32, 0, 0, 0);
    EXPECT_EQ(one[0], 7u);
    EXPECT_TRUE(hasLine(log, "DrawOsd::convertDibForTransparency - bad buffer"));
}

TEST(OsdPixels, BlendIsPixmansOverOfTheSameLayerOverTheFullWidth) {
    // 37 is odd, so a blend that takes several pixels at a time has columns left over at the end
    // of each row.
    const int w = 37, h = 11;
    WindowDib osd, target;
    ASSERT_TRUE(osd.create(nullptr, w, h));
    ASSERT_TRUE(target.create(nullptr, w, h));
    // The fixed seed gives the same pixels on every run, so a failure can be repeated.
    std::mt19937 random(5);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Every alpha from 0 to 255 among the pixels, opaque ones too.
            const std::uint32_t a = (y * w + x) % 4 == 0 ? 255 : (y * w + x) * 7 % 256;
            // The layer's colours have their two low bits clear, as unpacked six-bit channels do,
            // while the picture below uses all eight bits.
            osd.row(y)[x] = (a << 24) | (random() & 0xFCFCFC);
            target.row(y)[x] = random() & 0xFFFFFF;
        }
    // pixman: the layer premultiplied, OVER the picture.
    std::vector<std::uint32_t> premultiplied(static_cast<std::size_t>(w) * h), picture(premultiplied.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint32_t p = osd.row(y)[x], a = p >> 24;
            std::uint32_t q = a << 24;
            // pixman's OVER expects colours already multiplied by alpha. Adding 127 before the
            // division rounds to nearest: 252 at alpha 128 gives 32383 / 255 = 126. The shift
            // binds looser than the division, so the quotient is what moves into place.
            for (int s = 0; s < 24; s += 8) q |= (((p >> s) & 0xFF) * a + 127) / 255 << s;
            premultiplied[y * w + x] = q;
            // Copied before blendOsdLayer overwrites the target, so both blends start from the
            // same picture.
            picture[y * w + x] = target.row(y)[x];
        }
    // pixman works directly on the two vectors and does not own them. They must outlive the
    // images, and the result stays in picture after the unref. The stride is in bytes.
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, premultiplied.data(), w * 4);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, w, h, picture.data(), w * 4);
    pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, 0, 0, w, h);
    pixman_image_unref(src);
    pixman_image_unref(dst);

    const std::vector<std::uint32_t> under(target.bits(), target.bits() + w * h);
    blendOsdLayer(osd, target, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            const std::uint32_t o = osd.row(y)[x], got = target.row(y)[x];
            if ((o >> 24) == 0) {
                EXPECT_EQ(got, under[y * w + x]);
                continue;
            }
            // A difference of one is allowed for each channel, since pixman starts from
            // premultiplied colours that were already rounded once.
            for (int s = 0; s < 24; s += 8)
                EXPECT_NEAR(static_cast<int>((got >> s) & 0xFF), static_cast<int>((picture[y * w + x] >> s) & 0xFF), 1);
            // An opaque OSD colour survives exactly.
            if ((o >> 24) == 255) EXPECT_EQ(got & 0xFFFFFF, o & 0xFFFFFF);
        }
}

TEST(OsdDrawing, TextBoxOpaqueOrInvisibleAroundFreeTypesGlyphs) {
    const std::u16string text = u"Cam 1";
    // Transparency applies to the box alone: the glyphs are expected opaque in both rounds.
    for (int transparency : {0, 100}) {
        SCOPED_TRACE(transparency);
        Layer layer(120, 40);
        DrawOsd osd;
        osd.setTexts({textItem(text, 10, 25, transparency)});  // (12, 10) of the layer
        layer.draw(osd);
        layer.dib.convertOsdPixels();
        int advance = 0;
        const int ascent = zt_test::freetypeAscent(kDejaVuSans, 16);
        // The item's y is the top of the box, while the reference is placed by its baseline, hence
        // 10 plus the ascent.
        const zt_test::InkPixels ink = zt_test::freetypeInk(kDejaVuSans, 16, text, 12, 10 + ascent, &advance);
        ASSERT_FALSE(ink.empty());
        const std::uint32_t glyph = 0xFFFCFCFC;  // white, alpha 255
        // Blue 255 comes back as 0xFC after six bits. At transparency 100 the alpha is 0 but the
        // colour stays, so a box pixel still differs from an untouched one, which is 0.
        const std::uint32_t box = transparency == 0 ? 0xFF0000FC : 0x000000FC;
        int boxPixels = 0;
        for (int y = 0; y < layer.dib.height(); ++y)
            for (int x = 0; x < layer.dib.width(); ++x) {
                const std::uint32_t v = layer.at(x, y);
                if (ink.count({x, y})) {
                    EXPECT_EQ(v, glyph) << x << "," << y;
                } else if (v != 0) {
                    EXPECT_EQ(v, box) << x << "," << y;
                    EXPECT_GE(x, 12);
                    EXPECT_LT(x, 12 + advance);
                    ++boxPixels;
                }
            }
        // Untouched pixels are skipped in the loop, so a box that was never drawn would pass
        // without this count. It asks for more than ten full rows' worth beside the ink.
        EXPECT_GT(boxPixels, advance * 10);
    }
}

TEST(OsdDrawing, PolygonsLinesOutlinesAndFills) {
    // Packing and unpacking gives the green as it reads back from the layer, 0xFF00FC00 instead of
    // full green.
    const std::uint32_t green = unpackOsdPixel(packOsdPixel(0x0000FF00, 255));
    Layer layer(64, 64);
    {
        DrawOsd osd;
        osd.setPolygons({polygon({{10, 10}, {50, 10}}, false)});  // percent of 64: (6, 6) to (32, 6)
        layer.draw(osd);
        layer.dib.convertOsdPixels();
        int set = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                if (layer.at(x, y) != 0) {
                    EXPECT_EQ(y, 6);
                    EXPECT_EQ(layer.at(x, y), green);
                    ++set;
                }
        // From x = 6 to x = 32 there are 26 pixels without the end point; whether the end point
        // itself is set is left open.
        EXPECT_GE(set, 26);
    }
    // On 64 pixels the corners are (6, 6), (51, 6) and (6, 51). The list does not repeat the first
    // point, so the edge on the left exists only if the drawing closes the outline.
    const std::vector<OsdPoint> triangle = {{10, 10}, {80, 10}, {10, 80}};
    for (bool filled : {false, true}) {
        SCOPED_TRACE(filled);
        DrawOsd osd;
        osd.setPolygons({polygon(triangle, filled)});
        layer.draw(osd);
        layer.dib.convertOsdPixels();
        EXPECT_EQ(layer.at(6, 30), green);  // the closing edge
        EXPECT_EQ(layer.at(30, 6), green);  // the first edge
        // (20, 20) lies inside the triangle and away from its edges, so it is set exactly when the
        // polygon is filled.
        EXPECT_EQ(layer.at(20, 20) != 0, filled);
        EXPECT_EQ(layer.at(50, 50), 0u);  // outside
    }
}

TEST(OsdDrawing, BitmapsOrTheirPixelsAndTheKeyLeavesThemOut) {
    const std::uint32_t red = 0x00FC0000, key = 0x00123456, blue = 0x000000FC;
    // Top row red and key, bottom row blue and red. Every neighbour differs, so a flipped or
    // mirrored copy would show.
    SourceBitmap source(2, 2, {red, key, blue, red});
    source.item.x = 25;  // (16, 16) of a 64 x 64 layer
    source.item.y = 25;
    source.item.transparencyType = 1;
    source.item.transparencyKey = key;
    Layer layer(64, 64);
    DrawOsd osd;
    HDC screen = GetDC(nullptr);
    // The screen DC is released before anything is drawn, so the bitmaps must be usable from here
    // on without it.
    osd.setBitmaps(screen, {source.item});
    ReleaseDC(nullptr, screen);
    // A filled polygon under the bitmap: the bitmap ORs into it.
    osd.setPolygons({polygon({{0, 0}, {40, 0}, {40, 40}, {0, 40}}, true, RGB(0, 0x40, 0))});
    layer.draw(osd);
    const std::uint32_t under = packColor(RGB(0, 0x40, 0), 0);
    // packColor answers in COLORREF order and the layer holds the outer bytes swapped: 0x0004FC
    // becomes 0xFC0400.
    const std::uint32_t pixelUnder = (under & 0xFF00FF00u) | ((under & 0xFF) << 16) | ((under >> 16) & 0xFF);
    // The layer is left packed here, as the OR acts on packed values: red is 0xFC003F, and over
    // 0xFC0400 the pixel becomes 0xFC043F.
    EXPECT_EQ(layer.at(16, 16), pixelUnder | packOsdPixel(red, 255));
    EXPECT_EQ(layer.at(17, 16), pixelUnder);  // the key: nothing of the bitmap
    EXPECT_EQ(layer.at(16, 17), pixelUnder | packOsdPixel(blue, 255));
    EXPECT_EQ(layer.at(17, 17), pixelUnder | packOsdPixel(red, 255));
    EXPECT_EQ(osd.getItemCount(), 2);
}

TEST(OsdDrawing, BitmapsConvertOncePerAppearanceAndLeaveWithTheirItem) {
    SourceBitmap a(4, 4, std::vector<std::uint32_t>(16, 0x00808080));
    SourceBitmap b(4, 4, std::vector<std::uint32_t>(16, 0x00404040));
    OsdBitmapItem hidden = b.item;
    hidden.visible = false;
    OsdBitmapItem noHandle;
    DrawOsd osd;
    HDC screen = GetDC(nullptr);
    // A hidden item still gets an entry but is not counted as an item; an item without a bitmap
    // handle gets neither.
    osd.setBitmaps(screen, {a.item, hidden, noHandle});
    EXPECT_EQ(osd.bitmapEntryCount(), 2);
    EXPECT_EQ(osd.getItemCount(), 1);  // the hidden one is not counted
    DrawOsd::BitmapEntryView first, again;
    ASSERT_TRUE(osd.bitmapEntry(a.bitmap, first));
    ASSERT_NE(first.converted, nullptr);

    // The same list, then a move only: nothing converted again.
    osd.setBitmaps(screen, {a.item, hidden});
    ASSERT_TRUE(osd.bitmapEntry(a.bitmap, again));
    // The same handle and the same bits show that the copy was kept. Position is no part of the
    // converted pixels, so the move below must keep it too.
    EXPECT_EQ(again.converted, first.converted);
    EXPECT_EQ(again.bits, first.bits);
    OsdBitmapItem moved = a.item;
    moved.x = 40;
    osd.setBitmaps(screen, {moved, hidden});
    ASSERT_TRUE(osd.bitmapEntry(a.bitmap, again));
    EXPECT_EQ(again.converted, first.converted);

    // A new transparency converts again; a bitmap left out goes with its
    // converted copy (its source stays the caller's).
    DrawOsd::BitmapEntryView hiddenEntry;
    // Fetched while the entry exists, because the converted handle can no longer be looked up once
    // the bitmap has left the list.
    ASSERT_TRUE(osd.bitmapEntry(b.bitmap, hiddenEntry));
    OsdBitmapItem faded = moved;
    faded.transparency = 50;
    osd.setBitmaps(screen, {faded});
    ReleaseDC(nullptr, screen);
    ASSERT_TRUE(osd.bitmapEntry(a.bitmap, again));
    ASSERT_NE(again.bits, nullptr);
    // Transparency 50 is alpha 128, so the pixel shows that the new value reached the converted
    // copy.
    EXPECT_EQ(static_cast<const std::uint32_t*>(again.bits)[0], packOsdPixel(0x00808080, 128));
    EXPECT_FALSE(osd.bitmapEntry(b.bitmap, hiddenEntry));
    // GetObjectType answers 0 for a handle that is no longer valid, which is how the test sees
    // that the converted copy was deleted. The source handle must still be a bitmap, since
    // SourceBitmap deletes it later.
    EXPECT_EQ(GetObjectType(hiddenEntry.converted), 0u);
    EXPECT_EQ(GetObjectType(b.bitmap), OBJ_BITMAP);
    EXPECT_EQ(osd.bitmapEntryCount(), 1);
}

// ---- through a display ----

namespace {

// Drives a real GDIDisplay on a test window by a manual clock and tick source. A test calls open
// first; showPicture then takes one picture all the way to the window, so that the OSD has
// something to lie on.
class OsdDisplay : public ::testing::Test {
protected:
    void open(int width, int height) {
        window = std::make_unique<TestWindow>(width, height);
        display = std::make_unique<GDIDisplay>(&recipient, window->handle(), 1.0, 0, 0, 100, 100, RGB(0, 0, 0),
                                               AR_STRETCH, DEM_WEAVE_OR_HYBRID, GM_FAST);
        display->setTickSource(&ticks);
        display->setJitterControlAlgorithm(kVideoKindBestEffort);
    }
    // Shows one bgr4 picture of width x height.
    void showPicture(const Picture& p) {
        // The order matters: the format decides what lockFields hands out, the picture is written
        // while the fields are locked, unlockFields queues it with its timestamp, and the tick
        // makes the display show it.
        display->setFrameFormatAndFrequency(gdiFormat(ZTCI_WINDOWS_BGR32, p.width, p.height), ZTCI_PROGRESSIVE, 25,
                                            nullptr);
        zt_ci::RawVideoFrame *top = nullptr, *bottom = nullptr;
        int width = 0, rows = 0;
        bool noFrame = false;
        ASSERT_TRUE(display->lockFields(top, bottom, width, rows, noFrame));
        writeBottomUp(p, top, 32);
        display->unlockFields(FrameDescriptor(40000 * ++shown, 0, 0, 0, 10, 0, 0), true);
        // Counted before the tick, so that exactly one new picture must have been reported by it.
        const std::size_t before = recipient.displayedTimestamps().size();
        ASSERT_TRUE(ticks.tick(clock, 20000));
        ASSERT_EQ(recipient.displayedTimestamps().size(), before + 1);
    }

    ManualClock clock;
    RecordingRecipient recipient;
    ManualTicks ticks;
    std::unique_ptr<TestWindow> window;
    // Declared last and so destroyed first, while the window, tick source and recipient it was
    // given still exist.
    std::unique_ptr<GDIDisplay> display;
    // Raised before use: the pictures carry 40000, 80000 and so on, never the same timestamp
    // twice.
    int shown = 0;
};

}  // namespace

TEST_F(OsdDisplay, AnItemAtTheRightEdgeIsBlendedAndLeavesNothingWhenRemoved) {
    open(64, 48);
    const Picture p = testPicture(64, 48, 3);
    // This text stays when the polygon goes, so the later redraw still has an OSD to draw and
    // column 63 has to be clear in it.
    display->setOsdTexts({textItem(u"x", 0, 0, 0)});
    // 98.5 % of 64 is the right-most column, 63.
    display->setOsdPolygons({polygon({{98.5, 10}, {98.5, 90}}, false, RGB(255, 255, 255))});
    showPicture(p);
    std::vector<std::uint32_t> pixels = window->pixels();
    // Row 24 lies well within the line, which runs from 10 to 90 percent of 48 rows. White reads
    // 0xFC in each channel because of the six-bit packing.
    EXPECT_EQ(pixels[static_cast<std::size_t>(24) * 64 + 63], 0xFCFCFCu);
    display->setOsdPolygons({});
    // Repaints the picture already shown; no new frame is needed to get rid of the line.
    ASSERT_TRUE(display->drawLastImage());
    pixels = window->pixels();
    for (int y = 0; y < 48; ++y) EXPECT_EQ(pixels[static_cast<std::size_t>(y) * 64 + 63], p.at(63, y)) << y;
}

TEST_F(OsdDisplay, AChangeRedrawsOnlyAfterAQuarterSecondWithoutFrames) {
    open(64, 48);
    showPicture(testPicture(64, 48, 4));
    const int redraws = recipient.redraws();
    // 249 ms after the picture a change must wait for the next frame. One more millisecond makes
    // 250, and from there on the change itself asks for the redraw.
    clock.advance(249000);
    display->setOsdTexts({textItem(u"a", 0, 0, 0)});
    EXPECT_EQ(recipient.redraws(), redraws);
    clock.advance(1000);
    // The list was empty already: setting it is enough for a redraw, whatever it holds.
    display->setOsdPolygons({});
    EXPECT_EQ(recipient.redraws(), redraws + 1);
}

TEST_F(OsdDisplay, MeasureTakesInTheItalicOverhang) {
    open(200, 100);
    OsdTextItem item = textItem(u"ff", 0, 0, 0);
    item.italic = true;
    double w = 0, h = 0;
    ASSERT_EQ(display->measureOsdText(item, w, h), 0);
    int advance = 0;
    const int ascent = zt_test::freetypeAscent(kDejaVuOblique, 16);
    const zt_test::InkPixels ink = zt_test::freetypeInk(kDejaVuOblique, 16, item.text, 0, ascent, &advance);
    int inkRight = 0;
    // One past the last inked column, so that it compares directly with the advance, which is a
    // width.
    for (const auto& px : ink) inkRight = std::max(inkRight, px.first + 1);
    ASSERT_GT(inkRight, advance);  // the case this is about
    // The measure is a percentage of the window: 20 pixels of 200 would be 10.
    EXPECT_DOUBLE_EQ(w, inkRight * 100.0 / 200);
    HDC dc = CreateCompatibleDC(nullptr);
    // The height is that of the font and not of the ink, so it is read from the same font the item
    // produces, at 96 DPI.
    HFONT font = createOsdFont(item, 96);
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    DeleteObject(font);
    DeleteDC(dc);
    EXPECT_DOUBLE_EQ(h, tm.tmHeight * 100.0 / 100);
}

TEST_F(OsdDisplay, MeasureAnswersTwoWithoutASizeAndFourWithoutAFont) {
    // The measures are percentages of the window's size, so a window without one has no answer.
    open(0, 0);
    double w = -1, h = -1;
    EXPECT_EQ(display->measureOsdText(textItem(u"a", 0, 0, 0), w, h), 2);
    window->resize(50, 50);
    zt_platform::failNextCall("CreateFontIndirect");
    EXPECT_EQ(display->measureOsdText(textItem(u"a", 0, 0, 0), w, h), 4);
    // The forced failure covers one call only. The same item must measure normally right after it,
    // so an error may not leave anything behind.
    EXPECT_EQ(display->measureOsdText(textItem(u"a", 0, 0, 0), w, h), 0);
}
