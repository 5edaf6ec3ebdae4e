// Cost of the MPEG-4 scalability extractor: pictures per second of an
// interlaced 704 x 576 stream made by ffmpeg (GOP 12), passed through the
// extractor's tables, beside the plug-in's own "linear" unpacketizer
// rebuilding the same pictures in the same run: the stage every picture
// passes before the extractor. Goal: the extractor's time per picture
// within 1.2 times the unpacketizer's (full rate, every picture copied).
//
//   mpeg4_extract_bench [pictures] [rounds]
//
// The sides run in interleaved rounds (default 15), each keeping its best.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "plugin_host.h"

namespace fs = std::filesystem;
using namespace m4v_test;

namespace {

// Deleter for the bitstream records this program makes: they are given back with std::free, not
// delete. Record ties it to a unique_ptr, so the vectors in main and the shared output free their
// records on every return path.
struct Freed {
    void operator()(ZTCIBitstream* p) const { std::free(p); }
};
using Record = std::unique_ptr<ZTCIBitstream, Freed>;

Record paddedLinearRoom(std::size_t size) { return Record(zt_ci::Bitstream::createPaddedLinear(unsigned(size))); }

// One picture as the network hands it to the unpacketizer: one packet.
Record packetList(const std::vector<uint8_t>& bytes, uint64_t sequence) {
    // The capacity asked for is exactly this picture's size in a single packet, so the memcpy
    // below fills the room to its end.
    Record r(zt_ci::Bitstream::createPacketBitstream(unsigned(bytes.size()), 1));
    zt_ci::Bitstream b(r.get());
    b.setFormat(ZTCI_FMT_PACKET, 1);
    zt_ci::Buffer room = b.appendPacketBuffer();
    std::memcpy(room.pData, bytes.data(), bytes.size());
    b.setPacketSize(0, unsigned(bytes.size()));
    b.setSequenceNumber(sequence);
    // Timestamps step by 40000 per picture, 1/25 s in microseconds, to match the stream's 25
    // pictures a second: sequence 3 gets 120000.
    b.setTimestamp(40000 * sequence);
    return r;
}

struct Instance {
    ZTCIInstance* p = nullptr;
    // p stays null when a factory fails or was never called, so the early returns in main release
    // only what was made.
    ~Instance() {
        if (p) p->psCommon->release(p);
    }
};

using Clock = std::chrono::steady_clock;
double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

}  // namespace

