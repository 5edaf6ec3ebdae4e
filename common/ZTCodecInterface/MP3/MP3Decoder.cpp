/*
 * Decodes MP3 frames to 16-bit samples behind the host's codec interface, and exports the factory
 * that creates the decoder. init() has to succeed first: it checks the stream description and
 * fixes the frame format, from which decodeFrame() later works out how many bytes it may write.
 * Each decodeFrame() call takes one coded frame, runs the coder straight into the host's output
 * frame and turns the coder's answer into an interface return code.
 */
#include "MP3Decoder.h"

#include "MP3Types.h"
#include "audio_factory.h"
#include "platform/case_blind.h"
#include "plugin_module.h"

MP3Decoder::MP3Decoder() { setName("MP3 CI Decoder"); }

// The new description stays in a local until every check has passed, so a refused call changes
// neither the stored descriptions nor the state. Output gets a copy of the same description,
// because decoding keeps channels and sample width.
int MP3Decoder::init(const ZTCIAudioInfo* psInfo) {
    if (int r = checkStateAllowed(ZTCI_ST_NOT_INITIALIZED, "init()")) return r;
    if (!psInfo) {
        logError("init(): pCIAudioInfo is NULL!");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    auto input = std::make_unique<zt_ci::ZTAudioInfo>(psInfo, nullptr, nullptr, 0);
    if (!zt_platform::equalsNoCase(input->getMIMEType(), zt_mp3::kInternalType)) {
        logErrorF("init(): MimeType of pCIAudioInfo given is not audio/x-ztmp3 (is %s)!", input->getMIMEType());
        return ZTCI_ERROR_BAD_FORMAT;
    }
    // The frame coder writes 16-bit samples of one or two channels; the
    // sample count it answers divides by the channels.
    if (input->getBitsPerSample() != 16 || input->getNumberOfChannels() < 1 || input->getNumberOfChannels() > 2) {
        logErrorF("init(): unusable sample layout of pCIAudioInfo (%u bits per sample, %u channels)!",
                  input->getBitsPerSample(), input->getNumberOfChannels());
        return ZTCI_ERROR_BAD_FORMAT;
    }
    m_poOutputAudioInfo = std::make_unique<zt_ci::ZTAudioInfo>(psInfo, nullptr, nullptr, 0);
    m_poInputAudioInfo = std::move(input);
    m_sFrameFormat.dwSamplingsPerFrame = psInfo->dwSamplingsPerFrame;
    m_sFrameFormat.dwNumberOfChannels = psInfo->wNumberOfChannels;
    m_sFrameFormat.dwBytesPerSample = psInfo->wBitsPerSample / 8u;
    m_sFrameFormat.dwReserved = 1;
    m_sFrameFormat.dwAlignment = 1;
    m_dwState = ZTCI_ST_NOT_SETUP;
    return ZTCI_RET_OK;
}

// The stream description can only come in through init().
int MP3Decoder::setInputAudioInfo(const ZTCIAudioInfo*) { return ZTCI_ERROR_NOT_SUPPORTED; }

int MP3Decoder::decodeFrame(const ZTCIBitstream* psIn) {
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
    if (int r = admitSubstreamFrame(psIn, bytes, size)) return r;
    const ZTCIBitstream& in = *psIn;
    ZTCIRawAudioFrame& out = *m_psOutputFrame;
    if (!out.pData) {
        logError("decodeFrame(): ERROR_WRONG_PARAM: the output frame has no buffer");
        prepareOutputFrame(in, true);
        return ZTCI_ERROR_WRONG_PARAM;
    }
    // The host sized its buffer from the frame format; the coder never
    // writes beyond it.
    const uint64_t room = uint64_t(m_sFrameFormat.dwSamplingsPerFrame) * m_sFrameFormat.dwNumberOfChannels *
                          m_sFrameFormat.dwBytesPerSample;
    // The minimum is taken in 64 bits before the cast, so a large room cannot turn into a negative
    // limit. Stereo with 1152 samplings gives 1152 * 2 * 2 = 4608 bytes of room.
    const int limit = static_cast<int>(std::min<uint64_t>(room, JMP3Decoder::kMaxOutputBytes));

    prepareOutputFrame(in, false);
    const int n = m_oCoder.decode(bytes, static_cast<int>(size), reinterpret_cast<short*>(out.pData), limit);
    // Tested ahead of the general n < 0, so that a lack of room keeps its own return code.
    if (n == JMP3Decoder::kOutputTooSmall) {
        out.dwSamplings = 0;
        out.wFlags |= ZTCI_PICFLAG_EMPTY;
        ++m_dwNrCorruptedPics;
        logErrorF("decodeFrame(): the decoded frame does not fit the output frame of %llu bytes",
                  static_cast<unsigned long long>(room));
        return ZTCI_ERROR_NO_SPACE;
    }
    if (n < 0) {
        // A failed decode gives no samples, whatever the frame held before.
        out.dwSamplings = 0;
        out.wFlags |= ZTCI_PICFLAG_EMPTY;
        ++m_dwNrCorruptedPics;
        logError("decodeFrame(): the MP3 frame could not be decoded");
        return ZTCI_ERROR_ILL_DATA;
    }
    // The coder counts samples over all channels, the frame per channel: 2304 in stereo become
    // 1152. init() admits only one or two channels, so the divisor is never 0. A result of 0 is no
    // error but is reported as preroll.
    out.dwSamplings = static_cast<uint32_t>(n) / m_poOutputAudioInfo->getNumberOfChannels();
    return out.dwSamplings ? ZTCI_RET_PICTURE : ZTCI_RET_PREROLL;
}

// The lambda keeps no pointer to the decoder it creates; only the interface from getInstance() is
// passed on.
ZTCI_EXPORT int ZTCIAudioDecoderFactory(const char* szMIMEType, unsigned dwApiVersion, ZTCIInstance** ppInstance) {
    return zt_ci::audioFactory("ZTCIAudioDecoderFactory", __FILE__, zt_mp3::kInternalType, szMIMEType, dwApiVersion,
                               ppInstance, [] { return (new MP3Decoder)->getInstance(); });
}
