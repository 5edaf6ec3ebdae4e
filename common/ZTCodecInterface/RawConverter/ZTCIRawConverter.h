// The raw video converter: one object converts pictures of one fixed pair of
// (colour, interlace) into another, for the host that registered the input
// and output frame records.
//
//   factory (pair checked) -> init(description) -> setup("") ->
//   getFrameFormats -> setInputFrameBuffer / setOutputFrameBuffer ->
//   convert() per picture -> setInputVideoInfo on a stream change -> release
//
// The held description describes what the converter produces (the input's
// description with the output interlace); every buffer check measures the
// frames against it. The frame records stay the caller's and are read anew
// at every convert.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "VideoInfoNoXml.h"
#include "ZTRawConverterGeneric.h"

class ZTCIRawConverter : public ZTRawConverterGeneric {
public:
    ZTCIRawConverter(unsigned inFourCC, int inInterlace, unsigned outFourCC, int outInterlace);
    ~ZTCIRawConverter() override;

    // Whether a conversion exists for the pair: the factory's acceptance.
    static bool isColourPairSupported(unsigned inFourCC, unsigned outFourCC);
    static bool isInterlacePairSupported(int inInterlace, int outInterlace);
    static bool isSupported(unsigned inFourCC, int inInterlace, unsigned outFourCC, int outInterlace);

    // Buffer count of an interlace value: 1 for 10, 11, 19 and 100, 2 for
    // 20, 21 and 200, else 0; buffer height of a frame height.
    static unsigned buffersOf(int interlace);
    static unsigned bufferHeightOf(unsigned frameHeight, int interlace);

    int release() override;
    int setup(const char* szSetup) override;
    int getOutputVideoInfo(const ZTCIVideoInfo** ppsInfo) override;
    int init(const ZTCIVideoInfo* psInfo) override;
    int getFrameFormats(ZTCIRawFrameFormat* psIn, ZTCIRawFrameFormat* psOut) override;
    int setInputFrameBuffer(ZTCIRawFrame* psFirst, ZTCIRawFrame* psSecond) override;
    int setOutputFrameBuffer(ZTCIRawFrame* psFirst, ZTCIRawFrame* psSecond) override;
    int convert() override;
    int setInputVideoInfo(const ZTCIVideoInfo* psInfo) override;

    // How often the row caches were (re)allocated: once per picture width.
    unsigned getCacheAllocations() const { return m_uCacheAllocations; }

private:
    // The buffer check: 0, or the refusal with the last error set to prefix
    // + reason (ZTCI_ERROR_NOT_AVAILABLE before init).
    int checkBuffers(const ZTCIRawFrame* first, const ZTCIRawFrame* second, int interlace, unsigned fourCC,
                     const char* prefix);
    // Rows per line for the width asked (false: no memory, last error set).
    bool prepareRows(int width);

    // The routines; each answers 0 or a negative code with the last error.
    int convertOneBuffer(const ZTCIRawFrame& in, const ZTCIRawFrame& out, int rows);
    int copyLuma(const ZTCIRawFrame& in, const ZTCIRawFrame& out, int width, int rows);
    int toYuy2(const ZTCIRawFrame& in, const ZTCIRawFrame& out, int width, int rows);
    int toBgr(const ZTCIRawFrame& in, const ZTCIRawFrame& out, int width, int rows);
    int weave(const ZTCIRawFrame& top, const ZTCIRawFrame& bottom, const ZTCIRawFrame& out);
    int expand(const ZTCIRawFrame& in, const ZTCIRawFrame& out, int width, int rows);
    int flip(const ZTCIRawFrame& in, const ZTCIRawFrame& out, int width, int rows);

    ZTCIRawFrame* m_psInput1 = nullptr;
    ZTCIRawFrame* m_psInput2 = nullptr;
    const int m_iInInterlace;
    const unsigned m_dwInFourCC;
    ZTCIRawFrame* m_psOutput1 = nullptr;
    ZTCIRawFrame* m_psOutput2 = nullptr;
    const int m_iOutInterlace;
    const unsigned m_dwOutFourCC;
    std::unique_ptr<zt_ci::ZTVideoInfoNoXml> m_poInfo;

    // The row cache: two chroma rows for the weave's interpolation, for
    // m_iCacheWidth pixels (-1: none yet).
    int m_iCacheWidth = -1;
    std::vector<uint8_t> m_abChroma;
    unsigned m_uCacheAllocations = 0;
};
