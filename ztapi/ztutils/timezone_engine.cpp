#include "timezone_engine.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "jthread.h"
#include "platform/civil_date.h"
#include "ztstring.h"

namespace zt_utils {

const char kTzWildAbbreviation[] = "WILDABBR";
const char* tzName[2] = {kTzWildAbbreviation, kTzWildAbbreviation};

JMutex& timeZoneLock() {
    // Built on first use: the module's time constants are made from texts
    // while the module starts, possibly before this file's globals.
    static JMutex lock;
    return lock;
}

namespace {

constexpr int kSecondsPerMinute = 60;
constexpr int kSecondsPerHour = 3600;
constexpr int kSecondsPerDay = 86400;
constexpr int kEpochYear = 1970;
constexpr int kEpochWeekday = 4;  // 1970-01-01 was a Thursday
constexpr int kYearBase = 1900;
constexpr unsigned kHeaderBytes = 44;
constexpr TzSeconds kWrong = -1;
constexpr const char kGmt[] = "GMT";
// The rules a daylight-saving name without rules gets: no zone file such
// as "posixrules" is ever available here.
constexpr const char kDefaultRules[] = ",M4.1.0,M10.5.0";

constexpr int kMonthLengths[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                      {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};
constexpr int kYearLengths[2] = {365, 366};

struct TypeInfo {
    std::int32_t gmtoff;
    int isdst;
    int abbrind;
    int isstd;
    int isut;
};

struct LeapInfo {
    TzSeconds trans;
    std::int32_t corr;
};

// One zone. All zero is a valid state: no transitions, one all-zero type
// (ttis[0]) and an empty abbreviation, that is UTC without a name.
struct State {
    int leapcnt;
    int timecnt;
    int typecnt;
    int charcnt;
    TzSeconds ats[kTzMaxTransitions];
    unsigned char types[kTzMaxTransitions];
    TypeInfo ttis[kTzMaxTypes];
    char chars[kTzAbbreviationStore];
    LeapInfo lsis[kTzMaxLeaps];
};

// Module-wide, all guarded by timeZoneLock(). Plain data, zero-initialised
// before any code runs.
State g_local;
State g_gmt;
bool g_gmtLoaded;
bool g_localInitialised;  // set once by tzSet or any selection
TzTm g_staticTm;
char g_staticAsctime[kTzAsctimeBufferSize];

bool isLeap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

std::int64_t floorMod(std::int64_t a, std::int64_t b) { return a - floorDiv(a, b) * b; }

using zt_platform::civilFromDays;
using zt_platform::daysFromCivil;

std::int32_t readBig32(const unsigned char* p) {
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(p[0]) << 24) |
                                     (static_cast<std::uint32_t>(p[1]) << 16) |
                                     (static_cast<std::uint32_t>(p[2]) << 8) | p[3]);
}

// ------------------------------------------------------------ image loading

// Loads a TZif image (version 1 data) into sp. Refuses counts beyond the
// loader's limits, an image shorter than its counts demand and any out of
// range index or flag. The magic and version are not tested.
constexpr std::int64_t kMinLeapSpacing = 28 * 86400 - 1;

bool loadImage(const unsigned char* image, unsigned size, State& sp) {
    if (!image) return false;
    if (size > kTzMaxImageBytes) size = kTzMaxImageBytes;
    if (size < kHeaderBytes) return false;
    const std::int32_t ttisutcnt = readBig32(image + 20);
    const std::int32_t ttisstdcnt = readBig32(image + 24);
    const std::int32_t leapcnt = readBig32(image + 28);
    const std::int32_t timecnt = readBig32(image + 32);
    const std::int32_t typecnt = readBig32(image + 36);
    const std::int32_t charcnt = readBig32(image + 40);
    if (leapcnt < 0 || leapcnt > kTzMaxLeaps || typecnt <= 0 || typecnt > kTzMaxTypes || timecnt < 0 ||
        timecnt > kTzMaxTransitions || charcnt < 0 || charcnt > kTzMaxAbbreviationBytes ||
        (ttisstdcnt != typecnt && ttisstdcnt != 0) || (ttisutcnt != typecnt && ttisutcnt != 0))
        return false;
    const std::int64_t needed =
        static_cast<std::int64_t>(timecnt) * 5 + typecnt * 6 + charcnt + leapcnt * 8 + ttisstdcnt + ttisutcnt;
    if (static_cast<std::int64_t>(size - kHeaderBytes) < needed) return false;

    std::memset(&sp, 0, sizeof sp);
    sp.leapcnt = leapcnt;
    sp.timecnt = timecnt;
    sp.typecnt = typecnt;
    sp.charcnt = charcnt;
    const unsigned char* p = image + kHeaderBytes;
    for (int i = 0; i < timecnt; ++i, p += 4) {
        sp.ats[i] = readBig32(p);
        // Transition times ascend; the lookups search them by halves. As
        // in the tz reference, a time going back makes the image refused.
        if (i > 0 && sp.ats[i] < sp.ats[i - 1]) return false;
    }
    for (int i = 0; i < timecnt; ++i, ++p) {
        if (*p >= typecnt) return false;
        sp.types[i] = *p;
    }
    for (int i = 0; i < typecnt; ++i, p += 6) {
        TypeInfo& tt = sp.ttis[i];
        tt.gmtoff = readBig32(p);
        tt.isdst = p[4];
        tt.abbrind = p[5];
        if (tt.isdst > 1 || tt.abbrind > charcnt) return false;
    }
    std::memcpy(sp.chars, p, static_cast<std::size_t>(charcnt));
    sp.chars[charcnt] = '\0';
    p += charcnt;
    for (int i = 0; i < leapcnt; ++i, p += 8) {
        sp.lsis[i].trans = readBig32(p);
        sp.lsis[i].corr = readBig32(p + 4);
        // Leap seconds lie at least 28 days (less one second) apart. Records
        // closer together are no list of leap seconds, and a run of them a
        // second apart would add up to a second field past 60.
        if (i > 0 && static_cast<std::int64_t>(sp.lsis[i].trans) - sp.lsis[i - 1].trans < kMinLeapSpacing) return false;
        // Leap seconds as RFC 8536 has them: none before 1970, the first
        // correction 1 or -1 and each further one a second more (a positive
        // leap second) or less (a negative one); as in the tz reference
        // code, a last record may repeat the correction (the table's
        // expiry). Larger steps would set local time back or forth by more
        // than the shown second 60 can stand for.
        if (sp.lsis[i].trans < 0) return false;
        const std::int64_t step = static_cast<std::int64_t>(sp.lsis[i].corr) - (i > 0 ? sp.lsis[i - 1].corr : 0);
        if (step < -1 || step > 1 || (i == 0 && step == 0)) return false;
    }
    for (int i = 0; i < typecnt; ++i) {
        if (ttisstdcnt == 0) continue;
        if (*p > 1) return false;
        sp.ttis[i].isstd = *p++;
    }
    for (int i = 0; i < typecnt; ++i) {
        if (ttisutcnt == 0) continue;
        if (*p > 1) return false;
        sp.ttis[i].isut = *p++;
    }
    return true;
}

// ------------------------------------------------------ POSIX rule strings

enum class RuleKind { JulianDay, DayOfYear, MonthWeekDay };

struct Rule {
    RuleKind kind;
    int day;
    int week;
    int month;
    std::int64_t time;
};

// A zone name runs up to the first digit, ',', '-' or '+'.
const char* getZoneName(const char* s) {
    while (*s != '\0' && !(*s >= '0' && *s <= '9') && *s != ',' && *s != '-' && *s != '+') ++s;
    return s;
}

const char* getNumber(const char* s, int& value, int lowest, int highest) {
    if (!(*s >= '0' && *s <= '9')) return nullptr;
    int n = 0;
    while (*s >= '0' && *s <= '9') {
        n = n * 10 + (*s++ - '0');
        if (n > highest) return nullptr;
    }
    if (n < lowest) return nullptr;
    value = n;
    return s;
}

// hh[:mm[:ss]], hours 0-167, minutes 0-59, seconds 0-60.
const char* getSeconds(const char* s, std::int64_t& seconds) {
    int n = 0;
    s = getNumber(s, n, 0, 24 * 7 - 1);
    if (!s) return nullptr;
    seconds = static_cast<std::int64_t>(n) * kSecondsPerHour;
    if (*s == ':') {
        s = getNumber(s + 1, n, 0, 59);
        if (!s) return nullptr;
        seconds += n * kSecondsPerMinute;
        if (*s == ':') {
            s = getNumber(s + 1, n, 0, 60);
            if (!s) return nullptr;
            seconds += n;
        }
    }
    return s;
}

// [+|-]hh[:mm[:ss]], west of Greenwich positive as POSIX writes it.
const char* getOffset(const char* s, std::int64_t& offset) {
    bool negative = false;
    if (*s == '-') {
        negative = true;
        ++s;
    } else if (*s == '+') {
        ++s;
    }
    s = getSeconds(s, offset);
    if (s && negative) offset = -offset;
    return s;
}

const char* getRule(const char* s, Rule& rule) {
    if (*s == 'J') {
        rule.kind = RuleKind::JulianDay;
        s = getNumber(s + 1, rule.day, 1, 365);
    } else if (*s == 'M') {
        rule.kind = RuleKind::MonthWeekDay;
        s = getNumber(s + 1, rule.month, 1, 12);
        if (!s || *s++ != '.') return nullptr;
        s = getNumber(s, rule.week, 1, 5);
        if (!s || *s++ != '.') return nullptr;
        s = getNumber(s, rule.day, 0, 6);
    } else if (*s >= '0' && *s <= '9') {
        rule.kind = RuleKind::DayOfYear;
        s = getNumber(s, rule.day, 0, 365);
    } else {
        return nullptr;
    }
    if (!s) return nullptr;
    if (*s == '/') return getSeconds(s + 1, rule.time);
    rule.time = 2 * kSecondsPerHour;
    return s;
}

// The UTC time of a rule's transition in the year that begins at janFirst
// (UTC), given the POSIX offset in force before the transition.
TzSeconds transitionTime(TzSeconds janFirst, int year, const Rule& rule, std::int64_t offset) {
    const int leap = isLeap(year);
    TzSeconds value = 0;
    switch (rule.kind) {
        case RuleKind::JulianDay:
            // Jn counts 1 to 365 and never 29 February.
            value = janFirst + static_cast<TzSeconds>(rule.day - 1) * kSecondsPerDay;
            if (leap && rule.day >= 60) value += kSecondsPerDay;
            break;
        case RuleKind::DayOfYear: value = janFirst + static_cast<TzSeconds>(rule.day) * kSecondsPerDay; break;
        case RuleKind::MonthWeekDay: {
            // The weekday of the month's first day, then the first matching
            // weekday, then week - 1 weeks on (week 5: the last one).
            const std::int64_t firstDay = daysFromCivil(year, rule.month, 1);
            const int firstWeekday = static_cast<int>(floorMod(firstDay + kEpochWeekday, 7));
            int d = rule.day - firstWeekday;
            if (d < 0) d += 7;
            for (int i = 1; i < rule.week; ++i) {
                if (d + 7 >= kMonthLengths[leap][rule.month - 1]) break;
                d += 7;
            }
            value = (firstDay + d) * kSecondsPerDay;
            break;
        }
    }
    return value + rule.time + offset;
}

// Reads std offset [dst [offset] [,rule,rule]] into sp. With lastDitch the
// whole text is a zone name at offset 0 (how UTC is made as "GMT").
bool parseRules(const char* name, State& sp, bool lastDitch) {
    State parsed;
    std::memset(&parsed, 0, sizeof parsed);
    const char* stdName = name;
    std::size_t stdLen;
    std::int64_t stdOffset = 0;
    if (lastDitch) {
        stdLen = std::strlen(name);
        name += stdLen;
        if (stdLen >= sizeof parsed.chars) stdLen = sizeof parsed.chars - 1;
    } else {
        name = getZoneName(name);
        stdLen = static_cast<std::size_t>(name - stdName);
        if (stdLen < 3 || *name == '\0') return false;
        name = getOffset(name, stdOffset);
        if (!name) return false;
    }
    const char* dstName = nullptr;
    std::size_t dstLen = 0;
    if (*name != '\0') {
        dstName = name;
        name = getZoneName(name);
        dstLen = static_cast<std::size_t>(name - dstName);
        if (dstLen < 3) return false;
        std::int64_t dstOffset;
        if (*name != '\0' && *name != ',' && *name != ';') {
            name = getOffset(name, dstOffset);
            if (!name) return false;
        } else {
            dstOffset = stdOffset - kSecondsPerHour;
        }
        if (*name == '\0') name = kDefaultRules;
        if (*name != ',' && *name != ';') return false;
        Rule start{}, end{};
        name = getRule(name + 1, start);
        if (!name || *name++ != ',') return false;
        name = getRule(name, end);
        if (!name || *name != '\0') return false;
        parsed.typecnt = 2;
        parsed.timecnt = 2 * (2037 - kEpochYear + 1);
        parsed.ttis[0].gmtoff = static_cast<std::int32_t>(-dstOffset);
        parsed.ttis[0].isdst = 1;
        parsed.ttis[0].abbrind = static_cast<int>(stdLen + 1);
        parsed.ttis[1].gmtoff = static_cast<std::int32_t>(-stdOffset);
        parsed.ttis[1].isdst = 0;
        parsed.ttis[1].abbrind = 0;
        TzSeconds janFirst = 0;
        int n = 0;
        for (int year = kEpochYear; year <= 2037; ++year) {
            const TzSeconds startTime = transitionTime(janFirst, year, start, stdOffset);
            const TzSeconds endTime = transitionTime(janFirst, year, end, dstOffset);
            // Type 0 is daylight saving, type 1 standard time; southern
            // zones end daylight saving before they begin it.
            if (startTime > endTime) {
                parsed.ats[n] = endTime;
                parsed.types[n++] = 1;
                parsed.ats[n] = startTime;
                parsed.types[n++] = 0;
            } else {
                parsed.ats[n] = startTime;
                parsed.types[n++] = 0;
                parsed.ats[n] = endTime;
                parsed.types[n++] = 1;
            }
            janFirst += static_cast<TzSeconds>(kYearLengths[isLeap(year)]) * kSecondsPerDay;
        }
    } else {
        parsed.typecnt = 1;
        parsed.timecnt = 0;
        parsed.ttis[0].gmtoff = static_cast<std::int32_t>(-stdOffset);
    }
    std::size_t charcnt = stdLen + 1;
    if (dstLen != 0) charcnt += dstLen + 1;
    if (charcnt > sizeof parsed.chars) return false;
    parsed.charcnt = static_cast<int>(charcnt);
    std::memcpy(parsed.chars, stdName, stdLen);
    parsed.chars[stdLen] = '\0';
    if (dstLen != 0) {
        std::memcpy(parsed.chars + stdLen + 1, dstName, dstLen);
        parsed.chars[stdLen + 1 + dstLen] = '\0';
    }
    std::memcpy(&sp, &parsed, sizeof sp);
    return true;
}

void loadGmt(State& sp) { parseRules(kGmt, sp, true); }

// UTC with no transitions, offset 0 and the abbreviation "GMT".
void loadEmptyNameUtc(State& sp) {
    std::memset(&sp, 0, sizeof sp);
    sp.typecnt = 1;
    sp.charcnt = sizeof kGmt;
    std::memcpy(sp.chars, kGmt, sizeof kGmt);
}

void setPublishedNames() {
    const State& sp = g_local;
    tzName[0] = kTzWildAbbreviation;
    tzName[1] = kTzWildAbbreviation;
    for (int i = 0; i < sp.typecnt; ++i) tzName[sp.ttis[i].isdst != 0] = &sp.chars[sp.ttis[i].abbrind];
    for (int i = 0; i < sp.timecnt; ++i) {
        const TypeInfo& tt = sp.ttis[sp.types[i]];
        tzName[tt.isdst != 0] = &sp.chars[tt.abbrind];
    }
}

// --------------------------------------------------------------- conversion

// The calendar fields of t + offset under the leap records of sp (null: no
// leap records). A time at a positive leap second shows second 60.
TzTm* timeSub(TzSeconds t, long offset, const State* sp, TzTm& tm) {
    std::int64_t corr = 0;
    int hit = 0;
    if (sp) {
        for (int i = sp->leapcnt - 1; i >= 0; --i) {
            const LeapInfo& lp = sp->lsis[i];
            if (t >= lp.trans) {
                if (t == lp.trans) {
                    hit = ((i == 0 && lp.corr > 0) || (i > 0 && lp.corr > sp->lsis[i - 1].corr));
                    if (hit) {
                        while (i > 0 && sp->lsis[i].trans == sp->lsis[i - 1].trans + 1 &&
                               sp->lsis[i].corr == sp->lsis[i - 1].corr + 1) {
                            ++hit;
                            --i;
                        }
                    }
                }
                corr = lp.corr;
                break;
            }
        }
    }
    std::int64_t days = floorDiv(t, kSecondsPerDay);
    std::int64_t rem = floorMod(t, kSecondsPerDay) + offset - corr;
    days += floorDiv(rem, kSecondsPerDay);
    rem = floorMod(rem, kSecondsPerDay);
    std::int64_t year;
    int month, day;
    civilFromDays(days, year, month, day);
    if (year - kYearBase > INT_MAX || year - kYearBase < INT_MIN) return nullptr;
    tm.tm_hour = static_cast<int>(rem / kSecondsPerHour);
    rem %= kSecondsPerHour;
    tm.tm_min = static_cast<int>(rem / kSecondsPerMinute);
    tm.tm_sec = static_cast<int>(rem % kSecondsPerMinute) + hit;
    tm.tm_wday = static_cast<int>(floorMod(days + kEpochWeekday, 7));
    tm.tm_year = static_cast<int>(year - kYearBase);
    tm.tm_yday = static_cast<int>(days - daysFromCivil(year, 1, 1));
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_isdst = 0;
    tm.tm_gmtoff = offset;
    return &tm;
}

// The type in force at t: that of the last transition at or before t;
// before the first transition the first standard-time type (else type 0).
const TypeInfo& typeAt(const State& sp, TzSeconds t) {
    if (sp.timecnt == 0 || t < sp.ats[0]) {
        int i = 0;
        while (sp.ttis[i].isdst) {
            if (++i >= sp.typecnt) {
                i = 0;
                break;
            }
        }
        return sp.ttis[i];
    }
    int lo = 1, hi = sp.timecnt;  // first index whose time is after t
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (t < sp.ats[mid])
            hi = mid;
        else
            lo = mid + 1;
    }
    return sp.ttis[sp.types[lo - 1]];
}

