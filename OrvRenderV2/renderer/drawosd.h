// The on-screen display's drawing: the lists of texts, polygons and bitmaps
// a display shows (DrawOsd, a base of IDisplay), the window-sized DIB
// sections it draws them into (WindowDib), and the packed colour-and-alpha
// pixels of that layer.
//
// The layer is drawn with GDI in a packed form: bits 0-5 red, 6-11 green,
// 12-17 blue, 18-23 alpha, each the upper 6 bits of the 8-bit value, bits
// 24-31 zero; 0 means nothing was drawn there. GDI writes a COLORREF into a
// 32-bit DIB with its bytes 0 and 2 exchanged, so packColor answers the
// COLORREF that lands as the packed value. Texts are monochrome (the
// platform's fonts never blend a pixel), so every packed pixel is exact.
// After drawing, each non-zero pixel becomes 0xAARRGGBB (6-bit values times
// 4; alpha 63 becomes 255) and is blended over the picture.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "OsdItems.h"
#include "platform/graphics/win_gdi.h"
#include "platform/graphics/win_paint.h"
#include "ranked_mutex.h"

// A 32-bit top-down DIB section of a window's size: the OSD layer and the
// composition buffer of a display. Guarded by the display's OSD DIB lock.
class WindowDib {
public:
    WindowDib() = default;
    ~WindowDib() { release(); }
    WindowDib(const WindowDib&) = delete;
    WindowDib& operator=(const WindowDib&) = delete;

    // Makes the section on the window's DC: width x height, or the client
    // size when either is 0. False (and no bits) when there is no window, no
    // size or no memory.
    bool create(HWND window, int width = 0, int height = 0);
    // Follows the window's client size: a section of that size stays, else
    // a new one is made. False when none could be made.
    bool resizeToClient(HWND window);
    void release();
    // Every pixel of every row becomes 0.
    void clear();
    // Every non-zero packed pixel becomes 0xAARRGGBB (unpackOsdPixel).
    void convertOsdPixels();

    int width() const { return m_width; }
    int height() const { return m_height; }
    std::uint32_t* bits() const { return m_pBits; }
    HBITMAP bitmap() const { return m_hBitmap; }
    std::uint32_t* row(int y) const { return m_pBits + static_cast<std::ptrdiff_t>(y) * m_width; }

private:
    int m_width = 0;
    int m_height = 0;
    std::uint32_t* m_pBits = nullptr;
    HBITMAP m_hBitmap = nullptr;
};

// The packed pixel of a DIB pixel 0xAARRGGBB with the given 8-bit alpha.
std::uint32_t packOsdPixel(std::uint32_t pixel, int alpha);
// 0xAARRGGBB of a packed pixel.
std::uint32_t unpackOsdPixel(std::uint32_t packed);
// The COLORREF that GDI writes into a 32-bit DIB as the packed value of
// colour at transparency percent t: alpha 63 for t <= 0, 64 - 64t/100 up to
// 100 (50 gives 32), 0 beyond.
COLORREF packColor(COLORREF colour, int transparency);
// Packs 32-bit DIB pixels in place for the OSD layer: type 0 all at alpha
// 255 - 255t/100 (t clamped to 0..100), type 1 the same but pixels equal to
// key become 0, type 2 each pixel at its own alpha (0 where that is 0).
// Another bit count, no pixels or another type is logged and changes nothing.
void convertDibForTransparency(std::uint32_t* pixels, int count, int bitCount, int type, std::uint32_t key,
                               int transparency);
// Blends the converted layer over target, per channel
// (osd * a + target * (255 - a) + 127) / 255 with the target's top byte
// becoming a, wherever a is not 0; over the rows and columns all three
// sizes share.
void blendOsdLayer(const WindowDib& osd, WindowDib& target, int width, int height);

// Where the items are placed: the whole layer (origin, bitmap size) and the
// picture's place in it.
struct OsdPlace {
    int originX = 0, originY = 0;
    int pictureX = 0, pictureY = 0;
    int bitmapWidth = 0, bitmapHeight = 0;
    int pictureWidth = 0, pictureHeight = 0;
};
// A point of an item in layer pixels: percent of the picture's place when
// relative, else of the whole layer; rounded half up.
POINT toWindowPoint(const OsdPlace& place, bool relative, double px, double py);

// The font of a text item at a DC's vertical resolution: face (31
// characters at most), -MulDiv(points, logPixelsY, 72), weight 700 or 400,
// italic, underline, strike-out, never antialiased. Null when the platform
// refuses it.
HFONT createOsdFont(const OsdTextItem& item, int logPixelsY);

class DrawOsd {
public:
    DrawOsd() = default;
    ~DrawOsd();
    DrawOsd(const DrawOsd&) = delete;
    DrawOsd& operator=(const DrawOsd&) = delete;

    // Each replaces its whole list and marks the OSD changed. setBitmaps
    // converts a bitmap only when it is new or its transparency, key or
    // header changed; entries whose handle is not in the list go, with
    // their converted bitmap (the source bitmap stays the caller's). An
    // item without a handle is skipped. dc is the window's.
    void setTexts(const std::vector<OsdTextItem>& items);
    void setPolygons(const std::vector<OsdPolygonItem>& items);
    void setBitmaps(HDC dc, const std::vector<OsdBitmapItem>& items);

    // Draws the lists into the bitmap selected in dc, polygons first, then
    // bitmaps (OR-ed in), then texts on top; the DC's objects, colours and
    // alignment are restored. Fonts, pens and brushes are made on first use.
    void drawOsd(HDC dc, const OsdPlace& place);

    // Texts, polygons and visible bitmaps.
    int getItemCount();
    // Whether the lists changed since the last call; clears the mark.
    bool takeChanged();
    void setChanged();

    // What a test reads of a bitmap entry: false when the handle has none.
    struct BitmapEntryView {
        HBITMAP converted = nullptr;
        const void* bits = nullptr;
    };
    bool bitmapEntry(HBITMAP source, BitmapEntryView& view);
    int bitmapEntryCount();

private:
    struct OsdTextEntry {
        HFONT font = nullptr;
        OsdTextItem item;
    };
    struct OsdPolygonEntry {
        HPEN pen = nullptr;
        HBRUSH brush = nullptr;
        OsdPolygonItem item;
    };
    struct OsdBitmapEntry {
        OsdBitmapItem item;
        HBITMAP converted = nullptr;
        BITMAPINFO header{};
        std::uint32_t* bits = nullptr;
        std::uint64_t generation = 0;
    };

    void clearAndCreateBitmapSection(HDC dc, OsdBitmapEntry& entry);
    void freeTexts();
    void freePolygons();

    zt_renderer::RankedMutex m_listLock{zt_renderer::LockRank::OsdList, "OSD list"};
    std::vector<OsdTextEntry> m_texts;
    std::vector<OsdPolygonEntry> m_polygons;
    std::map<HBITMAP, OsdBitmapEntry> m_bitmaps;
    // Counts the bitmap lists handed over: an entry not seen in the latest
    // one goes.
    std::uint64_t m_generation = 0;
    int m_visibleBitmaps = 0;
    bool m_bChanged = false;
};
