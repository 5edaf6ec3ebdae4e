// BMP files as module pictures and LoadImageA's files arrive
// (ztproc::readBitmapFile, platform/process_wide/bitmap_file.cpp).
//
// Oracles: an accepted file holds a picture within the limits, with
// width x height pixels of 3 or 4 bytes; written again as a plain BMP of
// its depth (in either orientation) it reads back to the same pixels, and
// its orientation is the one the plain file states.
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "platform/process_wide/bitmap_file.h"

namespace {

void put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(x & 0xFF);
    v.push_back((x >> 8) & 0xFF);
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}

// A BITMAPINFOHEADER file of the decoded picture, BI_RGB.
std::vector<uint8_t> plainFile(const ztproc::DecodedBitmap& b, bool topDown) {
    const size_t bytes = b.bpp / 8;
    const size_t stride = (b.width * bytes + 3) & ~size_t{3};
    std::vector<uint8_t> f{'B', 'M'};
    put32(f, static_cast<uint32_t>(54 + stride * b.height));
    put32(f, 0);
    put32(f, 54);
    put32(f, 40);
    put32(f, static_cast<uint32_t>(b.width));
    put32(f, static_cast<uint32_t>(topDown ? -b.height : b.height));
    put16(f, 1);
    put16(f, static_cast<uint32_t>(b.bpp));
    for (int i = 0; i < 6; ++i) put32(f, 0);
    for (int y = 0; y < b.height; ++y) {
        const int row = topDown ? y : b.height - 1 - y;
        const uint8_t* p = &b.pixels[static_cast<size_t>(row) * b.width * bytes];
        f.insert(f.end(), p, p + b.width * bytes);
        f.resize(f.size() + (stride - b.width * bytes), 0);
    }
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ztproc::DecodedBitmap b;
    if (!ztproc::readBitmapFile(data, size, &b)) return 0;
    FUZZ_CHECK(b.width >= 1 && b.height >= 1 && b.width <= ztproc::kBitmapFileMaxSide &&
                   b.height <= ztproc::kBitmapFileMaxSide &&
                   static_cast<long long>(b.width) * b.height <= ztproc::kBitmapFileMaxPixels,
               "a %d x %d picture", b.width, b.height);
    FUZZ_CHECK(b.bpp == 24 || b.bpp == 32, "%d bits", b.bpp);
    FUZZ_CHECK(b.pixels.size() == static_cast<size_t>(b.width) * b.height * (b.bpp / 8), "%zu bytes of pixels",
               b.pixels.size());
    for (bool topDown : {false, true}) {
        const std::vector<uint8_t> again = plainFile(b, topDown);
        ztproc::DecodedBitmap c;
        FUZZ_CHECK(ztproc::readBitmapFile(again.data(), again.size(), &c), "the plain file is refused");
        FUZZ_CHECK(c.width == b.width && c.height == b.height && c.bpp == b.bpp && c.topDown == topDown,
                   "read back as %d x %d x %d", c.width, c.height, c.bpp);
        FUZZ_CHECK(c.pixels == b.pixels, "other pixels read back");
    }
    return 0;
}
