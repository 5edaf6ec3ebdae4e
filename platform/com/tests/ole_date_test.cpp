// OLE dates against Python's datetime: the calendar arithmetic is Python's,
// only the OLE rule for days before 1899-12-30 (the whole part counts back,
// the fraction forward) is written out again in the script.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/com/ole_date.h"
#include "tests/support/child_process.h"

namespace {

// Reads "y m d H M S" lines, prints each moment's OLE date (repr of a float).
const char* const kToOle = R"(
import sys, datetime
base = datetime.datetime(1899, 12, 30)
for line in sys.stdin:
    y, m, d, H, M, S = map(int, line.split())
    delta = datetime.datetime(y, m, d, H, M, S) - base
    frac = delta.seconds / 86400
    print(repr(delta.days + frac if delta.days >= 0 else delta.days - frac))
)";

// Reads OLE dates, prints "y m d H M S weekday" (Sunday 0) of each, rounded
// to the nearest second.
const char* const kFromOle = R"(
import sys, math, datetime
base = datetime.datetime(1899, 12, 30)
for line in sys.stdin:
    v = float(line)
    days = math.trunc(v)
    t = base + datetime.timedelta(days=days) + datetime.timedelta(seconds=round(abs(v - days) * 86400))
    print(t.year, t.month, t.day, t.hour, t.minute, t.second, (t.weekday() + 1) % 7)
)";

