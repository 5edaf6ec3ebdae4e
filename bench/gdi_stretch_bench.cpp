// Speed of StretchDIBits: a 704 x 576 32-bit picture into a 1280 x 720
// DIB section, COLORONCOLOR and HALFTONE, beside pixman's nearest and
// bilinear composite and libswscale's SWS_POINT and SWS_BILINEAR scale of
// the same picture (bgr0), single-threaded, rounds interleaved in the same
// run. Goal: at least 1.0x libswscale's frames per second in both modes.
//
//   gdi_stretch_bench [frames per round] [rounds]
extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}
#include <pixman.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "interleave.h"
#include "platform/graphics/win_gdi.h"

namespace {

// The picture is enlarged on both axes but by different factors: 1280/704 is about 1.82 across,
// 720/576 is 1.25 down. StretchDIBits, pixman and libswscale all work from these constants, so a
// change here keeps the comparison even.
constexpr int kSrcW = 704, kSrcH = 576, kDstW = 1280, kDstH = 720;

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 100;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
    // A picture with detail everywhere, so no kernel can skip work.
    std::vector<std::uint32_t> picture(static_cast<std::size_t>(kSrcW) * kSrcH);
    // The fixed seed gives the same picture in each run, so figures from separate runs describe
    // the same work.
    std::mt19937 random(7);
    // The mask clears the top byte, which a 32-bit RGB pixel leaves unused, and keeps 24 random
    // colour bits.
    for (auto& p : picture) p = random() & 0x00FFFFFF;

    BITMAPINFO info{};
    info.bmiHeader.biSize = 40;
    info.bmiHeader.biWidth = kSrcW;
    // A negative height means the rows run top-down, the order in which pixman and libswscale read
    // the same buffer.
    info.bmiHeader.biHeight = -kSrcH;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    // Copied after the header is filled in, so source and target differ in size alone and no
    // change of pixel format enters the timing.
    BITMAPINFO target = info;
    target.bmiHeader.biWidth = kDstW;
    target.bmiHeader.biHeight = -kDstH;
    HDC dc = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(dc, &target, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!dib) {
        std::fprintf(stderr, "no DIB section\n");
        return 1;
    }
    // StretchDIBits draws into whatever bitmap the DC holds. The previous one is kept because it
    // has to be selected again before the DIB section can be deleted.
    HGDIOBJ old = SelectObject(dc, dib);

    std::vector<std::uint32_t> out(static_cast<std::size_t>(kDstW) * kDstH);
    pixman_image_t* pSrc = pixman_image_create_bits(PIXMAN_x8r8g8b8, kSrcW, kSrcH, picture.data(), kSrcW * 4);
    pixman_image_t* pDst = pixman_image_create_bits(PIXMAN_x8r8g8b8, kDstW, kDstH, out.data(), kDstW * 4);
    pixman_transform_t t;
    // The transform maps destination to source in 16.16 fixed point, hence source over
    // destination. Across, 704 * 65536 / 1280 = 36044.8 is cut to 36044, and down, 576 * 65536 /
    // 720 = 52428.8 is cut to 52428. Rounding down keeps the sampled positions from drifting past
    // the far edge.
    pixman_transform_init_scale(&t, (kSrcW << 16) / kDstW, (kSrcH << 16) / kDstH);
    pixman_image_set_transform(pSrc, &t);
    // Bilinear samples at the border reach outside the picture. PAD repeats the edge pixel there,
    // where pixman's default would blend in transparent black.
    pixman_image_set_repeat(pSrc, PIXMAN_REPEAT_PAD);

    const std::uint8_t* srcPlanes[4] = {reinterpret_cast<const std::uint8_t*>(picture.data()), nullptr, nullptr,
                                        nullptr};
    const int srcStrides[4] = {kSrcW * 4, 0, 0, 0};
    std::uint8_t* dstPlanes[4] = {reinterpret_cast<std::uint8_t*>(out.data()), nullptr, nullptr, nullptr};
    const int dstStrides[4] = {kDstW * 4, 0, 0, 0};

    bool met = true;
    struct Mode {
        const char* name;
        int stretch;
        pixman_filter_t filter;
        int swsFlags;
    } modes[] = {{"COLORONCOLOR", COLORONCOLOR, PIXMAN_FILTER_NEAREST, SWS_POINT},
                 {"HALFTONE", HALFTONE, PIXMAN_FILTER_BILINEAR, SWS_BILINEAR}};
    // The DC and pSrc are shared by both modes, so each pass sets the stretch mode and the filter
    // anew before anything is timed.
    for (const Mode& m : modes) {
        SetStretchBltMode(dc, m.stretch);
        pixman_image_set_filter(pSrc, m.filter, nullptr, 0);
        // The scaling flags are fixed when a context is created, so each mode needs its own, freed
        // at the end of the pass. Creation stays outside the timed calls.
        SwsContext* sws = sws_getContext(kSrcW, kSrcH, AV_PIX_FMT_BGR0, kDstW, kDstH, AV_PIX_FMT_BGR0, m.swsFlags,
                                         nullptr, nullptr, nullptr);
        if (!sws) {
            std::fprintf(stderr, "no swscale context\n");
            return 1;
        }
        auto ours = [&] {
            return bench::secondsPerCall(frames, [&] {
                StretchDIBits(dc, 0, 0, kDstW, kDstH, 0, 0, kSrcW, kSrcH, picture.data(), &info, DIB_RGB_COLORS,
                              SRCCOPY);
            });
        };
        auto swscale = [&] {
            return bench::secondsPerCall(
                frames, [&] { sws_scale(sws, srcPlanes, srcStrides, 0, kSrcH, dstPlanes, dstStrides); });
        };
        auto pixman = [&] {
            return bench::secondsPerCall(frames, [&] {
                // OP_SRC overwrites the destination without blending, and there is no mask, so
                // this is a plain scale like the other two.
                pixman_image_composite32(PIXMAN_OP_SRC, pSrc, nullptr, pDst, 0, 0, 0, 0, 0, 0, kDstW, kDstH);
            });
        };
        bench::Interleaved vsSwscale, vsPixman;
        // Our side is timed twice, once against each reference, so that each ratio rests on rounds
        // that ran alternately under the same load.
        bench::interleave(rounds, ours, swscale, vsSwscale);
        bench::interleave(rounds, ours, pixman, vsPixman);
        const std::string title = std::string("StretchDIBits ") + m.name + " 704x576 -> 1280x720, per frame";
        bench::report(title + " (vs libswscale)", "ours", "libswscale", vsSwscale);
        bench::report(title + " (vs pixman)", "ours", "pixman", vsPixman);
        // The medians are seconds per frame, so the reciprocal is frames per second: 0.002 s gives
        // 500. Our figure comes from the libswscale comparison.
        std::printf("  frames per second: ours %.0f, libswscale %.0f, pixman %.0f\n\n", 1 / vsSwscale.ours.median(),
                    1 / vsSwscale.reference.median(), 1 / vsPixman.reference.median());
        // Only libswscale decides the goal; pixman is printed for information. One mode below 1.0
        // is enough to miss it, and exactly 1.0 still passes.
        if (vsSwscale.speedRatio() < 1.0) met = false;
        sws_freeContext(sws);
    }
    std::printf("goal (>= 1.0x libswscale in both modes): %s\n", met ? "met" : "NOT met");
    pixman_image_unref(pSrc);
    pixman_image_unref(pDst);
    SelectObject(dc, old);
    DeleteObject(dib);
    DeleteDC(dc);
    return 0;
}
