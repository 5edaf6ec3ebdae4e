// Thread states: the registry of every thread's queue, the thread's end, the
// message clock, and the one way a thread sleeps (epoll over its eventfd,
// its timerfd and its watched descriptors).
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <unordered_map>

#include "platform/process_wide/state.h"

namespace ztproc {
namespace {

thread_local DWORD t_error = 0;

std::atomic<zt_platform::MessageClock*> g_clock{nullptr};

std::mutex& threadsLock() {
    static auto* m = new std::mutex;  // lives as long as threads may call in
    return *m;
}
std::unordered_map<DWORD, std::shared_ptr<ThreadState>>& threads() {
    static auto* t = new std::unordered_map<DWORD, std::shared_ptr<ThreadState>>;
    return *t;
}

void closeDescriptorsLocked(ThreadState& q) {
    for (int* fd : {&q.epollFd, &q.eventFd, &q.timerFd}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

// What a thread does last: its windows, timers, hooks and watches go, and
// whoever still waits for it is answered.
void endThread(const std::shared_ptr<ThreadState>& q) {
    {
        std::lock_guard<std::mutex> g(threadsLock());
        auto it = threads().find(q->threadId);
        if (it != threads().end() && it->second == q) threads().erase(it);
    }
    std::deque<std::shared_ptr<SentMessage>> pending;
    std::vector<std::shared_ptr<Hook>> hooks;
    {
        QueueGuard g(q->lock);
        q->alive = false;
        pending.swap(q->sent);
        q->sentWaiting.store(0);
        q->posted.clear();
        q->timers.clear();
        for (auto& chain : q->hooks) {
            hooks.insert(hooks.end(), chain.begin(), chain.end());
            chain.clear();
        }
    }
    for (auto& s : pending) reply(*s, 0, true);
    forgetHooks(hooks);
    forgetThreadWindows(*q);
    forgetWatchesOf(q.get(), nullptr);
    q->taken.clear();
    q->takenCount.store(0);
    QueueGuard g(q->lock);
    closeDescriptorsLocked(*q);
}

// Set once the thread's end began: calls after it (from other thread-local
// destructors) get a state that nobody serves and that is not registered,
// so the thread's identifier stays free for the next thread that gets it.
thread_local bool t_ended = false;

struct Holder {
    std::shared_ptr<ThreadState> state;
    ~Holder() {
        t_ended = true;
        if (std::shared_ptr<ThreadState> s = std::move(state)) endThread(s);
    }
};
thread_local Holder t_holder;

std::shared_ptr<ThreadState> adopt() {
    const DWORD id = currentThreadId();
    std::shared_ptr<ThreadState> q;
    {
        std::lock_guard<std::mutex> g(threadsLock());
        auto& slot = threads()[id];
        if (!slot) slot = std::make_shared<ThreadState>(id);
        q = slot;
    }
    t_holder.state = q;
    return q;
}

}  // namespace

void setError(DWORD code) { t_error = code; }

DWORD takeError() {
    const DWORD e = t_error;
    t_error = 0;
    return e;
}

DWORD currentThreadId() {
    thread_local const DWORD id = static_cast<DWORD>(::syscall(SYS_gettid));
    return id;
}

std::uint64_t nowMs() {
    if (zt_platform::MessageClock* c = g_clock.load(std::memory_order_acquire)) return c->nowMs();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now().time_since_epoch()).count());
}

std::uint64_t dueBaseMs() {
    if (zt_platform::MessageClock* c = g_clock.load(std::memory_order_acquire)) return c->nowMs();
    return static_cast<std::uint64_t>(
        std::chrono::ceil<std::chrono::milliseconds>(SteadyClock::now().time_since_epoch()).count());
}

std::uint64_t tickMs() {
    if (zt_platform::MessageClock* c = g_clock.load(std::memory_order_acquire)) return c->nowMs();
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
}

bool clockIsManual() { return g_clock.load(std::memory_order_acquire) != nullptr; }

void setClock(zt_platform::MessageClock* clock) {
    g_clock.store(clock, std::memory_order_release);
    clockAdvanced();
}

void clockAdvanced() {
    std::lock_guard<std::mutex> g(threadsLock());
    for (auto& [id, q] : threads()) {
        QueueGuard l(q->lock);
        wakeLocked(*q);
    }
}

ThreadState& self() {
    if (!t_ended && t_holder.state) return *t_holder.state;
    return *selfShared();
}

std::shared_ptr<ThreadState> selfShared() {
    if (!t_ended && t_holder.state) return t_holder.state;
    if (t_ended) {
        static thread_local std::shared_ptr<ThreadState> orphan;
        if (!orphan) {
            orphan = std::make_shared<ThreadState>(currentThreadId());
            orphan->alive = false;
        }
        return orphan;
    }
    return adopt();
}

std::shared_ptr<ThreadState> stateFor(DWORD threadId) {
    if (threadId == currentThreadId()) return selfShared();
    std::lock_guard<std::mutex> g(threadsLock());
    auto& slot = threads()[threadId];
    if (!slot) slot = std::make_shared<ThreadState>(threadId);
    return slot;
}

std::shared_ptr<ThreadState> stateOf(DWORD threadId) {
    std::lock_guard<std::mutex> g(threadsLock());
    auto it = threads().find(threadId);
    return it == threads().end() ? nullptr : it->second;
}

bool ensureDescriptorsLocked(ThreadState& q) {
    if (q.epollFd >= 0) return true;
    q.eventFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    q.timerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    q.epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    bool ok = q.eventFd >= 0 && q.timerFd >= 0 && q.epollFd >= 0;
    if (ok) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u64 = kEventTag;
        ok = ::epoll_ctl(q.epollFd, EPOLL_CTL_ADD, q.eventFd, &e) == 0;
        e.data.u64 = kTimerTag;
        ok = ok && ::epoll_ctl(q.epollFd, EPOLL_CTL_ADD, q.timerFd, &e) == 0;
    }
    if (!ok) {
        setError(errno == EMFILE || errno == ENFILE ? ERROR_TOO_MANY_OPEN_FILES : ERROR_NOT_ENOUGH_MEMORY);
        closeDescriptorsLocked(q);
    }
    q.timerArmedMs = 0;
    return ok;
}

