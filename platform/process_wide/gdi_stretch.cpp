// StretchDIBits: a packed DIB scaled into a DC, nearest (COLORONCOLOR and
// the two monochrome modes) or bilinear (HALFTONE), sampled at pixel
// centres.
//
// Positions are 16.16 fixed point, computed the way pixman computes them
// for an affine scale (each destination centre i + 0.5 times the step,
// rounded, plus the origin), so that the nearest mode picks the very pixels
// pixman's nearest filter picks under the same transform, and the bilinear
// mode uses pixman's 7-bit weights (x - 0.5, clamped at the picture's
// edges). The scaling itself is the platform's scaler of 32-bit pixels
// (graphics/bgrx_scale.h), which Direct3D's StretchRect and Present share.
#include <cstring>
#include <vector>

#include "platform/graphics/bgrx_scale.h"
#include "platform/process_wide/gdi_state.h"

namespace ztproc::gdi {

namespace {

// A source row as BGRX words: 32-bit rows as they lie, 24-bit ones expanded
// into `scratch`.
const std::uint32_t* sourceRow(const DibRows& dib, int y, std::vector<std::uint32_t>& scratch) {
    const std::uint8_t* p = dib.row(y);
    if (dib.bpp == 32) return reinterpret_cast<const std::uint32_t*>(p);
    scratch.resize(static_cast<std::size_t>(dib.width));
    for (int x = 0; x < dib.width; ++x, p += 3) scratch[x] = p[0] | (p[1] << 8) | (p[2] << 16);
    return scratch.data();
}

// Writes a finished row of n values at (x, y) of the canvas under rop.
void emit(const Canvas& c, int y, int x, int n, const std::uint32_t* row, DWORD rop, std::vector<std::uint32_t>& tmp) {
    if (c.bpp == 32 && rop == SRCCOPY) {
        std::memcpy(c.row32(y) + x, row, 4 * static_cast<std::size_t>(n));
        return;
    }
    if (c.bpp == 32 && rop == SRCPAINT) {
        std::uint32_t* d = c.row32(y) + x;
        for (int i = 0; i < n; ++i) d[i] |= row[i];
        return;
    }
    tmp.resize(static_cast<std::size_t>(n));
    readRun(c, y, x, n, tmp.data());
    std::uint32_t pattern = 0;
    if (c.brush && !c.brush->null) pattern = deviceValue(c.brush->color, c.bpp);
    if (c.bpp == 1) {
        // Colour into monochrome by the DC's background colour, as BitBlt.
        std::vector<std::uint32_t> mono(row, row + n);
        const std::uint32_t key = pixelOf(c.attributes.bkColor) & 0xFFFFFFu;
        for (auto& v : mono) v = (v & 0xFFFFFFu) == key ? 0xFFFFFFu : 0u;
        applyRop3(rop, mono.data(), tmp.data(), n, pattern);
    } else {
        applyRop3(rop, row, tmp.data(), n, pattern);
    }
    writeRun(c, y, x, n, tmp.data());
}

}  // namespace

}  // namespace ztproc::gdi

namespace ztproc {

using namespace gdi;

int stretchDIBits(HDC dc, int destX, int destY, int destWidth, int destHeight, int sourceX, int sourceY,
                  int sourceWidth, int sourceHeight, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop) {
    DibRows dib;
    if (usage != DIB_RGB_COLORS || !dibRowsOf(info, bits, &dib)) {
        if (usage != DIB_RGB_COLORS) setError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (destWidth == 0 || destHeight == 0 || sourceWidth == 0 || sourceHeight == 0) {
        setError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Canvas c;
    if (!openCanvas(dc, &c)) return 0;
    const bool bilinear = c.attributes.stretchMode == HALFTONE;
    // The destination spans, low edge first.
    const int dx0 = destWidth < 0 ? destX + destWidth : destX;
    const int dy0 = destHeight < 0 ? destY + destHeight : destY;
    const int dw = destWidth < 0 ? -destWidth : destWidth;
    const int dh = destHeight < 0 ? -destHeight : destHeight;
    const RECT whole{dx0, dy0, dx0 + dw, dy0 + dh};

    namespace scale = zt_platform::scale;
    const bool direct = c.bpp == 32 && rop == SRCCOPY;
    const scale::Axis ax = scale::axisOf(destWidth, sourceX, sourceWidth);
    const scale::Axis ay = scale::axisOf(destHeight, sourceY, sourceHeight);
    std::vector<std::uint32_t> scratch, tmp;
    for (const RECT& k : c.clip) {
        RECT r;
        if (!c.clipRect(whole, k, &r)) continue;
        // Destination column r.left is column j0 of the span, row y is its
        // row y - y0; a plain copy into 32 bits writes the canvas rows
        // themselves.
        const int j0 = r.left - c.origin.x - dx0;
        const int y0 = c.origin.y + dy0;
        const int n = r.right - r.left;
        scale::scaleRows(
            dib.width, dib.height, ax, ay, bilinear, j0, n, r.top - y0, r.bottom - y0,
            [&](int sy) { return sourceRow(dib, sy, scratch); },
            [&](int row) -> std::uint32_t* { return direct ? c.row32(row + y0) + r.left : nullptr; },
            [&](int row, const std::uint32_t* words) {
                if (!direct) emit(c, row + y0, r.left, n, words, rop, tmp);
            });
        c.drawn();
    }
    return dh;
}

}  // namespace ztproc
