// Kind base of audio encoders: the common table (initAudio, no initVideo),
// the audio info table and the seven-entry encoder table (entries 4 and 6
// the two reserved operations), the encoder's operations in table order,
// its three probe counters, and the bodies every audio encoder shares:
// getFrameFormat, start, stop, setInputRawFrame and the reserved entries.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ZTAudioGeneric.h"

class ZTAudioEncoderGeneric : public ZTAudioCommonGeneric {
public:
    // className names the encoder in the state texts of start and stop
    // ("PCMEncoder::start(): ").
    explicit ZTAudioEncoderGeneric(const char* className);

    virtual int init(const ZTCIAudioInfo* psInfo) = 0;
    // Refused in NOT_INITIALIZED and NOT_SETUP.
    virtual int getFrameFormat(void* pvFormat);
    // READY -> RUNNING; output sequence numbers start at 0, then onStart.
    virtual int start();
    // RUNNING -> READY.
    virtual int stop();
    // RUNNING only; the frame stays the host's.
    virtual int setInputRawFrame(void* pvFrame);
    // Reserved: answer 0 whatever they are given.
    virtual int reservedEntry4(void* pvFirst, void* pvSecond);
    virtual int encodeFrame(ZTCIBitstream* psOut) = 0;
    virtual int reservedEntry6(void* pv);
    void fillProbe(ZTProbe& probe) override;

protected:
    // What an encoder does on start once the state allows it (an encoder
    // library to open); a non-zero answer leaves the state READY.
    virtual int onStart() { return ZTCI_RET_OK; }

    // The setup document of an encoder without settings: any element is
    // accepted.
    void useFreeSetupDocument();
    // The checks of init that every encoder of raw samples makes: a
    // description is given, of the raw type. Null, with the code in
    // *result, when it is refused.
    std::unique_ptr<zt_ci::ZTAudioInfo> takeRawInput(const ZTCIAudioInfo* psInfo, const char* rawType, int* result);
    // The end of init: the input kept, the coded description of
    // internalType beside it (room for a frame of raw samples and a header),
    // the frame format of the input, and the state NOT_SETUP.
    int adoptInput(const ZTCIAudioInfo* psInfo, std::unique_ptr<zt_ci::ZTAudioInfo> input, const char* internalType);
    // What encodeFrame checks before it codes: RUNNING, an output record and
    // an input frame. 0 when it may code.
    int checkEncodeCall(const ZTCIBitstream* psOut);

    uint32_t m_dwCodedPicSize = 0;
    uint32_t m_dwNrInputPics = 0;
    uint32_t m_dwNrRestarts = 0;

    uint64_t m_qwOutputSequence = 0;
    ZTCIRawAudioFrameFormat m_sFrameFormat{};
    ZTCIRawAudioFrame* m_psInputFrame = nullptr;

private:
    std::string m_sClassName;
    ZTCIAudioEncoderFunctions m_sFunctions{};
};
