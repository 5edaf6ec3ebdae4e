// The base of every object a plug-in factory creates. It holds what all
// kinds share: the instance state, the last error, the instance name (the
// context of the instance's log lines), the owned input and output stream
// descriptions, the state checks that open every entry, the output
// description entries of the info tables, the probe questions answered over
// one work probe, and the module-wide logging set-up: the first instance of
// a module starts the module's logging, the last one stops it again.
//
// The kind bases (ZTVideoDecoderGeneric and the others) derive from this one,
// embed the flat instance record and build its tables; a plug-in class
// derives from a kind base and implements the kind's operations.
//
// Conventions for plug-in classes:
//   - name the instance once, in the constructor (setName);
//   - open every entry with checkStateAllowed or checkStateForbidden and
//     answer a non-zero result as it is;
//   - report every refusal with logError or logErrorF: the text is logged at
//     WARNING with the instance name as context and becomes the last error;
//   - move the state word on init, setup, start and stop; once it is
//     ZTCI_ST_ERROR every checked entry answers ZTCI_ERROR_FATAL.
// An instance is driven by one host thread at a time and takes no lock;
// only the module-wide instance count and logging set-up are locked.
#pragma once

#include <memory>
#include <string>

#include "AudioInfo.h"
#include "VideoInfo.h"
#include "ZTCodecInterface.h"
#include "ZTProbe.h"

class ZTCommonGeneric {
public:
    static constexpr const char* kNoName = "<none set>";

    ZTCommonGeneric();
    ZTCommonGeneric(const ZTCommonGeneric&) = delete;
    ZTCommonGeneric& operator=(const ZTCommonGeneric&) = delete;

    // Deletes the object and answers ZTCI_RET_OK; the instance record and
    // everything it handed out are invalid afterwards.
    virtual int release() = 0;
    virtual int getState(unsigned* pdwState);
    // The text stays valid until the next refusal or the end of the
    // instance.
    virtual int getLastError(const char** ppszText);
    virtual void logError(const char* text);
    // Formats into at most 1023 characters (longer output is cut), then
    // logError.
    virtual void logErrorF(const char* format, ...) __attribute__((format(printf, 2, 3)));
    virtual int getSetupSchema(const char** ppszSchema) = 0;
    virtual int setup(const char* szSetup) = 0;
    virtual int getSetup(const char** ppszSetup) = 0;
    // The probe questions, answered over fillProbe without any state check
    // (a plug-in class that admits them only in some states overrides them,
    // checks, and calls these). The list text stays valid until the next
    // list question.
    virtual int getProbeList(const char** ppszList);
    virtual int getProbeSize(const char* szName, unsigned* pdwSize);
    virtual int getProbeValue(const char* szName, unsigned dwBufferSize, unsigned* pdwSize, void* pvBuffer);
    // The output description's flat record, owned by the instance and valid
    // until the instance replaces the description.
    virtual int getOutputVideoInfo(const ZTCIVideoInfo** ppsInfo);
    virtual int getOutputAudioInfo(const ZTCIAudioInfo** ppsInfo);
    virtual ~ZTCommonGeneric();
    virtual void setName(std::string name);
    virtual void setName(const char* name);
    // Points the instance record's name at the current instance name.
    virtual void updateInstanceName() = 0;
    // Answers one probe question: the name "List Info" asks for the list
    // (add one entry per probe), any other name for that probe's value. An
    // unknown name leaves the probe empty. This base knows no probe.
    virtual void fillProbe(ZTProbe& probe);

    // 0 when the state is in mask; else the refusal, logged as a refusal:
    // ZTCI_ERROR_FATAL in ZTCI_ST_ERROR (whatever the mask holds),
    // ZTCI_ERROR_NOT_AVAILABLE otherwise. method is the caller's prefix as it
    // should stand in the text, e.g. "Mpeg4ASPDecoder::start(): ".
    int checkStateAllowed(unsigned mask, const std::string& method);
    // The same with the mask naming the refused states.
    int checkStateForbidden(unsigned mask, const std::string& method);

    unsigned getStateValue() const { return m_dwState; }
    const std::string& getName() const { return m_sInstanceName; }
    const std::string& getLastErrorText() const { return m_sLastError; }

    // Module-wide: live instances of this module, and whether they have set
    // up the module's logging.
    static unsigned getInstanceCount();
    static bool isLoggingInitialised();

    // Called by the entry guard when an operation let an error escape: the
    // instance can no longer be trusted, so it enters ZTCI_ST_ERROR and the
    // error becomes its last error.
    void failFromEscapedError(const char* message) noexcept;

protected:
    unsigned m_dwState = ZTCI_ST_NOT_INITIALIZED;
    std::string m_sLastError;
    std::unique_ptr<zt_ci::ZTVideoInfo> m_poOutputVideoInfo;
    std::unique_ptr<zt_ci::ZTVideoInfo> m_poInputVideoInfo;
    std::unique_ptr<zt_ci::ZTAudioInfo> m_poOutputAudioInfo;
    std::unique_ptr<zt_ci::ZTAudioInfo> m_poInputAudioInfo;
    std::string m_sInstanceName = kNoName;

    // The work probe and list text of the probe questions.
    ZTProbe m_oProbe;
    std::string m_sProbeList;

private:
    // The answer of both checks: FATAL in ZTCI_ST_ERROR, else 0 when the
    // state is admitted, else the refusal; every non-zero answer is logged.
    int admit(bool admitted, const std::string& method);
    // Resolves the asked name into m_oProbe, filled: a leading type letter is
    // taken as such only when the rest names a probe listed with that letter,
    // so a bare name that happens to begin with one stays whole.
    void askProbe(const char* name);
    const char* runtimeTypeName() const;
};
