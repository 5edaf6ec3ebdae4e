// StretchDIBits: a packed DIB scaled into a DC, nearest (COLORONCOLOR and
// the two monochrome modes) or bilinear (HALFTONE), sampled at pixel
// centres.
//
// Positions are 16.16 fixed point, computed the way pixman computes them
// for an affine scale (each destination centre i + 0.5 times the step,
// rounded, plus the origin), so that the nearest mode picks the very pixels
// pixman's nearest filter picks under the same transform, and the bilinear
// mode uses pixman's 7-bit weights (x - 0.5, clamped at the picture's
// edges). The hot loops are plain row loops over precomputed column tables.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/process_wide/gdi_state.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#define ZT_STRETCH_AVX2 1
#endif

namespace ztproc::gdi {

namespace {

constexpr int kWeightBits = 7;
constexpr int kOne = 1 << kWeightBits;

// One axis of the mapping: destination pixel i (0 at the low edge of the
// destination span) samples source position first + i * step (16.16).
struct Axis {
    std::int64_t first = 0;
    std::int64_t step = 0;
    std::int64_t at(int i) const { return first + step * i; }
};

// The destination span [d0, d0 + dn) and the source span [s0, s0 + sn) of
// one axis from the caller's corner and signed extents; mirrored exactly
// when the signs differ.
Axis axisOf(int destExtent, int sourceStart, int sourceExtent) {
    const std::int64_t dn = destExtent < 0 ? -static_cast<std::int64_t>(destExtent) : destExtent;
    const std::int64_t sn = sourceExtent < 0 ? -static_cast<std::int64_t>(sourceExtent) : sourceExtent;
    const std::int64_t sLow = sourceExtent < 0 ? static_cast<std::int64_t>(sourceStart) + sourceExtent : sourceStart;
    const bool mirrored = (destExtent < 0) != (sourceExtent < 0);
    // The step truncated to 16.16, as pixman_double_to_fixed makes it.
    const std::int64_t unit = (sn << 16) / dn;
    Axis a;
    a.step = mirrored ? -unit : unit;
    const std::int64_t origin = (mirrored ? sLow + sn : sLow) << 16;
    // pixman: (m * (i + 0.5) + 0x8000) >> 16 in 16.16, i.e. for i = 0
    // (m * 0x8000 + 0x8000) >> 16 with an arithmetic shift.
    a.first = origin + ((a.step * 0x8000 + 0x8000) >> 16);
    return a;
}

inline int clampIndex(std::int64_t v, int n) { return v < 0 ? 0 : v >= n ? n - 1 : static_cast<int>(v); }
// The nearest source pixel of a position, as pixman's nearest filter picks
// it (a position exactly on an edge goes to the lower pixel).
inline int nearestIndex(std::int64_t pos, int n) { return clampIndex((pos - 1) >> 16, n); }

// A source row as BGRX words: 32-bit rows as they lie, 24-bit ones expanded
// into `scratch`.
const std::uint32_t* sourceRow(const DibRows& dib, int y, std::vector<std::uint32_t>& scratch) {
    const std::uint8_t* p = dib.row(y);
    if (dib.bpp == 32) return reinterpret_cast<const std::uint32_t*>(p);
    scratch.resize(static_cast<std::size_t>(dib.width));
    for (int x = 0; x < dib.width; ++x, p += 3) scratch[x] = p[0] | (p[1] << 8) | (p[2] << 16);
    return scratch.data();
}

// The weights of a column as the 16-bit pair (128 - w, w), low word first.
inline std::uint32_t weightPair(int w) { return (static_cast<std::uint32_t>(w) << 16) | (kOne - w); }

void horizontalRest(const std::uint32_t* src, const int* x1, const std::uint32_t* k, int i, int n, std::int16_t* out) {
    for (; i < n; ++i) {
        const std::uint32_t a = src[x1[i]], b = src[x1[i] + 1];
        const int w = static_cast<int>(k[i] >> 16);
        for (int c = 0; c < 4; ++c) {
            const int ca = (a >> (8 * c)) & 0xFF, cb = (b >> (8 * c)) & 0xFF;
            out[4 * i + c] = static_cast<std::int16_t>(ca * (kOne - w) + cb * w);
        }
    }
}

void verticalRest(const std::int16_t* h0, const std::int16_t* h1, int w, int i, int count, std::uint8_t* o) {
    for (; i < count; ++i) o[i] = static_cast<std::uint8_t>((h0[i] * (kOne - w) + h1[i] * w) >> (2 * kWeightBits));
}

// Horizontal pass of the bilinear filter: 16-bit sums a * (128 - w) + b * w
// per channel of each destination column, k holding each column's pair.
void horizontal(const std::uint32_t* src, const int* x1, const std::uint32_t* k, int n, std::int16_t* out) {
    int i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 2 <= n; i += 2) {
        // [a0 b0] [a1 b1] as pairs of neighbours, weights (128 - w, w) for
        // each channel: madd gives a * (128 - w) + b * w per channel.
        __m128i p0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + x1[i]));
        __m128i p1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + x1[i + 1]));
        // a0 a0 ... interleaving: bytes a0.b a0.g a0.r a0.x b0.b ... -> words
        p0 = _mm_unpacklo_epi8(p0, zero);  // a0(4 words) b0(4 words)
        p1 = _mm_unpacklo_epi8(p1, zero);
        // Pair a and b of each channel: (a.c, b.c) adjacent.
        const __m128i q0 = _mm_unpacklo_epi16(p0, _mm_srli_si128(p0, 8));
        const __m128i q1 = _mm_unpacklo_epi16(p1, _mm_srli_si128(p1, 8));
        const __m128i s0 = _mm_madd_epi16(q0, _mm_set1_epi32(static_cast<int>(k[i])));
        const __m128i s1 = _mm_madd_epi16(q1, _mm_set1_epi32(static_cast<int>(k[i + 1])));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), _mm_packs_epi32(s0, s1));
    }
