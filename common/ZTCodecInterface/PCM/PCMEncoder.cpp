/*
 * Wraps the host's raw audio frame unchanged into a bitstream record with a single substream.
 * init() checks the description and names the internal type as the output; encodeFrame() then
 * measures the frame, makes its checks, and after them fills in the header and copies the samples.
 * A refusal there leaves the output sequence number as it was.
 */
#include "PCMEncoder.h"

#include <cstring>

#include "JLog.h"
#include "PCMTypes.h"
#include "audio_factory.h"
#include "platform/case_blind.h"
#include "plugin_module.h"
#include "xml_texts.h"

PCMEncoder::PCMEncoder() : ZTAudioEncoderGeneric("PCMEncoder") {
    setName("PCM CI Encoder");
    useFreeSetupDocument();
}

int PCMEncoder::init(const ZTCIAudioInfo* psInfo) {
    if (int r = checkStateAllowed(ZTCI_ST_NOT_INITIALIZED, "PCMEncoder::init: ")) return r;
    int result = ZTCI_RET_OK;
    auto input = takeRawInput(psInfo, zt_pcm::kRawType, &result);
    // A null input means the description was refused, and `result` then holds the code.
    if (!input) return result;
    if (!zt_pcm::isUsableLayout(input->getBitsPerSample(), input->getNumberOfChannels())) {
        logErrorF("init(): unusable sample layout of pCIAudioInfo (%u bits per sample, %u channels)!",
                  input->getBitsPerSample(), input->getNumberOfChannels());
        return ZTCI_ERROR_BAD_FORMAT;
    }
    return adoptInput(psInfo, std::move(input), zt_pcm::kInternalType);
}

int PCMEncoder::encodeFrame(ZTCIBitstream* psOut) {
    if (int r = checkEncodeCall(psOut)) return r;
    const ZTCIRawAudioFrame& in = *m_psInputFrame;
    // Widened before multiplying, so the product is not cut to 32 bits: 2 bytes * 2 channels *
    // 1152 samplings = 4608.
    const uint64_t n = uint64_t(in.dwSampleSize) * in.dwChannels * in.dwSamplings;
    // Signed, so a record smaller than the samples' offset gives a negative room and not a huge
    // one. The test below checks the sign before it casts.
    const int64_t room = int64_t(psOut->dwAllocatedSize) - int64_t(zt_pcm::kSamplesOffset);
    if (room < 0 || uint64_t(room) < n) {
        logErrorF(
            "Not enough space allocated in the output bitstream. The frame is lost. Encoded frame size %i > "
            "bitstream size: %i",
            static_cast<int>(n), static_cast<int>(room));
        return ZTCI_ERROR_NO_SPACE;
    }
    // A frame without samples needs no buffer and becomes a substream of size 0.
    if (n && !in.pData) {
        logError("encodePicture(): ERROR_WRONG_PARAM: the input frame has no buffer");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    psOut->qwTimestamp = in.qwTimestamp;
    psOut->qwSequenceNumber = m_qwOutputSequence;
    psOut->dwReference = 0;
    psOut->dwPictureType = 0;
    psOut->dwFormat = ZTCI_FMT_SUBSTREAM;
    psOut->dwVersion = ZTCI_API_VERSION;
    psOut->dwDataOffset = ZTCI_BITSTREAM_HEADER_SIZE;
    psOut->wFlags = ZTCI_PICFLAG_KEY;
    ZTCISubstreamList& list = psOut->sData.sSubstream;
    list.dwNumPackets = 1;
    list.dwTotalPacketSize = 0;
    list.asSubstreams[0].dwOffset = zt_pcm::kSamplesOffset;
    list.asSubstreams[0].dwSize = static_cast<uint32_t>(n);
    if (n) std::memcpy(reinterpret_cast<uint8_t*>(psOut) + zt_pcm::kSamplesOffset, in.pData, n);
    // Counted up on success only, so lost frames leave no gap in the numbering.
    ++m_qwOutputSequence;
    return ZTCI_RET_STREAM;
}

ZTCI_EXPORT int ZTCIAudioEncoderFactory(const char* szMIMEType, unsigned dwApiVersion, ZTCIInstance** ppInstance) {
    return zt_ci::audioFactory("ZTCIAudioEncoderFactory", __FILE__, zt_pcm::kRawType, szMIMEType, dwApiVersion,
                               ppInstance, [] { return (new PCMEncoder)->getInstance(); });
}
