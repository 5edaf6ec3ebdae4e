// Internal to libztprocess.so: the state behind windows, queues, timers,
// hooks and watched descriptors, and the helpers its sources share.
//
// Locks, and the only orders in which two are ever held:
//   watchLock -> a thread's lock;
//   threadsLock -> a thread's lock (clockAdvanced).
// windowsLock, classLock and hookLock are each held alone. No lock is held
// while a window, hook, timer or descriptor procedure runs.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/process_wide/process_api.h"
#include "platform/win_error.h"
#include "platform/win_sync.h"  // INFINITE

namespace ztproc {

using SteadyClock = std::chrono::steady_clock;

// Leaves the error for takeError (the calling thread's, until taken).
void setError(DWORD code);
DWORD currentThreadId();
// The message clock now.
std::uint64_t nowMs();
// The same at the system tick's resolution, cheaper: for message times.
std::uint64_t tickMs();
// Where due times count from: now, rounded up on the steady clock, so that
// no timer fires early.
std::uint64_t dueBaseMs();
// Whether a test's clock stands in for the steady clock.
bool clockIsManual();

// Where the pointer is, in screen coordinates (input.cpp): what MSG::pt
// tells. Lock-free.
POINT cursorPoint();

struct ThreadState;

// A queue of messages that keeps its storage, so that once a queue has grown
// to its usual size posting and taking allocate nothing. A ring of a power
// of two slots; storage beyond 4096 slots is given back once it is empty.
class MessageRing {
public:
    bool empty() const { return m_count == 0; }
    std::size_t size() const { return m_count; }
    MSG& operator[](std::size_t i) { return m_slots[(m_head + i) & (m_slots.size() - 1)]; }
    void push_back(const MSG& m) {
        if (m_count == m_slots.size()) grow();
        m_slots[(m_head + m_count) & (m_slots.size() - 1)] = m;
        ++m_count;
    }
    void pop_front() {
        m_head = (m_head + 1) & (m_slots.size() - 1);
        if (--m_count == 0) clear();
    }
    void erase(std::size_t i) {
        for (std::size_t j = i; j + 1 < m_count; ++j) (*this)[j] = (*this)[j + 1];
        if (--m_count == 0) clear();
    }
    template <class Predicate>
    void removeIf(Predicate p) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < m_count; ++i)
            if (!p((*this)[i])) (*this)[kept++] = (*this)[i];
        m_count = kept;
        if (m_count == 0) clear();
    }
    void clear() {
        m_head = m_count = 0;
        if (m_slots.size() > 4096) std::vector<MSG>().swap(m_slots);
    }
    // Moves every message of `from` behind this ring's own.
    void takeAll(MessageRing& from) {
        if (empty()) {
            std::swap(m_slots, from.m_slots);
            std::swap(m_head, from.m_head);
            std::swap(m_count, from.m_count);
        } else {
            for (std::size_t i = 0; i < from.m_count; ++i) push_back(from[i]);
        }
        from.clear();
    }

private:
    void grow() {
        std::vector<MSG> bigger(m_slots.empty() ? 16 : 2 * m_slots.size());
        for (std::size_t i = 0; i < m_count; ++i) bigger[i] = (*this)[i];
        m_slots.swap(bigger);
        m_head = 0;
    }
    std::vector<MSG> m_slots;
    std::size_t m_head = 0;
    std::size_t m_count = 0;
};

// The lock of a thread's queue: a mutex that spins a little before it
// sleeps, since its holders keep it for a few instructions and a posting
// thread that had to sleep on it would cost the owner a system call to wake.
class QueueMutex {
public:
    QueueMutex() {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
        pthread_mutex_init(&m_mutex, &attr);
        pthread_mutexattr_destroy(&attr);
    }
    ~QueueMutex() { pthread_mutex_destroy(&m_mutex); }
    QueueMutex(const QueueMutex&) = delete;
    QueueMutex& operator=(const QueueMutex&) = delete;
    void lock() { pthread_mutex_lock(&m_mutex); }
    void unlock() { pthread_mutex_unlock(&m_mutex); }
    bool try_lock() { return pthread_mutex_trylock(&m_mutex) == 0; }

private:
    pthread_mutex_t m_mutex;
};
using QueueLock = std::unique_lock<QueueMutex>;
using QueueGuard = std::lock_guard<QueueMutex>;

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

