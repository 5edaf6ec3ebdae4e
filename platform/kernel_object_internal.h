// Internal to the platform layer: the handle table and the wait engine that
// win_sync.cpp and win_thread.cpp share. Every field of a KernelObject below
// the engine lock is read and written only with that lock held.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/win_types.h"

namespace pf {

using SteadyClock = std::chrono::steady_clock;

enum class ObjectKind { Event, Semaphore, Timer, Thread, Token };

// One blocked wait; it sits on the waiter list of every object it waits on.
// A waker bumps `wakeups` and wakes the futex on it after giving back the
// engine lock, so the woken thread does not run into a held lock. Wakers hold
// the Waiter by a shared pointer, so a wait may end and go while a waker is
// still between those two steps.
struct Waiter {
    std::atomic<std::uint32_t> wakeups{0};
};

// Waiters to wake once the engine lock is given back.
class WakeList {
public:
    WakeList() = default;
    WakeList(const WakeList&) = delete;
    WakeList& operator=(const WakeList&) = delete;
    ~WakeList() { run(); }

    // Under the engine lock.
    void add(const std::shared_ptr<Waiter>& w) {
        if (count_ < kInline)
            inline_[count_++] = w;
        else
            overflow_.push_back(w);
    }
    // Without the engine lock.
    void run();

private:
    static constexpr std::size_t kInline = 4;
    std::shared_ptr<Waiter> inline_[kInline];
    std::size_t count_ = 0;
    std::vector<std::shared_ptr<Waiter>> overflow_;
};

struct KernelObject {
    explicit KernelObject(ObjectKind k) : kind(k) {}
    virtual ~KernelObject() = default;

    // Whether a wait would be satisfied now. Timers update their state here.
    virtual bool signaled(SteadyClock::time_point now) = 0;
    // Takes the signal a satisfied wait consumes (auto-reset, semaphore unit).
    virtual void consume() {}
    // The next moment the object becomes signalled by itself (timers).
    virtual std::optional<SteadyClock::time_point> nextDue() const { return std::nullopt; }

    // Queues every wait on this object to re-evaluate its handles.
    void wakeAll(WakeList& wake) {
        for (const auto& w : waiters) wake.add(w);
    }

    const ObjectKind kind;
    std::string name;
    std::vector<std::shared_ptr<Waiter>> waiters;
};

// The one lock of the engine: guards the handle table, the name table and
// every object's state.
std::mutex& engineLock();

// Enters an object under a new handle; the caller holds the engine lock.
HANDLE insertHandleLocked(std::shared_ptr<KernelObject> object);

// The object of a handle, or null (last error ERROR_INVALID_HANDLE); the
// caller holds the engine lock.
std::shared_ptr<KernelObject> lookupLocked(HANDLE handle);

// The object of a handle when it has the given kind, else null with
// ERROR_INVALID_HANDLE; the caller holds the engine lock.
template <class T>
std::shared_ptr<T> lookupKindLocked(HANDLE handle, ObjectKind kind);

}  // namespace pf

#include "platform/win_error.h"

template <class T>
std::shared_ptr<T> pf::lookupKindLocked(HANDLE handle, ObjectKind kind) {
    std::shared_ptr<KernelObject> o = lookupLocked(handle);
    if (!o || o->kind != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return std::static_pointer_cast<T>(o);
}
