// Kind base of packetizers: the instance record with the common, info and
// packetizer tables, the packetizer's operations in table order, its probe
// counters, and the setup document every packetizer shares: "ConfigParams"
// with the MTU (PACKETIZER_OPTIONS\MTU, 65000 by default, at least 100, a
// dynamic parameter) that limits the packets of the "ztsp" mode.
// Source name "ZTPacketizerGeneric".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ZTCommonGeneric.h"
#include "ZTXmlParams.h"

class ZTPacketizerGeneric : public ZTCommonGeneric {
public:
    ZTPacketizerGeneric();

    ZTCIInstance* getInstance() { return &m_sInstance; }

    virtual int init(const ZTCIVideoInfo* psInfo) = 0;
    virtual int packetize(const ZTCIBitstream* psIn, ZTCIBitstream* psOut) = 0;
    virtual int setInputVideoInfo(const ZTCIVideoInfo* psInfo) = 0;
    virtual int getOutBitstreamAllocSize(unsigned* pdwSize) = 0;
    void fillProbe(ZTProbe& probe) override;

    // Merges a setup text into the setup document and reads the MTU; the
    // instance is then READY. Refused before init and while running. A text
    // that changes a parameter that is not dynamic is taken before the first
    // setup, but refused and undone once the instance is READY.
    int setup(const char* szSetup) override;

    void updateInstanceName() override;

    unsigned getMTU() const { return m_dwMTU; }
    const std::string& getMode() const { return m_sMode; }
    ZTXmlParams& setupParams() { return *m_poSetupParams; }

protected:
    ZTCIInstance m_sInstance{};

    // "linear" or "ztsp": the factory's mode, set by the plug-in class.
    std::string m_sMode;
    std::unique_ptr<ZTXmlParams> m_poSetupParams;
    unsigned m_dwMTU = 0;

    uint32_t m_dwNrInputPics = 0;
    uint32_t m_dwNrInEmptyPics = 0;
    uint32_t m_dwNrCorruptedPics = 0;
    uint32_t m_dwCodedPicSize = 0;

private:
    ZTCICommonFunctions m_sCommonFunctions{};
    ZTCIVideoCommonFunctions m_sInfoFunctions{};
    ZTCIPacketizerFunctions m_sFunctions{};
};
