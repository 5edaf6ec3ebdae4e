// The parts of the plug-in ABI contract that every plug-in module follows
// the same way: the factory prologue (API version and result pointer
// checks), the lookup of a requested type among the announced type strings,
// the probe name and size rules, and the guard that keeps errors thrown
// inside a module from crossing an entry point.
#pragma once

#include <exception>
#include <new>

#include "JLog.h"
#include "ZTCodecInterface.h"
#include "jerror.h"

namespace zt_ci {

// Steps 1 to 3 of every factory: another major API version answers
// ZTCI_ERROR_WRONG_VERSION without touching *ppInstance; another minor
// version is logged at DEBUG and accepted; a null result pointer answers
// ZTCI_ERROR_WRONG_PARAM. ZTCI_RET_OK means the factory may go on.
int checkFactoryCall(const char* factoryName, unsigned apiVersion, ZTCIInstance** ppInstance) noexcept;

// True when "kind/mode/mimeType" (mode null for kinds without one) is among
// the NULL-terminated announced types.
bool isAnnouncedType(const char* const* types, const char* kind, const char* mode, const char* mimeType) noexcept;

// Step 4's refusal: writes null to *ppInstance, logs the MIME type and
// answers ZTCI_ERROR_NOT_SUPPORTED.
int refuseFactoryType(const char* factoryName, const char* mimeType, ZTCIInstance** ppInstance) noexcept;

// A probe name given with or without its type letter: a leading b, d, i, p,
// s or x is dropped.
const char* bareProbeName(const char* name) noexcept;

// Size of a probe's value by its type letter (for 's', the text's length
// plus its terminator); 0 for types without a value through the interface.
unsigned probeValueSize(char type, const char* text = nullptr) noexcept;

// Step 3 of the probe protocol: *pSize gets the value's size; a smaller
// buffer answers ZTCI_ERROR_NO_SPACE with *pSize 0 and nothing written.
int copyProbeValue(const void* value, unsigned size, unsigned bufferSize, unsigned* pSize, void* buffer) noexcept;

// Runs one entry's body and answers its code; a library error, a failed
// allocation or any other exception thrown inside is logged and answered
// with `onError` instead of crossing the flat boundary.
template <class Body>
int guardedEntry(int onError, Body&& body) noexcept {
    try {
        return body();
    } catch (JError* e) {
        try {
            JLog::logCaught(e, __FILE__, __LINE__);
        } catch (...) {
        }
        delete e;
    } catch (const std::bad_alloc&) {
        try {
            JLog::log(JLOG_EXCEPTION, "%s", "out of memory");
        } catch (...) {
        }
    } catch (...) {
        try {
            JLog::log(JLOG_EXCEPTION, "%s", "unexpected exception");
        } catch (...) {
        }
    }
    return onError;
}

}  // namespace zt_ci
