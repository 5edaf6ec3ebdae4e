// Decoding speed of the MPEG-4 plug-in on streams made by ffmpeg: an
// interlaced 704 x 576 stream decoded into two field frames, progressive
// 704 x 576 and 1280 x 720 streams into whole frames, all through the
// plug-in's tables as a host drives them: before each picture the host
// hands the decoder a frame of its own, taken in turn from its queue, as a
// display hands out its frames (by default two, the one shown and the one
// written: the plug-in's pictures then take the cache as bare libavcodec's
// two alternating buffers do). Each stream is compared, round by
// round interleaved (interleave.h), with bare libavcodec decoding the same
// pictures in this process (one thread, the same low-delay setting), and
// with `ffmpeg -benchmark -threads 1 -i stream.m4v -f null -`.
// Goals: >= 0.98x bare libavcodec at 704 x 576 and 1280 x 720, and >= 1.0x
// ffmpeg on every stream.
//
//   mpeg4_decode_bench [pictures] [rounds] [frames]   (default 300, 9, 2)
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "interleave.h"
#include "plugin_host.h"

namespace fs = std::filesystem;
using namespace m4v_test;

namespace {

int run(const std::string& command) { return std::system(command.c_str()); }

double secondsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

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

// One round of bare libavcodec over the pictures: a fresh context (made and
// opened outside the timed part, as the plug-in's is), then every picture.
double bareRound(const Stream& s, const std::vector<std::vector<uint8_t>>& padded) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
    AVCodecContext* c = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!c) return -1;
    c->thread_count = 1;
    if (!s.bFrames) c->flags |= AV_CODEC_FLAG_LOW_DELAY;
    c->extradata = static_cast<uint8_t*>(av_mallocz(s.config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(c->extradata, s.config.data(), s.config.size());
    c->extradata_size = static_cast<int>(s.config.size());
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    if (avcodec_open2(c, codec, nullptr) < 0 || !packet || !frame) return -1;
    int pictures = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (const auto& bytes : padded) {
        packet->data = const_cast<uint8_t*>(bytes.data());
        packet->size = static_cast<int>(bytes.size() - AV_INPUT_BUFFER_PADDING_SIZE);
        if (avcodec_send_packet(c, packet) < 0) return -1;
        while (avcodec_receive_frame(c, frame) == 0) {
            ++pictures;
            av_frame_unref(frame);
        }
    }
    const double t = secondsSince(t0);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&c);
    return pictures == static_cast<int>(padded.size()) ? t : -1;
}

struct Case {
    const char* name;
    unsigned width, height;
    bool interlaced;
    const char* ffmpegOptions;
    bool bareGoal;  // the >= 0.98x bare libavcodec goal applies
};

}  // namespace

