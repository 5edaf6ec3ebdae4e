// Test and benchmark support: the raw converter module as a host meets it
// (dlopen, its exports, the tables of the converters it makes), pictures in
// owned buffers, and libswscale as the reference conversion.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "VideoInfoNoXml.h"
#include "ZTCodecInterface.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace raw_test {

class Module {
public:
    explicit Module(const std::string& path) : m_pHandle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
    ~Module() {
        if (m_pHandle) dlclose(m_pHandle);
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    bool loaded() const { return m_pHandle != nullptr; }
    template <class F>
    F get(const char* name) const {
        return m_pHandle ? reinterpret_cast<F>(dlsym(m_pHandle, name)) : nullptr;
    }
    ZTCIRawConverterFactoryFn factory() const {
        return get<ZTCIRawConverterFactoryFn>(ZTCI_EXPORT_RAW_CONVERTER_FACTORY);
    }

private:
    void* m_pHandle;
};

// A video description as a host makes one (only the frame size and the
// interlace matter to a converter).
inline std::unique_ptr<zt_ci::ZTVideoInfoNoXml> describe(unsigned width, unsigned height, int interlace) {
    auto info = std::make_unique<zt_ci::ZTVideoInfoNoXml>();
    info->setWidth(width);
    info->setHeight(height);
    info->setInterlace(interlace);
    info->setPictureRate(25u, 1u);
    return info;
}

// One converter, driven through its tables only.
class Converter {
public:
    Converter() = default;
    explicit Converter(ZTCIInstance* p) : m_p(p) {}
    ~Converter() {
        if (m_p) m_p->psCommon->release(m_p);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    ZTCIInstance* get() const { return m_p; }
    const ZTCICommonFunctions& common() const { return *m_p->psCommon; }
    const ZTCIRawConverterFunctions& fn() const {
        return *static_cast<const ZTCIRawConverterFunctions*>(m_p->psFunctions);
    }
    int init(zt_ci::ZTVideoInfoNoXml& info) { return common().initVideo(m_p, info.getZTCIVideoInfoPtr()); }
    int setup(const char* text) { return common().setup(m_p, text); }
    int setInput(ZTCIRawFrame* a, ZTCIRawFrame* b = nullptr) { return fn().setInputFrameBuffer(m_p, a, b); }
    int setOutput(ZTCIRawFrame* a, ZTCIRawFrame* b = nullptr) { return fn().setOutputFrameBuffer(m_p, a, b); }
    int convert() { return fn().convert(m_p); }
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

private:
    ZTCIInstance* m_p = nullptr;
};

// Bytes per pixel of plane 0.
inline int bytesPerPixel(unsigned fourCC) {
    switch (fourCC) {
        case ZTCI_YUY2: return 2;
        case ZTCI_BGR24:
        case ZTCI_WINDOWS_BGR24: return 3;
        case ZTCI_BGR32:
        case ZTCI_WINDOWS_BGR32: return 4;
        default: return 1;
    }
}

// A picture in buffers of its own, sized exactly (rows x pitch per plane),
// so that a write past it is a heap overflow under the address sanitizer.
struct Picture {
    ZTCIRawFrame frame{};
    std::vector<uint8_t> planes[3];

