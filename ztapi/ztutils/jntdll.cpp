/*
 * Loads ntdll.dll and looks up its functions at run time: the constructor loads the library first,
 * then fills each pointer through bind, which throws at the first failed lookup.
 */
#include "jntdll.h"

#include <string>

#include "jerror.h"
#include "platform/win_error.h"

namespace {

// Fn is deduced from the target, so the cast follows the pointer's declared type.
template <class Fn>
void bind(JNtDll& dll, const char* name, Fn& target) {
    target = reinterpret_cast<Fn>(dll.getProcAddress(name));
    if (!target) {
        const std::string function = std::string("GetProcAddress('") + name + "')";
        throw new JSysError(GetLastError(), function.c_str(), __FILE__, __LINE__, 100);
    }
}

}  // namespace

JNtDll::JNtDll() {
    if (!load("ntdll.dll", 0)) {
        const std::string text = "could not load 'ntdll.dll' : " + getLastError();
        throw new JTextError(text.c_str(), __FILE__, __LINE__);
    }
    bind(*this, "NtQuerySystemInformation", m_pNtQuerySystemInformation);
    bind(*this, "RtlInitUnicodeString", m_pRtlInitUnicodeString);
    bind(*this, "NtQueryDirectoryFile", m_pNtQueryDirectoryFile);
}
