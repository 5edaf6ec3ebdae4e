// Internal to the platform layer: scaling of 32-bit pixels (four 8-bit
// channels each), nearest or bilinear at pixel centres, for Direct3D's
// StretchRect and Present: the positions and weights of GDI's StretchDIBits.
//
// Positions are 16.16 fixed point, computed the way pixman computes them
// for an affine scale (each destination centre i + 0.5 times the step,
// rounded, plus the origin), so that the nearest mode picks the very pixels
// pixman's nearest filter picks under the same transform, and the bilinear
// mode uses pixman's 7-bit weights (x - 0.5, clamped at the picture's
// edges). The hot loops are plain row loops over precomputed column tables.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#define ZT_SCALE_AVX2 1
#endif

namespace zt_platform::scale {

inline constexpr int kWeightBits = 7;
inline constexpr int kOne = 1 << kWeightBits;

// One axis of the mapping: destination pixel i (0 at the low edge of the
// destination span) samples source position first + i * step (16.16).
struct Axis {
    std::int64_t first = 0;
    std::int64_t step = 0;
    std::int64_t at(int i) const { return first + step * i; }
};

// The axis from a destination extent onto the source span starting at
// sourceStart, both signed; mirrored exactly when the signs differ.
inline Axis axisOf(int destExtent, int sourceStart, int sourceExtent) {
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

// A column's weights as the word pair (128 - w, w), low word first.
inline std::uint32_t weightPair(int w) {
    return (static_cast<std::uint32_t>(w) << 16) | static_cast<std::uint32_t>(kOne - w);
}

// Horizontal pass of the bilinear filter: 16-bit sums a * (128 - w) + b * w
// per channel of each destination column i, pairs[i] holding its weights.
inline void horizontalRest(const std::uint32_t* src, const int* x1, const std::uint32_t* pairs, int i, int n,
                           std::int16_t* out) {
    for (; i < n; ++i) {
        const std::uint32_t a = src[x1[i]], b = src[x1[i] + 1];
        const int w = static_cast<int>(pairs[i] >> 16);
        for (int c = 0; c < 4; ++c) {
            const int ca = (a >> (8 * c)) & 0xFF, cb = (b >> (8 * c)) & 0xFF;
            out[4 * i + c] = static_cast<std::int16_t>(ca * (kOne - w) + cb * w);
        }
    }
}

inline void horizontalPass(const std::uint32_t* src, const int* x1, const std::uint32_t* pairs, int n,
                           std::int16_t* out) {
    int i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    // Column i's pair [a b] as words (a.c, b.c) adjacent per channel, times
    // (128 - w, w): madd gives a * (128 - w) + b * w per channel.
    const auto sums = [&](int at) {
        const __m128i p = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + x1[at])), zero);
        const __m128i q = _mm_unpacklo_epi16(p, _mm_srli_si128(p, 8));
        return _mm_madd_epi16(q, _mm_set1_epi32(static_cast<int>(pairs[at])));
    };
    for (; i + 2 <= n; i += 2)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), _mm_packs_epi32(sums(i), sums(i + 1)));
#endif
    horizontalRest(src, x1, pairs, i, n, out);
}

// Vertical pass: (h0 * (128 - w) + h1 * w) >> 14, as bytes.
inline void verticalRest(const std::int16_t* h0, const std::int16_t* h1, int w, int i, int count, std::uint8_t* o) {
    for (; i < count; ++i) o[i] = static_cast<std::uint8_t>((h0[i] * (kOne - w) + h1[i] * w) >> (2 * kWeightBits));
}

inline void verticalPass(const std::int16_t* h0, const std::int16_t* h1, int w, int n, std::uint32_t* out) {
    auto* o = reinterpret_cast<std::uint8_t*>(out);
    const int count = 4 * n;
    int i = 0;
#if defined(__SSE2__)
    const __m128i k = _mm_set1_epi32(static_cast<int>(weightPair(w)));
    const auto eight = [&](int at) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h0 + at));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h1 + at));
        const __m128i lo = _mm_srli_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), k), 2 * kWeightBits);
        const __m128i hi = _mm_srli_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), k), 2 * kWeightBits);
        return _mm_packs_epi32(lo, hi);
    };
    for (; i + 16 <= count; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), _mm_packus_epi16(eight(i), eight(i + 8)));
#endif
    verticalRest(h0, h1, w, i, count, o);
}

