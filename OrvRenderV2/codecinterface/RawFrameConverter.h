// The renderer's converter of raw pictures: one plug-in raw converter for
// one pair of (colour, interlace), made ready for a stream's description,
// converting the caller's RawVideoFrame records.
//
//   auto conv = RawFrameConverter::create(loader, ZTCI_IYUV, ZTCI_TWO_FIELDS_TOP_FIRST,
//                                         ZTCI_BGR32, ZTCI_PROGRESSIVE, description);
//   std::unique_ptr<zt_ci::RawVideoFrame> out[2];
//   conv->allocateOutput(out);                 // or frames of the caller's own
//   conv->convert(top, bottom, out[0].get(), out[1].get());
//
// Frames are registered anew at every convert, so they need only live
// through the call. No operation throws; each answers the plug-in's code, a
// failure logged with the plug-in's text.
#pragma once

#include <memory>

#include "CommonWrappers.h"
#include "RawVideoFrame.h"
#include "VideoInfo.h"

class CodecInterfaceLoader;

namespace zt_ci {

class RawFrameConverter {
public:
    // A converter from the first module of the loader whose factory accepts
    // the pair, initialised with the description of the input stream and
    // set up; null when no module accepts the pair (code
    // ZTCI_ERROR_NOT_SUPPORTED) or the converter refuses the description
    // (its code).
    static std::unique_ptr<RawFrameConverter> create(CodecInterfaceLoader& loader, unsigned inColor, int inInterlace,
                                                     unsigned outColor, int outInterlace, ZTVideoInfo& input,
                                                     int* code = nullptr);

    // The buffers a conversion reads and writes (buffer count, width,
    // height of one buffer, alignments).
    const RawFrameFormat& inputFormat() const { return m_oInput; }
    const RawFrameFormat& outputFormat() const { return m_oOutput; }

    // Frames of the output format that this caller owns; false when memory
    // runs out (both then empty).
    bool allocateOutput(std::unique_ptr<RawVideoFrame> (&frames)[2]) const;

    // The second frame of a side is for a two-buffer interlace and
    // otherwise null. ZTCI_RET_OK, or the first refusal.
    int convert(RawVideoFrame* inFirst, RawVideoFrame* inSecond, RawVideoFrame* outFirst, RawVideoFrame* outSecond);

    // A new description of the input stream: the converter's code; on
    // ZTCI_RET_VIDEO_INFO_CHANGE both formats are read again.
    int setInputVideoInfo(ZTVideoInfo& input);

    RawVideoConverter& plugin() { return *m_poConverter; }

private:
    explicit RawFrameConverter(std::unique_ptr<RawVideoConverter> converter);
    int readFormats();
    int refused(const char* step, int code);

    std::unique_ptr<RawVideoConverter> m_poConverter;
    RawFrameFormat m_oInput;
    RawFrameFormat m_oOutput;
};

}  // namespace zt_ci
