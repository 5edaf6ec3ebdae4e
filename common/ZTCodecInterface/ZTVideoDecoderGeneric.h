// Kind base of video decoders: the instance record with the common, info and
// decoder tables, the decoder's operations in table order, and its probe
// counters.
#pragma once

#include <cstdint>

#include "ZTCommonGeneric.h"

class ZTVideoDecoderGeneric : public ZTCommonGeneric {
public:
    ZTVideoDecoderGeneric();

    // What the factory hands out.
    ZTCIInstance* getInstance() { return &m_sInstance; }

    virtual int init(const ZTCIVideoInfo* psInfo) = 0;
    virtual int getFrameFormat(ZTCIRawFrameFormat* psFormat) = 0;
    virtual int start() = 0;
    virtual int stop() = 0;
    virtual int setOutputRawFrame(ZTCIRawFrame* psFirst, ZTCIRawFrame* psSecond) = 0;
    virtual int decodePicture(const ZTCIBitstream* psIn) = 0;
    virtual int setRegion(int iLeft, int iTop, int iWidth, int iHeight) = 0;
    virtual int getRegion(int* piLeft, int* piTop, int* piWidth, int* piHeight) = 0;
    virtual int setInputVideoInfo(const ZTCIVideoInfo* psInfo) = 0;
    // The nine counters below, in the decoder's probe order.
    void fillProbe(ZTProbe& probe) override;

    void updateInstanceName() override;

protected:
    ZTCIInstance m_sInstance{};

    // Counters the plug-in class keeps; published as probes.
    uint32_t m_dwNrSkippedPics = 0;
    uint32_t m_dwNrInputPics = 0;
    uint32_t m_dwNrInOmittedPics = 0;
    uint32_t m_dwNrInEmptyPics = 0;
    uint32_t m_dwNrConcealedPics = 0;
    uint32_t m_dwNrCorruptedPics = 0;
    uint32_t m_dwNrRestarts = 0;
    uint32_t m_dwCodedPicSize = 0;
    uint32_t m_dwProcessingTime = 0;

private:
    ZTCICommonFunctions m_sCommonFunctions{};
    ZTCIVideoCommonFunctions m_sInfoFunctions{};
    ZTCIVideoDecoderFunctions m_sFunctions{};
};
