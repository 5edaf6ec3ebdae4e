// What the stream parsers' targets share: what a parser handed on, a stream
// fed in pieces the input picks, and the trace oracle.
#pragma once

#include <string.h>

#include <concepts>
#include <string>
#include <vector>

#include "fuzz_check.h"

namespace stream_fuzz {

struct Seen {
    std::vector<std::string> pictures;
    std::vector<std::string> audio;
    std::vector<uint64_t> stamps;
    std::vector<bool> intra;
    bool operator==(const Seen& o) const = default;
};

// A trace is one line, of a level from 1 to maxLevel.
inline void checkTrace(int level, const char* text, int maxLevel) {
    const size_t n = strlen(text);
    FUZZ_CHECK(level >= 1 && level <= maxLevel && n > 0 && text[n - 1] == '\n' && !memchr(text, '\n', n - 1),
               "trace %d: %s", level, text);
}

// seed 0: one write; otherwise pieces of 1 to 4096 bytes, complete flags
// as the seed says when withComplete. The parser keeps what it saw in seen.
template <class Parser>
Seen feed(const uint8_t* stream, size_t size, uint32_t seed, bool withComplete) {
    Parser parser;
    size_t pos = 0;
    while (pos < size) {
        size_t piece = size - pos;
        bool complete = false;
        if (seed) {
            seed = seed * 1103515245u + 12345u;
            piece = 1 + (seed >> 12) % 4096;
            if (piece > size - pos) piece = size - pos;
            complete = withComplete && (seed >> 28) == 0;
        }
        // Each write in a block of its own, so that a read past it is seen.
        std::vector<uint8_t> write(stream + pos, stream + pos + piece);
        FUZZ_CHECK(parser.writeData(write.data(), write.size(), complete) == 0, "a write of %zu bytes refused", piece);
        pos += piece;
    }
    if constexpr (requires {
                      { parser.finish() } -> std::same_as<int>;
                  })
        FUZZ_CHECK(parser.finish() == 0, "finish");
    else
        parser.finish();
    return parser.seen;
}

// Input: four bytes that seed the cut, then the stream. Streamed (no
// complete writes, then finish), the callbacks must not depend on how the
// stream was cut; then the same cut with complete flags, for the oracles.
template <class Parser>
int splitInvariance(const uint8_t* data, size_t size, const char* audioUnits) {
    if (size < 4 || size > 200000) return 0;
    uint32_t seed;
    memcpy(&seed, data, 4);
    const Seen whole = feed<Parser>(data + 4, size - 4, 0, false);
    const Seen pieces = feed<Parser>(data + 4, size - 4, seed | 1, false);
    FUZZ_CHECK(whole == pieces, "%zu pictures and %zu %s fed whole, %zu and %zu fed in pieces", whole.pictures.size(),
               whole.audio.size(), audioUnits, pieces.pictures.size(), pieces.audio.size());
    feed<Parser>(data + 4, size - 4, seed | 1, true);
    return 0;
}

}  // namespace stream_fuzz
