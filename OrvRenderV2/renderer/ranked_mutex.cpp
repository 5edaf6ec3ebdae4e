#include "ranked_mutex.h"

#include <cstdio>
#include <cstdlib>

#include "JLog.h"

namespace zt_renderer {

#ifdef ZT_LOCK_ORDER_CHECK

namespace {

// The locks this thread holds, in the order taken (a lock re-entered
// appears once per hold). Renderer threads hold a handful at most.
constexpr int kMaxHeld = 32;
thread_local const RankedMutex* t_held[kMaxHeld];
thread_local int t_heldCount = 0;

[[noreturn]] void orderViolation(const RankedMutex& taking, const RankedMutex& held) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "RankedMutex::lock - lock order violated: taking '%s' (rank %d) while holding '%s' (rank %d)",
                  taking.name(), static_cast<int>(taking.rank()), held.name(), static_cast<int>(held.rank()));
    JLog::log(JLOG_CRITICAL, "%s", text);
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
    std::abort();
}

void checkOrder(const RankedMutex& taking) {
    const RankedMutex* highest = nullptr;
    for (int i = 0; i < t_heldCount; ++i) {
        if (t_held[i] == &taking) return;  // re-entry
        if (!highest || t_held[i]->rank() > highest->rank()) highest = t_held[i];
    }
    if (highest && highest->rank() >= taking.rank()) orderViolation(taking, *highest);
}

void pushHeld(const RankedMutex& m) {
    if (t_heldCount >= kMaxHeld) {
        std::fprintf(stderr, "RankedMutex::lock - more than %d locks held by one thread ('%s')\n", kMaxHeld, m.name());
        std::abort();
    }
    t_held[t_heldCount++] = &m;
}

void popHeld(const RankedMutex& m) {
    for (int i = t_heldCount - 1; i >= 0; --i) {
        if (t_held[i] == &m) {
            for (int j = i; j + 1 < t_heldCount; ++j) t_held[j] = t_held[j + 1];
            --t_heldCount;
            return;
        }
    }
}

}  // namespace

void RankedMutex::lock() {
    checkOrder(*this);
    JMutex::lock();
    pushHeld(*this);
}

void RankedMutex::unlock() {
    popHeld(*this);
    JMutex::unlock();
}

bool RankedMutex::tryLock() {
    // A failed try cannot deadlock, so only what is taken is recorded; a
    // taken lock out of order is still refused, as lock would be.
    checkOrder(*this);
    if (!JMutex::tryLock()) return false;
    pushHeld(*this);
    return true;
}

bool RankedMutex::heldByThisThread() const {
    for (int i = 0; i < t_heldCount; ++i)
        if (t_held[i] == this) return true;
    return false;
}

#else

void RankedMutex::lock() { JMutex::lock(); }
void RankedMutex::unlock() { JMutex::unlock(); }
bool RankedMutex::tryLock() { return JMutex::tryLock(); }
bool RankedMutex::heldByThisThread() const { return false; }

#endif

}  // namespace zt_renderer
