// Internal to libztprocess.so: GDI's objects, device contexts and the one
// drawing core that window DCs and memory DCs share.
//
// Locking: gdiLock guards the object table and every DC's and object's
// state (selections, attributes, the current path). A drawing call takes it
// only to resolve its DC into a Canvas and a snapshot of the attributes it
// needs; it draws with the lock released, the canvas holding the bitmap
// alive, so that two threads drawing into different DCs run side by side.
// Pixels themselves are not guarded, as on Windows. gdiLock is never held
// while the window side's lock is taken (lockWindowTarget), nor the reverse.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/graphics/surface_internal.h"
#include "platform/graphics/win_gdi.h"
#include "platform/process_wide/gdi_api.h"
#include "platform/process_wide/state.h"

namespace ztproc::gdi {

enum class Kind { Bitmap, Brush, Pen, Font, Region, Dc };

struct Object {
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
    const Kind kind;
    HGDIOBJ handle = nullptr;
    bool stock = false;
    int selections = 0;  // DCs it is selected into
};

// Pixels in one of three formats; row(0) is the top row whatever the
// orientation in memory.
struct Bitmap : Object {
    Bitmap() : Object(Kind::Bitmap) {}
    ~Bitmap() override;
    int width = 0;
    int height = 0;
    int bpp = 32;         // 1, 24 or 32
    int strideBytes = 0;  // DWORD-aligned for DIB sections, WORD-aligned for CreateBitmap
    bool topDown = true;  // how the rows lie in memory
    bool dibSection = false;
    std::uint8_t* bits = nullptr;  // the first row in memory
    BITMAPINFOHEADER header{};     // a DIB section's, as GetObjectA answers it
    DWORD masks[3] = {0, 0, 0};
    std::uint8_t* row(int y) const {
        return bits + static_cast<std::ptrdiff_t>(topDown ? y : height - 1 - y) * strideBytes;
    }
};

struct Brush : Object {
    Brush() : Object(Kind::Brush) {}
    bool null = false;
    COLORREF color = 0;
};

struct Pen : Object {
    Pen() : Object(Kind::Pen) {}
    int style = PS_SOLID;
    int width = 1;
    COLORREF color = 0;
};

struct Region : Object {
    Region() : Object(Kind::Region) {}
    std::vector<RECT> rects;  // disjoint
};

struct FontFace;  // gdi_text.cpp

struct Font : Object {
    Font() : Object(Kind::Font) {}
    LOGFONTW logFont{};
    std::shared_ptr<FontFace> face;  // made on first use
};

// The state of a DC that drawing reads; a copy of it goes with a Canvas.
struct DcAttributes {
    COLORREF textColor = 0x000000;
    COLORREF bkColor = 0xFFFFFF;
    int bkMode = OPAQUE;
    UINT textAlign = TA_LEFT | TA_TOP;
    int rop2 = R2_COPYPEN;
    int stretchMode = BLACKONWHITE;
    int polyFillMode = ALTERNATE;
};

struct Figure {
    std::vector<POINT> points;
    bool closed = false;
};

struct Dc : Object {
    Dc() : Object(Kind::Dc) {}
    bool memory = true;
    HWND window = nullptr;
    BOOL wholeWindow = FALSE;
    bool drawn = false;  // something was drawn since the DC was made
    std::shared_ptr<Bitmap> bitmap;
    std::shared_ptr<Brush> brush;
    std::shared_ptr<Pen> pen;
    std::shared_ptr<Font> font;
    DcAttributes attributes;
    POINT position{0, 0};
    // BeginPath .. EndPath: the figures being recorded; a closed path waits
    // for FillPath and its kin.
    bool recording = false;
    bool pathReady = false;
    std::vector<Figure> path;
    // IntersectClipRect and SelectClipRgn: what drawing is confined to,
    // disjoint rectangles in DC coordinates; none while unclipped.
    bool clipped = false;
    std::vector<RECT> clipRegion;
};

// What one drawing call draws into: a surface's pixels and the rectangles
// of it that may change, in surface pixels; the DC's (0, 0) lies at origin.
// A window canvas unlocks the window's target when it goes.
class Canvas {
public:
    Canvas() = default;
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    ~Canvas();

    std::uint8_t* base = nullptr;    // the top row
    std::ptrdiff_t strideBytes = 0;  // from one row to the one below it; negative when bottom-up
    int width = 0;
    int height = 0;
    int bpp = 32;
    POINT origin{0, 0};
    std::vector<RECT> clip;
    DcAttributes attributes;
    std::shared_ptr<Brush> brush;
    std::shared_ptr<Pen> pen;
    std::shared_ptr<Font> font;

