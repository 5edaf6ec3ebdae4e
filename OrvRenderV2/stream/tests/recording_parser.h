// A stream parser that keeps every picture, audio frame and trace it hands
// on, and a stream fed to it in pieces.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "media_bytes.h"

namespace stream_test {

template <class Parser>
class RecordingParser : public Parser {
public:
    void trace(int, const char16_t*) override {}
    void trace(int level, const char* text) override { traces.push_back(std::to_string(level) + " " + text); }
    void onVideoBitstream(const std::uint8_t* bytes, std::size_t size, std::uint64_t pts, bool intra) override {
        pictures.push_back({Bytes(bytes, bytes + size), pts, intra});
    }
    void onAudioBitstream(const std::uint8_t* bytes, std::size_t size, std::uint64_t pts) override {
        audio.push_back({Bytes(bytes, bytes + size), pts, false});
    }
    std::vector<Unit> pictures;
    std::vector<Unit> audio;
    std::vector<std::string> traces;
};

// The stream in writes of 64 KiB, or of 1 to 64 KiB bytes drawn from random;
// none is complete.
template <class Parser>
void feedInPieces(Parser& parser, const Bytes& stream, std::mt19937* random) {
    std::size_t at = 0;
    while (at < stream.size()) {
        std::size_t piece = random ? 1 + (*random)() % 65536 : 65536;
        piece = std::min(piece, stream.size() - at);
        EXPECT_EQ(parser.writeData(stream.data() + at, piece, false), 0);
        at += piece;
    }
}

}  // namespace stream_test
