// Internal to the platform layer: modules built into the layer itself.
#pragma once

#include "platform/win_types.h"

namespace pf {

struct BuiltinModule {
    const char* fileName;                     // as the system knows it, e.g. "ntdll.dll"
    void* (*lookup)(const char* exportName);  // null when there is no such export
    const char* (*message)(DWORD id);         // message table, null when none
};

extern const BuiltinModule kNtdllModule;

// The message table text of a built-in module handle; null otherwise.
const char* BuiltinModuleMessage(HMODULE module, DWORD id);

}  // namespace pf
