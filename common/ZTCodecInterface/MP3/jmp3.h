// The MP3 frame coder: LAME behind two small classes that work one MPEG
// audio Layer III frame at a time. JMP3Decoder turns the bytes of MPEG-1,
// MPEG-2 or MPEG-2.5 Layer III frames into interleaved 16-bit PCM through
// LAME's "hip" decoder; JMP3Encoder turns frames of 16-bit PCM into whole
// Layer III frames. Both describe the stream they handle through JMP3.
#pragma once

#include <cstddef>
#include <vector>

struct lame_global_struct;
struct hip_global_struct;

class JMP3 {
public:
    virtual ~JMP3() = default;

    // Samplings per channel in one frame.
    virtual int getSamplesPerFrame() = 0;
    // Bytes of one frame without the padding byte.
    virtual int getFrameSize() = 0;
    virtual int getSampleRate() = 0;
    virtual int getChannels() = 0;
    // bit/s.
    virtual int getBitRate() = 0;
    // 1 for MPEG-1, 2 for MPEG-2, 3 for MPEG-2.5.
    virtual int getMpegVersion() = 0;

    // Reads the four header bytes at `header`; any output may be null. The
    // version is stored as soon as its bits are known, even when a later
    // field makes the header invalid. True for a valid Layer III header.
    static bool parseFrameHeader(const unsigned char* header, int* bitRate, int* mpegVersion, int* sampleRate,
                                 int* channels, bool* padding, bool* crc);
    // Samplings per frame and frame bytes (no padding byte) of a Layer III
    // frame; either output may be null.
    static void frameLength(int sampleRate, int bitRate, int mpegVersion, int* samplesPerFrame, int* frameBytes);
};

class JMP3Decoder : public JMP3 {
public:
    // The most one frame decodes to: 1152 stereo 16-bit samplings.
    static constexpr int kMaxOutputBytes = 4608;
    // decode's answer when the decoded frame does not fit the caller's room.
    static constexpr int kOutputTooSmall = -2;

    JMP3Decoder();
    ~JMP3Decoder() override;
    JMP3Decoder(const JMP3Decoder&) = delete;
    JMP3Decoder& operator=(const JMP3Decoder&) = delete;

    // Hands `size` bytes to the decoder and takes at most one frame's
    // samples out, interleaved by channel, into `pcm` (room for `maxBytes`
    // bytes, at most kMaxOutputBytes are ever written). Answers -1 on a
    // decoding error, 0 when the decoder needs more data, kOutputTooSmall
    // when the frame's samples do not fit (nothing written, the frame is
    // gone), else the number of 16-bit samples written, all channels
    // together. Bytes beyond one frame stay in the decoder for the next
    // call. Never throws.
    int decode(const unsigned char* data, int size, short* pcm, int maxBytes = kMaxOutputBytes);

    // Valid once a frame was decoded: they describe the last one.
    int getSamplesPerFrame() override;
    int getFrameSize() override;
    int getSampleRate() override;
    int getChannels() override;
    int getBitRate() override;
    int getMpegVersion() override;

private:
    hip_global_struct* m_pHip;
    int m_iChannels = 0;
    int m_iSampleRate = 0;
    int m_iBitRate = 0;
    int m_iSamplesPerFrame = 0;
    short m_aLeft[1152];
    short m_aRight[1152];
};

class JMP3Encoder : public JMP3 {
public:
    JMP3Encoder();
    ~JMP3Encoder() override;
    JMP3Encoder(const JMP3Encoder&) = delete;
    JMP3Encoder& operator=(const JMP3Encoder&) = delete;

    // Constant bit rate, quality 5, joint stereo for two channels and mono
    // otherwise; the bit reservoir off unless keepReservoir. Throws
    // JTextError "lame init params failed" when LAME refuses the settings.
    void open(int bitRate, int sampleRate, int channels, bool keepReservoir);

    // Takes exactly getSamplesPerFrame() samplings per channel (interleaved
    // for two channels) and answers 0 or the byte count of one whole frame,
    // from its header to its last byte, written to `out` (room for
    // `outRoom` bytes: at least getFrameSize() + 1). A negative LAME result
    // is answered unchanged. Throws JTextError "MP3 encoder jammed" when the
    // output no longer holds a frame header LAME could have written.
    int encodeFrame(const short* pcm, unsigned char* out, int outRoom);

    int getSamplesPerFrame() override { return m_iSamplesPerFrame; }
    int getFrameSize() override { return m_iFrameSize; }
    int getSampleRate() override;
    int getChannels() override;
    int getBitRate() override;
    int getMpegVersion() override;

    // The assembly buffer's size once open: what it holds.
    size_t bufferCapacity() const { return m_abBuffer.size(); }

private:
    // Drops bytes before the first frame header at or after the buffer's
    // start; keeps a tail that may still begin one.
    void resynchronise();

    lame_global_struct* m_pLame;
    int m_iSamplesPerFrame = 0;
    int m_iFrameSize = 0;
    std::vector<unsigned char> m_abBuffer;
    int m_iHeld = 0;
};
