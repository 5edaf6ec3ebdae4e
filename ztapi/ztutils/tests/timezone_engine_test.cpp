// The module's time-zone code over images and rule strings built by hand:
// the loader's limits and refusals, POSIX rule strings against zdump,
// leap seconds against GNU date under the "right" zones, the inverse
// conversions, the text forms and the initialisation from TZ.
#include "timezone_engine.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <unistd.h>

#include "zone_fixtures.h"

using namespace zone_test;
using namespace zt_utils;

namespace {

// A TZif image (version 1 data) with every field given.
struct ImageSpec {
    std::vector<std::int32_t> times;
    std::vector<unsigned char> indices;
    struct Type {
        std::int32_t offset;
        unsigned char dst;
        unsigned char abbreviation;
    };
    std::vector<Type> types = {{0, 0, 0}};
    std::string abbreviations = std::string("UTC\0", 4);
    std::vector<std::pair<std::int32_t, std::int32_t>> leaps;
    std::vector<unsigned char> stdFlags, utFlags;
    // Header counts written instead of the real ones, when set.
    std::map<int, std::uint32_t> countOverride;  // header word index 0-5

    std::string bytes() const {
        std::string out = "TZif";
        out.append(16, '\0');
        const std::uint32_t counts[6] = {
            static_cast<std::uint32_t>(utFlags.size()), static_cast<std::uint32_t>(stdFlags.size()),
            static_cast<std::uint32_t>(leaps.size()),   static_cast<std::uint32_t>(times.size()),
            static_cast<std::uint32_t>(types.size()),   static_cast<std::uint32_t>(abbreviations.size())};
        for (int i = 0; i < 6; ++i) {
            auto o = countOverride.find(i);
            putBig32(out, o == countOverride.end() ? counts[i] : o->second);
        }
        for (std::int32_t t : times) putBig32(out, static_cast<std::uint32_t>(t));
        for (unsigned char i : indices) out.push_back(static_cast<char>(i));
        for (const Type& t : types) {
            putBig32(out, static_cast<std::uint32_t>(t.offset));
            out.push_back(static_cast<char>(t.dst));
            out.push_back(static_cast<char>(t.abbreviation));
        }
        out += abbreviations;
        for (const auto& l : leaps) {
            putBig32(out, static_cast<std::uint32_t>(l.first));
            putBig32(out, static_cast<std::uint32_t>(l.second));
        }
        for (unsigned char f : stdFlags) out.push_back(static_cast<char>(f));
        for (unsigned char f : utFlags) out.push_back(static_cast<char>(f));
        return out;
    }
};

TzSetResult load(const char* name, const std::string& image) {
    return tzSetFromMemory(name, reinterpret_cast<const unsigned char*>(image.data()),
                           static_cast<unsigned>(image.size()));
}

TzTm local(TzSeconds t) {
    TzTm tm{};
    EXPECT_NE(tzLocaltime(t, tm), nullptr) << t;
    return tm;
}

TzTm fields(int year, int month, int day, int hour, int minute, int second, int isdst = -1) {
    TzTm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = isdst;
    return tm;
}

// A zone of two types, winter +1 h "WIN" and summer +2 h "SUM", switching
// on each given time (first to summer).
ImageSpec twoTypeZone(const std::vector<std::int32_t>& times) {
    ImageSpec s;
    s.types = {{3600, 0, 0}, {7200, 1, 4}};
    s.abbreviations = std::string("WIN\0SUM\0", 8);
    s.times = times;
    for (std::size_t i = 0; i < times.size(); ++i) s.indices.push_back(i % 2 ? 0 : 1);
    s.stdFlags = {0, 0};
    s.utFlags = {0, 0};
    return s;
}

TEST(TzLoader, AcceptsImagesUpToItsLimits) {
    ImageSpec s = twoTypeZone({});
    for (int i = 0; i < kTzMaxTransitions; ++i) {
        s.times.push_back(i * 1000);
        s.indices.push_back(i % 2 ? 0 : 1);
    }
    // Indices are bytes: the texts from 256 on are only stored.
    s.abbreviations = std::string(250, 'y') + std::string("\0xxxx\0", 6);
    s.abbreviations.resize(kTzMaxAbbreviationBytes, 'z');
    s.types[1].abbreviation = 251;
    s.types[0].abbreviation = 255;
    ASSERT_EQ(load("Limit/Zone", s.bytes()), TzSetResult::Loaded);
    EXPECT_EQ(local(510 * 1000).tm_gmtoff, 7200);
    EXPECT_EQ(std::string(local(510 * 1000).tm_zone), "xxxx");

    // The loader adds the terminator after the last abbreviation byte, so
    // an index equal to the byte count is the empty text.
    ImageSpec e;
    e.abbreviations = "ABC";
    e.types = {{60, 0, 3}};
    ASSERT_EQ(load("Unterminated", e.bytes()), TzSetResult::Loaded);
    EXPECT_STREQ(local(0).tm_zone, "");

    // A negative leap second and a last record of the same correction (the
    // table's expiry) are leap records as the tz reference code reads them.
    ImageSpec l;
    l.leaps = {{1000, 1}, {1000 + 28 * 86400, 0}, {1000 + 56 * 86400, 0}};
    ASSERT_EQ(load("Leap/Steps", l.bytes()), TzSetResult::Loaded);

    // Indicator counts may be 0; the magic is not looked at.
    ImageSpec m = twoTypeZone({100});
    m.stdFlags.clear();
    m.utFlags.clear();
    std::string bytes = m.bytes();
    bytes.replace(0, 4, "NoTZ");
    ASSERT_EQ(load("No/Indicators", bytes), TzSetResult::Loaded);
    EXPECT_EQ(local(100).tm_gmtoff, 7200);
}

TEST(TzLoader, RefusesBrokenImagesAndFallsBackToUtc) {
    const std::function<void(ImageSpec&)> breaks[] = {
        [](ImageSpec& s) { s.types.clear(); },
        [](ImageSpec& s) {
            s.types.assign(kTzMaxTypes + 1, {0, 0, 0});
        },
        [](ImageSpec& s) {
            for (int i = 0; i <= kTzMaxTransitions; ++i) {
                s.times.push_back(i);
                s.indices.push_back(0);
            }
        },
        [](ImageSpec& s) { s.abbreviations.assign(kTzMaxAbbreviationBytes + 1, '\0'); },
        [](ImageSpec& s) {
            s.leaps.assign(kTzMaxLeaps + 1, {0, 0});
        },
        [](ImageSpec& s) {
            s.stdFlags = {0, 0};
        },                                                       // neither 0 nor the type count
        [](ImageSpec& s) { s.countOverride[3] = 1; },            // announces a transition it lacks
        [](ImageSpec& s) { s.countOverride[4] = 0x80000001u; },  // negative type count
        [](ImageSpec& s) {
            s.times = {5};
            s.indices = {1};  // only type 0 exists
        },
        [](ImageSpec& s) { s.types[0].dst = 2; },
        [](ImageSpec& s) { s.types[0].abbreviation = 5; },  // beyond the 4 bytes
        [](ImageSpec& s) { s.stdFlags = {2}; },
        [](ImageSpec& s) { s.utFlags = {2}; },
        // Leap records a second apart, which would show 0 as second 64.
        [](ImageSpec& s) {
            s.leaps = {{-4, 1}, {-3, 2}, {-2, 3}, {-1, 4}, {0, 5}};
        },
        [](ImageSpec& s) {
            s.leaps = {{1000, 1}, {1000 + 28 * 86400 - 2, 2}};
        },
        [](ImageSpec& s) {
            s.leaps = {{1000, 1}, {-1000, 2}};
        },
        // A leap second before 1970, and corrections that step by more than
        // one second.
        [](ImageSpec& s) {
            s.leaps = {{-1000, 1}};
        },
        [](ImageSpec& s) {
            s.leaps = {{1000, 1}, {1000 + 28 * 86400, 3}};
        },
        [](ImageSpec& s) {
            s.leaps = {{1000, 1}, {1000 + 28 * 86400, -1}};
        },
        [](ImageSpec& s) {
            s.leaps = {{0, 87}};
        },
        [](ImageSpec& s) {
            s.leaps = {{1000, 0}};
        },
        // Transition times that go back, which a search by halves cannot use.
        [](ImageSpec& s) {
            s.times = {2000, 1000};
            s.indices = {0, 0};
        },
    };
    int n = 0;
    for (const auto& breakIt : breaks) {
        // Start from a zone that is not UTC, to see the fallback.
        ASSERT_EQ(load("Before", twoTypeZone({}).bytes()), TzSetResult::Loaded);
        ImageSpec s;
        s.types = {{600, 0, 0}};
        breakIt(s);
        EXPECT_EQ(load("Some/Zone", s.bytes()), TzSetResult::UsedUtc) << "case " << n;
        const TzTm tm = local(0);
        EXPECT_EQ(tm.tm_gmtoff, 0) << "case " << n;
        EXPECT_STREQ(tm.tm_zone, "GMT") << "case " << n;
        ++n;
    }
    // Cut by one byte.
    const std::string whole = twoTypeZone({100, 200}).bytes();
    EXPECT_EQ(load("Some/Zone", whole.substr(0, whole.size() - 1)), TzSetResult::UsedUtc);
    EXPECT_EQ(load("Some/Zone", std::string()), TzSetResult::UsedUtc);
    // A name beginning with ':' is never read as a rule.
    EXPECT_EQ(load(":EST5", std::string()), TzSetResult::UsedUtc);
    EXPECT_EQ(load("EST5", std::string()), TzSetResult::ReadAsRule);
    EXPECT_EQ(local(0).tm_gmtoff, -5 * 3600);
}

TEST(TzLoader, NullAndEmptyNamesGiveUtc) {
    ASSERT_EQ(load("Before", twoTypeZone({}).bytes()), TzSetResult::Loaded);
    EXPECT_EQ(tzSetFromMemory(nullptr, nullptr, 0), TzSetResult::Loaded);
    EXPECT_EQ(local(0).tm_gmtoff, 0);
    EXPECT_STREQ(local(0).tm_zone, "GMT");
    ASSERT_EQ(load("Before", twoTypeZone({}).bytes()), TzSetResult::Loaded);
    // An empty name ignores the image.
    EXPECT_EQ(load("", twoTypeZone({}).bytes()), TzSetResult::Loaded);
    EXPECT_EQ(local(0).tm_gmtoff, 0);
    EXPECT_STREQ(local(0).tm_zone, "GMT");
}

// Before the first transition the first standard-time type is used; from a
// transition on, its type.
TEST(TzConversion, TypeInForceAroundTransitions) {
    ImageSpec s = twoTypeZone({1000, 2000});
    s.types = {{7200, 1, 4}, {3600, 0, 0}};  // the daylight type first
    s.indices = {0, 1};
    ASSERT_EQ(load("Order", s.bytes()), TzSetResult::Loaded);
    const struct {
        TzSeconds t;
        long offset;
        int dst;
        const char* zone;
    } cases[] = {{INT32_MIN, 3600, 0, "WIN"}, {999, 3600, 0, "WIN"},  {1000, 7200, 1, "SUM"},
                 {1999, 7200, 1, "SUM"},      {2000, 3600, 0, "WIN"}, {INT32_MAX, 3600, 0, "WIN"}};
    for (const auto& c : cases) {
        const TzTm tm = local(c.t);
        EXPECT_EQ(tm.tm_gmtoff, c.offset) << c.t;
        EXPECT_EQ(tm.tm_isdst, c.dst) << c.t;
        EXPECT_STREQ(tm.tm_zone, c.zone) << c.t;
    }
    // Only daylight types: type 0 before the first transition.
    ImageSpec d;
    d.types = {{7200, 1, 0}, {10800, 1, 0}};
    d.times = {1000};
    d.indices = {1};
    ASSERT_EQ(load("AllSummer", d.bytes()), TzSetResult::Loaded);
    EXPECT_EQ(local(0).tm_gmtoff, 7200);
    EXPECT_EQ(local(1000).tm_gmtoff, 10800);
    EXPECT_STREQ(tzName[1], "UTC");
    EXPECT_STREQ(tzName[0], kTzWildAbbreviation);
}

// ------------------------------------------------------ POSIX rule strings

// Every line zdump gives for the rule (1970 to 2037), our local time of the
// same instant, and the inverse conversion back to it.
// Transitions are computed from 1970 on, so a zone whose daylight saving
// spans the new year starts 1970 in standard time, where glibc goes on
// with the rules of 1969: lines before `from` are not compared.
void compareWithZdump(const std::string& rule, const std::string& zdumpRule, TzSeconds from = 0) {
    ASSERT_EQ(load(rule.c_str(), std::string()), TzSetResult::ReadAsRule) << rule;
    const std::vector<ZdumpLine> lines = zdump(zdumpRule, 1970, 2038);
    ASSERT_FALSE(lines.empty()) << zdumpRule;
    for (const ZdumpLine& z : lines) {
        if (z.ut < from) continue;
        TzTm tm = local(z.ut);
        SCOPED_TRACE(rule + " at " + std::to_string(z.ut));
        EXPECT_EQ(tm.tm_year + 1900, z.year);
        EXPECT_EQ(tm.tm_mon + 1, z.month);
        EXPECT_EQ(tm.tm_mday, z.day);
        EXPECT_EQ(tm.tm_hour, z.hour);
        EXPECT_EQ(tm.tm_min, z.minute);
        EXPECT_EQ(tm.tm_sec, z.second);
        EXPECT_EQ(tm.tm_isdst, z.isdst);
        EXPECT_EQ(tm.tm_gmtoff, z.gmtoff);
        EXPECT_EQ(std::string(tm.tm_zone), z.zone);
        TzTm back = fields(z.year, z.month, z.day, z.hour, z.minute, z.second, z.isdst);
        EXPECT_EQ(tzMktime(back), z.ut);
    }
}

TEST(TzRules, TransitionsMatchZdump) {
    // A daylight name without rules takes the first Sunday of April to the
    // last Sunday of October, at 02:00 (glibc would pick other defaults, so
    // zdump gets them written out).
    compareWithZdump("CET-1CEST", "CET-1CEST,M4.1.0,M10.5.0");
    // Southern: daylight saving ends before it begins; 1970 begins in
    // standard time here.
    compareWithZdump("NZST-12NZDT,M9.5.0,M4.1.0/3", "NZST-12NZDT,M9.5.0,M4.1.0/3", 8085600);
    EXPECT_EQ(local(86400 * 10).tm_gmtoff, 12 * 3600);
    const struct {
        const char* ours;
        const char* glibc;
    } rules[] = {
        {"EST5EDT,M3.2.0,M11.1.0", "EST5EDT,M3.2.0,M11.1.0"},
        // Julian days, where 29 February is never counted.
        {"AAA3BBB,J60/1,J300/23:30:15", "AAA3BBB,J60/1,J300/23:30:15"},
        // Days counted from 0, and ';' for ',' (which glibc does not take).
        {"CCC-3DDD-4:30;100/0,250/1", "CCC-3DDD-4:30,100/0,250/1"},
    };
    for (const auto& r : rules) compareWithZdump(r.ours, r.glibc);

    // Without daylight saving zdump lists nothing; offsets up to 167 hours.
    const struct {
        const char* rule;
        long offset;
        const char* zone;
    } fixed[] = {{"IST-5:30", 19800, "IST"}, {"XXX+167", -167 * 3600, "XXX"}, {"YYY-0:0:60", 60, "YYY"}};
    for (const auto& f : fixed) {
        ASSERT_EQ(load(f.rule, std::string()), TzSetResult::ReadAsRule) << f.rule;
        const TzTm tm = local(1183305600);
        EXPECT_EQ(tm.tm_gmtoff, f.offset) << f.rule;
        EXPECT_STREQ(tm.tm_zone, f.zone) << f.rule;
        EXPECT_EQ(tm.tm_isdst, 0) << f.rule;
    }
}

TEST(TzRules, MalformedRulesGiveUtc) {
    const char* bad[] = {
        "EST",                      // no offset
        "ES5",                      // name shorter than 3
        "EST168",                   // hours beyond 167
        "EST5:60",                  // minutes beyond 59
        "EST5ED",                   // daylight name shorter than 3
        "EST5EDT,M13.1.0,M10.5.0",  // month 13
        "EST5EDT,M3.6.0,M10.5.0",   // week 6
        "EST5EDT,M3.2.7,M10.5.0",   // day 7
        "EST5EDT,J0,J100",          // J counts from 1
        "EST5EDT,366,100",          // n up to 365
        "EST5EDT,M3.2.0",           // no end rule
        "EST5EDT,M3.2.0,M11.1.0x",  // trailing text
        "EST5EDT4x",                // neither rule nor end after the offset
        "EST5:00:61",               // seconds beyond 60
        "Europe/Paris",
    };
    for (const char* rule : bad) {
        EXPECT_EQ(load(rule, std::string()), TzSetResult::UsedUtc) << rule;
        EXPECT_EQ(local(15000000).tm_gmtoff, 0) << rule;
    }
    // Both names must fit the abbreviation store.
    const std::string longNames = std::string(300, 'A') + "5" + std::string(300, 'B');
    EXPECT_EQ(load(longNames.c_str(), std::string()), TzSetResult::UsedUtc);
    const std::string fits = std::string(250, 'A') + "5" + std::string(250, 'B');
    EXPECT_EQ(load(fits.c_str(), std::string()), TzSetResult::ReadAsRule);
}

TEST(TzRules, PublishedNamesFollowTheZone) {
    ASSERT_EQ(load("CET-1CEST", std::string()), TzSetResult::ReadAsRule);
    EXPECT_STREQ(tzName[0], "CET");
    EXPECT_STREQ(tzName[1], "CEST");
    ASSERT_EQ(load("JST-9", std::string()), TzSetResult::ReadAsRule);
    EXPECT_STREQ(tzName[0], "JST");
    EXPECT_STREQ(tzName[1], kTzWildAbbreviation);
}

// ------------------------------------------------------------ leap seconds

std::string leapImage() {
    ImageSpec s;
    s.abbreviations = std::string("UTC\0", 4);
    for (const TzLeapRecord& l : kBuiltInLeaps) s.leaps.push_back({l.time, l.correction});
    return s.bytes();
}

// GNU date under the "right" UTC zone, whose first 22 leap seconds are the
// built-in ones: each leap record, the second before and the one after.
TEST(TzLeapSeconds, LocalTimesMatchDateUnderRightUtc) {
    const std::string rightUtc = tzdataDir() + "/right/UTC";
    if (access(rightUtc.c_str(), R_OK) != 0) GTEST_SKIP() << rightUtc << " is not installed";
    ASSERT_EQ(load("right/UTC", leapImage()), TzSetResult::Loaded);
    std::vector<TzSeconds> times;
    for (const TzLeapRecord& l : kBuiltInLeaps)
        for (int d = -1; d <= 1; ++d) times.push_back(l.time + d);
    const std::vector<std::string> lines = dateTexts(":" + rightUtc, times, "%Y %m %d %H %M %S");
    for (std::size_t i = 0; i < times.size(); ++i) {
        const TzSeconds t = times[i];
        std::istringstream out(lines[i]);
        int y, mo, d, h, mi, s;
        ASSERT_TRUE(out >> y >> mo >> d >> h >> mi >> s) << lines[i];
        const TzTm tm = local(t);
        EXPECT_EQ(tm.tm_year + 1900, y) << t;
        EXPECT_EQ(tm.tm_mon + 1, mo) << t;
        EXPECT_EQ(tm.tm_mday, d) << t;
        EXPECT_EQ(tm.tm_hour, h) << t;
        EXPECT_EQ(tm.tm_min, mi) << t;
        EXPECT_EQ(tm.tm_sec, s) << t;
    }
}

TEST(TzLeapSeconds, PosixConversionsAndInverse) {
    ASSERT_EQ(load("right/UTC", leapImage()), TzSetResult::Loaded);
    // The first leap second: 1972-06-30 23:59:60 is 78796800.
    EXPECT_EQ(tzTime2posix(78796799), 78796799);
    EXPECT_EQ(tzTime2posix(78796800), 78796799);
    EXPECT_EQ(tzTime2posix(78796801), 78796800);
    EXPECT_EQ(tzPosix2time(78796799), 78796799);
    EXPECT_EQ(tzPosix2time(78796800), 78796801);
    // 2000-01-01 00:00:00 after all 22.
    EXPECT_EQ(tzPosix2time(946684800), 946684822);
    EXPECT_EQ(tzTime2posix(946684822), 946684800);
    TzTm y2k = fields(2000, 1, 1, 0, 0, 0);
    EXPECT_EQ(tzMktime(y2k), 946684822);
    TzTm leap = fields(1972, 6, 30, 23, 59, 60);
    EXPECT_EQ(tzMktime(leap), 78796800);
    EXPECT_EQ(leap.tm_sec, 60);
}

// -------------------------------------------------------------- inverses

TEST(TzInverse, MktimeNormalisesAndResolvesDaylightSaving) {
    ASSERT_EQ(load("CET-1CEST", std::string()), TzSetResult::ReadAsRule);
    // In 2007 this summer time ran from 1 April 01:00 UTC (02:00 CET) to
    // 28 October 00:00 UTC (02:00 CEST), so 01:00 to 02:00 came twice.
    const TzSeconds aprilChange = 1175389200, octoberChange = 1193529600;
    const struct {
        TzTm in;
        TzSeconds expect;
        int hour;  // the hour of the normalised fields
        int isdst;
    } cases[] = {
        {fields(2007, 1, 15, 12, 0, 0), 1168858800, 12, 0},
        {fields(2007, 13, 15, 12, 0, 0), 1200394800, 12, 0},          // month 13: January 2008
        {fields(2007, 3, 0, 12, 0, 0), 1172660400, 12, 0},            // day 0: 28 February
        {fields(2007, 1, 15, -12, 0, 0), 1168772400, 12, 0},          // hour -12: the day before
        {fields(2007, 1, 15, 12, 0, 3600), 1168862400, 13, 0},        // seconds carry
        {fields(2007, 4, 1, 2, 30, 0), -1, 2, -1},                    // skipped: no such time
        {fields(2007, 4, 1, 2, 30, 0, 0), aprilChange + 1800, 3, 1},  // taken as standard time
        {fields(2007, 10, 28, 1, 30, 0, 1), octoberChange - 1800, 1, 1},
        {fields(2007, 10, 28, 1, 30, 0, 0), octoberChange + 1800, 1, 0},
        {fields(2007, 1, 15, 12, 0, 0, 1), 1168855200, 11, 0},  // summer flag in winter
        {fields(2007, 7, 15, 12, 0, 0, 5), 1184493600, 12, 1},  // flags above 1 are 1
    };
    for (const auto& c : cases) {
        TzTm tm = c.in;
        const TzSeconds t = tzMktime(tm);
        EXPECT_EQ(t, c.expect) << tzAsctime(c.in);
        if (c.expect == -1) continue;
        EXPECT_EQ(tm.tm_hour, c.hour) << tzAsctime(c.in);
        EXPECT_EQ(tm.tm_isdst, c.isdst) << tzAsctime(c.in);
    }
    // An ambiguous time without a flag answers one of its two instants.
    TzTm twice = fields(2007, 10, 28, 1, 30, 0);
    const TzSeconds t = tzTimelocal(twice);
    EXPECT_TRUE(t == octoberChange - 1800 || t == octoberChange + 1800) << t;
}

// Transitions an hour apart around an offset of -50 hours: the local times
// just before the first come again inside the gap of the second, where the
// search by halves can settle. mktime of a local time still answers a time
// that shows it.
TEST(TzInverse, MktimeFindsTimesAcrossCloseTransitionsOfLargeOffsets) {
    const std::int32_t first = 1000000000, second = first + 3600;
    ImageSpec s;
    s.types = {{0, 0, 0}, {-50 * 3600, 0, 4}};
    s.abbreviations = std::string("AAA\0BBB\0", 8);
    s.times = {first, second};
    s.indices = {1, 0};
    ASSERT_EQ(load("Close/Jumps", s.bytes()), TzSetResult::Loaded);
    int checked = 0;
    for (TzSeconds t = first - 50 * 3600; t < second + 3600; t += 997) {
        const TzTm shown = local(t);
        TzTm tm = shown;
        const TzSeconds back = tzMktime(tm);
        ASSERT_NE(back, -1) << t;
        const TzTm again = local(back);
        EXPECT_TRUE(again.tm_year == shown.tm_year && again.tm_yday == shown.tm_yday &&
                    again.tm_hour == shown.tm_hour && again.tm_min == shown.tm_min && again.tm_sec == shown.tm_sec)
            << t << " answered " << back;
        ++checked;
    }
    EXPECT_GT(checked, 100);
}

// Local times past the end of the range name no time of the range, whatever
// their flag: the flag's resolution must not shift them onto one. Here a
// standard type 8254936 s ahead, and summer time in force just that far
// before the end, would answer a time of other fields.
TEST(TzInverse, MktimeOfLocalTimesPastTheRangeAnswersNoTime) {
    ImageSpec s;
    s.types = {{0, 0, 0}, {8254936, 0, 4}, {3600, 1, 8}};
    s.abbreviations = std::string("AAA\0BBB\0CCC\0", 12);
    s.times = {1000000000, 2139228000, 2139230000};
    s.indices = {1, 2, 0};
    ASSERT_EQ(load("Far/Ahead", s.bytes()), TzSetResult::Loaded);
    for (const TzSeconds t : {TzSeconds{INT32_MAX} + 3, TzSeconds{INT32_MAX} + 86400}) {
        TzTm tm = local(t);
        EXPECT_EQ(tzMktime(tm), -1) << t;
    }
    // Inside the range the same zone still goes back and forth.
    for (const TzSeconds t : {TzSeconds{INT32_MAX}, TzSeconds{2139229000}, TzSeconds{1500000000}}) {
        TzTm tm = local(t);
        EXPECT_EQ(tzMktime(tm), t);
    }
}

TEST(TzInverse, TimegmCoversTheSigned32BitRange) {
    const struct {
        TzTm in;
        TzSeconds expect;
    } cases[] = {
        {fields(1970, 1, 1, 0, 0, 0), 0},
        {fields(1969, 12, 31, 23, 59, 59), -1},
        {fields(1901, 12, 13, 20, 45, 52), INT32_MIN},
        {fields(2038, 1, 19, 3, 14, 7), INT32_MAX},
        {fields(2000, 2, 29, 12, 0, 0), 951825600},
        {fields(1901, 12, 13, 20, 45, 51), -1},  // below the range
        {fields(2038, 1, 19, 3, 14, 8), -1},     // above it
        {fields(2038, 1, 19, 3, 13, 67), INT32_MAX},
        {fields(1601, 1, 1, 0, 0, 0), -1},
    };
    for (const auto& c : cases) {
        TzTm tm = c.in;
        tm.tm_isdst = 1;  // timegm ignores it
        EXPECT_EQ(tzTimegm(tm), c.expect) << tzAsctime(c.in);
    }
    TzTm big = fields(2000, 1, 1, 0, 0, 0);
    big.tm_year = INT_MAX;
    big.tm_mon = INT_MAX;
    EXPECT_EQ(tzTimegm(big), -1);
    TzTm off = fields(1970, 1, 1, 1, 0, 0);
    EXPECT_EQ(tzTimeoff(off, 3600), 0);
}

TEST(TzText, AsctimeCtimeAndOfftime) {
    ASSERT_EQ(load("CET-1CEST", std::string()), TzSetResult::ReadAsRule);
    TzTm utc{};
    ASSERT_NE(tzGmtime(0, utc), nullptr);
    EXPECT_STREQ(tzAsctime(utc), "Thu Jan  1 00:00:00 1970\n");
    EXPECT_STREQ(utc.tm_zone, "GMT");
    EXPECT_EQ(tzGmtimeStatic(121234567)->tm_year, 73);
    char buffer[kTzAsctimeBufferSize];
    EXPECT_STREQ(tzCtimeR(0, buffer, sizeof buffer), "Thu Jan  1 01:00:00 1970\n");
    EXPECT_STREQ(tzCtime(1184493600), "Sun Jul 15 12:00:00 2007\n");
    EXPECT_EQ(tzLocaltimeStatic(1184493600)->tm_isdst, 1);
    TzTm odd = utc;
    odd.tm_wday = 7;
    odd.tm_mon = -1;
    odd.tm_year = INT_MAX;
    EXPECT_STREQ(tzAsctimeR(odd, buffer, sizeof buffer), "??? ???  1 00:00:00 2147485547\n");
    EXPECT_STREQ(tzAsctimeR(utc, buffer, 8), "Thu Jan");

    TzTm shifted{};
    ASSERT_NE(tzOfftime(0, 5400, shifted), nullptr);
    EXPECT_EQ(shifted.tm_hour, 1);
    EXPECT_EQ(shifted.tm_min, 30);
    EXPECT_STREQ(shifted.tm_zone, kTzWildAbbreviation);
    ASSERT_NE(tzOfftime(0, 0, shifted), nullptr);
    EXPECT_STREQ(shifted.tm_zone, "GMT");
}

// ----------------------------------------------- first use in a fresh module

// Each of these runs in a fresh copy of the test program, whose zone state
// nothing has touched yet.
class TzFreshModule : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(TzFreshModule, LocalTimeBeforeAnySelectionIsUtcWithoutName) {
    EXPECT_EXIT(
        {
            TzTm tm{};
            tzLocaltime(1180699200, tm);  // 2007-06-01 12:00:00 UTC
            std::exit(tm.tm_hour == 12 && tm.tm_gmtoff == 0 && std::strcmp(tm.tm_zone, "") == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(TzFreshModule, TzSetReadsTzOnceAsARule) {
    EXPECT_EXIT(
        {
            setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
            TzTm july = fields(2007, 7, 1, 12, 0, 0);
            const bool rule = tzMktime(july) == 1183305600 && july.tm_isdst == 1;
            setenv("TZ", "JST-9", 1);
            tzSet();
            TzTm again{};
            tzLocaltime(1183305600, again);
            std::exit(rule && again.tm_gmtoff == -4 * 3600 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(TzFreshModule, TzSetFallsBackToUtc) {
    for (const char* value : {"Europe/Paris", ":Europe/Paris", "", static_cast<const char*>(nullptr)}) {
        EXPECT_EXIT(
            {
                if (value)
                    setenv("TZ", value, 1);
                else
                    unsetenv("TZ");
                const TzTm* tm = tzLocaltimeStatic(1183305600);
                std::exit(tm->tm_gmtoff == 0 && std::strcmp(tm->tm_zone, "GMT") == 0 ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << (value ? value : "(unset)");
    }
}

}  // namespace
