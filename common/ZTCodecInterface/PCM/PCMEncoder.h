// The PCM encoder: packs one raw frame of PCM samples into one bitstream of
// the internal type. Instance name "PCM CI Encoder". No program of the
// system creates it; it is the way back for tests and tools.
#pragma once

#include "ZTAudioEncoderGeneric.h"

class PCMEncoder : public ZTAudioEncoderGeneric {
public:
    PCMEncoder();

    // NOT_INITIALIZED only; the description must be of the raw type with a
    // usable sample layout.
    int init(const ZTCIAudioInfo* psInfo) override;
    // RUNNING, and only once the host has handed over its input frame.
    int encodeFrame(ZTCIBitstream* psOut) override;
};
