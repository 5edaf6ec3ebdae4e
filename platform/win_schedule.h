// Scheduling of threads: priorities, processor masks, and the pseudo handles
// of the calling thread and process. A thread handle is one that CreateThread
// answered, or the pseudo handle of the calling thread.
#pragma once

#include "platform/win_types.h"

inline constexpr int THREAD_PRIORITY_IDLE = -15;
inline constexpr int THREAD_PRIORITY_LOWEST = -2;
inline constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
inline constexpr int THREAD_PRIORITY_NORMAL = 0;
inline constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
inline constexpr int THREAD_PRIORITY_HIGHEST = 2;
inline constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
inline constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

// Pseudo handles: valid only in the calling thread, never closed.
HANDLE GetCurrentThread();
HANDLE GetCurrentProcess();

// Priorities become nice values of the thread; raising one above normal needs
// the right to do so (ERROR_ACCESS_DENIED otherwise). Any value outside the
// seven above is ERROR_INVALID_PARAMETER.
BOOL SetThreadPriority(HANDLE thread, int priority);
// THREAD_PRIORITY_ERROR_RETURN on failure.
int GetThreadPriority(HANDLE thread);

// Answers the previous mask, 0 on failure (a mask naming no processor of this
// machine is ERROR_INVALID_PARAMETER).
DWORD_PTR SetThreadAffinityMask(HANDLE thread, DWORD_PTR mask);
// The calling thread's mask now; 0 on failure.
DWORD_PTR GetThreadAffinityMask(HANDLE thread);
// Only the calling process (its pseudo handle) can be asked.
BOOL GetProcessAffinityMask(HANDLE process, DWORD_PTR* processMask, DWORD_PTR* systemMask);

// A running thread cannot be stopped or ended from outside here without
// leaving the locks it holds taken: both fail with ERROR_NOT_SUPPORTED.
DWORD SuspendThread(HANDLE thread);
BOOL TerminateThread(HANDLE thread, DWORD exitCode);