// The offset argument is unused; it keeps the shape of gmtSub.
TzTm* localSub(TzSeconds t, long, TzTm& tm) {
    const TypeInfo& tt = typeAt(g_local, t);
    if (!timeSub(t, tt.gmtoff, &g_local, tm)) return nullptr;
    tm.tm_isdst = tt.isdst;
    tm.tm_zone = &g_local.chars[tt.abbrind];
    return &tm;
}

const State& gmtState() {
    if (!g_gmtLoaded) {
        g_gmtLoaded = true;
        loadGmt(g_gmt);
    }
    return g_gmt;
}

TzTm* gmtSub(TzSeconds t, long offset, TzTm& tm) {
    const State& sp = gmtState();
    if (!timeSub(t, offset, &sp, tm)) return nullptr;
    tm.tm_zone = offset != 0 ? kTzWildAbbreviation : sp.chars;
    return &tm;
}

using SubFunction = TzTm* (*)(TzSeconds, long, TzTm&);

int compareFields(const TzTm& a, const TzTm& b);

// The bisection of time2sub takes local time to grow with t apart from
// jumps of a few hours. In a zone whose transitions lie closer together
// than its offsets differ it can settle on a gap while the fields are shown
// at another time. Every time that shows the fields lies one of the zone's
// offsets and one of its leap corrections away from the fields read as
// UTC: those candidates are tried, earliest first, and one is taken only
// when it shows the fields (and the daylight-saving kind asked for).
bool searchByOffsets(const TzTm& want, SubFunction sub, long offset, TzSeconds& found) {
    if (sub != localSub) return false;
    const State& sp = g_local;
    const std::int64_t utc =
        daysFromCivil(static_cast<std::int64_t>(want.tm_year) + kYearBase, want.tm_mon + 1, want.tm_mday) *
            kSecondsPerDay +
        want.tm_hour * kSecondsPerHour + want.tm_min * kSecondsPerMinute + want.tm_sec;
    bool any = false;
    TzSeconds best = 0;
    TzTm shown;
    for (int i = 0; i < sp.typecnt; ++i) {
        for (int j = -1; j < sp.leapcnt; ++j) {
            const std::int64_t t = utc - sp.ttis[i].gmtoff + (j < 0 ? 0 : sp.lsis[j].corr);
            if (t < INT32_MIN || t > INT32_MAX || (any && t >= best)) continue;
            if (!sub(t, offset, shown) || compareFields(shown, want) != 0) continue;
            if (want.tm_isdst >= 0 && shown.tm_isdst != want.tm_isdst) continue;
            best = t;
            any = true;
        }
    }
    if (any) found = best;
    return any;
}

