// The stream engine's program-stream parser (kt::VwebParser,
// OrvRenderV2/stream) on any byte stream, cut into writes of sizes and
// complete flags the input picks.
//
// Input: four bytes that seed the cut, then the stream.
//
// Oracles: a picture begins with a start code and fits the frame buffer;
// an audio frame is not empty and fits it too; stamps are 33-bit; traces
// are one line each; streamed (no complete writes, then finish), the
// callbacks do not depend on how the stream was cut.
#include <string.h>

#include <string>
#include <vector>

#include "VwebParser.h"
#include "fuzz_check.h"

namespace {

struct Seen {
    std::vector<std::string> pictures;
    std::vector<std::string> audio;
    std::vector<uint64_t> stamps;
    std::vector<bool> intra;
    bool operator==(const Seen& o) const {
        return pictures == o.pictures && audio == o.audio && stamps == o.stamps && intra == o.intra;
    }
};

class Parser : public kt::VwebParser {
public:
    void trace(int, const char16_t*) override { FUZZ_CHECK(false, "a wide trace"); }
    void trace(int level, const char* text) override {
        const size_t n = strlen(text);
        FUZZ_CHECK(level >= 1 && level <= 4 && n > 0 && text[n - 1] == '\n' && !memchr(text, '\n', n - 1),
                   "trace %d: %s", level, text);
    }
    void onVideoBitstream(const uint8_t* bytes, size_t size, uint64_t pts, bool isIFrame) override {
        FUZZ_CHECK(size >= 3 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1,
                   "a picture of %zu bytes that begins with no start code", size);
        FUZZ_CHECK(size <= kFrameCapacity, "a picture of %zu bytes", size);
        FUZZ_CHECK(pts < (1ull << 33), "picture PTS %llx", static_cast<unsigned long long>(pts));
        seen.pictures.emplace_back(reinterpret_cast<const char*>(bytes), size);
        seen.stamps.push_back(pts);
        seen.intra.push_back(isIFrame);
    }
    void onAudioBitstream(const uint8_t* bytes, size_t size, uint64_t pts) override {
        FUZZ_CHECK(size > 0 && size <= kFrameCapacity, "an audio frame of %zu bytes", size);
        FUZZ_CHECK(pts < (1ull << 33), "audio PTS %llx", static_cast<unsigned long long>(pts));
        seen.audio.emplace_back(reinterpret_cast<const char*>(bytes), size);
        seen.stamps.push_back(pts);
    }
    Seen seen;
};

// seed 0: one write; otherwise pieces of 1 to 4096 bytes, complete flags
// as the seed says when withComplete.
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
    parser.finish();
    return parser.seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || size > 200000) return 0;
    uint32_t seed;
    memcpy(&seed, data, 4);
    const Seen whole = feed(data + 4, size - 4, 0, false);
    const Seen pieces = feed(data + 4, size - 4, seed | 1, false);
    FUZZ_CHECK(whole == pieces, "%zu pictures and %zu audio frames fed whole, %zu and %zu fed in pieces",
               whole.pictures.size(), whole.audio.size(), pieces.pictures.size(), pieces.audio.size());
    feed(data + 4, size - 4, seed | 1, true);
    return 0;
}
