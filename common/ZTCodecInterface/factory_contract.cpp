/*
 * Checks factory arguments, looks up requested types and copies probe values for plug-in modules.
 * A factory starts with checkFactoryCall and answers through refuseFactoryType when
 * isAnnouncedType finds no match. Failures come back as codes or false, with factory messages
 * going through report, and no exception leaves these functions.
 */
#include "factory_contract.h"

#include <cstring>
#include <string>

#include "ci_check.h"

namespace zt_ci {

namespace {
// Building the text can run out of memory; the message is then dropped, because an exception
// escaping a noexcept function would terminate the process.
void report(int level, const char* factoryName, const char* what) noexcept {
    try {
        std::string text = factoryName ? factoryName : "factory";
        text += "(): ";
        text += what;
        logText(level, text.c_str());
    } catch (...) {
    }
}
}  // namespace

int checkFactoryCall(const char* factoryName, unsigned apiVersion, ZTCIInstance** ppInstance) noexcept {
    if ((apiVersion & ZTCI_API_MAJOR_MASK) != (ZTCI_API_VERSION & ZTCI_API_MAJOR_MASK)) {
        report(zt_utils::DIAG_WARNING, factoryName, "incompatible ZTCI_API_VERSION");
        return ZTCI_ERROR_WRONG_VERSION;
    }
    if (apiVersion != ZTCI_API_VERSION) report(zt_utils::DIAG_DEBUG, factoryName, "ZTCI_API_VERSION minor differs");
    if (!ppInstance) {
        report(zt_utils::DIAG_WARNING, factoryName, "ppInstance cannot be NULL !");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    return ZTCI_RET_OK;
}

bool isAnnouncedType(const char* const* types, const char* kind, const char* mode, const char* mimeType) noexcept {
    if (!types || !kind || !mimeType) return false;
    try {
        // The joined string must match exactly, including case; a failed allocation counts as not
        // announced.
        std::string wanted = kind;
        wanted += '/';
        if (mode) {
            wanted += mode;
            wanted += '/';
        }
        wanted += mimeType;
        for (; *types; ++types)
            if (wanted == *types) return true;
    } catch (...) {
    }
    return false;
}

int refuseFactoryType(const char* factoryName, const char* mimeType, ZTCIInstance** ppInstance) noexcept {
    if (ppInstance) *ppInstance = nullptr;
    try {
        std::string text = "type not supported: ";
        text += mimeType ? mimeType : "(null)";
        report(zt_utils::DIAG_WARNING, factoryName, text.c_str());
    } catch (...) {
    }
    return ZTCI_ERROR_NOT_SUPPORTED;
}

const char* bareProbeName(const char* name) noexcept {
    // The *name test matters: strchr also finds the terminator, so an empty name would otherwise
    // yield a pointer past its end.
    if (name && *name && std::strchr("bdipsx", *name)) return name + 1;
    return name;
}

unsigned probeValueSize(char type, const char* text) noexcept {
    switch (type) {
        case ZTCI_PROBE_BOOL: return 1;
        case ZTCI_PROBE_DOUBLE:
        case ZTCI_PROBE_INT64: return 8;
        case ZTCI_PROBE_STRING: return text ? static_cast<unsigned>(std::strlen(text)) + 1 : 1;
        default: return 0;
    }
}

int copyProbeValue(const void* value, unsigned size, unsigned bufferSize, unsigned* pSize, void* buffer) noexcept {
    if (!pSize) return ZTCI_ERROR_WRONG_PARAM;
    *pSize = size;
    // The text abc needs 4 bytes with its terminator, so a buffer of 3 is refused.
    if (bufferSize < size) {
        *pSize = 0;
        return ZTCI_ERROR_NO_SPACE;
    }
    // A value of size 0 needs neither pointer and skips the copy.
    if (size && (!value || !buffer)) {
        *pSize = 0;
        return ZTCI_ERROR_WRONG_PARAM;
    }
    if (size) std::memcpy(buffer, value, size);
    return ZTCI_RET_OK;
}

}  // namespace zt_ci
