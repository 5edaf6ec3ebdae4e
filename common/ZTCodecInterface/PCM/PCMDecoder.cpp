#include "PCMDecoder.h"

#include <cstring>

#include "PCMTypes.h"
#include "audio_factory.h"
#include "platform/case_blind.h"
#include "plugin_module.h"

namespace {

uint32_t readWord(const ZTCIBitstream& in, uint64_t offset) {
    uint32_t value;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(&in) + offset, sizeof value);
    return value;
}

}  // namespace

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
    m_dwState = ZTCI_ST_NOT_SETUP;
    return ZTCI_RET_OK;
}

int PCMDecoder::setInputAudioInfo(const ZTCIAudioInfo* psInfo) {
    if (int r = checkStateForbidden(ZTCI_ST_NOT_INITIALIZED, "setInputAudioInfo()")) return r;
    if (int r = takeDescription(psInfo, "setInputAudioInfo()")) return r;
    return ZTCI_RET_AUDIO_INFO_CHANGE;
}

void PCMDecoder::prepareOutputFrame(const ZTCIBitstream& in, bool empty) {
    ZTCIRawAudioFrame& out = *m_psOutputFrame;
    out.qwTimestamp = in.qwTimestamp;
    out.wSystemFlags = in.wSystemFlags;
    out.wFlags = in.wFlags;
    if (empty) out.wFlags |= ZTCI_PICFLAG_EMPTY;
    out.dwChannels = m_poOutputAudioInfo->getNumberOfChannels();
    out.dwSampleSize = m_poOutputAudioInfo->getBitsPerSample();
}

int PCMDecoder::refuseCorrupted(const ZTCIBitstream& in, const char* text) {
    logError(text);
    ++m_dwNrCorruptedPics;
    prepareOutputFrame(in, true);
    return ZTCI_ERROR_ILL_DATA;
}

int PCMDecoder::decodeFrame(const ZTCIBitstream* psIn) {
    if (int r = checkStateAllowed(ZTCI_ST_RUNNING, "decodeFrame()")) return r;
    if (!psIn) {
        logError("decodeFrame(): ERROR_WRONG_PARAM: parameter pInput is NULL");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    // Without the host's frame there is nowhere to write, not even the
    // header words of a refusal.
    if (!m_psOutputFrame) {
        logError("decodeFrame(): no output frame given (setOutputRawFrame)");
        return ZTCI_ERROR_NOT_AVAILABLE;
    }
    const ZTCIBitstream& in = *psIn;
    ++m_dwNrInputPics;

    const uint64_t s = in.qwSequenceNumber;
    uint64_t& e = m_qwNextSequence;
    if (s < e) {
        logError("decodeFrame(): ERROR_WRONG_PICTURE: input sequence goes backwards");
        return ZTCI_ERROR_WRONG_PICTURE;
    }
    const bool first = e == 0;
    if (in.wFlags & ZTCI_PICFLAG_EMPTY) {
        if (!first) m_dwNrInOmittedPics += static_cast<uint32_t>(s - e);
        ++m_dwNrInEmptyPics;
        prepareOutputFrame(in, true);
        logError("decodeFrame(): empty frame, return ZTCI_RET_MISS_DATA");
        return ZTCI_RET_MISS_DATA;
    }
    if (!first && s != e) m_dwNrInOmittedPics += static_cast<uint32_t>(s - e);
    if (first || s != e) {
        if ((in.wFlags & ZTCI_PICFLAG_KEY) != ZTCI_PICFLAG_KEY) {
            prepareOutputFrame(in, true);
            logError("decodeFrame(): Must be a key frame");
            return ZTCI_ERROR_ILL_DATA;
        }
        e = s;
    }
    if (in.dwFormat != ZTCI_FMT_SUBSTREAM) return refuseCorrupted(in, "decodeFrame(): Wrong Bitstream Format\n");
    e = e + 1;

    // The record is read only inside its allocated size: the list head,
    // the one descriptor, and the bytes the descriptor names.
    const uint64_t allocated = in.dwAllocatedSize;
    const uint64_t list = in.dwDataOffset;
    if (list < ZTCI_BITSTREAM_HEADER_SIZE || list + 8 > allocated)
        return refuseCorrupted(in, "decodeFrame(): substream list outside the bitstream");
    if (readWord(in, list) != 1) return refuseCorrupted(in, "decodeFrame(): Wrong number of substream\n");
    if (list + 16 > allocated) return refuseCorrupted(in, "decodeFrame(): substream list outside the bitstream");
    const uint64_t offset = readWord(in, list + 8);
    const uint64_t n = readWord(in, list + 12);
    if (offset < ZTCI_BITSTREAM_HEADER_SIZE || offset + n > allocated)
        return refuseCorrupted(in, "decodeFrame(): substream outside the bitstream");
    // The host sized its buffer from the frame format.
    const uint64_t room = uint64_t(m_sFrameFormat.dwSamplingsPerFrame) * m_sFrameFormat.dwNumberOfChannels *
                          m_sFrameFormat.dwBytesPerSample;
    if (n > room) {
        logErrorF("decodeFrame(): substream of %llu bytes does not fit the output frame of %llu bytes",
                  static_cast<unsigned long long>(n), static_cast<unsigned long long>(room));
        ++m_dwNrCorruptedPics;
        prepareOutputFrame(in, true);
        return ZTCI_ERROR_ILL_DATA;
    }
    if (n && !m_psOutputFrame->pData) {
        logError("decodeFrame(): ERROR_WRONG_PARAM: the output frame has no buffer");
        prepareOutputFrame(in, true);
        return ZTCI_ERROR_WRONG_PARAM;
    }

    prepareOutputFrame(in, false);
    if (n) std::memcpy(m_psOutputFrame->pData, reinterpret_cast<const uint8_t*>(&in) + offset, n);
    const unsigned sampling =
        (unsigned(m_poOutputAudioInfo->getBitsPerSample()) * m_poOutputAudioInfo->getNumberOfChannels()) / 8u;
    m_psOutputFrame->dwSamplings = static_cast<uint32_t>(n / sampling);
    return ZTCI_RET_PICTURE;
}

ZTCI_EXPORT int ZTCIAudioDecoderFactory(const char* szMIMEType, unsigned dwApiVersion, ZTCIInstance** ppInstance) {
    return zt_ci::audioFactory("ZTCIAudioDecoderFactory", __FILE__, zt_pcm::kInternalType, szMIMEType, dwApiVersion,
                               ppInstance, [] { return (new PCMDecoder)->getInstance(); });
}
