// The computer's names (GetComputerNameExW). Only the DNS host name is
// known here: the kernel's node name.
#pragma once

#include "platform/win_files.h"

inline constexpr int ComputerNameDnsHostname = 1;

// size: in units with the terminator; on success the count without it.
// A buffer too small fails with ERROR_MORE_DATA and *size set to the need.
BOOL GetComputerNameExW(int format, WCHAR* buffer, DWORD* size);
