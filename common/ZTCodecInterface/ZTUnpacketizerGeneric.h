// Kind base of unpacketizers: the instance record with the common, info and
// unpacketizer tables, the unpacketizer's operations in table order, its
// probe counters and two checks of a packet list.
#pragma once

#include <cstdint>

#include "Bitstream.h"
#include "ZTCommonGeneric.h"

class ZTUnpacketizerGeneric : public ZTCommonGeneric {
public:
    ZTUnpacketizerGeneric();

    ZTCIInstance* getInstance() { return &m_sInstance; }

    virtual int init(const ZTCIVideoInfo* psInfo) = 0;
    virtual int unpacketize(const ZTCIBitstream* psIn, ZTCIBitstream* psOut) = 0;
    virtual int setInputVideoInfo(const ZTCIVideoInfo* psInfo) = 0;
    // The table's third entry, which no host calls: ZTCI_ERROR_NOT_AVAILABLE.
    virtual int reserved2(void* pv);
    void fillProbe(ZTProbe& probe) override;

    void updateInstanceName() override;

    // True when every packet starts where the one before it ends (true for
    // zero or one packet, and for a record without a packet list).
    static bool arePacketsContiguous(const zt_ci::ConstBitstream& bs);
    // True when some packet has size 0.
    static bool hasEmptyPacket(const zt_ci::ConstBitstream& bs);

protected:
    ZTCIInstance m_sInstance{};

    uint32_t m_dwNrInputPics = 0;
    uint32_t m_dwNrInEmptyPics = 0;
    uint32_t m_dwNrCorruptedPics = 0;
    uint32_t m_dwCodedPicSize = 0;

private:
    ZTCICommonFunctions m_sCommonFunctions{};
    ZTCIVideoCommonFunctions m_sInfoFunctions{};
    ZTCIUnpacketizerFunctions m_sFunctions{};
};