int sign(std::int64_t v) { return (v > 0) - (v < 0); }

int compareFields(const TzTm& a, const TzTm& b) {
    int r;
    if ((r = sign(static_cast<std::int64_t>(a.tm_year) - b.tm_year)) == 0 &&
        (r = sign(static_cast<std::int64_t>(a.tm_mon) - b.tm_mon)) == 0 &&
        (r = sign(static_cast<std::int64_t>(a.tm_mday) - b.tm_mday)) == 0 &&
        (r = sign(static_cast<std::int64_t>(a.tm_hour) - b.tm_hour)) == 0 &&
        (r = sign(static_cast<std::int64_t>(a.tm_min) - b.tm_min)) == 0)
        r = sign(static_cast<std::int64_t>(a.tm_sec) - b.tm_sec);
    return r;
}

// One attempt of the inverse conversion. Seconds outside 0-59 are either
// carried into the minutes (normaliseSeconds) or kept aside and added to
// the time found for second 0 (59 before 1970), so that a field that names
// a leap second can still match.
// Normalises the fields of tm into out: seconds outside 0-59 are carried
// into the minutes (normaliseSeconds) or kept aside in savedSeconds, to be
// added to the time found for second 0 (59 before 1970), so that a field
// that names a leap second can still match. False when the year does not
// fit the record.
bool normaliseFields(const TzTm& tm, bool normaliseSeconds, TzTm& out, std::int64_t& savedSeconds) {
    std::int64_t sec = tm.tm_sec, min = tm.tm_min, hour = tm.tm_hour, mday = tm.tm_mday, mon = tm.tm_mon;
    std::int64_t year = static_cast<std::int64_t>(tm.tm_year) + kYearBase;
    if (normaliseSeconds) {
        min += floorDiv(sec, 60);
        sec = floorMod(sec, 60);
    }
    hour += floorDiv(min, 60);
    min = floorMod(min, 60);
    mday += floorDiv(hour, 24);
    hour = floorMod(hour, 24);
    year += floorDiv(mon, 12);
    mon = floorMod(mon, 12);
    int m, d;
    civilFromDays(daysFromCivil(year, static_cast<int>(mon) + 1, 1) + (mday - 1), year, m, d);
    if (year - kYearBase > INT_MAX || year - kYearBase < INT_MIN) return false;

    out = tm;
    out.tm_year = static_cast<int>(year - kYearBase);
    out.tm_mon = m - 1;
    out.tm_mday = d;
    out.tm_hour = static_cast<int>(hour);
    out.tm_min = static_cast<int>(min);
    if (sec >= 0 && sec < 60) {
        savedSeconds = 0;
        out.tm_sec = static_cast<int>(sec);
    } else if (year < kEpochYear) {
        // Second 0 might lie below the lowest time that can be given.
        savedSeconds = sec - 59;
        out.tm_sec = 59;
    } else {
        savedSeconds = sec;
        out.tm_sec = 0;
    }
    return true;
}

