// Input state: where the pointer is.
#include <atomic>

#include "platform/process_wide/state.h"

namespace ztproc {
namespace {
std::atomic<std::uint64_t> g_cursor{0};
}  // namespace

POINT cursorPoint() {
    const std::uint64_t v = g_cursor.load(std::memory_order_relaxed);
    return POINT{static_cast<LONG>(static_cast<std::uint32_t>(v)), static_cast<LONG>(static_cast<std::uint32_t>(v >> 32))};
}

}  // namespace ztproc
