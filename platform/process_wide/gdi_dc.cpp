// Device contexts: memory DCs and DCs onto windows, their selections and
// attributes, and the drawing core both kinds share (a canvas of pixels
// and clip rectangles), with FillRect and FillRgn.
#include <algorithm>
#include <cstring>

#include "platform/process_wide/gdi_state.h"
#include "platform/process_wide/rect_list.h"
#include "platform/process_wide/state.h"

namespace ztproc::gdi {

namespace {

// Each stock object's selection count rises by one here, and dropSelections takes the same counts
// back when removeDc ends the DC. The bitmap is left to the caller: createCompatibleDC adds one,
// while a window DC goes without.
std::shared_ptr<Dc> newDc() {
    auto d = std::make_shared<Dc>();
    d->brush = stockBrush(WHITE_BRUSH);
    // The argument is an index counted from the white pen, so black is 7 - 6 = 1.
    d->pen = stockPen(BLACK_PEN - WHITE_PEN);
    d->font = stockFont();
    d->brush->selections++;
    d->pen->selections++;
    d->font->selections++;
    return d;
}

// A bitmap still counted after its DC is gone would be refused by selectObject in every other
// memory DC, so removal must pass through here. The null test is for window DCs, which hold no
// bitmap.
void dropSelections(Dc& d) {
    for (Object* o : {static_cast<Object*>(d.brush.get()), static_cast<Object*>(d.pen.get()),
                      static_cast<Object*>(d.font.get()), static_cast<Object*>(d.bitmap.get())})
        if (o) o->selections--;
}

// Runs f(dc) under gdiLock for a known DC; `failed` when the DC is unknown.
template <class R, class F>
R withDc(HDC dc, R failed, F f) {
    // The lock spans the whole of f, so the setters below read the old value and store the new one
    // as one step.
    std::lock_guard lock(gdiLock());
    auto d = findDc(dc);
    if (!d) return failed;
    return f(*d);
}

// The binary raster operation of a pen or brush on one word: the low four
// bits of rop2 - 1 are its truth table over (pen, destination).
inline std::uint32_t mix(std::uint32_t p, std::uint32_t d, int rop2) {
    switch (rop2) {
        case R2_COPYPEN: return p;
        case R2_XORPEN: return p ^ d;
        case R2_NOTXORPEN: return ~(p ^ d);
        case R2_NOP: return d;
        default: break;
    }
    // R2_MERGEPEN is 15, so t is 14 (binary 1110): the first three terms are taken and r becomes p
    // | d. R2_MASKPEN is 9, so t is 8 and only p & d remains. Each bit of the word is worked out
    // on its own.
    const unsigned t = static_cast<unsigned>(rop2 - 1) & 15;
    std::uint32_t r = 0;
    if (t & 8) r |= p & d;
    if (t & 4) r |= p & ~d;
    if (t & 2) r |= ~p & d;
    if (t & 1) r |= ~p & ~d;
    return r;
}

}  // namespace

// The window stays locked from openCanvas until here, so a canvas should live no longer than its
// drawing. The window is unlocked before gdiLock is taken, just as openCanvas gives up gdiLock
// before locking the window; neither holds both at once. The flag left in the DC makes
// releaseWindowDc present the window.
Canvas::~Canvas() {
    if (m_window) {
        unlockWindowTarget(m_window, m_drawn ? TRUE : FALSE);
        if (m_drawn && m_dc) {
            std::lock_guard lock(gdiLock());
            m_dc->drawn = true;
        }
    }
}

// Only r is in DC coordinates and gets the origin added; c and the result are canvas pixels. With
// origin (10, 20), r {0, 0, 50, 50}, c {30, 0, 200, 40} and a 100 x 100 canvas, the result is {30,
// 20, 60, 40}. The canvas bounds are applied as well because the row functions do no range check.
// When false is returned, out holds an empty or inverted rectangle.
bool Canvas::clipRect(const RECT& r, const RECT& c, RECT* out) const {
    out->left = std::max(r.left + origin.x, std::max(c.left, 0));
    out->top = std::max(r.top + origin.y, std::max(c.top, 0));
    out->right = std::min(r.right + origin.x, std::min(c.right, static_cast<LONG>(width)));
    out->bottom = std::min(r.bottom + origin.y, std::min(c.bottom, static_cast<LONG>(height)));
    return out->left < out->right && out->top < out->bottom;
}

namespace {

// Narrows a canvas's clip to a DC's clip region (DC coordinates).
void confine(Canvas* c, const std::vector<RECT>& region) {
    // Every clip rectangle is crossed with every region rectangle. If neither list overlaps
    // itself, the result does not either, which matters because fillDcRect visits each entry in
    // turn and would apply an XOR twice where two overlapped. An empty result means that nothing
    // is drawn.
    std::vector<RECT> out;
    for (const RECT& k : c->clip)
        for (const RECT& r : region) {
            const RECT both = intersect(k, offsetRect(r, c->origin.x, c->origin.y));
            if (!emptyRect(both)) out.push_back(both);
        }
    c->clip.swap(out);
}

}  // namespace

// Fills the canvas from a snapshot of the DC: attributes are copied, and the shared pointers keep
// the selected objects alive if their handles are deleted during the drawing. A window's canvas
// also holds the window's lock until it is destroyed.
bool openCanvas(HDC dc, Canvas* c) {
    HWND window;
    BOOL whole;
    bool clipped = false;
    std::vector<RECT> region;
    {
        std::lock_guard lock(gdiLock());
        auto d = findDc(dc);
        if (!d) return false;
        c->attributes = d->attributes;
        c->brush = d->brush;
        c->pen = d->pen;
        c->font = d->font;
        if (d->memory) {
            Bitmap& b = *d->bitmap;
            c->m_bitmap = d->bitmap;
            c->base = b.row(0);
            // Row 0 is the top row. In a bottom-up bitmap it lies last in memory, so the step to
            // the next row down is negative.
            c->strideBytes = b.topDown ? b.strideBytes : -static_cast<std::ptrdiff_t>(b.strideBytes);
            c->width = b.width;
            c->height = b.height;
            c->bpp = b.bpp;
            c->clip.assign(1, RECT{0, 0, b.width, b.height});
            if (d->clipped) confine(c, d->clipRegion);
            return true;
        }
        // What is needed later is copied out here, because the window is locked only after gdiLock
        // has been released.
        window = d->window;
        whole = d->wholeWindow;
        c->m_dc = d;
        if (d->clipped) region = d->clipRegion;
        clipped = d->clipped;
    }
    DrawTarget target;
    if (!lockWindowTarget(window, whole, &target)) {
        // A window that is there but not shown draws nothing, and that is
        // no failure.
        if (!isWindow(window)) {
            setError(ERROR_INVALID_WINDOW_HANDLE);
            return false;
        }
        // With no clip rectangles the drawing loops have nothing to visit, so callers need no
        // special case. m_window is not set on this path, and the destructor therefore unlocks
        // nothing.
        c->width = c->height = 0;
        c->clip.clear();
        return true;
    }
    c->m_window = window;
    c->base = reinterpret_cast<std::uint8_t*>(target.pixels);
    // The target's stride counts 32-bit pixels, the canvas's counts bytes.
    c->strideBytes = static_cast<std::ptrdiff_t>(target.stride) * 4;
    c->width = target.width;
    c->height = target.height;
    c->bpp = 32;
    c->origin = target.origin;
    c->clip = std::move(target.clip);
    // This must follow the setting of origin, since confine uses it to move the region from DC to
    // canvas coordinates.
    if (clipped) confine(c, region);
    return true;
}

// Gives one 32-bit value per pixel, whatever the depth: 24-bit pixels are read low byte first with
// a zero top byte, and 1-bit pixels become 0 or 0xFFFFFF. The caller keeps x and x + n within the
// row.
void readBitmapRun(const Bitmap& b, int y, int x, int n, std::uint32_t* out) {
    const std::uint8_t* r = b.row(y);
    if (b.bpp == 32) {
        std::memcpy(out, r + 4 * x, 4 * static_cast<std::size_t>(n));
    } else if (b.bpp == 24) {
        const std::uint8_t* p = r + 3 * x;
        for (int i = 0; i < n; ++i, p += 3) out[i] = p[0] | (p[1] << 8) | (p[2] << 16);
    } else {
        for (int i = 0; i < n; ++i) {
            const int bit = x + i;
            // The leftmost pixel is the highest bit: pixel 10 is in byte 1, shifted right by 7 - 2
            // = 5.
            out[i] = (r[bit >> 3] >> (7 - (bit & 7))) & 1 ? 0xFFFFFFu : 0u;
        }
    }
}

void readRun(const Canvas& c, int y, int x, int n, std::uint32_t* out) {
    const std::uint8_t* r = c.row(y);
    if (c.bpp == 32) {
        std::memcpy(out, r + 4 * x, 4 * static_cast<std::size_t>(n));
    } else if (c.bpp == 24) {
        const std::uint8_t* p = r + 3 * x;
        for (int i = 0; i < n; ++i, p += 3) out[i] = p[0] | (p[1] << 8) | (p[2] << 16);
    } else {
        for (int i = 0; i < n; ++i) {
            const int bit = x + i;
            out[i] = (r[bit >> 3] >> (7 - (bit & 7))) & 1 ? 0xFFFFFFu : 0u;
        }
    }
}

// The inverse of readRun, with the same byte and bit order. At 24 bits the top byte is dropped.
void writeRun(const Canvas& c, int y, int x, int n, const std::uint32_t* in) {
    std::uint8_t* r = c.row(y);
    if (c.bpp == 32) {
        std::memcpy(r + 4 * x, in, 4 * static_cast<std::size_t>(n));
    } else if (c.bpp == 24) {
        std::uint8_t* p = r + 3 * x;
        for (int i = 0; i < n; ++i, p += 3) {
            p[0] = static_cast<std::uint8_t>(in[i]);
            p[1] = static_cast<std::uint8_t>(in[i] >> 8);
            p[2] = static_cast<std::uint8_t>(in[i] >> 16);
        }
    } else {
        for (int i = 0; i < n; ++i) {
            const int bit = x + i;
            const std::uint8_t m = static_cast<std::uint8_t>(0x80 >> (bit & 7));
            // Only bit 0 decides, so a monochrome value must be all ones or all zeros in its
            // colour bits; inverting one in mix still gives the right pixel. Neighbouring pixels
            // in the byte are kept.
            if (in[i] & 1)
                r[bit >> 3] |= m;
            else
                r[bit >> 3] &= static_cast<std::uint8_t>(~m);
        }
    }
}

// Takes canvas coordinates already clipped, with x1 excluded. Only an empty span is caught here;
// one that ran outside the row would write outside it.
void fillSpan(const Canvas& c, int y, int x0, int x1, std::uint32_t value, int rop2) {
    if (x0 >= x1) return;
    if (c.bpp == 32) {
        std::uint32_t* p = c.row32(y);
        if (rop2 == R2_COPYPEN) {
            std::fill(p + x0, p + x1, value);
        } else {
            for (int x = x0; x < x1; ++x) p[x] = mix(value, p[x], rop2);
        }
        return;
    }
    // 24 and 1 bits: a run at a time through 32-bit values.
    std::uint32_t buffer[256];
    // A span of 600 pixels goes in runs of 256, 256 and 88. Runs may begin in the middle of a
    // byte, as writeRun sets single bits. A plain copy skips the read, since the old pixels do not
    // matter.
    for (int x = x0; x < x1; x += 256) {
        const int n = std::min(256, x1 - x);
        if (rop2 == R2_COPYPEN) {
            std::fill(buffer, buffer + n, value);
        } else {
            readRun(c, y, x, n, buffer);
            for (int i = 0; i < n; ++i) buffer[i] = mix(value, buffer[i], rop2);
        }
        writeRun(c, y, x, n, buffer);
    }
}

void fillDcRect(Canvas& c, const RECT& rect, std::uint32_t value, int rop2) {
    for (const RECT& k : c.clip) {
        RECT s;
        if (!c.clipRect(rect, k, &s)) continue;
        for (int y = s.top; y < s.bottom; ++y) fillSpan(c, y, s.left, s.right, value, rop2);
        // Reached only when some part survived clipping, so a fill that falls wholly outside does
        // not cause the window to be presented.
        c.drawn();
    }
}

}  // namespace ztproc::gdi

