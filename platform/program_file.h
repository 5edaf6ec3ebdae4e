// The file of the running program, as Windows answers GetModuleFileName for
// the process itself: also inside a shared object, which answers for its own
// file through GetModuleFileNameA (win_library.h).
#pragma once

#include "platform/win_types.h"

// The program's full path, cut to size - 1 characters and terminated.
// Answers the length written, 0 on failure (with the error set).
DWORD GetProgramFileNameA(char* buffer, DWORD size);
