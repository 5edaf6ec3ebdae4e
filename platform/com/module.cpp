/*
 * Keeps the module-wide lock count that serverCanUnloadNow reads, and provides the task allocator
 * on top of malloc and free.
 */
#include <atomic>
#include <cstdlib>

#include "platform/com/unknown.h"

namespace zt_com {
namespace {
std::atomic<long> g_locks{0};
}

void moduleLock() { g_locks.fetch_add(1, std::memory_order_relaxed); }
void moduleUnlock() { g_locks.fetch_sub(1, std::memory_order_acq_rel); }
long moduleLockCount() { return g_locks.load(std::memory_order_acquire); }

}  // namespace zt_com

// Zero bytes still ask for one, so null means only that memory ran out.
void* CoTaskMemAlloc(SIZE_T bytes) { return std::malloc(bytes ? bytes : 1); }

void CoTaskMemFree(void* block) { std::free(block); }
