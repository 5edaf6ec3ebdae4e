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
#include "stream_parser_fuzz.h"

namespace {

class Parser : public kt::VwebParser {
public:
    void trace(int, const char16_t*) override { FUZZ_CHECK(false, "a wide trace"); }
    void trace(int level, const char* text) override { stream_fuzz::checkTrace(level, text, 4); }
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
    stream_fuzz::Seen seen;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return stream_fuzz::splitInvariance<Parser>(data, size, "audio frames");
}
