// The host's wrapper of a plug-in video decoder. The renderer's video
// manager creates it through CodecInterfaceLoader for the stream's MIME
// type, initialises it with the stream's description, sets it up, reads the
// decoder's native frame format, chooses the colour and interlace its
// display wants (setDesiredFormat) and decodes picture after picture into
// the raw frames it hands over (setOutputRawFrame).
//
// A plug-in decoder produces only its native colour and interlace. When the
// display wants another, the wrapper embeds a raw converter plug-in: the
// decoder then writes into two intermediate frames the wrapper owns, and
// every picture is converted into the caller's frames before decodePicture
// returns, so the caller sees a decoder of the format it asked for.
//
// Fatal state: when the wrapper cannot read the decoder's format or output
// description after a successful setup or a reported stream change, it
// would hold a format that no longer matches the plug-in; from then on only
// release, getName, init, getState (ZTCI_ST_ERROR), getLastError ("fatal
// error related to embedded raw converter") and the destructor work, every
// other operation answers ZTCI_ERROR_FATAL.
//
// Frames the plug-in holds are never freed under it: intermediate frames
// that are replaced or dropped while the plug-in still writes into them
// are handed over (the new ones first) or kept until the plug-in has been
// given other frames, or until the decoder is destroyed.
//
// Used by one thread at a time; no lock.
#pragma once

#include <memory>
#include <vector>

#include "CommonWrappers.h"

class CodecInterfaceLoader;

namespace zt_ci {

class IVideoDecoder : public IVideoCommon {
public:
    // The format of the frames to hand to setOutputRawFrame.
    virtual int getFrameFormat(RawFrameFormat& format) = 0;
    virtual int start() = 0;
    virtual int stop() = 0;
    // The frames the next pictures are written into: one, or two when the
    // format has two buffers (the second null otherwise). They stay the
    // caller's and must live until other frames are set or the decoder is
    // destroyed.
    virtual int setOutputRawFrame(RawVideoFrame* first, RawVideoFrame* second) = 0;
    // ZTCI_RET_PICTURE when a picture was written; ZTCI_RET_VIDEO_INFO_CHANGE
    // from setInputVideoInfo means: read the frame format and the output
    // description again.
    virtual int decodePicture(const ConstBitstream& picture) = 0;
    virtual int setRegion(int left, int top, int width, int height) = 0;
    virtual int getRegion(int* left, int* top, int* width, int* height) = 0;
    virtual int setInputVideoInfo(ZTVideoInfo& info) = 0;
};

class VideoDecoder : public VideoWrapper<IVideoDecoder> {
public:
    // converterSource: the loader asked for the raw converter when another
    // format is wanted (the loader that created the decoder; not owned, and
    // it must outlive the decoder). Without one only the native format can
    // be chosen.
    explicit VideoDecoder(ZTCIInstance* instance, CodecInterfaceLoader* converterSource = nullptr);
    ~VideoDecoder() override;

    int getState(unsigned* state) override;
    int getLastError(std::string& text) override;
    int getSetupSchema(std::string& xml) override;
    int getSetup(std::string& xml) override;
    // The first successful setup reads the native format and interlace,
    // which become the desired ones; later ones only pass the text on.
    int setup(const std::string& xml) override;
    int getProbeList(const char** list) override;
    int getProbeList(std::vector<std::string>& names) override;
    int getProbeSize(const std::string& name, unsigned* size) override;
    int getProbeValue(const std::string& name, unsigned bufferSize, unsigned* size, void* buffer) override;

    // With an embedded converter, the converter's output description.
    int getOutputVideoInfo(ZTVideoInfo& info) override;
    int getFrameFormat(RawFrameFormat& format) override { return getFrameFormat(format, false); }
    // native: the plug-in decoder's own format even while converting.
    int getFrameFormat(RawFrameFormat& format, bool native);
    int start() override;
    int stop() override;
    int setOutputRawFrame(RawVideoFrame* first, RawVideoFrame* second) override;
    int decodePicture(const ConstBitstream& picture) override;
    int setRegion(int left, int top, int width, int height) override;
    int getRegion(int* left, int* top, int* width, int* height) override;
    int setInputVideoInfo(ZTVideoInfo& info) override;

    // Chooses the output: colour 'NONE' and interlace 0 stand for the native
    // ones. The native format drops any converter; another one embeds a new
    // converter (the caller then hands frames of the new format with
    // setOutputRawFrame). ZTCI_ERROR_NOT_AVAILABLE before the first setup,
    // ZTCI_ERROR_NOT_SUPPORTED when no plug-in converts to that format and
    // ZTCI_ERROR_LOCAL when the converter does not fit; on failure the
    // previous output format stays in force.
    int setDesiredFormat(unsigned color, int interlace);

    bool isConfigured() const { return m_bConfigured; }
    bool isFatal() const { return m_bFatal; }
    bool hasConverter() const { return m_poConverter != nullptr; }
    unsigned getDesiredColor() const { return m_uDesiredColor; }
    int getDesiredInterlace() const { return m_iDesiredInterlace; }

private:
    const ZTCIVideoDecoderFunctions* kind() const {
        return table<ZTCIVideoDecoderFunctions>(&ZTCIInstance::psFunctions);
    }
    // The plug-in decoder's own output description (not the converter's).
    int readDecoderOutput(ZTVideoInfo& info) { return VideoWrapper::getOutputVideoInfo(info); }
    void setFatal() { m_bFatal = true; }
    // New intermediate frames for the format (the second only for two
    // buffers); false when memory runs out.
    static bool allocateIntermediates(const RawFrameFormat& format, std::unique_ptr<RawVideoFrame> (&frames)[2]);
    // Makes frames the intermediate frames. When the plug-in writes into the
    // old ones it is handed the new ones first; old frames it may still hold
    // (no new ones, or it refused them) are kept until it is given others.
    void replaceIntermediates(std::unique_ptr<RawVideoFrame> (&frames)[2]);
    bool pluginHolds(const RawVideoFrame* frame) const;

    RawFrameFormat m_oOrigFormat;
    int m_iOrigInterlace = ZTCI_NOT_INITIALIZED_INTERLACE;
    unsigned m_uDesiredColor = ZTCI_NOT_INITIALIZED_COLOR;
    int m_iDesiredInterlace = ZTCI_NOT_INITIALIZED_INTERLACE;
    // The decoder's output while a converter is in use.
    std::unique_ptr<RawVideoFrame> m_apIntermediate[2];
    // The caller's latest frames (not owned): the converter's output.
    RawVideoFrame* m_apOutput[2] = {nullptr, nullptr};
    std::unique_ptr<RawVideoConverter> m_poConverter;
    bool m_bConfigured = false;
    bool m_bFatal = false;
    CodecInterfaceLoader* m_pConverterSource;
    // What the plug-in accepted last through setOutputRawFrame.
    const ZTCIRawFrame* m_apHeldByPlugin[2] = {nullptr, nullptr};
    // Intermediate frames taken out of use while the plug-in may still hold
    // them.
    std::vector<std::unique_ptr<RawVideoFrame>> m_vecRetiredFrames;
};

}  // namespace zt_ci
