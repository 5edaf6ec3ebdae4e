#include "ZTAudioDecoderGeneric.h"

#include "kind_probes.h"
#include "plugin_entries.h"

ZTAudioDecoderGeneric::ZTAudioDecoderGeneric() {
    using Self = ZTAudioDecoderGeneric;
    using namespace zt_ci::entries;
    fillCommonTable<Self, ZTCIInstance>(m_sCommonFunctions);
    m_sCommonFunctions.initAudio = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::init>;
    m_sInfoFunctions.getOutputAudioInfo = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::getOutputAudioInfo>;
    m_sFunctions.getFrameFormat = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::getFrameFormat>;
    m_sFunctions.start = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::start>;
    m_sFunctions.stop = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::stop>;
    m_sFunctions.setOutputRawFrame = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::setOutputRawFrame>;
    m_sFunctions.decodeFrame = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::decodeFrame>;
    m_sFunctions.setInputAudioInfo = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::setInputAudioInfo>;
    bindRecord(m_sInstance, m_sInstanceName, m_sCommonFunctions, &m_sInfoFunctions, &m_sFunctions, this);
}

int ZTAudioDecoderGeneric::getFrameFormat(void* pvFormat) {
    if (int r = checkStateForbidden(ZTCI_ST_NOT_INITIALIZED | ZTCI_ST_NOT_SETUP, "getFrameFormat()")) return r;
    return copyFrameFormat(m_sFrameFormat, pvFormat);
}

int ZTAudioDecoderGeneric::start() {
    if (int r = checkStateAllowed(ZTCI_ST_READY, "start()")) return r;
    m_qwNextSequence = 0;
    m_dwState = ZTCI_ST_RUNNING;
    return ZTCI_RET_OK;
}

int ZTAudioDecoderGeneric::stop() {
    if (int r = checkStateAllowed(ZTCI_ST_RUNNING, "stop()")) return r;
    m_dwState = ZTCI_ST_READY;
    return ZTCI_RET_OK;
}

int ZTAudioDecoderGeneric::setOutputRawFrame(void* pvFrame) {
    if (int r = checkStateForbidden(ZTCI_ST_NOT_INITIALIZED | ZTCI_ST_NOT_SETUP, "setOutputRawFrame()")) return r;
    if (!pvFrame) {
        logError("setOutputRawFrame(): ERROR_WRONG_PARAM: parameter pField is NULL");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    m_psOutputFrame = static_cast<ZTCIRawAudioFrame*>(pvFrame);
    return ZTCI_RET_OK;
}

void ZTAudioDecoderGeneric::fillProbe(ZTProbe& probe) {
    using Self = ZTAudioDecoderGeneric;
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
