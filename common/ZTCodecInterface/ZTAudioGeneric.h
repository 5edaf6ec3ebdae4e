// What every audio object (decoder or encoder) shares beyond the common
// base: the instance record, the "ConfigParams" setup document with the
// setup protocol, the probe questions with the audio state rules, and
// release. The kind bases ZTAudioDecoderGeneric and ZTAudioEncoderGeneric
// derive from this one and fill the tables; a plug-in class derives from a
// kind base, creates its setup document in its constructor (or keeps the
// default one) and implements the kind's own operations.
//
// State rules of the shared operations (refused: every state but these):
//   getSetupSchema, getSetup, getProbeSize   refused in NOT_INITIALIZED
//   setup                                    refused in NOT_INITIALIZED, RUNNING
//   getProbeList                             refused in NOT_INITIALIZED, NOT_SETUP
//   getProbeValue                            allowed in RUNNING only
#pragma once

#include <memory>

#include "ZTCIRawAudio.h"
#include "ZTCommonGeneric.h"
#include "ZTXmlParams.h"

class ZTAudioCommonGeneric : public ZTCommonGeneric {
public:
    // What the factory hands out.
    ZTCIInstance* getInstance() { return &m_sInstance; }

    int release() override;
    int getSetupSchema(const char** ppszSchema) override;
    int getSetup(const char** ppszSetup) override;
    // An empty text makes the object READY without touching the document;
    // a text that changes a parameter needing a restart while READY is
    // undone and answers ZTCI_ERROR_NOT_AVAILABLE.
    int setup(const char* szSetup) override;
    int getProbeList(const char** ppszList) override;
    int getProbeSize(const char* szName, unsigned* pdwSize) override;
    int getProbeValue(const char* szName, unsigned dwBufferSize, unsigned* pdwSize, void* pvBuffer) override;

    void updateInstanceName() override;

    const ZTXmlParams& setupDocument() const { return *m_poSetupParams; }

protected:
    ZTAudioCommonGeneric();

    // Copies words 1 to 5 of the object's frame format; the format code
    // word stays as the host set it.
    int copyFrameFormat(const ZTCIRawAudioFrameFormat& own, void* pvFormat);

    ZTCIInstance m_sInstance{};
    ZTCICommonFunctions m_sCommonFunctions{};
    ZTCIAudioCommonFunctions m_sInfoFunctions{};
    // "ConfigParams"; a plug-in class may replace it in its constructor.
    std::unique_ptr<ZTXmlParams> m_poSetupParams;
};
