#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <thread>

#include "platform/win_time.h"

namespace {

ULONGLONG units(const FILETIME& ft) { return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

TEST(ClockTest, SystemTimeCountsFrom1601) {
    // time() reads the coarse clock, which can lag the precise one by a
    // tick across a second boundary: compare with the precise clock.
    auto now = [] {
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        return ts.tv_sec;
    };
    const time_t before = now();
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    const time_t after = now();
    const ULONGLONG u = units(ft);
    ASSERT_GT(u, kUnixEpochFileTime);
    const long long seconds = static_cast<long long>((u - kUnixEpochFileTime) / 10000000ull);
    EXPECT_GE(seconds, static_cast<long long>(before));
    EXPECT_LE(seconds, static_cast<long long>(after));
}

TEST(ClockTest, PerformanceCounterIsMonotonicAt10MHz) {
    LARGE_INTEGER f, c0, c1;
    ASSERT_TRUE(QueryPerformanceFrequency(&f));
    EXPECT_EQ(f.QuadPart, 10000000);
    const auto s0 = std::chrono::steady_clock::now();
    QueryPerformanceCounter(&c0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    QueryPerformanceCounter(&c1);
    const auto s1 = std::chrono::steady_clock::now();
    const long long ticks = c1.QuadPart - c0.QuadPart;
    const long long steady = std::chrono::duration_cast<std::chrono::microseconds>(s1 - s0).count() * 10;
    EXPECT_GE(ticks, 200000);
    EXPECT_LE(ticks, steady + 10);  // both read the same monotonic clock, c inside s
    const DWORD t = GetTickCount();
    EXPECT_NEAR(static_cast<double>(t), static_cast<double>(c1.QuadPart / 10000), 1000.0);
}

}  // namespace
