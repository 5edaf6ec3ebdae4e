// Small parsers of elementary-stream headers: a most-significant-first bit
// reader; the MPEG-4 Part 2 video object layer header (size and VBV bit
// rate); the VOP coding type; the decoder configuration in front of the
// first picture; the MPEG-1 audio frame header. Free functions over a byte
// range that keep no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kt {

class BitReader {
public:
    BitReader(const std::uint8_t* bytes, std::size_t size) : bytes(bytes), totalBits(size * 8) {}

    // The next n bits (n at most 32); 0 without moving when n is 0 or the
    // read would reach the last bit (position + n must stay below the total).
    std::uint32_t read(unsigned n);
    // Moves by n; whether the new position is still below the total.
    bool skip(unsigned n);
    std::size_t position() const { return bitPosition; }

private:
    const std::uint8_t* bytes;
    std::size_t bitPosition = 0;
    std::size_t totalBits;
};

struct VolHeader {
    std::uint64_t bitRate = 0;  // bits per second; 0 without VBV parameters
    unsigned width = 0;
    unsigned height = 0;
};

// The first video object layer header (00 00 01 20..2F) of the range. Fails
// without one, when a skip runs past the end, or for a shape other than
// rectangular (whose sizes the header does not carry where they are read).
bool parseVolHeader(const std::uint8_t* bytes, std::size_t size, VolHeader* out);

// The coding type of the first VOP (00 00 01 B6): I or P succeed, B and S
// fail, as does a range without a VOP.
bool detectVopType(const std::uint8_t* bytes, std::size_t size, bool* isIFrame);

// The bytes in front of the first 00 00 01 B3 (group of VOPs) or 00 00 01 B6
// (VOP); the whole range when there is neither.
std::vector<std::uint8_t> extractCodingParams(const std::uint8_t* bytes, std::size_t size);

struct MpegAudioHeader {
    int layer = 0;  // 1, 2 or 3
    int channels = 0;
    std::uint32_t bitRate = 0;       // bits per second; 0 for the free and bad indexes
    std::uint32_t samplingRate = 0;  // 0 for the reserved index
    std::uint32_t samplesPerFrame = 0;
};

// An MPEG-1 audio frame header in the first 4 bytes.
bool parseMpegAudioHeader(const std::uint8_t* bytes, std::size_t size, MpegAudioHeader* out);

}  // namespace kt
