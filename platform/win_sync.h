// Kernel objects and waits: one handle table and one wait engine for events
// (manual and auto reset), semaphores, waitable timers and threads
// (win_thread.h). Handles are small multiples of 4, never null and never
// INVALID_HANDLE_VALUE; they are valid within the module that made them.
#pragma once

#include "platform/win_types.h"

inline constexpr DWORD INFINITE = 0xFFFFFFFFu;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_ABANDONED_0 = 0x80;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// Events. A name makes the event findable by later creations in the same
// module: they get a new handle to the same event and the last error
// ERROR_ALREADY_EXISTS (their arguments are then ignored). A name held by an
// object of another kind fails with ERROR_INVALID_HANDLE.
HANDLE CreateEventA(void* security, BOOL manualReset, BOOL initialState, const char* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Semaphores: 0 <= initial <= maximum and maximum > 0, else
// ERROR_INVALID_PARAMETER. A release that would pass the maximum fails with
// ERROR_TOO_MANY_POSTS and changes nothing.
HANDLE CreateSemaphoreA(void* security, LONG initialCount, LONG maximumCount, const char* name);
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount);

// Waitable timers. A negative due time is relative (100-ns units), a positive
// or zero one an absolute system time (FILETIME units; 0 and any past time fire
// at once). The period is in milliseconds, 0 for once. Setting the timer
// clears its signal; cancelling stops it but leaves the signal as it is.
// Completion routines are not supported (ERROR_NOT_SUPPORTED).
HANDLE CreateWaitableTimerA(void* security, BOOL manualReset, const char* name);
BOOL SetWaitableTimer(HANDLE timer, const LARGE_INTEGER* dueTime, LONG periodMs, void* completionRoutine,
                      void* completionArg, BOOL resume);
BOOL CancelWaitableTimer(HANDLE timer);

// Waits. Wait-any answers WAIT_OBJECT_0 + the lowest index of a signalled
// handle and consumes only that object's signal; wait-all answers
// WAIT_OBJECT_0 once every handle is signalled at the same moment and only
// then consumes them all. At most MAXIMUM_WAIT_OBJECTS handles, at least one,
// no handle twice in a wait-all (ERROR_INVALID_PARAMETER); an unknown handle
// gives ERROR_INVALID_HANDLE. WAIT_TIMEOUT when the milliseconds run out
// (INFINITE: never, 0: poll).
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// Closes a handle; the object lives on while other handles or waits hold it.
BOOL CloseHandle(HANDLE handle);
