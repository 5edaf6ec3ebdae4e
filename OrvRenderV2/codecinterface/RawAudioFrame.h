// The host's raw audio records at the codec-interface boundary: the format
// an audio decoder announces (getFrameFormat fills the six words, so their
// order is binding) and the frame a decoder writes its samples into
// (setOutputRawFrame; the decoder reads and writes the record up to `data`,
// so that part of the layout is binding, the rest is the host's).
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZTCodecInterface.h"

namespace zt_ci {

// "NON&": no format.
inline constexpr uint32_t kNoAudioFormat = ZTCI_FOURCC('N', 'O', 'N', '&');

class RawAudioFrameFormat {
public:
    RawAudioFrameFormat() { clear(); }
    RawAudioFrameFormat(const RawAudioFrameFormat&) = default;
    RawAudioFrameFormat& operator=(const RawAudioFrameFormat&) = default;

    // "NON&" and the three size words 0; the last two words stay as they are.
    void clear();
    // Bytes of one frame: samples per frame x channels x bytes per sample.
    unsigned getBufferSize() const { return dwSamplesPerFrame * dwChannels * dwBytesPerSample; }

    uint32_t dwFormat;
    uint32_t dwSamplesPerFrame;  // per channel
    uint32_t dwChannels;
    uint32_t dwBytesPerSample;  // of one channel
    uint32_t dwCount = 0;       // set by the decoder; copied, never interpreted here
    uint32_t dwAlignment = 1;   // of the sample buffer, a power of two
};
static_assert(sizeof(RawAudioFrameFormat) == 24, "six 32-bit words");
static_assert(offsetof(RawAudioFrameFormat, dwAlignment) == 20);

// One frame of samples. Not copyable: it owns its sample buffer.
class RawAudioFrame {
public:
    RawAudioFrame() = default;
    // The format's FourCC and size words, everything else 0; with allocate,
    // a buffer for one frame (allocateBuffer).
    RawAudioFrame(const RawAudioFrameFormat& format, bool allocate);
    ~RawAudioFrame() { freeBuffer(); }
    RawAudioFrame(const RawAudioFrame&) = delete;
    RawAudioFrame& operator=(const RawAudioFrame&) = delete;

    // Replaces the buffer by one of getBufferSize() bytes filled with 0x80,
    // `data` on the format's alignment. False when memory runs out (the
    // frame then has no buffer).
    bool allocateBuffer(const RawAudioFrameFormat& format);
    void freeBuffer();

    // Read and written by the decoder.
    uint64_t qwTimestamp = 0;
    uint16_t wSystemFlags = 0;
    uint16_t wFlags = 0;
    uint32_t dwFormat = kNoAudioFormat;
    uint32_t dwSamples = 0;  // the decoder writes how many it produced
    uint32_t dwChannels = 0;
    uint32_t dwBytesPerSample = 0;
    uint32_t dwReserved = 0;
    uint8_t* data = nullptr;

    // The host's own: the block that holds the buffer.
    void* allocation = nullptr;
};
static_assert(offsetof(RawAudioFrame, dwFormat) == 12);
static_assert(offsetof(RawAudioFrame, dwSamples) == 16);
static_assert(offsetof(RawAudioFrame, dwReserved) == 28);
static_assert(offsetof(RawAudioFrame, data) == 32, "the decoder's part ends with the 64-bit data pointer");
static_assert(offsetof(RawAudioFrame, allocation) == 40);

}  // namespace zt_ci