#if defined(ZT_SCALE_AVX2)
// The same sums four columns a step.
__attribute__((target("avx2"))) inline void horizontalPassAvx2(const std::uint32_t* src, const int* x1,
                                                               const std::uint32_t* pairs, int n, std::int16_t* out) {
    int i = 0;
    const __m256i first = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
    const __m256i second = _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3);
    for (; i + 4 <= n; i += 4) {
        // The pairs of columns i and i + 1 (and i + 2, i + 3) as words, one
        // column a lane, each channel's a and b adjacent.
        const auto pair = [&](int at) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + x1[at])); };
        const __m128i p01 = _mm_unpacklo_epi64(pair(i), pair(i + 1));
        const __m128i p23 = _mm_unpacklo_epi64(pair(i + 2), pair(i + 3));
        __m256i a = _mm256_cvtepu8_epi16(p01);
        __m256i b = _mm256_cvtepu8_epi16(p23);
        a = _mm256_unpacklo_epi16(a, _mm256_srli_si256(a, 8));
        b = _mm256_unpacklo_epi16(b, _mm256_srli_si256(b, 8));
        const __m256i k = _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs + i)));
        const __m256i sa = _mm256_madd_epi16(a, _mm256_permutevar8x32_epi32(k, first));
        const __m256i sb = _mm256_madd_epi16(b, _mm256_permutevar8x32_epi32(k, second));
        // Packing goes lane by lane (i, i + 2 | i + 1, i + 3): put in order.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i),
                            _mm256_permute4x64_epi64(_mm256_packs_epi32(sa, sb), 0xD8));
    }
    _mm256_zeroupper();
    horizontalRest(src, x1, pairs, i, n, out);
}

// Sixteen channels of the vertical pass as words, in order within each lane.
__attribute__((target("avx2"))) inline __m256i verticalWordsAvx2(const std::int16_t* h0, const std::int16_t* h1,
                                                                 __m256i k, int at) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h0 + at));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h1 + at));
    const __m256i lo = _mm256_srli_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), k), 2 * kWeightBits);
    const __m256i hi = _mm256_srli_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), k), 2 * kWeightBits);
    return _mm256_packs_epi32(lo, hi);
}

// The same bytes thirty-two channels a step.
__attribute__((target("avx2"))) inline void verticalPassAvx2(const std::int16_t* h0, const std::int16_t* h1, int w,
                                                             int n, std::uint32_t* out) {
    auto* o = reinterpret_cast<std::uint8_t*>(out);
    const int count = 4 * n;
    int i = 0;
    const __m256i k = _mm256_set1_epi32(static_cast<int>(weightPair(w)));
    for (; i + 32 <= count; i += 32) {
        // Bytes of lanes (0..7 | 16..23 | 8..15 | 24..31): put in order.
        const __m256i bytes =
            _mm256_packus_epi16(verticalWordsAvx2(h0, h1, k, i), verticalWordsAvx2(h0, h1, k, i + 16));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + i), _mm256_permute4x64_epi64(bytes, 0xD8));
    }
    _mm256_zeroupper();
    verticalRest(h0, h1, w, i, count, o);
}
#endif

// The two passes, the widest form the processor runs, chosen once; a
// non-empty ZT_NO_AVX2 keeps the SSE2 forms (to compare the two).
struct BilinearPasses {
    void (*horizontal)(const std::uint32_t*, const int*, const std::uint32_t*, int, std::int16_t*);
    void (*vertical)(const std::int16_t*, const std::int16_t*, int, int, std::uint32_t*);
};

inline const BilinearPasses& bilinearPasses() {
    static const BilinearPasses passes = [] {
#if defined(ZT_SCALE_AVX2)
        const char* off = std::getenv("ZT_NO_AVX2");
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2") && !(off && *off))
            return BilinearPasses{horizontalPassAvx2, verticalPassAvx2};
#endif
        return BilinearPasses{horizontalPass, verticalPass};
    }();
    return passes;
}

