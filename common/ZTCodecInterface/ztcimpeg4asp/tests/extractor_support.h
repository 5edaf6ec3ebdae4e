// Test support for the extractors and the authentication helper: the
// plug-in module loaded as a host loads it, its objects reached only through
// their tables; real streams cut into padded-linear pictures by the module's
// own unpacketizer; and ffmpeg and ffprobe as the judges of what an
// extractor kept (re-muxed behind the stream's configuration).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "packetizer_support.h"
#include "plugin_host.h"
#include "tests/support/temp_dir.h"
#include "ScalabilityNodes.h"

namespace ext_test {

using pkt_test::Bytes;
using pkt_test::Record;

// The stream type of the MPEG-4 kinds.
inline constexpr const char* kMime = "video/x-zt-mp4v-es";

// The module and the factories of the kinds under test.
struct Module {
    Module() : module(ZT_MPEG4_PLUGIN_PATH) {
        scalability = module.get<ZTCIScalabilityExtractorFactoryFn>(ZTCI_EXPORT_SCALABILITY_EXTRACTOR_FACTORY);
        constrained = module.get<ZTCIConstrainedExtractorFactoryFn>(ZTCI_EXPORT_CONSTRAINED_EXTRACTOR_FACTORY);
        auth = module.get<ZTCIAuthHelperFactoryFn>(ZTCI_EXPORT_AUTH_HELPER_FACTORY);
        unpacketizer = module.get<ZTCIUnpacketizerFactoryFn>(ZTCI_EXPORT_UNPACKETIZER_FACTORY);
        supportedTypes = module.get<ZTCIGetSupportedTypesFn>(ZTCI_EXPORT_GET_SUPPORTED_TYPES);
    }
    bool complete() const { return module.loaded() && scalability && constrained && auth && unpacketizer; }

    m4v_test::PluginModule module;
    ZTCIScalabilityExtractorFactoryFn scalability = nullptr;
    ZTCIConstrainedExtractorFactoryFn constrained = nullptr;
    ZTCIAuthHelperFactoryFn auth = nullptr;
    ZTCIUnpacketizerFactoryFn unpacketizer = nullptr;
    ZTCIGetSupportedTypesFn supportedTypes = nullptr;
};

// One instance with the extractors' kind tables.
class Extractor : public pkt_test::Instance {
public:
    using Instance::Instance;
    const ZTCIScalabilityExtractorFunctions* scal() const {
        return static_cast<const ZTCIScalabilityExtractorFunctions*>(get()->psFunctions);
    }
    const ZTCIConstrainedExtractorFunctions* cons() const {
        return static_cast<const ZTCIConstrainedExtractorFunctions*>(get()->psFunctions);
    }
    // The output description's flat record, as a description object.
    zt_ci::ZTVideoInfo output() const {
        const ZTCIVideoInfo* out = nullptr;
        EXPECT_EQ(info()->getOutputVideoInfo(get(), &out), ZTCI_RET_OK);
        zt_ci::ZTVideoInfo d;
        if (out) d.init(out);
        return d;
    }
};

// What the recorder says of a stream it hands to an extractor.
struct StreamFacts {
    unsigned rateNum = 25;
    unsigned rateDen = 1;
    int gop = 12;
    bool maxGop = false;
    bool gov = true;
    unsigned step = 1;
    int sbr = -1;  // -1: not given (likewise the others)
    int mbs = -1;
    int avgIntra = -1;
};

inline std::unique_ptr<zt_ci::ZTVideoInfo> describeStream(const m4v_test::Stream& s, const StreamFacts& f) {
    auto info = m4v_test::describe(s, ZTCI_PROGRESSIVE, f.rateNum, f.rateDen);
    info->setStreamIndexStep(f.step);
    info->setIntegerStreamParam(f.gop, f.maxGop ? "MaxGOPSize" : "FixedGOPSize", "");
    info->setBoolStreamParam(f.gov, "GOVHeaderInEachGOP", "");
    if (f.sbr >= 0) info->setIntegerStreamParam(f.sbr, "Bandwidth_SBR", "ActualBandwidth");
    if (f.mbs >= 0) info->setIntegerStreamParam(f.mbs, "Bandwidth_MBS", "ActualBandwidth");
    if (f.avgIntra >= 0) info->setIntegerStreamParam(f.avgIntra, "EstimatedAvgIntraPicSizeBits", "");
    return info;
}

constexpr uint64_t kFirstTime = 1000000;
constexpr uint64_t kPeriod = 40000;  // 25 pictures a second, in microseconds

// The stream's pictures as the module's "linear" unpacketizer rebuilds them
// from one packet each: padded-linear, classified by their VOP headers,
// numbered from `first` in coding order, 40 ms apart.
inline std::vector<std::unique_ptr<Record>> unpacketized(const Module& m, const m4v_test::Stream& s,
                                                         uint64_t first = 0) {
    pkt_test::Instance u = pkt_test::unpacketizer("linear", 0, m.unpacketizer);
    std::vector<std::unique_ptr<Record>> pictures;
    for (size_t i = 0; i < s.pictures.size(); ++i) {
        pkt_test::Received received({s.pictures[i]}, pkt_test::Layout::Contiguous);
        received.get()->qwTimestamp = kFirstTime + kPeriod * i;
        received.get()->qwSequenceNumber = first + i;
        auto out = pkt_test::unpacketizerOutput(s.pictures[i].size());
        EXPECT_EQ(u.unpacketizer()->unpacketize(u.get(), received.get(), out->bs), ZTCI_RET_OK) << i;
        pictures.push_back(std::move(out));
    }
    return pictures;
}

// An output record with room for any picture of the stream.
inline std::unique_ptr<Record> outputFor(const m4v_test::Stream& s) {
    size_t largest = 0;
    for (const Bytes& p : s.pictures) largest = std::max(largest, p.size());
    return pkt_test::unpacketizerOutput(largest);
}

// What ffmpeg and ffprobe make of an elementary stream.
struct Judged {
    bool decodedCleanly = false;
    std::string errors;
    std::vector<bool> key;  // ffprobe's key_frame, per picture
};

// The configuration and the kept pictures as one elementary stream, decoded
// by ffmpeg (any message on its error output is a failure) and probed.
inline Judged judge(const Bytes& config, const std::vector<Bytes>& kept) {
    zt_test::TempDir dir("zt_extract");
    std::string bytes(config.begin(), config.end());
    for (const Bytes& p : kept) bytes.append(p.begin(), p.end());
    const std::string file = dir.write("kept.m4v", bytes);
    Judged j;
    const zt_test::ProgramResult decode =
        zt_test::runTool("ffmpeg", {"-nostdin", "-v", "error", "-threads", "1", "-i", file, "-f", "null", "-"});
    j.decodedCleanly = decode.exitedWith(0) && decode.err.empty();
    j.errors = decode.describe();
    const zt_test::ProgramResult probe = zt_test::runTool(
        "ffprobe", {"-v", "error", "-show_frames", "-show_entries", "frame=key_frame", "-of", "csv=p=0", file});
    std::istringstream lines(probe.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) j.key.push_back(line[0] == '1');
    return j;
}

inline Bytes picturesBytes(const ZTCIBitstream* bs) { return pkt_test::linearBytes(bs); }

}  // namespace ext_test
