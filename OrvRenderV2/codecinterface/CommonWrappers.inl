// Definitions of the wrapper templates of CommonWrappers.h.
#pragma once

#include "factory_contract.h"

namespace zt_ci {

namespace host {

// Calls entry(instance, args...) when both exist: ZTCI_ERROR_LOCAL without
// an instance (released), ZTCI_ERROR_NOT_AVAILABLE for an entry the plug-in
// left empty.
template <class Fn, class... Args>
int callEntry(ZTCIInstance* instance, Fn entry, Args... args) {
    if (!instance) return ZTCI_ERROR_LOCAL;
    if (!entry) return ZTCI_ERROR_NOT_AVAILABLE;
    return entry(instance, args...);
}

// A text the plug-in handed out, as a copy (null stands for the empty text).
inline std::string copyText(const char* text) { return text ? std::string(text) : std::string(); }

}  // namespace host

template <class Interface>
int InstanceWrapper<Interface>::release() {
    return guardedEntry(ZTCI_ERROR_LOCAL, [&]() -> int {
        if (!m_pInstance) return ZTCI_ERROR_LOCAL;
        ZTCIInstance* instance = m_pInstance;
        // Cleared first: whatever release answers, the instance is gone.
        m_pInstance = nullptr;
        return instance->psCommon && instance->psCommon->release ? instance->psCommon->release(instance)
                                                                 : ZTCI_ERROR_NOT_AVAILABLE;
    });
}

template <class Interface>
int InstanceWrapper<Interface>::getState(unsigned* state) {
    unsigned value = ZTCI_ST_ERROR;
    const int rc = guardedEntry(ZTCI_ERROR_LOCAL, [&]() -> int {
        return host::callEntry(m_pInstance, common() ? common()->getState : nullptr, &value);
    });
    if (state) *state = rc < 0 ? ZTCI_ST_ERROR : value;
    return rc;
}

template <class Interface>
int InstanceWrapper<Interface>::getLastError(std::string& text) {
    return guardedEntry(ZTCI_ERROR_LOCAL, [&]() -> int {
        const char* message = nullptr;
        const int rc = host::callEntry(m_pInstance, common() ? common()->getLastError : nullptr, &message);
        text = rc < 0 ? std::string("Cannot get last error message") : host::copyText(message);
        return rc;
    });
}

template <class Interface>
int InstanceWrapper<Interface>::getSetupSchema(std::string& xml) {
    return guardedEntry(ZTCI_ERROR_LOCAL, [&]() -> int {
        xml.clear();
        const char* schema = nullptr;
        const int rc = host::callEntry(m_pInstance, common() ? common()->getSetupSchema : nullptr, &schema);
        if (rc >= 0) xml = host::copyText(schema);
        return rc;
    });
}

template <class Interface>
int InstanceWrapper<Interface>::getSetup(std::string& xml) {
    return guardedEntry(ZTCI_ERROR_LOCAL, [&]() -> int {
        xml.clear();
        const char* setup = nullptr;
        const int rc = host::callEntry(m_pInstance, common() ? common()->getSetup : nullptr, &setup);
        if (rc >= 0) xml = host::copyText(setup);
        return rc;
    });
}

template <class Interface>
int InstanceWrapper<Interface>::setup(const std::string& xml) {
    return guardedEntry(ZTCI_ERROR_LOCAL, [&]() -> int {
        return host::callEntry(m_pInstance, common() ? common()->setup : nullptr, xml.c_str());
    });
}

template <class Interface>
int InstanceWrapper<Interface>::getProbeList(const char** list) {
    return guardedEntry(ZTCI_ERROR_LOCAL, [&]() -> int {
        return host::callEntry(m_pInstance, common() ? common()->getProbeList : nullptr, list);
    });
}

template <class Interface>
int InstanceWrapper<Interface>::getProbeList(std::vector<std::string>& names) {
    return guardedEntry(ZTCI_ERROR_LOCAL, [&]() -> int {
        names.clear();
        const char* text = nullptr;
        const int rc = host::callEntry(m_pInstance, common() ? common()->getProbeList : nullptr, &text);
        if (rc >= 0) splitProbeList(text, names);
        return rc;
    });
}

template <class Interface>
int InstanceWrapper<Interface>::getProbeSize(const std::string& name, unsigned* size) {
    unsigned value = 0;
    const int rc = guardedEntry(ZTCI_ERROR_LOCAL, [&]() -> int {
        return host::callEntry(m_pInstance, common() ? common()->getProbeSize : nullptr, name.c_str(), &value);
    });
    if (size) *size = rc < 0 ? 0 : value;
    return rc;
}

template <class Interface>
int InstanceWrapper<Interface>::getProbeValue(const std::string& name, unsigned bufferSize, unsigned* size,
                                              void* buffer) {
    unsigned value = 0;
    const int rc = guardedEntry(ZTCI_ERROR_LOCAL, [&]() -> int {
        return host::callEntry(m_pInstance, common() ? common()->getProbeValue : nullptr, name.c_str(), bufferSize,
                               &value, buffer);
    });
    if (size) *size = rc < 0 ? 0 : value;
    return rc;
}

template <class Interface>
const char* InstanceWrapper<Interface>::getName() {
    return m_pInstance && m_pInstance->szName ? m_pInstance->szName : "";
}

template <class Interface>
int VideoWrapper<Interface>::init(ZTVideoInfo& info) {
    return guardedEntry(ZTCI_ERROR_LOCAL, [&]() -> int {
        const ZTCICommonFunctions* c = this->common();
        return host::callEntry(this->m_pInstance, c ? c->initVideo : nullptr, info.getZTCIVideoInfoPtr());
    });
}

template <class Interface>
int VideoWrapper<Interface>::getOutputVideoInfo(ZTVideoInfo& info) {
    return guardedEntry(ZTCI_ERROR_LOCAL, [&]() -> int {
        const auto* t = this->template table<ZTCIVideoCommonFunctions>(&ZTCIInstance::psInfoFunctions);
        const ZTCIVideoInfo* record = nullptr;
        const int rc = host::callEntry(this->m_pInstance, t ? t->getOutputVideoInfo : nullptr, &record);
        if (rc < 0) return rc;
        // Success without a record would silently give the default
        // description: refused instead.
        if (!record) return ZTCI_ERROR_LOCAL;
        // The record stays the plug-in's; the description keeps a copy. Its
        // stream parameters may fail to parse (a JError, caught and logged by
        // the guard, answered ZTCI_ERROR_LOCAL).
        info.init(record);
        return rc;
    });
}

template <class Interface>
int AudioWrapper<Interface>::init(ZTAudioInfo& info) {
    return guardedEntry(ZTCI_ERROR_LOCAL, [&]() -> int {
        const ZTCICommonFunctions* c = this->common();
        return host::callEntry(this->m_pInstance, c ? c->initAudio : nullptr, info.getZTCIAudioInfoPtr());
    });
}

template <class Interface>
int AudioWrapper<Interface>::getOutputAudioInfo(ZTAudioInfo& info) {
    return guardedEntry(ZTCI_ERROR_LOCAL, [&]() -> int {
        const auto* t = this->template table<ZTCIAudioCommonFunctions>(&ZTCIInstance::psInfoFunctions);
        const ZTCIAudioInfo* record = nullptr;
        const int rc = host::callEntry(this->m_pInstance, t ? t->getOutputAudioInfo : nullptr, &record);
        if (rc < 0) return rc;
        if (!record) return ZTCI_ERROR_LOCAL;
        info.init(record);
        return rc;
    });
}

}  // namespace zt_ci