#endif
    horizontalRest(src, x1, k, i, n, out);
}

// Vertical pass: (h0 * (128 - w) + h1 * w) >> 14, as bytes.
void vertical(const std::int16_t* h0, const std::int16_t* h1, int w, int n, std::uint32_t* out) {
    auto* o = reinterpret_cast<std::uint8_t*>(out);
    const int count = 4 * n;
    int i = 0;
#if defined(__SSE2__)
    const __m128i k = _mm_set1_epi32((w << 16) | (kOne - w));
    for (; i + 8 <= count; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h0 + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h1 + i));
        __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(a, b), k);
        __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(a, b), k);
        lo = _mm_srli_epi32(lo, 2 * kWeightBits);
        hi = _mm_srli_epi32(hi, 2 * kWeightBits);
        const __m128i words = _mm_packs_epi32(lo, hi);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o + i), _mm_packus_epi16(words, words));
    }
#endif
    verticalRest(h0, h1, w, i, count, o);
}

#if defined(ZT_STRETCH_AVX2)
// The same sums four columns a step.
__attribute__((target("avx2"))) void horizontalAvx2(const std::uint32_t* src, const int* x1, const std::uint32_t* k,
                                                    int n, std::int16_t* out) {
    int i = 0;
    const __m256i first = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
    const __m256i second = _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3);
    for (; i + 4 <= n; i += 4) {
        // Neighbour pairs of columns i, i + 1 (and i + 2, i + 3) as words,
        // one column a lane.
        __m128i p01 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + x1[i]));
        __m128i p23 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + x1[i + 2]));
        p01 = _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(p01), reinterpret_cast<const double*>(src + x1[i + 1])));
        p23 = _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(p23), reinterpret_cast<const double*>(src + x1[i + 3])));
        __m256i a = _mm256_cvtepu8_epi16(p01);
        __m256i b = _mm256_cvtepu8_epi16(p23);
        a = _mm256_unpacklo_epi16(a, _mm256_srli_si256(a, 8));
        b = _mm256_unpacklo_epi16(b, _mm256_srli_si256(b, 8));
        const __m256i weights = _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(k + i)));
        const __m256i sa = _mm256_madd_epi16(a, _mm256_permutevar8x32_epi32(weights, first));
        const __m256i sb = _mm256_madd_epi16(b, _mm256_permutevar8x32_epi32(weights, second));
        // Packing goes lane by lane (i, i + 2 | i + 1, i + 3): put in order.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(sa, sb), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), packed);
    }
    _mm256_zeroupper();
    horizontalRest(src, x1, k, i, n, out);
}

// The same bytes sixteen channels a step.
__attribute__((target("avx2"))) void verticalAvx2(const std::int16_t* h0, const std::int16_t* h1, int w, int n,
                                                  std::uint32_t* out) {
    auto* o = reinterpret_cast<std::uint8_t*>(out);
    const int count = 4 * n;
    int i = 0;
    const __m256i k = _mm256_set1_epi32(static_cast<int>(weightPair(w)));
    for (; i + 16 <= count; i += 16) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h0 + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h1 + i));
        const __m256i lo = _mm256_srli_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), k), 2 * kWeightBits);
        const __m256i hi = _mm256_srli_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), k), 2 * kWeightBits);
        const __m256i words = _mm256_packs_epi32(lo, hi);
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), _mm256_castsi256_si128(bytes));
    }
    // No vzeroupper reaches the caller's SSE code by itself.
    _mm256_zeroupper();
    verticalRest(h0, h1, w, i, count, o);
}
#endif

// The two passes, the widest form the processor runs chosen once; a
// non-empty ZT_NO_AVX2 keeps the SSE2 forms (to compare the two).
struct BilinearKernels {
    void (*horizontal)(const std::uint32_t*, const int*, const std::uint32_t*, int, std::int16_t*);
    void (*vertical)(const std::int16_t*, const std::int16_t*, int, int, std::uint32_t*);
};

BilinearKernels chooseBilinearKernels() {
#if defined(ZT_STRETCH_AVX2)
    const char* off = std::getenv("ZT_NO_AVX2");
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && !(off && *off)) return {horizontalAvx2, verticalAvx2};
#endif
    return {horizontal, vertical};
}

