// Speed of the program-stream parser: a 60 s, 704 x 576, 4 Mbit/s MPEG-4
// and MP2 program stream with its map (made by ffmpeg, the map inserted by
// tests/media/insert_psm.py), fed to kt::VwebParser in 64 KB writes from
// memory into callbacks that only count, measured in thread CPU time;
// beside it `ffmpeg -benchmark -i s.vob -c copy -f null -` on the same file
// (its utime + stime). Both in MB/s of the stream; goal: at least 1.0 times
// ffmpeg's rate. The rounds interleave (interleave.h).
//
//   stream_ps_bench [rounds]
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "VwebParser.h"
#include "interleave.h"
#include "program_stream.h"

namespace {

std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

class CountingParser : public kt::VwebParser {
public:
    void trace(int, const char16_t*) override {}
    void trace(int, const char*) override { ++traces; }
    void onVideoBitstream(const std::uint8_t*, std::size_t size, std::uint64_t, bool) override {
        ++pictures;
        bytes += size;
    }
    void onAudioBitstream(const std::uint8_t*, std::size_t size, std::uint64_t) override {
        ++audioFrames;
        bytes += size;
    }
    std::size_t pictures = 0, audioFrames = 0, traces = 0;
    std::uint64_t bytes = 0;
};

// ffmpeg's own account of its CPU time: "bench: utime=1.234s stime=0.056s".
double ffmpegSeconds(const std::string& vob, const std::string& log) {
    if (std::system(("ffmpeg -nostdin -benchmark -i " + vob + " -c copy -f null - >" + log + " 2>&1").c_str()) != 0)
        return -1;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        const std::size_t at = line.find("bench: utime=");
        if (at == std::string::npos) continue;
        double user = 0, system = 0;
        if (std::sscanf(line.c_str() + at, "bench: utime=%lfs stime=%lfs", &user, &system) == 2) return user + system;
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    char folderTemplate[] = "/tmp/stream-ps-bench-XXXXXX";
    const char* folder = mkdtemp(folderTemplate);
    if (!folder) return 1;
    const std::string dir = folder, vob = dir + "/s.vob";
    if (!bench::makeProgramStream(dir, 60, vob)) {
        std::fprintf(stderr, "ffmpeg or the map inserter could not make the stream\n");
        return 1;
    }
    const std::vector<std::uint8_t> stream = readFile(vob);
    const double megabytes = static_cast<double>(stream.size()) / 1e6;

    std::size_t pictures = 0, audioFrames = 0, traces = 0;
    auto ours = [&]() {
        CountingParser parser;
        parser.setAudioEnabled(true);
        const double start = threadSeconds();
        for (std::size_t at = 0; at < stream.size(); at += 65536) {
            const std::size_t n = std::min<std::size_t>(65536, stream.size() - at);
            parser.writeData(stream.data() + at, n, false);
        }
        parser.finish();
        const double spent = threadSeconds() - start;
        pictures = parser.pictures;
        audioFrames = parser.audioFrames;
        traces = parser.traces;
        return parser.pictures > 0 ? spent : -1.0;
    };
    bench::Interleaved r;
    if (!bench::interleave(
            rounds, ours, [&] { return ffmpegSeconds(vob, dir + "/ffmpeg.log"); }, r)) {
        std::fprintf(stderr, "a round failed\n");
        return 1;
    }
    std::printf("stream: %.1f MB, %zu pictures, %zu audio frames, %zu traces\n", megabytes, pictures, audioFrames,
                traces);
    bench::report("Program-stream parsing, CPU time", "kt::VwebParser, 64 KB writes",
                  "ffmpeg -benchmark -c copy -f null (utime+stime)", r);
    std::printf("  rate of medians: ours %.1f MB/s, ffmpeg %.1f MB/s\n", megabytes / r.ours.median(),
                megabytes / r.reference.median());
    std::printf("  goal: at least 1.0x ffmpeg's rate: %s\n", r.speedRatio() >= 1.0 ? "met" : "not met");
    shell("rm -rf " + dir);
    return 0;
}
