// BMP files into pixels, and pixels into DIB sections.
#include "platform/process_wide/bitmap_file.h"

#include <algorithm>
#include <cstring>

#include "platform/graphics/win_gdi.h"
#include "platform/process_wide/gdi_api.h"
#include "platform/process_wide/state.h"

namespace ztproc {
namespace {

// Decodes a BMP held in memory into packed top-down rows, and copies such rows into a new DIB
// section. readHeader settles the layout and limits first; the decoding that follows relies on its
// checks of sides, depth and offsets. Plain pictures are decoded row by row in readBitmapFile,
// run-length ones in readRle, which goes through an index per pixel. bitmapFromFile then scales by
// nearest pixel and puts the rows back in the file's own order.
constexpr std::uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3;

std::uint32_t u16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }
std::uint32_t u32(const std::uint8_t* p) {
    // The top byte is made unsigned before the shift, because a byte of 0x80 or more would
    // otherwise reach the sign bit of an int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// One channel of a bit-field pixel: where its mask lies, scaled to 8 bits.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
    // Finds the lowest run of set bits: 0x03E0 gives shift 5 and bits 5. A zero mask must return
    // early, since the search for its first set bit would not end.
    explicit Channel(std::uint32_t m) : mask(m) {
        if (!m) return;
        while (!((m >> shift) & 1)) ++shift;
        while (shift + bits < 32 && ((m >> (shift + bits)) & 1)) ++bits;
    }
    // Narrow fields are widened by repeating their bits, as 16-bit
    // pictures are usually shown (5 bits of 24 give 198); wide ones keep
    // their top eight bits.
    std::uint8_t of(std::uint32_t v) const {
        // A channel without a mask reads as 0, which is also what alpha gets when the file names
        // no alpha mask.
        if (!bits) return 0;
        const std::uint32_t field = (v & mask) >> shift;
        if (bits >= 8) return static_cast<std::uint8_t>(field >> (bits - 8));
        std::uint32_t r = field << (8 - bits);
        // Each pass copies the bits already there further down. A 2-bit field of 2 starts as 128
        // and becomes 160, 168 and at last 170.
        for (int filled = bits; filled < 8; filled += bits) r |= r >> bits;
        return static_cast<std::uint8_t>(r);
    }
};

// The layout readHeader hands to the decoders. After it succeeds, both sides lie between 1 and
// kBitmapFileMaxSide, the offsets count from the start of the file, and paletteEntries counts only
// entries that are really there.
struct Header {
    int width = 0;
    int height = 0;  // positive
    bool topDown = false;
    int bpp = 0;
    std::uint32_t compression = kRgb;
    std::uint32_t masks[4] = {0, 0, 0, 0};  // R, G, B, A
    std::size_t paletteAt = 0;
    int paletteEntries = 0;
    int paletteEntrySize = 4;
    std::size_t pixelsAt = 0;
};

bool readHeader(const std::uint8_t* d, std::size_t size, Header* h) {
    // 18 bytes are the file header and the size field of the next header, the least needed to read
    // headerSize below.
    if (size < 18 || d[0] != 'B' || d[1] != 'M') return false;
    const std::uint32_t offBits = u32(d + 10);
    const std::uint32_t headerSize = u32(d + 14);
    // Compared by subtraction, which cannot wrap after the test above; adding 14 to a huge
    // headerSize could.
    if (headerSize < 12 || headerSize > size - 14) return false;
    const std::uint8_t* ih = d + 14;
    // Wider than the file's 32-bit fields, so that negating the lowest possible height does not
    // overflow.
    long long width, height;
    std::uint32_t clrUsed = 0;
    // The core header has 16-bit sides, palette entries of 3 bytes and no compression field, so
    // compression keeps its default, kRgb.
    if (headerSize == 12) {
        width = u16(ih + 4);
        height = static_cast<std::int16_t>(u16(ih + 6));
        h->bpp = static_cast<int>(u16(ih + 10));
        h->paletteEntrySize = 3;
    } else if (headerSize >= 40) {
        width = static_cast<std::int32_t>(u32(ih + 4));
        height = static_cast<std::int32_t>(u32(ih + 8));
        h->bpp = static_cast<int>(u16(ih + 14));
        h->compression = u32(ih + 16);
        clrUsed = u32(ih + 32);
        // The OS/2 2 header numbers its compressions otherwise: only the
        // two that mean the same are taken.
        if (headerSize == 64 && h->compression > kRle4) return false;
    } else {
        return false;
    }
    std::size_t at = 14 + headerSize;
    if (h->compression == kBitfields) {
        if (h->bpp != 16 && h->bpp != 32) return false;
        // Longer headers hold the masks themselves, from byte 40 on. After a shorter one the three
        // masks follow as separate data, and at moves past them so that pixels without a given
        // offset are looked for behind them.
        if (headerSize >= 52) {
            for (int i = 0; i < 3; ++i) h->masks[i] = u32(ih + 40 + 4 * i);
            if (headerSize >= 56) h->masks[3] = u32(ih + 52);
        } else {
            if (size < at + 12) return false;
            for (int i = 0; i < 3; ++i) h->masks[i] = u32(d + at + 4 * i);
            at += 12;
        }
    } else if (h->compression == kRle8) {
        if (h->bpp != 8) return false;
    } else if (h->compression == kRle4) {
        if (h->bpp != 4) return false;
    } else if (h->compression != kRgb) {
        return false;
    }
    switch (h->bpp) {
        case 1:
        case 4:
        case 8:
        case 16:
        case 24:
        case 32: break;
        default: return false;
    }
    if (height < 0) {
        height = -height;
        h->topDown = true;
        // readRle counts its rows from the bottom, so a top-down run-length picture is refused.
        if (h->compression == kRle8 || h->compression == kRle4) return false;
    }
    // Tested before any buffer is sized from these numbers. A picture of 16384 x 1024 is exactly
    // at the pixel limit and still passes.
    if (width < 1 || height < 1 || width > kBitmapFileMaxSide || height > kBitmapFileMaxSide ||
        width * height > kBitmapFileMaxPixels)
        return false;
    h->width = static_cast<int>(width);
    h->height = static_cast<int>(height);
    if (h->bpp <= 8) {
        const std::uint32_t most = 1u << h->bpp;
        // A count of 0 means the full palette, and a count too large for the depth is cut to it.
        const std::uint32_t entries = (clrUsed == 0 || clrUsed > most) ? most : clrUsed;
        h->paletteAt = at;
        // A palette cut short by the pixels' offset keeps what it has.
        std::size_t room = size > at ? size - at : 0;
        // With the palette at 54, pixels at 454 and 4-byte entries, the room is 400 bytes, so 100
        // entries are kept; higher indices come out black.
        if (offBits > at) room = std::min<std::size_t>(room, offBits - at);
        h->paletteEntries = static_cast<int>(std::min<std::size_t>(entries, room / h->paletteEntrySize));
        at += static_cast<std::size_t>(h->paletteEntries) * h->paletteEntrySize;
    }
    h->pixelsAt = offBits ? offBits : at;
    // The decoders subtract pixelsAt from size or start reading there, so it must not lie beyond
    // the end.
    return h->pixelsAt <= size;
}

void put24(std::uint8_t* p, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    p[0] = b;
    p[1] = g;
    p[2] = r;
}

// The palette's colour of an index (black beyond the palette).
void putIndex(const Header& h, const std::uint8_t* d, std::uint8_t* p, unsigned index) {
    if (static_cast<int>(index) >= h.paletteEntries) {
        put24(p, 0, 0, 0);
        return;
    }
    const std::uint8_t* e = d + h.paletteAt + static_cast<std::size_t>(index) * h.paletteEntrySize;
    put24(p, e[0], e[1], e[2]);
}

// Run-length pictures: every pixel the runs leave out keeps index 0.
bool readRle(const Header& h, const std::uint8_t* d, std::size_t size, DecodedBitmap* out) {
    std::vector<std::uint8_t> index(static_cast<std::size_t>(h.width) * h.height, 0);
    const bool four = h.compression == kRle4;
    std::size_t at = h.pixelsAt;
    int x = 0, y = 0;  // y counts rows from the bottom
    // Runs past the row's end are dropped; x never grows past the width.
    auto set = [&](unsigned v) {
        if (x >= h.width) return;
        // y stays below the height here: it grows only in branches that set no pixel, and the loop
        // tests it before the next command. In a picture 10 rows high, y 0 is stored as row 9.
        index[static_cast<std::size_t>(h.height - 1 - y) * h.width + x] = static_cast<std::uint8_t>(v);
        ++x;
    };
    // Each command takes two bytes. Data that ends early just stops the loop, and the picture is
    // still returned with the pixels set so far.
    while (at + 1 < size && y < h.height) {
        const unsigned count = d[at], value = d[at + 1];
        at += 2;
        if (count > 0) {
            // In 4-bit pictures the two halves of the value alternate, high half first: count 5
            // with 0x12 gives 1, 2, 1, 2, 1.
            for (unsigned i = 0; i < count; ++i) set(four ? ((i & 1) ? (value & 0x0F) : (value >> 4)) : value);
            continue;
        }
        // After a zero count, 0 ends the row, 1 ends the picture, 2 moves the position by the next
        // two bytes, and 3 or more is a number of literal pixels.
        if (value == 0) {
            x = 0;
            ++y;
        } else if (value == 1) {
            break;
        } else if (value == 2) {
            if (at + 1 >= size) break;
            x = std::min(x + d[at], h.width);
            y += d[at + 1];
            at += 2;
        } else {
            // Five literal pixels of 4 bits fill 3 bytes, and the position then moves on by 4.
            const std::size_t bytes = four ? (value + 1) / 2 : value;
            if (at + bytes > size) break;
            for (unsigned i = 0; i < value; ++i)
                set(four ? ((i & 1) ? (d[at + i / 2] & 0x0F) : (d[at + i / 2] >> 4)) : d[at + i]);
            at += (bytes + 1) & ~std::size_t{1};  // runs are padded to whole words
        }
    }
    out->bpp = 24;
    out->pixels.resize(static_cast<std::size_t>(h.width) * h.height * 3);
    for (std::size_t i = 0; i < index.size(); ++i) putIndex(h, d, &out->pixels[i * 3], index[i]);
    return true;
}

}  // namespace

