// Test support: the MPEG-4 plug-in module as a host meets it, loaded with
// dlopen and reached only through its exports and the tables of the objects
// it creates; descriptions and pictures built as a host builds them.
#pragma once

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Bitstream.h"
#include "Mpeg4ASPCodec.h"
#include "RawVideoFrame.h"
#include "VideoInfo.h"
#include "ZTCodecInterface.h"
#include "m4v_stream.h"

namespace m4v_test {

// RTLD_NODELETE: the module's library state lives as long as its image (see
// the plug-in module tests), so the image stays mapped after dlclose.
class PluginModule {
public:
    explicit PluginModule(const std::string& path)
        : m_pHandle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {}
    ~PluginModule() {
        if (m_pHandle) dlclose(m_pHandle);
    }
    PluginModule(const PluginModule&) = delete;
    PluginModule& operator=(const PluginModule&) = delete;

    bool loaded() const { return m_pHandle != nullptr; }
    template <class F>
    F get(const char* name) const {
        return reinterpret_cast<F>(dlsym(m_pHandle, name));
    }

private:
    void* m_pHandle;
};

// One decoder instance, driven through its tables only.
class Decoder {
public:
    explicit Decoder(ZTCIInstance* instance) : m_p(instance) {}
    ~Decoder() {
        if (m_p) m_p->psCommon->release(m_p);
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    const ZTCIVideoDecoderFunctions& fn() const {
        return *static_cast<const ZTCIVideoDecoderFunctions*>(m_p->psFunctions);
    }
    const ZTCICommonFunctions& common() const { return *m_p->psCommon; }
    ZTCIInstance* get() const { return m_p; }

    unsigned state() const {
        unsigned s = 0;
        common().getState(m_p, &s);
        return s;
    }
    std::string lastError() const {
        const char* text = nullptr;
        common().getLastError(m_p, &text);
        return text ? text : "";
    }
    // A counter probe's value while running; ~0 when it cannot be read.
    uint64_t probe(const char* name) const {
        uint64_t value = ~0ull;
        unsigned size = 0;
        if (common().getProbeValue(m_p, name, sizeof value, &size, &value) != ZTCI_RET_OK) return ~0ull;
        return value;
    }

private:
    ZTCIInstance* m_p;
};

// The description a host gives the decoder for a stream.
inline std::unique_ptr<zt_ci::ZTVideoInfo> describe(const Stream& s, int interlace, unsigned rateNum = 25,
                                                    unsigned rateDen = 1) {
    auto info = std::make_unique<zt_ci::ZTVideoInfo>();
    // The first numeric field creates the record, which starts with empty
    // texts: the MIME type comes after it.
    info->setWidth(s.width);
    info->setMIMEType("video/x-zt-mp4v-es");
    info->setHeight(s.height);
    info->setInterlace(interlace);
    info->setPictureRate(rateNum, rateDen);
    info->setStreamIndexStep(1);
    info->setBinaryStreamParam(s.config.data(), static_cast<unsigned>(s.config.size()), "CodingParams", "", 0);
    return info;
}

// A padded-linear picture record (malloc'ed; freed by the holder), with its
// flags from its VOP header as the stream engine sets them.
class Picture {
public:
    Picture(const std::vector<uint8_t>& bytes, uint64_t sequence, uint64_t timestamp) {
        m_p = zt_ci::Bitstream::createPaddedLinear(static_cast<unsigned>(bytes.size()));
        zt_ci::Bitstream b(m_p);
        b.setLinearData(bytes.data(), static_cast<unsigned>(bytes.size()));
        Mpeg4ASPCodec::classifyVop(b, true);
        b.setSequenceNumber(sequence);
        b.setTimestamp(timestamp);
    }
    ~Picture() { std::free(m_p); }
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    ZTCIBitstream* get() const { return m_p; }
    uint8_t* bytes() const { return reinterpret_cast<uint8_t*>(m_p) + m_p->dwDataOffset + 4; }

private:
    ZTCIBitstream* m_p;
};

// The output frames of a frame format: one whole frame, or two fields.
struct Frames {
    explicit Frames(const ZTCIRawFrameFormat& format) {
        first = std::make_unique<zt_ci::RawVideoFrame>(format, true);
        if (format.dwNbBuffers == 2) second = std::make_unique<zt_ci::RawVideoFrame>(format, true);
    }
    // MD5 of the picture: the frame, or the two fields woven back together.
    std::string md5(unsigned width, unsigned height) const {
        if (!second) {
            const uint8_t* planes[3] = {first->apPlanes[0], first->apPlanes[1], first->apPlanes[2]};
            return pictureMd5(planes, first->aiPitches, width, height);
        }
        std::vector<uint8_t> woven(width * height * 3 / 2);
        uint8_t* out[3] = {woven.data(), woven.data() + width * height, woven.data() + width * height * 5 / 4};
        for (int p = 0; p < 3; ++p) {
            const unsigned w = p ? width / 2 : width;
            const unsigned h = p ? height / 2 : height;
            for (unsigned r = 0; r < h; ++r) {
                const zt_ci::RawVideoFrame& f = (r & 1) ? *second : *first;
                std::memcpy(out[p] + r * w, f.apPlanes[p] + static_cast<long>(r / 2) * f.aiPitches[p], w);
            }
        }
        const int pitches[3] = {static_cast<int>(width), static_cast<int>(width / 2), static_cast<int>(width / 2)};
        const uint8_t* planes[3] = {out[0], out[1], out[2]};
        return pictureMd5(planes, pitches, width, height);
    }

    std::unique_ptr<zt_ci::RawVideoFrame> first;
    std::unique_ptr<zt_ci::RawVideoFrame> second;
};

}  // namespace m4v_test
