/*
 * Connects a video decoder's virtual methods to the function tables of its instance record, and
 * publishes its counters as probes. The constructor fills the common and info tables, then the
 * decoder's own, and binds them all to the record together with this object. The counters are only
 * read here.
 */
#include "ZTVideoDecoderGeneric.h"

#include "kind_probes.h"
#include "plugin_entries.h"

ZTVideoDecoderGeneric::ZTVideoDecoderGeneric() {
    using Self = ZTVideoDecoderGeneric;
    using namespace zt_ci::entries;
    fillVideoTables<Self>(m_sCommonFunctions, m_sInfoFunctions);
    // These are pointers to virtual members, so a call through them reaches the derived class's
    // override even though the table is filled in the base constructor.
    m_sFunctions.getFrameFormat = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::getFrameFormat>;
    m_sFunctions.start = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::start>;
    m_sFunctions.stop = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::stop>;
    m_sFunctions.setOutputRawFrame = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::setOutputRawFrame>;
    m_sFunctions.decodePicture = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::decodePicture>;
    m_sFunctions.setRegion = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::setRegion>;
    m_sFunctions.getRegion = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::getRegion>;
    m_sFunctions.setInputVideoInfo = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::setInputVideoInfo>;
    bindRecord(m_sInstance, m_sInstanceName, m_sCommonFunctions, &m_sInfoFunctions, &m_sFunctions, this);
}

void ZTVideoDecoderGeneric::updateInstanceName() { zt_ci::entries::nameRecord(m_sInstance, m_sInstanceName); }

void ZTVideoDecoderGeneric::fillProbe(ZTProbe& probe) {
    using Self = ZTVideoDecoderGeneric;
    // Each row ties a probe name to a counter member, so a new counter needs its own row to be
    // answered here.
    static const zt_ci::CounterProbe<Self> kProbes[] = {
        {ZTCI_PROBE_PROCESSING_TIME, &Self::m_dwProcessingTime},
        {ZTCI_PROBE_CODED_PIC_SIZE, &Self::m_dwCodedPicSize},
        {ZTCI_PROBE_NR_SKIPPED_PICS, &Self::m_dwNrSkippedPics},
        {ZTCI_PROBE_NR_INPUT_PICS, &Self::m_dwNrInputPics},
        {ZTCI_PROBE_NR_IN_OMITTED_PICS, &Self::m_dwNrInOmittedPics},
        {ZTCI_PROBE_NR_IN_EMPTY_PICS, &Self::m_dwNrInEmptyPics},
        {ZTCI_PROBE_NR_CONCEALED_PICS, &Self::m_dwNrConcealedPics},
        {ZTCI_PROBE_NR_CORRUPTED_PICS, &Self::m_dwNrCorruptedPics},
        {ZTCI_PROBE_NR_RESTARTS, &Self::m_dwNrRestarts},
    };
    zt_ci::fillCounterProbes(probe, *this, kProbes);
}
