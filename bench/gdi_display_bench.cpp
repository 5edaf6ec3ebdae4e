// Speed of the GDI display's path of one picture: a 704 x 576 4:2:0 frame
// converted to 'bgr4' by the raw converter plug-in the codec-interface host
// loads, straight into a GDI frame's DIB, then GDIDisplay::updateSurface
// into a 1280 x 720 window's surface (GM_FAST and GM_SLOW), single-threaded,
// beside libswscale converting and scaling the same frame to bgra in one
// call (SWS_POINT and SWS_BILINEAR), rounds interleaved in the same run. The
// scaling share (updateSurface alone) is also set beside libswscale's
// bgra-to-bgra scale. Goal: at least 1.0x libswscale's frames per second.
//
//   gdi_display_bench [frames per round] [rounds]
extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "CodecInterfaceLoader.h"
#include "RawFrameConverter.h"
#include "gdidisplay.h"
#include "bench_window.h"
#include "interleave.h"
#include "platform/win_window.h"

namespace {

constexpr int kSrcW = 704, kSrcH = 576, kDstW = 1280, kDstH = 720;

std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 60;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
    ::setenv("ZT_DISPLAY", "headless", 1);

    // The raw converter plug-in, loaded by the host from the folder it was
    // built into.
    CodecInterfaceLoader loader;
    loader.loadDirectory(folderOf(ZT_RAW_CONVERTER_PATH));
    zt_ci::ZTVideoInfo description;
    description.setWidth(kSrcW);
    description.setHeight(kSrcH);
    description.setInterlace(ZTCI_PROGRESSIVE);
    auto converter = zt_ci::RawFrameConverter::create(loader, ZTCI_IYUV, ZTCI_PROGRESSIVE, ZTCI_WINDOWS_BGR32,
                                                      ZTCI_PROGRESSIVE, description);
    if (!converter) {
        std::fprintf(stderr, "no raw converter from IYUV to bgr4 in %s\n", folderOf(ZT_RAW_CONVERTER_PATH).c_str());
        return 1;
    }
    // A picture with detail everywhere, so that no kernel can skip work.
    zt_ci::RawVideoFrame input(converter->inputFormat(), true);
    std::mt19937 random(7);
    for (int plane = 0; plane < 3; ++plane) {
        const int rows = plane == 0 ? kSrcH : kSrcH / 2;
        for (int r = 0; r < rows; ++r)
            for (int x = 0; x < input.getPitch(plane); ++x)
                input.getPlane(plane)[static_cast<std::ptrdiff_t>(r) * input.getPitch(plane) + x] =
                    static_cast<std::uint8_t>(random());
    }

    HWND window = bench::visibleWindow("ZtGdiDisplayBench", kDstW, kDstH);
    GDIDisplay display(nullptr, window, 1.0, 0, 0, 100, 100, 0, AR_STRETCH, DEM_WEAVE_OR_HYBRID, GM_FAST);
    ZTCIRawFrameFormat format{};
    format.dwFormat = ZTCI_WINDOWS_BGR32;
    format.dwNbBuffers = 1;
    format.dwWidth = kSrcW;
    format.dwHeight = kSrcH;
    GDIDisplay::GDIFrame frame(format, ZTCI_PROGRESSIVE, DEM_WEAVE_OR_HYBRID);
    if (!frame.isValid()) {
        std::fprintf(stderr, "no GDI frame\n");
        return 1;
    }
    auto convert = [&] { return converter->convert(&input, nullptr, frame.getTopField(), nullptr) == ZTCI_RET_OK; };
    if (!convert()) {
        std::fprintf(stderr, "the converter refused the frame\n");
        return 1;
    }

    // libswscale's side: the same planes in, bgra out; and a bgra picture
    // of the source size for the scale alone.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(kDstW) * kDstH * 4);
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(kSrcW) * kSrcH * 4);
    for (auto& b : bgra) b = static_cast<std::uint8_t>(random());
    const std::uint8_t* yuvPlanes[4] = {input.getPlane(0), input.getPlane(1), input.getPlane(2), nullptr};
    const int yuvStrides[4] = {input.getPitch(0), input.getPitch(1), input.getPitch(2), 0};
    const std::uint8_t* bgraPlanes[4] = {bgra.data(), nullptr, nullptr, nullptr};
    const int bgraStrides[4] = {kSrcW * 4, 0, 0, 0};
    std::uint8_t* outPlanes[4] = {out.data(), nullptr, nullptr, nullptr};
    const int outStrides[4] = {kDstW * 4, 0, 0, 0};

    bool met = true;
    struct Mode {
        const char* name;
        int gdiMode;
        int swsFlags;
    } modes[] = {{"GM_FAST", GM_FAST, SWS_POINT}, {"GM_SLOW", GM_SLOW, SWS_BILINEAR}};
    for (const Mode& m : modes) {
        display.setGdiMode(m.gdiMode);
        SwsContext* whole = sws_getContext(kSrcW, kSrcH, AV_PIX_FMT_YUV420P, kDstW, kDstH, AV_PIX_FMT_BGRA, m.swsFlags,
                                           nullptr, nullptr, nullptr);
        SwsContext* scale = sws_getContext(kSrcW, kSrcH, AV_PIX_FMT_BGRA, kDstW, kDstH, AV_PIX_FMT_BGRA, m.swsFlags,
                                           nullptr, nullptr, nullptr);
        if (!whole || !scale) {
            std::fprintf(stderr, "no swscale context\n");
            return 1;
        }
        bool pending = false;
        auto draw = [&] { display.updateSurface(&frame, pending); };
        auto ours = [&] {
            return bench::secondsPerCall(frames, [&] {
                convert();
                draw();
            });
        };
        auto oursScale = [&] { return bench::secondsPerCall(frames, draw); };
        auto oursConvert = [&] { return bench::secondsPerCall(frames, convert); };
        auto swsWhole = [&] {
            return bench::secondsPerCall(
                frames, [&] { sws_scale(whole, yuvPlanes, yuvStrides, 0, kSrcH, outPlanes, outStrides); });
        };
        auto swsScale = [&] {
            return bench::secondsPerCall(
                frames, [&] { sws_scale(scale, bgraPlanes, bgraStrides, 0, kSrcH, outPlanes, outStrides); });
        };
        bench::Interleaved path, scaling, conversion;
        bench::interleave(rounds, ours, swsWhole, path);
        bench::interleave(rounds, oursScale, swsScale, scaling);
        bench::interleave(rounds, oursConvert, swsWhole, conversion);
        const std::string mode = std::string(" ") + m.name + " 704x576 4:2:0 -> 1280x720, per frame";
        bench::report("convert + updateSurface" + mode, "raw converter + GDIDisplay::updateSurface",
                      "libswscale yuv420p -> bgra scaled", path);
        bench::report("scaling share" + mode, "GDIDisplay::updateSurface", "libswscale bgra -> bgra scaled", scaling);
        std::printf("  conversion share: raw converter %.3f ms a frame (libswscale's whole call %.3f ms)\n",
                    conversion.ours.median() * 1000, conversion.reference.median() * 1000);
        std::printf("  frames per second: ours %.0f, libswscale %.0f\n\n", 1 / path.ours.median(),
                    1 / path.reference.median());
        if (path.speedRatio() < 1.0) met = false;
        sws_freeContext(whole);
        sws_freeContext(scale);
    }
    std::printf("goal (>= 1.0x libswscale's frames per second in both modes): %s\n", met ? "met" : "NOT met");
    DestroyWindow(window);
    return 0;
}
