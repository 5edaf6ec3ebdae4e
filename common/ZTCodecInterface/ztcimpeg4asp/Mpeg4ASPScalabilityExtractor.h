// The scalability extractor of "video/x-zt-mp4v-es": it offers the stream's
// temporal scalability as two nodes, the full stream and its intra pictures
// at the picture rate divided by the GOP size, and once the host has chosen
// one it passes each padded-linear picture through unchanged or leaves it
// out. The output description is rewritten so that a decoder sees a stream
// of its own (picture rate, sequence-number step, GOP size 1 and a
// random-accessible VOL header for the intra-only node). It never decodes:
// it knows of the content only the picture flags and the description.
//
// Kept pictures lie on a grid of output steps: from each window of
// m_dwOutputStep sequence numbers the first key picture at or after the
// window's start (every grid picture at full rate). With a maximum GOP size
// the grid is in time instead: a key picture is kept once its timestamp has
// reached the next output period.
#pragma once

#include <cstdint>

#include "Mpeg4ASPCodec.h"
#include "ZTScalabilityExtractorGeneric.h"

class Mpeg4ASPScalabilityExtractor : public ZTScalabilityExtractorGeneric, public Mpeg4ASPCodec {
public:
    Mpeg4ASPScalabilityExtractor();
    ~Mpeg4ASPScalabilityExtractor() override;

    int release() override;
    int getSetupSchema(const char** ppszSchema) override;
    int setup(const char* szSetup) override;
    int getSetup(const char** ppszSetup) override;
    int getProbeList(const char** ppszList) override;
    int getProbeSize(const char* szName, unsigned* pdwSize) override;
    int getProbeValue(const char* szName, unsigned dwBufferSize, unsigned* pdwSize, void* pvBuffer) override;
    int setNodes(const char* szNodesXml) override;
    int init(const ZTCIVideoInfo* psInfo) override;
    int start() override;
    int stop() override;
    int extractStream(const ZTCIBitstream* psIn, ZTCIBitstream* psOut) override;
    int getMaxAccessLevel(unsigned* pdwLevel) override;
    int getNextPictureHint(uint64_t* pqwSequence) override;
    int isRateReduced(unsigned* pdwReduced) override;
    int setInputVideoInfo(const ZTCIVideoInfo* psInfo) override;

private:
    // After a node change or a new input description: the intra-only form
    // of the output when pictures are left out, and the output step.
    void adjustOutput(zt_ci::ZTVideoInfo& output);
    // 0 keep, ZTCI_RET_SKIP leave out: the grid in time of a maximum GOP.
    int timeRule(bool key, uint64_t timestamp) const;
    // Builds both node collections from the input description.
    void buildNodes();
    void warn(const char* format, ...) __attribute__((format(printf, 2, 3)));

    bool m_bMaxGopSize = false;
    uint64_t m_qwLastSequence = 0;
    uint64_t m_qwFirstKeptTime = ~0ull;
    uint64_t m_qwKeptCount = 0;
    uint32_t m_dwOutputStep = 0;
};
