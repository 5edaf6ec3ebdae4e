// Descriptors watched from a window thread's loop: one-shot epoll entries in
// that thread's epoll set, whose procedures the thread runs when they are
// ready.
#include <sys/epoll.h>

#include <atomic>
#include <cerrno>
#include <unordered_map>

#include "platform/process_wide/state.h"

namespace ztproc {
namespace {

// Ties a file descriptor to the thread that owns a window, so that its procedure runs there.
// watchDescriptor adds the descriptor to the thread's epoll set and the watch to a global table
// under a fresh id; armDescriptor then asks for events, and runWatch turns a reported id back into
// a procedure call. The table is guarded by watchLock, which is taken before a thread's own lock
// wherever both are held. A watch refers to its thread weakly and does not keep it alive.
struct Watch {
    std::weak_ptr<ThreadState> thread;
    HWND window;
    int fd;
    DescriptorReady ready;
    std::uint64_t key;
};

// Zero is also what watchDescriptor returns on failure, so it can never be a valid id.
std::atomic<std::uint64_t> g_nextWatch{2};  // 0 and 1 tag the thread's own descriptors

// Allocated once and never freed, like the table below, so both stay usable while static objects
// are destroyed at exit.
std::mutex& watchLock() {
    static auto* m = new std::mutex;
    return *m;
}
std::unordered_map<std::uint64_t, Watch>& watchTable() {
    static auto* t = new std::unordered_map<std::uint64_t, Watch>;
    return *t;
}

// Under watchLock: takes the watch out of its thread's epoll set.
void dropLocked(const Watch& w) {
    if (std::shared_ptr<ThreadState> q = w.thread.lock()) {
        QueueGuard g(q->lock);
        if (q->epollFd >= 0) ::epoll_ctl(q->epollFd, EPOLL_CTL_DEL, w.fd, nullptr);
        // Balances the increment in watchDescriptor. If the thread state is already gone, there is
        // neither a count nor an epoll set to correct.
        q->watches.fetch_sub(1);
    }
}

}  // namespace

std::uint64_t watchDescriptor(HWND window, int fd, DescriptorReady ready, std::uint64_t key) {
    std::shared_ptr<Window> w = findWindow(window, true);
    if (!w) return 0;
    if (fd < 0 || !ready) {
        setError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::shared_ptr<ThreadState> q = ownerShared(*w);
    const std::uint64_t id = g_nextWatch.fetch_add(1);
    // Held until the table entry exists, so that no other call finds the id registered with epoll
    // but absent from the table.
    std::lock_guard<std::mutex> g(watchLock());
    {
        QueueGuard l(q->lock);
        if (!q->alive) {
            setError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (!ensureDescriptorsLocked(*q)) return 0;
        epoll_event e{};
        // No readiness is asked for yet; that waits for armDescriptor. Errors and hang-ups are
        // reported by epoll unasked.
        e.events = EPOLLONESHOT;
        e.data.u64 = id;
        if (::epoll_ctl(q->epollFd, EPOLL_CTL_ADD, fd, &e) != 0) {
            setError(errno == ENOMEM || errno == ENOSPC ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_HANDLE);
            return 0;
        }
        q->watches.fetch_add(1);
    }
    watchTable()[id] = Watch{q, window, fd, ready, key};
    return id;
}

bool armDescriptor(std::uint64_t watch, std::uint32_t events) {
    std::lock_guard<std::mutex> g(watchLock());
    auto it = watchTable().find(watch);
    if (it == watchTable().end()) return false;
    std::shared_ptr<ThreadState> q = it->second.thread.lock();
    if (!q) return false;
    QueueGuard l(q->lock);
    if (!q->alive || q->epollFd < 0) return false;
    epoll_event e{};
    // One report disarms the entry, so the caller must arm it again after each one to hear more.
    e.events = events | EPOLLONESHOT;
    e.data.u64 = watch;
    // A descriptor that is ready already wakes the thread's epoll_wait.
    return ::epoll_ctl(q->epollFd, EPOLL_CTL_MOD, it->second.fd, &e) == 0;
}

void unwatchDescriptor(std::uint64_t watch) {
    std::lock_guard<std::mutex> g(watchLock());
    auto it = watchTable().find(watch);
    if (it == watchTable().end()) return;
    dropLocked(it->second);
    watchTable().erase(it);
}

void runWatch(std::uint64_t watch, std::uint32_t events) {
    DescriptorReady ready = nullptr;
    std::uint64_t key = 0;
    {
        std::lock_guard<std::mutex> g(watchLock());
        auto it = watchTable().find(watch);
        // An event may have been collected before its watch was removed; its id is then unknown
        // and the event is dropped.
        if (it == watchTable().end()) return;
        ready = it->second.ready;
        key = it->second.key;
    }
    // Called with the lock released, because the procedure may itself arm or remove a watch, and
    // those calls take the same non-recursive mutex.
    ready(key, events);
}

void forgetWatchesOf(const ThreadState* q, HWND window) {
    std::lock_guard<std::mutex> g(watchLock());
    for (auto it = watchTable().begin(); it != watchTable().end();) {
        // With a window given, its watches go; with a null window, all watches of the thread q go.
        const bool match = window ? it->second.window == window : it->second.thread.lock().get() == q;
        if (match) {
            dropLocked(it->second);
            it = watchTable().erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace ztproc
