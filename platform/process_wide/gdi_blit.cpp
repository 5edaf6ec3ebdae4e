// BitBlt and its raster operations, with the monochrome conversions, and
// the DIB transfers that go with it: CreateDIBitmap and GetDIBits.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/process_wide/gdi_state.h"

namespace ztproc::gdi {

void applyRop3(DWORD rop, const std::uint32_t* s, std::uint32_t* d, int n, std::uint32_t p) {
    switch (rop) {
        case SRCCOPY: std::memcpy(d, s, 4 * static_cast<std::size_t>(n)); return;
        case SRCPAINT:
            for (int i = 0; i < n; ++i) d[i] |= s[i];
            return;
        case SRCAND:
            for (int i = 0; i < n; ++i) d[i] &= s[i];
            return;
        case SRCINVERT:
            for (int i = 0; i < n; ++i) d[i] ^= s[i];
            return;
        case 0x00220326:  // DSna
            for (int i = 0; i < n; ++i) d[i] &= ~s[i];
            return;
        default: break;
    }
    const unsigned index = (rop >> 16) & 0xFF;
    for (int i = 0; i < n; ++i) {
        const std::uint32_t src = s ? s[i] : 0;
        std::uint32_t r = 0;
        for (unsigned m = 0; m < 8; ++m) {
            if (!(index & (1u << m))) continue;
            r |= ((m & 4) ? p : ~p) & ((m & 2) ? src : ~src) & ((m & 1) ? d[i] : ~d[i]);
        }
        d[i] = r;
    }
}

bool dibRowsOf(const BITMAPINFO* info, const void* bits, DibRows* out) {
    if (!info || !bits) {
        setError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const BITMAPINFOHEADER& h = info->bmiHeader;
    const bool fields = h.biCompression == BI_BITFIELDS && h.biBitCount == 32;
    if (fields) {
        DWORD m[3];
        std::memcpy(m, reinterpret_cast<const std::uint8_t*>(info) + 40, sizeof m);
        if (m[0] != 0xFF0000 || m[1] != 0xFF00 || m[2] != 0xFF) {
            setError(ERROR_INVALID_PARAMETER);
            return false;
        }
    }
    if (h.biSize < 40 || (h.biBitCount != 24 && h.biBitCount != 32) || !(h.biCompression == BI_RGB || fields) ||
        h.biWidth <= 0 || h.biHeight == 0 || h.biWidth > (1 << 16) || h.biHeight > (1 << 16) ||
        h.biHeight < -(1 << 16)) {
        setError(ERROR_INVALID_PARAMETER);
        return false;
    }
    out->bits = static_cast<const std::uint8_t*>(bits);
    out->width = h.biWidth;
    out->height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    out->topDown = h.biHeight < 0;
    out->bpp = h.biBitCount;
    out->strideBytes = (out->width * out->bpp / 8 + 3) & ~3;
    return true;
}

namespace {

// A bitmap's rows as a canvas without clip or window, for a blit's source.
void canvasOfBitmap(const Bitmap& b, Canvas* c) {
    c->base = b.row(0);
    c->strideBytes = b.topDown ? b.strideBytes : -static_cast<std::ptrdiff_t>(b.strideBytes);
    c->width = b.width;
    c->height = b.height;
    c->bpp = b.bpp;
    c->clip.assign(1, RECT{0, 0, b.width, b.height});
}

// Source values into the destination's value space: colour to monochrome
// by the source DC's background colour (that colour becomes white, every
// other black), monochrome to colour by the destination DC's colours
// (black takes the text colour, white the background colour).
void convertRun(std::uint32_t* v, int n, int fromBpp, int toBpp, COLORREF sourceBk, COLORREF destText,
                COLORREF destBk) {
    const bool fromMono = fromBpp == 1, toMono = toBpp == 1;
    if (fromMono == toMono) {
        if (toBpp == 24)
            for (int i = 0; i < n; ++i) v[i] &= 0xFFFFFFu;
        return;
    }
    if (toMono) {
        const std::uint32_t key = pixelOf(sourceBk) & 0xFFFFFFu;
        for (int i = 0; i < n; ++i) v[i] = (v[i] & 0xFFFFFFu) == key ? 0xFFFFFFu : 0u;
        return;
    }
    const std::uint32_t black = deviceValue(destText, toBpp), white = deviceValue(destBk, toBpp);
    for (int i = 0; i < n; ++i) v[i] = v[i] ? white : black;
}

}  // namespace

}  // namespace ztproc::gdi

namespace ztproc {

using namespace gdi;

BOOL bitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, DWORD rop) {
    const bool usesSource = ropUsesSource(rop);
    Canvas src;
    if (usesSource) {
        std::shared_ptr<Dc> s;
        {
            std::lock_guard lock(gdiLock());
            s = findDc(source);
            if (!s) return FALSE;
        }
        if (!s->memory) {
            // Reading back a window's pixels is not offered: no caller
            // copies from the screen, and two window locks at once could
            // meet another thread's in the opposite order.
            setError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        if (!openCanvas(source, &src)) return FALSE;
    }
    Canvas dst;
    if (!openCanvas(dest, &dst)) return FALSE;
    if (width < 0 || height < 0) {
        // BitBlt does not mirror; a negative extent is Windows' own
        // convention for the opposite corner, which nothing here uses.
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::uint32_t pattern = 0;
    if (dst.brush && !dst.brush->null) pattern = deviceValue(dst.brush->color, dst.bpp);
    // The part of the destination whose source lies inside the source.
    RECT want{x, y, x + width, y + height};
    if (usesSource) {
        want.left = std::max<LONG>(want.left, x - sourceX);
        want.top = std::max<LONG>(want.top, y - sourceY);
        want.right = std::min<LONG>(want.right, x + (src.width - sourceX));
        want.bottom = std::min<LONG>(want.bottom, y + (src.height - sourceY));
    }
    const bool sameRows = usesSource && src.base == dst.base;
    std::vector<std::uint32_t> sv, dv;
    for (const RECT& k : dst.clip) {
        RECT r;
        if (!dst.clipRect(want, k, &r)) continue;
        const int n = r.right - r.left;
        sv.resize(static_cast<std::size_t>(n));
        dv.resize(static_cast<std::size_t>(n));
        // Within one bitmap, copy downwards from the bottom so that no
        // source row is overwritten before it is read.
        const bool upwards = sameRows && y > sourceY;
        for (int i = 0; i < r.bottom - r.top; ++i) {
            const int row = upwards ? r.bottom - 1 - i : r.top + i;
            const int dcX = r.left - dst.origin.x, dcY = row - dst.origin.y;
            if (usesSource) {
                readRun(src, sourceY + (dcY - y), sourceX + (dcX - x), n, sv.data());
                convertRun(sv.data(), n, src.bpp, dst.bpp, src.attributes.bkColor, dst.attributes.textColor,
                           dst.attributes.bkColor);
            }
            if (ropUsesDest(rop) || rop != SRCCOPY) readRun(dst, row, r.left, n, dv.data());
            applyRop3(rop, usesSource ? sv.data() : nullptr, dv.data(), n, pattern);
            writeRun(dst, row, r.left, n, dv.data());
        }
        dst.drawn();
    }
    return TRUE;
}

HBITMAP createDIBitmap(HDC dc, const BITMAPINFOHEADER* header, DWORD init, const void* bits, const BITMAPINFO* info,
                       UINT usage) {
    if (!header || header->biWidth <= 0 || header->biHeight == 0 || usage != DIB_RGB_COLORS) {
        setError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    DibRows rows;
    if ((init & CBM_INIT) && !dibRowsOf(info, bits, &rows)) return nullptr;
    const int width = header->biWidth, height = header->biHeight < 0 ? -header->biHeight : header->biHeight;
    // Compatible with the DC: a memory DC's selected bitmap decides, as
    // CreateCompatibleBitmap; no DC means the screen's 32 bits.
    HBITMAP b = dc ? createCompatibleBitmap(dc, width, height) : createBitmap(width, height, 1, 32, nullptr);
    if (!b || !(init & CBM_INIT)) return b;
    std::lock_guard lock(gdiLock());
    auto bm = findAs<Bitmap>(b, Kind::Bitmap);
    std::vector<std::uint32_t> v(static_cast<std::size_t>(width));
    const int n = std::min(width, rows.width);
    for (int y = 0; y < std::min(height, rows.height); ++y) {
        const std::uint8_t* p = rows.row(y);
        for (int i = 0; i < n; ++i, p += rows.bpp / 8) v[i] = p[0] | (p[1] << 8) | (p[2] << 16);
        if (bm->bpp == 1) {
            // Into a monochrome bitmap by the nearer of black and white.
            for (int i = 0; i < n; ++i) {
                const unsigned sum = (v[i] & 0xFF) + ((v[i] >> 8) & 0xFF) + ((v[i] >> 16) & 0xFF);
                v[i] = sum >= 383 ? 0xFFFFFFu : 0u;
            }
        } else if (rows.bpp == 32) {
            std::memcpy(v.data(), rows.row(y), 4 * static_cast<std::size_t>(n));
        }
        Canvas c;
        canvasOfBitmap(*bm, &c);
        writeRun(c, y, 0, n, v.data());
    }
    return b;
}

int getDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT usage) {
    if (!info || info->bmiHeader.biSize < 40 || usage != DIB_RGB_COLORS) {
        setError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard lock(gdiLock());
    if (!findDc(dc)) return 0;
    auto b = findAs<Bitmap>(bitmap, Kind::Bitmap);
    if (!b) return 0;
    BITMAPINFOHEADER& h = info->bmiHeader;
    if (!bits) {
        // The header alone: the bitmap's own size and depth, bottom-up.
        h.biWidth = b->width;
        h.biHeight = b->height;
        h.biPlanes = 1;
        h.biBitCount = static_cast<WORD>(b->bpp);
        h.biCompression = BI_RGB;
        h.biSizeImage = static_cast<DWORD>((b->width * b->bpp + 31) / 32 * 4 * b->height);
        h.biClrUsed = h.biClrImportant = 0;
        if (b->bpp == 1) {
            info->bmiColors[0] = RGBQUAD{0, 0, 0, 0};
        }
        return b->height;
    }
    if ((h.biBitCount != 24 && h.biBitCount != 32) || h.biCompression != BI_RGB || h.biWidth <= 0 || h.biHeight == 0) {
        setError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const bool topDown = h.biHeight < 0;
    const int outHeight = topDown ? -h.biHeight : h.biHeight;
    const int stride = (h.biWidth * h.biBitCount / 8 + 3) & ~3;
    const int n = std::min<int>(h.biWidth, b->width);
    std::vector<std::uint32_t> v(static_cast<std::size_t>(n));
    int copied = 0;
    // Line i of the buffer is scan line start + i of the picture, counted
    // from the bottom for a bottom-up buffer and from the top for a top-down
    // one; lines beyond the bitmap or the buffer's height are not copied.
    for (UINT i = 0; i < lines; ++i) {
        const long long scan = static_cast<long long>(start) + i;
        if (scan >= b->height || scan >= outHeight) break;
        const int fromTop = topDown ? static_cast<int>(scan) : b->height - 1 - static_cast<int>(scan);
        readBitmapRun(*b, fromTop, 0, n, v.data());
        auto* out = static_cast<std::uint8_t*>(bits) + static_cast<std::ptrdiff_t>(i) * stride;
        if (h.biBitCount == 32) {
            std::memcpy(out, v.data(), 4 * static_cast<std::size_t>(n));
        } else {
            for (int k = 0; k < n; ++k, out += 3) {
                out[0] = static_cast<std::uint8_t>(v[k]);
                out[1] = static_cast<std::uint8_t>(v[k] >> 8);
                out[2] = static_cast<std::uint8_t>(v[k] >> 16);
            }
        }
        ++copied;
    }
    h.biSizeImage = static_cast<DWORD>(stride * outHeight);
    return copied;
}

}  // namespace ztproc