namespace ztproc {

using namespace gdi;

HDC createCompatibleDC(HDC reference) {
    std::lock_guard lock(gdiLock());
    // The reference is only checked for being known; the new DC begins with the monochrome stock
    // bitmap whatever the reference's depth.
    if (reference && !findDc(reference)) return nullptr;
    auto d = newDc();
    d->bitmap = stockMonoBitmap();
    d->bitmap->selections++;
    return reinterpret_cast<HDC>(enter(d));
}

HDC createWindowDc(HWND window, BOOL wholeWindow) {
    // Null: the screen's DC, for its capabilities; it draws nowhere.
    if (window && !isWindow(window)) {
        setError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    std::lock_guard lock(gdiLock());
    auto d = newDc();
    d->memory = false;
    d->window = window;
    d->wholeWindow = wholeWindow;
    return reinterpret_cast<HDC>(enter(d));
}

namespace {

BOOL removeDc(HDC dc, bool memory, HWND window, bool* drawn) {
    // Declared before the lock so that it is destroyed after it: the last reference held here goes
    // once gdiLock is free.
    std::shared_ptr<Object> doomed;
    std::lock_guard lock(gdiLock());
    auto d = findDc(dc);
    if (!d) return FALSE;
    // Checked before anything is changed, so a release naming the wrong window leaves the DC and
    // its selections intact.
    if (d->memory != memory || (!memory && d->window != window)) {
        setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *drawn = d->drawn;
    dropSelections(*d);
    doomed = find(reinterpret_cast<HGDIOBJ>(dc));
    forget(reinterpret_cast<HGDIOBJ>(dc));
    return TRUE;
}

}  // namespace

int releaseWindowDc(HWND window, HDC dc) {
    bool drawn = false;
    if (!removeDc(dc, false, window, &drawn)) return 0;
    // Runs after removeDc has returned and given up gdiLock.
    if (drawn) presentWindow(window);
    return 1;
}

BOOL deleteDC(HDC dc) {
    bool drawn = false;
    HWND window = nullptr;
    {
        std::lock_guard lock(gdiLock());
        auto d = findDc(dc);
        if (!d) return FALSE;
        // Only the window is carried out of the lock. removeDc looks the DC up again and compares
        // its kind and window, so a DC removed in between simply fails there.
        window = d->window;
    }
    // DeleteDC on a window's DC releases it.
    if (window) return releaseWindowDc(window, dc) ? TRUE : FALSE;
    return removeDc(dc, true, nullptr, &drawn);
}

HGDIOBJ selectObject(HDC dc, HGDIOBJ object) {
    std::lock_guard lock(gdiLock());
    auto d = findDc(dc);
    if (!d) return nullptr;
    auto o = find(object);
    if (!o) return nullptr;
    // Selecting the object already in the slot changes no count. Otherwise the counts move from
    // the old object to the new one, and the old handle is returned so that the caller can select
    // it back.
    auto swap = [&](auto& slot, auto next) -> HGDIOBJ {
        HGDIOBJ previous = slot->handle;
        if (slot != next) {
            next->selections++;
            slot->selections--;
            slot = std::move(next);
        }
        return previous;
    };
    switch (o->kind) {
        case Kind::Brush: return swap(d->brush, std::static_pointer_cast<Brush>(o));
        case Kind::Pen: return swap(d->pen, std::static_pointer_cast<Pen>(o));
        case Kind::Font: return swap(d->font, std::static_pointer_cast<Font>(o));
        case Kind::Bitmap: {
            auto b = std::static_pointer_cast<Bitmap>(o);
            // A bitmap is drawn into through one memory DC at a time; the
            // shared 1 x 1 bitmap every memory DC starts with excepted.
            if (!d->memory || (b->selections > 0 && !b->stock && b != d->bitmap)) {
                setError(ERROR_INVALID_PARAMETER);
                return nullptr;
            }
            return swap(d->bitmap, b);
        }
        default: break;
    }
    // Regions select as clip regions on Windows; nothing here clips by one.
    setError(ERROR_INVALID_PARAMETER);
    return nullptr;
}

HGDIOBJ getCurrentObject(HDC dc, UINT kind) {
    return withDc<HGDIOBJ>(dc, nullptr, [&](Dc& d) -> HGDIOBJ {
        switch (kind) {
            case OBJ_BRUSH: return d.brush->handle;
            case OBJ_PEN: return d.pen->handle;
            case OBJ_FONT: return d.font->handle;
            // A window DC answers null here without an error being set.
            case OBJ_BITMAP: return d.bitmap ? d.bitmap->handle : nullptr;
            default: setError(ERROR_INVALID_PARAMETER); return nullptr;
        }
    });
}

int getDeviceCaps(HDC dc, int index) {
    return withDc<int>(dc, 0, [&](Dc& d) -> int {
        switch (index) {
            case LOGPIXELSX:
            case LOGPIXELSY: return 96;
            case HORZRES: return screenSize().cx;
            case VERTRES: return screenSize().cy;
            // A 24-bit bitmap also reports 32; only a monochrome one differs.
            case BITSPIXEL: return d.memory && d.bitmap && d.bitmap->bpp == 1 ? 1 : 32;
            case PLANES: return 1;
            default: return 0;
        }
    });
}

// Defines a getter and a setter for one attribute. The setter stores any value unchecked and
// returns the previous one; `failed` is returned for an unknown DC.
#define ZT_DC_ATTRIBUTE(type, getName, setName, field, failed)                      \
    type getName(HDC dc) {                                                          \
        return withDc<type>(dc, failed, [&](Dc& d) { return d.attributes.field; }); \
    }                                                                               \
    type setName(HDC dc, type value) {                                              \
        return withDc<type>(dc, failed, [&](Dc& d) {                                \
            const type previous = d.attributes.field;                               \
            d.attributes.field = value;                                             \
            return previous;                                                        \
        });                                                                         \
    }
ZT_DC_ATTRIBUTE(COLORREF, getTextColor, setTextColor, textColor, CLR_INVALID)
ZT_DC_ATTRIBUTE(COLORREF, getBkColor, setBkColor, bkColor, CLR_INVALID)
ZT_DC_ATTRIBUTE(UINT, getTextAlign, setTextAlign, textAlign, GDI_ERROR)
#undef ZT_DC_ATTRIBUTE

#define ZT_DC_MODE(getName, setName, field, valid)                            \
    int getName(HDC dc) {                                                     \
        return withDc<int>(dc, 0, [&](Dc& d) { return d.attributes.field; }); \
    }                                                                         \
    int setName(HDC dc, int mode) {                                           \
        if (!(valid)) {                                                       \
            setError(ERROR_INVALID_PARAMETER);                                \
            return 0;                                                         \
        }                                                                     \
        return withDc<int>(dc, 0, [&](Dc& d) {                                \
            const int previous = d.attributes.field;                          \
            d.attributes.field = mode;                                        \
            return previous;                                                  \
        });                                                                   \
    }
ZT_DC_MODE(getBkMode, setBkMode, bkMode, mode == TRANSPARENT || mode == OPAQUE)
ZT_DC_MODE(getROP2, setROP2, rop2, mode >= R2_BLACK && mode <= R2_WHITE)
ZT_DC_MODE(getStretchBltMode, setStretchBltMode, stretchMode, mode >= BLACKONWHITE && mode <= HALFTONE)
ZT_DC_MODE(getPolyFillMode, setPolyFillMode, polyFillMode, mode == ALTERNATE || mode == WINDING)
#undef ZT_DC_MODE

// A brush argument: a brush's handle, or a system colour index plus 1 (what
// a window class's background may hold).
static bool brushValue(HBRUSH brush, bool* none, COLORREF* color) {
    // Small values are tested before any handle lookup: COLOR_WINDOW + 1 is 6 and gives
    // systemColor(5). Zero is no index and goes on to the lookup.
    const auto v = reinterpret_cast<std::uintptr_t>(brush);
    if (v >= 1 && v <= 31) {
        *none = false;
        *color = systemColor(static_cast<int>(v - 1));
        return true;
    }
    std::lock_guard lock(gdiLock());
    auto b = findAs<Brush>(brush, Kind::Brush);
    if (!b) return false;
    *none = b->null;
    *color = b->color;
    return true;
}

int fillRect(HDC dc, const RECT* rect, HBRUSH brush) {
    if (!rect) {
        setError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    bool none;
    COLORREF color;
    // The brush is resolved before the canvas is opened, so that gdiLock is not taken while a
    // window is locked. A null brush still opens the canvas, which lets an unknown DC fail, and
    // then counts as success.
    if (!brushValue(brush, &none, &color)) return 0;
    Canvas c;
    if (!openCanvas(dc, &c)) return 0;
    // FillRect paints with the brush as it is, whatever SetROP2 says.
    if (!none) fillDcRect(c, *rect, deviceValue(color, c.bpp), R2_COPYPEN);
    return 1;
}

BOOL fillRgn(HDC dc, HRGN region, HBRUSH brush) {
    bool none;
    COLORREF color;
    if (!brushValue(brush, &none, &color)) return FALSE;
    std::vector<RECT> rects;
    {
        std::lock_guard lock(gdiLock());
        auto r = findAs<Region>(region, Kind::Region);
        if (!r) return FALSE;
        // Copied so that the region can change or be deleted while the drawing runs without the
        // lock.
        rects = r->rects;
    }
    Canvas c;
    if (!openCanvas(dc, &c)) return FALSE;
    if (!none)
        for (const RECT& r : rects) fillDcRect(c, r, deviceValue(color, c.bpp), R2_COPYPEN);
    return TRUE;
}

namespace {

int regionKind(const std::vector<RECT>& rects) {
    // An empty region is NULLREGION, which is 1, so callers can tell it from the 0 of a failure.
    return rects.empty() ? NULLREGION : rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

}  // namespace

int intersectClipRect(HDC dc, int left, int top, int right, int bottom) {
    std::lock_guard lock(gdiLock());
    auto d = findDc(dc);
    if (!d) return 0;
    const RECT r{left, top, right, bottom};
    // An unclipped DC and one clipped to an empty list are different states: the first draws
    // everywhere, the second nowhere. The flag is therefore set even when the rectangle is empty.
    if (!d->clipped) {
        d->clipped = true;
        d->clipRegion.clear();
        if (!emptyRect(r)) d->clipRegion.push_back(r);
    } else {
        // A further call can only shrink the region: {0, 0, 50, 50} with {20, 20, 80, 80} leaves
        // {20, 20, 50, 50}.
        d->clipRegion = clipList(d->clipRegion, r);
    }
    return regionKind(d->clipRegion);
}

int selectClipRgn(HDC dc, HRGN region) {
    std::lock_guard lock(gdiLock());
    auto d = findDc(dc);
    if (!d) return 0;
    if (!region) {
        d->clipped = false;
        d->clipRegion.clear();
        return SIMPLEREGION;
    }
    auto r = findAs<Region>(region, Kind::Region);
    if (!r) return 0;
    d->clipped = true;
    // Replaces the old clip instead of intersecting with it, and copies the rectangles, so the
    // caller may change or delete the region afterwards.
    d->clipRegion = r->rects;
    return regionKind(d->clipRegion);
}

int getClipBox(HDC dc, RECT* box) {
    if (!box) {
        setError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    RECT extent{0, 0, 0, 0};
    HWND window = nullptr;
    std::vector<RECT> region;
    bool clipped;
    {
        std::lock_guard lock(gdiLock());
        auto d = findDc(dc);
        if (!d) return 0;
        if (d->memory)
            extent = RECT{0, 0, d->bitmap->width, d->bitmap->height};
        else
            window = d->window;
        clipped = d->clipped;
        region = d->clipRegion;
    }
    // The window is asked for its size only after gdiLock is released.
    if (window && !getClientRect(window, &extent)) return 0;
    if (clipped)
        region = clipList(region, extent);
    else
        region.assign(1, extent);
    *box = region.empty() ? RECT{0, 0, 0, 0} : boundingRect(region);
    // The kind describes the clipped region, not the box. Clips {0, 0, 10, 10} and {30, 30, 40,
    // 40} on a 100 x 80 bitmap give the box {0, 0, 40, 40} and COMPLEXREGION.
    return regionKind(region);
}

}  // namespace ztproc
