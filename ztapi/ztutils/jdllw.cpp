/*
 * Wraps one loaded library at a time and turns each failure into a stored text, which a later
 * success does not clear.
 */
#include "jdiag.h"
#include "jdll.h"
#include "jerror.h"
#include "platform/win_error.h"
#include "platform/win_library.h"

JDll::JDll(const std::string& name, unsigned loadFlags) { load(name, loadFlags); }

JDll::~JDll() { unload(); }

void JDll::setLastErrorFromSystem() {
    const DWORD code = ::GetLastError();
    try {
        // The lookup throws when the system has no text for the code; catching that here keeps
        // load and getProcAddress from passing it on.
        m_sLastError = JSysError::getSystemMessage(code);
    } catch (JError* e) {
        zt_utils::reportCaughtError(e, __FILE__, __LINE__);
        m_sLastError = "unknown dll error";
    }
}

bool JDll::load(const std::string& name, unsigned loadFlags) {
    unload();
    const std::string file = name.find('.') == std::string::npos ? name + ".dll" : name;
    HMODULE module = LoadLibraryExA(file.c_str(), nullptr, loadFlags);
    if (module) {
        m_hModule = module;
        m_sName = file;
    } else {
        setLastErrorFromSystem();
    }
    return isLoaded();
}

void JDll::unload() {
    if (!m_hModule) return;
    FreeLibrary(m_hModule);
    m_hModule = nullptr;
    m_sName.clear();
}

void* JDll::getProcAddress(const std::string& name) {
    void* address = m_hModule ? GetProcAddress(m_hModule, name.c_str()) : nullptr;
    if (!address) {
        // No system call has failed in this case, so the error code is set by hand to keep a stale
        // one out of the message.
        if (!m_hModule) SetLastError(ERROR_INVALID_HANDLE);
        setLastErrorFromSystem();
    }
    return address;
}
