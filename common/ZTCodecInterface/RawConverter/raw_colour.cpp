// The colour kernels of raw_kernels.h: one scalar definition of the
// arithmetic, and its AVX2 and SSE2 forms, which give the same bytes.
#include <algorithm>
#include <cstring>

#include "raw_kernels.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZT_RAW_X86 1
#include <immintrin.h>
#endif

namespace zt_raw {

namespace {

constexpr int kShift = 16;
constexpr int32_t kHalf = 1 << (kShift - 1);
// The matrix in 1/65536 steps, each the nearest to the coefficient.
constexpr int32_t kY = 76284;    // 1.164
constexpr int32_t kRV = 104595;  // 1.596
constexpr int32_t kGU = 25690;   // 0.392
constexpr int32_t kGV = 53281;   // 0.813
constexpr int32_t kBU = 132186;  // 2.017

inline uint8_t clip(int32_t v) { return static_cast<uint8_t>(std::clamp(v >> kShift, 0, 255)); }

// One pixel: the definition every variant keeps to.
inline void pixel(int y, int cb, int cr, uint8_t* out) {
    const int32_t l = (y - 16) * kY;
    const int32_t u = cb - 128, v = cr - 128;
    out[0] = clip(l + kBU * u + kHalf);
    out[1] = clip(l + kHalf - kGU * u - kGV * v);
    out[2] = clip(l + kRV * v + kHalf);
}

void bgr24Scalar(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int width, uint8_t* out) {
    for (int x = 0; x < width; ++x) pixel(y[x], cb[x / 2], cr[x / 2], out + 3 * x);
}

void bgr32Scalar(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int width, uint8_t* out, bool keepFourth) {
    for (int x = 0; x < width; ++x) {
        pixel(y[x], cb[x / 2], cr[x / 2], out + 4 * x);
        if (!keepFourth) out[4 * x + 3] = 0;
    }
}

#ifdef ZT_RAW_X86

// The split coefficients: 16-bit factors of the samples scaled by 4 or 8
// (L4 = 4 (Y - 16), V4 = 4 (Cr - 128), U8 = 8 (Cb - 128)) and the rests on
// the plain U, V pair, each pair as one 32-bit word (low half first):
//   kY  = 4 x 19071           kRV = 4 x 26148 + 3
//   kGV = 4 x 13320 + 1       kBU = 8 x 16523 + 2
static_assert(kY == 4 * 19071 && kRV == 4 * 26148 + 3 && kGV == 4 * 13320 + 1 && kBU == 8 * 16523 + 2);
constexpr int32_t pairOf(int lo, int hi) {
    return static_cast<int32_t>((static_cast<uint32_t>(hi & 0xFFFF) << 16) | static_cast<uint32_t>(lo & 0xFFFF));
}
constexpr int32_t kPairRLV = pairOf(19071, 26148);  // (L4, V4)
constexpr int32_t kPairRUV = pairOf(0, 3);          // (U, V)
constexpr int32_t kPairGLV = pairOf(19071, -13320);
constexpr int32_t kPairGUV = pairOf(-kGU, -1);
constexpr int32_t kPairBLU = pairOf(19071, 16523);  // (L4, U8)
constexpr int32_t kPairBUV = pairOf(2, 0);

// ---- AVX2: 16 pixels a step -------------------------------------------------

// One colour of 16 pixels from their (luma, chroma) and (U, V) pairs as
// 16-bit words in pixel order, clipped to 0..255.
__attribute__((target("avx2"))) inline __m256i channel16(__m256i aLo, __m256i aHi, __m256i uvLo, __m256i uvHi,
                                                         int32_t pa, int32_t pb) {
    const __m256i ka = _mm256_set1_epi32(pa), kb = _mm256_set1_epi32(pb), half = _mm256_set1_epi32(kHalf);
    const __m256i lo = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(aLo, ka), _mm256_madd_epi16(uvLo, kb)), half), kShift);
    const __m256i hi = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(aHi, ka), _mm256_madd_epi16(uvHi, kb)), half), kShift);
    return _mm256_min_epi16(_mm256_max_epi16(_mm256_packs_epi32(lo, hi), _mm256_setzero_si256()),
                            _mm256_set1_epi16(255));
}

