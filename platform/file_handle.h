// Internal to the platform layer: lets CloseHandle (win_sync.cpp) hand the
// handles of the files facility (files, find searches, mappings) back to it,
// and gives the layer's other facilities the files facility's reading of
// names the system hands out as bytes.
#pragma once

#include <string>

#include "platform/win_ntdll.h"
#include "platform/win_types.h"

namespace pf {

// Whether the value lies in the files facility's handle range.
bool isFileHandle(HANDLE handle);
// Releases such a handle; FALSE with ERROR_INVALID_HANDLE when unknown.
BOOL closeFileHandle(HANDLE handle);

// NtQueryDirectoryFile for directory handles opened with
// FILE_LIST_DIRECTORY: file names only (class 12), one entry per call.
NTSTATUS queryDirectoryNames(HANDLE directory, void* ioStatus, void* info, ULONG length, ULONG infoClass, BOOL single,
                             UNICODE_STRING* filter, BOOL restart);

// The UTF-16 form of a name the system gives as bytes (file names, program
// names). Bytes that do not form well-made UTF-8 (overlong forms and
// surrogates included) become U+FFFD one by one, so a name never loses its
// length or turns into other characters, a NUL among them, than it shows.
std::u16string toUtf16(const std::string& s);

}  // namespace pf
