/*
 * Resets audio format records and manages a frame's aligned sample buffer. The address from malloc
 * is kept in allocation and the aligned address within that block in data; both are set and
 * cleared together.
 */
#include "RawAudioFrame.h"

#include <cstdlib>
#include <cstring>

namespace zt_ci {

void RawAudioFrameFormat::clear() {
    dwFormat = kNoAudioFormat;
    dwSamplesPerFrame = 0;
    dwChannels = 0;
    dwBytesPerSample = 0;
}

RawAudioFrame::RawAudioFrame(const RawAudioFrameFormat& format, bool allocate)
    : dwFormat(format.dwFormat),
      dwSamples(format.dwSamplesPerFrame),
      dwChannels(format.dwChannels),
      dwBytesPerSample(format.dwBytesPerSample) {
    // The result is dropped here, so a failed allocation shows only as a null data.
    if (allocate) allocateBuffer(format);
}

bool RawAudioFrame::allocateBuffer(const RawAudioFrameFormat& format) {
    freeBuffer();
    const std::size_t alignment = format.dwAlignment ? format.dwAlignment : 1;
    const std::size_t size = format.getBufferSize();
    void* block = std::malloc(size + alignment);
    if (!block) return false;
    std::memset(block, 0x80, size + alignment);
    allocation = block;
    // With start 1000 and alignment 16, aligned is 1015 / 16 * 16 = 1008 and data begins 8 bytes
    // in; the shift stays below alignment, so the extra bytes cover it.
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(block);
    // Alignments are powers of two; another value only rounds to a multiple.
    const std::uintptr_t aligned = (start + alignment - 1) / alignment * alignment;
    data = static_cast<uint8_t*>(block) + (aligned - start);
    return true;
}

void RawAudioFrame::freeBuffer() {
    // Must be the malloc address, since data may point further into the block.
    std::free(allocation);
    allocation = nullptr;
    data = nullptr;
}

}  // namespace zt_ci
