// The handle table and the wait engine.
//
// One engine lock guards every object. A wait checks its objects under the
// lock; when it cannot be satisfied it puts one Waiter on each object's list
// and sleeps on the Waiter's futex word until an object changes or the
// earliest of its deadline and its timers' due times comes. Because checking
// and consuming happen in one critical section, a wait-all takes its objects
// all at once or not at all, and no signal is consumed twice.
#include "platform/win_sync.h"
#include "platform/files_internal.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>

#include "platform/kernel_object_internal.h"
#include "platform/win_error.h"
#include "platform/win_time.h"

namespace pf {
namespace {

// Guarded by the engine lock. A closed slot holds a null pointer and its index waits in freeSlots.
// Names are weak references, so a name alone does not keep an object alive.
struct HandleTable {
    std::vector<std::shared_ptr<KernelObject>> slots;  // slot i is handle (i + 1) * 4
    std::vector<std::size_t> freeSlots;
    std::map<std::string, std::weak_ptr<KernelObject>> names;
};

HandleTable& table() {
    static HandleTable* t = new HandleTable;  // lives as long as the module's threads may use it
    return *t;
}

// An auto-reset event is cleared by the wait that takes it, so one signal lets one wait through. A
// manual one stays set until ResetEvent.
struct Event final : KernelObject {
    Event(bool manual, bool initial) : KernelObject(ObjectKind::Event), manualReset(manual), set(initial) {}
    bool signaled(SteadyClock::time_point) override { return set; }
    void consume() override {
        if (!manualReset) set = false;
    }
    const bool manualReset;
    bool set;
};

// The count stays between 0 and maximum. consume does not check it, so it may be called only after
// signaled returned true under the same hold of the lock.
struct Semaphore final : KernelObject {
    Semaphore(LONG initial, LONG maximum) : KernelObject(ObjectKind::Semaphore), count(initial), maximum(maximum) {}
    bool signaled(SteadyClock::time_point) override { return count > 0; }
    void consume() override { --count; }
    LONG count;
    const LONG maximum;
};

// No thread fires a timer. Its state catches up when signaled is called with the current time, and
// nextDue tells a wait how long it may sleep before asking again.
struct Timer final : KernelObject {
    explicit Timer(bool manual) : KernelObject(ObjectKind::Timer), manualReset(manual) {}
    bool signaled(SteadyClock::time_point now) override {
        if (armed && now >= due) {
            set = true;
            if (period.count() > 0) {
                // A late observer sees one signal, not one per missed period.
                const auto behind = (now - due) / period + 1;
                // Moves due past now in one step. With due at 100 ms, a period of 30 ms and now at
                // 170 ms, behind is 70 / 30 + 1 = 3 and the next due time is 190 ms.
                due += period * behind;
            } else {
                // A one-shot timer must disarm here, or nextDue would keep reporting a past time
                // and waits would loop without sleeping.
                armed = false;
            }
        }
        return set;
    }
    void consume() override {
        if (!manualReset) set = false;
    }
    std::optional<SteadyClock::time_point> nextDue() const override {
        if (armed) return due;
        return std::nullopt;
    }
    const bool manualReset;
    bool set = false;
    bool armed = false;
    SteadyClock::time_point due{};
    std::chrono::milliseconds period{0};
};

// Creates a kernel object, or a new handle to the existing one of that name.
template <class T, class Make>
HANDLE createNamed(const char* name, ObjectKind kind, Make make) {
    // Held from the name lookup to the insertion, so two threads creating the same name cannot
    // both make an object.
    std::lock_guard<std::mutex> lock(engineLock());
    HandleTable& t = table();
    if (name && *name) {
        auto it = t.names.find(name);
        if (it != t.names.end()) {
            // The entry may outlive its object. The lock then gives null, and the code below makes
            // a new object and overwrites the entry.
            if (std::shared_ptr<KernelObject> existing = it->second.lock()) {
                if (existing->kind != kind) {
                    SetLastError(ERROR_INVALID_HANDLE);
                    return nullptr;
                }
                HANDLE h = insertHandleLocked(existing);
                SetLastError(ERROR_ALREADY_EXISTS);
                return h;
            }
        }
    }
    std::shared_ptr<T> object = make();
    if (name && *name) {
        object->name = name;
        t.names[name] = object;
    }
    HANDLE h = insertHandleLocked(object);
    // Clears the last error so that the caller can tell a new object from ERROR_ALREADY_EXISTS, as
    // both cases return a valid handle.
    SetLastError(ERROR_SUCCESS);
    return h;
}

// Sleeps while word == seen, until woken or the moment `until` comes.
void futexWait(std::atomic<std::uint32_t>& word, std::uint32_t seen, std::optional<SteadyClock::time_point> until) {
    timespec rel{};
    timespec* timeout = nullptr;
    if (until) {
        const auto left = *until - SteadyClock::now();
        // A moment already past returns at once; a negative timeout would be invalid for the
        // kernel.
        if (left <= SteadyClock::duration::zero()) return;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        // FUTEX_WAIT takes a relative time, split into seconds and nanoseconds: 1500000000 ns
        // gives 1 and 500000000.
        rel.tv_sec = static_cast<time_t>(ns / 1000000000);
        rel.tv_nsec = static_cast<long>(ns % 1000000000);
        timeout = &rel;
    }
    // The kernel sleeps only if the word still equals seen. The result is ignored because the
    // caller checks its objects again after any return, early ones included.
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, timeout, nullptr, 0);
}

}  // namespace