void wakeLocked(ThreadState& q) {
    if (!q.sleeping || q.wakeWritten || q.eventFd < 0) return;
    const std::uint64_t one = 1;
    // Cannot fail short of a counter at its maximum, which one write per
    // sleep never reaches.
    [[maybe_unused]] const ssize_t n = ::write(q.eventFd, &one, sizeof one);
    q.wakeWritten = true;
}

namespace {

// Handles what one epoll_wait answered, on q's thread without its lock.
void takeEvents(ThreadState& q, const epoll_event* events, int count) {
    std::uint64_t watches[16];
    std::uint32_t seen[16];
    int n = 0;
    for (int i = 0; i < count; ++i) {
        const std::uint64_t tag = events[i].data.u64;
        if (tag == kEventTag || tag == kTimerTag) {
            int fd;
            {
                QueueGuard g(q.lock);
                fd = tag == kEventTag ? q.eventFd : q.timerFd;
                if (tag == kTimerTag) q.timerArmedMs = 0;  // an absolute one-shot: spent
            }
            std::uint64_t drained;
            if (fd >= 0 && ::read(fd, &drained, sizeof drained) < 0) {
                // Nothing to take: another look already drained it.
            }
        } else if (n < 16) {
            watches[n] = tag;
            seen[n++] = events[i].events;
        }
    }
    for (int i = 0; i < n; ++i) runWatch(watches[i], seen[i]);
}

}  // namespace

void block(ThreadState& q, QueueLock& lk, std::optional<SteadyClock::time_point> deadline,
           std::optional<std::uint64_t> wakeAtMs) {
    if (!ensureDescriptorsLocked(q)) {
        // Without descriptors the thread cannot sleep on its queue; it looks
        // again shortly rather than spin.
        lk.unlock();
        ::usleep(1000);
        lk.lock();
        return;
    }
    // The timerfd carries the earliest due timer on the steady clock; a
    // test's clock wakes the thread itself when it moves.
    const std::uint64_t want = (wakeAtMs && !clockIsManual()) ? (*wakeAtMs ? *wakeAtMs : 1) : 0;
    if (want != q.timerArmedMs) {
        itimerspec spec{};
        spec.it_value.tv_sec = static_cast<time_t>(want / 1000);
        spec.it_value.tv_nsec = static_cast<long>(want % 1000) * 1000000L;
        if (::timerfd_settime(q.timerFd, want ? TFD_TIMER_ABSTIME : 0, &spec, nullptr) == 0) q.timerArmedMs = want;
    }
    int timeout = -1;
    if (deadline) {
        const auto left = *deadline - SteadyClock::now();
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        timeout = ms <= 0 ? 0 : (ms > INT_MAX ? INT_MAX : static_cast<int>(ms));
    }
    const int epollFd = q.epollFd;
    q.sleeping = true;
    q.wakeWritten = false;
    lk.unlock();
    epoll_event events[16];
    int n;
    do {
        n = ::epoll_wait(epollFd, events, 16, timeout);
    } while (n < 0 && errno == EINTR && timeout < 0);
    lk.lock();
    q.sleeping = false;
    if (n > 0) {
        lk.unlock();
        takeEvents(q, events, n);
        lk.lock();
    }
}

void pollDescriptors(ThreadState& q) {
    int epollFd;
    {
        QueueGuard g(q.lock);
        epollFd = q.epollFd;
    }
    if (epollFd < 0) return;
    epoll_event events[16];
    const int n = ::epoll_wait(epollFd, events, 16, 0);
    if (n > 0) takeEvents(q, events, n);
}

}  // namespace ztproc