// Feeds the whole input to one interpreter and returns its output line by line. A failed run is
// recorded but does not stop the test, so callers compare the number of lines before they index
// into them.
std::vector<std::string> runPython(const char* script, const std::string& input) {
    zt_test::ProgramRun run;
    run.program = "python3";
    run.args = {"-c", script};
    run.input = input;
    run.built = false;
    const zt_test::ProgramResult r = zt_test::runProgram(run);
    EXPECT_TRUE(r.exitedWith(0)) << r.describe();
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Does no checking, so the refusal test can build impossible dates with it; the weekday and the
// milliseconds stay 0.
SYSTEMTIME moment(int y, int m, int d, int H, int M, int S) {
    SYSTEMTIME t{};
    t.wYear = WORD(y), t.wMonth = WORD(m), t.wDay = WORD(d), t.wHour = WORD(H), t.wMinute = WORD(M),
    t.wSecond = WORD(S);
    return t;
}

// The fixed moments cover day 0, a negative day with a fraction, both ends of the range and the
// century years: 1900 has no 29 February, 1600 and 2000 do.
std::vector<SYSTEMTIME> samples() {
    std::vector<SYSTEMTIME> s = {
        moment(1899, 12, 30, 0, 0, 0), moment(1899, 12, 29, 6, 0, 0),    moment(1899, 12, 30, 6, 0, 0),
        moment(100, 1, 1, 0, 0, 0),    moment(9999, 12, 31, 23, 59, 59), moment(1900, 2, 28, 12, 0, 0),
        moment(1900, 3, 1, 0, 0, 1),   moment(2000, 2, 29, 23, 59, 59),  moment(1960, 1, 1, 0, 0, 0),
        moment(1600, 2, 29, 1, 2, 3),
    };
    // The fixed seed repeats the same samples on each run, so a failure can be reproduced.
    std::mt19937 rng(20261217);
    // Days stop at 28, which every month has, so no random sample is an invalid date.
    std::uniform_int_distribution<int> year(100, 9999), month(1, 12), day(1, 28), hour(0, 23), minsec(0, 59);
    for (int i = 0; i < 1500; ++i)
        s.push_back(moment(year(rng), month(rng), day(rng), hour(rng), minsec(rng), minsec(rng)));
    return s;
}

TEST(OleDate, CalendarTimesMatchPythonsDatetime) {
    const std::vector<SYSTEMTIME> times = samples();
    std::string input;
    for (const SYSTEMTIME& t : times)
        input += std::to_string(t.wYear) + " " + std::to_string(t.wMonth) + " " + std::to_string(t.wDay) + " " +
                 std::to_string(t.wHour) + " " + std::to_string(t.wMinute) + " " + std::to_string(t.wSecond) + "\n";
    const std::vector<std::string> expected = runPython(kToOle, input);
    ASSERT_EQ(expected.size(), times.size());
    for (std::size_t i = 0; i < times.size(); ++i) {
        DATE d = 0;
        ASSERT_TRUE(SystemTimeToVariantTime(&times[i], &d));
        // Allows a few units in the last place, since both sides compute the fraction in floating
        // point.
        EXPECT_DOUBLE_EQ(d, std::stod(expected[i]))
            << "sample " << i << ": " << times[i].wYear << "-" << times[i].wMonth << "-" << times[i].wDay;
    }
    // The documented anchor points, without the oracle.
    DATE d = 0;
    // 29 December is day -1 and 06:00 is 0.25 of a day, which counts away from zero: -1.25, where
    // plain subtraction would give -0.75. The value is exact in binary, so it is compared for
    // equality.
    SYSTEMTIME t = moment(1899, 12, 29, 6, 0, 0);
    ASSERT_TRUE(SystemTimeToVariantTime(&t, &d));
    EXPECT_EQ(d, -1.25);
}

TEST(OleDate, DatesBackToCalendarTimesMatchPythonsDatetime) {
    std::mt19937 rng(1960);
    // Day numbers of 1 January 100 and 31 December 9999, the ends of the supported range.
    std::uniform_real_distribution<double> whole(-657434.0, 2958465.0);
    // In seconds. Python rounds a half to the even number, so a value near a half could differ
    // between the two sides; 0.3 stays clear of it.
    std::uniform_real_distribution<double> noise(-0.3, 0.3);
    // Both 0.25 and -0.25 mean 06:00 on 30 December 1899. The last value is 86398.27 seconds into
    // its day and so still rounds to 23:59:58.
    std::vector<DATE> dates = {0.0, -1.25, 0.25, -0.25, 2.5, -657434.0, 2958465.99998};
    for (int i = 0; i < 1500; ++i) {
        // Whole seconds plus less than half a second, so rounding has one answer.
        const double seconds = std::round(whole(rng) * 86400.0);
        dates.push_back((seconds + noise(rng)) / 86400.0);
    }
    std::string input;
    char buf[40];
    for (DATE d : dates) {
        // Seventeen significant digits let Python read back exactly the same double;
        // std::to_string would keep six decimals, which is steps of about 0.09 seconds.
        std::snprintf(buf, sizeof buf, "%.17g\n", d);
        input += buf;
    }
    const std::vector<std::string> expected = runPython(kFromOle, input);
    ASSERT_EQ(expected.size(), dates.size());
    for (std::size_t i = 0; i < dates.size(); ++i) {
        SYSTEMTIME t{};
        // A start value that shows the conversion writes the field and does not leave it alone.
        t.wMilliseconds = 999;
        ASSERT_TRUE(VariantTimeToSystemTime(dates[i], &t)) << dates[i];
        std::ostringstream got;
        // Compared as text, so the fields must stand in the order and spacing that the script
        // prints, with Sunday as weekday 0.
        got << t.wYear << " " << t.wMonth << " " << t.wDay << " " << t.wHour << " " << t.wMinute << " " << t.wSecond
            << " " << t.wDayOfWeek;
        EXPECT_EQ(got.str(), expected[i]) << "date " << dates[i];
        EXPECT_EQ(t.wMilliseconds, 0);
    }
}

TEST(OleDate, RefusesWhatNoCalendarHolds) {
    // Each entry breaks one limit by the smallest step, such as year 99, 29 February in the common
    // year 2001, day 0, hour 24 or second 60.
    const SYSTEMTIME bad[] = {moment(99, 12, 31, 0, 0, 0),  moment(10000, 1, 1, 0, 0, 0), moment(2001, 2, 29, 0, 0, 0),
                              moment(2000, 13, 1, 0, 0, 0), moment(2000, 1, 0, 0, 0, 0),  moment(2000, 1, 1, 24, 0, 0),
                              moment(2000, 1, 1, 0, 60, 0), moment(2000, 1, 1, 0, 0, 60)};
    for (const SYSTEMTIME& t : bad) {
        // A refused conversion must leave the output as it was, which the check for 123 confirms.
        DATE d = 123;
        EXPECT_FALSE(SystemTimeToVariantTime(&t, &d)) << t.wYear << "-" << t.wMonth << "-" << t.wDay;
        EXPECT_EQ(d, 123);
    }
    SYSTEMTIME t{};
    // One day beyond each end, then the values that are no number of days. NaN makes every ordered
    // comparison false, so a test for too small or too large alone would let it through.
    for (DATE d : {-657435.0, 2958466.0, double(NAN), double(INFINITY)})
        EXPECT_FALSE(VariantTimeToSystemTime(d, &t)) << d;
    // The last second of 9999 rounds up past the range.
    EXPECT_FALSE(VariantTimeToSystemTime(2958465.999999, &t));
}

}  // namespace