// A window of the thread that has something to paint: its update region
// in client coordinates (disjoint, never empty while listed), and whether
// BeginPaint is to erase first.
struct PaintEntry {
    HWND hwnd;
    std::vector<RECT> region;
    bool erase = false;
};

struct Hook {
    HHOOK handle;
    int kind;  // index: 0 WH_CALLWNDPROC, 1 WH_CALLWNDPROCRET
    HOOKPROC procedure;
    std::weak_ptr<ThreadState> thread;
};

// One thread's queue, timers and hooks. Made by the thread itself on its
// first call, or by another thread that installs a hook for it first (the
// thread adopts it then). Lives on in windows and sent messages that still
// point to it after the thread ended (alive false).
//
// The fields fall in three groups, each on cache lines of its own, so that
// a thread posting at a high rate and the owner taking the messages do not
// keep stealing each other's lines: what the posting threads write, what
// others read and seldom write, and what only the owner touches.
struct ThreadState {
    explicit ThreadState(DWORD id) : threadId(id) {}
    ThreadState(const ThreadState&) = delete;
    ThreadState& operator=(const ThreadState&) = delete;

    const DWORD threadId;

    alignas(64) QueueMutex lock;
    // Under lock.
    MessageRing posted;
    std::uint64_t postedCount = 0;  // posts ever made: what WaitMessage calls new
    std::deque<std::shared_ptr<SentMessage>> sent;
    bool quit = false;
    int quitCode = 0;
    std::uint64_t quitCount = 0;
    std::vector<Timer> timers;
    std::vector<PaintEntry> paints;               // in the order the windows became invalid
    std::vector<std::shared_ptr<Hook>> hooks[2];  // latest first
    bool alive = true;
    bool sleeping = false;           // the thread is blocked, or about to, in block()
    bool wakeWritten = false;        // eventFd was written since it went to sleep
    int eventFd = -1;                // wakes the thread
    int timerFd = -1;                // its earliest due timer on the steady clock
    int epollFd = -1;                // both, and the watched descriptors
    std::uint64_t timerArmedMs = 0;  // what timerFd is set to, 0 for nothing

    // Read without the lock.
    alignas(64) std::atomic<int> sentWaiting{0};  // sent.size()
    // How many posted messages the owner holds in taken, as of its last move
    // or its last emptying: what the queue's limit counts besides posted.
    std::atomic<std::size_t> takenCount{0};
    std::atomic<int> watches{0};  // a look costs nothing while there are none

    // The thread's own, no lock.
    alignas(64) MessageRing taken;      // posted messages moved out in one go; older than anything in posted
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
void block(ThreadState& q, QueueLock& lk, std::optional<SteadyClock::time_point> deadline,
           std::optional<std::uint64_t> wakeAtMs);
// On q's own thread without its lock: runs the procedures of watched
// descriptors that are ready, without waiting.
void pollDescriptors(ThreadState& q);

// Windows.
struct Window;
// The window of a handle, or null (with ERROR_INVALID_WINDOW_HANDLE when
// `report`); procedure, when given, gets its window procedure.
std::shared_ptr<Window> findWindow(HWND window, bool report, WNDPROC* procedure = nullptr);
// The same without taking a reference: the window stays valid until this
// thread's next lookup (so not across a window procedure).
Window* findWindowHere(HWND window, bool report, WNDPROC* procedure = nullptr);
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
BOOL postTo(ThreadState& q, HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool limit, DWORD deadError);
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
