// The headless presenter: surfaces stay in memory; with ZT_SCREENSHOT_DIR
// each presented surface is also written there as a PNG through libpng.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/graphics/presenter.h"

namespace ztproc {
namespace {

// Writes BGRX rows as 8-bit RGB; false when the file cannot be made.
bool writePng(const std::string& path, const std::uint32_t* pixels, int width, int height, int stride) {
    // fopen creates the file but not its directory, which must already exist.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    // Built ahead of setjmp so that an error jump does not skip its destructor; one buffer serves
    // all rows.
    std::vector<png_byte> row(static_cast<std::size_t>(width) * 3);
    // An error in the libpng calls below jumps back here, and the partly written file is removed.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        std::remove(path.c_str());
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        // The stride counts pixels, not bytes, and may exceed the width.
        const std::uint32_t* src = pixels + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            // The pixel 0x00112233 becomes the bytes 11, 22, 33; the top byte is dropped.
            row[3 * x + 0] = static_cast<png_byte>(src[x] >> 16);  // R
            row[3 * x + 1] = static_cast<png_byte>(src[x] >> 8);   // G
            row[3 * x + 2] = static_cast<png_byte>(src[x]);        // B
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Closing writes out what is still buffered, so a failure that shows only then is reported as
    // well.
    return std::fclose(f) == 0;
}

bool open() { return true; }
void placed(HWND, const RECT&, DWORD) {}
void present(HWND window, const std::uint32_t* pixels, int width, int height, int stride, std::uint64_t sequence) {
    const char* dir = std::getenv("ZT_SCREENSHOT_DIR");
    // An unset or empty directory turns the files off, and a surface without area is skipped.
    if (!dir || !*dir || width <= 0 || height <= 0) return;
    char name[64];
    // Window 0x1a at sequence 7 gives "/1a-7.png", so each sequence number of a window gets its
    // own file.
    std::snprintf(name, sizeof name, "/%lx-%llu.png",
                  static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(window)),
                  static_cast<unsigned long long>(sequence));
    const std::string path = std::string(dir) + name;
    if (!writePng(path, pixels, width, height, stride))
        std::fprintf(stderr, "headless presenter: cannot write %s\n", path.c_str());
}
void gone(HWND) {}
// Returns false and leaves the list untouched: there are no displays to report.
bool displays(std::vector<RECT>*) { return false; }
void confineCursor(const RECT*) {}

}  // namespace

const PresenterBackend kHeadlessPresenter{"headless", &open, &placed, &present, &gone, &displays, &confineCursor};

}  // namespace ztproc
