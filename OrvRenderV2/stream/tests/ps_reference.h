// What ffmpeg and ffprobe say of the mapped program streams of tests/media
// (ps/<name>.packets and the start of .video), read for the tests of the
// parser and of the translator.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "media_bytes.h"

namespace stream_test {

// One line of ffprobe's "codec_type,pts,size,flags".
struct Reference {
    std::string type;
    std::int64_t pts;
    std::size_t size;
    bool key;
};

inline std::vector<Reference> readPackets(const std::string& path) {
    std::ifstream in(path);
    std::vector<Reference> out;
    std::string line;
    while (std::getline(in, line)) {
        std::stringstream s(line);
        std::string type, pts, size, flags;
        std::getline(s, type, ',');
        std::getline(s, pts, ',');
        std::getline(s, size, ',');
        std::getline(s, flags, ',');
        out.push_back({type, std::stoll(pts), std::stoul(size), flags.find('K') != std::string::npos});
    }
    return out;
}

// The first picture-level start code: what comes before it is dropped.
inline std::size_t firstPictureLevel(const Bytes& s, bool mpeg4) {
    for (std::size_t i = 0; i + 3 < s.size(); ++i) {
        if (s[i] || s[i + 1] || s[i + 2] != 1) continue;
        const std::uint8_t c = s[i + 3];
        if (mpeg4 ? (c <= 0x2F || c == 0xB3 || c == 0xB6) : (c == 0x00 || c == 0xB3 || c == 0xB8)) return i;
    }
    return s.size();
}

}  // namespace stream_test
