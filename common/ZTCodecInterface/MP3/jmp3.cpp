#include "jmp3.h"

#include <lame/lame.h>

#include <algorithm>
#include <cstring>

#include "jerror.h"
#include "jthread.h"

namespace {

// Layer III bit rates in kbit/s by bit-rate index: MPEG-1, then MPEG-2 and
// MPEG-2.5.
const int kBitRates[2][15] = {
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};
// Sampling rates by version (1, 2, 3) and sampling-rate index.
const int kSampleRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

// The versions' rates name the version: what the decoder's header data
// gives us is the rate alone.
int versionOfRate(int sampleRate) {
    for (int v = 0; v < 3; ++v)
        for (int rate : kSampleRates[v])
            if (rate == sampleRate) return v + 1;
    return 0;
}

// LAME's decoder and encoder each fill process-wide tables the first time a
// handle is made, behind an unguarded "done" flag. Everything else they keep
// is per handle, so only making a handle is serialised.
JMutex& libraryInitLock() {
    static JMutex lock;
    return lock;
}

// LAME reports through printf-like hooks on standard error by default; the
// plug-in's errors travel as result codes, so its reports are silenced.
void quiet(const char*, va_list) {}

}  // namespace

bool JMP3::parseFrameHeader(const unsigned char* header, int* bitRate, int* mpegVersion, int* sampleRate, int* channels,
                            bool* padding, bool* crc) {
    const unsigned h =
        (unsigned(header[0]) << 24) | (unsigned(header[1]) << 16) | (unsigned(header[2]) << 8) | unsigned(header[3]);
    if ((h & 0xFFE00000u) != 0xFFE00000u) return false;
    int version;
    switch ((h >> 19) & 3) {
        case 0: version = 3; break;
        case 2: version = 2; break;
        case 3: version = 1; break;
        default: return false;
    }
    if (mpegVersion) *mpegVersion = version;
    if (((h >> 17) & 3) != 1) return false;
    const unsigned rateIndex = (h >> 12) & 15;
    if (rateIndex == 15) return false;
    const unsigned freqIndex = (h >> 10) & 3;
    if (freqIndex == 3) return false;
    if (bitRate) *bitRate = kBitRates[version == 1 ? 0 : 1][rateIndex] * 1000;
    if (sampleRate) *sampleRate = kSampleRates[version - 1][freqIndex];
    if (padding) *padding = (h >> 9) & 1;
    if (channels) *channels = ((h >> 6) & 3) == 3 ? 1 : 2;
    if (crc) *crc = ((h >> 16) & 1) == 0;
    return true;
}

void JMP3::frameLength(int sampleRate, int bitRate, int mpegVersion, int* samplesPerFrame, int* frameBytes) {
    const bool mpeg1 = mpegVersion == 1;
    if (samplesPerFrame) *samplesPerFrame = mpeg1 ? 1152 : 576;
    if (frameBytes) *frameBytes = sampleRate > 0 ? (mpeg1 ? 144 : 72) * bitRate / sampleRate : 0;
}

// ---- decoder -----------------------------------------------------------------

JMP3Decoder::JMP3Decoder() {
    {
        JAutoLock lock(libraryInitLock());
        m_pHip = hip_decode_init();
    }
    if (m_pHip) {
        hip_set_errorf(m_pHip, quiet);
        hip_set_debugf(m_pHip, quiet);
        hip_set_msgf(m_pHip, quiet);
    }
}

JMP3Decoder::~JMP3Decoder() {
    if (m_pHip) hip_decode_exit(m_pHip);
}

int JMP3Decoder::decode(const unsigned char* data, int size, short* pcm, int maxBytes) {
    if (!m_pHip || size < 0 || (size > 0 && !data)) return -1;
    mp3data_struct header{};
    // The decoder copies the input into its own buffers and never writes it.
    const int n = hip_decode1_headers(m_pHip, const_cast<unsigned char*>(data), static_cast<size_t>(size), m_aLeft,
                                      m_aRight, &header);
    if (header.header_parsed) {
        m_iChannels = header.stereo;
        m_iSampleRate = header.samplerate;
        m_iBitRate = header.bitrate * 1000;
        m_iSamplesPerFrame = header.framesize;
    }
    if (n < 0) return -1;
    if (n == 0) return 0;
    const int channels = m_iChannels == 1 ? 1 : 2;
    const int samples = n * channels;
    if (samples * 2 > std::min(maxBytes, kMaxOutputBytes)) return kOutputTooSmall;
    if (channels == 1) {
        std::memcpy(pcm, m_aLeft, size_t(n) * sizeof(short));
    } else {
        for (int i = 0; i < n; ++i) {
            pcm[2 * i] = m_aLeft[i];
            pcm[2 * i + 1] = m_aRight[i];
        }
    }
    return samples;
}

int JMP3Decoder::getSamplesPerFrame() { return m_iSamplesPerFrame; }

int JMP3Decoder::getSampleRate() { return m_iSampleRate; }

int JMP3Decoder::getChannels() { return m_iChannels; }

int JMP3Decoder::getBitRate() { return m_iBitRate; }

int JMP3Decoder::getMpegVersion() { return versionOfRate(m_iSampleRate); }