// False can come after out's size was already set, so out is meaningful only on true.
bool readBitmapFile(const void* data, std::size_t size, DecodedBitmap* out) {
    if (!data || !out) return false;
    const auto* d = static_cast<const std::uint8_t*>(data);
    Header h;
    if (!readHeader(d, size, &h)) return false;
    out->width = h.width;
    out->height = h.height;
    out->topDown = h.topDown;
    if (h.compression == kRle8 || h.compression == kRle4) return readRle(h, d, size, out);
    // File rows are padded to 4 bytes: 5 pixels of 24 bits are 15 bytes and take 16.
    const std::size_t stride = ((static_cast<std::size_t>(h.width) * h.bpp + 31) / 32) * 4;
    if (size - h.pixelsAt < stride * h.height) return false;
    out->bpp = h.bpp == 32 ? 32 : 24;
    const int outBytes = out->bpp / 8;
    out->pixels.assign(static_cast<std::size_t>(h.width) * h.height * outBytes, 0);
    const bool fields = h.compression == kBitfields;
    std::uint32_t masks[4] = {h.masks[0], h.masks[1], h.masks[2], h.masks[3]};
    // 16-bit pixels without masks of their own are 5 bits a channel, with the top bit unused.
    if (h.bpp == 16 && !fields) masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
    const Channel red(masks[0]), green(masks[1]), blue(masks[2]), alpha(masks[3]);
    for (int y = 0; y < h.height; ++y) {
        // Output row y is read from the far end of a bottom-up file, so out is top-down either
        // way.
        const std::uint8_t* row = d + h.pixelsAt + stride * (h.topDown ? y : h.height - 1 - y);
        std::uint8_t* o = &out->pixels[static_cast<std::size_t>(y) * h.width * outBytes];
        for (int x = 0; x < h.width; ++x, o += outBytes) {
            switch (h.bpp) {
                // The leftmost pixel is the highest bit: x 10 is bit 5 of the second byte.
                case 1: putIndex(h, d, o, (row[x >> 3] >> (7 - (x & 7))) & 1); break;
                case 4: putIndex(h, d, o, (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4)); break;
                case 8: putIndex(h, d, o, row[x]); break;
                case 16: {
                    const std::uint32_t v = u16(row + 2 * x);
                    put24(o, blue.of(v), green.of(v), red.of(v));
                    break;
                }
                case 24: put24(o, row[3 * x], row[3 * x + 1], row[3 * x + 2]); break;
                default:
                    if (fields) {
                        const std::uint32_t v = u32(row + 4 * x);
                        put24(o, blue.of(v), green.of(v), red.of(v));
                        o[3] = alpha.of(v);
                    } else {
                        std::memcpy(o, row + 4 * x, 4);
                    }
                    break;
            }
        }
    }
    return true;
}