const BilinearKernels& bilinearKernels() {
    static const BilinearKernels kernels = chooseBilinearKernels();
    return kernels;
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
    const Axis ax = axisOf(destWidth, sourceX, sourceWidth);
    const Axis ay = axisOf(destHeight, sourceY, sourceHeight);
    // The destination spans, low edge first.
    const int dx0 = destWidth < 0 ? destX + destWidth : destX;
    const int dy0 = destHeight < 0 ? destY + destHeight : destY;
    const int dw = destWidth < 0 ? -destWidth : destWidth;
    const int dh = destHeight < 0 ? -destHeight : destHeight;
    const RECT whole{dx0, dy0, dx0 + dw, dy0 + dh};

    std::vector<std::uint32_t> scratch0, scratch1, rowOut, tmp;
    std::vector<int> xs;
    std::vector<std::uint32_t> wx;
    std::vector<std::int16_t> h0, h1;
    for (const RECT& k : c.clip) {
        RECT r;
        if (!c.clipRect(whole, k, &r)) continue;
        const int n = r.right - r.left;
        // Column tables for this clip rectangle: index i of it is
        // destination column r.left + i, column j of the span.
        const int j0 = r.left - c.origin.x - dx0;
        xs.resize(static_cast<std::size_t>(n));
        rowOut.resize(static_cast<std::size_t>(n));
        if (!bilinear) {
            for (int i = 0; i < n; ++i) xs[i] = nearestIndex(ax.at(j0 + i), dib.width);
            int lastSource = -1;
            const std::uint32_t* lastRow = nullptr;
            for (int y = r.top; y < r.bottom; ++y) {
                const int sy = nearestIndex(ay.at(y - c.origin.y - dy0), dib.height);
                if (sy != lastSource) {
                    const std::uint32_t* s = sourceRow(dib, sy, scratch0);
                    for (int i = 0; i < n; ++i) rowOut[i] = s[xs[i]];
                    lastSource = sy;
                    lastRow = rowOut.data();
                }
                emit(c, y, r.left, n, lastRow, rop, tmp);
            }
        } else {
            // A picture one pixel wide has no neighbour: the pair reads the
            // same pixel twice (x1 + 1 clamped by a padded row).
            wx.resize(static_cast<std::size_t>(n));
            const BilinearKernels& kernels = bilinearKernels();
            const int lastX = dib.width - 1;
            const bool padded = lastX == 0;
            for (int i = 0; i < n; ++i) {
                const std::int64_t p = ax.at(j0 + i) - 0x8000;
                const std::int64_t x1 = p >> 16;
                int w = static_cast<int>((p >> (16 - kWeightBits)) & (kOne - 1));
                int left = static_cast<int>(x1);
                if (x1 < 0) {
                    left = 0;
                    w = 0;
                } else if (x1 >= lastX) {
                    // The right neighbour lies past the edge: the last pixel
                    // alone, as the pair (last - 1, last) weighted wholly to
                    // its right, which keeps the pair load inside the row.
                    left = padded ? 0 : lastX - 1;
                    w = padded ? 0 : kOne;
                }
                xs[i] = left;
                wx[i] = weightPair(w);
            }
            h0.resize(4 * static_cast<std::size_t>(n));
            h1.resize(4 * static_cast<std::size_t>(n));
            const bool direct = c.bpp == 32 && rop == SRCCOPY;
            int have0 = -1, have1 = -1;  // source rows held in h0 and h1
            std::vector<std::uint32_t> pad;
            auto fill = [&](int sy, std::int16_t* out, std::vector<std::uint32_t>& scratch) {
                const std::uint32_t* s = sourceRow(dib, sy, scratch);
                if (padded) {
                    pad.assign(s, s + dib.width);
                    pad.push_back(pad.back());
                    s = pad.data();
                }
                kernels.horizontal(s, xs.data(), wx.data(), n, out);
            };
            for (int y = r.top; y < r.bottom; ++y) {
                const std::int64_t p = ay.at(y - c.origin.y - dy0) - 0x8000;
                const int w = static_cast<int>((p >> (16 - kWeightBits)) & (kOne - 1));
                const int top = clampIndex(p >> 16, dib.height);
                const int bottom = clampIndex((p >> 16) + 1, dib.height);
                // A row held already moves to its place: the source steps
                // down the rows, or up them when the destination's height
                // is negative.
                if ((have0 != top && have1 == top) || (have1 != bottom && have0 == bottom)) {
                    std::swap(h0, h1);
                    std::swap(have0, have1);
                }
                if (have0 != top) {
                    fill(top, h0.data(), scratch0);
                    have0 = top;
                }
                if (have1 != bottom) {
                    fill(bottom, h1.data(), scratch1);
                    have1 = bottom;
                }
                // A plain copy into 32 bits writes the canvas row itself.
                std::uint32_t* out = direct ? c.row32(y) + r.left : rowOut.data();
                kernels.vertical(h0.data(), h1.data(), (p >> 16) < 0 ? 0 : w, n, out);
                if (!direct) emit(c, y, r.left, n, out, rop, tmp);
            }
        }
        c.drawn();
    }
    return dh;
}

}  // namespace ztproc
