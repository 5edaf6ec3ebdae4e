// The synthetic pictures of the host tests' decoder plug-in: every sample
// follows from its position in the whole (progressive) picture and the
// coded picture's sequence number, so the tests compute what each picture,
// field and converted frame must hold.
#pragma once

#include <cstdint>

namespace synth {

// A bitstream with this picture type makes the decoder answer
// ZTCI_RET_PREROLL without writing anything.
inline constexpr uint32_t kPrerollPicture = 99;

inline uint8_t luma(unsigned x, unsigned y, unsigned seed) { return static_cast<uint8_t>(2 * x + y + 7 * seed); }
// Chroma planes of half width and half height, at chroma position (cx, cy).
inline uint8_t chromaU(unsigned cx, unsigned cy, unsigned seed) {
    return static_cast<uint8_t>(cx + 2 * cy + 3 * seed + 64);
}
inline uint8_t chromaV(unsigned cx, unsigned cy, unsigned seed) {
    return static_cast<uint8_t>(3 * cx + cy + 5 * seed + 128);
}

}  // namespace synth