TzSeconds time2sub(TzTm& tm, SubFunction sub, long offset, bool& okay, bool normaliseSeconds) {
    okay = false;
    TzTm yourtm;
    std::int64_t savedSeconds;
    if (!normaliseFields(tm, normaliseSeconds, yourtm, savedSeconds)) return kWrong;

    // Bisection over the signed 32-bit range: sub grows with t (apart from
    // the jumps of the zone), so the fields decide the direction.
    std::int64_t lo = INT32_MIN, hi = INT32_MAX;
    TzSeconds t;
    TzTm mytm;
    for (;;) {
        t = lo / 2 + hi / 2;
        if (t < lo)
            t = lo;
        else if (t > hi)
            t = hi;
        int dir;
        if (!sub(t, offset, mytm))
            dir = t > 0 ? 1 : -1;
        else
            dir = compareFields(mytm, yourtm);
        if (dir != 0) {
            if (t == lo) {
                ++t;
                ++lo;
            } else if (t == hi) {
                --t;
                --hi;
            }
            if (lo > hi) {
                if (!searchByOffsets(yourtm, sub, offset, t)) return kWrong;
                break;
            }
            if (dir > 0)
                hi = t;
            else
                lo = t;
            continue;
        }
        if (yourtm.tm_isdst < 0 || mytm.tm_isdst == yourtm.tm_isdst) break;
        // The right time of the wrong kind: try the offsets of the other
        // kind's types; a guess is checked before it is taken.
        const State& sp = sub == localSub ? g_local : gmtState();
        bool found = false;
        for (int i = sp.typecnt - 1; i >= 0 && !found; --i) {
            if (sp.ttis[i].isdst != yourtm.tm_isdst) continue;
            for (int j = sp.typecnt - 1; j >= 0; --j) {
                if (sp.ttis[j].isdst == yourtm.tm_isdst) continue;
                const TzSeconds newt = t + sp.ttis[j].gmtoff - sp.ttis[i].gmtoff;
                if (!sub(newt, offset, mytm)) continue;
                if (compareFields(mytm, yourtm) != 0) continue;
                if (mytm.tm_isdst != yourtm.tm_isdst) continue;
                t = newt;
                found = true;
                break;
            }
        }
        if (!found) return kWrong;
        break;
    }
    t += savedSeconds;
    if (t < INT32_MIN || t > INT32_MAX) return kWrong;
    if (sub(t, offset, tm)) okay = true;
    return t;
}

