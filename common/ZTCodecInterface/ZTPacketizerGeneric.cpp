/*
 * Gives packetizers their function tables, probe counters and a setup document holding the MTU.
 * The constructor declares the MTU parameter before binding the tables, so setup finds a default
 * even when no text was merged. setup then merges a text, copies the MTU into m_dwMTU and moves
 * the instance to READY.
 */
#include "ZTPacketizerGeneric.h"

#include "JLog.h"
#include "jerror.h"
#include "kind_probes.h"
#include "plugin_entries.h"

namespace {
// Section and name together identify the parameter; the declaration in the constructor and the
// read in setup must use the same pair.
constexpr const char* kOptions = "PACKETIZER_OPTIONS";
constexpr const char* kMTU = "MTU";
constexpr int kDefaultMTU = 65000;
constexpr int kMinimumMTU = 100;
}  // namespace

ZTPacketizerGeneric::ZTPacketizerGeneric()
    : m_poSetupParams(std::make_unique<ZTXmlParams>(true, "ConfigParams", nullptr)) {
    using Self = ZTPacketizerGeneric;
    using namespace zt_ci::entries;
    // Bound kind 1: the first bound is the least value allowed.
    m_poSetupParams->createIntegerParam(kMTU, kOptions, kDefaultMTU, true, 1, kMinimumMTU, 0);

    fillVideoTables<Self>(m_sCommonFunctions, m_sInfoFunctions);
    m_sFunctions.packetize = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::packetize>;
    m_sFunctions.setInputVideoInfo = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::setInputVideoInfo>;
    m_sFunctions.getOutBitstreamAllocSize = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::getOutBitstreamAllocSize>;
    bindRecord(m_sInstance, m_sInstanceName, m_sCommonFunctions, &m_sInfoFunctions, &m_sFunctions, this);
}

void ZTPacketizerGeneric::updateInstanceName() { zt_ci::entries::nameRecord(m_sInstance, m_sInstanceName); }

void ZTPacketizerGeneric::fillProbe(ZTProbe& probe) {
    using Self = ZTPacketizerGeneric;
    static const zt_ci::CounterProbe<Self> kProbes[] = {
        {ZTCI_PROBE_CODED_PIC_SIZE, &Self::m_dwCodedPicSize},
        {ZTCI_PROBE_NR_INPUT_PICS, &Self::m_dwNrInputPics},
        {ZTCI_PROBE_NR_IN_EMPTY_PICS, &Self::m_dwNrInEmptyPics},
        {ZTCI_PROBE_NR_CORRUPTED_PICS, &Self::m_dwNrCorruptedPics},
    };
    zt_ci::fillCounterProbes(probe, *this, kProbes);
}

// A null or empty text skips the merge but still reads the MTU and makes the instance READY, with
// 65000 if nothing was set before. The state is written last, so a refused setup leaves it as it
// was.
int ZTPacketizerGeneric::setup(const char* szSetup) {
    if (int r = checkStateForbidden(ZTCI_ST_NOT_INITIALIZED | ZTCI_ST_RUNNING, "ZTPacketizerGeneric::setup(): "))
        return r;
    // Taken before the merge, because it is what the undo below merges back.
    const std::string saved = m_poSetupParams->getConfig(false);
    if (szSetup && *szSetup) {
        const int merged = m_poSetupParams->mergeFromXMLContent(szSetup);
        if (merged < 0) {
            logError("setup(): Could not merge XML configuration\n");
            return ZTCI_ERROR_WRONG_PARAM;
        }
        if (merged == ZTXmlParams::MergeNeedsRestart) {
            ZT_LOG(JLOG_DEBUG, "%s", "setup(): Merge XML configuration OK : Codec Need Reinit if already started\n");
            // Before the first setup such a change is accepted. Once READY, the saved text is
            // merged back, and m_dwMTU still holds its old value because it is read only further
            // down.
            if (m_dwState == ZTCI_ST_READY) {
                m_poSetupParams->mergeFromXMLContent(saved);
                logError("setup(): a parameter that is not dynamic changed while ready: setup undone");
                return ZTCI_ERROR_NOT_AVAILABLE;
            }
        } else {
            ZT_LOG(JLOG_DEBUG, "%s", "setup(): Merge XML configuration OK\n");
        }
    }
    try {
        // Relies on the declared minimum of 100: a negative number would turn into a huge unsigned
        // MTU.
        m_dwMTU = static_cast<unsigned>(m_poSetupParams->getIntegerParam(kMTU, kOptions));
    } catch (JError* e) {
        JLog::logCaught(e, __FILE__, __LINE__);
        // The error is thrown as a pointer, so this handler owns it and frees it after logging.
        delete e;
        logError("setup(): no MTU in the setup document");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    m_dwState = ZTCI_ST_READY;
    return ZTCI_RET_OK;
}