void WakeList::run() {
    auto wake = [](std::shared_ptr<Waiter>& w) {
        // The word must change before the wake call. A waiter that has released the lock but is
        // not asleep yet then finds a different value and does not sleep.
        w->wakeups.fetch_add(1, std::memory_order_release);
        syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&w->wakeups), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
        w.reset();
    };
    for (std::size_t i = 0; i < count_; ++i) wake(inline_[i]);
    for (auto& w : overflow_) wake(w);
    count_ = 0;
    overflow_.clear();
}

std::mutex& engineLock() {
    static std::mutex* m = new std::mutex;
    return *m;
}

// The caller holds the engine lock. Freed slots are reused last in, first out, before the table
// grows; slot 0 gives handle 4 and slot 2 gives 12.
HANDLE insertHandleLocked(std::shared_ptr<KernelObject> object) {
    HandleTable& t = table();
    std::size_t slot;
    if (!t.freeSlots.empty()) {
        slot = t.freeSlots.back();
        t.freeSlots.pop_back();
        t.slots[slot] = std::move(object);
    } else {
        slot = t.slots.size();
        t.slots.push_back(std::move(object));
    }
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>((slot + 1) * 4));
}

std::shared_ptr<KernelObject> lookupLocked(HANDLE handle) {
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    HandleTable& t = table();
    // With three slots, 12 is the last valid value: 16 is past the end, 6 is no multiple of 4, and
    // a closed slot is null.
    if (value == 0 || value % 4 != 0 || value / 4 > t.slots.size() || !t.slots[value / 4 - 1]) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return t.slots[value / 4 - 1];
}

}  // namespace pf

using namespace pf;

HANDLE CreateEventA(void*, BOOL manualReset, BOOL initialState, const char* name) {
    return createNamed<Event>(name, ObjectKind::Event,
                              [&] { return std::make_shared<Event>(manualReset != 0, initialState != 0); });
}

static BOOL changeEvent(HANDLE h, bool set) {
    WakeList wake;  // runs after the lock is given back
    std::lock_guard<std::mutex> lock(engineLock());
    auto e = lookupKindLocked<Event>(h, ObjectKind::Event);
    if (!e) return FALSE;
    e->set = set;
    // Clearing an event cannot satisfy a wait, so only setting it wakes the waiters.
    if (set) e->wakeAll(wake);
    return TRUE;
}

BOOL SetEvent(HANDLE event) { return changeEvent(event, true); }
BOOL ResetEvent(HANDLE event) { return changeEvent(event, false); }

