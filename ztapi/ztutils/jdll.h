// Run-time library loading that never throws: failures are answered by
// false or null and described by getLastError.
#pragma once

#include <string>

#include "platform/win_types.h"

class JDll {
public:
    JDll() = default;
    // Loads at once; a failure leaves the object unloaded with its last error.
    JDll(const std::string& name, unsigned loadFlags);
    virtual ~JDll();
    JDll(const JDll&) = delete;
    JDll& operator=(const JDll&) = delete;

    // Unloads what was loaded, then loads name (".dll" appended when the name
    // has no '.' at all). Bare names are never looked up in the current
    // directory (see platform/win_library.h).
    bool load(const std::string& name, unsigned loadFlags);
    void unload();
    // Valid until the next unload, load or destruction.
    void* getProcAddress(const std::string& name);

    bool isLoaded() const { return m_hModule != nullptr; }
    const std::string& getLastError() const { return m_sLastError; }
    const std::string& getName() const { return m_sName; }

private:
    void setLastErrorFromSystem();

    HMODULE m_hModule = nullptr;
    std::string m_sName;
    std::string m_sLastError;
};
