// Kind base of scalability extractors: over the scalable base, the instance
// record with the common, info and extractor tables (the node entries among
// them), the extractor's operations in table order, its probe counters and
// the sequence number of the next wanted picture.
#pragma once

#include <cstdint>

#include "ZTScalableGeneric.h"

class ZTScalabilityExtractorGeneric : public ZTScalableGeneric {
public:
    ZTScalabilityExtractorGeneric();

    ZTCIInstance* getInstance() { return &m_sInstance; }

    virtual int init(const ZTCIVideoInfo* psInfo) = 0;
    virtual int start() = 0;
    virtual int stop() = 0;
    virtual int extractStream(const ZTCIBitstream* psIn, ZTCIBitstream* psOut) = 0;
    virtual int getMaxAccessLevel(unsigned* pdwLevel) = 0;
    virtual int getNextPictureHint(uint64_t* pqwSequence) = 0;
    virtual int isRateReduced(unsigned* pdwReduced) = 0;
    virtual int setInputVideoInfo(const ZTCIVideoInfo* psInfo) = 0;
    void fillProbe(ZTProbe& probe) override;

    void updateInstanceName() override;

protected:
    ZTCIInstance m_sInstance{};

    // The sequence number of the next picture the plug-in wants (0: not
    // anchored yet); the plug-in reads and writes it.
    uint64_t m_qwNextSequence = 0;

    uint32_t m_dwNrSkippedPics = 0;
    uint32_t m_dwNrInputPics = 0;
    uint32_t m_dwNrInOmittedPics = 0;
    uint32_t m_dwNrInEmptyPics = 0;
    uint32_t m_dwNrCorruptedPics = 0;
    uint32_t m_dwNrRestartPics = 0;
    uint32_t m_dwCodedPicSize = 0;

private:
    ZTCICommonFunctions m_sCommonFunctions{};
    ZTCIVideoCommonFunctions m_sInfoFunctions{};
    ZTCIScalabilityExtractorFunctions m_sFunctions{};
};