TzSeconds time2(TzTm& tm, SubFunction sub, long offset, bool& okay) {
    // First without carrying the seconds (a field may name a leap second),
    // then with.
    const TzSeconds t = time2sub(tm, sub, offset, okay, false);
    return okay ? t : time2sub(tm, sub, offset, okay, true);
}

// Whether the fields, normalised, lie after the local time of the last time
// of the range or before that of the first. Neither end has a transition
// beyond it, so local time grows steadily past each end.
bool beyondRange(const TzTm& tm, SubFunction sub, long offset) {
    TzTm want, end;
    std::int64_t savedSeconds;
    if (!normaliseFields(tm, true, want, savedSeconds)) return true;
    return (sub(INT32_MAX, offset, end) && compareFields(want, end) > 0) ||
           (sub(INT32_MIN, offset, end) && compareFields(want, end) < 0);
}

TzSeconds time1(TzTm& tm, SubFunction sub, long offset) {
    if (tm.tm_isdst > 1) tm.tm_isdst = 1;
    bool okay;
    TzSeconds t = time2(tm, sub, offset, okay);
    if (okay || tm.tm_isdst < 0) return t;
    // Fields past the local time of either end of the range name no time
    // whatever their flag; shifting them by the offsets below would answer
    // a time of other fields inside the range.
    if (beyondRange(tm, sub, offset)) return kWrong;
    // A daylight-saving flag that does not match the time: assume the
    // fields came from arithmetic on a time of the other kind and shift by
    // the difference between a type of each kind, most recent types first.
    const State& sp = sub == localSub ? g_local : gmtState();
    bool seen[kTzMaxTypes] = {};
    int order[kTzMaxTypes];
    int nseen = 0;
    for (int i = sp.timecnt - 1; i >= 0; --i) {
        if (!seen[sp.types[i]]) {
            seen[sp.types[i]] = true;
            order[nseen++] = sp.types[i];
        }
    }
    for (int a = 0; a < nseen; ++a) {
        const int same = order[a];
        if (sp.ttis[same].isdst != tm.tm_isdst) continue;
        for (int b = 0; b < nseen; ++b) {
            const int other = order[b];
            if (sp.ttis[other].isdst == tm.tm_isdst) continue;
            const std::int64_t shift = static_cast<std::int64_t>(sp.ttis[other].gmtoff) - sp.ttis[same].gmtoff;
            const int savedSec = tm.tm_sec;
            const int savedDst = tm.tm_isdst;
            if (static_cast<std::int64_t>(tm.tm_sec) + shift > INT_MAX ||
                static_cast<std::int64_t>(tm.tm_sec) + shift < INT_MIN)
                continue;
            tm.tm_sec = static_cast<int>(tm.tm_sec + shift);
            tm.tm_isdst = !tm.tm_isdst;
            t = time2(tm, sub, offset, okay);
            if (okay) return t;
            tm.tm_sec = savedSec;
            tm.tm_isdst = savedDst;
        }
    }
    return kWrong;
}

