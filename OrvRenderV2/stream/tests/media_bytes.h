// Test streams as bytes, the units parsers hand on, and stream times as the
// 33-bit clock keeps them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace stream_test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One picture or audio frame as a parser hands it on.
struct Unit {
    Bytes bytes;
    std::uint64_t pts;
    bool intra;
    bool operator==(const Unit& o) const { return bytes == o.bytes && pts == o.pts && intra == o.intra; }
};

// A continuous 90 kHz time (as ffprobe gives it) on the stream's 33-bit clock.
inline std::uint64_t modulo33(std::int64_t pts) { return static_cast<std::uint64_t>(pts) & ((1ull << 33) - 1); }

}  // namespace stream_test
