// Decoding speed of the MPEG-4 plug-in: pictures per second of an
// interlaced 704 x 576 stream made by ffmpeg, decoded through the plug-in's
// tables into two field frames (the band copy included), beside
// `ffmpeg -benchmark -threads 1 -i stream.m4v -f null -` on the same stream
// in the same run. Goal: at least 0.95 times ffmpeg's rate.
//
//   mpeg4_decode_bench [pictures] [rounds]
//
// Each side runs `rounds` times (default 5) and keeps its best round.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "plugin_host.h"

namespace fs = std::filesystem;
using namespace m4v_test;

namespace {

int run(const std::string& command) { return std::system(command.c_str()); }

// Wall seconds of ffmpeg's own decode, from its -benchmark line.
double ffmpegSeconds(const std::string& stream) {
    const std::string command = "ffmpeg -nostdin -hide_banner -benchmark -threads 1 -i '" + stream + "' -f null - 2>&1";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    double rtime = -1;
    char line[1024];
    while (std::fgets(line, sizeof line, p)) {
        double u, s, r;
        if (std::sscanf(line, "bench: utime=%lfs stime=%lfs rtime=%lfs", &u, &s, &r) == 3) rtime = r;
    }
    pclose(p);
    return rtime;
}

}  // namespace

int main(int argc, char** argv) {
    const int pictures = argc > 1 ? std::atoi(argv[1]) : 500;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const fs::path folder = fs::temp_directory_path() / ("mpeg4-bench-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const std::string stream = (folder / "i704.m4v").string();
    if (run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=704x576:rate=25 -frames:v " +
            std::to_string(pictures) +
            " -vf setfield=tff -flags +ildct+ilme -top 1 -c:v mpeg4 -g 12 -bf 0 -q:v 4 -f m4v '" + stream + "'") != 0) {
        std::fprintf(stderr, "ffmpeg could not make the stream\n");
        return 1;
    }

    Stream s;
    s.name = "i704";
    s.width = 704;
    s.height = 576;
    s.interlaced = true;
    split(readFile(stream), s);

    PluginModule module(ZT_MPEG4_PLUGIN_PATH);
    auto factory = module.get<ZTCIVideoDecoderFactoryFn>(ZTCI_EXPORT_VIDEO_DECODER_FACTORY);
    ZTCIInstance* instance = nullptr;
    if (!module.loaded() || !factory || factory("video/x-zt-mp4v-es", ZTCI_API_VERSION, &instance) != ZTCI_RET_OK) {
        std::fprintf(stderr, "the plug-in could not make a decoder\n");
        return 1;
    }
    Decoder d(instance);
    auto info = describe(s, ZTCI_TWO_FIELDS_TOP_FIRST);
    ZTCIRawFrameFormat format{};
    if (d.common().initVideo(d.get(), info->getZTCIVideoInfoPtr()) != ZTCI_RET_OK ||
        d.common().setup(d.get(), "") != ZTCI_RET_OK || d.fn().getFrameFormat(d.get(), &format) != ZTCI_RET_OK) {
        std::fprintf(stderr, "the decoder refused the stream: %s\n", d.lastError().c_str());
        return 1;
    }
    Frames frames(format);
    d.fn().setOutputRawFrame(d.get(), frames.first.get(), frames.second.get());

    std::vector<std::unique_ptr<Picture>> records;
    for (std::size_t i = 0; i < s.pictures.size(); ++i)
        records.push_back(std::make_unique<Picture>(s.pictures[i], i + 1, 40000 * i));

    double best = 1e30;
    for (int round = 0; round < rounds; ++round) {
        d.fn().start(d.get());
        const auto t0 = std::chrono::steady_clock::now();
        for (const auto& pic : records) {
            if (d.fn().decodePicture(d.get(), pic->get()) != ZTCI_RET_PICTURE) {
                std::fprintf(stderr, "picture refused: %s\n", d.lastError().c_str());
                return 1;
            }
        }
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        d.fn().stop(d.get());
    }

    double reference = 1e30;
    for (int round = 0; round < rounds; ++round) {
        const double t = ffmpegSeconds(stream);
        if (t > 0) reference = std::min(reference, t);
    }
    fs::remove_all(folder);
    if (reference >= 1e30) {
        std::fprintf(stderr, "no -benchmark figure from ffmpeg\n");
        return 1;
    }

    const double ours = static_cast<double>(records.size()) / best;
    const double theirs = static_cast<double>(records.size()) / reference;
    std::printf("MPEG-4 704x576 interlaced, %zu pictures, best of %d rounds\n", records.size(), rounds);
    std::printf("  plug-in (tables, two-field band copy): %8.1f pictures/s\n", ours);
    std::printf("  ffmpeg -threads 1 -f null:             %8.1f pictures/s\n", theirs);
    std::printf("  ratio: %.3f (goal >= 0.95)\n", ours / theirs);
    return 0;
}
