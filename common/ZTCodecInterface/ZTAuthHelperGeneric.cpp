/*
 * Connects an authentication helper to the host by filling its common and helper tables and
 * binding them to a six-slot record. Calls arriving through the tables reach the virtual
 * operations of the derived class, which also keeps the counters that fillProbe() publishes.
 */
#include "ZTAuthHelperGeneric.h"

#include "kind_probes.h"
#include "plugin_entries.h"

ZTAuthHelperGeneric::ZTAuthHelperGeneric() {
    using Self = ZTAuthHelperGeneric;
    using namespace zt_ci::entries;
    // The common entries receive the record as a ZTCIInstance pointer; they
    // read it in its six-slot layout.
    fillCommonTable<Self, ZTCIAuthInstance>(m_sCommonFunctions);
    // The helper is initialised from a video description, so init goes into the initVideo slot.
    m_sCommonFunctions.initVideo = kEntry<Self, ZTCIAuthInstance, ZTCIInstance, &Self::init>;
    m_sFunctions.getNodesSupported = kEntry<Self, ZTCIAuthInstance, ZTCIAuthInstance, &Self::getNodesSupported>;
    m_sFunctions.processParameters = kEntry<Self, ZTCIAuthInstance, ZTCIAuthInstance, &Self::processParameters>;
    m_sFunctions.processPicture = kEntry<Self, ZTCIAuthInstance, ZTCIAuthInstance, &Self::processPicture>;
    m_sFunctions.getSegmentationVersion =
        kEntry<Self, ZTCIAuthInstance, ZTCIAuthInstance, &Self::getSegmentationVersion>;
    bindRecord(m_sInstance, m_sInstanceName, m_sCommonFunctions, m_sFunctions, this);
}

void ZTAuthHelperGeneric::updateInstanceName() { zt_ci::entries::nameRecord(m_sInstance, m_sInstanceName); }

void ZTAuthHelperGeneric::fillProbe(ZTProbe& probe) {
    using Self = ZTAuthHelperGeneric;
    // One table serves all instances: it holds member pointers, and the values are read from *this
    // at each call. A new counter needs a row here to be published.
    static const zt_ci::CounterProbe<Self> kProbes[] = {
        {ZTCI_PROBE_NR_INPUT_PICS, &Self::m_dwNrInputPics},
        {ZTCI_PROBE_NR_EMPTY_PICS, &Self::m_dwNrEmptyPics},
        {ZTCI_PROBE_NR_CORRUPTED_PICS, &Self::m_dwNrCorruptedPics},
    };
    zt_ci::fillCounterProbes(probe, *this, kProbes);
}
