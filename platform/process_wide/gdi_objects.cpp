// GDI's object table, the stock objects, bitmaps, brushes, pens and
// regions, and the calls that select, describe and delete them.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "platform/process_wide/gdi_state.h"
#include "platform/process_wide/state.h"
#include "platform/process_wide/ui_api.h"

namespace ztproc::gdi {

namespace {

// Handles are numbers that are never used twice, so a stale handle never
// reaches a newer object; they are multiples of 16 and never null.
struct Table {
    std::unordered_map<std::uintptr_t, std::shared_ptr<Object>> objects;
    std::uintptr_t next = 0x10000;
};

Table& table() {
    static Table* t = new Table;  // never destroyed: handles may be used during exit
    return *t;
}

template <class T>
std::shared_ptr<T> makeStock() {
    auto o = std::make_shared<T>();
    o->stock = true;
    enter(o);
    return o;
}

// The classic Windows scheme, by COLOR_* index (25 is unused).
constexpr COLORREF kSystemColors[31] = {
    0xC8D0D4, 0xA56E3A, 0x6A240A, 0x808080, 0xC8D0D4, 0xFFFFFF, 0x000000, 0x000000, 0x000000, 0xFFFFFF, 0xC8D0D4,
    0xC8D0D4, 0x808080, 0x6A240A, 0xFFFFFF, 0xC8D0D4, 0x808080, 0x808080, 0x000000, 0xC8D0D4, 0xFFFFFF, 0x404040,
    0xC8D0D4, 0x000000, 0xE1FFFF, 0xB5B5B5, 0x800000, 0xF0CAA6, 0xC0C0C0, 0x6A240A, 0xC8D0D4,
};

struct Stock {
    std::shared_ptr<Brush> brushes[6];
    std::shared_ptr<Pen> pens[3];
    std::shared_ptr<Bitmap> mono;
    std::shared_ptr<Font> font;
    std::shared_ptr<Font> guiFont;
    std::shared_ptr<Brush> systemBrushes[31];
};

Stock& stock() {
    static Stock* s = [] {
        auto* s = new Stock;
        const COLORREF colors[5] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0x000000};
        for (int i = 0; i < 6; ++i) {
            s->brushes[i] = makeStock<Brush>();
            if (i < 5) s->brushes[i]->color = colors[i];
            s->brushes[i]->null = i == NULL_BRUSH;
        }
        const COLORREF penColors[3] = {0xFFFFFF, 0x000000, 0};
        for (int i = 0; i < 3; ++i) {
            s->pens[i] = makeStock<Pen>();
            s->pens[i]->color = penColors[i];
            s->pens[i]->style = i == 2 ? PS_NULL : PS_SOLID;
        }
        // A memory DC starts with this 1 x 1 monochrome bitmap, shared by all.
        s->mono = makeStock<Bitmap>();
        s->mono->width = s->mono->height = 1;
        s->mono->bpp = 1;
        s->mono->strideBytes = 2;
        s->mono->bits = static_cast<std::uint8_t*>(std::calloc(1, 2));
        s->font = makeStock<Font>();
        s->font->logFont.lfHeight = -16;  // 12 points at 96 DPI
        s->font->logFont.lfWeight = FW_NORMAL;
        // DEFAULT_GUI_FONT: the dialogs' usual face at 8 points.
        s->guiFont = makeStock<Font>();
        s->guiFont->logFont.lfHeight = -11;
        s->guiFont->logFont.lfWeight = FW_NORMAL;
        const char16_t face[] = u"MS Shell Dlg";
        std::copy(std::begin(face), std::end(face), s->guiFont->logFont.lfFaceName);
        for (int i = 0; i < 31; ++i) {
            s->systemBrushes[i] = makeStock<Brush>();
            s->systemBrushes[i]->color = kSystemColors[i];
        }
        return s;
    }();
    return *s;
}

int rowBytes(int width, int bpp, int alignment) {
    const long long bits = static_cast<long long>(width) * bpp;
    return static_cast<int>((bits + alignment * 8 - 1) / (alignment * 8) * alignment);
}

// Storage for a bitmap's rows; false (ERROR_NOT_ENOUGH_MEMORY) when it is
// too large to address or to have.
bool allocateRows(Bitmap& b) {
    const long long bytes = static_cast<long long>(b.strideBytes) * b.height;
    if (b.width <= 0 || b.height <= 0 || b.strideBytes <= 0 || bytes > (1LL << 31)) {
        setError(ERROR_INVALID_PARAMETER);
        return false;
    }
    b.bits = static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(bytes), 1));
    if (!b.bits) {
        setError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    return true;
}