void initialiseLocal() {
    if (g_localInitialised) return;
    g_localInitialised = true;
    const char* tz = std::getenv("TZ");
    if (tz && *tz == '\0')
        loadEmptyNameUtc(g_local);
    else if (!tz || tz[0] == ':' || !parseRules(tz, g_local, false))
        loadGmt(g_local);
    setPublishedNames();
}

std::int32_t leapCorrection(TzSeconds t) {
    for (int i = g_local.leapcnt - 1; i >= 0; --i)
        if (t >= g_local.lsis[i].trans) return g_local.lsis[i].corr;
    return 0;
}

const char* const kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

TzSetResult tzSetFromMemory(const char* name, const unsigned char* image, unsigned size) {
    JAutoLock lock(timeZoneLock());
    g_localInitialised = true;
    TzSetResult result = TzSetResult::Loaded;
    if (!name) {
        loadGmt(g_local);
    } else if (*name == '\0') {
        loadEmptyNameUtc(g_local);
    } else {
        static State scratch;  // under the lock; too large for a stack frame of a worker thread
        if (loadImage(image, size, scratch)) {
            std::memcpy(&g_local, &scratch, sizeof g_local);
        } else if (name[0] != ':' && parseRules(name, g_local, false)) {
            result = TzSetResult::ReadAsRule;
        } else {
            loadGmt(g_local);
            result = TzSetResult::UsedUtc;
        }
    }
    setPublishedNames();
    return result;
}

