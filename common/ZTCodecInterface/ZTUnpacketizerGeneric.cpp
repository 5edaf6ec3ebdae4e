/*
 * Connects an unpacketizer's virtual methods to the function tables of its instance record, and
 * publishes its counters as probes. The constructor does the wiring once, before a derived class's
 * constructor body runs. The two packet checks are static and depend only on the bitstream passed
 * in.
 */
#include "ZTUnpacketizerGeneric.h"

#include "kind_probes.h"
#include "plugin_entries.h"

ZTUnpacketizerGeneric::ZTUnpacketizerGeneric() {
    using Self = ZTUnpacketizerGeneric;
    using namespace zt_ci::entries;
    fillVideoTables<Self>(m_sCommonFunctions, m_sInfoFunctions);
    m_sFunctions.unpacketize = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::unpacketize>;
    m_sFunctions.setInputVideoInfo = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::setInputVideoInfo>;
    m_sFunctions.reserved2 = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::reserved2>;
    bindRecord(m_sInstance, m_sInstanceName, m_sCommonFunctions, &m_sInfoFunctions, &m_sFunctions, this);
}

void ZTUnpacketizerGeneric::updateInstanceName() { zt_ci::entries::nameRecord(m_sInstance, m_sInstanceName); }

int ZTUnpacketizerGeneric::reserved2(void*) { return ZTCI_ERROR_NOT_AVAILABLE; }

void ZTUnpacketizerGeneric::fillProbe(ZTProbe& probe) {
    using Self = ZTUnpacketizerGeneric;
    // One table serves all objects: it holds member pointers, and the values are read from *this
    // at each call.
    static const zt_ci::CounterProbe<Self> kProbes[] = {
        {ZTCI_PROBE_CODED_PIC_SIZE, &Self::m_dwCodedPicSize},
        {ZTCI_PROBE_NR_INPUT_PICS, &Self::m_dwNrInputPics},
        {ZTCI_PROBE_NR_IN_EMPTY_PICS, &Self::m_dwNrInEmptyPics},
        {ZTCI_PROBE_NR_CORRUPTED_PICS, &Self::m_dwNrCorruptedPics},
    };
    zt_ci::fillCounterProbes(probe, *this, kProbes);
}

bool ZTUnpacketizerGeneric::arePacketsContiguous(const zt_ci::ConstBitstream& bs) {
    const int n = bs.getNbPackets();
    const bool substreams = bs.getConstZTCIBitstreamPtr() && bs.getFormat() == ZTCI_FMT_SUBSTREAM;
    // Comparing as int avoids computing n - 1 unsigned, so zero or one packet skips the loop.
    for (unsigned i = 0; int(i) + 1 < n; ++i) {
        if (substreams) {
            const ZTCISubstreamDescriptor* a = bs.getSubstream(i);
            const ZTCISubstreamDescriptor* b = bs.getSubstream(i + 1);
            // Substreams are compared by offset: offset 0 with size 100 needs the next at 100. The
            // sum is widened so it cannot wrap, and a missing descriptor counts as a gap.
            if (!a || !b || uint64_t(a->dwOffset) + a->dwSize != b->dwOffset) return false;
        } else {
            const ZTCIPacketDescriptor* a = bs.getPacket(i);
            const ZTCIPacketDescriptor* b = bs.getPacket(i + 1);
            if (!a || !b || a->qwData + a->dwSize != b->qwData) return false;
        }
    }
    return true;
}

bool ZTUnpacketizerGeneric::hasEmptyPacket(const zt_ci::ConstBitstream& bs) {
    const int n = bs.getNbPackets();
    // An empty list answers false, since there is no packet to test.
    for (int i = 0; i < n; ++i)
        if (bs.getPacketSize(i) == 0) return true;
    return false;
}
