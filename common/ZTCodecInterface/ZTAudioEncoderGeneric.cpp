#include "ZTAudioEncoderGeneric.h"

#include "kind_probes.h"
#include "plugin_entries.h"

ZTAudioEncoderGeneric::ZTAudioEncoderGeneric(const char* className) : m_sClassName(className ? className : "") {
    using Self = ZTAudioEncoderGeneric;
    using namespace zt_ci::entries;
    fillCommonTable<Self, ZTCIInstance>(m_sCommonFunctions);
    m_sCommonFunctions.initAudio = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::init>;
    m_sInfoFunctions.getOutputAudioInfo = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::getOutputAudioInfo>;
    m_sFunctions.getFrameFormat = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::getFrameFormat>;
    m_sFunctions.start = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::start>;
    m_sFunctions.stop = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::stop>;
    m_sFunctions.setInputRawFrame = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::setInputRawFrame>;
    m_sFunctions.reserved4 = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::reservedEntry4>;
    m_sFunctions.encodeFrame = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::encodeFrame>;
    m_sFunctions.reserved6 = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::reservedEntry6>;
    bindRecord(m_sInstance, m_sInstanceName, m_sCommonFunctions, &m_sInfoFunctions, &m_sFunctions, this);
}

int ZTAudioEncoderGeneric::getFrameFormat(void* pvFormat) {
    if (int r = checkStateForbidden(ZTCI_ST_NOT_INITIALIZED | ZTCI_ST_NOT_SETUP, "getFrameFormat()")) return r;
    return copyFrameFormat(m_sFrameFormat, pvFormat);
}

int ZTAudioEncoderGeneric::start() {
    if (int r = checkStateAllowed(ZTCI_ST_READY, m_sClassName + "::start(): ")) return r;
    m_qwOutputSequence = 0;
    if (int r = onStart()) return r;
    m_dwState = ZTCI_ST_RUNNING;
    return ZTCI_RET_OK;
}

int ZTAudioEncoderGeneric::stop() {
    if (int r = checkStateAllowed(ZTCI_ST_RUNNING, m_sClassName + "::stop(): ")) return r;
    m_dwState = ZTCI_ST_READY;
    return ZTCI_RET_OK;
}

int ZTAudioEncoderGeneric::setInputRawFrame(void* pvFrame) {
    if (int r = checkStateAllowed(ZTCI_ST_RUNNING, "setInputRawFrame()")) return r;
    if (!pvFrame) return ZTCI_ERROR_WRONG_PARAM;
    m_psInputFrame = static_cast<ZTCIRawAudioFrame*>(pvFrame);
    return ZTCI_RET_OK;
}

int ZTAudioEncoderGeneric::reservedEntry4(void*, void*) { return ZTCI_RET_OK; }

int ZTAudioEncoderGeneric::reservedEntry6(void*) { return ZTCI_RET_OK; }

void ZTAudioEncoderGeneric::fillProbe(ZTProbe& probe) {
    using Self = ZTAudioEncoderGeneric;
    static const zt_ci::CounterProbe<Self> kProbes[] = {
        {ZTCI_PROBE_CODED_PIC_SIZE, &Self::m_dwCodedPicSize},
        {ZTCI_PROBE_NR_INPUT_PICS, &Self::m_dwNrInputPics},
        {ZTCI_PROBE_NR_RESTARTS, &Self::m_dwNrRestarts},
    };
    zt_ci::fillCounterProbes(probe, *this, kProbes);
}