void tzSet() {
    JAutoLock lock(timeZoneLock());
    initialiseLocal();
}

TzTm* tzLocaltime(TzSeconds t, TzTm& out) {
    JAutoLock lock(timeZoneLock());
    return localSub(t, 0, out);
}

TzTm* tzLocaltimeStatic(TzSeconds t) {
    JAutoLock lock(timeZoneLock());
    initialiseLocal();
    return localSub(t, 0, g_staticTm);
}

TzTm* tzGmtime(TzSeconds t, TzTm& out) {
    JAutoLock lock(timeZoneLock());
    return gmtSub(t, 0, out);
}

TzTm* tzGmtimeStatic(TzSeconds t) {
    JAutoLock lock(timeZoneLock());
    return gmtSub(t, 0, g_staticTm);
}

TzTm* tzOfftime(TzSeconds t, long offset, TzTm& out) {
    JAutoLock lock(timeZoneLock());
    return gmtSub(t, offset, out);
}

TzSeconds tzMktime(TzTm& tm) {
    JAutoLock lock(timeZoneLock());
    initialiseLocal();
    return time1(tm, localSub, 0);
}

TzSeconds tzTimelocal(TzTm& tm) {
    tm.tm_isdst = -1;
    return tzMktime(tm);
}

TzSeconds tzTimegm(TzTm& tm) {
    JAutoLock lock(timeZoneLock());
    tm.tm_isdst = 0;
    return time1(tm, gmtSub, 0);
}

