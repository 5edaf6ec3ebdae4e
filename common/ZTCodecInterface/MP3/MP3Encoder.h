// The MP3 encoder: codes one raw frame of 16-bit PCM per call and writes
// the Layer III frame it completes, or none, into one bitstream of the
// internal type. Instance name "MP3 CI Encoder". No program of the system
// creates it; it is the way back for tests and tools.
#pragma once

#include <memory>

#include "MP3/jmp3.h"
#include "ZTAudioEncoderGeneric.h"

class MP3Encoder : public ZTAudioEncoderGeneric {
public:
    MP3Encoder();

    // NOT_INITIALIZED only; the description must be of the raw type, 16
    // bits per sample, one or two channels, at a rate of MPEG audio. Its
    // rate and channels are what start opens the frame coder with.
    int init(const ZTCIAudioInfo* psInfo) override;
    // RUNNING, once the host has handed over its input frame: a frame of
    // the coder's samplings per channel in the description's layout.
    int encodeFrame(ZTCIBitstream* psOut) override;

protected:
    // Opens a new frame coder at 128 kbit/s without bit reservoir.
    int onStart() override;

private:
    std::unique_ptr<JMP3Encoder> m_poCoder;
};
