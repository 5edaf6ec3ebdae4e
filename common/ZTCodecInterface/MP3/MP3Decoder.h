// The MP3 decoder: takes one Layer III frame per bitstream of the internal
// type and writes its samples, interleaved 16-bit PCM, into the host's raw
// audio frame. Instance name "MP3 CI Decoder".
#pragma once

#include "MP3/jmp3.h"
#include "ZTAudioDecoderGeneric.h"

class MP3Decoder : public ZTAudioDecoderGeneric {
public:
    MP3Decoder();

    // NOT_INITIALIZED only; the description must be of the internal type,
    // 16 bits per sample, one or two channels.
    int init(const ZTCIAudioInfo* psInfo) override;
    // Not supported: ZTCI_ERROR_NOT_SUPPORTED in every state, nothing
    // changed, nothing logged.
    int setInputAudioInfo(const ZTCIAudioInfo* psInfo) override;
    // RUNNING, once the host has handed over its output frame. The frame
    // coder keeps partial input from one call to the next (and across
    // stop and start): ZTCI_RET_PREROLL while it needs more.
    int decodeFrame(const ZTCIBitstream* psIn) override;

private:
    JMP3Decoder m_oCoder;
};
