/*
 * Checks the Win32 clock calls against the POSIX and C++ clocks, and the FILETIME and SYSTEMTIME
 * conversions against gmtime_r. Two small helpers join and split the halves of a FILETIME, so the
 * tests can do their arithmetic on one 64-bit count of 100-nanosecond units. The first two tests
 * take the reading under test between two readings of a reference clock and use those as bounds.
 * The last two go from count to calendar and back, then pass values that must be refused.
 */
#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <thread>

#include "platform/win_time.h"

namespace {

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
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
    // Must stop the test on failure: the subtraction below is unsigned and would wrap for an
    // earlier time.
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
    // Microseconds times 10 give ticks of 100 ns. The cast drops up to 9 ticks, which the
    // allowance of 10 below makes up for.
    const long long steady = std::chrono::duration_cast<std::chrono::microseconds>(s1 - s0).count() * 10;
    // 20 ms at 10 MHz are 200000 ticks, and sleep_for never sleeps for less than asked.
    EXPECT_GE(ticks, 200000);
    EXPECT_LE(ticks, steady + 10);  // both read the same monotonic clock, c inside s
    const DWORD t = GetTickCount();
    EXPECT_NEAR(static_cast<double>(t), static_cast<double>(c1.QuadPart / 10000), 1000.0);
}

}  // namespace

namespace {

FILETIME fileTimeOf(ULONGLONG u) {
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(u);
    ft.dwHighDateTime = static_cast<DWORD>(u >> 32);
    return ft;
}

// The calendar form against the C library's gmtime_r, over random times from
// 1601 to 9999, and back.
TEST(ClockTest, FileTimeAndSystemTimeAgreeWithGmtime) {
    ULONGLONG seed = 1601;
    const ULONGLONG end = 2650467744000000000ull;  // 9999-12-31
    for (int i = 0; i < 5000; ++i) {
        // Wraps modulo 2^64. The fixed start gives the same times on each run, so a failure can be
        // repeated.
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        // The first two rounds force both edges of the range.
        const ULONGLONG u = i == 0 ? 0 : i == 1 ? end - 1 : seed % end;
        const FILETIME ft = fileTimeOf(u);
        SYSTEMTIME st;
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
        // Made signed before the subtraction, because times before 1970 come out negative.
        const time_t seconds = static_cast<time_t>(static_cast<LONGLONG>(u / 10000000) - kUnixEpochSeconds);
        struct tm parts;
        ASSERT_NE(gmtime_r(&seconds, &parts), nullptr);
        EXPECT_EQ(st.wYear, parts.tm_year + 1900) << u;
        EXPECT_EQ(st.wMonth, parts.tm_mon + 1) << u;
        EXPECT_EQ(st.wDay, parts.tm_mday) << u;
        EXPECT_EQ(st.wDayOfWeek, parts.tm_wday) << u;
        EXPECT_EQ(st.wHour, parts.tm_hour) << u;
        EXPECT_EQ(st.wMinute, parts.tm_min) << u;
        EXPECT_EQ(st.wSecond, parts.tm_sec) << u;
        EXPECT_EQ(st.wMilliseconds, u / 10000 % 1000) << u;
        FILETIME back;
        ASSERT_TRUE(SystemTimeToFileTime(&st, &back));
        // SYSTEMTIME stops at milliseconds, so the rest is lost: 123456789 comes back as
        // 123450000.
        EXPECT_EQ(units(back), u - u % 10000) << u;
    }
}

TEST(ClockTest, CalendarFieldsOutOfRangeAreRefused) {
    const FILETIME tooLate = fileTimeOf(0x8000000000000000ull);
    SYSTEMTIME st;
    EXPECT_FALSE(FileTimeToSystemTime(&tooLate, &st));
    // The third field is the day of the week. That day was a Thursday, not 0, so the conversion
    // has to ignore the field.
    const SYSTEMTIME good = {2024, 2, 0, 29, 23, 59, 59, 999};
    FILETIME ft = fileTimeOf(42);
    ASSERT_TRUE(SystemTimeToFileTime(&good, &ft));
    // One field is wrong in each row, such as 29 February in a year that is not a leap year.
    const SYSTEMTIME bad[] = {
        {1600, 12, 0, 31, 0, 0, 0, 0}, {30828, 1, 0, 1, 0, 0, 0, 0},   {2023, 2, 0, 29, 0, 0, 0, 0},
        {2024, 13, 0, 1, 0, 0, 0, 0},  {2024, 1, 0, 1, 24, 0, 0, 0},   {2024, 1, 0, 1, 0, 60, 0, 0},
        {2024, 1, 0, 1, 0, 0, 60, 0},  {2024, 1, 0, 1, 0, 0, 0, 1000}, {2024, 1, 0, 0, 0, 0, 0, 0},
    };
    for (const SYSTEMTIME& t : bad) {
        // 42 is a marker: a refused conversion must leave the output as it was.
        FILETIME out = fileTimeOf(42);
        EXPECT_FALSE(SystemTimeToFileTime(&t, &out)) << t.wYear << "-" << t.wMonth << "-" << t.wDay;
        EXPECT_EQ(units(out), 42u);
    }
}

}  // namespace
