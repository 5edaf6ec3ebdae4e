// Module resources: the BMP reader against ffmpeg's own BMP writer and
// reader, hand-made forms ffmpeg does not write, the refusals, and the
// loaders over the test program's own tables.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/graphics/win_gdi.h"
#include "platform/graphics/win_resource.h"
#include "platform/process_wide/bitmap_file.h"
#include "platform/win_library.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "ui_test_resources.h"

namespace {

// Checks a BMP decoder and the resource loaders built around pictures and strings. The decoder is
// given whole files in memory and its pixels are compared as tightly packed BGR, top row first,
// either with ffmpeg's decoding of the same file or with bytes worked out by hand; damaged and
// unsupported files must be refused. The loaders are checked through GDI handles, reading single
// pixels from the bitmap's own memory. Files are read whole by a helper that returns an empty
// vector when a file cannot be opened, so a missing file shows up as a failed comparison or load.
std::vector<std::uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The expectation records what the run reported, and the returned value lets the caller stop with
// an ASSERT before it reads files that were not written.
bool ffmpeg(const std::vector<std::string>& args) {
    zt_test::ProgramRun run;
    run.program = "ffmpeg";
    // -y overwrites an existing output file instead of asking, which would hold up an unattended
    // run.
    run.args = {"-loglevel", "error", "-y"};
    run.args.insert(run.args.end(), args.begin(), args.end());
    run.built = false;
    const zt_test::ProgramResult r = zt_test::runProgram(run);
    EXPECT_TRUE(r.exitedWith(0)) << r.describe();
    return r.exitedWith(0);
}

// The BGR bytes of a decoded picture, top row first.
std::vector<std::uint8_t> bgrOf(const ztproc::DecodedBitmap& b) {
    std::vector<std::uint8_t> out;
    const int bytes = b.bpp / 8;
    // Steps by whole pixels and keeps the first three bytes, dropping the fourth of a 32-bit
    // pixel: 13 x 7 pixels shrink from 364 bytes to 273. It relies on rows without padding.
    for (std::size_t i = 0; i < b.pixels.size(); i += bytes) out.insert(out.end(), &b.pixels[i], &b.pixels[i] + 3);
    return out;
}

// A 13 x 7 picture of many colours (odd sizes, so rows are padded).
std::string writeSource(const zt_test::TempDir& dir) {
    std::string rgb;
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 13; ++x) {
            // Red reaches 12 * 19 = 228 and green 6 * 37 = 222, so neither wraps. Blue can reach
            // 792 and is cut to its low byte. At 24 bits a row is 39 bytes, which a BMP pads to
            // 40.
            rgb += static_cast<char>(x * 19);
            rgb += static_cast<char>(y * 37);
            rgb += static_cast<char>((x * y * 11) & 0xFF);
        }
    // Raw samples have no header, so the size and pixel format must be given to ffmpeg by the
    // caller and must match the loops above.
    return dir.write("source.rgb", rgb);
}

TEST(BitmapFile, ReadsWhatFfmpegWritesAsFfmpegReadsIt) {
    zt_test::TempDir dir("zt_bmp");
    const std::string source = writeSource(dir);
    // Every depth ffmpeg's BMP writer has: 24 and 32 bits, 16 in two
    // layouts (BI_BITFIELDS for 565), 8 with a palette, 1 bit.
    const std::vector<std::string> formats = {"bgr24", "bgra", "rgb555le", "rgb565le", "pal8", "monob"};
    // One run writes the six files from this single input; a second run reads them all back.
    std::vector<std::string> write = {"-f", "rawvideo", "-pix_fmt", "rgb24", "-video_size", "13x7", "-i", source};
    std::vector<std::string> read;
    for (std::size_t i = 0; i < formats.size(); ++i) {
        write.insert(write.end(), {"-map", "0", "-pix_fmt", formats[i], dir.file(formats[i] + ".bmp")});
        read.insert(read.end(), {"-i", dir.file(formats[i] + ".bmp")});
    }
    // A separate loop, because ffmpeg takes its inputs before its outputs. The number after -map
    // is the input's place, so both loops must go through the formats in the same order.
    for (std::size_t i = 0; i < formats.size(); ++i)
        read.insert(read.end(),
                    {"-map", std::to_string(i), "-f", "rawvideo", "-pix_fmt", "bgr24", dir.file(formats[i] + ".bgr")});
    ASSERT_TRUE(ffmpeg(write));
    ASSERT_TRUE(ffmpeg(read));
    for (const std::string& format : formats) {
        SCOPED_TRACE(format);
        const std::vector<std::uint8_t> bytes = fileBytes(dir.file(format + ".bmp"));
        ztproc::DecodedBitmap b;
        ASSERT_TRUE(ztproc::readBitmapFile(bytes.data(), bytes.size(), &b));
        EXPECT_EQ(b.width, 13);
        EXPECT_EQ(b.height, 7);
        // Only the picture with alpha stays at 32 bits; the 16-bit, palette and 1-bit forms are
        // widened to 24.
        EXPECT_EQ(b.bpp, format == "bgra" ? 32 : 24);
        EXPECT_FALSE(b.topDown);
        // Compared with ffmpeg's reading of the file rather than with the source, since the
        // smaller formats have already lost colours when written.
        EXPECT_EQ(bgrOf(b), fileBytes(dir.file(format + ".bgr")));
    }
}