// Scales a source picture of sourceWidth x sourceHeight through the two
// axes into destination rows [rowBegin, rowEnd) and columns
// [column, column + n) of the destination span (both counted from the
// span's low edge). sourceRow(y) answers row y of the source as 32-bit
// words (valid until the next call for another row); targetRow(row)
// answers where that destination row's n words go, or null for a buffer of
// the scaler's own; emit(row, words) then takes each finished row from
// where it went.
template <class SourceRow, class TargetRow, class Emit>
void scaleRows(int sourceWidth, int sourceHeight, const Axis& ax, const Axis& ay, bool bilinear, int column, int n,
               int rowBegin, int rowEnd, SourceRow&& sourceRow, TargetRow&& targetRow, Emit&& emit) {
    std::vector<int> xs(static_cast<std::size_t>(n));
    std::vector<std::uint32_t> buffer(static_cast<std::size_t>(n));
    const auto rowOutOf = [&](int y) {
        std::uint32_t* t = targetRow(y);
        return t ? t : buffer.data();
    };
    if (!bilinear) {
        for (int i = 0; i < n; ++i) xs[i] = nearestIndex(ax.at(column + i), sourceWidth);
        int lastSource = -1;
        const std::uint32_t* last = nullptr;
        for (int y = rowBegin; y < rowEnd; ++y) {
            const int sy = nearestIndex(ay.at(y), sourceHeight);
            std::uint32_t* rowOut = rowOutOf(y);
            if (sy != lastSource || rowOut != last) {
                // A row already made is copied rather than picked again.
                if (sy == lastSource) {
                    std::copy(last, last + n, rowOut);
                } else {
                    const std::uint32_t* s = sourceRow(sy);
                    for (int i = 0; i < n; ++i) rowOut[i] = s[xs[i]];
                }
                lastSource = sy;
                last = rowOut;
            }
            emit(y, rowOut);
        }
        return;
    }
    // A picture one pixel wide has no neighbour: the pair reads the same
    // pixel twice (x1 + 1 clamped by a padded row).
    std::vector<std::uint32_t> wx(static_cast<std::size_t>(n));
    const BilinearPasses& passes = bilinearPasses();
    const int lastX = sourceWidth - 1;
    const bool padded = lastX == 0;
    for (int i = 0; i < n; ++i) {
        const std::int64_t p = ax.at(column + i) - 0x8000;
        const std::int64_t x1 = p >> 16;
        int w = static_cast<int>((p >> (16 - kWeightBits)) & (kOne - 1));
        int left = static_cast<int>(x1);
        if (x1 < 0) {
            left = 0;
            w = 0;
        } else if (x1 >= lastX) {
            // The right neighbour lies past the edge: the last pixel alone,
            // as the pair (last - 1, last) weighted wholly to its right,
            // which keeps the pair load inside the row.
            left = padded ? 0 : lastX - 1;
            w = padded ? 0 : kOne;
        }
        xs[i] = left;
        wx[i] = weightPair(w);
    }
    std::vector<std::int16_t> h0(4 * static_cast<std::size_t>(n)), h1(4 * static_cast<std::size_t>(n));
    int have0 = -1, have1 = -1;  // source rows held in h0 and h1
    std::vector<std::uint32_t> pad;
    auto fill = [&](int sy, std::int16_t* out) {
        const std::uint32_t* s = sourceRow(sy);
        if (padded) {
            pad.assign(s, s + sourceWidth);
            pad.push_back(pad.back());
            s = pad.data();
        }
        passes.horizontal(s, xs.data(), wx.data(), n, out);
    };
    for (int y = rowBegin; y < rowEnd; ++y) {
        const std::int64_t p = ay.at(y) - 0x8000;
        const int w = static_cast<int>((p >> (16 - kWeightBits)) & (kOne - 1));
        const int top = clampIndex(p >> 16, sourceHeight);
        const int bottom = clampIndex((p >> 16) + 1, sourceHeight);
        // A row held already moves to its place: the source steps down the
        // rows, or up them when the destination's extent is negative.
        if ((have0 != top && have1 == top) || (have1 != bottom && have0 == bottom)) {
            std::swap(h0, h1);
            std::swap(have0, have1);
        }
        if (have0 != top) {
            fill(top, h0.data());
            have0 = top;
        }
        if (have1 != bottom) {
            fill(bottom, h1.data());
            have1 = bottom;
        }
        std::uint32_t* rowOut = rowOutOf(y);
        passes.vertical(h0.data(), h1.data(), (p >> 16) < 0 ? 0 : w, n, rowOut);
        emit(y, rowOut);
    }
}

// As above, every row made in the scaler's own buffer.
template <class SourceRow, class Emit>
void scaleRows(int sourceWidth, int sourceHeight, const Axis& ax, const Axis& ay, bool bilinear, int column, int n,
               int rowBegin, int rowEnd, SourceRow&& sourceRow, Emit&& emit) {
    scaleRows(
        sourceWidth, sourceHeight, ax, ay, bilinear, column, n, rowBegin, rowEnd, sourceRow,
        [](int) -> std::uint32_t* { return nullptr; }, emit);
}

}  // namespace zt_platform::scale