// The format a DC's own surface has: a memory DC's selected bitmap's (the
// 1 x 1 monochrome one at first), else 32 bits.
int dcFormat(const std::shared_ptr<Dc>& dc) {
    if (dc && dc->memory && dc->bitmap) return dc->bitmap->bpp == 1 ? 1 : 32;
    return 32;
}

}  // namespace

Bitmap::~Bitmap() { std::free(bits); }

std::recursive_mutex& gdiLock() {
    static std::recursive_mutex* m = new std::recursive_mutex;
    return *m;
}

std::shared_ptr<Object> find(HGDIOBJ handle) {
    auto& t = table();
    auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == t.objects.end()) {
        setError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return it->second;
}

HGDIOBJ enter(std::shared_ptr<Object> object) {
    auto& t = table();
    const std::uintptr_t key = t.next;
    t.next += 16;
    object->handle = reinterpret_cast<HGDIOBJ>(key);
    t.objects.emplace(key, std::move(object));
    return reinterpret_cast<HGDIOBJ>(key);
}

void forget(HGDIOBJ handle) { table().objects.erase(reinterpret_cast<std::uintptr_t>(handle)); }

SIZE screenSize() {
    // The first monitor of ZT_MONITORS ("WxH+X+Y,..."), else 1920 x 1080.
    static const SIZE size = [] {
        SIZE s{1920, 1080};
        if (const char* m = std::getenv("ZT_MONITORS")) {
            int w = 0, h = 0;
            if (std::sscanf(m, "%dx%d", &w, &h) == 2 && w > 0 && h > 0) s = SIZE{w, h};
        }
        return s;
    }();
    return size;
}

std::shared_ptr<Bitmap> stockMonoBitmap() { return stock().mono; }
std::shared_ptr<Brush> stockBrush(int index) { return stock().brushes[index]; }
std::shared_ptr<Pen> stockPen(int index) { return stock().pens[index]; }
std::shared_ptr<Font> stockFont() { return stock().font; }

COLORREF systemColor(int index) { return index >= 0 && index < 31 ? kSystemColors[index] : 0; }

