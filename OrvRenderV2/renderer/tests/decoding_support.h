// What the decoding tests share: the plug-in folder the program's codec
// host loads (the host tests' synthetic plug-in, the MPEG-4, PCM and MP3
// plug-ins and the raw converter, linked into one folder that CODECINTERFACE
// names before the first use), the synthetic plug-in's script hook, and
// coded frames.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AudioInfo.h"
#include "Bitstream.h"
#include "VideoInfo.h"

namespace decoding_test {

inline const std::string kSynthMime = "video/x-zt-synth";
inline const std::string kSynthAudioMime = "audio/x-zt-synth";
inline const std::string kMpeg4Mime = "video/x-zt-mp4v-es";

// The synthetic plug-in's test hooks, through another handle on the module
// the host loaded.
class SynthHooks {
public:
    SynthHooks() : m_handle(dlopen(RENDERER_PLUGIN_SYNTH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {
        EXPECT_NE(m_handle, nullptr) << dlerror();
    }
    ~SynthHooks() {
        clear();
        if (m_handle) dlclose(m_handle);
    }
    SynthHooks(const SynthHooks&) = delete;
    SynthHooks& operator=(const SynthHooks&) = delete;

    // The next answers of one entry ("video.decodePicture", ...).
    void script(const char* entry, const std::vector<int>& codes) {
        using Script = int (*)(const char*, const int*, unsigned);
        auto f = reinterpret_cast<Script>(dlsym(m_handle, "ZTCITestScript"));
        ASSERT_NE(f, nullptr);
        f(entry, codes.data(), static_cast<unsigned>(codes.size()));
    }
    // Clears every script and the faults this header sets.
    void clear() {
        using Script = int (*)(const char*, const int*, unsigned);
        if (auto f = m_handle ? reinterpret_cast<Script>(dlsym(m_handle, "ZTCITestScript")) : nullptr)
            f(nullptr, nullptr, 0);
        if (m_handle) fault("nativeBgr32", false);
    }
    // One fault of every instance of the module ("nativeBgr32", ...).
    void fault(const char* name, bool on) {
        using SetFault = int (*)(const char*, int);
        auto f = reinterpret_cast<SetFault>(dlsym(m_handle, "ZTCITestSetFault"));
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(f(name, on ? 1 : 0), 0) << name;
    }
    // Live instances of the module and release calls so far.
    void counters(unsigned& instances, unsigned& releases) {
        using Counters = int (*)(unsigned*, unsigned*);
        auto f = reinterpret_cast<Counters>(dlsym(m_handle, "ZTCITestCounters"));
        ASSERT_NE(f, nullptr);
        f(&instances, &releases);
    }

private:
    void* m_handle;
};

// A video description.
inline zt_ci::ZTVideoInfo videoInfo(unsigned width, unsigned height, int interlace, unsigned rateNum = 25,
                                    unsigned rateDen = 1, unsigned step = 1, const std::string& mime = kSynthMime) {
    zt_ci::ZTVideoInfo info;
    info.setWidth(width);
    info.setHeight(height);
    info.setVisibleRegion(0, 0, width, height);
    info.setPictureRate(rateNum, rateDen);
    info.setInterlace(interlace);
    info.setStreamIndexStep(step);
    info.setNomMaxBitstreamSize(4096);
    info.setMIMEType(mime);
    return info;
}

// A coded picture of padded-linear bytes with a sequence number and a
// timestamp; flags 0 make a picture with data.
inline std::unique_ptr<zt_ci::Bitstream> picture(std::uint64_t sequence, std::uint64_t timestamp,
                                                 const std::vector<std::uint8_t>& bytes = {1, 2, 3, 4}) {
    auto b = std::make_unique<zt_ci::Bitstream>(ZTCI_PADDED_LINEAR_BITSTREAM_SIZE(static_cast<unsigned>(bytes.size())),
                                                ZTCI_FMT_PADDEDLINEAR, 0);
    b->setLinearData(bytes.data(), static_cast<unsigned>(bytes.size()));
    b->setSequenceNumber(sequence);
    b->setTimestamp(timestamp);
    return b;
}

// A frame without data of a kind (system flags).
inline std::unique_ptr<zt_ci::Bitstream> synthetic(std::uint16_t systemFlags, std::uint64_t timestamp = 1000) {
    auto b = picture(0, timestamp, {});
    b->setFlags(ZTCI_PICFLAG_EMPTY);
    b->setSystemFlags(systemFlags);
    return b;
}

}  // namespace decoding_test
