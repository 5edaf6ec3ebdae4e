/*
 * Sends each clock read to the installed clock, or to JTime when none is set, through one atomic
 * pointer shared by all threads.
 */
#include "renderer_clock.h"

#include <atomic>

#include "jtime.h"
#include "platform/win_time.h"

namespace zt_renderer {

// 1601 -> 1970 less 1960 -> 1970 (ten years with the leap years 1960, 1964
// and 1968: 3653 days).
static_assert(kStreamEpochFrom1601Us == kUnixEpochFileTime / 10 - 3653ull * 86400ull * 1000000ull);

namespace {
std::atomic<RendererClock*> g_clock{nullptr};
}

std::uint64_t preciseNow() {
    // Loaded once, so a concurrent reset to null cannot come between check and call.
    if (RendererClock* c = g_clock.load(std::memory_order_acquire)) return c->preciseNow();
    return JTime::preciseNow().getValue();
}

std::uint64_t now() {
    if (RendererClock* c = g_clock.load(std::memory_order_acquire)) return c->now();
    return JTime::now().getValue();
}

void setRendererClock(RendererClock* clock) { g_clock.store(clock, std::memory_order_release); }

}  // namespace zt_renderer