// Builds a bitmap from a DIB header (DIB sections and CreateDIBitmap):
// 24 or 32 bits, BI_RGB or BI_BITFIELDS, either orientation; rows DWORD
// aligned. Null with ERROR_INVALID_PARAMETER for anything else.
std::shared_ptr<Bitmap> bitmapFromHeader(const BITMAPINFO* info, bool dibSection) {
    if (!info) {
        setError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const BITMAPINFOHEADER& h = info->bmiHeader;
    const bool knownSize =
        h.biSize == 40 || h.biSize == 44 || h.biSize == 52 || h.biSize == 56 || h.biSize == 108 || h.biSize == 124;
    const bool rgb = h.biCompression == BI_RGB;
    const bool fields = h.biCompression == BI_BITFIELDS && h.biBitCount == 32;
    if (!knownSize || (h.biBitCount != 24 && h.biBitCount != 32) || !(rgb || fields) || h.biWidth <= 0 ||
        h.biHeight == 0 || h.biHeight == std::numeric_limits<std::int32_t>::min() || h.biPlanes > 1) {
        setError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto b = std::make_shared<Bitmap>();
    b->width = h.biWidth;
    b->height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    b->topDown = h.biHeight < 0;
    b->bpp = h.biBitCount;
    b->strideBytes = rowBytes(b->width, b->bpp, 4);
    b->dibSection = dibSection;
    if (fields) {
        // The masks follow a 40-byte header, or lie inside the longer forms.
        const auto* m = reinterpret_cast<const DWORD*>(reinterpret_cast<const std::uint8_t*>(info) + 40);
        std::memcpy(b->masks, m, sizeof b->masks);
        // Only the layout of BGRX words is drawn; other masks would need
        // a conversion at every blit.
        if (b->masks[0] != 0xFF0000 || b->masks[1] != 0xFF00 || b->masks[2] != 0xFF) {
            setError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
    }
    if (!allocateRows(*b)) return nullptr;
    b->header = h;
    b->header.biSize = 40;
    b->header.biSizeImage = static_cast<std::uint32_t>(b->strideBytes) * b->height;
    return b;
}

}  // namespace ztproc::gdi

namespace ztproc {

using namespace gdi;

HGDIOBJ getStockObject(int index) {
    std::lock_guard lock(gdiLock());
    if (index >= WHITE_BRUSH && index <= NULL_BRUSH) return stockBrush(index)->handle;
    if (index >= WHITE_PEN && index <= NULL_PEN) return stockPen(index - WHITE_PEN)->handle;
    if (index == DEFAULT_GUI_FONT) return stock().guiFont->handle;
    if (index >= 10 && index <= 16 && index != 15) return stockFont()->handle;
    setError(ERROR_INVALID_PARAMETER);
    return nullptr;
}

DWORD getSysColor(int index) { return systemColor(index); }

HBRUSH getSysColorBrush(int index) {
    if (index < 0 || index >= 31) {
        setError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard lock(gdiLock());
    return static_cast<HBRUSH>(stock().systemBrushes[index]->handle);
}

HBRUSH createSolidBrush(COLORREF color) {
    auto b = std::make_shared<Brush>();
    b->color = color;
    std::lock_guard lock(gdiLock());
    return static_cast<HBRUSH>(enter(b));
}

HPEN createPen(int style, int width, COLORREF color) {
    if (style != PS_SOLID && style != PS_NULL) {
        setError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto p = std::make_shared<Pen>();
    p->style = style;
    p->width = width < 1 ? 1 : width;
    p->color = color;
    std::lock_guard lock(gdiLock());
    return static_cast<HPEN>(enter(p));
}

HRGN createRectRgn(int left, int top, int right, int bottom) {
    auto r = std::make_shared<Region>();
    // Windows orders the corners; an empty rectangle makes an empty region.
    RECT rc{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
    if (rc.left < rc.right && rc.top < rc.bottom) r->rects.push_back(rc);
    std::lock_guard lock(gdiLock());
    return static_cast<HRGN>(enter(r));
}

int getRgnBox(HRGN region, RECT* box) {
    std::lock_guard lock(gdiLock());
    auto r = findAs<Region>(region, Kind::Region);
    if (!r || !box) {
        if (r) setError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (r->rects.empty()) {
        *box = RECT{0, 0, 0, 0};
        return NULLREGION;
    }
    RECT u = r->rects[0];
    for (const RECT& x : r->rects) {
        u.left = std::min(u.left, x.left);
        u.top = std::min(u.top, x.top);
        u.right = std::max(u.right, x.right);
        u.bottom = std::max(u.bottom, x.bottom);
    }
    *box = u;
    return r->rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

HBITMAP createDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD) {
    if (bits) *bits = nullptr;
    if (usage != DIB_RGB_COLORS || section) {
        // File-mapping sections are not offered: nobody passes one.
        setError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto b = bitmapFromHeader(info, true);
    if (!b) return nullptr;
    if (bits) *bits = b->bits;
    std::lock_guard lock(gdiLock());
    return static_cast<HBITMAP>(enter(b));
}

HBITMAP createBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits) {
    if (planes != 1 || (bitsPerPixel != 1 && bitsPerPixel != 32) || width <= 0 || height <= 0) {
        setError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto b = std::make_shared<Bitmap>();
    b->width = width;
    b->height = height;
    b->bpp = static_cast<int>(bitsPerPixel);
    b->strideBytes = rowBytes(width, b->bpp, 2);  // device-dependent bitmaps: WORD-aligned rows
    if (!allocateRows(*b)) return nullptr;
    if (bits) std::memcpy(b->bits, bits, static_cast<std::size_t>(b->strideBytes) * height);
    std::lock_guard lock(gdiLock());
    return static_cast<HBITMAP>(enter(b));
}

HBITMAP createCompatibleBitmap(HDC dc, int width, int height) {
    int bpp;
    {
        std::lock_guard lock(gdiLock());
        auto d = findDc(dc);
        if (!d) return nullptr;
        // As on Windows: a memory DC holding its first (monochrome) bitmap
        // makes monochrome bitmaps.
        bpp = dcFormat(d);
    }
    if (width <= 0 || height <= 0) {
        // Windows answers a 1 x 1 monochrome bitmap for an empty size.
        width = height = 1;
        bpp = 1;
    }
    return createBitmap(width, height, 1, static_cast<UINT>(bpp), nullptr);
}

DWORD getObjectType(HGDIOBJ object) {
    std::lock_guard lock(gdiLock());
    auto o = find(object);
    if (!o) return 0;
    switch (o->kind) {
        case Kind::Bitmap: return OBJ_BITMAP;
        case Kind::Brush: return OBJ_BRUSH;
        case Kind::Pen: return OBJ_PEN;
        case Kind::Font: return OBJ_FONT;
        case Kind::Region: return OBJ_REGION;
        case Kind::Dc: return static_cast<Dc&>(*o).memory ? OBJ_MEMDC : OBJ_DC;
    }
    return 0;
}

int getObjectA(HGDIOBJ object, int size, void* out) {
    std::lock_guard lock(gdiLock());
    auto o = find(object);
    if (!o) return 0;
    if (o->kind == Kind::Bitmap) {
        const auto& b = static_cast<const Bitmap&>(*o);
        BITMAP bm{0, b.width, b.height, b.strideBytes, 1, static_cast<WORD>(b.bpp), b.dibSection ? b.bits : nullptr};
        if (!out) return b.dibSection ? static_cast<int>(sizeof(DIBSECTION)) : static_cast<int>(sizeof(BITMAP));
        if (b.dibSection && size >= static_cast<int>(sizeof(DIBSECTION))) {
            DIBSECTION ds{};
            ds.dsBm = bm;
            ds.dsBmih = b.header;
            std::memcpy(ds.dsBitfields, b.masks, sizeof ds.dsBitfields);
            std::memcpy(out, &ds, sizeof ds);
            return sizeof ds;
        }
        if (size < static_cast<int>(sizeof(BITMAP))) {
            setError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        std::memcpy(out, &bm, sizeof bm);
        return sizeof bm;
    }
    if (o->kind == Kind::Font) {
        const auto& f = static_cast<const Font&>(*o);
        // LOGFONTA: the face name narrowed (the table's names are ASCII).
        LOGFONTA a{};
        std::memcpy(&a, &f.logFont, offsetof(LOGFONTA, lfFaceName));
        for (int i = 0; i < LF_FACESIZE - 1 && f.logFont.lfFaceName[i]; ++i)
            a.lfFaceName[i] = f.logFont.lfFaceName[i] < 0x80 ? static_cast<char>(f.logFont.lfFaceName[i]) : '?';
        if (!out) return sizeof a;
        const int n = std::min<int>(size, sizeof a);
        std::memcpy(out, &a, static_cast<std::size_t>(n));
        return n;
    }
    // Brushes, pens and regions are never asked for here.
    setError(ERROR_INVALID_PARAMETER);
    return 0;
}

BOOL deleteObject(HGDIOBJ object) {
    std::shared_ptr<Object> doomed;  // freed after the lock is let go
    std::lock_guard lock(gdiLock());
    auto o = find(object);
    if (!o || o->kind == Kind::Dc) {
        if (o) setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Stock objects stay, and so does an object selected into a DC: the DC
    // would go on drawing with it.
    if (o->stock) return TRUE;
    if (o->selections > 0) return FALSE;
    forget(object);
    doomed = std::move(o);
    return TRUE;
}

int mulDiv(int number, int numerator, int denominator) {
    if (denominator == 0) return -1;
    // Rounded half away from zero, in 64 bits; -1 when it overflows.
    long long p = static_cast<long long>(number) * numerator;
    long long d = denominator;
    if (d < 0) {
        d = -d;
        p = -p;
    }
    const long long q = p >= 0 ? (p + d / 2) / d : -((-p + d / 2) / d);
    if (q > std::numeric_limits<int>::max() || q < std::numeric_limits<int>::min()) return -1;
    return static_cast<int>(q);
}

}  // namespace ztproc
