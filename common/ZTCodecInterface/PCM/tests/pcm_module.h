// An audio plug-in as a host sees it, for the tests of the PCM and MP3
// plug-ins: the module opened by its file, its exports, descriptions and
// bitstreams as a host builds them, and one instance driven through its
// tables.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "AudioInfoNoXml.h"
#include "ZTCIRawAudio.h"
#include "ZTCodecInterface.h"

namespace pcm_test {

#ifdef ZTCI_PCM_PLUGIN
inline const char* const kPlugin = ZTCI_PCM_PLUGIN;
#endif

// The module, kept mapped for the program's life (its log service lives as
// long as its image, which the sanitizer's leak check must still see).
class Module {
public:
    explicit Module(const char* file) : m_pHandle(dlopen(file, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {
        EXPECT_NE(m_pHandle, nullptr) << dlerror();
    }
#ifdef ZTCI_PCM_PLUGIN
    Module() : Module(kPlugin) {}
#endif
    ~Module() {
        if (m_pHandle) dlclose(m_pHandle);
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    template <class F>
    F get(const char* name) const {
        F f = m_pHandle ? reinterpret_cast<F>(dlsym(m_pHandle, name)) : nullptr;
        EXPECT_NE(f, nullptr) << name;
        return f;
    }
    ZTCIAudioDecoderFactoryFn decoderFactory() const {
        return get<ZTCIAudioDecoderFactoryFn>(ZTCI_EXPORT_AUDIO_DECODER_FACTORY);
    }
    ZTCIAudioEncoderFactoryFn encoderFactory() const {
        return get<ZTCIAudioEncoderFactoryFn>(ZTCI_EXPORT_AUDIO_ENCODER_FACTORY);
    }

private:
    void* m_pHandle;
};

// A flat description as a host hands it over.
class Description {
public:
    Description(const char* mime, unsigned rate, unsigned bits, unsigned channels, unsigned samplings,
                const char* streamParams = "") {
        m_oInfo.reset();
        m_oInfo.setSamplingRate(rate);
        m_oInfo.setBitsPerSample(static_cast<uint16_t>(bits));
        m_oInfo.setNumberOfChannels(static_cast<uint16_t>(channels));
        m_oInfo.setSamplingsPerFrame(samplings);
        m_oInfo.setMIMEType(mime);
        m_oInfo.setXMLStreamParams(streamParams);
    }
    const ZTCIAudioInfo* get() { return m_oInfo.getZTCIAudioInfoPtr(); }

private:
    zt_ci::ZTAudioInfoNoXml m_oInfo;
};

// A bitstream record of exactly `allocated` bytes (so that the sanitizer
// sees any read past it) with one substream descriptor.
struct SubstreamRecord {
    std::vector<uint8_t> bytes;

    SubstreamRecord(uint32_t allocated, uint64_t sequence, uint16_t flags, uint32_t offset, uint32_t size,
                    uint32_t count = 1)
        : bytes(allocated, 0) {
        EXPECT_GE(allocated, ZTCI_BITSTREAM_HEADER_SIZE);
        ZTCIBitstream* bs = header();
        bs->qwTimestamp = 1000 + sequence;
        bs->wSystemFlags = 0x55;
        bs->wFlags = flags;
        bs->dwFormat = ZTCI_FMT_SUBSTREAM;
        bs->dwVersion = ZTCI_API_VERSION;
        bs->dwAllocatedSize = allocated;
        bs->dwDataOffset = ZTCI_BITSTREAM_HEADER_SIZE;
        bs->qwSequenceNumber = sequence;
        const uint32_t words[] = {count, 0, offset, size};
        for (unsigned i = 0; i < 4; ++i)
            if (ZTCI_BITSTREAM_HEADER_SIZE + 4 * (i + 1) <= allocated)
                std::memcpy(bytes.data() + ZTCI_BITSTREAM_HEADER_SIZE + 4 * i, &words[i], 4);
    }
    // A well-formed frame of these samples.
    static SubstreamRecord frame(uint64_t sequence, uint16_t flags, const std::vector<uint8_t>& samples) {
        SubstreamRecord r(static_cast<uint32_t>(64 + samples.size()), sequence, flags, 64,
                          static_cast<uint32_t>(samples.size()));
        if (!samples.empty()) std::memcpy(r.bytes.data() + 64, samples.data(), samples.size());
        return r;
    }
    ZTCIBitstream* header() { return reinterpret_cast<ZTCIBitstream*>(bytes.data()); }
};

// One instance through its tables.
class Instance {
public:
    explicit Instance(ZTCIInstance* p) : p(p) {}
    ~Instance() {
        if (p) p->psCommon->release(p);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    const ZTCICommonFunctions& common() const { return *p->psCommon; }
    const ZTCIAudioDecoderFunctions& decoder() const {
        return *static_cast<const ZTCIAudioDecoderFunctions*>(p->psFunctions);
    }
    const ZTCIAudioEncoderFunctions& encoder() const {
        return *static_cast<const ZTCIAudioEncoderFunctions*>(p->psFunctions);
    }
    unsigned state() const {
        unsigned s = 0;
        common().getState(p, &s);
        return s;
    }
    std::string lastError() const {
        const char* text = nullptr;
        common().getLastError(p, &text);
        return text ? text : "";
    }
    uint64_t probe(const char* name) const {
        uint64_t value = ~0ull;
        unsigned size = 0;
        EXPECT_EQ(common().getProbeValue(p, name, sizeof value, &size, &value), ZTCI_RET_OK) << name;
        return value;
    }

    ZTCIInstance* p;
};

}  // namespace pcm_test
