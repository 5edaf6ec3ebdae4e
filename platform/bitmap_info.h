// The bitmap information header of the Windows video interfaces: the
// description of an uncompressed or FourCC-coded picture that video
// descriptions convert to and from. Only the record's layout is needed here;
// no system call takes it. Optional codec bytes may follow the 40-byte
// record when biSize says so.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct BITMAPINFOHEADER {
    std::uint32_t biSize;         // bytes of this header and what follows it
    std::int32_t biWidth;         // pixels
    std::int32_t biHeight;        // lines; positive: rows stored bottom-up
    std::uint16_t biPlanes;       // always 1
    std::uint16_t biBitCount;     // bits per pixel
    std::uint32_t biCompression;  // BI_RGB or a FourCC word
    std::uint32_t biSizeImage;    // bytes of one picture; may be 0 for BI_RGB
    std::int32_t biXPelsPerMeter;
    std::int32_t biYPelsPerMeter;
    std::uint32_t biClrUsed;
    std::uint32_t biClrImportant;
};
#pragma pack(pop)

inline constexpr std::uint32_t BI_RGB = 0;

static_assert(sizeof(BITMAPINFOHEADER) == 40);
static_assert(offsetof(BITMAPINFOHEADER, biWidth) == 4);
static_assert(offsetof(BITMAPINFOHEADER, biHeight) == 8);
static_assert(offsetof(BITMAPINFOHEADER, biPlanes) == 12);
static_assert(offsetof(BITMAPINFOHEADER, biBitCount) == 14);
static_assert(offsetof(BITMAPINFOHEADER, biCompression) == 16);
static_assert(offsetof(BITMAPINFOHEADER, biSizeImage) == 20);
static_assert(offsetof(BITMAPINFOHEADER, biXPelsPerMeter) == 24);
static_assert(offsetof(BITMAPINFOHEADER, biYPelsPerMeter) == 28);
static_assert(offsetof(BITMAPINFOHEADER, biClrUsed) == 32);
static_assert(offsetof(BITMAPINFOHEADER, biClrImportant) == 36);
