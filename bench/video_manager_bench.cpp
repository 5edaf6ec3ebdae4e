// Decoding through the video manager: a 704 x 576 MPEG-4 stream made by
// ffmpeg, progressive and interlaced, handed picture by picture to
// VideoManager::takeVideoFrame, which decodes each straight into a locked
// frame of a display (the renderer tests' fake display offering IYUV, its
// frames given back at once), beside the same plug-in driven through the
// host's zt_ci::VideoDecoder into one reused frame, rounds interleaved in
// the same run. Goal: at least 0.97x the bare decoder's pictures per
// second, the proof that no copy sits between the decoder and the display.
//
//   video_manager_bench [pictures] [rounds]          (default 150, 21)
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "CodecInterfaceLoader.h"
#include "VideoDecoder.h"
#include "codec_host.h"
#include "display_modes.h"
#include "fake_display.h"
#include "interleave.h"
#include "m4v_pictures.h"
#include "m4v_stream.h"
#include "videomanager.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kMime = "video/x-zt-mp4v-es";

double secondsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

zt_ci::ZTVideoInfo describe(const m4v_test::Stream& s, int interlace) {
    zt_ci::ZTVideoInfo info;
    info.setWidth(s.width);
    info.setHeight(s.height);
    info.setVisibleRegion(0, 0, s.width, s.height);
    info.setPictureRate(25u, 1u);
    info.setInterlace(interlace);
    info.setStreamIndexStep(1);
    info.setNomMaxBitstreamSize(512 * 1024);
    info.setMIMEType(kMime);
    info.setBinaryStreamParam(s.config.data(), static_cast<unsigned>(s.config.size()), "CodingParams", "", 0);
    return info;
}

// The fake display and what it needs, for the life of the program.
struct FakeDisplayHolder {
    renderer_test::RecordingRecipient recipient;
    renderer_test::ManualTicks ticks;
    renderer_test::FakeDisplay display{&recipient};
    FakeDisplayHolder() {
        display.setTickSource(&ticks);
        display.pauseRendering(true);  // frames handed back are free again at once
        display.setColors({ZTCI_IYUV});
    }
};

// One round through the manager: a new manager (its decoder made by the
// first picture, outside the timed part), then every other picture.
double managerRound(const std::vector<std::unique_ptr<zt_ci::Bitstream>>& pictures, const zt_ci::ZTVideoInfo& info,
                    FakeDisplayHolder& holder) {
    VideoManager manager(&holder.recipient, false, DS_FULL);
    manager.setDisplay(&holder.display);
    manager.takeVideoInfo(info);
    if (manager.takeVideoFrame(*pictures[0]) != 0) return -1;
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t i = 1; i < pictures.size(); ++i)
        if (manager.takeVideoFrame(*pictures[i]) != 0) return -1;
    const double t = secondsSince(t0);
    manager.setDisplay(nullptr);
    return t;
}

// The same through the host's decoder wrapper into one frame (two field
// frames when interlaced), made once.
double decoderRound(const std::vector<std::unique_ptr<zt_ci::Bitstream>>& pictures, const zt_ci::ZTVideoInfo& info) {
    auto decoder = zt_renderer::codecHost().createVideoDecoder(kMime);
    zt_ci::ZTVideoInfo description(info);
    if (!decoder || decoder->init(description) < 0 || decoder->setup("") < 0) return -1;
    zt_ci::RawFrameFormat format;
    if (decoder->getFrameFormat(format, true) < 0 || decoder->setDesiredFormat(ZTCI_IYUV, 0) < 0) return -1;
    zt_ci::RawVideoFrame first(format, true), second(format, true);
    if (decoder->setOutputRawFrame(&first, format.getNbBuffers() == 2 ? &second : nullptr) < 0 ||
        decoder->start() < 0 || decoder->decodePicture(*pictures[0]) != ZTCI_RET_PICTURE)
        return -1;
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t i = 1; i < pictures.size(); ++i)
        if (decoder->decodePicture(*pictures[i]) != ZTCI_RET_PICTURE) return -1;
    const double t = secondsSince(t0);
    decoder->stop();
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 150;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 21;
    const fs::path folder = fs::temp_directory_path() / ("video-manager-bench-" + std::to_string(getpid()));
    fs::create_directories(folder);
    // The codec host loads the MPEG-4 plug-in (and the FFmpeg library it
    // loads from its own folder) from a folder of links.
    fs::create_symlink(ZT_MPEG4_PLUGIN_PATH, folder / "ZTCIMpeg4ASP.so");
    fs::create_symlink(ZT_AVCODEC_PATH, folder / "avcodec.so");
    ::setenv("CODECINTERFACE", folder.c_str(), 1);
    CodecInterfaceLoader::s_defaultDirectory.clear();
    if (zt_renderer::codecHost().getDllCount() != 1) {
        std::fprintf(stderr, "the codec host did not load the MPEG-4 plug-in\n");
        return 1;
    }
    FakeDisplayHolder holder;

    struct Case {
        const char* name;
        bool interlaced;
        const char* ffmpegOptions;
    } const cases[] = {
        {"p704", false, ""},
        {"i704", true, "-vf setfield=tff -flags +ildct+ilme -top 1"},
    };
    int status = 0;
    for (const Case& k : cases) {
        const std::string stream = (folder / (std::string(k.name) + ".m4v")).string();
        const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=704x576:rate=25 -frames:v " +
                                    std::to_string(count) + " " + k.ffmpegOptions +
                                    " -c:v mpeg4 -g 12 -bf 0 -q:v 4 -f m4v '" + stream + "'";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "ffmpeg could not make the stream %s\n", k.name);
            return 1;
        }
        m4v_test::Stream s;
        s.name = k.name;
        s.width = 704;
        s.height = 576;
        m4v_test::split(m4v_test::readFile(stream), s);
        std::vector<std::unique_ptr<zt_ci::Bitstream>> pictures;
        for (std::size_t i = 0; i < s.pictures.size(); ++i)
            pictures.push_back(m4v_test::codedPicture(s.pictures[i], i + 1, 40000 * (i + 1)));
        const zt_ci::ZTVideoInfo info = describe(s, k.interlaced ? ZTCI_TWO_FIELDS_TOP_FIRST : ZTCI_PROGRESSIVE);

        bench::Interleaved r;
        if (!bench::interleave(
                rounds, [&] { return managerRound(pictures, info, holder); },
                [&] { return decoderRound(pictures, info); }, r)) {
            std::fprintf(stderr, "a round failed on %s\n", k.name);
            status = 1;
            continue;
        }
        const std::string title = std::string(k.name) + " 704x576 " + (k.interlaced ? "interlaced" : "progressive") +
                                  ", " + std::to_string(pictures.size() - 1) + " pictures timed";
        bench::report(title, "VideoManager::takeVideoFrame into display frames",
                      "zt_ci::VideoDecoder into one reused frame", r);
        std::printf("  speed %.3fx the bare decoder (goal >= 0.97)\n\n", r.speedRatio());
    }
    fs::remove_all(folder);
    return status;
}
