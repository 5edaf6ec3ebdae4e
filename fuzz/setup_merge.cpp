// A host's setup text merged into a plug-in's setup document
// (ZTXmlParams::mergeFromXMLContent), the document having a grammar of
// typed, bounded, dynamic and fixed parameters as plug-ins build it.
//
// Oracles: the answer is one of the documented ones; a refused merge leaves
// the document as it was; a merged document still satisfies its grammar,
// changed only parameters that exist, and merging its own text again
// changes nothing (answers "only dynamic parameters changed" and keeps the
// text); a merge that answers "only dynamic parameters changed" changed no
// fixed parameter.
#include <string>

#include "ZTXmlParams.h"
#include "jerror.h"
#include "ZTXml.h"
#include "fuzz_check.h"

namespace {

void build(ZTXmlParams& p) {
    p.createIntegerParam("MTU", "PACKETIZER_OPTIONS", 65000, true, 1, 100, 0);
    p.createIntegerParam("Mode", "PACKETIZER_OPTIONS", 2, false, 3, 0, 5);
    p.createDoubleParam("Gain", "PACKETIZER_OPTIONS", 0.5, false, 3, -1.5, 1e7);
    p.createBooleanParam("Trace", nullptr, true, false);
    p.createStringParam("Format", "PACKETIZER_OPTIONS", "linear", false, "linear;ztsp;raw");
    p.createStringParam("Label", nullptr, "free <text> & more", true, nullptr);
    p.createIntegerParam("Level", "DECODER\\DEBLOCK", -3, false, 1, -5, 0);
    p.createLongParam("Start", "DECODER", 12345678901ull, true);
}

// A parameter's value as text, or "?" when it does not read as its type.
template <class Read>
std::string value(Read read) {
    try {
        return read();
    } catch (JError* e) {
        delete e;
        return "?";
    }
}

// The fixed parameters' values, as text.
std::string fixed(ZTXmlParams& p) {
    std::string s;
    s += value([&] { return std::to_string(p.getIntegerParam("Mode", "PACKETIZER_OPTIONS")); }) + ";";
    s += value([&] { return std::to_string(p.getDoubleParam("Gain", "PACKETIZER_OPTIONS")); }) + ";";
    s += value([&] { return std::to_string(p.getBoolParam("Trace", nullptr)); }) + ";";
    s += value([&] { return p.getStringParam("Format", "PACKETIZER_OPTIONS"); }) + ";";
    s += value([&] { return std::to_string(p.getIntegerParam("Level", "DECODER\\DEBLOCK")); });
    return s;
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
    ZTXmlParams p(true, "ConfigParams", nullptr);
    build(p);
    const std::string before = p.getConfig(false);
    const std::string fixedBefore = fixed(p);
    FUZZ_CHECK(fixedBefore.find('?') == std::string::npos, "the setup built does not read: %s", fixedBefore.c_str());
    const int r = p.mergeFromXMLContent(text);
    FUZZ_CHECK(r >= -3 && r <= 1, "merge answered %d", r);
    const std::string after = p.getConfig(false);
    if (r < 0) {
        FUZZ_CHECK(after == before, "a refused merge (%d) changed the document", r);
        return 0;
    }
    FUZZ_CHECK(p.validateParams(), "a merged document breaks its grammar:\n%s", after.c_str());
    if (r == ZTXmlParams::MergeApplied)
        FUZZ_CHECK(fixed(p) == fixedBefore, "only dynamic parameters changed, yet a fixed one did");
    const int again = p.mergeFromXMLContent(after);
    FUZZ_CHECK(again == ZTXmlParams::MergeApplied, "merging the document's own text answered %d", again);
    FUZZ_CHECK(p.getConfig(false) == after, "merging the document's own text changed it");
    return 0;
}
