/*
 * Row kernels for packing, blending and widening pixels, each working on one row without state.
 * The restrict pointers require that output never overlaps input.
 */
#include "raw_kernels.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Builds each kernel twice and picks the version for the running processor when the program is
// loaded.
#define ZT_RAW_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define ZT_RAW_KERNEL
#endif

namespace zt_raw {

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
    // An odd last pixel gets luma and Cb but no Cr: width 5 writes 10 bytes.
    if (width & 1) {
        out[4 * pairs] = y[2 * pairs];
        out[4 * pairs + 1] = cb[pairs];
    }
}

ZT_RAW_KERNEL
void blendRows(const uint8_t* __restrict a, const uint8_t* __restrict b, int wa, int n, uint8_t* __restrict out) {
    // The weights sum to 8, and 4 rounds to nearest: wa 3 with 10 and 21 gives 139 >> 3 = 17.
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
