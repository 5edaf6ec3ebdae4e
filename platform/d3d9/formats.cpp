// Pixel formats in their memory layouts (little-endian words, rows rounded
// up to 4 bytes) and their 8-bit ARGB form for copies between formats.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/d3d9/d3d9_internal.h"

namespace zt_platform::d3d9 {

namespace {

// Converts runs of pixels between their stored layouts and 32-bit ARGB, so that a copy between two
// formats is one readArgb and one writeArgb instead of a converter for each pair. Both work on n
// pixels within one row and check no bounds; the caller keeps the run inside the image. fillArgb
// converts one row through writeArgb and repeats its bytes. The packed YUV formats can be read but
// not written, so writeArgb returns false for them.
constexpr FormatInfo kFormats[] = {
    {D3DFMT_L8, 1, false, 8, 0, 0, 0},       {D3DFMT_YUY2, 2, true, 8, 8, 8, 0},
    {D3DFMT_UYVY, 2, true, 8, 8, 8, 0},      {D3DFMT_R8G8B8, 3, false, 8, 8, 8, 0},
    {D3DFMT_X8R8G8B8, 4, false, 8, 8, 8, 0}, {D3DFMT_A8R8G8B8, 4, false, 8, 8, 8, 8},
    {D3DFMT_X8B8G8R8, 4, false, 8, 8, 8, 0}, {D3DFMT_A2R10G10B10, 4, false, 10, 10, 10, 2},
    {D3DFMT_A1R5G5B5, 2, false, 5, 5, 5, 1}, {D3DFMT_X1R5G5B5, 2, false, 5, 5, 5, 0},
    {D3DFMT_R5G6B5, 2, false, 5, 6, 5, 0},
};

// n bits from 8 and back, rounded to nearest.
std::uint32_t narrow(std::uint32_t c, int bits) { return (c * ((1u << bits) - 1) + 127) / 255; }
// Adding half the divisor rounds to nearest, and a value survives widening and narrowing again:
// 5-bit 16 widens to 4095 / 31 = 132, and narrow gives 4219 / 255 = 16.
std::uint32_t widen(std::uint32_t c, int bits) {
    const std::uint32_t max = (1u << bits) - 1;
    return (c * 255 + max / 2) / max;
}

// Expects v from 0 to 1, as the cast does not clamp; 0.5 becomes 128.
std::uint8_t byteOf(float v) { return static_cast<std::uint8_t>(v * 255.0f + 0.5f); }

}  // namespace

// The result points into the static table, so it stays valid and is not to be freed; null means an
// unknown format.
const FormatInfo* formatInfo(D3DFORMAT format) {
    for (const FormatInfo& f : kFormats)
        if (f.format == format) return &f;
    return nullptr;
}

bool isRenderTargetFormat(D3DFORMAT format) {
    switch (format) {
        case D3DFMT_A2R10G10B10:
        case D3DFMT_A8R8G8B8:
        case D3DFMT_X8R8G8B8:
        case D3DFMT_A1R5G5B5:
        case D3DFMT_X1R5G5B5:
        case D3DFMT_R5G6B5: return true;
        default: return false;
    }
}

// Only X8R8G8B8 and A8R8G8B8 are accepted both here and as render targets.
bool isTextureFormat(D3DFORMAT format) {
    switch (format) {
        case D3DFMT_L8:
        case D3DFMT_YUY2:
        case D3DFMT_UYVY:
        case D3DFMT_R8G8B8:
        case D3DFMT_X8R8G8B8:
        case D3DFMT_A8R8G8B8:
        case D3DFMT_X8B8G8R8: return true;
        default: return false;
    }
}

bool Image::allocate(D3DFORMAT f, int w, int h) {
    const FormatInfo* info = formatInfo(f);
    // Checked before any member changes, so a refused call leaves the image as it was. The size
    // limit also bounds the arithmetic: at 4 bytes a pixel, 16384 pixels make a row of 65536
    // bytes.
    if (!info || w <= 0 || h <= 0 || w > 16384 || h > 16384) return false;
    format = f;
    width = w;
    height = h;
    pitch = pitchOf(*info, w);
    // 64 bytes of slack: a vector load at the end of the last row stays inside.
    const std::size_t bytes = static_cast<std::size_t>(pitch) * h + 64;
    // The trailing parentheses zero the buffer, so a new image starts with every byte 0. bits is a
    // plain pointer into storage and has to be set again after each reset.
    storage.reset(new std::uint8_t[bytes]());
    bits = storage.get();
    return true;
}

void readArgb(const Image& image, int y, int x, int n, std::uint32_t* out) {
    const std::uint8_t* row = image.row(y);
    switch (image.format) {
        case D3DFMT_L8:
            // The multiplication repeats the grey byte in all three channels: 0x80 becomes
            // 0x808080.
            for (int i = 0; i < n; ++i) out[i] = 0xFF000000u | row[x + i] * 0x010101u;
            return;
        case D3DFMT_X8R8G8B8:
            for (int i = 0; i < n; ++i) {
                std::uint32_t p;
                std::memcpy(&p, row + 4 * (x + i), 4);
                // The unused top byte may hold anything, so it is overwritten with opaque alpha.
                out[i] = p | 0xFF000000u;
            }
            return;
        case D3DFMT_A8R8G8B8: std::memcpy(out, row + 4 * x, 4 * static_cast<std::size_t>(n)); return;
        case D3DFMT_X8B8G8R8:
            for (int i = 0; i < n; ++i) {
                const std::uint8_t* p = row + 4 * (x + i);
                // Red is the first byte in memory here, the reverse of the X8R8G8B8 order, so
                // bytes 0 and 2 swap places.
                out[i] = 0xFF000000u | (p[0] << 16) | (p[1] << 8) | p[2];
            }
            return;
        case D3DFMT_R8G8B8:
            for (int i = 0; i < n; ++i) {
                const std::uint8_t* p = row + 3 * (x + i);
                out[i] = 0xFF000000u | (p[2] << 16) | (p[1] << 8) | p[0];
            }
            return;
        case D3DFMT_YUY2:
        case D3DFMT_UYVY: {
            // YUY2 keeps luma in the even bytes and chroma in the odd ones; UYVY is the other way
            // round.
            const int yo = image.format == D3DFMT_YUY2 ? 0 : 1, co = 1 - yo;
            for (int i = 0; i < n; ++i) {
                const int px = x + i;
                // Two pixels share 4 bytes and one chroma pair. Working from px rather than i
                // keeps an odd x right: pixel 5 uses the group at byte 8 and its second luma, with
                // the chroma of pixel 4.
                const std::uint8_t* pair = row + 4 * (px / 2);
                float r, g, b;
                yuvToRgb(pair[2 * (px & 1) + yo], pair[co], pair[co + 2], &r, &g, &b);
                out[i] = 0xFF000000u | (byteOf(r) << 16) | (byteOf(g) << 8) | byteOf(b);
            }
            return;
        }
        case D3DFMT_A2R10G10B10:
            for (int i = 0; i < n; ++i) {
                std::uint32_t p;
                std::memcpy(&p, row + 4 * (x + i), 4);
                // The four alpha levels become 0, 85, 170 and 255.
                const std::uint32_t a = ((p >> 30) * 255 + 1) / 3;
                out[i] = (a << 24) | (widen((p >> 20) & 0x3FF, 10) << 16) | (widen((p >> 10) & 0x3FF, 10) << 8) |
                         widen(p & 0x3FF, 10);
            }
            return;
        case D3DFMT_A1R5G5B5:
        case D3DFMT_X1R5G5B5:
        case D3DFMT_R5G6B5: {
            const bool six = image.format == D3DFMT_R5G6B5;
            for (int i = 0; i < n; ++i) {
                std::uint16_t p;
                std::memcpy(&p, row + 2 * (x + i), 2);
                const std::uint32_t r = widen((p >> (six ? 11 : 10)) & 0x1F, 5);
                const std::uint32_t g = six ? widen((p >> 5) & 0x3F, 6) : widen((p >> 5) & 0x1F, 5);
                const std::uint32_t b = widen(p & 0x1F, 5);
                // Only A1R5G5B5 gives its top bit a meaning; the other two formats always read as
                // opaque.
                const std::uint32_t a = image.format == D3DFMT_A1R5G5B5 && !(p & 0x8000) ? 0u : 0xFFu;
                out[i] = (a << 24) | (r << 16) | (g << 8) | b;
            }
            return;
        }
        // An unlisted format reads as opaque black, so out is filled in every case.
        default: std::fill(out, out + n, 0xFF000000u); return;
    }
}

bool writeArgb(Image& image, int y, int x, int n, const std::uint32_t* in) {
    std::uint8_t* row = image.row(y);
    switch (image.format) {
        case D3DFMT_L8:
            // Luma of the colour (ITU-R BT.601 weights, full range).
            for (int i = 0; i < n; ++i) {
                const std::uint32_t p = in[i];
                // The weights add up to 1000 and the 500 rounds to nearest: white stays 255, pure
                // red gives 76745 / 1000 = 76.
                row[x + i] = static_cast<std::uint8_t>(
                    (299 * ((p >> 16) & 0xFF) + 587 * ((p >> 8) & 0xFF) + 114 * (p & 0xFF) + 500) / 1000);
            }
            return true;
        case D3DFMT_X8R8G8B8:
            for (int i = 0; i < n; ++i) {
                // Alpha is dropped and the unused byte stored as 0; readArgb puts 0xFF back.
                const std::uint32_t p = in[i] & 0x00FFFFFFu;
                std::memcpy(row + 4 * (x + i), &p, 4);
            }
            return true;
        case D3DFMT_A8R8G8B8: std::memcpy(row + 4 * x, in, 4 * static_cast<std::size_t>(n)); return true;
        case D3DFMT_X8B8G8R8:
            for (int i = 0; i < n; ++i) {
                std::uint8_t* p = row + 4 * (x + i);
                p[0] = static_cast<std::uint8_t>(in[i] >> 16);
                p[1] = static_cast<std::uint8_t>(in[i] >> 8);
                p[2] = static_cast<std::uint8_t>(in[i]);
                p[3] = 0;
            }
            return true;
        case D3DFMT_R8G8B8:
            for (int i = 0; i < n; ++i) {
                std::uint8_t* p = row + 3 * (x + i);
                p[0] = static_cast<std::uint8_t>(in[i]);
                p[1] = static_cast<std::uint8_t>(in[i] >> 8);
                p[2] = static_cast<std::uint8_t>(in[i] >> 16);
            }
            return true;
        case D3DFMT_A2R10G10B10:
            for (int i = 0; i < n; ++i) {
                const std::uint32_t c = in[i];
                // Alpha keeps only four levels: 128 narrows to 511 / 255 = 2, which reads back as
                // 170.
                const std::uint32_t p = (narrow(c >> 24, 2) << 30) | (narrow((c >> 16) & 0xFF, 10) << 20) |
                                        (narrow((c >> 8) & 0xFF, 10) << 10) | narrow(c & 0xFF, 10);
                std::memcpy(row + 4 * (x + i), &p, 4);
            }
            return true;
        case D3DFMT_A1R5G5B5:
        case D3DFMT_X1R5G5B5:
        case D3DFMT_R5G6B5: {
            const bool six = image.format == D3DFMT_R5G6B5;
            const bool alpha = image.format == D3DFMT_A1R5G5B5;
            for (int i = 0; i < n; ++i) {
                const std::uint32_t c = in[i];
                const std::uint32_t r = narrow((c >> 16) & 0xFF, 5), b = narrow(c & 0xFF, 5);
                std::uint32_t p;
                if (six) {
                    p = (r << 11) | (narrow((c >> 8) & 0xFF, 6) << 5) | b;
                } else {
                    // One bit of alpha is a threshold: 128 and above sets it, 127 clears it.
                    // X1R5G5B5 leaves the bit 0.
                    p = (alpha && (c >> 24) >= 128 ? 0x8000u : 0u) | (r << 10) | (narrow((c >> 8) & 0xFF, 5) << 5) | b;
                }
                // Cut to 16 bits first, so the two bytes copied are the whole pixel and not a part
                // of the wider word.
                const auto word = static_cast<std::uint16_t>(p);
                std::memcpy(row + 2 * (x + i), &word, 2);
            }
            return true;
        }
        default: return false;
    }
}

bool fillArgb(Image& image, const RECT& rect, D3DCOLOR color) {
    const int n = rect.right - rect.left;
    // An empty or inverted rectangle succeeds without writing, whatever the format. Any other has
    // to lie inside the image already, since nothing is clipped here.
    if (n <= 0 || rect.bottom <= rect.top) return true;
    std::vector<std::uint32_t> run(static_cast<std::size_t>(n), color);
    if (!writeArgb(image, rect.top, rect.left, n, run.data())) return false;
    // The other rows are copies of the first.
    const FormatInfo* info = formatInfo(image.format);
    // info cannot be null at this point: each format that writeArgb accepts is in kFormats.
    const std::size_t bytes = static_cast<std::size_t>(info->bytesPerPixel) * n;
    const std::uint8_t* first = image.row(rect.top) + static_cast<std::size_t>(info->bytesPerPixel) * rect.left;
    for (int y = rect.top + 1; y < rect.bottom; ++y)
        std::memcpy(image.row(y) + static_cast<std::size_t>(info->bytesPerPixel) * rect.left, first, bytes);
    return true;
}

}  // namespace zt_platform::d3d9