int JMP3Decoder::getFrameSize() {
    int bytes = 0;
    frameLength(getSampleRate(), getBitRate(), getMpegVersion(), nullptr, &bytes);
    return bytes;
}

// ---- encoder -----------------------------------------------------------------

JMP3Encoder::JMP3Encoder() {
    JAutoLock lock(libraryInitLock());
    m_pLame = lame_init();
}

JMP3Encoder::~JMP3Encoder() {
    if (m_pLame) lame_close(m_pLame);
}

void JMP3Encoder::open(int bitRate, int sampleRate, int channels, bool keepReservoir) {
    if (!m_pLame) throw new JTextError("lame init params failed", __FILE__, __LINE__);
    lame_set_errorf(m_pLame, quiet);
    lame_set_debugf(m_pLame, quiet);
    lame_set_msgf(m_pLame, quiet);
    lame_set_in_samplerate(m_pLame, sampleRate);
    lame_set_out_samplerate(m_pLame, sampleRate);
    lame_set_num_channels(m_pLame, channels);
    lame_set_quality(m_pLame, 5);
    lame_set_mode(m_pLame, channels == 2 ? JOINT_STEREO : MONO);
    lame_set_brate(m_pLame, bitRate / 1000);
    lame_set_VBR(m_pLame, vbr_off);
    if (!keepReservoir) lame_set_disable_reservoir(m_pLame, 1);
    // The Info tag is a frame of zeros LAME hands out first, to be
    // overwritten at the end of a file; a stream of frames has no end to
    // go back to.
    lame_set_bWriteVbrTag(m_pLame, 0);
    if (lame_init_params(m_pLame) < 0) throw new JTextError("lame init params failed", __FILE__, __LINE__);
    frameLength(getSampleRate(), getBitRate(), getMpegVersion(), &m_iSamplesPerFrame, &m_iFrameSize);
    // LAME's worst case for one call (1.25 x samples + 7200 bytes) behind
    // what the buffer may still hold: up to two frames, when one call
    // completed more frames than the last call handed out.
    m_abBuffer.assign(size_t(m_iSamplesPerFrame) * 5 / 4 + 7200 + 2 * size_t(m_iFrameSize + 1), 0);
    m_iHeld = 0;
}

int JMP3Encoder::getSampleRate() { return m_pLame ? lame_get_in_samplerate(m_pLame) : 0; }

int JMP3Encoder::getChannels() { return m_pLame ? lame_get_num_channels(m_pLame) : 0; }

int JMP3Encoder::getBitRate() { return m_pLame ? lame_get_brate(m_pLame) * 1000 : 0; }

int JMP3Encoder::getMpegVersion() {
    // LAME's version word tells MPEG-1 from MPEG-2 only: MPEG-2.5 (11025,
    // 12000, 8000 Hz) is coded as MPEG-2 there. The rate names the version.
    if (!m_pLame) return 1;
    const int version = versionOfRate(lame_get_out_samplerate(m_pLame));
    return version ? version : (lame_get_version(m_pLame) == 0 ? 2 : 1);
}

void JMP3Encoder::resynchronise() {
    const int rate = getSampleRate();
    int at = 0;
    for (; at + 4 <= m_iHeld; ++at) {
        int frameRate = 0;
        if (m_abBuffer[at] == 0xFF &&
            parseFrameHeader(&m_abBuffer[at], nullptr, nullptr, &frameRate, nullptr, nullptr, nullptr) &&
            frameRate == rate)
            break;
    }
    // Fewer than four bytes left: they may be the start of the next header.
    if (at + 4 > m_iHeld) at = std::max(0, m_iHeld - 3);
    if (at > 0) {
        std::memmove(m_abBuffer.data(), m_abBuffer.data() + at, size_t(m_iHeld - at));
        m_iHeld -= at;
    }
}

int JMP3Encoder::encodeFrame(const short* pcm, unsigned char* out, int outRoom) {
    if (m_abBuffer.empty() || m_iSamplesPerFrame == 0) throw new JTextError("MP3 encoder jammed", __FILE__, __LINE__);
    const int room = static_cast<int>(m_abBuffer.size()) - m_iHeld;
    unsigned char* behind = m_abBuffer.data() + m_iHeld;
    int n;
    if (getChannels() == 2) {
        n = lame_encode_buffer_interleaved(m_pLame, const_cast<short*>(pcm), m_iSamplesPerFrame, behind, room);
    } else {
        n = lame_encode_buffer(m_pLame, pcm, pcm, m_iSamplesPerFrame, behind, room);
    }
    if (n < 0) return n;
    m_iHeld += n;
    resynchronise();
    if (m_iHeld < m_iFrameSize) return 0;
    bool padding = false;
    if (!parseFrameHeader(m_abBuffer.data(), nullptr, nullptr, nullptr, nullptr, &padding, nullptr))
        throw new JTextError("MP3 encoder jammed", __FILE__, __LINE__);
    const int len = m_iFrameSize + (padding ? 1 : 0);
    if (m_iHeld < len) return 0;
    if (len > outRoom) throw new JTextError("MP3 frame larger than its output room", __FILE__, __LINE__);
    std::memcpy(out, m_abBuffer.data(), size_t(len));
    std::memmove(m_abBuffer.data(), m_abBuffer.data() + len, size_t(m_iHeld - len));
    m_iHeld -= len;
    return len;
}