HBITMAP bitmapFromFile(const void* data, std::size_t size, int cx, int cy) {
    DecodedBitmap b;
    if (!readBitmapFile(data, size, &b)) {
        setError(ERROR_INVALID_DATA);
        return nullptr;
    }
    // Each side falls back to the picture's own separately, so giving only one of them changes the
    // proportions.
    const int width = cx > 0 ? cx : b.width, height = cy > 0 ? cy : b.height;
    if (static_cast<long long>(width) * height > kBitmapFileMaxPixels) {
        setError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // A negative height makes the section top-down, which the choice of dst below must agree with.
    info.bmiHeader.biHeight = b.topDown ? -height : height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = static_cast<WORD>(b.bpp);
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = createDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap) return nullptr;
    const int bytes = b.bpp / 8;
    // The section's rows are padded by the same 4-byte rule, but for the scaled width.
    const std::size_t stride = ((static_cast<std::size_t>(width) * b.bpp + 31) / 32) * 4;
    for (int y = 0; y < height; ++y) {
        // Rounds down, so sy stays below b.height: from 100 rows to 50, row 3 takes source row 6.
        const int sy = static_cast<int>(static_cast<long long>(y) * b.height / height);
        const std::uint8_t* src = &b.pixels[static_cast<std::size_t>(sy) * b.width * bytes];
        std::uint8_t* dst = static_cast<std::uint8_t*>(bits) + stride * (b.topDown ? y : height - 1 - y);
        // Without a change of width a row is copied whole, even when the height is scaled.
        if (width == b.width) {
            std::memcpy(dst, src, static_cast<std::size_t>(width) * bytes);
            continue;
        }
        for (int x = 0; x < width; ++x) {
            const int sx = static_cast<int>(static_cast<long long>(x) * b.width / width);
            std::memcpy(dst + x * bytes, src + sx * bytes, bytes);
        }
    }
    return bitmap;
}

}  // namespace ztproc
