// Kind base of constrained extractors: over the scalable base (whose node
// operations its table does not expose), the instance record with the
// common, info and extractor tables, the extractor's operations in table
// order, its probe counters and the constraints setConstraints stores.
#pragma once

#include <cstdint>

#include "ZTScalableGeneric.h"

class ZTConstrainedExtractorGeneric : public ZTScalableGeneric {
public:
    ZTConstrainedExtractorGeneric();

    ZTCIInstance* getInstance() { return &m_sInstance; }

    virtual int init(const ZTCIVideoInfo* psInfo) = 0;
    virtual int start() = 0;
    virtual int stop() = 0;
    virtual int extractStream(const ZTCIBitstream* psIn, ZTCIBitstream* psOut) = 0;
    virtual int setConstraints(int iBandwidth, int iBurstSize, int iMaxRateNum, int iMaxRateDen, int iSpeed) = 0;
    virtual int getMaxAccessLevel(unsigned* pdwLevel) = 0;
    virtual int getNextPictureHint(uint64_t* pqwSequence) = 0;
    virtual int getPipeDelay(unsigned* pdwDelay) = 0;
    virtual int setInputVideoInfo(const ZTCIVideoInfo* psInfo) = 0;
    void fillProbe(ZTProbe& probe) override;

    void updateInstanceName() override;

protected:
    ZTCIInstance m_sInstance{};

    // Bits per second; 0: unconstrained.
    int m_iBandwidth = 0;
    // Below 1: not set.
    int m_iBurstSize = -1;
    // Highest picture rate; a numerator of 0: unconstrained.
    int m_iMaxRateNum = 0;
    int m_iMaxRateDen = 1;
    int m_iSpeed = 0;

    uint32_t m_dwNrDroppedPics = 0;
    uint32_t m_dwNrSkippedPics = 0;
    uint32_t m_dwNrInputPics = 0;
    uint32_t m_dwNrInOmittedPics = 0;
    uint32_t m_dwNrInEmptyPics = 0;
    uint32_t m_dwNrCorruptedPics = 0;
    uint32_t m_dwNrRestarts = 0;
    uint32_t m_dwCodedPicSize = 0;

private:
    ZTCICommonFunctions m_sCommonFunctions{};
    ZTCIVideoCommonFunctions m_sInfoFunctions{};
    ZTCIConstrainedExtractorFunctions m_sFunctions{};
};