// The B, G, R values of 16 pixels as 16-bit words in pixel order, clipped.
__attribute__((target("avx2"))) inline void colours16(const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                                                      __m256i& b, __m256i& g, __m256i& r) {
    const __m128i y8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
    const __m128i cb8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb));
    const __m128i cr8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr));
    const __m256i l4 = _mm256_slli_epi16(_mm256_sub_epi16(_mm256_cvtepu8_epi16(y8), _mm256_set1_epi16(16)), 2);
    const __m256i u = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(cb8, cb8)), _mm256_set1_epi16(128));
    const __m256i v = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(cr8, cr8)), _mm256_set1_epi16(128));
    const __m256i v4 = _mm256_slli_epi16(v, 2), u8 = _mm256_slli_epi16(u, 3);
    // Pairs within each 128-bit lane: lo holds pixels 0-3 and 8-11, hi 4-7
    // and 12-15; packing lo with hi puts them back in order.
    const __m256i lvLo = _mm256_unpacklo_epi16(l4, v4), lvHi = _mm256_unpackhi_epi16(l4, v4);
    const __m256i luLo = _mm256_unpacklo_epi16(l4, u8), luHi = _mm256_unpackhi_epi16(l4, u8);
    const __m256i uvLo = _mm256_unpacklo_epi16(u, v), uvHi = _mm256_unpackhi_epi16(u, v);
    r = channel16(lvLo, lvHi, uvLo, uvHi, kPairRLV, kPairRUV);
    g = channel16(lvLo, lvHi, uvLo, uvHi, kPairGLV, kPairGUV);
    b = channel16(luLo, luHi, uvLo, uvHi, kPairBLU, kPairBUV);
}

// 16 pixels as B, G, R, 0 words: lo holds pixels 0-3 and 8-11, hi 4-7 and
// 12-15 (the lanes of unpacking).
__attribute__((target("avx2"))) inline void bgrx16(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, __m256i& lo,
                                                   __m256i& hi) {
    __m256i b, g, r;
    colours16(y, cb, cr, b, g, r);
    const __m256i bg = _mm256_or_si256(b, _mm256_slli_epi16(g, 8));
    lo = _mm256_unpacklo_epi16(bg, r);
    hi = _mm256_unpackhi_epi16(bg, r);
}

__attribute__((target("avx2"))) void bgr32Avx2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int width,
                                               uint8_t* out, bool keepFourth) {
    int x = 0;
    const __m256i fourth = _mm256_set1_epi32(static_cast<int32_t>(0xFF000000u));
    for (; x + 16 <= width; x += 16) {
        __m256i lo, hi;
        bgrx16(y + x, cb + x / 2, cr + x / 2, lo, hi);
        __m256i first = _mm256_permute2x128_si256(lo, hi, 0x20);
        __m256i second = _mm256_permute2x128_si256(lo, hi, 0x31);
        __m256i* dst = reinterpret_cast<__m256i*>(out + 4 * x);
        if (keepFourth) {
            first = _mm256_or_si256(first, _mm256_and_si256(_mm256_loadu_si256(dst), fourth));
            second = _mm256_or_si256(second, _mm256_and_si256(_mm256_loadu_si256(dst + 1), fourth));
        }
        _mm256_storeu_si256(dst, first);
        _mm256_storeu_si256(dst + 1, second);
    }
    // Upper halves cleared before the scalar tail: the compiler puts no
    // vzeroupper before a tail call, and every SSE instruction the caller
    // ran afterwards (a stretch of the picture, say) would pay for them.
    _mm256_zeroupper();
    bgr32Scalar(y + x, cb + x / 2, cr + x / 2, width - x, out + 4 * x, keepFourth);
}

__attribute__((target("avx2"))) void bgr24Avx2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int width,
                                               uint8_t* out) {
    // Four pixels of a lane into its first 12 bytes.
    const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8,
                                          9, 10, 12, 13, 14, -1, -1, -1, -1);
    int x = 0;
    // Each 16-byte store writes 4 bytes beyond its 12, which the next store
    // (or the rest of the row) overwrites: the last one must stay in the row.
    for (; x + 18 <= width; x += 16) {
        __m256i lo, hi;
        bgrx16(y + x, cb + x / 2, cr + x / 2, lo, hi);
        lo = _mm256_shuffle_epi8(lo, pack);
        hi = _mm256_shuffle_epi8(hi, pack);
        uint8_t* dst = out + 3 * x;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(lo));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 12), _mm256_castsi256_si128(hi));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 24), _mm256_extracti128_si256(lo, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 36), _mm256_extracti128_si256(hi, 1));
    }
    _mm256_zeroupper();
    bgr24Scalar(y + x, cb + x / 2, cr + x / 2, width - x, out + 3 * x);
}

// ---- SSE2: 8 pixels a step --------------------------------------------------

inline __m128i channel8(__m128i aLo, __m128i aHi, __m128i uvLo, __m128i uvHi, int32_t pa, int32_t pb) {
    const __m128i ka = _mm_set1_epi32(pa), kb = _mm_set1_epi32(pb), half = _mm_set1_epi32(kHalf);
    const __m128i l =
        _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(aLo, ka), _mm_madd_epi16(uvLo, kb)), half), kShift);
    const __m128i h =
        _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(aHi, ka), _mm_madd_epi16(uvHi, kb)), half), kShift);
    return _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(l, h), _mm_setzero_si128()), _mm_set1_epi16(255));
}

