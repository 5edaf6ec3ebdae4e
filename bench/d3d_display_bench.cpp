// Speed of the Direct3D display's path of one picture as the display thread
// runs it: Direct3DDisplay::updateSurface of a 704 x 576 IYUV frame (its
// textures written as the decoder writes them) into a 1280 x 720 window,
// the YUV-to-RGB program, no OSD and then with an OSD text shown, beside
// libswscale converting and scaling the same frame to bgra with
// SWS_BILINEAR, single-threaded (the drawing pool limited to one thread),
// rounds interleaved in the same run. Goal: at least 1.0x libswscale's
// frames per second without OSD; the OSD figure is printed beside it.
//
//   d3d_display_bench [frames per round] [rounds]
extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "d3ddisplay.h"
#include "bench_window.h"
#include "interleave.h"
#include "platform/d3d9/d3d9.h"
#include "platform/win_window.h"

namespace {

constexpr int kSrcW = 704, kSrcH = 576, kDstW = 1280, kDstH = 720;

// The display with its stream set as the thread would set it, without the
// thread: the device and a frame of its own.
class BenchDisplay : public Direct3DDisplay {
public:
    explicit BenchDisplay(HWND window)
        : Direct3DDisplay(nullptr, window, 1.0, 0, 0, 100, 100, 0, AR_STRETCH, DEM_WEAVE_OR_HYBRID, PSV_2_0) {}
    bool configure(const ZTCIRawFrameFormat& format) {
        m_format = format;
        m_interlace = ZTCI_PROGRESSIVE;
        bool zero = false;
        return allocateFrameBuffer(1, zero) == 1 && device() && device()->hasPixelShader();
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 60;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
    ::setenv("ZT_DISPLAY", "headless", 1);
    zt_platform::d3d9::setKernelThreads(1);

    HWND window = bench::visibleWindow("ZtD3DDisplayBench", kDstW, kDstH);

    ZTCIRawFrameFormat format{};
    format.dwFormat = ZTCI_IYUV;
    format.dwNbBuffers = 1;
    format.dwWidth = kSrcW;
    format.dwHeight = kSrcH;
    auto* display = new BenchDisplay(window);
    if (!display->configure(format)) {
        std::fprintf(stderr, "no Direct3D device with the YUV-to-RGB program\n");
        return 1;
    }
    // The frame's textures go before the device.
    auto owned =
        std::make_unique<Direct3DDisplay::D3DFrame>(display->device(), format, ZTCI_PROGRESSIVE, DEM_WEAVE_OR_HYBRID);
    Direct3DDisplay::D3DFrame& frame = *owned;
    if (!frame.isValid()) {
        std::fprintf(stderr, "no Direct3D frame\n");
        return 1;
    }

    // A picture with detail everywhere, so that no kernel can skip work;
    // the same planes for libswscale.
    std::mt19937 random(7);
    std::vector<std::uint8_t> planes[3];
    const int widths[3] = {kSrcW, kSrcW / 2, kSrcW / 2}, heights[3] = {kSrcH, kSrcH / 2, kSrcH / 2};
    for (int p = 0; p < 3; ++p) {
        planes[p].resize(static_cast<std::size_t>(widths[p]) * heights[p]);
        for (auto& b : planes[p]) b = static_cast<std::uint8_t>(random());
    }
    // The decoder's side of a frame: its planes written into the textures.
    auto write = [&] {
        frame.lock();
        zt_ci::RawVideoFrame* top = frame.getTopField();
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < heights[p]; ++y)
                std::memcpy(top->getPlane(p) + static_cast<std::ptrdiff_t>(top->getPitch(p)) * y,
                            planes[p].data() + static_cast<std::ptrdiff_t>(widths[p]) * y, widths[p]);
        frame.unlock();
    };
    write();
    bool pending = false;
    auto draw = [&] {
        if (display->updateSurface(&frame, pending) != 0) std::fprintf(stderr, "updateSurface failed\n");
    };
    draw();

    SwsContext* sws = sws_getContext(kSrcW, kSrcH, AV_PIX_FMT_YUV420P, kDstW, kDstH, AV_PIX_FMT_BGRA, SWS_BILINEAR,
                                     nullptr, nullptr, nullptr);
    if (!sws) {
        std::fprintf(stderr, "no swscale context\n");
        return 1;
    }
    std::vector<std::uint8_t> out(static_cast<std::size_t>(kDstW) * kDstH * 4);
    const std::uint8_t* yuvPlanes[4] = {planes[0].data(), planes[1].data(), planes[2].data(), nullptr};
    const int yuvStrides[4] = {kSrcW, kSrcW / 2, kSrcW / 2, 0};
    std::uint8_t* outPlanes[4] = {out.data(), nullptr, nullptr, nullptr};
    const int outStrides[4] = {kDstW * 4, 0, 0, 0};
    auto swscale = [&] {
        return bench::secondsPerCall(frames,
                                     [&] { sws_scale(sws, yuvPlanes, yuvStrides, 0, kSrcH, outPlanes, outStrides); });
    };
    auto ours = [&] { return bench::secondsPerCall(frames, draw); };
    auto oursWritten = [&] {
        return bench::secondsPerCall(frames, [&] {
            write();
            draw();
        });
    };

    const std::string what = " 704x576 IYUV -> 1280x720, per frame";
    bench::Interleaved plain, written, withOsd;
    bench::interleave(rounds, ours, swscale, plain);
    bench::interleave(rounds, oursWritten, swscale, written);
    bench::report("updateSurface, no OSD" + what, "Direct3DDisplay::updateSurface",
                  "libswscale yuv420p -> bgra SWS_BILINEAR", plain);
    bench::report("frame written + updateSurface, no OSD" + what, "planes into the textures + updateSurface",
                  "libswscale yuv420p -> bgra SWS_BILINEAR", written);

    OsdTextItem text;
    text.text = u"Camera 1  2026-01-05 12:00:00";
    text.x = 2;
    text.y = 2;
    text.fontSize = 14;
    text.transparency = 30;
    text.backgroundColor = RGB(0x40, 0x40, 0x40);
    text.textColor = RGB(255, 255, 255);
    display->setOsdTexts({text});
    draw();
    bench::interleave(rounds, ours, swscale, withOsd);
    bench::report("updateSurface, OSD text shown" + what, "Direct3DDisplay::updateSurface",
                  "libswscale yuv420p -> bgra SWS_BILINEAR", withOsd);
    std::printf("  frames per second: ours %.0f without OSD, %.0f with the OSD text; libswscale %.0f\n",
                1 / plain.ours.median(), 1 / withOsd.ours.median(), 1 / plain.reference.median());
    std::printf("goal (>= 1.0x libswscale's frames per second without OSD): %s\n",
                plain.speedRatio() >= 1.0 ? "met" : "NOT met");

    sws_freeContext(sws);
    owned.reset();
    delete display;
    DestroyWindow(window);
    return 0;
}
