/*
 * Copies the PCM bytes of a bitstream's substream unchanged into the host's output frame and works
 * out how many samplings they are. init() and setInputAudioInfo() both go through
 * takeDescription(), and decodeFrame() relies on what that installs: the frame format bounds the
 * copy, and the output description turns bytes into samplings. init() has to succeed before
 * setInputAudioInfo() is accepted. The exported factory creates the decoder for the internal type.
 */
#include "PCMDecoder.h"

#include <cstring>

#include "PCMTypes.h"
#include "audio_factory.h"
#include "platform/case_blind.h"
#include "plugin_module.h"

PCMDecoder::PCMDecoder() { setName("PCM CI Decoder"); }

int PCMDecoder::takeDescription(const ZTCIAudioInfo* psInfo, const char*) {
    if (!psInfo) {
        logError("init(): pCIAudioInfo is NULL!");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    // Built aside: a refused description leaves the current one in place.
    auto input = std::make_unique<zt_ci::ZTAudioInfo>(psInfo, nullptr, nullptr, 0);
    if (!zt_platform::equalsNoCase(input->getMIMEType(), zt_pcm::kInternalType)) {
        logErrorF("init(): MimeType of pCIAudioInfo given is not audio/x-ztpcm (is %s)!", input->getMIMEType());
        return ZTCI_ERROR_BAD_FORMAT;
    }
    // The sample count of a frame divides by the bytes of one sampling of
    // all channels: a layout without a whole byte there is not PCM we carry.
    if (!zt_pcm::isUsableLayout(input->getBitsPerSample(), input->getNumberOfChannels())) {
        logErrorF("init(): unusable sample layout of pCIAudioInfo (%u bits per sample, %u channels)!",
                  input->getBitsPerSample(), input->getNumberOfChannels());
        return ZTCI_ERROR_BAD_FORMAT;
    }
    auto output = std::make_unique<zt_ci::ZTAudioInfo>(psInfo, nullptr, nullptr, 0);
    // The checks are behind us, so input, output and frame format change together.
    m_poInputAudioInfo = std::move(input);
    m_poOutputAudioInfo = std::move(output);
    m_sFrameFormat.dwSamplingsPerFrame = psInfo->dwSamplingsPerFrame;
    m_sFrameFormat.dwNumberOfChannels = psInfo->wNumberOfChannels;
    m_sFrameFormat.dwBytesPerSample = psInfo->wBitsPerSample / 8u;
    m_sFrameFormat.dwReserved = 1;
    m_sFrameFormat.dwAlignment = 1;
    return ZTCI_RET_OK;
}

int PCMDecoder::init(const ZTCIAudioInfo* psInfo) {
    if (int r = checkStateAllowed(ZTCI_ST_NOT_INITIALIZED, "init()")) return r;
    if (int r = takeDescription(psInfo, "init()")) return r;
    // Set after the description is accepted, so a refused init() can be tried again.
    m_dwState = ZTCI_ST_NOT_SETUP;
    return ZTCI_RET_OK;
}

int PCMDecoder::setInputAudioInfo(const ZTCIAudioInfo* psInfo) {
    if (int r = checkStateForbidden(ZTCI_ST_NOT_INITIALIZED, "setInputAudioInfo()")) return r;
    if (int r = takeDescription(psInfo, "setInputAudioInfo()")) return r;
    return ZTCI_RET_AUDIO_INFO_CHANGE;
}

int PCMDecoder::decodeFrame(const ZTCIBitstream* psIn) {
    const uint8_t* samples = nullptr;
    uint32_t n = 0;
    if (int r = admitSubstreamFrame(psIn, samples, n)) return r;
    const ZTCIBitstream& in = *psIn;
    // The host sized its buffer from the frame format.
    const uint64_t room = uint64_t(m_sFrameFormat.dwSamplingsPerFrame) * m_sFrameFormat.dwNumberOfChannels *
                          m_sFrameFormat.dwBytesPerSample;
    // For 1152 samplings, 2 channels and 2 bytes the room is 4608 bytes. A larger substream would
    // run past the host's buffer, so it is refused whole, not cut, and counted as corrupted.
    if (n > room) {
        logErrorF("decodeFrame(): substream of %llu bytes does not fit the output frame of %llu bytes",
                  static_cast<unsigned long long>(n), static_cast<unsigned long long>(room));
        ++m_dwNrCorruptedPics;
        prepareOutputFrame(in, true);
        return ZTCI_ERROR_ILL_DATA;
    }
    // An empty substream needs no buffer and goes on to give a picture of 0 samplings. This
    // refusal does not raise the corrupted count, as the data is not at fault.
    if (n && !m_psOutputFrame->pData) {
        logError("decodeFrame(): ERROR_WRONG_PARAM: the output frame has no buffer");
        prepareOutputFrame(in, true);
        return ZTCI_ERROR_WRONG_PARAM;
    }

    prepareOutputFrame(in, false);
    if (n) std::memcpy(m_psOutputFrame->pData, samples, n);
    const unsigned sampling =
        (unsigned(m_poOutputAudioInfo->getBitsPerSample()) * m_poOutputAudioInfo->getNumberOfChannels()) / 8u;
    // With 16 bits and 2 channels one sampling is 4 bytes, so 4608 bytes are 1152 samplings. A
    // rest smaller than one sampling is copied but not counted.
    m_psOutputFrame->dwSamplings = n / sampling;
    return ZTCI_RET_PICTURE;
}

ZTCI_EXPORT int ZTCIAudioDecoderFactory(const char* szMIMEType, unsigned dwApiVersion, ZTCIInstance** ppInstance) {
    return zt_ci::audioFactory("ZTCIAudioDecoderFactory", __FILE__, zt_pcm::kInternalType, szMIMEType, dwApiVersion,
                               ppInstance, [] { return (new PCMDecoder)->getInstance(); });
}
