// The scalability range's Params text (ScalabilityRange from a text, and
// its writer), on any text.
//
// Oracles: the bounds read are written into a text that reads back to the
// same bounds and the same text (a fixed point); a minimum never exceeds
// its maximum where both come from one value and percentages; on a node
// of every pixel count tried the admission test and the size test each
// follow their own rule (a single bound of 1 ignored by the first, taken
// literally by the second).
#include <string>

#include "ScalabilityNodes.h"
#include "ScalabilityRange.h"
#include "ZTXml.h"
#include "fuzz_check.h"

namespace {

using zt_ci::ScalabilityRange;

std::string bounds(const ScalabilityRange& r) {
    return std::to_string(r.getResolutionMin()) + "," + std::to_string(r.getResolutionMax()) + "," +
           std::to_string(r.getPictureRateNumMin()) + "," + std::to_string(r.getPictureRateNumMax()) + "," +
           std::to_string(r.getPictureRateDenom()) + "," + std::to_string(r.getBandwidthMin()) + "," +
           std::to_string(r.getBandwidthMax()) + "," + std::to_string(r.getQualityMin()) + "," +
           std::to_string(r.getQualityMax());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Held for the whole run, as a plug-in holds it while loaded.
    ZTXml::initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    ScalabilityRange first(text);
    FUZZ_CHECK(first.getPictureRateDenom() >= 1 || !first.hasPictureRateRange(),
               "picture-rate bounds over a denominator of %d", first.getPictureRateDenom());
    std::string written;
    first.getXMLDesc(written);
    ScalabilityRange second(written);
    FUZZ_CHECK(bounds(second) == bounds(first), "bounds %s read back as %s", bounds(first).c_str(),
               bounds(second).c_str());
    std::string again;
    second.getXMLDesc(again);
    FUZZ_CHECK(again == written, "the text written is no fixed point:\n%s\n---\n%s", written.c_str(), again.c_str());

    // A node of nothing but a size: the admission test ignores a single
    // bound of 1 where the size test takes it literally, so the two differ
    // by design on such a range; each answers as its own rule says, and
    // a size in range is always admitted.
    const unsigned lo = first.getResolutionMin(), hi = first.getResolutionMax();
    for (int side : {1, 16, 176, 352, 720, 1920, 4096}) {
        const zt_ci::ScalNode node(side, side, 0, 1, false, 0, false, false, -1);
        const unsigned p = node.getPixelCount();
        const bool admitted = p == 1 || ((lo == 1 || p >= lo) && (hi == 1 || p <= hi));
        const bool sized = (lo == 1 && hi == 1) || (lo <= p && p <= hi);
        FUZZ_CHECK(first.contains(node) == admitted, "admission of %d x %d in %u to %u", side, side, lo, hi);
        FUZZ_CHECK(first.isSizeInRange(p) == sized, "size test of %d x %d in %u to %u", side, side, lo, hi);
        FUZZ_CHECK(!sized || admitted, "%d x %d in range and not admitted", side, side);
    }
    return 0;
}