int main(int argc, char** argv) {
    const int pictures = argc > 1 ? std::atoi(argv[1]) : 300;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
    const int queued = argc > 3 ? std::max(1, std::atoi(argv[3])) : 2;
    const fs::path folder = fs::temp_directory_path() / ("mpeg4-bench-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const Case cases[] = {
        {"i704", 704, 576, true, "-vf setfield=tff -flags +ildct+ilme -top 1", false},
        {"p704", 704, 576, false, "", true},
        {"p720", 1280, 720, false, "", true},
    };
    PluginModule module(ZT_MPEG4_PLUGIN_PATH);
    auto factory = module.get<ZTCIVideoDecoderFactoryFn>(ZTCI_EXPORT_VIDEO_DECODER_FACTORY);
    if (!module.loaded() || !factory) {
        std::fprintf(stderr, "the plug-in could not be loaded\n");
        return 1;
    }
    int status = 0;
    for (const Case& k : cases) {
        const std::string stream = (folder / (std::string(k.name) + ".m4v")).string();
        if (run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + std::to_string(k.width) + "x" +
                std::to_string(k.height) + ":rate=25 -frames:v " + std::to_string(pictures) + " " + k.ffmpegOptions +
                " -c:v mpeg4 -g 12 -bf 0 -q:v 4 -f m4v '" + stream + "'") != 0) {
            std::fprintf(stderr, "ffmpeg could not make the stream %s\n", k.name);
            return 1;
        }
        Stream s;
        s.name = k.name;
        s.width = k.width;
        s.height = k.height;
        s.interlaced = k.interlaced;
        split(readFile(stream), s);

        ZTCIInstance* instance = nullptr;
        if (factory("video/x-zt-mp4v-es", ZTCI_API_VERSION, &instance) != ZTCI_RET_OK) {
            std::fprintf(stderr, "the plug-in could not make a decoder\n");
            return 1;
        }
        Decoder d(instance);
        auto info = describe(s, k.interlaced ? ZTCI_TWO_FIELDS_TOP_FIRST : ZTCI_PROGRESSIVE);
        ZTCIRawFrameFormat format{};
        if (d.common().initVideo(d.get(), info->getZTCIVideoInfoPtr()) != ZTCI_RET_OK ||
            d.common().setup(d.get(), "") != ZTCI_RET_OK || d.fn().getFrameFormat(d.get(), &format) != ZTCI_RET_OK) {
            std::fprintf(stderr, "the decoder refused the stream %s: %s\n", k.name, d.lastError().c_str());
            return 1;
        }
        std::vector<std::unique_ptr<Frames>> queue;
        for (int i = 0; i < queued; ++i) queue.push_back(std::make_unique<Frames>(format));
        std::vector<std::unique_ptr<Picture>> records;
        std::vector<std::vector<uint8_t>> padded;
        for (std::size_t i = 0; i < s.pictures.size(); ++i) {
            records.push_back(std::make_unique<Picture>(s.pictures[i], i + 1, 40000 * i));
            padded.push_back(s.pictures[i]);
            padded.back().resize(s.pictures[i].size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        }
        const auto pluginRound = [&] {
            d.fn().start(d.get());
            const auto t0 = std::chrono::steady_clock::now();
            std::size_t next = 0;
            for (const auto& pic : records) {
                const Frames& f = *queue[next++ % queue.size()];
                if (d.fn().setOutputRawFrame(d.get(), f.first.get(), f.second.get()) != ZTCI_RET_OK ||
                    d.fn().decodePicture(d.get(), pic->get()) != ZTCI_RET_PICTURE) {
                    std::fprintf(stderr, "picture refused: %s\n", d.lastError().c_str());
                    return -1.0;
                }
            }
            const double t = secondsSince(t0);
            d.fn().stop(d.get());
            return t;
        };

        const std::string title = std::string(k.name) + " " + std::to_string(k.width) + "x" + std::to_string(k.height) +
                                  (k.interlaced ? " interlaced" : " progressive") + ", " +
                                  std::to_string(records.size()) + " pictures, " + std::to_string(queued) +
                                  " host frames in turn";
        const char* ours = k.interlaced ? "plug-in (tables, two field frames)" : "plug-in (tables, whole frames)";
        bench::Interleaved bare, ffmpeg;
        if (!bench::interleave(
                rounds, pluginRound, [&] { return bareRound(s, padded); }, bare) ||
            !bench::interleave(
                rounds, pluginRound, [&] { return ffmpegSeconds(stream); }, ffmpeg)) {
            std::fprintf(stderr, "a round failed on %s\n", k.name);
            status = 1;
            continue;
        }
        bench::report(title + ", beside bare libavcodec", ours, "bare libavcodec, same pictures", bare);
        std::printf("  speed %.3fx bare libavcodec%s\n", bare.speedRatio(), k.bareGoal ? " (goal >= 0.98)" : "");
        bench::report(title + ", beside ffmpeg", ours, "ffmpeg -benchmark -threads 1 -f null", ffmpeg);
        std::printf("  speed %.3fx ffmpeg (goal >= 1.0)\n\n", ffmpeg.speedRatio());
    }
    fs::remove_all(folder);
    return status;
}
