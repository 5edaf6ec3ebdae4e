// The row kernels of the raw converter. The colour kernels come in three
// variants, AVX2, SSE2 and plain C++, which give the same bytes; the one the
// processor runs best is chosen once, the first time a kernel is asked for.
// The other kernels are plain loops written so that the compiler vectorises
// them, compiled for AVX2 and for the baseline and bound at load.
//
// Colour: ITU-R BT.601, video range (Y 16..235, Cb and Cr centred on 128),
// in fixed point with 16 fraction bits, nearest rounding and clipping to
// 0..255:
//   R = 1.164 (Y - 16) + 1.596 (Cr - 128)
//   G = 1.164 (Y - 16) - 0.392 (Cb - 128) - 0.813 (Cr - 128)
//   B = 1.164 (Y - 16) + 2.017 (Cb - 128)
// The vector variants multiply 16-bit samples by 16-bit factors into exact
// 32-bit sums (each coefficient split into a multiple of 4 or 8 of a
// 16-bit factor and a small rest), so they round exactly as the scalar one.
#pragma once

#include <cstdint>

namespace zt_raw {

// One row of `width` pixels of luma with its chroma at half the horizontal
// resolution (one Cb, Cr pair per two pixels, (width + 1) / 2 of each) into
// B, G, R bytes, or into 4-byte pixels whose fourth byte keeps what the row
// held (keepFourth) or becomes 0. Nothing is read or written beyond the
// row's pixels.
using Bgr24Row = void (*)(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int width, uint8_t* out);
using Bgr32Row = void (*)(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int width, uint8_t* out,
                          bool keepFourth);

struct ColourKernels {
    const char* name;  // "avx2", "sse2", "scalar"
    Bgr24Row toBgr24;
    Bgr32Row toBgr32;
};

// The variant this processor runs, chosen once.
const ColourKernels& colourKernels();
// Every variant this processor can run, the scalar one last; for the tests
// and the benchmark. Answers their number.
int colourKernelVariants(const ColourKernels** variants);

inline void toBgr24(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int width, uint8_t* out) {
    colourKernels().toBgr24(y, cb, cr, width, out);
}
inline void toBgr32(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int width, uint8_t* out, bool keepFourth) {
    colourKernels().toBgr32(y, cb, cr, width, out, keepFourth);
}

// One row of luma with half-width chroma into Y0 Cb Y1 Cr; an odd last pixel
// gets Y Cb (2 * width bytes in all).
void packYuy2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int width, uint8_t* out);

// out = (wa * a + (8 - wa) * b + 4) / 8 over n samples (wa in 0..8).
void blendRows(const uint8_t* a, const uint8_t* b, int wa, int n, uint8_t* out);

// B, G, R pixels into B, G, R, 0.
void expandBgr24(const uint8_t* in, int width, uint8_t* out);

}  // namespace zt_raw