int main(int argc, char** argv) {
    const int pictures = argc > 1 ? std::atoi(argv[1]) : 300;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
    // The process id keeps runs going on at the same time out of each other's folder.
    const fs::path folder = fs::temp_directory_path() / ("mpeg4-extract-bench-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const std::string stream = (folder / "i704.m4v").string();
    // The coding options must agree with what the extractor is told further down: top field first,
    // and a group of 12 without B-pictures.
    const std::string make =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=704x576:rate=25 -frames:v " + std::to_string(pictures) +
        " -vf setfield=tff -flags +ildct+ilme -top 1 -c:v mpeg4 -g 12 -bf 0 -q:v 4 -f m4v '" + stream + "'";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "ffmpeg could not make the stream\n");
        return 1;
    }
    Stream s;
    s.name = "i704";
    s.width = 704;
    s.height = 576;
    split(readFile(stream), s);
    // The pictures are held in s from here on, so no disk access falls into the timed loops.
    fs::remove_all(folder);

    PluginModule module(ZT_MPEG4_PLUGIN_PATH);
    auto unpacketizerFactory = module.get<ZTCIUnpacketizerFactoryFn>(ZTCI_EXPORT_UNPACKETIZER_FACTORY);
    auto extractorFactory = module.get<ZTCIScalabilityExtractorFactoryFn>(ZTCI_EXPORT_SCALABILITY_EXTRACTOR_FACTORY);
    // Declared after module, so both instances are released before module is destroyed.
    Instance u, x;
    // The order of the tests matters: a factory is called only once the module has loaded and both
    // factories were found.
    if (!module.loaded() || !unpacketizerFactory || !extractorFactory ||
        unpacketizerFactory("video/mp4v-es", "linear", ZTCI_API_VERSION, &u.p) != ZTCI_RET_OK ||
        extractorFactory("video/x-zt-mp4v-es", ZTCI_API_VERSION, &x.p) != ZTCI_RET_OK) {
        std::fprintf(stderr, "the plug-in could not make an unpacketizer and an extractor\n");
        return 1;
    }
    const auto* unpack = static_cast<const ZTCIUnpacketizerFunctions*>(u.p->psFunctions);
    const auto* extract = static_cast<const ZTCIScalabilityExtractorFunctions*>(x.p->psFunctions);

    zt_ci::ZTVideoInfo packetized;
    packetized.setWidth(704);
    packetized.setMIMEType("video/mp4v-es");
    packetized.setHeight(576);
    packetized.setPictureRate(25u, 1u);
    auto info = describe(s, ZTCI_TWO_FIELDS_TOP_FIRST);
    // The same 12 as ffmpeg's -g above; change the two together.
    info->setIntegerStreamParam(12, "FixedGOPSize", "");
    info->setBoolStreamParam(true, "GOVHeaderInEachGOP", "");
    // Each instance takes initVideo, then setup, and the extractor also start; the first refusal
    // skips the calls after it.
    if (u.p->psCommon->initVideo(u.p, packetized.getZTCIVideoInfoPtr()) != ZTCI_RET_OK ||
        u.p->psCommon->setup(u.p, "") != ZTCI_RET_OK ||
        x.p->psCommon->initVideo(x.p, info->getZTCIVideoInfoPtr()) != ZTCI_RET_OK ||
        x.p->psCommon->setup(x.p, "") != ZTCI_RET_OK || extract->start(x.p) != ZTCI_RET_OK) {
        std::fprintf(stderr, "set-up refused\n");
        return 1;
    }

    // One output record serves both sides, so it needs room for the largest picture.
    std::size_t largest = 0;
    for (const auto& p : s.pictures) largest = std::max(largest, p.size());
    std::vector<Record> packets, linear;
    for (std::size_t i = 0; i < s.pictures.size(); ++i) {
        packets.push_back(packetList(s.pictures[i], i));
        linear.push_back(paddedLinearRoom(s.pictures[i].size()));
        // This untimed pass fills the linear records that the extractor reads in every round.
        if (unpack->unpacketize(u.p, packets.back().get(), linear.back().get()) != ZTCI_RET_OK) {
            std::fprintf(stderr, "picture %zu not unpacketized\n", i);
            return 1;
        }
    }
    Record out = paddedLinearRoom(largest);

    // Start values far above any real time, so the first round always replaces them.
    double bestUnpack = 1e30, bestExtract = 1e30;
    std::size_t kept = 0;
    for (int round = 0; round < rounds; ++round) {
        auto t0 = Clock::now();
        for (std::size_t i = 0; i < packets.size(); ++i)
            if (unpack->unpacketize(u.p, packets[i].get(), out.get()) != ZTCI_RET_OK) return 1;
        bestUnpack = std::min(bestUnpack, seconds(t0));

        // Each round feeds the same pictures from the first again, so the extractor is restarted,
        // before its clock starts.
        extract->stop(x.p);
        extract->start(x.p);
        // Reset each round, so the check after the loop sees the last round's count only.
        kept = 0;
        t0 = Clock::now();
        for (std::size_t i = 0; i < linear.size(); ++i)
            kept += extract->extractStream(x.p, linear[i].get(), out.get()) == ZTCI_RET_STREAM;
        bestExtract = std::min(bestExtract, seconds(t0));
    }
    // At full rate every picture must come out; a dropped one would spare a copy and flatter the
    // extractor's time. With 0 rounds kept stays 0, and the run ends here too.
    if (kept != linear.size()) {
        std::fprintf(stderr, "the full-rate node kept %zu of %zu pictures\n", kept, linear.size());
        return 1;
    }

    const double n = double(linear.size());
    std::printf("MPEG-4 704x576 interlaced, GOP 12, %zu pictures, best of %d interleaved rounds\n", linear.size(),
                rounds);
    std::printf("  scalability extractor (full rate, every picture copied): %10.0f pictures/s\n", n / bestExtract);
    std::printf("  linear unpacketizer (the same pictures):                 %10.0f pictures/s\n", n / bestUnpack);
    // Both times cover the same pictures, so their quotient is also the ratio per picture: 0.0033
    // s against 0.0030 s prints 1.100. The goal is only printed; missing it does not change the
    // exit code.
    std::printf("  extractor time / unpacketizer time: %.3f (goal <= 1.2)\n", bestExtract / bestUnpack);
    return 0;
}
