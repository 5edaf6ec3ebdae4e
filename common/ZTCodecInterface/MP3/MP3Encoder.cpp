/*
 * Turns one PCM frame per call into a bitstream record whose single substream holds the MP3 bytes
 * LAME completed in that call. init checks the description and passes it to the base class;
 * onStart takes rate and channels from the stored description to open a frame coder; encodeFrame
 * then measures the input frame against that coder, not against the description. The calls must
 * come in that order, because before onStart the coder exists but has no frame length and no
 * buffer.
 */
#include "MP3Encoder.h"

#include <cstring>

#include "JLog.h"
#include "MP3Types.h"
#include "audio_factory.h"
#include "platform/case_blind.h"
#include "plugin_module.h"
#include "xml_texts.h"

MP3Encoder::MP3Encoder() : ZTAudioEncoderGeneric("MP3Encoder"), m_poCoder(std::make_unique<JMP3Encoder>()) {
    setName("MP3 CI Encoder");
    useFreeSetupDocument();
}

int MP3Encoder::init(const ZTCIAudioInfo* psInfo) {
    if (int r = checkStateAllowed(ZTCI_ST_NOT_INITIALIZED, "MP3Encoder::init: ")) return r;
    int result = ZTCI_RET_OK;
    // A null input means the description was refused, and result then holds the code to answer.
    auto input = takeRawInput(psInfo, zt_mp3::kRawType, &result);
    if (!input) return result;
    if (input->getBitsPerSample() != 16 || input->getNumberOfChannels() < 1 || input->getNumberOfChannels() > 2) {
        logErrorF("init(): unusable sample layout of pCIAudioInfo (%u bits per sample, %u channels)!",
                  input->getBitsPerSample(), input->getNumberOfChannels());
        return ZTCI_ERROR_BAD_FORMAT;
    }
    if (!zt_mp3::isMp3Rate(input->getSamplingRate())) {
        logErrorF("init(): pCIAudioInfo's rate of %u Hz is not a rate of MPEG audio", input->getSamplingRate());
        return ZTCI_ERROR_BAD_FORMAT;
    }
    return adoptInput(psInfo, std::move(input), zt_mp3::kInternalType);
}

int MP3Encoder::onStart() {
    // A stop and start codes a new stream: LAME keeps its delay and its
    // last frame's state, so a new coder is opened every time. LAME's
    // refusal ("lame init params failed") leaves this entry as the fatal
    // error, the instance in the error state.
    auto coder = std::make_unique<JMP3Encoder>();
    // open can throw, so it works on the local coder: a refusal frees the new one and leaves
    // m_poCoder as it was.
    coder->open(zt_mp3::kBitRate, static_cast<int>(m_poInputAudioInfo->getSamplingRate()),
                m_poInputAudioInfo->getNumberOfChannels(), false);
    m_poCoder = std::move(coder);
    return ZTCI_RET_OK;
}