    Picture(unsigned fourCC, unsigned width, unsigned height, int padding = 0, uint8_t fill = 0) {
        frame.dwFormat = fourCC;
        frame.dwWidth = width;
        frame.dwHeight = height;
        const int count = fourCC == ZTCI_IYUV ? 3 : 1;
        for (int p = 0; p < count; ++p) {
            const unsigned w = p == 0 ? width * bytesPerPixel(fourCC) : (width + 1) / 2;
            const unsigned h = p == 0 ? height : (height + 1) / 2;
            const int pitch = static_cast<int>(w) + padding;
            planes[p].assign(static_cast<size_t>(pitch) * h, fill);
            frame.apPlanes[p] = planes[p].data();
            frame.aiPitches[p] = pitch;
        }
    }
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    unsigned rows(int plane) const { return plane == 0 ? frame.dwHeight : (frame.dwHeight + 1) / 2; }
    uint8_t* row(int plane, unsigned r) {
        return frame.apPlanes[plane] + static_cast<size_t>(r) * frame.aiPitches[plane];
    }
    const uint8_t* row(int plane, unsigned r) const {
        return frame.apPlanes[plane] + static_cast<size_t>(r) * frame.aiPitches[plane];
    }
    // Fills an IYUV picture from tightly packed planes (yuv420p as ffmpeg
    // writes it).
    void load420(const std::string& raw, size_t offset = 0) {
        const unsigned w = frame.dwWidth, h = frame.dwHeight, cw = (w + 1) / 2, ch = (h + 1) / 2;
        for (unsigned r = 0; r < h; ++r) std::memcpy(row(0, r), raw.data() + offset + size_t{r} * w, w);
        offset += size_t{w} * h;
        for (int p = 1; p < 3; ++p) {
            for (unsigned r = 0; r < ch; ++r) std::memcpy(row(p, r), raw.data() + offset + size_t{r} * cw, cw);
            offset += size_t{cw} * ch;
        }
    }
    // Random luma; chroma random but flat over each 2 x 2 block of chroma
    // samples, so that any horizontal or vertical chroma interpolation of a
    // reference gives the same values as replication away from block edges.
    void randomFlatChroma(uint32_t seed) {
        std::mt19937 gen(seed);
        for (unsigned r = 0; r < rows(0); ++r)
            for (unsigned x = 0; x < frame.dwWidth; ++x) row(0, r)[x] = static_cast<uint8_t>(gen());
        const unsigned cw = (frame.dwWidth + 1) / 2;
        for (int p = 1; p < 3; ++p)
            for (unsigned r = 0; r < rows(p); r += 2)
                for (unsigned x = 0; x < cw; x += 2) {
                    const uint8_t v = static_cast<uint8_t>(gen());
                    for (unsigned dr = 0; dr < 2 && r + dr < rows(p); ++dr)
                        for (unsigned dx = 0; dx < 2 && x + dx < cw; ++dx) row(p, r + dr)[x + dx] = v;
                }
    }
};

// libswscale's conversion of an IYUV picture at the same size into a
// packed buffer of `pitch` bytes per row.
class Swscale {
public:
    Swscale(unsigned width, unsigned height, AVPixelFormat to, int flags = SWS_BILINEAR)
        : m_pContext(sws_getContext(static_cast<int>(width), static_cast<int>(height), AV_PIX_FMT_YUV420P,
                                    static_cast<int>(width), static_cast<int>(height), to, flags, nullptr, nullptr,
                                    nullptr)),
          m_uHeight(height) {}
    ~Swscale() { sws_freeContext(m_pContext); }
    Swscale(const Swscale&) = delete;
    Swscale& operator=(const Swscale&) = delete;
    bool ok() const { return m_pContext != nullptr; }
    void convert(const ZTCIRawFrame& in, uint8_t* out, int pitch) {
        const uint8_t* const src[3] = {in.apPlanes[0], in.apPlanes[1], in.apPlanes[2]};
        const int strides[3] = {in.aiPitches[0], in.aiPitches[1], in.aiPitches[2]};
        uint8_t* const dst[1] = {out};
        const int dstStrides[1] = {pitch};
        sws_scale(m_pContext, src, strides, 0, static_cast<int>(m_uHeight), dst, dstStrides);
    }

private:
    SwsContext* m_pContext;
    unsigned m_uHeight;
};

inline AVPixelFormat swsFormatOf(unsigned fourCC) {
    switch (fourCC) {
        case ZTCI_YUY2: return AV_PIX_FMT_YUYV422;
        case ZTCI_BGR24:
        case ZTCI_WINDOWS_BGR24: return AV_PIX_FMT_BGR24;
        case ZTCI_BGR32:
        case ZTCI_WINDOWS_BGR32: return AV_PIX_FMT_BGRA;
        default: return AV_PIX_FMT_GRAY8;
    }
}

}  // namespace raw_test