TzSeconds tzTimeoff(TzTm& tm, long offset) {
    JAutoLock lock(timeZoneLock());
    tm.tm_isdst = 0;
    return time1(tm, gmtSub, offset);
}

TzSeconds tzTime2posix(TzSeconds t) {
    JAutoLock lock(timeZoneLock());
    initialiseLocal();
    return t - leapCorrection(t);
}

TzSeconds tzPosix2time(TzSeconds t) {
    JAutoLock lock(timeZoneLock());
    initialiseLocal();
    // A time inside a positive leap second has two answers (the first is
    // given); one inside a removed second has none (a neighbour is given).
    TzSeconds x = t + leapCorrection(t);
    TzSeconds y = x - leapCorrection(x);
    if (y < t) {
        do {
            ++x;
            y = x - leapCorrection(x);
        } while (y < t);
        if (t != y) return x - 1;
    } else if (y > t) {
        do {
            --x;
            y = x - leapCorrection(x);
        } while (y > t);
        if (t != y) return x + 1;
    }
    return x;
}

char* tzAsctimeR(const TzTm& tm, char* buffer, unsigned size) {
    const char* day = tm.tm_wday < 0 || tm.tm_wday > 6 ? "???" : kDayNames[tm.tm_wday];
    const char* month = tm.tm_mon < 0 || tm.tm_mon > 11 ? "???" : kMonthNames[tm.tm_mon];
    snprintfTerminated(buffer, size, "%.3s %.3s%3d %02d:%02d:%02d %lld\n", day, month, tm.tm_mday, tm.tm_hour,
                       tm.tm_min, tm.tm_sec, static_cast<long long>(tm.tm_year) + kYearBase);
    return buffer;
}

char* tzAsctime(const TzTm& tm) { return tzAsctimeR(tm, g_staticAsctime, sizeof g_staticAsctime); }

char* tzCtime(TzSeconds t) {
    const TzTm* tm = tzLocaltimeStatic(t);
    if (!tm) return nullptr;
    return tzAsctime(*tm);
}

char* tzCtimeR(TzSeconds t, char* buffer, unsigned size) {
    TzTm tm;
    if (!tzLocaltime(t, tm)) return nullptr;
    return tzAsctimeR(tm, buffer, size);
}

}  // namespace zt_utils
