// Threads as waitable handles: a thread's handle is signalled when the thread
// ends and then holds its exit code.
#pragma once

#include "platform/win_types.h"

using LPTHREAD_START_ROUTINE = DWORD (*)(void* argument);

inline constexpr DWORD CREATE_SUSPENDED = 0x4;
inline constexpr DWORD STILL_ACTIVE = 259;

// Starts entry(argument) on a new thread and answers its handle (null on
// failure). With CREATE_SUSPENDED the thread waits for ResumeThread before it
// runs entry. threadId, when given, receives the new thread's identifier.
HANDLE CreateThread(void* security, SIZE_T stackSize, LPTHREAD_START_ROUTINE entry, void* argument, DWORD flags,
                    DWORD* threadId);

// Lowers the suspend count of a thread created suspended and lets it run when
// it reaches 0. Answers the count before the call, (DWORD)-1 on failure.
// Only the start gate is supported: a running thread cannot be suspended.
DWORD ResumeThread(HANDLE thread);

// STILL_ACTIVE while the thread runs, its exit code afterwards.
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);

// The identifier of the thread a handle designates (0 on failure).
DWORD GetThreadId(HANDLE thread);

// Ends the calling thread with the exit code; the stack unwinds.
[[noreturn]] void ExitThread(DWORD exitCode);

DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();

// INFINITE sleeps for ever.
void Sleep(DWORD milliseconds);
