// The stream engine's Brantisk stream parser (kt::BrantiskParser,
// OrvRenderV2/stream) on any byte stream, cut into writes of sizes and
// complete flags the input picks.
//
// Input: four bytes that seed the cut, then the stream.
//
// Oracles: a picture begins with a VOP or a video object start code and is
// an I-picture exactly when it begins with the latter, within two PES of
// payload; audio is whole 16-bit samples, n * 8 / 3 of at most one PES's
// ADPCM; stamps are 33-bit or unset; traces are warnings or errors, one
// line each; the legacy-audio slot is never called; streamed (no complete
// writes), the callbacks do not depend on how the stream was cut.
#include <string.h>

#include <string>
#include <vector>

#include "BrantiskParser.h"
#include "fuzz_check.h"
#include "stream_parser_fuzz.h"

namespace {

class Parser : public kt::BrantiskParser {
public:
    void trace(int, const char16_t*) override { FUZZ_CHECK(false, "a wide trace"); }
    void trace(int level, const char* text) override { stream_fuzz::checkTrace(level, text, 2); }
    void onVideoBitstream(const uint8_t* bytes, size_t size, uint64_t pts, bool isIFrame) override {
        FUZZ_CHECK(size >= 4 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1 && (bytes[3] == 0xB6 || bytes[3] == 0),
                   "a picture of %zu bytes that begins with no picture start", size);
        FUZZ_CHECK(isIFrame == (bytes[3] == 0), "I-picture flag %d", isIFrame);
        FUZZ_CHECK(size <= 2 * 65535, "a picture of %zu bytes", size);
        FUZZ_CHECK(pts < (1ull << 33) || pts == kUnset, "picture PTS %llx", static_cast<unsigned long long>(pts));
        seen.pictures.emplace_back(reinterpret_cast<const char*>(bytes), size);
        seen.stamps.push_back(pts);
    }
    void onAudioBitstream(const uint8_t* samples, size_t size, uint64_t pts) override {
        FUZZ_CHECK(size > 0 && size % 2 == 0 && size <= 2 * (65535 - 12) * 8 / 3, "%zu bytes of PCM", size);
        FUZZ_CHECK(pts < (1ull << 33) || pts == kUnset, "audio PTS %llx", static_cast<unsigned long long>(pts));
        seen.audio.emplace_back(reinterpret_cast<const char*>(samples), size);
        seen.stamps.push_back(pts);
    }
    int takeAudioData(const uint8_t*, unsigned) override {
        FUZZ_CHECK(false, "the parser called the legacy-audio slot");
        return 0;
    }
    stream_fuzz::Seen seen;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return stream_fuzz::splitInvariance<Parser>(data, size, "audio blocks");
}
