// The NodeCollection text (ScalNodesCollection::setXMLDesc and its writer),
// on any text.
//
// Oracles: a version of another major number throws the reader's error
// (tag 100) and nothing else escapes; what is read is written into a text
// that reads back to an equal collection with the same text (a fixed
// point) and the same node count; every node read lies in the spatial and
// temporal level of its own size and rate.
#include <string>

#include "ScalabilityNodes.h"
#include "ZTXml.h"
#include "fuzz_check.h"
#include "jerror.h"

namespace {

using zt_ci::ScalNodesCollection;

void check_levels(const ScalNodesCollection& c) {
    unsigned nodes = 0;
    for (const zt_ci::ScalSpatialLevel& s : c.getSpatialLevels()) {
        for (const zt_ci::ScalTemporalLevel& t : s.getTemporalLevels()) {
            int num = 0, den = 0;
            const bool intra = t.getPictureRate(num, den);
            for (const zt_ci::ScalNode& n : t.getNodes()) {
                int nn = 0, nd = 0;
                const bool nintra = n.getPictureRate(nn, nd);
                FUZZ_CHECK(nintra == intra && (int64_t)nn * den == (int64_t)num * nd,
                           "a node of rate %d/%d in a level of %d/%d", nn, nd, num, den);
                ++nodes;
            }
        }
    }
    FUZZ_CHECK(nodes == c.getNodeCount(), "%u nodes in the levels, %u counted", nodes, c.getNodeCount());
}

// Reads text into c; false when the reader threw its version error.
bool read(ScalNodesCollection& c, const std::string& text) {
    try {
        c.setXMLDesc(text);
        return true;
    } catch (JError* e) {
        auto* text = dynamic_cast<JTextError*>(e);
        FUZZ_CHECK(text && text->getTag() == 100, "the reader threw another error");
        delete e;
        return false;
    }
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
    ScalNodesCollection first;
    if (!read(first, text)) return 0;
    check_levels(first);
    const std::string written = first.getXMLDesc();
    ScalNodesCollection second;
    FUZZ_CHECK(read(second, written), "the text written throws when read back");
    check_levels(second);
    FUZZ_CHECK(second.getNodeCount() == first.getNodeCount(), "%u nodes read back as %u", first.getNodeCount(),
               second.getNodeCount());
    if (first.getSpatialLevelCount() > 0)
        FUZZ_CHECK(second == first, "the text written reads back as another collection");
    const std::string again = second.getXMLDesc();
    FUZZ_CHECK(again == written, "the text written is no fixed point:\n%s\n---\n%s", written.c_str(), again.c_str());
    return 0;
}