    std::uint8_t* row(int y) const { return base + strideBytes * y; }
    std::uint32_t* row32(int y) const { return reinterpret_cast<std::uint32_t*>(row(y)); }
    // The part of a rectangle in DC coordinates that a clip rectangle lets
    // through, in surface coordinates; false when nothing.
    bool clipRect(const RECT& dcRect, const RECT& clipRect, RECT* out) const;
    // Marks the canvas as drawn: its window presents on release.
    void drawn() { m_drawn = true; }

private:
    friend bool openCanvas(HDC, Canvas*);
    HWND m_window = nullptr;
    std::shared_ptr<Bitmap> m_bitmap;  // keeps a memory DC's pixels alive
    std::shared_ptr<Dc> m_dc;
    bool m_drawn = false;
};

std::recursive_mutex& gdiLock();

// The object behind a handle if it is of the kind asked, else null with
// ERROR_INVALID_HANDLE left. Under gdiLock.
std::shared_ptr<Object> find(HGDIOBJ handle);
template <class T>
std::shared_ptr<T> findAs(HGDIOBJ handle, Kind kind) {
    auto o = find(handle);
    if (!o || o->kind != kind) {
        setError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return std::static_pointer_cast<T>(o);
}
inline std::shared_ptr<Dc> findDc(HDC dc) { return findAs<Dc>(reinterpret_cast<HGDIOBJ>(dc), Kind::Dc); }
// Enters an object into the table and answers its handle; forget takes
// it out. Under gdiLock.
HGDIOBJ enter(std::shared_ptr<Object> object);
void forget(HGDIOBJ handle);
// The primary monitor's size in pixels (HORZRES, VERTRES).
SIZE screenSize();
// A bitmap of a DIB header (DIB sections, CreateDIBitmap): 24 or 32 bits,
// BI_RGB or BI_BITFIELDS, either orientation. Null with the error left.
std::shared_ptr<Bitmap> bitmapFromHeader(const BITMAPINFO* info, bool dibSection);
std::shared_ptr<Bitmap> stockMonoBitmap();
std::shared_ptr<Brush> stockBrush(int index);
std::shared_ptr<Pen> stockPen(int index);
std::shared_ptr<Font> stockFont();

// Resolves a DC into what a drawing call needs (takes gdiLock for that
// moment). False, with the error left, when the DC is unknown or its window
// has nothing to draw into.
bool openCanvas(HDC dc, Canvas* canvas);

// --- pixel values ---

// A COLORREF as a 32-bit BGRX word: bytes 0 and 2 exchanged, the high byte
// kept.
inline std::uint32_t pixelOf(COLORREF c) { return (c & 0xFF00FF00u) | ((c & 0xFFu) << 16) | ((c >> 16) & 0xFFu); }
inline COLORREF colorOf(std::uint32_t p) { return ((p & 0xFFu) << 16) | (p & 0xFF00u) | ((p >> 16) & 0xFFu); }
// The value a COLORREF takes on a canvas of bpp bits: BGRX for 24 and 32
// (24 keeps the low three bytes), 0 or 0xFFFFFF for 1: only black draws
// black into a monochrome bitmap.
inline std::uint32_t deviceValue(COLORREF c, int bpp) {
    if (bpp == 1) return (c & 0xFFFFFFu) == 0 ? 0u : 0xFFFFFFu;
    return bpp == 24 ? pixelOf(c) & 0xFFFFFFu : pixelOf(c);
}

// Reads and writes a run of pixels of a canvas row as 32-bit device values.
void readRun(const Canvas& c, int y, int x, int n, std::uint32_t* out);
void writeRun(const Canvas& c, int y, int x, int n, const std::uint32_t* in);
// Same, on a bitmap.
void readBitmapRun(const Bitmap& b, int y, int x, int n, std::uint32_t* out);

// Fills [x0, x1) of row y (surface coordinates, already clipped) with a
// device value under a binary raster operation.
void fillSpan(const Canvas& c, int y, int x0, int x1, std::uint32_t value, int rop2);
// Fills a DC rectangle under every clip rectangle.
void fillDcRect(Canvas& c, const RECT& rect, std::uint32_t value, int rop2);
// Combines n source values into n destination values under a ternary
// raster operation (the index byte of rop: bit (P<<2 | S<<1 | D) of it is
// the result for that combination of pattern, source and destination).
void applyRop3(DWORD rop, const std::uint32_t* source, std::uint32_t* dest, int n, std::uint32_t pattern);
inline bool ropUsesSource(DWORD rop) { return (((rop >> 2) ^ rop) & 0x330000u) != 0; }
inline bool ropUsesDest(DWORD rop) { return (((rop >> 1) ^ rop) & 0x550000u) != 0; }

// A packed DIB in the caller's memory (StretchDIBits, CreateDIBitmap,
// GetDIBits' destination): 24 or 32 bits, rows DWORD-aligned.
struct DibRows {
    const std::uint8_t* bits = nullptr;
    int width = 0;
    int height = 0;
    int bpp = 32;
    int strideBytes = 0;
    bool topDown = false;
    const std::uint8_t* row(int yFromTop) const {
        return bits + static_cast<std::ptrdiff_t>(topDown ? yFromTop : height - 1 - yFromTop) * strideBytes;
    }
};
// Reads a BITMAPINFO into DibRows; false with ERROR_INVALID_PARAMETER for a
// format that is not drawn here.
bool dibRowsOf(const BITMAPINFO* info, const void* bits, DibRows* out);

// The value a system colour index (COLOR_*) stands for.
COLORREF systemColor(int index);

}  // namespace ztproc::gdi
