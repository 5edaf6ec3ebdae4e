/*
 * Gives raw-sample encoders their host function tables, their state changes and the checks around
 * init and encoding. A derived init() is expected to pass the description through takeRawInput()
 * and then adoptInput(), which leaves the object in NOT_SETUP; setup() makes it READY and start()
 * RUNNING. From there the host supplies a frame with setInputRawFrame(), and encodeFrame() can
 * call checkEncodeCall() before coding it. The stored frame pointer and the output sequence number
 * link these calls.
 */
#include "ZTAudioEncoderGeneric.h"

#include "JLog.h"
#include "kind_probes.h"
#include "platform/case_blind.h"
#include "plugin_entries.h"
#include "xml_texts.h"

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
    // The two reserved slots get real functions that answer OK, so a host calling them does not
    // meet an empty entry.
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
    // Runs while the state is still READY, so after a failure the host can call start() again
    // without stop().
    if (int r = onStart()) return r;
    m_dwState = ZTCI_ST_RUNNING;
    return ZTCI_RET_OK;
}

int ZTAudioEncoderGeneric::stop() {
    if (int r = checkStateAllowed(ZTCI_ST_RUNNING, m_sClassName + "::stop(): ")) return r;
    m_dwState = ZTCI_ST_READY;
    return ZTCI_RET_OK;
}

// Unlike the decoder's output frame, this one cannot be given before start(). The pointer is kept,
// not the samples, so the frame must stay valid until it has been encoded. Neither encoding checks
// nor stop() clear it here.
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

// Replaces the document made by the ZTAudioCommonGeneric constructor. Settings already merged into
// the old one are lost, so this belongs in the derived constructor, before the host can call
// setup().
void ZTAudioEncoderGeneric::useFreeSetupDocument() {
    m_poSetupParams = std::make_unique<ZTXmlParams>(false, "ConfigParams", nullptr);
    m_poSetupParams->setConfig("<?xml version=\"1.0\" ?><ConfigParams />", false);
    m_poSetupParams->setSchema(zt_ci::kAnyElementDefinition);
}

// Changes no member, so a refused description leaves the object as it was. On success the caller
// owns the result and passes it on to adoptInput().
std::unique_ptr<zt_ci::ZTAudioInfo> ZTAudioEncoderGeneric::takeRawInput(const ZTCIAudioInfo* psInfo,
                                                                        const char* rawType, int* result) {
    if (!psInfo) {
        ZT_LOG(JLOG_DEBUG, "%s", "init(): pCIAudioInfo is NULL, make sure you set it later\n");
        *result = ZTCI_ERROR_WRONG_PARAM;
        return nullptr;
    }
    auto input = std::make_unique<zt_ci::ZTAudioInfo>(psInfo, nullptr, nullptr, 0);
    if (!zt_platform::equalsNoCase(input->getMIMEType(), rawType)) {
        logErrorF("init(): MimeType of pCIAudioInfo given is not %s (is %s)!", rawType, input->getMIMEType());
        *result = ZTCI_ERROR_BAD_FORMAT;
        return nullptr;
    }
    *result = ZTCI_RET_OK;
    return input;
}

// Dereferences psInfo unchecked and relies on takeRawInput() having refused null.
int ZTAudioEncoderGeneric::adoptInput(const ZTCIAudioInfo* psInfo, std::unique_ptr<zt_ci::ZTAudioInfo> input,
                                      const char* internalType) {
    // Both descriptions exist before any member changes, so an exception while building this one
    // leaves the earlier input and output in place.
    auto output = std::make_unique<zt_ci::ZTAudioInfo>(psInfo, internalType, "", 0);
    // The first factor is widened so the product is computed in 64 bits. For 16 bits, 2 channels
    // and 1024 samplings this is 32768 / 8 = 4096 bytes, and the maximum set below becomes 4168.
    const uint64_t frameBytes =
        uint64_t(psInfo->wBitsPerSample) * psInfo->wNumberOfChannels * psInfo->dwSamplingsPerFrame / 8u;
    output->setNomMaxBitstreamSize(static_cast<uint32_t>(frameBytes + 72));
    m_poInputAudioInfo = std::move(input);
    m_poOutputAudioInfo = std::move(output);
    m_sFrameFormat.dwSamplingsPerFrame = psInfo->dwSamplingsPerFrame;
    m_sFrameFormat.dwNumberOfChannels = psInfo->wNumberOfChannels;
    // Whole bytes: 16 bits give 2, 24 bits give 3.
    m_sFrameFormat.dwBytesPerSample = psInfo->wBitsPerSample / 8u;
    m_sFrameFormat.dwReserved = 1;
    m_sFrameFormat.dwAlignment = 1;
    // Even an encoder without settings needs a setup() call after this, since start() is accepted
    // in READY only.
    m_dwState = ZTCI_ST_NOT_SETUP;
    return ZTCI_RET_OK;
}

// Only checks; counting pictures and advancing m_qwOutputSequence are left to encodeFrame().
int ZTAudioEncoderGeneric::checkEncodeCall(const ZTCIBitstream* psOut) {
    if (int r = checkStateAllowed(ZTCI_ST_RUNNING, "encodePicture()")) return r;
    if (!psOut) {
        logError("encodePicture(): ERROR_WRONG_PARAM: parameter pOutput is NULL");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    if (!m_psInputFrame) {
        logError("encodePicture(): no input frame given (setInputRawFrame)");
        return ZTCI_ERROR_NOT_AVAILABLE;
    }
    return ZTCI_RET_OK;
}
