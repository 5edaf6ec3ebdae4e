/*
 * Connects the extractor's flat function tables to its virtual operations and its counters to
 * probe names. The constructor fills the tables and binds them to the instance record; a call
 * through one of the member pointers reaches the plug-in class's override. Probe questions come in
 * through fillProbe, which reads the counters of the instance asked.
 */
#include "ZTConstrainedExtractorGeneric.h"

#include "kind_probes.h"
#include "plugin_entries.h"

ZTConstrainedExtractorGeneric::ZTConstrainedExtractorGeneric() {
    using Self = ZTConstrainedExtractorGeneric;
    using namespace zt_ci::entries;
    fillVideoTables<Self>(m_sCommonFunctions, m_sInfoFunctions);
    m_sFunctions.start = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::start>;
    m_sFunctions.stop = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::stop>;
    m_sFunctions.extractStream = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::extractStream>;
    m_sFunctions.setConstraints = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::setConstraints>;
    m_sFunctions.getMaxAccessLevel = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::getMaxAccessLevel>;
    m_sFunctions.getNextPictureHint = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::getNextPictureHint>;
    m_sFunctions.getPipeDelay = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::getPipeDelay>;
    m_sFunctions.setInputVideoInfo = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::setInputVideoInfo>;
    // Comes after the tables are filled. Record, tables and name are all members of this object,
    // and the base forbids copying, so their addresses hold until it is destroyed.
    bindRecord(m_sInstance, m_sInstanceName, m_sCommonFunctions, &m_sInfoFunctions, &m_sFunctions, this);
}

void ZTConstrainedExtractorGeneric::updateInstanceName() { zt_ci::entries::nameRecord(m_sInstance, m_sInstanceName); }

void ZTConstrainedExtractorGeneric::fillProbe(ZTProbe& probe) {
    using Self = ZTConstrainedExtractorGeneric;
    // Holds member pointers, not values, so one table serves all instances and *this supplies the
    // numbers. A counter missing here is not answered by this function, which does not call the
    // base's version.
    static const zt_ci::CounterProbe<Self> kProbes[] = {
        {ZTCI_PROBE_CODED_PIC_SIZE, &Self::m_dwCodedPicSize},
        {ZTCI_PROBE_NR_DROPPED_PICS, &Self::m_dwNrDroppedPics},
        {ZTCI_PROBE_NR_SKIPPED_PICS, &Self::m_dwNrSkippedPics},
        {ZTCI_PROBE_NR_INPUT_PICS, &Self::m_dwNrInputPics},
        {ZTCI_PROBE_NR_IN_OMITTED_PICS, &Self::m_dwNrInOmittedPics},
        {ZTCI_PROBE_NR_IN_EMPTY_PICS, &Self::m_dwNrInEmptyPics},
        {ZTCI_PROBE_NR_CORRUPTED_PICS, &Self::m_dwNrCorruptedPics},
        {ZTCI_PROBE_NR_RESTARTS, &Self::m_dwNrRestarts},
    };
    zt_ci::fillCounterProbes(probe, *this, kProbes);
}
