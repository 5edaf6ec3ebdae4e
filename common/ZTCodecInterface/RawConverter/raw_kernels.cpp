#include "raw_kernels.h"

#include <algorithm>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZT_RAW_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define ZT_RAW_KERNEL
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

}  // namespace

ZT_RAW_KERNEL
void chromaTerms(const uint8_t* __restrict cb, const uint8_t* __restrict cr, int width, int32_t* __restrict r,
                 int32_t* __restrict g, int32_t* __restrict b) {
    const int pairs = (width + 1) / 2;
    for (int i = 0; i < pairs; ++i) {
        const int32_t u = cb[i] - 128;
        const int32_t v = cr[i] - 128;
        // The rounding half is carried here, once per pair.
        const int32_t tr = kRV * v + kHalf;
        const int32_t tg = kHalf - kGU * u - kGV * v;
        const int32_t tb = kBU * u + kHalf;
        r[2 * i] = tr;
        r[2 * i + 1] = tr;
        g[2 * i] = tg;
        g[2 * i + 1] = tg;
        b[2 * i] = tb;
        b[2 * i + 1] = tb;
    }
}

ZT_RAW_KERNEL
void toBgr24(const uint8_t* __restrict y, const int32_t* __restrict r, const int32_t* __restrict g,
             const int32_t* __restrict b, int width, uint8_t* __restrict out) {
    for (int x = 0; x < width; ++x) {
        const int32_t l = (y[x] - 16) * kY;
        out[3 * x] = clip(l + b[x]);
        out[3 * x + 1] = clip(l + g[x]);
        out[3 * x + 2] = clip(l + r[x]);
    }
}

ZT_RAW_KERNEL
void toBgr32(const uint8_t* __restrict y, const int32_t* __restrict r, const int32_t* __restrict g,
             const int32_t* __restrict b, int width, uint8_t* __restrict out, bool keepFourth) {
    if (keepFourth) {
        for (int x = 0; x < width; ++x) {
            const int32_t l = (y[x] - 16) * kY;
            out[4 * x] = clip(l + b[x]);
            out[4 * x + 1] = clip(l + g[x]);
            out[4 * x + 2] = clip(l + r[x]);
        }
    } else {
        for (int x = 0; x < width; ++x) {
            const int32_t l = (y[x] - 16) * kY;
            out[4 * x] = clip(l + b[x]);
            out[4 * x + 1] = clip(l + g[x]);
            out[4 * x + 2] = clip(l + r[x]);
            out[4 * x + 3] = 0;
        }
    }
}

ZT_RAW_KERNEL
void packYuy2(const uint8_t* __restrict y, const uint8_t* __restrict cb, const uint8_t* __restrict cr, int width,
              uint8_t* __restrict out) {
    const int pairs = width / 2;
    for (int i = 0; i < pairs; ++i) {
        out[4 * i] = y[2 * i];
        out[4 * i + 1] = cb[i];
        out[4 * i + 2] = y[2 * i + 1];
        out[4 * i + 3] = cr[i];
    }
    if (width & 1) {
        out[4 * pairs] = y[2 * pairs];
        out[4 * pairs + 1] = cb[pairs];
    }
}

ZT_RAW_KERNEL
void blendRows(const uint8_t* __restrict a, const uint8_t* __restrict b, int wa, int n, uint8_t* __restrict out) {
    const int wb = 8 - wa;
    for (int i = 0; i < n; ++i) out[i] = static_cast<uint8_t>((wa * a[i] + wb * b[i] + 4) >> 3);
}

ZT_RAW_KERNEL
void expandBgr24(const uint8_t* __restrict in, int width, uint8_t* __restrict out) {
    for (int x = 0; x < width; ++x) {
        out[4 * x] = in[3 * x];
        out[4 * x + 1] = in[3 * x + 1];
        out[4 * x + 2] = in[3 * x + 2];
        out[4 * x + 3] = 0;
    }
}

}  // namespace zt_raw
