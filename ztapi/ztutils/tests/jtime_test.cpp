/*
 * Checks JTime, an unsigned 64-bit count of microseconds whose zero lies 11644473600 seconds
 * before 1970. Calendar dates are turned into expected values by the system's date command, so the
 * conversions are measured against an independent source. The remaining cases use fixed numbers at
 * the edges, where values clamp, wrap or are floored.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdint>
#include <string>

#include "jtime.h"
#include "platform/win_time.h"

namespace {

constexpr std::uint64_t kMax = ~static_cast<std::uint64_t>(0);
// 11644473600 seconds in microseconds. The FILETIME constant used below is ten times as large
// because it counts units of 100 ns.
constexpr std::uint64_t kUnixEpochUs = 11644473600000000ull;

// Seconds since 1970 of a UTC date, as date(1) computes them.
long long dateSeconds(const char* when) {
    // The text goes into a shell command between single quotes, so it must not contain one itself.
    const std::string command = std::string("date -u -d '") + when + "' +%s";
    FILE* p = popen(command.c_str(), "r");
    long long s = 0;
    const bool ok = p && std::fscanf(p, "%lld", &s) == 1;
    if (p) pclose(p);
    EXPECT_TRUE(ok) << command;
    return s;
}

JTime at(const char* when) {
    // The shift is added before scaling, so dates before 1970 stay positive: 1970 itself gives 0 +
    // 11644473600 seconds, which is kUnixEpochUs.
    return JTime(static_cast<std::uint64_t>((dateSeconds(when) + 11644473600ll) * 1000000ll));
}

TEST(JTimeTest, Constructors) {
    EXPECT_EQ(JTime().getValue(), 0u);
    // A plain int is taken as milliseconds and keeps its sign: -1 becomes -1000 microseconds,
    // which wraps to kMax - 999.
    EXPECT_EQ(JTime(-1).getValue(), kMax - 999);
    EXPECT_EQ(JTime(3000000).getValue(), 3000000000ull);
    // Seconds plus a signed number of microseconds: 2000000 - 1.
    EXPECT_EQ(JTime(2, -1).getValue(), 1999999u);
    // The explicit 64-bit type selects the constructor that takes raw microseconds; a plain 42
    // would mean milliseconds.
    EXPECT_EQ(JTime(std::uint64_t{42}).getValue(), 42u);
    FILETIME epoch{static_cast<DWORD>(kUnixEpochFileTime), static_cast<DWORD>(kUnixEpochFileTime >> 32)};
    EXPECT_EQ(kUnixEpochFileTime, 116444736000000000ull);
    EXPECT_EQ(JTime(epoch).getValue(), kUnixEpochUs);
    const JTime t(std::uint64_t{3723004005ull});
    EXPECT_EQ(t.getSeconds(), 3723u);
    EXPECT_EQ(t.getMicroseconds(), 4005u);
    // getMicroseconds() gives the rest within the second, but getMilliseconds() gives the whole
    // time, rounded down.
    EXPECT_EQ(t.getMilliseconds(), 3723004u);
    EXPECT_EQ(JTime::kZero.getValue(), 0u);
    EXPECT_EQ(JTime::kMaxValue.getValue(), kMax);
}

TEST(JTimeTest, SaturatingOffsets) {
    // Results stop at 0 and kMax instead of wrapping: 3 += -5 gives 0 and kMax - 1 -= -2 gives
    // kMax. INT64_MIN has its own row because its magnitude, 2^63, does not fit in a signed 64-bit
    // number.
    struct Case {
        std::uint64_t start;
        std::int64_t offset;
        std::uint64_t plus;   // after +=
        std::uint64_t minus;  // after -=
    } cases[] = {
        {3, -5, 0, 8},
        {10, -5, 5, 15},
        {10, 5, 15, 5},
        {3, 5, 8, 0},
        {kMax, 1, kMax, kMax - 1},
        {kMax - 1, -2, kMax - 3, kMax},
        {0, INT64_MIN, 0, std::uint64_t{1} << 63},
        {5, 0, 5, 5},
    };
    for (const Case& c : cases) {
        JTime a(c.start), b(c.start);
        a += c.offset;
        b -= c.offset;
        EXPECT_EQ(a.getValue(), c.plus) << c.start << " += " << c.offset;
        EXPECT_EQ(b.getValue(), c.minus) << c.start << " -= " << c.offset;
    }
    EXPECT_EQ((JTime(kMax) + JTime(std::uint64_t{2})).getValue(), 1u);  // + wraps
    // The difference of two times is signed, so an earlier minus a later one is negative.
    EXPECT_EQ(JTime(std::uint64_t{3}) - JTime(std::uint64_t{5}), -2);
}

TEST(JTimeTest, SplitDuration) {
    const JTime d(std::uint64_t{3723000004ull});
    unsigned h = 0, m = 0, s = 0, us = 0;
    d.splitDuration(&h, &m, &s, &us);
    EXPECT_EQ(h, 1u);
    EXPECT_EQ(m, 2u);
    EXPECT_EQ(s, 3u);
    EXPECT_EQ(us, 4u);
    // A unit passed as null is carried into the next smaller one that is asked for: without hours,
    // 1 h 2 min reads as 62 minutes.
    d.splitDuration(nullptr, &m, &s, nullptr);
    EXPECT_EQ(m, 62u);
    d.splitDuration(&h, nullptr, nullptr, &us);
    EXPECT_EQ(h, 1u);
    EXPECT_EQ(us, 123000004u);  // 2 min 3 s stay in the microseconds
}

TEST(JTimeTest, UnixConversionsAgreeWithDate) {
    // Times outside the signed 32-bit seconds are clamped. The upper clamp also sets 999999
    // microseconds, while the exact last second keeps its own 0.
    struct Case {
        const char* when;
        const char* expected;  // the clamped time
        int microseconds;
    } cases[] = {
        {"1970-01-01 00:00:00", "1970-01-01 00:00:00", 0}, {"2026-03-01 12:34:56", "2026-03-01 12:34:56", 0},
        {"1960-06-01 00:00:00", "1960-06-01 00:00:00", 0},  // inside the 32-bit range
        {"1900-06-01 00:00:00", "1901-12-13 20:45:52", 0}, {"2050-01-01 00:00:00", "2038-01-19 03:14:07", 999999},
        {"1901-12-13 20:45:52", "1901-12-13 20:45:52", 0}, {"2038-01-19 03:14:07", "2038-01-19 03:14:07", 0},
    };
    for (const Case& c : cases) {
        // us starts at -1 so that an expected 0 proves it was written.
        int s = 0, us = -1;
        JTime::toUnixTime(at(c.when), &s, &us);
        EXPECT_EQ(s, dateSeconds(c.expected)) << c.when;
        EXPECT_EQ(us, c.microseconds) << c.when;
    }
    // Before 1970 the seconds are floored: 23:59:59.5 is -1 s + 500000 us.
    int s = 0, us = 0;
    JTime::toUnixTime(JTime(kUnixEpochUs - 500000), &s, &us);
    EXPECT_EQ(s, -1);
    EXPECT_EQ(us, 500000);
    JTime::toUnixTime(JTime(kUnixEpochUs), nullptr, nullptr);

    JTime t;
    t.fromUnixTime(0);
    EXPECT_EQ(t.getValue(), kUnixEpochUs);
    // Negative seconds count back from 1970; read as unsigned, -1 would land in 2106.
    t.fromUnixTime(-1);
    EXPECT_EQ(t.getValue(), at("1969-12-31 23:59:59").getValue());
    t.fromUnixTime(1234567890);
    EXPECT_EQ(t.getValue(), at("@1234567890").getValue());
}

TEST(JTimeTest, UnixRange) {
    // The range here begins at 1970, although toUnixTime() also converts earlier times. It ends
    // with the last microsecond of the final 32-bit second.
    EXPECT_FALSE(JTime(kUnixEpochUs - 1).isUnixTime());
    EXPECT_TRUE(JTime(kUnixEpochUs).isUnixTime());
    const JTime last = at("2038-01-19 03:14:07");
    EXPECT_TRUE(JTime(last.getValue() + 999999).isUnixTime());
    EXPECT_FALSE(JTime(last.getValue() + 1000000).isUnixTime());
}

TEST(JTimeTest, ClocksAgreeWithTheSystem) {
    // The reading is bracketed by two runs of date, which reports whole seconds; hence the one
    // second of slack on each side.
    const long long before = dateSeconds("now");
    const JTime now = JTime::now();
    const long long after = dateSeconds("now");
    const long long seconds = static_cast<long long>(now.getSeconds()) - 11644473600ll;
    EXPECT_GE(seconds, before - 1);
    EXPECT_LE(seconds, after + 1);
    EXPECT_TRUE(JTime::isSystemClockSet());
    EXPECT_GT(at("2005-01-01 00:00:00").getValue(), 0u);

    const JTime p0 = JTime::preciseNow();
    // 30 is in milliseconds. The lower bound allows the sleep to fall 1 ms short; a clock counting
    // nanoseconds would reach the upper bound with this sleep alone.
    JTime(30).sleep();
    const JTime p1 = JTime::preciseNow();
    EXPECT_GE(p1 - p0, 29000);
    EXPECT_LT(p1 - p0, 30000000);  // microseconds, not ticks
}

TEST(JTimeTest, DecimalText) {
    std::string text;
    JTime(kMax).toDecimalText(text);
    EXPECT_EQ(text, "18446744073709551615");
    JTime t;
    EXPECT_EQ(t.fromDecimalText("12345678901234"), 1);
    EXPECT_EQ(t.getValue(), 12345678901234ull);
    // A failed parse returns 0 and leaves the previous value untouched.
    EXPECT_EQ(t.fromDecimalText("x"), 0);
    EXPECT_EQ(t.getValue(), 12345678901234ull);
    EXPECT_EQ(t.fromDecimalText(""), 0);
}

}  // namespace