// A BMP file of a header, optional masks or palette, and pixel bytes.
std::vector<std::uint8_t> handMade(std::vector<std::uint8_t> header, const std::vector<std::uint8_t>& rest,
                                   std::size_t pixelsFrom) {
    // The signature, then the file size and the reserved fields, all left 0: a reader that
    // insisted on the stored size would refuse these files.
    std::vector<std::uint8_t> f{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0};
    // pixelsFrom is the number of mask or palette bytes at the start of rest. With a 40-byte
    // header and four palette entries the pixels begin at 14 + 40 + 16 = 70.
    const std::uint32_t off = static_cast<std::uint32_t>(14 + header.size() + pixelsFrom);
    for (int i = 0; i < 4; ++i) f.push_back(static_cast<std::uint8_t>(off >> (8 * i)));
    f.insert(f.end(), header.begin(), header.end());
    f.insert(f.end(), rest.begin(), rest.end());
    return f;
}

std::vector<std::uint8_t> infoHeader(int width, int height, int bpp, std::uint32_t compression, int colours = 0) {
    // Fields not set below stay 0, among them the picture's size in bytes and its resolution.
    std::vector<std::uint8_t> h(40, 0);
    // Writes the low n bytes of v at a header offset, lowest byte first, as BMP stores its
    // numbers.
    auto put = [&](int at, std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) h[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put(0, 40, 4);
    put(4, static_cast<std::uint32_t>(width), 4);
    // A negative height keeps its two's complement bits: -2 is stored as 0xFFFFFFFE, which marks
    // rows stored top-down.
    put(8, static_cast<std::uint32_t>(height), 4);
    put(12, 1, 2);
    put(14, static_cast<std::uint32_t>(bpp), 2);
    put(16, compression, 4);
    put(32, static_cast<std::uint32_t>(colours), 4);
    return h;
}

TEST(BitmapFile, ReadsRunLengthsFieldsAndTopDownRows) {
    // Four entries of blue, green, red and an unused byte, so index 2 is 70, 80, 90. Their 16
    // bytes are the offset passed to handMade with each palette picture.
    const std::vector<std::uint8_t> palette = {10, 20, 30, 0, 40, 50, 60, 0, 70, 80, 90, 0, 1, 2, 3, 0};
    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
        int width, height;
        bool topDown;
        std::vector<std::uint8_t> bgr;  // top row first
    };
    auto pal = [&](std::vector<std::uint8_t> pixels) {
        std::vector<std::uint8_t> r = palette;
        r.insert(r.end(), pixels.begin(), pixels.end());
        return r;
    };
    // In the RLE8 case the bottom row is four pixels of index 1. Above it the delta skips one
    // column, which takes the colour of index 0, and the absolute run gives indexes 2, 3 and 1;
    // the 0 after them pads the run to an even length.
    const Case cases[] = {
        // RLE8, bottom row first: a run of index 1, end of line; a delta of
        // one column, an absolute run of three; end of picture.
        {"rle8",
         handMade(infoHeader(4, 2, 8, 1, 4), pal({4, 1, 0, 0, 0, 2, 1, 0, 0, 3, 2, 3, 1, 0, 0, 1}), 16),
         4,
         2,
         false,
         {10, 20, 30, 70, 80, 90, 1, 2, 3, 40, 50, 60, 40, 50, 60, 40, 50, 60, 40, 50, 60, 40, 50, 60}},
        // RLE4: a run of four alternating indexes 2 and 1 on the only row.
        {"rle4",
         handMade(infoHeader(4, 1, 4, 2, 4), pal({4, 0x21, 0, 1}), 16),
         4,
         1,
         false,
         {70, 80, 90, 40, 50, 60, 70, 80, 90, 40, 50, 60}},
        // 4 bits a pixel, indexes beyond the palette black.
        {"pal4",
         handMade(infoHeader(3, 1, 4, 0, 4), pal({0x3F, 0x20, 0, 0}), 16),
         3,
         1,
         false,
         {1, 2, 3, 0, 0, 0, 70, 80, 90}},
        // 32 bits with masks after the header, rows top-down (negative
        // height): red in the high byte.
        {"fields32",
         handMade(infoHeader(2, -2, 32, 3),
                  {0, 0, 0xFF, 0, 0, 0xFF, 0,    0, 0xFF, 0,    0, 0,  // the masks: red, green, blue
                   0, 0, 0,    0, 0, 0,    0xFF, 0, 0,    0xFF, 0, 0, 0xFF, 0, 0, 0},
                  12),
         2,
         2,
         true,
         {0, 0, 0, 0, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ztproc::DecodedBitmap b;
        ASSERT_TRUE(ztproc::readBitmapFile(c.file.data(), c.file.size(), &b));
        EXPECT_EQ(b.width, c.width);
        EXPECT_EQ(b.height, c.height);
        // The flag reports the order of the rows in the file. The decoded pixels come top row
        // first either way, so one comparison serves both orders.
        EXPECT_EQ(b.topDown, c.topDown);
        EXPECT_EQ(bgrOf(b), c.bgr);
    }
}

TEST(BitmapFile, RefusesWhatIsNoReadablePicture) {
    // Two pixels of 3 bytes are padded from 6 to 8, so two rows need exactly 16 bytes and the file
    // has 70.
    const std::vector<std::uint8_t> rgb24 = handMade(infoHeader(2, 2, 24, 0), std::vector<std::uint8_t>(16, 7), 0);
    ztproc::DecodedBitmap b;
    // The unchanged file must be readable, or the refusals below would prove nothing about the
    // single byte changed in it.
    ASSERT_TRUE(ztproc::readBitmapFile(rgb24.data(), rgb24.size(), &b));
    // The position counts from the start of the file, so header fields lie 14 further on than in
    // infoHeader: width at 18, bits a pixel at 28, compression at 30.
    auto with = [&](int at, std::uint8_t v) {
        std::vector<std::uint8_t> f = rgb24;
        f[at] = v;
        return f;
    };
    struct Case {
        const char* name;
        // The too wide picture has all its pixels: 16385 * 3 = 49155 bytes, padded to 49156, with
        // 49160 given. It is therefore refused for its width and not for missing data.
        std::vector<std::uint8_t> file;
    } cases[] = {
        {"not BM", with(0, 'X')},
        {"pixels cut short", std::vector<std::uint8_t>(rgb24.begin(), rgb24.end() - 1)},
        {"width 0", with(18, 0)},
        {"JPEG inside", with(30, 4)},
        {"12 bits a pixel", with(28, 12)},
        {"header past the end", with(14, 200)},
        {"too wide", handMade(infoHeader(16385, 1, 24, 0), std::vector<std::uint8_t>(49160, 0), 0)},
        {"run lengths top-down", handMade(infoHeader(1, -1, 8, 1), {1, 0, 0, 1}, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(ztproc::readBitmapFile(c.file.data(), c.file.size(), &b));
    }
}

// The pixel of a DIB section as a COLORREF-less BGR word, row 0 at the top.
std::uint32_t dibPixel(HBITMAP bitmap, int x, int y) {
    DIBSECTION ds{};
    // GetObject fills the whole DIBSECTION only for a DIB section; for another bitmap it returns a
    // smaller size and the expectation fails.
    EXPECT_EQ(GetObjectA(bitmap, sizeof ds, &ds), static_cast<int>(sizeof ds));
    const int bytes = ds.dsBm.bmBitsPixel / 8;
    // A positive biHeight means the bottom row comes first in memory: in a picture of 3 rows, y =
    // 0 is row 2.
    const int row = ds.dsBmih.biHeight < 0 ? y : ds.dsBm.bmHeight - 1 - y;
    // Rows are stepped by bmWidthBytes, which includes their padding, not by width times pixel
    // size.
    const auto* p = static_cast<const std::uint8_t*>(ds.dsBm.bmBits) + row * ds.dsBm.bmWidthBytes + x * bytes;
    // Blue ends up in the low byte, so pure red reads 0xFF0000 and pure blue 0x0000FF, the reverse
    // of a COLORREF.
    return p[0] | (p[1] << 8) | (p[2] << 16);
}

TEST(ModuleResources, TheProgramsPicturesStringsAndHandles) {
    const HMODULE program = GetModuleHandleA(nullptr);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(zt_platform::thisModule(), program);
    char path[4096];
    ASSERT_GT(GetModuleFileNameA(program, path, sizeof path), 0u);
    EXPECT_NE(std::string(path).find("ui_test"), std::string::npos) << path;

    // The embedded picture, through the program's handle and through null.
    for (HINSTANCE instance : {static_cast<HINSTANCE>(program), static_cast<HINSTANCE>(nullptr)}) {
        HBITMAP b = LoadBitmapA(instance, MAKEINTRESOURCE(uitest::kColoursBitmap));
        ASSERT_NE(b, nullptr);
        BITMAP bm{};
        GetObjectA(b, sizeof bm, &bm);
        EXPECT_EQ(bm.bmWidth, 4);
        EXPECT_EQ(bm.bmHeight, 3);
        EXPECT_EQ(bm.bmBitsPixel, 24);
        EXPECT_EQ(dibPixel(b, 0, 0), 0xFF0000u);  // the file's red, as B, G, R bytes
        EXPECT_EQ(dibPixel(b, 3, 2), 0x0000FFu);
        // The caller deletes the bitmap it was given, and the load in the second round must still
        // succeed.
        EXPECT_TRUE(DeleteObject(b));
    }
    // Cleared first so that an error left by an earlier call cannot satisfy the check.
    SetLastError(0);
    EXPECT_EQ(LoadBitmapA(program, MAKEINTRESOURCE(9999)), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    EXPECT_EQ(LoadBitmapA(program, "COLOURS"), nullptr);  // names are numbers here

    char text[64];
    // The text comes back as stored, with %s unformatted, and the length leaves out the closing
    // null.
    EXPECT_EQ(LoadStringA(program, uitest::kGreetingString, text, sizeof text), 21);
    EXPECT_STREQ(text, "OrvPlayer Version %s!");
    // A buffer of 10 holds nine characters and the null, and the result is the length after
    // cutting.
    EXPECT_EQ(LoadStringA(nullptr, uitest::kGreetingString, text, 10), 9);  // cut to the buffer
    EXPECT_STREQ(text,
                 "OrvPlaye"
                 "r");
    SetLastError(0);
    EXPECT_EQ(LoadStringA(program, 4242, text, sizeof text), 0);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    // The buffer still held the cut greeting, so a missing string must also empty it, not just
    // return 0.
    EXPECT_STREQ(text, "");
    EXPECT_NE(LoadCursorA(nullptr, IDC_ARROW), nullptr);
}

TEST(ModuleResources, LoadImageReadsAFileAndStretchesIt) {
    zt_test::TempDir dir("zt_image");
    const std::vector<std::uint8_t> colours = fileBytes(ZT_UI_TEST_RESOURCES "/colours4x3.bmp");
    // The name contains a space, so the loader is also tried with a path that has one.
    const std::string file = dir.write("label bkgnd.bmp", std::string(colours.begin(), colours.end()));
    // Width and height 0 without LR_DEFAULTSIZE keep the picture's own size.
    HBITMAP b = static_cast<HBITMAP>(LoadImageA(nullptr, file.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(dibPixel(b, 1, 0), 0x00FF00u);
    DeleteObject(b);
    b = static_cast<HBITMAP>(LoadImageA(nullptr, file.c_str(), IMAGE_BITMAP, 8, 6, LR_LOADFROMFILE));
    ASSERT_NE(b, nullptr);
    BITMAP bm{};
    GetObjectA(b, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, 8);
    EXPECT_EQ(bm.bmHeight, 6);
    // Doubling from 4 x 3 maps both (7, 5) and (6, 4) back to pixel (3, 2). Both must be pure
    // blue, with no neighbouring colour mixed in.
    EXPECT_EQ(dibPixel(b, 7, 5), 0x0000FFu);  // the corner pixel, doubled
    EXPECT_EQ(dibPixel(b, 6, 4), 0x0000FFu);
    DeleteObject(b);
    SetLastError(0);
    EXPECT_EQ(LoadImageA(nullptr, dir.file("missing.bmp").c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // The text starts with the right two letters, so the signature alone must not be enough. The
    // error also differs from that of a missing file.
    const std::string junk = dir.write("junk.bmp", "BM not a picture at all");
    EXPECT_EQ(LoadImageA(nullptr, junk.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    // The file is the readable one from above: it is the requested type that is refused, with an
    // error of its own.
    EXPECT_EQ(LoadImageA(nullptr, file.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
}

}  // namespace
