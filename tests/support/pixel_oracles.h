// What pixels should be, from renderers that are not ours: pixman's picture
// of a stretch under the transform StretchDIBits documents, and FreeType's
// monochrome bitmaps of a text. Header only: a test that includes it links
// pixman-1 and FreeType.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>
#include <pixman.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace zt_test {

// pixman's picture of StretchDIBits(dest x, y, w, h, source x, y, w, h) of
// a source of `width` x `height` pixels (rows top-down, `stride` bytes
// apart, 24 or 32 bits) into a dw x dh BGRX picture that starts zeroed:
// destination pixel centres mapped onto the source rectangle, an axis
// mirrored when the extents differ in sign, edges padded.
inline std::vector<std::uint32_t> pixmanStretch(const std::uint8_t* topDown, int width, int height, int stride, int bpp,
                                                int dw, int dh, int ox, int oy, int w, int h, int sx, int sy, int sw,
                                                int sh, pixman_filter_t filter) {
    std::vector<std::uint32_t> out(static_cast<std::size_t>(dw) * dh, 0);
    pixman_image_t* src =
        pixman_image_create_bits(bpp == 32 ? PIXMAN_x8r8g8b8 : PIXMAN_r8g8b8, width, height,
                                 reinterpret_cast<std::uint32_t*>(const_cast<std::uint8_t*>(topDown)), stride);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, dw, dh, out.data(), dw * 4);
    auto axis = [](int d, int s0, int s, pixman_fixed_t* m, pixman_fixed_t* t) {
        const int dn = std::abs(d), sn = std::abs(s);
        const pixman_fixed_t unit = static_cast<pixman_fixed_t>((static_cast<std::int64_t>(sn) << 16) / dn);
        const int low = s < 0 ? s0 + s : s0;
        const bool mirrored = (d < 0) != (s < 0);
        *m = mirrored ? -unit : unit;
        *t = pixman_int_to_fixed(mirrored ? low + sn : low);
    };
    pixman_transform_t t;
    pixman_transform_init_identity(&t);
    axis(w, sx, sw, &t.matrix[0][0], &t.matrix[0][2]);
    axis(h, sy, sh, &t.matrix[1][1], &t.matrix[1][2]);
    pixman_image_set_transform(src, &t);
    pixman_image_set_filter(src, filter, nullptr, 0);
    pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
    const int left = w < 0 ? ox + w : ox, topY = h < 0 ? oy + h : oy;
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, left, topY, std::abs(w), std::abs(h));
    pixman_image_unref(src);
    pixman_image_unref(dst);
    return out;
}

using InkPixels = std::set<std::pair<int, int>>;

// The pixels FreeType sets for a text drawn with its pen from (x, baseline),
// advancing by each glyph's hinted advance; advance answers the pen's way.
inline InkPixels freetypeInk(const std::string& file, int ppem, const std::u16string& text, int x, int baseline,
                             int* advance = nullptr) {
    FT_Library lib;
    EXPECT_EQ(FT_Init_FreeType(&lib), 0);
    FT_Face face;
    EXPECT_EQ(FT_New_Face(lib, file.c_str(), 0, &face), 0) << file;
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(ppem));
    InkPixels out;
    int pen = x;
    for (char16_t c : text) {
        EXPECT_EQ(FT_Load_Char(face, c, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO), 0);
        const FT_Bitmap& b = face->glyph->bitmap;
        EXPECT_EQ(b.pixel_mode, FT_PIXEL_MODE_MONO);
        for (unsigned r = 0; r < b.rows; ++r)
            for (unsigned col = 0; col < b.width; ++col)
                if (b.buffer[r * b.pitch + col / 8] & (0x80 >> (col % 8)))
                    out.emplace(pen + face->glyph->bitmap_left + static_cast<int>(col),
                                baseline - face->glyph->bitmap_top + static_cast<int>(r));
        pen += static_cast<int>(face->glyph->advance.x >> 6);
    }
    if (advance) *advance = pen - x;
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return out;
}

// The ascent FreeType gives a face at ppem pixels (rounded up), where a
// text drawn from its top has its baseline.
inline int freetypeAscent(const std::string& file, int ppem) {
    FT_Library lib;
    EXPECT_EQ(FT_Init_FreeType(&lib), 0);
    FT_Face face;
    EXPECT_EQ(FT_New_Face(lib, file.c_str(), 0, &face), 0) << file;
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(ppem));
    const int ascent = static_cast<int>((face->size->metrics.ascender + 63) >> 6);
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return ascent;
}

}  // namespace zt_test
