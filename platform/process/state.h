// Internal to libztprocess.so: the state behind windows, queues, timers,
// hooks and watched descriptors, and the helpers its sources share.
//
// Locks, and the only orders in which two are ever held:
//   watchLock -> a thread's lock;
//   threadsLock -> a thread's lock (clockAdvanced).
// windowsLock, classLock and hookLock are each held alone. No lock is held
// while a window, hook, timer or descriptor procedure runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/process_api.h"
#include "platform/win_error.h"
#include "platform/win_sync.h"  // INFINITE

namespace ztproc {

using SteadyClock = std::chrono::steady_clock;

// Leaves the error for takeError (the calling thread's, until taken).
void setError(DWORD code);
DWORD currentThreadId();
// The message clock now.
std::uint64_t nowMs();
// Where due times count from: now, rounded up on the steady clock, so that
// no timer fires early.
std::uint64_t dueBaseMs();
// Whether a test's clock stands in for the steady clock.
bool clockIsManual();

struct ThreadState;

// A message one thread sends to a window of another and waits for.
struct SentMessage {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    std::shared_ptr<ThreadState> sender;
    // Under sender->lock.
    LRESULT result = 0;
    bool done = false;
    bool failed = false;  // the window or its thread was gone
};

struct Timer {
    HWND hwnd;
    UINT_PTR id;
    UINT intervalMs;
    std::uint64_t dueMs;
    TIMERPROC procedure;
};

struct Hook {
    HHOOK handle;
    int kind;  // index: 0 WH_CALLWNDPROC, 1 WH_CALLWNDPROCRET
    DWORD threadId;
    HOOKPROC procedure;
    std::weak_ptr<ThreadState> thread;
};

// One thread's queue, timers and hooks. Made by the thread itself on its
// first call, or by another thread that installs a hook for it first (the
// thread adopts it then). Lives on in windows and sent messages that still
// point to it after the thread ended (alive false).
struct ThreadState {
    explicit ThreadState(DWORD id) : threadId(id) {}
    ThreadState(const ThreadState&) = delete;
    ThreadState& operator=(const ThreadState&) = delete;

    const DWORD threadId;
    std::mutex lock;

    // Under lock.
    std::deque<MSG> posted;
    std::uint64_t postedCount = 0;  // posts ever made: what WaitMessage calls new
    std::deque<std::shared_ptr<SentMessage>> sent;
    bool quit = false;
    int quitCode = 0;
    std::uint64_t quitCount = 0;
    std::vector<Timer> timers;
    std::vector<std::shared_ptr<Hook>> hooks[2];  // latest first
    bool alive = true;
    bool sleeping = false;     // the thread is blocked, or about to, in block()
    bool wakeWritten = false;  // eventFd was written since it went to sleep
    int eventFd = -1;          // wakes the thread
    int timerFd = -1;          // its earliest due timer on the steady clock
    int epollFd = -1;          // both, and the watched descriptors
    std::uint64_t timerArmedMs = 0;  // what timerFd is set to, 0 for nothing
    int watches = 0;

    // The thread's own, no lock.
    std::vector<SentMessage*> serving;  // being processed; null for a message of its own
    std::uint64_t seenPosted = 0;       // as the last GetMessage/PeekMessage found them
    std::uint64_t seenQuit = 0;
    std::uint64_t seenAtMs = 0;
};

// The calling thread's state, made on first use.
ThreadState& self();
std::shared_ptr<ThreadState> selfShared();
// The state of a thread of this process, made when it has none yet; null
// when the thread is ending.
std::shared_ptr<ThreadState> stateFor(DWORD threadId);
// The state of a thread that has one, or null.
std::shared_ptr<ThreadState> stateOf(DWORD threadId);

// Under q.lock: makes q's descriptors on first need (false with the error
// left when the system refuses).
bool ensureDescriptorsLocked(ThreadState& q);
// Under q.lock: wakes q's thread when it is blocked.
void wakeLocked(ThreadState& q);
// On q's own thread under q.lock (lk), which it gives up while blocked:
// sleeps until woken, until `deadline` (steady clock), until `wakeAtMs` on
// the message clock, or until a watched descriptor is ready (whose procedure
// it then runs). Callers look at their conditions again afterwards.
void block(ThreadState& q, std::unique_lock<std::mutex>& lk, std::optional<SteadyClock::time_point> deadline,
           std::optional<std::uint64_t> wakeAtMs);
// On q's own thread without its lock: runs the procedures of watched
// descriptors that are ready, without waiting.
void pollDescriptors(ThreadState& q);

// Windows.
struct Window;
// The window of a handle, or null (with ERROR_INVALID_WINDOW_HANDLE when
// `report`); procedure, when given, gets its window procedure.
std::shared_ptr<Window> findWindow(HWND window, bool report, WNDPROC* procedure = nullptr);
ThreadState& ownerOf(const Window& window);
std::shared_ptr<ThreadState> ownerShared(const Window& window);
// Calls the procedure of a window of the calling thread for a sent message,
// with the thread's hooks around it.
LRESULT callSent(const std::shared_ptr<Window>& window, UINT message, WPARAM wParam, LPARAM lParam,
                 bool fromThisThread);
// At a thread's end: its windows go without messages.
void forgetThreadWindows(ThreadState& q);

// Messages.
// Posts into q; limit applies the queue's limit.
BOOL postTo(ThreadState& q, HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool limit,
            DWORD deadError);
// On q's own thread: takes what belongs to a window going away.
void purgeWindow(ThreadState& q, HWND window);
// Ends a sent message; its sender goes on.
void reply(SentMessage& sent, LRESULT result, bool failed);

// Hooks.
void callHooks(ThreadState& q, int kindIndex, WPARAM fromThisThread, LPARAM record);
bool hooksActive(int kindIndex);
void forgetHooks(const std::vector<std::shared_ptr<Hook>>& hooks);

// Watched descriptors.
void runWatch(std::uint64_t watch, std::uint32_t events);
void forgetWatchesOf(const ThreadState* q, HWND window);

// The epoll tags of a thread's own descriptors; watches count from 2.
inline constexpr std::uint64_t kEventTag = 0;
inline constexpr std::uint64_t kTimerTag = 1;

}  // namespace ztproc
