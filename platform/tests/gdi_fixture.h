// DIB sections and memory DCs for the GDI tests: a picture whose pixels a
// test can read back as BGRX words, row 0 at the top, whatever its
// orientation in memory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/graphics/win_gdi.h"

namespace gditest {

// A BITMAPINFO with room for the three BI_BITFIELDS masks.
struct Info {
    BITMAPINFOHEADER h{};
    DWORD masks[3]{};
    const BITMAPINFO* get() const { return reinterpret_cast<const BITMAPINFO*>(this); }
};

inline Info info(int width, int height, int bpp, bool topDown) {
    Info i;
    i.h.biSize = 40;
    i.h.biWidth = width;
    i.h.biHeight = topDown ? -height : height;
    i.h.biPlanes = 1;
    i.h.biBitCount = static_cast<WORD>(bpp);
    i.h.biCompression = BI_RGB;
    return i;
}

// A DIB section selected into its own memory DC.
struct Dib {
    Dib(int width, int height, int bpp = 32, bool topDown = true) : w(width), h(height), bpp(bpp), topDown(topDown) {
        dc = CreateCompatibleDC(nullptr);
        const Info i = info(width, height, bpp, topDown);
        bitmap = CreateDIBSection(dc, i.get(), DIB_RGB_COLORS, &bits, nullptr, 0);
        EXPECT_NE(bitmap, nullptr);
        previous = SelectObject(dc, bitmap);
        stride = (width * bpp / 8 + 3) & ~3;
    }
    ~Dib() {
        SelectObject(dc, previous);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    Dib(const Dib&) = delete;
    Dib& operator=(const Dib&) = delete;

    std::uint8_t* row(int y) const {
        return static_cast<std::uint8_t*>(bits) + static_cast<std::ptrdiff_t>(topDown ? y : h - 1 - y) * stride;
    }
    // The pixel as a BGRX word (24 bits: the three bytes, high byte 0).
    std::uint32_t at(int x, int y) const {
        const std::uint8_t* p = row(y) + x * bpp / 8;
        if (bpp == 32) {
            std::uint32_t v;
            std::memcpy(&v, p, 4);
            return v;
        }
        return p[0] | (p[1] << 8) | (p[2] << 16);
    }
    void set(int x, int y, std::uint32_t v) const {
        std::uint8_t* p = row(y) + x * bpp / 8;
        if (bpp == 32)
            std::memcpy(p, &v, 4);
        else
            p[0] = v & 0xFF, p[1] = (v >> 8) & 0xFF, p[2] = (v >> 16) & 0xFF;
    }
    void fill(std::uint32_t v) const {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) set(x, y, v);
    }
    // Every pixel, top row first.
    std::vector<std::uint32_t> pixels() const {
        std::vector<std::uint32_t> out;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) out.push_back(at(x, y));
        return out;
    }

    int w, h, bpp;
    bool topDown;
    int stride = 0;
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ previous = nullptr;
    void* bits = nullptr;
};

}  // namespace gditest
