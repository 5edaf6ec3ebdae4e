// Test support: an MPEG-4 Part 2 elementary stream made by ffmpeg, split the
// way the recorder hands it over (the decoder configuration, then one coded
// picture per element), with what ffmpeg says about its decoded pictures.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "digest/md5.h"

namespace m4v_test {

// The MPEG-4 streams of tests/media (make_media.sh).
inline std::string streamsDir() { return ZT_MEDIA_DIR "/mpeg4"; }

inline std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

struct Stream {
    std::string name;
    unsigned width = 0;
    unsigned height = 0;
    bool interlaced = false;
    bool bFrames = false;
    std::vector<uint8_t> config;                 // everything before the first picture, VOL included
    std::vector<std::vector<uint8_t>> pictures;  // coded order; a GOV header stays with its VOP
    std::vector<std::string> md5;                // ffmpeg's decode, display order
    std::vector<bool> key;                       // ffprobe's key_frame, display order
    std::vector<char> type;                      // ffprobe's pict_type, display order
    std::vector<std::size_t> coded;              // ffprobe's coded_picture_number, display order
};

// The first picture begins at the first group-of-VOP header (B3) or VOP
// (B6); every later one at the first start code after a VOP, so that the
// headers ffmpeg repeats in front of each intra picture travel with it.
inline void split(const std::vector<uint8_t>& data, Stream& s) {
    std::vector<std::size_t> cuts;
    bool pictureHasVop = false;
    for (std::size_t i = 0; i + 3 < data.size(); ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        const uint8_t code = data[i + 3];
        if (cuts.empty() ? (code == 0xB3 || code == 0xB6) : pictureHasVop) {
            cuts.push_back(i);
            pictureHasVop = code == 0xB6;
        } else if (code == 0xB6) {
            pictureHasVop = true;
        }
    }
    if (cuts.empty()) throw std::runtime_error("no picture in " + s.name);
    s.config.assign(data.begin(), data.begin() + static_cast<long>(cuts[0]));
    cuts.push_back(data.size());
    for (std::size_t k = 0; k + 1 < cuts.size(); ++k)
        s.pictures.emplace_back(data.begin() + static_cast<long>(cuts[k]),
                                data.begin() + static_cast<long>(cuts[k + 1]));
}

inline Stream load(const std::string& name, unsigned width, unsigned height, bool interlaced, bool bFrames) {
    Stream s;
    s.name = name;
    s.width = width;
    s.height = height;
    s.interlaced = interlaced;
    s.bFrames = bFrames;
    split(readFile(streamsDir() + "/" + name + ".m4v"), s);
    for (const std::string& line : readLines(streamsDir() + "/" + name + ".framemd5")) {
        if (line[0] == '#') continue;
        const std::size_t comma = line.rfind(',');
        std::string md5 = line.substr(comma + 1);
        md5.erase(0, md5.find_first_not_of(' '));
        s.md5.push_back(md5);
    }
    // "key_frame,pict_type,coded_picture_number" per picture.
    for (const std::string& line : readLines(streamsDir() + "/" + name + ".frames")) {
        s.key.push_back(line[0] == '1');
        s.type.push_back(line.size() > 2 ? line[2] : '?');
        s.coded.push_back(std::stoul(line.substr(line.rfind(',') + 1)));
    }
    return s;
}

// A stream by name, its geometry read from the name: "cif_..." is
// progressive 352 x 288, "4cif_..." interlaced 704 x 576, "..._bframes" has
// B-pictures.
inline Stream load(const std::string& name) {
    const bool big = name.rfind("4cif_", 0) == 0;
    const std::string withB = "_bframes";
    const bool bFrames =
        name.size() > withB.size() && name.compare(name.size() - withB.size(), withB.size(), withB) == 0;
    return load(name, big ? 704 : 352, big ? 576 : 288, big, bFrames);
}

// The four streams: progressive 352 x 288 and interlaced 704 x 576, each
// without and with B-pictures.
inline std::vector<Stream> allStreams() {
    return {load("cif_progressive"), load("cif_progressive_bframes"), load("4cif_interlaced"),
            load("4cif_interlaced_bframes")};
}

// MD5 of a planar 4:2:0 picture as framemd5 computes it: the rows of each
// plane without their padding, Y then U then V.
inline std::string pictureMd5(const uint8_t* const planes[3], const int pitches[3], unsigned width, unsigned height) {
    md5_context ctx;
    md5_init(&ctx);
    for (int p = 0; p < 3; ++p) {
        const unsigned w = p ? (width + 1) / 2 : width;
        const unsigned h = p ? (height + 1) / 2 : height;
        for (unsigned y = 0; y < h; ++y) md5_update(&ctx, planes[p] + static_cast<long>(y) * pitches[p], w);
    }
    uint8_t digest[MD5_DIGEST_SIZE];
    md5_final(&ctx, digest);
    char hex[MD5_HEX_SIZE];
    md5_hex(digest, hex);
    return hex;
}

}  // namespace m4v_test
