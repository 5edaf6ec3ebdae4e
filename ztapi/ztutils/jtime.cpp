/*
 * Reads the system clock and the performance counter, and does arithmetic and conversions on one
 * unsigned 64-bit microsecond value. The signed in-place operators stop at the ends of the range
 * instead of wrapping. Unix conversions shift between the two epochs in 64-bit arithmetic, and
 * toUnixTime clamps first so that its results fit an int. The only state shared between calls that
 * changes is the cached counter scale, which the first preciseNow call fills in.
 */
#include "jtime.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>

#include "platform/win_thread.h"
#include "platform/win_time.h"

namespace {

constexpr std::uint64_t kUnixEpochMicroseconds = static_cast<std::uint64_t>(kUnixEpochSeconds) * 1000000ull;
constexpr std::int64_t kUnixMinSeconds = -2147483648ll;
constexpr std::int64_t kUnixMaxSeconds = 2147483647ll;
constexpr std::uint64_t kClockSetFrom =
    (1104537600ull + static_cast<std::uint64_t>(kUnixEpochSeconds)) * 1000000ull;  // 2005-01-01

// Zero means not computed yet. Threads that race here store the same value, so relaxed ordering is
// enough.
std::atomic<std::uint64_t> g_preciseScale{0};

}  // namespace

// The cast selects the microsecond constructor; a plain int would be taken as milliseconds.
const JTime JTime::kZero(static_cast<std::uint64_t>(0));
const JTime JTime::kMaxValue(~static_cast<std::uint64_t>(0));

JTime JTime::now() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    return JTime(ft);
}

JTime JTime::preciseNow() {
    std::uint64_t scale = g_preciseScale.load(std::memory_order_relaxed);
    if (scale == 0) {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        // 32.32 fixed point microseconds per tick.
        scale = (1000000ull << 32) / static_cast<std::uint64_t>(f.QuadPart);
        g_preciseScale.store(scale, std::memory_order_relaxed);
    }
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    const std::uint64_t c = static_cast<std::uint64_t>(counter.QuadPart);
    const std::uint64_t cHigh = c >> 32, cLow = c & 0xFFFFFFFFu;
    const std::uint64_t sHigh = scale >> 32, sLow = scale & 0xFFFFFFFFu;
    // This is (c * scale) >> 32 built from 32-bit halves, because the full product can exceed 64
    // bits. At 10 MHz the scale truncates to 429496729, so 10000000 ticks give 999999.
    return JTime(cHigh * scale + cLow * sHigh + ((cLow * sLow) >> 32));
}

// A value under 1000 microseconds becomes Sleep(0), which only yields the time slice.
void JTime::sleep() const { Sleep(static_cast<DWORD>(getMilliseconds())); }

bool JTime::isSystemClockSet() { return now().getValue() >= kClockSetFrom; }

JTime& JTime::operator+=(std::int64_t offset) {
    if (offset < 0) {
        // Negating as unsigned also handles the lowest int64, whose magnitude, 2^63, has no signed
        // form.
        const std::uint64_t magnitude = 0 - static_cast<std::uint64_t>(offset);
        m_value = m_value < magnitude ? 0 : m_value - magnitude;
    } else {
        const std::uint64_t add = static_cast<std::uint64_t>(offset);
        // ~add is the largest value that can still take add without overflow.
        m_value = m_value > ~add ? ~static_cast<std::uint64_t>(0) : m_value + add;
    }
    return *this;
}

JTime& JTime::operator-=(std::int64_t offset) {
    if (offset > 0) {
        const std::uint64_t sub = static_cast<std::uint64_t>(offset);
        m_value = sub > m_value ? 0 : m_value - sub;
    } else if (offset < 0) {
        const std::uint64_t magnitude = 0 - static_cast<std::uint64_t>(offset);
        m_value = m_value > ~magnitude ? ~static_cast<std::uint64_t>(0) : m_value + magnitude;
    }
    return *this;
}

void JTime::splitDuration(unsigned* hours, unsigned* minutes, unsigned* seconds, unsigned* microseconds) const {
    std::uint64_t s = m_value / 1000000;
    std::uint64_t us = m_value % 1000000;
    if (hours) {
        *hours = static_cast<unsigned>(s / 3600);
        // Only a requested unit is removed from the rest: 3725 seconds without hours gives 62
        // minutes and 5 seconds.
        s %= 3600;
    }
    if (minutes) {
        *minutes = static_cast<unsigned>(s / 60);
        s %= 60;
    }
    if (seconds)
        *seconds = static_cast<unsigned>(s);
    else
        us += s * 1000000;
    if (microseconds) *microseconds = static_cast<unsigned>(us);
}

bool JTime::isUnixTime() const {
    return m_value >= kUnixEpochMicroseconds &&
           m_value < kUnixEpochMicroseconds + static_cast<std::uint64_t>(kUnixMaxSeconds + 1) * 1000000;
}

void JTime::toUnixTime(JTime time, int* seconds, int* microseconds) {
    const std::uint64_t lowest = kUnixEpochMicroseconds - static_cast<std::uint64_t>(-kUnixMinSeconds) * 1000000;
    const std::uint64_t highest =
        kUnixEpochMicroseconds + static_cast<std::uint64_t>(kUnixMaxSeconds) * 1000000 + 999999;
    std::uint64_t v = time.m_value;
    if (v < lowest) v = lowest;
    if (v > highest) v = highest;
    const std::int64_t d = static_cast<std::int64_t>(v - kUnixEpochMicroseconds);
    std::int64_t s = d / 1000000;
    // Division truncates towards zero, so d = -1 gives s = 0, corrected to -1 with 999999
    // microseconds.
    if (d % 1000000 < 0) --s;  // floor towards minus infinity
    if (seconds) *seconds = static_cast<int>(s);
    if (microseconds) *microseconds = static_cast<int>(d - s * 1000000);
}

void JTime::fromUnixTime(int seconds) {
    m_value = static_cast<std::uint64_t>((static_cast<std::int64_t>(seconds) + kUnixEpochSeconds) * 1000000ll);
}

void JTime::toDecimalText(std::string& out) const {
    char text[24];
    std::snprintf(text, sizeof text, "%" PRIu64, m_value);
    out = text;
}

int JTime::fromDecimalText(const char* text) {
    std::uint64_t value = 0;
    const int fields = text ? std::sscanf(text, "%" SCNu64, &value) : 0;
    // Null or unreadable text leaves the old value in place and returns 0.
    if (fields == 1) m_value = value;
    return fields == EOF ? 0 : fields;
}
