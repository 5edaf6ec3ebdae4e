// A video description read from its VideoInfo text and assigned, against
// the floor of the same work done bare with libxml2: parsing the text and
// validating it against the already parsed grammar.
#include <benchmark/benchmark.h>

#include <libxml/relaxng.h>

#include "VideoInfo.h"
#include "ZTXml.h"

namespace {

// Holds the inputs both benchmarks share, prepared once so that neither writing the text nor
// compiling the grammar enters the timed loops.
struct Fixture {
    Fixture() {
        ZTXml::initialize();
        source.reset();
        source.setWidth(704);
        source.setHeight(576);
        source.setPictureRate(25u, 1u);
        source.setNomMaxBitstreamSize(200000);
        source.setPixelAspectRatio(12, 11);
        source.setVisibleRegion(0, 0, 704, 576);
        source.setMIMEType("video/mp4v-es");
        source.setPacketizedFormat("ztsp");
        source.setIntegerStreamParam(12, "FixedGOPSize", nullptr);
        // The other 29 bytes are zero. The array is local to the constructor, so the text is made
        // from the description while the array still exists.
        const unsigned char coding[32] = {1, 2, 3};
        zt_ci::Buffer data{const_cast<unsigned char*>(coding), sizeof coding};
        source.setBinaryStreamParam(&data, "CodingParams", "", 0);
        text = source.createXMLDesc();
        std::string grammarText = source.getVideoInfoSchema();
        xmlDocPtr grammarDoc = xmlReadMemory(grammarText.data(), int(grammarText.size()), nullptr, nullptr, 0);
        // The parser context works on its own copy of the document, so the compiled grammar stays
        // usable after both the context and grammarDoc are freed below.
        xmlRelaxNGParserCtxtPtr parser = xmlRelaxNGNewDocParserCtxt(grammarDoc);
        grammar = xmlRelaxNGParse(parser);
        xmlRelaxNGFreeParserCtxt(parser);
        xmlFreeDoc(grammarDoc);
    }
    zt_ci::ZTVideoInfo source;
    std::string text;
    xmlRelaxNGPtr grammar = nullptr;
};

// Built on the first call, which each benchmark makes before its loop, so construction stays
// untimed.
Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_VideoInfoFromXmlAndAssign(benchmark::State& state) {
    Fixture& f = fixture();
    // Both objects outlive the iterations, so from the second pass on the read and the assignment
    // overwrite descriptions already filled.
    zt_ci::ZTVideoInfo read, copy;
    for (auto _ : state) {
        bool ok = read.updateVideoInfoFromXMLDesc(f.text.c_str(), unsigned(f.text.size()));
        copy = read;
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VideoInfoFromXmlAndAssign);

void BM_Reference_ParseAndValidate(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        xmlDocPtr doc = xmlReadMemory(f.text.data(), int(f.text.size()), nullptr, nullptr, ZTXml::kQuietOptions);
        // A validation context serves one run and is made anew each time, while the compiled
        // grammar is reused. Creating and freeing the context and the document count towards the
        // measured floor.
        xmlRelaxNGValidCtxtPtr valid = xmlRelaxNGNewValidCtxt(f.grammar);
        int result = xmlRelaxNGValidateDoc(valid, doc);
        xmlRelaxNGFreeValidCtxt(valid);
        xmlFreeDoc(doc);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Reference_ParseAndValidate);

}  // namespace

BENCHMARK_MAIN();
