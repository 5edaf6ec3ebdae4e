// The two factories every audio plug-in module exports,
// ZTCIAudioDecoderFactory and ZTCIAudioEncoderFactory, follow one contract
// with the audio modules' own texts (logged without instance context, under
// the source file of the kind they make):
//   1. another major API version: WARNING "<factory>(): incompatible
//      ZTCI_API_VERSION \n", ZTCI_ERROR_WRONG_VERSION, *ppInstance untouched;
//   2. another minor version: DEBUG "<factory>(): ZTCI_API_VERSION minor
//      differs\n", and on;
//   3. a null ppInstance: WARNING, ZTCI_ERROR_WRONG_PARAM;
//   4. the factory's one MIME type (case ignored): the new object's record;
//   5. anything else, or no memory: *ppInstance null, WARNING naming the
//      type, ZTCI_ERROR_NOT_SUPPORTED.
#pragma once

#include <new>
#include <string>

#include "JLog.h"
#include "ZTCodecInterface.h"
#include "platform/case_blind.h"

namespace zt_ci {

// Make answers the new object's ZTCIInstance* (null when it could not be
// made); file is the source file the lines are logged under.
template <class Make>
int audioFactory(const char* factoryName, const char* file, const char* acceptedType, const char* szMIMEType,
                 unsigned dwApiVersion, ZTCIInstance** ppInstance, Make&& make) noexcept {
    const std::string name = factoryName;
    auto say = [&](int level, const std::string& text) noexcept {
        try {
            if (JLog::wouldLog(level, nullptr)) JLog::log(level, text, file, __LINE__, nullptr, nullptr);
        } catch (...) {
        }
    };
    try {
        if ((dwApiVersion & ZTCI_API_MAJOR_MASK) != (ZTCI_API_VERSION & ZTCI_API_MAJOR_MASK)) {
            say(JLOG_WARNING, name + "(): incompatible ZTCI_API_VERSION \n");
            return ZTCI_ERROR_WRONG_VERSION;
        }
        if (dwApiVersion != ZTCI_API_VERSION) say(JLOG_DEBUG, name + "(): ZTCI_API_VERSION minor differs\n");
        if (!ppInstance) {
            say(JLOG_WARNING, name + "(): ZTCI_ERROR_WRONG_PARAM: ppInstance cannot be NULL !");
            return ZTCI_ERROR_WRONG_PARAM;
        }
        if (szMIMEType && zt_platform::equalsNoCase(szMIMEType, acceptedType)) {
            ZTCIInstance* instance = make();
            if (instance) {
                *ppInstance = instance;
                return ZTCI_RET_OK;
            }
        }
    } catch (...) {
        // No memory for the object: refused as below.
    }
    if (ppInstance) *ppInstance = nullptr;
    try {
        say(JLOG_WARNING, JLog::format("%s(): return NULL: No Decoder matching MIME Type '%s' !", factoryName,
                                       szMIMEType ? szMIMEType : "(null)"));
    } catch (...) {
    }
    return ZTCI_ERROR_NOT_SUPPORTED;
}

}  // namespace zt_ci
