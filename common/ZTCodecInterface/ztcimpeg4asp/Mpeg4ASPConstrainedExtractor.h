// The constrained extractor of "video/x-zt-mp4v-es": it reduces the stream
// to what a consumer can take, a bandwidth with a burst allowance, a highest
// picture rate and a playback speed that may be negative (reverse play).
// From the constraints it derives one output description, the full stream
// when they allow it, else intra pictures only, one every k GOPs; during the
// stream it passes, skips or drops each padded-linear picture, meters the
// bytes it lets through with a leaky bucket, and in reverse play renumbers
// the output so that its sequence numbers rise. It never decodes.
#pragma once

#include <cstdint>
#include <memory>

#include "Mpeg4ASPCodec.h"
#include "ZTConstrainedExtractorGeneric.h"

class Mpeg4ASPConstrainedExtractor : public ZTConstrainedExtractorGeneric, public Mpeg4ASPCodec {
public:
    // getNextPictureHint once the wanted sequence number would fall short of
    // the current one: the numbering is exhausted in the play direction.
    static constexpr int kSequenceEnd = -25;

    Mpeg4ASPConstrainedExtractor();
    ~Mpeg4ASPConstrainedExtractor() override;

    int release() override;
    int getSetupSchema(const char** ppszSchema) override;
    int setup(const char* szSetup) override;
    int getSetup(const char** ppszSetup) override;
    int getProbeList(const char** ppszList) override;
    int getProbeSize(const char* szName, unsigned* pdwSize) override;
    int getProbeValue(const char* szName, unsigned dwBufferSize, unsigned* pdwSize, void* pvBuffer) override;
    int init(const ZTCIVideoInfo* psInfo) override;
    int start() override;
    int stop() override;
    int extractStream(const ZTCIBitstream* psIn, ZTCIBitstream* psOut) override;
    int setConstraints(int iBandwidth, int iBurstBits, int iMaxRateNum, int iMaxRateDen, int iSpeed) override;
    int getMaxAccessLevel(unsigned* pdwLevel) override;
    int getNextPictureHint(uint64_t* pqwSequence) override;
    int getPipeDelay(unsigned* pdwDelay) override;
    int setInputVideoInfo(const ZTCIVideoInfo* psInfo) override;

private:
    bool reverse() const { return m_iSpeed < 0; }
    // Whether the constraints can be met for a description at all.
    bool feasible(zt_ci::ZTVideoInfo& info) const;
    // The output description the constraints make of the input description;
    // sets m_iOutputGopSize and m_dwOutputStep. Null (logged) when the
    // description's rate or GOP size leaves no output rate to compute.
    std::unique_ptr<zt_ci::ZTVideoInfo> makeOutput();
    // Room for at least one picture's share of the bandwidth in the burst.
    void applyBurstDefaults(const zt_ci::ZTVideoInfo& output, bool fromConstraints);
    // The next wanted sequence number after S (skipGop: one output GOP on).
    uint64_t wanted(uint64_t sequence, bool skipGop);
    int positionRule(uint64_t sequence);
    int timeRule(bool key, uint64_t timestamp);
    void drain(uint64_t timestamp);
    // The current constraints and anchors reset for a new output.
    void resetAnchors();

    bool m_bMaxGopSize = false;
    uint64_t m_qwNextSequence = ~0ull;
    uint64_t m_qwLastOutSequence = ~0ull;
    int32_t m_iOutputGopSize = 0;
    uint64_t m_qwLastSequence = 0;
    uint64_t m_qwFirstSequence = ~0ull;
    uint64_t m_qwFirstKeptTime = ~0ull;
    uint64_t m_qwLastTime = 0;
    // 0 until constraints (or a new description) have been accepted.
    int32_t m_dwOutputStep = 0;
    int32_t m_iBucketLevel = 0;
    bool m_bSequenceEnd = false;
    uint64_t m_qwGridOffset = 0;
    uint64_t m_qwKeptCount = 0;
};