int MP3Encoder::encodeFrame(ZTCIBitstream* psOut) {
    if (int r = checkEncodeCall(psOut)) return r;
    const ZTCIRawAudioFrame& in = *m_psInputFrame;
    ZTCIBitstream& out = *psOut;
    // The time is that of the PCM given in this call, although LAME's delay means the bytes handed
    // out can code earlier samples.
    out.qwTimestamp = in.qwTimestamp;
    out.qwSequenceNumber = m_qwOutputSequence;
    out.dwReference = 0;
    out.dwPictureType = 0;
    out.dwFormat = ZTCI_FMT_SUBSTREAM;
    out.dwVersion = ZTCI_API_VERSION;
    out.dwDataOffset = ZTCI_BITSTREAM_HEADER_SIZE;
    out.wFlags = ZTCI_PICFLAG_KEY;
    ZTCISubstreamList& list = out.sData.sSubstream;
    // The list starts empty, so an error return below leaves a record that names no packet.
    list.dwNumPackets = 0;
    list.dwTotalPacketSize = 0;

    const uint64_t n = uint64_t(in.dwSampleSize) * in.dwChannels * in.dwSamplings;
    // Behind the substream list the record must take the longest frame
    // the coder completes (with its padding byte), whatever the PCM size.
    const int64_t room = int64_t(out.dwAllocatedSize) - int64_t(zt_mp3::kFrameOffset);
    // For 128 kbit/s at 44100 Hz this is 417 + 1 = 418. Signed arithmetic matters here: a record
    // of 40 bytes gives a room of -24 and is refused, where an unsigned difference would wrap to a
    // huge room.
    const int64_t longest = int64_t(m_poCoder->getFrameSize()) + 1;
    if (out.dwAllocatedSize < n || room < longest) {
        logErrorF(
            "Not enough space allocated in the output bitstream. The frame is lost. Encoded frame size %i > "
            "bitstream size: %i",
            static_cast<int>(std::max<int64_t>(int64_t(n), longest)),
            static_cast<int>(out.dwAllocatedSize < n ? int64_t(out.dwAllocatedSize) : room));
        return ZTCI_ERROR_NO_SPACE;
    }
    const int samplings = m_poCoder->getSamplesPerFrame();
    // The coder takes no sample count from its caller and reads its own fixed number, 1152 for
    // MPEG-1 and 576 otherwise, so a shorter frame would be overread.
    if (in.dwSamplings != static_cast<uint32_t>(samplings)) {
        logErrorF("Size of the frame is not correct. Frame size is %i and frame size must be %i",
                  static_cast<int>(in.dwSamplings), samplings);
        return ZTCI_ERROR_NO_SPACE;
    }
    // The coder reads samplings x channels 16-bit samples: a frame of
    // another layout would be read past its end.
    const int channels = m_poCoder->getChannels();
    if (in.dwChannels != static_cast<uint32_t>(channels) || in.dwSampleSize != 2) {
        logErrorF(
            "Layout of the frame is not correct. Frame has %i channels of %i bytes per sample and must have %i "
            "channels of 2 bytes per sample",
            static_cast<int>(in.dwChannels), static_cast<int>(in.dwSampleSize), channels);
        return ZTCI_ERROR_NO_SPACE;
    }
    if (!in.pData) {
        logError("encodePicture(): ERROR_WRONG_PARAM: the input frame has no buffer");
        return ZTCI_ERROR_WRONG_PARAM;
    }

    unsigned char* frame = reinterpret_cast<unsigned char*>(psOut) + zt_mp3::kFrameOffset;
    // The room was checked to hold the longest frame, so the coder's exception for a frame larger
    // than its output room cannot arise from this call.
    const int len = m_poCoder->encodeFrame(reinterpret_cast<const short*>(in.pData), frame, static_cast<int>(room));
    if (len < 0) {
        logErrorF("encodePicture(): the MP3 encoder failed (%i)", len);
        return ZTCI_ERROR_FATAL;
    }
    // A call that completes no frame (len 0) also gets here: the host receives one substream of
    // size 0, and the record still takes a sequence number.
    list.dwNumPackets = 1;
    list.asSubstreams[0].dwOffset = zt_mp3::kFrameOffset;
    list.asSubstreams[0].dwSize = static_cast<uint32_t>(len);
    // Counted on success only, so a refused input frame leaves no gap in the numbering.
    ++m_qwOutputSequence;
    return ZTCI_RET_STREAM;
}

ZTCI_EXPORT int ZTCIAudioEncoderFactory(const char* szMIMEType, unsigned dwApiVersion, ZTCIInstance** ppInstance) {
    return zt_ci::audioFactory("ZTCIAudioEncoderFactory", __FILE__, zt_mp3::kRawType, szMIMEType, dwApiVersion,
                               ppInstance, [] { return (new MP3Encoder)->getInstance(); });
}