inline void bgrx8(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, __m128i& lo, __m128i& hi) {
    const __m128i zero = _mm_setzero_si128();
    int32_t cbWord, crWord;
    std::memcpy(&cbWord, cb, 4);
    std::memcpy(&crWord, cr, 4);
    const __m128i cb8 = _mm_cvtsi32_si128(cbWord), cr8 = _mm_cvtsi32_si128(crWord);
    const __m128i y16 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y)), zero);
    const __m128i l4 = _mm_slli_epi16(_mm_sub_epi16(y16, _mm_set1_epi16(16)), 2);
    const __m128i u = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_unpacklo_epi8(cb8, cb8), zero), _mm_set1_epi16(128));
    const __m128i v = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_unpacklo_epi8(cr8, cr8), zero), _mm_set1_epi16(128));
    const __m128i v4 = _mm_slli_epi16(v, 2), u8 = _mm_slli_epi16(u, 3);
    const __m128i lvLo = _mm_unpacklo_epi16(l4, v4), lvHi = _mm_unpackhi_epi16(l4, v4);
    const __m128i luLo = _mm_unpacklo_epi16(l4, u8), luHi = _mm_unpackhi_epi16(l4, u8);
    const __m128i uvLo = _mm_unpacklo_epi16(u, v), uvHi = _mm_unpackhi_epi16(u, v);
    const __m128i r = channel8(lvLo, lvHi, uvLo, uvHi, kPairRLV, kPairRUV);
    const __m128i g = channel8(lvLo, lvHi, uvLo, uvHi, kPairGLV, kPairGUV);
    const __m128i b = channel8(luLo, luHi, uvLo, uvHi, kPairBLU, kPairBUV);
    const __m128i bg = _mm_or_si128(b, _mm_slli_epi16(g, 8));
    lo = _mm_unpacklo_epi16(bg, r);
    hi = _mm_unpackhi_epi16(bg, r);
}

void bgr32Sse2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int width, uint8_t* out, bool keepFourth) {
    int x = 0;
    const __m128i fourth = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
    for (; x + 8 <= width; x += 8) {
        __m128i lo, hi;
        bgrx8(y + x, cb + x / 2, cr + x / 2, lo, hi);
        __m128i* dst = reinterpret_cast<__m128i*>(out + 4 * x);
        if (keepFourth) {
            lo = _mm_or_si128(lo, _mm_and_si128(_mm_loadu_si128(dst), fourth));
            hi = _mm_or_si128(hi, _mm_and_si128(_mm_loadu_si128(dst + 1), fourth));
        }
        _mm_storeu_si128(dst, lo);
        _mm_storeu_si128(dst + 1, hi);
    }
    bgr32Scalar(y + x, cb + x / 2, cr + x / 2, width - x, out + 4 * x, keepFourth);
}

void bgr24Sse2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int width, uint8_t* out) {
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        alignas(16) uint8_t px[32];
        __m128i lo, hi;
        bgrx8(y + x, cb + x / 2, cr + x / 2, lo, hi);
        _mm_store_si128(reinterpret_cast<__m128i*>(px), lo);
        _mm_store_si128(reinterpret_cast<__m128i*>(px + 16), hi);
        uint8_t* dst = out + 3 * x;
        for (int i = 0; i < 8; ++i) {
            dst[3 * i] = px[4 * i];
            dst[3 * i + 1] = px[4 * i + 1];
            dst[3 * i + 2] = px[4 * i + 2];
        }
    }
    bgr24Scalar(y + x, cb + x / 2, cr + x / 2, width - x, out + 3 * x);
}

#endif  // ZT_RAW_X86

const ColourKernels kScalar{"scalar", bgr24Scalar, bgr32Scalar};
#ifdef ZT_RAW_X86
const ColourKernels kAvx2{"avx2", bgr24Avx2, bgr32Avx2};
const ColourKernels kSse2{"sse2", bgr24Sse2, bgr32Sse2};
#endif

}  // namespace

int colourKernelVariants(const ColourKernels** variants) {
    int n = 0;
#ifdef ZT_RAW_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) variants[n++] = &kAvx2;
    variants[n++] = &kSse2;
#endif
    variants[n++] = &kScalar;
    return n;
}

const ColourKernels& colourKernels() {
    static const ColourKernels& chosen = []() -> const ColourKernels& {
        const ColourKernels* variants[3];
        colourKernelVariants(variants);
        return *variants[0];
    }();
    return chosen;
}

}  // namespace zt_raw
