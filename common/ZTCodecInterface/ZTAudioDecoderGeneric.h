// Kind base of audio decoders: the common table (initAudio, no initVideo),
// the audio info table and the six-entry decoder table, the decoder's
// operations in table order, its nine probe counters, and the bodies every
// audio decoder shares: getFrameFormat, start, stop, setOutputRawFrame.
#pragma once

#include <cstdint>

#include "ZTAudioGeneric.h"

class ZTAudioDecoderGeneric : public ZTAudioCommonGeneric {
public:
    ZTAudioDecoderGeneric();

    virtual int init(const ZTCIAudioInfo* psInfo) = 0;
    // Refused in NOT_INITIALIZED and NOT_SETUP.
    virtual int getFrameFormat(void* pvFormat);
    // READY -> RUNNING; the next input may carry any sequence number.
    virtual int start();
    // RUNNING -> READY.
    virtual int stop();
    // Refused in NOT_INITIALIZED and NOT_SETUP; the frame stays the host's.
    virtual int setOutputRawFrame(void* pvFrame);
    virtual int decodeFrame(const ZTCIBitstream* psIn) = 0;
    virtual int setInputAudioInfo(const ZTCIAudioInfo* psInfo) = 0;
    void fillProbe(ZTProbe& probe) override;

protected:
    // What every decoder of one frame per bitstream (format 'subs', one
    // substream) does before it looks at the frame's bytes: the state, the
    // host's output frame, the sequence rules (backwards -19; empty 11;
    // after a gap or first only a key picture, -5), the format and the one
    // substream, read only inside the record's allocated size (-5, counted
    // as corrupted). Answers 0 with the substream's bytes when the frame
    // goes on to be decoded (the output frame not yet prepared), else the
    // code to answer.
    int admitSubstreamFrame(const ZTCIBitstream* psIn, const uint8_t*& data, uint32_t& size);
    // The frame's header words as the input gives them, the channels and
    // bits per sample of the output description; bit 3 set when empty.
    void prepareOutputFrame(const ZTCIBitstream& in, bool empty);
    // Logs the text, counts a corrupted picture, answers ZTCI_ERROR_ILL_DATA
    // with an empty output frame.
    int refuseCorrupted(const ZTCIBitstream& in, const char* text);

    // Counters the plug-in class keeps; published as probes.
    uint32_t m_dwNrSkippedPics = 0;
    uint32_t m_dwNrInputPics = 0;
    uint32_t m_dwNrInOmittedPics = 0;
    uint32_t m_dwNrInEmptyPics = 0;
    uint32_t m_dwNrConcealedPics = 0;
    uint32_t m_dwNrCorruptedPics = 0;
    uint32_t m_dwNrRestarts = 0;
    uint32_t m_dwCodedPicSize = 0;
    uint32_t m_dwProcessingTime = 0;

    // The next input sequence number expected; 0 right after start.
    uint64_t m_qwNextSequence = 0;
    ZTCIRawAudioFrameFormat m_sFrameFormat{};
    ZTCIRawAudioFrame* m_psOutputFrame = nullptr;

private:
    ZTCIAudioDecoderFunctions m_sFunctions{};
};
