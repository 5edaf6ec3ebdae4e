// Internal to the platform layer: BMP files read into pixels (the pictures
// of module resources and LoadImageA's files), and those pixels made a DIB
// section. Exported from libztprocess.so for the layer's wrappers, its
// tests and the fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/graphics/gdi_handles.h"
#include "platform/process_wide/process_api.h"

namespace ztproc {

// A picture read from a BMP file: 24 bits a pixel (B, G, R), or 32 (B, G,
// R, X) when the file has 32; rows top-down without padding.
struct DecodedBitmap {
    int width = 0;
    int height = 0;
    int bpp = 24;
    bool topDown = false;  // how the file stored its rows
    std::vector<std::uint8_t> pixels;
};

// The most a side and the most in all that a BMP file may hold here.
inline constexpr int kBitmapFileMaxSide = 16384;
inline constexpr long long kBitmapFileMaxPixels = 1LL << 24;

// Reads a whole BMP file (the 14-byte file header first): the core, info,
// V4 and V5 headers; 1, 4, 8, 16, 24 and 32 bits a pixel; BI_RGB,
// BI_BITFIELDS, BI_RLE8 and BI_RLE4. False for anything else, and for a
// file shorter than its pixels: nothing is read outside [data, data + size).
ZTPROC_API bool readBitmapFile(const void* data, std::size_t size, DecodedBitmap* out);

// A DIB section of a BMP file's picture, in the file's orientation, scaled
// to cx x cy when they are not 0 (nearest pixel). Null with
// ERROR_INVALID_DATA when the bytes are no readable BMP.
ZTPROC_API HBITMAP bitmapFromFile(const void* data, std::size_t size, int cx, int cy);

}  // namespace ztproc
