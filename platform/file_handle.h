// Internal to the platform layer: lets CloseHandle (win_sync.cpp) hand the
// handles of the files facility (files, find searches, mappings) back to it.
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

}  // namespace pf
