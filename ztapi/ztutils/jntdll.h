// The JDll of ntdll.dll with the three native functions the system
// information code needs; an object that exists has all three.
#pragma once

#include "jdll.h"
#include "platform/win_ntdll.h"

class JNtDll : public JDll {
public:
    // Throws JTextError when ntdll.dll cannot be loaded and JSysError
    // "GetProcAddress('<name>')" for the first missing function.
    JNtDll();

    NtQuerySystemInformationFn m_pNtQuerySystemInformation = nullptr;
    RtlInitUnicodeStringFn m_pRtlInitUnicodeString = nullptr;
    NtQueryDirectoryFileFn m_pNtQueryDirectoryFile = nullptr;
};
