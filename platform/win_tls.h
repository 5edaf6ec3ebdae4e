// Thread-local slots: one pointer-sized value per thread and slot, null in a
// thread that never stored one.
#pragma once

#include "platform/win_types.h"

inline constexpr DWORD TLS_OUT_OF_INDEXES = 0xFFFFFFFFu;

// A new slot, or TLS_OUT_OF_INDEXES with ERROR_NOT_ENOUGH_MEMORY when the
// system has none left.
DWORD TlsAlloc();
BOOL TlsFree(DWORD index);
// Answers the value with the last error ERROR_SUCCESS; null with
// ERROR_INVALID_PARAMETER for an index that was never allocated.
void* TlsGetValue(DWORD index);
BOOL TlsSetValue(DWORD index, void* value);
