// Speed of the raw converter plug-in: IYUV pictures into YUY2, BGR24 and
// BGR32 at 1920 x 1080 and 704 x 576, converted through the plug-in's tables
// (setInputFrameBuffer, setOutputFrameBuffer, convert per picture), beside
// libswscale's sws_scale on the same picture in the same run (same size,
// same formats, bilinear flags: its unscaled converters, one thread).
// Goal: at least 1.0 times libswscale's rate on every pair, and a 1080p
// picture in under 3 ms.
//
//   raw_converter_bench [pictures per round] [rounds]
//
// The rounds interleave (interleave.h); the figures are the medians.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "interleave.h"
#include "raw_host.h"

using namespace raw_test;
using Clock = std::chrono::steady_clock;

namespace {

// ffmpeg's testsrc2 picture as yuv420p, tightly packed; empty on failure.
std::string testPicture(unsigned w, unsigned h) {
    const std::string command = "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" +
                                std::to_string(h) + " -frames:v 1 -pix_fmt yuv420p -f rawvideo -";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return {};
    std::string data;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) data.append(buffer, n);
    pclose(p);
    return data;
}

template <class F>
double seconds(F&& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

const char* nameOf(unsigned fourCC) {
    switch (fourCC) {
        case ZTCI_YUY2: return "YUY2";
        case ZTCI_BGR24: return "BGR24";
        default: return "BGR32";
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int pictures = argc > 1 ? std::atoi(argv[1]) : 200;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
    Module module(ZT_RAW_CONVERTER_PATH);
    if (!module.loaded() || !module.factory()) {
        std::fprintf(stderr, "the plug-in did not load: %s\n", dlerror());
        return 1;
    }
    std::printf("frames per second from the median of %d interleaved rounds of %d pictures\n", rounds, pictures);
    std::printf("%-10s %-6s %12s %12s %8s %10s %10s\n", "size", "format", "ours fps", "swscale fps", "ratio", "ours ms",
                "best ms");
    bool met = true;
    struct Size {
        unsigned w, h;
    };
    for (const Size size : {Size{1920, 1080}, Size{704, 576}}) {
        const std::string raw = testPicture(size.w, size.h);
        if (raw.size() != size_t{size.w} * size.h * 3 / 2) {
            std::fprintf(stderr, "ffmpeg could not make the picture\n");
            return 1;
        }
        Picture in(ZTCI_IYUV, size.w, size.h);
        in.load420(raw);
        for (unsigned fourCC : {ZTCI_YUY2, ZTCI_BGR24, ZTCI_BGR32}) {
            ZTCIInstance* p = nullptr;
            if (module.factory()(ZTCI_IYUV, ZTCI_PROGRESSIVE, fourCC, ZTCI_PROGRESSIVE, ZTCI_API_VERSION, &p) !=
                ZTCI_RET_OK) {
                std::fprintf(stderr, "the factory refused the pair\n");
                return 1;
            }
            Converter c(p);
            auto info = describe(size.w, size.h, ZTCI_PROGRESSIVE);
            Picture out(fourCC, size.w, size.h);
            if (c.init(*info) != ZTCI_RET_OK || c.setup("") != ZTCI_RET_OK) {
                std::fprintf(stderr, "the converter refused the description: %s\n", c.lastError().c_str());
                return 1;
            }
            Swscale sws(size.w, size.h, swsFormatOf(fourCC));
            std::vector<uint8_t> ref(out.planes[0].size());
            bench::Interleaved r;
            bench::interleave(
                rounds,
                [&] {
                    return seconds([&] {
                        for (int i = 0; i < pictures; ++i) {
                            c.setInput(&in.frame);
                            c.setOutput(&out.frame);
                            if (c.convert() != ZTCI_RET_OK) std::abort();
                        }
                    });
                },
                [&] {
                    return seconds([&] {
                        for (int i = 0; i < pictures; ++i) sws.convert(in.frame, ref.data(), out.frame.aiPitches[0]);
                    });
                },
                r);
            const double ours = r.ours.median(), theirs = r.reference.median();
            const double oursFps = pictures / ours, theirsFps = pictures / theirs;
            const double ms = 1000.0 * ours / pictures;
            const bool ok = oursFps >= theirsFps && (size.w != 1920 || ms < 3.0);
            met = met && ok;
            std::printf("%4ux%-5u %-6s %12.1f %12.1f %8.2f %10.3f %10.3f%s\n", size.w, size.h, nameOf(fourCC), oursFps,
                        theirsFps, oursFps / theirsFps, ms, 1000.0 * r.ours.min() / pictures,
                        ok ? "" : "  (below the goal)");
        }
    }
    std::printf(met ? "every pair meets the goal\n" : "some pairs miss the goal\n");
    return 0;
}
