// The PCM decoder: takes one frame of PCM samples per bitstream of the
// internal type and writes the samples unchanged into the host's raw audio
// frame. Instance name "PCM CI Decoder".
#pragma once

#include <memory>

#include "ZTAudioDecoderGeneric.h"

class PCMDecoder : public ZTAudioDecoderGeneric {
public:
    PCMDecoder();

    // NOT_INITIALIZED only; the description must be of the internal type
    // with a usable sample layout.
    int init(const ZTCIAudioInfo* psInfo) override;
    // After init; ZTCI_RET_AUDIO_INFO_CHANGE, the state unchanged.
    int setInputAudioInfo(const ZTCIAudioInfo* psInfo) override;
    // RUNNING, and only once the host has handed over its output frame.
    int decodeFrame(const ZTCIBitstream* psIn) override;

private:
    // Checks the description and, when it is usable, installs it as input
    // and output and derives the frame format. 0 or the refusal.
    int takeDescription(const ZTCIAudioInfo* psInfo, const char* caller);
};
