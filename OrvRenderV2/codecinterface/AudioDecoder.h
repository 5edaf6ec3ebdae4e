// The host's wrapper of a plug-in audio decoder: the audio manager creates
// it through CodecInterfaceLoader for the stream's MIME type, initialises
// it, sets it up, reads its frame format and decodes frame after frame into
// raw audio frames of that format. No conversion, no state of its own.
#pragma once

#include "CommonWrappers.h"
#include "RawAudioFrame.h"

namespace zt_ci {

class IAudioDecoder : public IAudioCommon {
public:
    // The format of the frames the decoder writes; cleared on failure.
    virtual int getFrameFormat(RawAudioFrameFormat& format) = 0;
    virtual int start() = 0;
    virtual int stop() = 0;
    // The frame the next decodeFrame writes into (the caller's, kept by the
    // plug-in until the next call).
    virtual int setOutputRawFrame(RawAudioFrame* frame) = 0;
    // ZTCI_RET_PICTURE when samples were written.
    virtual int decodeFrame(const ConstBitstream& frame) = 0;
    virtual int setInputAudioInfo(ZTAudioInfo& info) = 0;
};

class AudioDecoder : public AudioWrapper<IAudioDecoder> {
public:
    explicit AudioDecoder(ZTCIInstance* instance) : AudioWrapper(instance) {}

    int getFrameFormat(RawAudioFrameFormat& format) override;
    int start() override;
    int stop() override;
    int setOutputRawFrame(RawAudioFrame* frame) override;
    int decodeFrame(const ConstBitstream& frame) override;
    int setInputAudioInfo(ZTAudioInfo& info) override;

private:
    const ZTCIAudioDecoderFunctions* kind() const {
        return table<ZTCIAudioDecoderFunctions>(&ZTCIInstance::psFunctions);
    }
};

}  // namespace zt_ci
