// The record of one decoded frame that the video and audio managers hand
// with the frame to the display or the audio player.
#pragma once

#include <cstdint>

class FrameDescriptor {
public:
    FrameDescriptor() = default;
    // The duration comes as two 32-bit halves, low first. A negative data
    // size is stored as 0.
    FrameDescriptor(std::uint64_t timestamp, std::uint64_t sequenceNumber, std::uint32_t flags,
                    std::uint16_t systemFlags, std::int32_t dataSize, std::uint32_t durationLow,
                    std::uint32_t durationHigh)
        : timestamp(timestamp),
          sequenceNumber(sequenceNumber),
          flags(flags),
          systemFlags(systemFlags),
          dataSize(dataSize < 0 ? 0 : dataSize),
          decodeDuration((static_cast<std::uint64_t>(durationHigh) << 32) | durationLow) {}

    void setTimestamp(std::uint64_t t) { timestamp = t; }
    void setSequenceNumber(std::uint64_t n) { sequenceNumber = n; }
    void setFlags(std::uint32_t f) { flags = f; }
    void setSystemFlags(std::uint16_t f) { systemFlags = f; }
    void setDataSize(std::int32_t size) { dataSize = size < 0 ? 0 : size; }
    // Microseconds from the video manager, milliseconds from the audio one.
    void setDecodeDuration(std::uint64_t d) { decodeDuration = d; }

    std::uint16_t getSystemFlags() const { return systemFlags; }
    std::int32_t getDataSize() const { return dataSize; }
    std::uint64_t getDecodeDuration() const { return decodeDuration; }

    std::uint64_t timestamp = 0;  // stream time, µs
    std::uint64_t sequenceNumber = 0;
    std::uint32_t flags = 0;
    std::uint16_t systemFlags = 0;
    std::int32_t dataSize = 0;
    std::uint64_t decodeDuration = 0;
};
