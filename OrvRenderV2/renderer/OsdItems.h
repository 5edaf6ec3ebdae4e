// The on-screen-display items: texts, polygons and bitmaps that the stream
// engine's OSD control builds and the renderer draws over the picture. The
// renderer replaces a whole list of one kind at a time; it reads the fields
// noted below and never changes an item.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/graphics/win_gdi.h"

// What every item starts with. Coordinates are percent either way:
// inPercent true, of the picture's place in the window; false, of the whole
// OSD layer.
struct OsdItemHead {
    std::int32_t id = -1;     // the builder's own bookkeeping; never read here
    std::int32_t group = -1;  // likewise
    // 0 opaque to 100 invisible; the drawing uses the low 16 bits.
    std::int32_t transparency = 0;
    bool inPercent = true;
};

struct OsdPoint {
    double x = 0.0;
    double y = 0.0;
};

struct OsdTextItem : OsdItemHead {
    std::u16string text;
    double x = 0.0;  // the reference point SetTextAlign places the text by
    double y = 0.0;
    COLORREF backgroundColor = 0xFFFFFF;  // the box behind the text
    COLORREF textColor = 0;
    // Points, truncated to whole points; the font's height is
    // -MulDiv(points, LOGPIXELSY, 72).
    float fontSize = 10.0f;
    std::string faceName;         // at most 31 characters are used
    std::uint32_t textAlign = 0;  // SetTextAlign flags
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
};

struct OsdPolygonItem : OsdItemHead {
    std::int32_t builderValue = 0;  // the builder's; never read here
    COLORREF color = 0;             // pen, and brush when filled
    std::int32_t penWidth = 0;      // pixels; 0 is one pixel
    bool filled = false;
    // Two points are a line; more are an outline closed by the first point.
    std::vector<OsdPoint> points;

    // Every default again, the points freed.
    void reset() { *this = OsdPolygonItem(); }
};

// The header of a bitmap item: a BITMAPINFOHEADER and one more word.
struct OsdBitmapInfo {
    BITMAPINFOHEADER header{40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::uint32_t extra = 0;
};
static_assert(sizeof(OsdBitmapInfo) == 44);

struct OsdBitmapItem : OsdItemHead {
    double x = 0.0;  // the top-left corner
    double y = 0.0;
    // A GDI bitmap the builder owns; the display keeps one entry per handle,
    // so an item with a handle already shown updates that entry.
    HBITMAP bitmap = nullptr;
    OsdBitmapInfo bitmapInfo;
    // 0 none, 1 pixels equal to transparencyKey are transparent, 2 each
    // pixel's own alpha.
    std::int32_t transparencyType = 0;
    std::uint32_t transparencyKey = 0;  // a pixel value, 0xAARRGGBB
    bool visible = true;
};
