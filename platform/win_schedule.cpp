// Priorities and processor masks over the kernel's per-task scheduling
// calls, addressed by the thread identifier.
#include "platform/win_schedule.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include "platform/win_error.h"
#include "platform/win_thread.h"

namespace {

// Serves thread priority and processor mask calls by resolving a handle to a kernel task id and
// asking the kernel about that one task. The priority and thread mask calls go through taskOf
// first, which yields 0 with the last error set, so they return their failure value at once. Masks
// pass through readMask and maskOf, which fold a cpu_set_t into one DWORD_PTR. No state is kept
// between calls.
HANDLE const kCurrentThread = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-2));
HANDLE const kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

// The kernel's task id of a thread handle, 0 (last error set) when it has none.
pid_t taskOf(HANDLE thread) {
    // The pseudo handle is a bare constant and is resolved before GetThreadId; it means whichever
    // thread is calling.
    if (thread == kCurrentThread) return static_cast<pid_t>(GetCurrentThreadId());
    const DWORD id = GetThreadId(thread);
    // Callers must stop on 0: the kernel calls would take it as the calling thread.
    if (id == 0) SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<pid_t>(id);
}

struct PriorityNice {
    int priority;
    int nice;
};
// Ordered from weakest to strongest. GetThreadPriority depends on the nice values falling from
// entry to entry.
constexpr PriorityNice kPriorities[] = {
    {THREAD_PRIORITY_IDLE, 19},           {THREAD_PRIORITY_LOWEST, 10},       {THREAD_PRIORITY_BELOW_NORMAL, 5},
    {THREAD_PRIORITY_NORMAL, 0},          {THREAD_PRIORITY_ABOVE_NORMAL, -5}, {THREAD_PRIORITY_HIGHEST, -10},
    {THREAD_PRIORITY_TIME_CRITICAL, -20},
};

DWORD_PTR maskOf(const cpu_set_t& set) {
    DWORD_PTR mask = 0;
    for (unsigned cpu = 0; cpu < sizeof(DWORD_PTR) * 8; ++cpu)
        if (CPU_ISSET(cpu, &set)) mask |= static_cast<DWORD_PTR>(1) << cpu;
    return mask;
}

bool readMask(pid_t task, DWORD_PTR& mask) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(task, sizeof set, &set) != 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    mask = maskOf(set);
    return true;
}

}  // namespace

HANDLE GetCurrentThread() { return kCurrentThread; }
HANDLE GetCurrentProcess() { return kCurrentProcess; }

BOOL SetThreadPriority(HANDLE thread, int priority) {
    const pid_t task = taskOf(thread);
    if (task == 0) return FALSE;
    for (const PriorityNice& p : kPriorities) {
        if (p.priority != priority) continue;
        // On Linux PRIO_PROCESS with a thread's task id changes that thread alone, not the whole
        // process.
        if (setpriority(PRIO_PROCESS, static_cast<id_t>(task), p.nice) != 0) {
            SetLastError(errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        return TRUE;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

int GetThreadPriority(HANDLE thread) {
    const pid_t task = taskOf(thread);
    if (task == 0) return THREAD_PRIORITY_ERROR_RETURN;
    // -1 is also a valid nice value, so only a cleared errno that became set tells a failure.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(task));
    if (nice == -1 && errno != 0) {
        SetLastErrorFromErrno(errno);
        return THREAD_PRIORITY_ERROR_RETURN;
    }
    // The nearest named priority at or below the nice value's strength.
    int best = THREAD_PRIORITY_IDLE;
    // The last entry that still satisfies the test wins: nice 3 passes 19, 10 and 5 but not 0,
    // giving THREAD_PRIORITY_BELOW_NORMAL.
    for (const PriorityNice& p : kPriorities)
        if (nice <= p.nice) best = p.priority;
    return best;
}

DWORD_PTR SetThreadAffinityMask(HANDLE thread, DWORD_PTR mask) {
    const pid_t task = taskOf(thread);
    if (task == 0) return 0;
    DWORD_PTR previous = 0;
    // Read before the change, because the old mask is the answer; if it cannot be read, the
    // affinity stays as it was.
    if (!readMask(task, previous)) return 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    // Bit n selects processor n: mask 0x5 selects processors 0 and 2.
    for (unsigned cpu = 0; cpu < sizeof(DWORD_PTR) * 8; ++cpu)
        if (mask & (static_cast<DWORD_PTR>(1) << cpu)) CPU_SET(cpu, &set);
    if (mask == 0 || sched_setaffinity(task, sizeof set, &set) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return previous;
}

DWORD_PTR GetThreadAffinityMask(HANDLE thread) {
    const pid_t task = taskOf(thread);
    DWORD_PTR mask = 0;
    if (task == 0 || !readMask(task, mask)) return 0;
    return mask;
}

BOOL GetProcessAffinityMask(HANDLE process, DWORD_PTR* processMask, DWORD_PTR* systemMask) {
    if (process != kCurrentProcess && reinterpret_cast<std::uintptr_t>(process) != GetCurrentProcessId()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!processMask || !systemMask) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The process's own mask is the main thread's; the system's every
    // processor that is online.
    DWORD_PTR mask = 0;
    if (!readMask(static_cast<pid_t>(GetCurrentProcessId()), mask)) return FALSE;
    // Four online processors give 0xF. Adding the process's mask below keeps it a subset of the
    // system mask, even when sysconf fails and the loop sets nothing.
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    DWORD_PTR system = 0;
    for (long cpu = 0; cpu < online && cpu < static_cast<long>(sizeof(DWORD_PTR) * 8); ++cpu)
        system |= static_cast<DWORD_PTR>(1) << cpu;
    *processMask = mask;
    *systemMask = system | mask;
    return TRUE;
}

DWORD SuspendThread(HANDLE) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return static_cast<DWORD>(-1);
}

BOOL TerminateThread(HANDLE, DWORD) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
}
