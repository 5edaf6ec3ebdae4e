// Kind base of authentication helpers: the six-slot instance record (no info
// table) with the common and helper tables, the helper's operations in table
// order, its probe counters, and the text of its last node answer.
#pragma once

#include <cstdint>
#include <string>

#include "ZTCommonGeneric.h"

class ZTAuthHelperGeneric : public ZTCommonGeneric {
public:
    ZTAuthHelperGeneric();

    // What the factory hands out: the record the host reads in its six-slot
    // form through a ZTCIInstance pointer.
    ZTCIInstance* getInstance() { return reinterpret_cast<ZTCIInstance*>(&m_sInstance); }
    ZTCIAuthInstance* getAuthInstance() { return &m_sInstance; }

    virtual int init(const ZTCIVideoInfo* psInfo) = 0;
    virtual int getNodesSupported(const char* szRangeXml, const char** ppszNodesXml) = 0;
    virtual int processParameters(void* pvFirst, void* pvSecond) = 0;
    virtual int processPicture(const ZTCIBitstream* psIn, ZTCIAuthSegments** ppsSegments) = 0;
    virtual int getSegmentationVersion(unsigned* pdwVersion) = 0;
    void fillProbe(ZTProbe& probe) override;

    void updateInstanceName() override;

protected:
    ZTCIAuthInstance m_sInstance{};

    // The output text of the plug-in's getNodesSupported, owned here.
    std::string m_sNodesSupported;

    uint32_t m_dwNrInputPics = 0;
    uint32_t m_dwNrEmptyPics = 0;
    uint32_t m_dwNrCorruptedPics = 0;

private:
    ZTCICommonFunctions m_sCommonFunctions{};
    ZTCIAuthHelperFunctions m_sFunctions{};
};
