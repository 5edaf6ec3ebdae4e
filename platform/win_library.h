// Library loading: the system's DLL names mapped onto shared objects, loaded
// with dlopen (RTLD_NOW | RTLD_LOCAL, so each module keeps its own symbols).
//
// How a name is found; the current directory is never searched:
// - "\" counts as "/". A file name ending in ".dll" (any case) stands for
//   "<stem>.so" or "lib<stem>.so" (either found wins, in that order).
// - An absolute path is loaded from its own folder only.
// - A relative path or a bare name is looked for in the folder of the module
//   that links this layer (the program or the shared object itself); a bare
//   name then falls back to the system's libraries known by their DLL names
//   (for example avcodec.dll -> libavcodec.so.<n>), through the system
//   loader's own search.
// - "ntdll.dll" is a module built into this layer (win_ntdll.h).
#pragma once

#include "platform/win_types.h"

inline constexpr DWORD DONT_RESOLVE_DLL_REFERENCES = 0x1;
inline constexpr DWORD LOAD_WITH_ALTERED_SEARCH_PATH = 0x8;

// Answers the module, or null with ERROR_MOD_NOT_FOUND (no such file) or
// ERROR_BAD_EXE_FORMAT (found but not loadable). The flags are accepted and
// do not change the search.
HMODULE LoadLibraryExA(const char* name, HANDLE reserved, DWORD flags);
HMODULE LoadLibraryA(const char* name);
BOOL FreeLibrary(HMODULE module);

// The address of an export, or null with ERROR_PROC_NOT_FOUND.
void* GetProcAddress(HMODULE module, const char* name);

// The handle of a module that is loaded already, without loading anything
// or counting a reference: null names the program; a name is matched
// against the loaded shared objects' file names (case-blind, "x.dll" as
// "x.so" or "libx.so", any folder). Null with ERROR_MOD_NOT_FOUND.
HMODULE GetModuleHandleA(const char* name);
// The full path of a loaded module, or of the module linking this layer when
// module is null. Answers the length written (cut to size - 1), 0 on failure.
DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size);
