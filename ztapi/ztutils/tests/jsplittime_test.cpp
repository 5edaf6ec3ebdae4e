// Split times and time texts: UTC and local fields against GNU date, the
// compositions back, the text forms both ways, period rounding, and the
// local zone as module-wide state under concurrent selections.
#include "jsplittime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <sstream>
#include <thread>

#include "JLog.h"
#include "jdll.h"
#include "timezone.h"
#include "zone_fixtures.h"

using namespace zone_test;

namespace {

// Seconds from 1601-01-01, where JTime counts from, to 1970-01-01. The text test pins the same
// distance in microseconds as JTime::kUnixEpoch.
constexpr std::int64_t kEpochSeconds = 11644473600ll;

// The shift to 1601 comes before the cast to unsigned, so instants before 1970 stay positive:
// INT32_MIN + kEpochSeconds is still above zero. The micros count forward from the second, so
// fromUnix(-1, 999999) is one microsecond before 1970.
JTime fromUnix(std::int64_t seconds, int micros = 0) {
    return JTime(static_cast<std::uint64_t>((seconds + kEpochSeconds) * 1000000 + micros));
}

// Dividing before taking off the epoch rounds down on both sides of 1970, since the count from
// 1601 is not negative. The value of fromUnix(-1, 999999) gives -1 here, not 0.
std::int64_t unixOf(const JTime& t) { return static_cast<std::int64_t>(t.getValue() / 1000000) - kEpochSeconds; }

// A failed ASSERT returns from this helper alone, so the calling test runs on with whatever zone
// is then selected. The helper returns void because ASSERT macros need that.
void selectZone(const std::string& zone) {
    JLog::removeAllOutputs();
    zt_utils::setLocalTimeZone(zone, archivePath(), nullptr);
    ASSERT_EQ(zt_utils::getLocalTimeZone(), zone);
}

// A spread of instants over the signed 32-bit range, with its ends and the
// days around leap days and year ends.
std::vector<std::int64_t> sampleInstants() {
    // 68169600, 951782400 and 1078012800 are the first seconds of 29 February in 1972, 2000 and
    // 2004. 951868800 starts 1 March 2000 and 978307199 is the last second of that year.
    std::vector<std::int64_t> t = {INT32_MIN,     INT32_MIN + 1, -1,        0,         1,         68169599,
                                   68169600,      951782399,     951782400, 951868800, 978307199, 1078012800,
                                   INT32_MAX - 1, INT32_MAX};
    // The fixed seed makes each run test the same instants, so a failure can be repeated. The
    // arithmetic is unsigned because it is meant to wrap at 32 bits; the cast below then spreads
    // the values over negative and positive times.
    std::uint32_t x = 12345;
    for (int i = 0; i < 300; ++i) {
        x = x * 1103515245u + 12345u;
        t.push_back(static_cast<std::int32_t>(x));
    }
    return t;
}

// The fields as date prints them. yearDay comes from %j, which starts at 1, whereas tm_yday starts
// at 0; expectFields takes off the one. The weekday from %w already counts from Sunday as 0, like
// tm_wday.
struct DateFields {
    int year, month, day, hour, minute, second, weekday, yearDay;
    std::string zone;
};

// GNU date's fields of each instant under tz ("-u" for UTC).
std::vector<DateFields> dateFields(const std::string& tz, const std::vector<std::int64_t>& times) {
    // The leading colon makes TZ name a zone file, here one under tzdataDir(). The order of the
    // format letters must match the order of the extractions below.
    const std::vector<std::string> lines =
        dateTexts(tz == "-u" ? "UTC0" : ":" + tzdataDir() + "/" + tz, times, "%Y %m %d %H %M %S %w %j %Z");
    std::vector<DateFields> all;
    for (const std::string& line : lines) {
        std::istringstream out(line);
        DateFields d;
        // Streams read integers as decimal by default, so "08" and "09" are not taken for octal.
        // An unreadable line ends the loop and leaves the list short, which the size check then
        // reports.
        if (!(out >> d.year >> d.month >> d.day >> d.hour >> d.minute >> d.second >> d.weekday >> d.yearDay >> d.zone))
            break;
        all.push_back(d);
    }
    // EXPECT, not ASSERT, because the function returns a value. Callers therefore compare the
    // sizes again with ASSERT before they index the result.
    EXPECT_EQ(all.size(), times.size());
    return all;
}

// Compares the split fields one by one; t only labels the messages, so that a mismatch names its
// instant.
void expectFields(const JSplitTime& s, const DateFields& d, std::int64_t t) {
    EXPECT_EQ(s.getYear(), d.year) << t;
    EXPECT_EQ(s.getMonth(), d.month) << t;
    EXPECT_EQ(s.getDay(), d.day) << t;
    EXPECT_EQ(s.getHour(), d.hour) << t;
    EXPECT_EQ(s.getMinute(), d.minute) << t;
    EXPECT_EQ(s.getSecond(), d.second) << t;
    EXPECT_EQ(s.getFields().tm_wday, d.weekday) << t;
    EXPECT_EQ(s.getFields().tm_yday, d.yearDay - 1) << t;
}

TEST(SplitTimes, UtcFieldsMatchDateAndComposeBack) {
    const std::vector<std::int64_t> times = sampleInstants();
    const std::vector<DateFields> ref = dateFields("-u", times);
    ASSERT_EQ(ref.size(), times.size());
    for (std::size_t i = 0; i < times.size(); ++i) {
        const JUTCSplitTime s(fromUnix(times[i], 250000));
        expectFields(s, ref[i], times[i]);
        EXPECT_EQ(s.getZone(), "UTC");
        // The constructor takes month, day, year, while DateFields starts with the year. Since the
        // fields come from date and not from s, an error made alike in splitting and composing
        // cannot cancel out.
        const JUTCSplitTime back(ref[i].month, ref[i].day, ref[i].year, ref[i].hour, ref[i].minute, ref[i].second,
                                 250000);
        EXPECT_EQ(back.getValue(), fromUnix(times[i], 250000).getValue()) << times[i];
    }
}

// Zones on both sides of UTC and in both hemispheres, so that daylight saving falls in opposite
// halves of the year. The zone must be selected before the conversions, as they read it from the
// module-wide state.
TEST(SplitTimes, LocalFieldsMatchDateAndComposeBack) {
    for (const char* zone : {"Europe/Berlin", "America/New_York", "Australia/Sydney"}) {
        selectZone(zone);
        std::vector<std::int64_t> times;
        for (std::int64_t t : sampleInstants())
            if (t >= 0) times.push_back(t);  // the zone's own data starts before 1970; date's too
        const std::vector<DateFields> ref = dateFields(zone, times);
        ASSERT_EQ(ref.size(), times.size());
        for (std::size_t i = 0; i < times.size(); ++i) {
            // The text passed here must not show up: the zone checked below is the abbreviation in
            // force at that instant, as date prints it.
            const JLocalSplitTime s(fromUnix(times[i], 7), "ignored");
            expectFields(s, ref[i], times[i]);
            EXPECT_EQ(s.getZone(), ref[i].zone) << zone << " " << times[i];
            // Composition without a daylight-saving flag: exact except in
            // the hour a clock change repeats.
            const JLocalSplitTime back(ref[i].month, ref[i].day, ref[i].year, ref[i].hour, ref[i].minute, ref[i].second,
                                       7, "CET");
            // When composing from fields, the zone text is kept as given, even "CET" under New
            // York. It is a label and does not change the offset used.
            EXPECT_EQ(back.getZone(), "CET");
            // When Berlin sets its clocks back, 02:30 occurs twice, 3600 seconds apart. The fields
            // alone cannot tell which was meant, so the composed time may land an hour to either
            // side.
            const std::int64_t diff = unixOf(back) - times[i];
            EXPECT_TRUE(diff == 0 || diff == 3600 || diff == -3600) << zone << " " << times[i];
            EXPECT_EQ(back.getMicroseconds(), 7u);
        }
    }
}

TEST(SplitTimes, FieldsOutOfRangeAreNormalisedOrGiveTheLastSecondOf1969) {
    // An expected -1 has two meanings here. Second -1 of 1 January 1970 normalises to it, while
    // 1601 and 2100 get it as the fallback for times that do not fit in 32 bits. The row of
    // INT_MIN and INT_MAX makes sure that extreme fields end in the same fallback.
    const struct {
        int month, day, year, hour, minute, second;
        std::int64_t expect;
    } cases[] = {
        {2, 30, 2007, 10, 0, 0, 1172829600},  // 2 March
        {13, 1, 2007, 0, 0, 0, 1199145600},   // January 2008
        {1, 1, 1970, 0, 0, -1, -1},          {1, 1, 1970, 24, 0, 0, 86400},
        {1, 1, 1601, 0, 0, 0, -1},  // outside 32-bit time
        {1, 1, 2100, 0, 0, 0, -1},           {INT_MIN, INT_MAX, INT_MIN, INT_MAX, INT_MIN, INT_MAX, -1},
    };
    for (const auto& c : cases) {
        const JUTCSplitTime s(c.month, c.day, c.year, c.hour, c.minute, c.second, 5);
        EXPECT_EQ(unixOf(s), c.expect) << c.month << "/" << c.day << "/" << c.year;
        // The microseconds are kept apart from the seconds and survive the fallback as well: the
        // year 2100 gives second -1 plus 5 microseconds.
        EXPECT_EQ(s.getMicroseconds(), 5u);
        // The fields show the value they gave.
        const JUTCSplitTime again(s);
        EXPECT_EQ(s.getYear(), again.getYear());
        EXPECT_EQ(s.getDay(), again.getDay());
        EXPECT_EQ(s.getSecond(), again.getSecond());
    }
    // A value outside the range is clamped into it.
    EXPECT_EQ(JUTCSplitTime(JTime::kZero).getYear(), 1901);
    // The upper clamp is INT32_MAX, 2038-01-19 03:14:07 UTC, and the lower one is INT32_MIN,
    // 1901-12-13 20:45:52 UTC. The second 52 of a default-constructed time below is that of the
    // lower end.
    EXPECT_EQ(JUTCSplitTime(JTime::kMaxValue).getYear(), 2038);
    EXPECT_EQ(JUTCSplitTime().getSecond(), 52);
}

// ------------------------------------------------------------ text forms

TEST(TimeTexts, ReadEveryFormAndItsDefaults) {
    // The fraction is read as decimal places, so ".5" is 500000 and ".000005" is 5, and digits
    // after the sixth are dropped. A zone word counts only after a fraction with digits; otherwise
    // the zone is "UTC". The word never shifts the time: "12:30:00.5 CET" keeps hour 12.
    const struct {
        const char* text;
        int year, month, day, hour, minute, second, micro;
        const char* zone;
    } cases[] = {
        {"01/01/1970 00:00:00.000000UTC", 1970, 1, 1, 0, 0, 0, 0, "UTC"},
        {"12:30:00 25/12/2007", 2007, 12, 25, 12, 30, 0, 0, "UTC"},
        {"2007-12-25 12:30:00.5 CET", 2007, 12, 25, 12, 30, 0, 500000, "CET"},  // half a second
        {"2007-12-25 12:30:00.000005 CET", 2007, 12, 25, 12, 30, 0, 5, "CET"},
        {"2007-12-25 12:30:00.1234567 CET", 2007, 12, 25, 12, 30, 0, 123456, "CET"},
        {"2007-12-25 12:30:00.25CEST", 2007, 12, 25, 12, 30, 0, 250000, "CEST"},
        {"12/25/2007 12:30:00.75 EST", 2007, 12, 25, 12, 30, 0, 750000, "EST"},
        {"12/25/2007 12:30:00.75", 2007, 12, 25, 12, 30, 0, 750000, "UTC"},  // no zone word
        {"12/25/2007 12:30:00 EST", 2007, 12, 25, 12, 30, 0, 0, "UTC"},      // no fraction
        {"2007-12-25 12:30:00. CET", 2007, 12, 25, 12, 30, 0, 0, "UTC"},     // empty fraction
        {"2007-12-25 12:30:00.5 ABCDEFGHIJKLMNOPQRSTUVWXYZ", 2007, 12, 25, 12, 30, 0, 500000,
         "ABCDEFGHIJKLMNOPQRS"},  // 19 characters
        {"12/25/2007", 2007, 12, 25, 0, 0, 0, 0, "UTC"},
        {"2007-12-25", 2007, 12, 25, 0, 0, 0, 0, "UTC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const JUTCSplitTime s(c.text);
        EXPECT_EQ(s.getYear(), c.year);
        EXPECT_EQ(s.getMonth(), c.month);
        EXPECT_EQ(s.getDay(), c.day);
        EXPECT_EQ(s.getHour(), c.hour);
        EXPECT_EQ(s.getMinute(), c.minute);
        EXPECT_EQ(s.getSecond(), c.second);
        EXPECT_EQ(s.getMicroseconds(), static_cast<std::uint64_t>(c.micro));
        EXPECT_EQ(s.getZone(), c.zone);
    }
    // No date: the default 01/01/1601 lies outside 32-bit time, which
    // gives the last second of 1969. Texts of 8 characters or less are not
    // read at all.
    EXPECT_EQ(unixOf(JTime("07:08:09 ")), -1);
    // A valid date, yet with exactly 8 characters it is too short to be read, so it gives -1 and
    // not 0. The text above has 9 characters because of its trailing space, and so does reach the
    // reader.
    EXPECT_EQ(unixOf(JTime("1/1/1970")), -1);
    // Numbers too large for an int must end in the fallback too, not wrap round into some
    // plausible date.
    EXPECT_EQ(unixOf(JTime("4294967295/4294967295/2147483648 4294967295:0:0.0XYZ")), -1);
    EXPECT_EQ(unixOf(JTime("")), -1);
    EXPECT_EQ(JTime("01/01/1970 00:00:00.000000UTC").getValue(), 11644473600000000ull);
    EXPECT_EQ(JTime::kUnixEpoch.getValue(), 11644473600000000ull);
    // This end lies inside the last second, at microsecond 551615. toUTCText still writes times
    // after it, up to microsecond 999999 of the same second, so the constant is not the last time
    // with a text.
    EXPECT_EQ(JTime::kUnixTimeEnd.getValue(), static_cast<std::uint64_t>(INT32_MAX + kEpochSeconds) * 1000000 + 551615);
}

TEST(TimeTexts, WriteEveryForm) {
    const JUTCSplitTime t(fromUnix(1198585800, 42));  // 2007-12-25 12:30:00.000042 UTC
    char buffer[64];
    // The three forms differ in more than order: format joins the zone to the fraction, formatIso
    // puts a space between them, and formatTimeDate leaves out both fraction and zone and writes
    // the day before the month.
    EXPECT_STREQ(t.format(buffer, sizeof buffer), "12/25/2007 12:30:00.000042UTC");
    EXPECT_STREQ(t.formatIso(buffer, sizeof buffer), "2007-12-25 12:30:00.000042 UTC");
    EXPECT_STREQ(t.formatTimeDate(buffer, sizeof buffer), "12:30:00 25/12/2007");
    // The size includes the terminating zero, so 6 bytes hold five characters of the text.
    EXPECT_STREQ(t.format(buffer, 6), "12/25");
    std::string s;
    t.toString(s);
    EXPECT_EQ(s, "12/25/2007 12:30:00.000042UTC");
    t.toIsoString(s);
    EXPECT_EQ(s, "2007-12-25 12:30:00.000042 UTC");
    t.toTimeDateString(s);
    EXPECT_EQ(s, "12:30:00 25/12/2007");
    const JTime plain = fromUnix(1198585800, 42);
    plain.format(s);
    EXPECT_EQ(s, "12/25/2007 12:30:00.000042UTC");
    plain.formatIso(s);
    EXPECT_EQ(s, "2007-12-25 12:30:00.000042 UTC");
    plain.formatTimeDate(s);
    EXPECT_EQ(s, "12:30:00 25/12/2007");
    EXPECT_STREQ(plain.formatIso(buffer, sizeof buffer), "2007-12-25 12:30:00.000042 UTC");
    // A long zone text is cut by the 50-byte buffer, never overrun.
    JLocalSplitTime named(12, 25, 2007, 12, 30, 0, 0, std::string(200, 'Z').c_str());
    // Date, time and fraction take 26 characters, which leaves 23 of the 200 for the zone text
    // before the terminating zero.
    named.toString(s);
    EXPECT_EQ(s.size(), 49u);

    JTime::toUTCText(plain, s);
    EXPECT_EQ(s, "12/25/2007 12:30:00.000042UTC");
    // Outside 1970 to 2038 the text is empty. The string still holds the previous result at this
    // point, so the check also shows that it is cleared and not merely left alone.
    JTime::toUTCText(fromUnix(-1, 999999), s);
    EXPECT_EQ(s, "");
    JTime::toUTCText(fromUnix(INT32_MAX, 999999), s);
    EXPECT_EQ(s, "01/19/2038 03:14:07.999999UTC");
    JTime::toUTCText(JTime::kMaxValue, s);
    EXPECT_EQ(s, "");
    selectZone("Europe/Berlin");
    // The local form carries no zone text, so it can only be read back under the same selected
    // zone. Berlin is an hour ahead in December, hence 13:30.
    JTime::toLocalText(plain, s);
    EXPECT_EQ(s, "12/25/2007 13:30:00.000042");
    JTime::toLocalText(fromUnix(-1), s);
    EXPECT_EQ(s, "");
}

namespace {
// The texts a parser refuses for the 32-bit range alone, which date takes.
bool outsideUnixRange(const std::string& text) {
    // A plain search for the year is enough because the table below has no impossible date in 1970
    // or 2038. A row such as 30 February 1970 would wrongly skip the comparison with date.
    return text.find("1970") != std::string::npos || text.find("2038") != std::string::npos;
}
}  // namespace

// The texts both parsers read, against date: whether date takes the same
// text as a valid time, and which instant it gives.
TEST(TimeTexts, ParseAcceptsOnlyTimesThatExist) {
    selectZone("Europe/Berlin");
    // One text can be valid for one parser and not for the other, so each has its own answer. The
    // hour 02:30 on 25 March 2007 exists in UTC but not in Berlin, and 04:14:07 on the last day is
    // in range only as Berlin time.
    const struct {
        const char* text;
        bool utc;          // parseUTC's answer
        bool local;        // parseLocal's answer under Europe/Berlin
        const char* date;  // the same time for date -d
    } cases[] = {
        {"01/01/1970 00:00:00.0", true, false, "1970-01-01 00:00:00"},  // Berlin: still 1969 in UTC
        {"01/01/1970 01:00:00.5", true, true, "1970-01-01 01:00:00.5"},
        {"02/30/2007 10:00:00.0", false, false, "2007-02-30 10:00:00"},  // no 30 February
        {"02/29/2007 10:00:00.0", false, false, "2007-02-29 10:00:00"},
        {"02/29/2008 10:00:00.0", true, true, "2008-02-29 10:00:00"},
        {"04/31/2007 10:00:00.0", false, false, "2007-04-31 10:00:00"},
        {"03/25/2007 02:30:00.0", true, false, "2007-03-25 02:30:00"},  // Berlin skips this hour
        {"03/25/2007 03:30:00.25", true, true, "2007-03-25 03:30:00.25"},
        {"07/04/2007 23:59:59.999999", true, true, "2007-07-04 23:59:59.999999"},
        {"01/19/2038 03:14:07.999999", true, true, "2038-01-19 03:14:07.999999"},
        // The last second's local text, an hour east of UTC.
        {"01/19/2038 03:14:08.0", false, true, "2038-01-19 03:14:08"},
        {"01/19/2038 04:14:07.999999", false, true, "2038-01-19 04:14:07.999999"},
        {"01/19/2038 04:14:08.0", false, false, "2038-01-19 04:14:08"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        JTime utc, local;
        EXPECT_EQ(JTime::parseUTC(c.text, utc), c.utc);
        EXPECT_EQ(JTime::parseLocal(c.text, local), c.local);
        // When date refuses a text, its message is discarded and "|| true" turns the failure into
        // success, so a refusal arrives as empty output.
        const std::string date = std::string("date -d '") + c.date + "' '+%s %N' 2>/dev/null";
        const std::string utcRef = run("TZ=UTC0 " + date + " || true");
        const std::string localRef = run("TZ=:" + tzdataDir() + "/Europe/Berlin " + date + " || true");
        if (c.utc) {
            long long s, ns;
            ASSERT_EQ(std::sscanf(utcRef.c_str(), "%lld %lld", &s, &ns), 2);
            // %N prints nanoseconds, so ".25" arrives as 250000000 and becomes 250000
            // microseconds. The ASSERT above keeps s and ns from being used unset.
            EXPECT_EQ(utc.getValue(), fromUnix(s, static_cast<int>(ns / 1000)).getValue());
        } else {
            EXPECT_EQ(utc.getValue(), 0u);
            // date refuses what does not exist; the ones we refuse for the
            // range only it takes.
            if (!outsideUnixRange(c.text)) {
                // An empty reference means that date found no such time either, so the parser's
                // refusal is justified by the calendar or the clock change.
                EXPECT_EQ(utcRef, "");
            }
        }
        if (c.local) {
            long long s, ns;
            ASSERT_EQ(std::sscanf(localRef.c_str(), "%lld %lld", &s, &ns), 2);
            EXPECT_EQ(local.getValue(), fromUnix(s, static_cast<int>(ns / 1000)).getValue());
        } else {
            EXPECT_EQ(local.getValue(), 0u);
            if (!outsideUnixRange(c.text)) {
                EXPECT_EQ(localRef, "");
            }
        }
    }
    // What the strict form refuses before any conversion.
    for (const char* bad :
         {"13/01/2007 10:00:00.0", "00/01/2007 10:00:00.0", "01/32/2007 10:00:00.0", "01/01/1969 10:00:00.0",
          "01/01/2039 10:00:00.0", "01/01/2007 24:00:00.0", "01/01/2007 10:60:00.0", "01/01/2007 10:00:60.0",
          "01/01/2007 10:00:00", "01/01/2007 10:00:00.", "01/01/2007 10:00:00.1234567", "01/01/2007 10:00:00.-5",
          "2007-01-01 10:00:00.0", ""}) {
        // Starting from 99 shows that a refusal sets the result to zero. It has to be set again
        // before parseLocal, because parseUTC has already cleared it.
        JTime t(std::uint64_t{99});
        EXPECT_FALSE(JTime::parseUTC(bad, t)) << bad;
        EXPECT_EQ(t.getValue(), 0u) << bad;
        t = JTime(std::uint64_t{99});
        EXPECT_FALSE(JTime::parseLocal(bad, t)) << bad;
        EXPECT_EQ(t.getValue(), 0u) << bad;
    }
}

// Every time of the range has a local text that reads back, also where
// the zone moves its first or last second into another day or year.
TEST(TimeTexts, LocalTextOfTheRangesEndsReadsBack) {
    for (const char* zone : {"Europe/Berlin", "America/New_York", "Asia/Tokyo"}) {
        selectZone(zone);
        // The zone moves the ends in different directions: New York writes the first as 12/31/1969
        // 19:00:00, Tokyo the last as 01/19/2038 12:14:07. A range check on the local fields alone
        // would refuse such texts; it has to be made on the converted instant.
        for (const JTime t : {fromUnix(0), fromUnix(INT32_MAX, 999999)}) {
            std::string text;
            JTime::toLocalText(t, text);
            SCOPED_TRACE(std::string(zone) + " " + text);
            JTime back;
            ASSERT_TRUE(JTime::parseLocal(text, back));
            EXPECT_EQ(back.getValue(), t.getValue());
        }
    }
    selectZone("America/New_York");
    JTime t(std::uint64_t{99});
    // New York is five hours behind, so this text is 23:59:59.999999 UTC. Local 12/31/1969 is
    // accepted from 19:00:00 on, as the loop above shows.
    EXPECT_FALSE(JTime::parseLocal("12/31/1969 18:59:59.999999", t));  // a microsecond before the range
    EXPECT_EQ(t.getValue(), 0u);
    EXPECT_FALSE(JTime::parseUTC("12/31/1969 23:59:59.0", t));
}

// ------------------------------------------------------- period rounding

TEST(SplitTimes, CeilAndFloorToPeriods) {
    const std::int64_t day = 1198540800;  // 2007-12-25 00:00:00 UTC
    // Periods are counted from midnight. Rounding up always moves on: 10:00 with six hours gives
    // 12:00, but 12:00 gives 18:00. Rounding down leaves a boundary where it is. Only the largest
    // unit of the period counts in the row of 1 h 30 min: 13:45:10 goes to 14:00 and 13:00, as
    // with one hour.
    const struct {
        int hour, minute, second;
        std::int64_t period;       // seconds
        std::int64_t ceil, floor;  // seconds after the day's start
    } cases[] = {
        {10, 0, 0, 6 * 3600, 12 * 3600, 6 * 3600},
        {12, 0, 0, 6 * 3600, 18 * 3600, 12 * 3600},
        {22, 0, 0, 6 * 3600, 24 * 3600, 18 * 3600},
        {13, 45, 10, 6 * 3600, 18 * 3600, 12 * 3600},
        {13, 45, 10, 15 * 60, 14 * 3600, 13 * 3600 + 45 * 60},
        {13, 59, 59, 15 * 60, 14 * 3600, 13 * 3600 + 45 * 60},
        {13, 45, 10, 20, 13 * 3600 + 45 * 60 + 20, 13 * 3600 + 45 * 60},
        {13, 45, 59, 20, 13 * 3600 + 46 * 60, 13 * 3600 + 45 * 60 + 40},
        {13, 45, 10, 3600 + 1800, 14 * 3600, 13 * 3600},  // 1 h 30 min: the hours count
        {23, 59, 59, 25 * 3600, 24 * 3600, 0},            // more than a day: at most the day's end
    };
    // Both directions start from a fresh value, because the rounding changes the object in place.
    for (const auto& c : cases) {
        const std::int64_t t = day + c.hour * 3600 + c.minute * 60 + c.second;
        JUTCSplitTime up(fromUnix(t, 123));
        up.ceilToPeriod(JTime(static_cast<std::uint64_t>(c.period * 1000000)));
        EXPECT_EQ(unixOf(up), day + c.ceil) << c.hour << ":" << c.minute << ":" << c.second << " / " << c.period;
        // Rounding works on whole seconds and keeps the microseconds, so a rounded time is not
        // exactly on the boundary: here it lies 123 microseconds after it.
        EXPECT_EQ(up.getMicroseconds(), 123u);
        JUTCSplitTime down(fromUnix(t, 123));
        down.floorToPeriod(JTime(static_cast<std::uint64_t>(c.period * 1000000)));
        EXPECT_EQ(unixOf(down), day + c.floor) << c.hour << ":" << c.minute << ":" << c.second << " / " << c.period;
        // The fields must be split again after rounding, not just the value changed.
        EXPECT_EQ(down.getHour(), static_cast<int>((c.floor / 3600) % 24));
    }
    // Less than a second changes nothing.
    JUTCSplitTime same(fromUnix(day + 5, 7));
    // A period of zero is accepted and, like 999999 microseconds, leaves the time as it is.
    same.ceilToPeriod(JTime(std::uint64_t{999999}));
    same.floorToPeriod(JTime::kZero);
    EXPECT_EQ(same.getValue(), fromUnix(day + 5, 7).getValue());
}

// Each operator must refresh the fields along with the value. From midnight on the 25th, 90
// seconds give 00:01:30, an hour less gives 23:01:30 on the 24th, and the hour added back returns
// to the 25th.
TEST(SplitTimes, ArithmeticSplitsAgain) {
    JUTCSplitTime t(fromUnix(1198540800));
    t += std::int64_t{90} * 1000000;
    EXPECT_EQ(t.getMinute(), 1);
    EXPECT_EQ(t.getSecond(), 30);
    t -= JTime(std::uint64_t{3600000000ull});
    EXPECT_EQ(t.getDay(), 24);
    EXPECT_EQ(t.getHour(), 23);
    t += JTime(std::uint64_t{3600000000ull});
    EXPECT_EQ(t.getDay(), 25);
    // The signed overload takes negative amounts, so subtracting minus 60 seconds moves 00:01:30
    // to 00:02:30.
    t -= std::int64_t{-60000000};
    EXPECT_EQ(t.getMinute(), 2);
    JUTCSplitTime now;
    const JTime before = JTime::now();
    now.setNow();
    // The clock is read before setNow, so the new value may equal the earlier reading but not lie
    // before it.
    EXPECT_FALSE(now.getValue() < before.getValue());
    EXPECT_EQ(now.getYear(), JUTCSplitTime(JTime::now()).getYear());
}

// ------------------------------------------------------- module-wide zone

// Two zones that differ in every field a conversion fills.
std::string twoZoneArchive() {
    // The extra 60 seconds make the minute differ too: midnight UTC is 01:00 in Zone/A and 02:01
    // in Zone/B. The abbreviations also differ in length, so a mixture of the two would not match
    // either.
    return fixedZone("Etc/UTC", 0, "UTC").bytes() + fixedZone("Zone/A", 3600, "AAA").bytes() +
           fixedZone("Zone/B", 7200 + 60, "BBBB").bytes();
}

// While one thread keeps switching the zone, every conversion on another
// sees one whole zone: offset, hour and abbreviation agree.
TEST(LocalZone, ConversionsNeverSeeAHalfSwitchedZone) {
    JLog::removeAllOutputs();
    const std::string archive = twoZoneArchive();
    // Select a zone of this archive before the thread starts; otherwise the first conversions
    // could see the zone an earlier test left behind and count as mismatches.
    zt_utils::setLocalTimeZone("Zone/B", archive.data(), static_cast<int>(archive.size()), nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> switches{0};
    // The thread uses archive, stop and switches by reference, so it must be joined before they go
    // out of scope. No ASSERT may stand between here and the join: its early return would destroy
    // a joinable thread, which ends the program.
    std::thread switcher([&] {
        for (int i = 0; !stop; ++i) {
            zt_utils::setLocalTimeZone(i % 2 ? "Zone/A" : "Zone/B", archive.data(), static_cast<int>(archive.size()),
                                       nullptr);
            ++switches;
        }
    });
    // Convert for as long as it takes the other thread to switch often.
    int mismatches = 0, sawA = 0, sawB = 0;
    // A limit of 20 seconds, in microseconds, keeps the loop from running forever if the switches
    // stall or one of the zones is never seen.
    const JTime deadline = JTime::preciseNow() + JTime(std::uint64_t{20000000});
    while ((switches < 2000 || sawA == 0 || sawB == 0) && JTime::preciseNow() < deadline) {
        const JLocalSplitTime s(fromUnix(1198540800));
        const long off = s.getFields().tm_gmtoff;
        // Offset, hour, minute and abbreviation must all belong to the same zone. An offset of
        // 3600 together with "BBBB" satisfies neither a nor b and counts as a mismatch.
        const bool a = off == 3600 && s.getHour() == 1 && s.getMinute() == 0 && s.getZone() == "AAA";
        const bool b = off == 7260 && s.getHour() == 2 && s.getMinute() == 1 && s.getZone() == "BBBB";
        if (!a && !b) ++mismatches;
        sawA += a;
        sawB += b;
    }
    // Must come before the join, since the switching loop ends on nothing else.
    stop = true;
    switcher.join();
    EXPECT_EQ(mismatches, 0);
    // Without both zones seen, zero mismatches would prove nothing about switching.
    EXPECT_GT(sawA, 0) << "the zone never switched while converting";
    EXPECT_GT(sawB, 0);
}

using SelectFunction = int (*)(const char*, const char*, int);
using OffsetFunction = long (*)(long long);

// Each module that links the library has its own local zone.
TEST(LocalZone, EachModuleKeepsItsOwn) {
    JDll a("ZtZoneProbeA", 0), b("ZtZoneProbeB", 0);
    ASSERT_TRUE(a.isLoaded()) << a.getLastError();
    ASSERT_TRUE(b.isLoaded()) << b.getLastError();
    // The casts must match the signatures of the exported functions, as the compiler cannot check
    // them. The ASSERT below stops the test before a missing function is called through a null
    // pointer.
    auto selectA = reinterpret_cast<SelectFunction>(a.getProcAddress("zt_zone_probe_select"));
    auto selectB = reinterpret_cast<SelectFunction>(b.getProcAddress("zt_zone_probe_select"));
    auto offsetA = reinterpret_cast<OffsetFunction>(a.getProcAddress("zt_zone_probe_offset"));
    auto offsetB = reinterpret_cast<OffsetFunction>(b.getProcAddress("zt_zone_probe_offset"));
    ASSERT_TRUE(selectA && selectB && offsetA && offsetB);

    JLog::removeAllOutputs();
    const std::string archive = twoZoneArchive();
    // All three selections are made before any offset is read. If the modules shared one zone, the
    // last selection, Zone/B, would show everywhere and the checks for 3600 and for "Etc/UTC"
    // would fail.
    zt_utils::setLocalTimeZone("Etc/UTC", archive.data(), static_cast<int>(archive.size()), nullptr);
    EXPECT_EQ(selectA("Zone/A", archive.data(), static_cast<int>(archive.size())), 1);
    EXPECT_EQ(selectB("Zone/B", archive.data(), static_cast<int>(archive.size())), 1);
    EXPECT_EQ(offsetA(1198540800), 3600);
    EXPECT_EQ(offsetB(1198540800), 7260);
    EXPECT_EQ(zt_utils::getLocalTimeZone(), "Etc/UTC");
    // Checks a conversion as well as the name, so that the test program's own zone data, and not
    // just its label, is shown to be untouched.
    EXPECT_EQ(JLocalSplitTime(fromUnix(1198540800)).getFields().tm_gmtoff, 0);
}

}  // namespace
