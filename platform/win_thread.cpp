// Threads over POSIX threads, entered in the handle table as kernel objects.
#include "platform/win_thread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>

#include "platform/kernel_object_internal.h"
#include "platform/win_error.h"
#include "platform/win_sync.h"

namespace pf {
namespace {

// The state behind a thread's handle, shared by the running thread and the handle's users. entry
// and argument are set before the thread starts and not changed later; the other fields are read
// and written under engineLock() from then on.
struct Thread final : KernelObject {
    Thread() : KernelObject(ObjectKind::Thread) {}
    // finished is never reset, so the handle of an ended thread stays signalled.
    bool signaled(SteadyClock::time_point) override { return finished; }

    LPTHREAD_START_ROUTINE entry = nullptr;
    void* argument = nullptr;
    DWORD id = 0;
    bool idKnown = false;
    DWORD suspendCount = 0;
    bool finished = false;
    DWORD exitCode = STILL_ACTIVE;
    std::condition_variable stateChanged;  // id published, suspend count lowered
};

// Written by ExitThread and read by Finish on the same thread, so no lock is needed. The flag
// tells ExitThread from a plain return, whatever the code.
thread_local DWORD t_exitCode = 0;
thread_local bool t_exitRequested = false;

void* trampoline(void* raw) {
    // The thread keeps its object alive; the handle may be closed meanwhile.
    std::shared_ptr<Thread> self(*static_cast<std::shared_ptr<Thread>*>(raw));
    delete static_cast<std::shared_ptr<Thread>*>(raw);
    {
        std::unique_lock<std::mutex> lock(engineLock());
        // The identifier must be published before the suspend wait. CreateThread blocks until
        // idKnown is set, so in the other order a thread created suspended would hang its creator,
        // which has no handle yet to resume it with.
        self->id = GetCurrentThreadId();
        self->idKnown = true;
        self->stateChanged.notify_all();
        self->stateChanged.wait(lock, [&] { return self->suspendCount == 0; });
    }
    // Marks the thread ended however it leaves: by returning or by ExitThread,
    // whose forced unwind runs this destructor.
    struct Finish {
        Thread& thread;
        DWORD code = 0;
        ~Finish() {
            // Declared before the lock and so destroyed after it: the lock is already released
            // when the list goes away.
            WakeList wake;
            std::lock_guard<std::mutex> lock(engineLock());
            thread.exitCode = t_exitRequested ? t_exitCode : code;
            thread.finished = true;
            thread.wakeAll(wake);
        }
    } finish{*self};
    finish.code = self->entry(self->argument);
    return nullptr;
}

}  // namespace
}  // namespace pf

using namespace pf;

HANDLE CreateThread(void*, SIZE_T stackSize, LPTHREAD_START_ROUTINE entry, void* argument, DWORD flags,
                    DWORD* threadId) {
    if (!entry) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto thread = std::make_shared<Thread>();
    thread->entry = entry;
    thread->argument = argument;
    thread->suspendCount = (flags & CREATE_SUSPENDED) ? 1 : 0;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Nobody joins the thread; its end and exit code are reported through the Thread object
    // instead.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // Zero keeps the default stack size; a small request such as 4096 is raised to 65536.
    if (stackSize) pthread_attr_setstacksize(&attr, stackSize < 65536 ? 65536 : stackSize);
    // pthread_create passes a single raw pointer, so the reference travels in a heap cell. The
    // trampoline copies and deletes it; if no thread was started, the failure branch below does.
    auto* start = new std::shared_ptr<Thread>(thread);
    pthread_t pt;
    const int rc = pthread_create(&pt, &attr, trampoline, start);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete start;
        // pthread_create returns its error code rather than setting errno.
        SetLastErrorFromErrno(rc);
        return nullptr;
    }
    std::unique_lock<std::mutex> lock(engineLock());
    // The identifier is known only inside the thread; it publishes it first.
    thread->stateChanged.wait(lock, [&] { return thread->idKnown; });
    if (threadId) *threadId = thread->id;
    // The thread may already have ended by now; the local reference keeps the object, and the
    // handle is then signalled from the start.
    return insertHandleLocked(thread);
}

DWORD ResumeThread(HANDLE handle) {
    std::lock_guard<std::mutex> lock(engineLock());
    auto thread = lookupKindLocked<Thread>(handle, ObjectKind::Thread);
    if (!thread) return static_cast<DWORD>(-1);
    const DWORD previous = thread->suspendCount;
    // The test for 0 keeps the count from wrapping. For a thread created suspended the first call
    // answers 1 and opens the gate; further calls answer 0 and change nothing.
    if (previous > 0 && --thread->suspendCount == 0) thread->stateChanged.notify_all();
    return previous;
}

BOOL GetExitCodeThread(HANDLE handle, DWORD* exitCode) {
    std::lock_guard<std::mutex> lock(engineLock());
    auto thread = lookupKindLocked<Thread>(handle, ObjectKind::Thread);
    if (!thread || !exitCode) {
        if (thread) SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *exitCode = thread->exitCode;
    return TRUE;
}

DWORD GetThreadId(HANDLE handle) {
    std::lock_guard<std::mutex> lock(engineLock());
    auto thread = lookupKindLocked<Thread>(handle, ObjectKind::Thread);
    // CreateThread inserts the handle only after the identifier is known, so a thread found here
    // has its id set.
    return thread ? thread->id : 0;
}

void ExitThread(DWORD exitCode) {
    t_exitCode = exitCode;
    t_exitRequested = true;
    pthread_exit(nullptr);
}

DWORD GetCurrentThreadId() {
    thread_local const DWORD id = static_cast<DWORD>(syscall(SYS_gettid));
    return id;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

void Sleep(DWORD milliseconds) {
    while (milliseconds == INFINITE) pause();
    timespec ts{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    // When a signal interrupts it, nanosleep stores the time left in ts, so the next turn sleeps
    // only the remainder.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}
