// A control packet as the recorder frames it: FF FF, command, sub-command,
// the payload's length big-endian, then the payload.
#pragma once

#include <cstdint>
#include <vector>

namespace stream_test {

inline std::vector<std::uint8_t> controlPacket(std::uint8_t command, std::uint8_t sub,
                                               const std::vector<std::uint8_t>& payload) {
    const auto n = static_cast<std::uint32_t>(payload.size());
    std::vector<std::uint8_t> p = {0xFF,
                                   0xFF,
                                   command,
                                   sub,
                                   static_cast<std::uint8_t>(n >> 24),
                                   static_cast<std::uint8_t>(n >> 16),
                                   static_cast<std::uint8_t>(n >> 8),
                                   static_cast<std::uint8_t>(n)};
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

}  // namespace stream_test