HANDLE CreateSemaphoreA(void*, LONG initialCount, LONG maximumCount, const char* name) {
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return createNamed<Semaphore>(name, ObjectKind::Semaphore,
                                  [&] { return std::make_shared<Semaphore>(initialCount, maximumCount); });
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount) {
    WakeList wake;
    std::lock_guard<std::mutex> lock(engineLock());
    auto s = lookupKindLocked<Semaphore>(semaphore, ObjectKind::Semaphore);
    if (!s) return FALSE;
    if (releaseCount <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Compared by subtraction because count + releaseCount could overflow a LONG. With maximum 10
    // and count 8, releasing 3 fails as 3 > 2.
    if (releaseCount > s->maximum - s->count) {
        SetLastError(ERROR_TOO_MANY_POSTS);
        return FALSE;
    }
    if (previousCount) *previousCount = s->count;
    s->count += releaseCount;
    s->wakeAll(wake);
    return TRUE;
}

HANDLE CreateWaitableTimerA(void*, BOOL manualReset, const char* name) {
    return createNamed<Timer>(name, ObjectKind::Timer, [&] { return std::make_shared<Timer>(manualReset != 0); });
}

BOOL SetWaitableTimer(HANDLE timer, const LARGE_INTEGER* dueTime, LONG periodMs, void* completionRoutine, void*, BOOL) {
    if (!dueTime || periodMs < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (completionRoutine) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    const SteadyClock::time_point now = SteadyClock::now();
    SteadyClock::time_point due;
    const LONGLONG value = dueTime->QuadPart;
    // Due times beyond a century are kept at a century: the steady clock
    // cannot add more, and such a timer never fires in practice either way.
    constexpr ULONGLONG kFarthest = 100ull * 365 * 24 * 3600 * 10000000;
    // Takes 100-ns units: 15 units are 1.5 microseconds and become (15 + 9) / 10 = 2. The cap is
    // applied before the addition, so the sum cannot overflow.
    auto after = [&](ULONGLONG units) {
        // Rounded up so the timer never fires early.
        return now + std::chrono::microseconds((std::min(units, kFarthest) + 9) / 10);
    };
    if (value < 0) {
        // Negated as unsigned, since the lowest LONGLONG has no positive counterpart. A value of
        // -10000000 means one second from now.
        due = after(0 - static_cast<ULONGLONG>(value));  // relative, 100-ns units
    } else {
        FILETIME ft;
        GetSystemTimeAsFileTime(&ft);
        const LONGLONG nowUnits =
            static_cast<LONGLONG>((static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
        // An absolute time is turned into a distance from now on the steady clock, so later
        // changes to the system clock do not move it.
        due = value <= nowUnits ? now : after(static_cast<ULONGLONG>(value - nowUnits));
    }
    WakeList wake;
    std::lock_guard<std::mutex> lock(engineLock());
    auto t = lookupKindLocked<Timer>(timer, ObjectKind::Timer);
    if (!t) return FALSE;
    t->set = false;
    t->armed = true;
    t->due = due;
    t->period = std::chrono::milliseconds(periodMs);
    t->wakeAll(wake);  // waits must take the new due time into their sleep
    return TRUE;
}

BOOL CancelWaitableTimer(HANDLE timer) {
    std::lock_guard<std::mutex> lock(engineLock());
    auto t = lookupKindLocked<Timer>(timer, ObjectKind::Timer);
    if (!t) return FALSE;
    t->signaled(SteadyClock::now());  // a due time already past has fired
    // A wait already asleep may still wake at the old due time; with no signal there, it goes back
    // to sleep without this timer.
    t->armed = false;
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::unique_lock<std::mutex> lock(engineLock());
    // These references keep the objects alive while the wait sleeps, even if their handles are
    // closed meanwhile.
    std::shared_ptr<KernelObject> objects[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < count; ++i) {
        objects[i] = lookupLocked(handles[i]);
        if (!objects[i]) return WAIT_FAILED;
        // Objects are compared, not handles, so two handles to one object also count as a
        // duplicate. Otherwise a semaphore with count 1 would pass both checks and be consumed
        // twice, down to -1.
        if (waitAll)
            for (DWORD j = 0; j < i; ++j)
                if (objects[j] == objects[i]) {
                    SetLastError(ERROR_INVALID_PARAMETER);
                    return WAIT_FAILED;
                }
    }

    const SteadyClock::time_point start = SteadyClock::now();
    // Fixed once as a moment in time, so wake-ups that do not satisfy the wait cannot lengthen it.
    const std::optional<SteadyClock::time_point> deadline =
        milliseconds == INFINITE
            ? std::nullopt
            : std::optional<SteadyClock::time_point>(start + std::chrono::milliseconds(milliseconds));
    // Made only when the wait has to sleep.
    std::shared_ptr<Waiter> waiter;
    bool registered = false;
    // Must run with the lock held, before each return that follows registration, or the objects
    // would keep a waiter nobody sleeps on.
    auto unregister = [&] {
        if (!registered) return;
        for (DWORD i = 0; i < count; ++i) {
            auto& list = objects[i]->waiters;
            auto it = std::find(list.begin(), list.end(), waiter);
            if (it != list.end()) list.erase(it);
        }
    };

    for (SteadyClock::time_point now = start;; now = SteadyClock::now()) {
        if (waitAll) {
            bool all = true;
            // signaled comes first so that it runs for each object even after one has failed. A
            // skipped timer would stay armed with a past due time, and the loop would spin instead
            // of sleeping.
            for (DWORD i = 0; i < count; ++i) all = objects[i]->signaled(now) && all;
            if (all) {
                for (DWORD i = 0; i < count; ++i) objects[i]->consume();
                unregister();
                return WAIT_OBJECT_0;
            }
        } else {
            for (DWORD i = 0; i < count; ++i)
                if (objects[i]->signaled(now)) {
                    objects[i]->consume();
                    unregister();
                    return WAIT_OBJECT_0 + i;
                }
        }
        // Tested after the objects, so a signal present at the deadline still wins and a timeout
        // of 0 gets one full check.
        if (deadline && now >= *deadline) {
            unregister();
            return WAIT_TIMEOUT;
        }
        if (!registered) {
            waiter = std::make_shared<Waiter>();
            // A wait-any may name an object twice; the search puts the waiter on its list once,
            // which matches the single removal in unregister.
            for (DWORD i = 0; i < count; ++i)
                if (std::find(objects[i]->waiters.begin(), objects[i]->waiters.end(), waiter) ==
                    objects[i]->waiters.end())
                    objects[i]->waiters.push_back(waiter);
            registered = true;
        }
        // Sleeps until the earliest moment that matters: with a deadline in 500 ms and a timer due
        // in 200 ms, it wakes after 200 ms and checks again.
        std::optional<SteadyClock::time_point> wake = deadline;
        for (DWORD i = 0; i < count; ++i)
            if (auto due = objects[i]->nextDue(); due && (!wake || *due < *wake)) wake = due;
        // Any wake-up from here on changes the word, so none is lost between
        // giving back the lock and sleeping.
        const std::uint32_t seen = waiter->wakeups.load(std::memory_order_acquire);
        lock.unlock();
        futexWait(waiter->wakeups, seen, wake);
        lock.lock();
    }
}

BOOL CloseHandle(HANDLE handle) {
    // File handles are kept elsewhere and are passed on before the engine lock is taken.
    if (pf::isFileHandle(handle)) return pf::closeFileHandle(handle);
    std::shared_ptr<KernelObject> released;  // destroyed after the lock is given back
    std::lock_guard<std::mutex> lock(engineLock());
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    HandleTable& t = table();
    if (!lookupLocked(handle)) return FALSE;
    const std::size_t slot = value / 4 - 1;
    // The move leaves the slot null, which is how lookupLocked recognises a closed handle.
    released = std::move(t.slots[slot]);
    t.freeSlots.push_back(slot);
    // A count of 1 means that no other handle or wait holds the object, so its name can go. If a
    // wait still does, the entry stays and createNamed replaces it once it has expired.
    if (!released->name.empty() && released.use_count() == 1) t.names.erase(released->name);
    return TRUE;
}
