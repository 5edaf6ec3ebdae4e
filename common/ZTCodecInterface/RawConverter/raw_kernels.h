// The row kernels of the raw converter: plain loops over one picture row,
// written so that the compiler vectorises them. On x86-64 each is compiled
// twice, for AVX2 and for the baseline (SSE2), and the loader binds the one
// the processor runs once, when the module is loaded.
//
// Colour: ITU-R BT.601, video range (Y 16..235, Cb and Cr centred on 128),
// in 16-bit fixed point with nearest rounding and clipping to 0..255:
//   R = 1.164 (Y - 16) + 1.596 (Cr - 128)
//   G = 1.164 (Y - 16) - 0.392 (Cb - 128) - 0.813 (Cr - 128)
//   B = 1.164 (Y - 16) + 2.017 (Cb - 128)
#pragma once

#include <cstdint>

namespace zt_raw {

// The chroma share of R, G and B for one row of `width` pixels whose chroma
// comes at half the horizontal resolution (one Cb, Cr pair per two pixels).
// Each array holds width rounded up to even entries.
void chromaTerms(const uint8_t* cb, const uint8_t* cr, int width, int32_t* r, int32_t* g, int32_t* b);

// One row of luma with its chroma terms into B, G, R bytes.
void toBgr24(const uint8_t* y, const int32_t* r, const int32_t* g, const int32_t* b, int width, uint8_t* out);
// The same into 4-byte pixels; the fourth byte keeps what the row held
// (keepFourth) or becomes 0.
void toBgr32(const uint8_t* y, const int32_t* r, const int32_t* g, const int32_t* b, int width, uint8_t* out,
             bool keepFourth);

// One row of luma with half-width chroma into Y0 Cb Y1 Cr; an odd last pixel
// gets Y Cb (2 * width bytes in all).
void packYuy2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int width, uint8_t* out);

// out = (wa * a + (8 - wa) * b + 4) / 8 over n samples (wa in 0..8).
void blendRows(const uint8_t* a, const uint8_t* b, int wa, int n, uint8_t* out);

// B, G, R pixels into B, G, R, 0.
void expandBgr24(const uint8_t* in, int width, uint8_t* out);

}  // namespace zt_raw
