/*
 * Answers the setup and probe questions common to audio decoders and encoders, each behind a state
 * check made first. Setup texts are merged into m_poSetupParams, and a successful setup() is what
 * brings the object to READY. Probe calls share the single m_oProbe: it is given a name, filled by
 * the kind's fillProbe() and then asked for its size or value.
 */
#include "ZTAudioGeneric.h"

#include <string>

#include "JLog.h"
#include "factory_contract.h"
#include "plugin_entries.h"

// The methods below use this document without a null check, so a derived class that replaces it
// must always leave a valid one.
ZTAudioCommonGeneric::ZTAudioCommonGeneric()
    : m_poSetupParams(std::make_unique<ZTXmlParams>(true, "ConfigParams", nullptr)) {}

void ZTAudioCommonGeneric::updateInstanceName() { zt_ci::entries::nameRecord(m_sInstance, m_sInstanceName); }

// The object must have been created with new. The instance record is a member and goes with it, so
// the host may not use the record after this call.
int ZTAudioCommonGeneric::release() {
    delete this;
    return ZTCI_RET_OK;
}

int ZTAudioCommonGeneric::getSetupSchema(const char** ppszSchema) {
    if (int r = checkStateForbidden(ZTCI_ST_NOT_INITIALIZED, "getSetupSchema()")) return r;
    if (!ppszSchema) {
        logError("getSetupSchema(): ppszSchema is NULL");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    *ppszSchema = m_poSetupParams->getSchema();
    return ZTCI_RET_OK;
}

int ZTAudioCommonGeneric::getSetup(const char** ppszSetup) {
    if (int r = checkStateForbidden(ZTCI_ST_NOT_INITIALIZED, "getSetup()")) return r;
    if (!ppszSetup) {
        logError("getSetup(): ppszSetup is NULL");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    *ppszSetup = m_poSetupParams->getConfig(false);
    return ZTCI_RET_OK;
}

int ZTAudioCommonGeneric::setup(const char* szSetup) {
    if (int r = checkStateForbidden(ZTCI_ST_NOT_INITIALIZED | ZTCI_ST_RUNNING, "setup()")) return r;
    if (szSetup && *szSetup) {
        // Copied into a string before the merge, because the merge changes the document the text
        // comes from.
        const std::string kept = m_poSetupParams->getDocument() ? m_poSetupParams->getConfig(false) : "";
        const int merged = m_poSetupParams->mergeFromXMLContent(szSetup);
        if (merged < 0) {
            logError("setup(): invalid xml configuration given");
            return ZTCI_ERROR_WRONG_PARAM;
        }
        // The need for a restart is known only after merging, so a READY object has the change
        // undone by merging the old text back, and stays READY. In NOT_SETUP the same change is
        // kept, as nothing has been started yet.
        if (merged == ZTXmlParams::MergeNeedsRestart) {
            ZT_LOG(JLOG_DEBUG, "%s", "setup(): Merge XML configuration OK : Codec Need Reinit if already started");
            if (m_dwState == ZTCI_ST_READY) {
                if (!kept.empty()) m_poSetupParams->mergeFromXMLContent(kept);
                return ZTCI_ERROR_NOT_AVAILABLE;
            }
        } else {
            ZT_LOG(JLOG_DEBUG, "%s", "setup(): Merge XML configuration OK\n");
        }
    }
    // Also reached with a null or empty text, which accepts the document as it stands.
    m_dwState = ZTCI_ST_READY;
    return ZTCI_RET_OK;
}

int ZTAudioCommonGeneric::getProbeList(const char** ppszList) {
    if (int r = checkStateForbidden(ZTCI_ST_NOT_INITIALIZED | ZTCI_ST_NOT_SETUP, "getProbeList()")) return r;
    return ZTCommonGeneric::getProbeList(ppszList);
}

// Leaves m_oProbe named and filled as a side effect. A probe whose size comes out as 0 is answered
// as a wrong parameter.
int ZTAudioCommonGeneric::getProbeSize(const char* szName, unsigned* pdwSize) {
    if (int r = checkStateForbidden(ZTCI_ST_NOT_INITIALIZED, "getProbeSize()")) return r;
    if (!pdwSize) {
        logError("getProbeSize(): pdwSize is NULL");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    m_oProbe.setName(zt_ci::bareProbeName(szName ? szName : ""));
    fillProbe(m_oProbe);
    *pdwSize = m_oProbe.getSize();
    if (*pdwSize == 0) {
        logError("getProbeSize(): Probe size was 0.");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    return ZTCI_RET_OK;
}

int ZTAudioCommonGeneric::getProbeValue(const char* szName, unsigned dwBufferSize, unsigned* pdwSize, void* pvBuffer) {
    if (int r = checkStateAllowed(ZTCI_ST_RUNNING, "getProbeValue()")) return r;
    if (!pdwSize) {
        logError("getProbeValue(): pdwSize is NULL");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    getProbeSize(szName, pdwSize);
    // The size is reset on this path, so the host does not learn the needed size from the failure:
    // 2 bytes offered for a 4-byte value yield ZTCI_ERROR_NO_SPACE and 0. It has to ask
    // getProbeSize() beforehand.
    if (dwBufferSize < *pdwSize) {
        *pdwSize = 0;
        return ZTCI_ERROR_NO_SPACE;
    }
    m_oProbe.setName(zt_ci::bareProbeName(szName ? szName : ""));
    fillProbe(m_oProbe);
    if (!pvBuffer || !m_oProbe.getValue(pvBuffer)) {
        logError("getProbeValue(): failed on getCodecProbeInfo()");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    return ZTCI_RET_OK;
}

// Copies field by field because assigning the whole struct would overwrite the host's format code.
int ZTAudioCommonGeneric::copyFrameFormat(const ZTCIRawAudioFrameFormat& own, void* pvFormat) {
    if (!pvFormat) {
        logError("getFrameFormat(): parameter pFormat is NULL");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    auto* out = static_cast<ZTCIRawAudioFrameFormat*>(pvFormat);
    out->dwSamplingsPerFrame = own.dwSamplingsPerFrame;
    out->dwNumberOfChannels = own.dwNumberOfChannels;
    out->dwBytesPerSample = own.dwBytesPerSample;
    out->dwReserved = own.dwReserved;
    out->dwAlignment = own.dwAlignment;
    return ZTCI_RET_OK;
}
