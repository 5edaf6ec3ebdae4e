// The base of the raw video converter: the flat instance record with its
// three tables (common, video, converter kind), the state word, the last
// error and the instance name, and the state checks that open the entries.
//
// This plug-in is built without XML and without logging: a refusal only
// becomes the last error, which the host reads through getLastError. That is
// why it does not sit on the library's ZTCommonGeneric (which starts the
// module's logging and owns XML descriptions); the slots, the state checks
// and their texts are the same.
#pragma once

#include <memory>
#include <string>

#include "ZTCodecInterface.h"

class ZTRawConverterGeneric {
public:
    static constexpr const char* kNoName = "<none set>";

    ZTRawConverterGeneric();
    ZTRawConverterGeneric(const ZTRawConverterGeneric&) = delete;
    ZTRawConverterGeneric& operator=(const ZTRawConverterGeneric&) = delete;
    virtual ~ZTRawConverterGeneric();

    // The common slots.
    virtual int release() = 0;
    virtual int getState(unsigned* pdwState);
    virtual int getLastError(const char** ppszText);
    // Keeps the text as the last error; nothing is logged.
    virtual void logError(const char* text);
    // Formats into at most 1023 characters, then logError.
    virtual void logErrorF(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The converter has no setup document: an empty text, 0.
    virtual int getSetupSchema(const char** ppszSchema);
    virtual int setup(const char* szSetup) = 0;
    virtual int getSetup(const char** ppszSetup);
    // No probes: an empty list, size 0, nothing written; ZTCI_ERROR_NOT_SUPPORTED.
    virtual int getProbeList(const char** ppszList);
    virtual int getProbeSize(const char* szName, unsigned* pdwSize);
    virtual int getProbeValue(const char* szName, unsigned dwBufferSize, unsigned* pdwSize, void* pvBuffer);
    virtual int getOutputVideoInfo(const ZTCIVideoInfo** ppsInfo) = 0;
    virtual void setName(std::string name);
    virtual void setName(const char* name);
    virtual void updateInstanceName();

    // The converter's own slots.
    virtual int init(const ZTCIVideoInfo* psInfo) = 0;
    virtual int getFrameFormats(ZTCIRawFrameFormat* psIn, ZTCIRawFrameFormat* psOut) = 0;
    virtual int setInputFrameBuffer(ZTCIRawFrame* psFirst, ZTCIRawFrame* psSecond) = 0;
    virtual int setOutputFrameBuffer(ZTCIRawFrame* psFirst, ZTCIRawFrame* psSecond) = 0;
    virtual int convert() = 0;
    virtual int setInputVideoInfo(const ZTCIVideoInfo* psInfo) = 0;

    // The record a factory hands out.
    ZTCIInstance* getInstance() { return &m_sInstance; }

    // 0 when the state is in mask; in ZTCI_ST_ERROR (whatever the mask)
    // "<method> - Interface in erroneous irrecoverable state, release it" and
    // ZTCI_ERROR_FATAL; else "<method>: function not available in the
    // current state: <state>" and ZTCI_ERROR_NOT_AVAILABLE.
    int checkStateAllowed(unsigned mask, const char* method);
    // The same with the mask naming the refused states.
    int checkStateForbidden(unsigned mask, const char* method);

    unsigned getStateValue() const { return m_dwState; }
    const std::string& getLastErrorText() const { return m_sLastError; }

    // An error escaped a method: the instance can no longer be trusted.
    void failFromEscapedError(const char* message) noexcept;

protected:
    unsigned m_dwState = ZTCI_ST_NOT_INITIALIZED;
    std::string m_sLastError;
    std::string m_sInstanceName = kNoName;

private:
    int admit(bool admitted, const char* method);

    ZTCIInstance m_sInstance{};
    std::unique_ptr<ZTCICommonFunctions> m_psCommon;
    std::unique_ptr<ZTCIVideoCommonFunctions> m_psVideo;
    std::unique_ptr<ZTCIRawConverterFunctions> m_psKind;
};
