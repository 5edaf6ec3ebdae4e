#include "jsplittime.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "jthread.h"
#include "platform/win_time.h"
#include "timezone_engine.h"
#include "ztstring.h"

namespace {

constexpr std::int64_t kMicrosPerSecond = 1000000;

// Reads a decimal fraction of a second at text: digits only, at least one.
// Answers the characters read (0: no digits) and the fraction in
// microseconds, digits beyond the sixth dropped; *digits, when given, the
// number of digits.
int readFraction(const char* text, int& microseconds, int* digits = nullptr) {
    int n = 0, value = 0;
    while (text[n] >= '0' && text[n] <= '9') {
        if (n < 6) value = value * 10 + (text[n] - '0');
        ++n;
    }
    for (int i = n; i < 6; ++i) value *= 10;
    if (n > 0) microseconds = value;
    if (digits) *digits = n;
    return n;
}

zt_utils::TzTm zeroFields() {
    zt_utils::TzTm tm;
    std::memset(&tm, 0, sizeof tm);
    tm.tm_zone = nullptr;
    return tm;
}

int unixSeconds(const JTime& time) {
    int seconds = 0;
    JTime::toUnixTime(time, &seconds, nullptr);
    return seconds;
}

}  // namespace

// ================================================================ JSplitTime

JSplitTime::JSplitTime() : m_oFields(zeroFields()), m_sZone("UTC") {}

JSplitTime::JSplitTime(const JTime& time) : JTime(time), m_oFields(zeroFields()), m_sZone("UTC") {}

JSplitTime::JSplitTime(int month, int day, int year, int hour, int minute, int second, int microsecond)
    : m_oFields(zeroFields()), m_sZone("UTC") {
    setFields(month, day, year, hour, minute, second, microsecond);
}

JSplitTime::JSplitTime(const char* text) : m_oFields(zeroFields()), m_sZone("UTC") {
    unsigned month = 1, day = 1, year = 1601, hour = 0, minute = 0, second = 0;
    int microsecond = 0;
    if (text && std::strlen(text) > 8) {
        int read = 0, fraction = -1;
        if (text[2] == ':') {
            read = std::sscanf(text, "%u:%u:%u %u/%u/%u", &hour, &minute, &second, &day, &month, &year);
        } else {
            if (text[4] == '-')
                read =
                    std::sscanf(text, "%u-%u-%u %u:%u:%u.%n", &year, &month, &day, &hour, &minute, &second, &fraction);
            else
                read =
                    std::sscanf(text, "%u/%u/%u %u:%u:%u.%n", &month, &day, &year, &hour, &minute, &second, &fraction);
            // A fraction of a second, then the zone word right after it or
            // after blanks; both only once every field before was read.
            if (read == 6 && fraction >= 0) {
                const int digits = readFraction(text + fraction, microsecond);
                if (digits > 0) {
                    char zone[20];
                    if (std::sscanf(text + fraction + digits, "%19s", zone) == 1) m_sZone = zone;
                }
            }
        }
    }
    setFields(static_cast<int>(month), static_cast<int>(day), static_cast<int>(year), static_cast<int>(hour),
              static_cast<int>(minute), static_cast<int>(second), microsecond);
}

void JSplitTime::setFields(int month, int day, int year, int hour, int minute, int second, int microsecond) {
    // Wrapped rather than overflowed for extreme arguments; compose then
    // finds no time for them.
    m_oFields.tm_year = static_cast<int>(static_cast<std::int64_t>(year) - 1900);
    m_oFields.tm_mon = static_cast<int>(static_cast<std::int64_t>(month) - 1);
    m_oFields.tm_mday = day;
    m_oFields.tm_hour = hour;
    m_oFields.tm_min = minute;
    m_oFields.tm_sec = second;
    static_cast<JTime&>(*this) = JTime(static_cast<std::uint64_t>(static_cast<std::int64_t>(microsecond)));
}

void JSplitTime::setNow() {
    static_cast<JTime&>(*this) = JTime::now();
    split();
}

JSplitTime& JSplitTime::operator+=(std::int64_t offset) {
    JTime::operator+=(offset);
    split();
    return *this;
}

JSplitTime& JSplitTime::operator-=(std::int64_t offset) {
    JTime::operator-=(offset);
    split();
    return *this;
}

JSplitTime& JSplitTime::operator+=(const JTime& duration) {
    return *this += static_cast<std::int64_t>(duration.getValue());
}

JSplitTime& JSplitTime::operator-=(const JTime& duration) {
    return *this -= static_cast<std::int64_t>(duration.getValue());
}

void JSplitTime::ceilToPeriod(const JTime& period) {
    const std::int64_t p = static_cast<std::int64_t>(period.getSeconds());
    const std::int64_t h = p / 3600, m = (p % 3600) / 60, s = p % 60;
    const std::int64_t hour = m_oFields.tm_hour, minute = m_oFields.tm_min, second = m_oFields.tm_sec;
    std::int64_t forward;
    if (h != 0) {
        const std::int64_t target = std::min<std::int64_t>(((hour + h) / h) * h, 24);
        forward = ((target - hour) * 60 - minute) * 60 - second;
    } else if (m != 0) {
        const std::int64_t target = std::min<std::int64_t>(((minute + m) / m) * m, 60);
        forward = (target - minute) * 60 - second;
    } else if (s != 0) {
        const std::int64_t target = std::min<std::int64_t>(((second + s) / s) * s, 60);
        forward = target - second;
    } else {
        return;
    }
    *this += forward * kMicrosPerSecond;
}

void JSplitTime::floorToPeriod(const JTime& period) {
    const std::int64_t p = static_cast<std::int64_t>(period.getSeconds());
    const std::int64_t h = p / 3600, m = (p % 3600) / 60, s = p % 60;
    const std::int64_t hour = m_oFields.tm_hour, minute = m_oFields.tm_min, second = m_oFields.tm_sec;
    std::int64_t back;
    if (h != 0)
        back = (hour - (hour / h) * h) * 3600 + minute * 60 + second;
    else if (m != 0)
        back = (minute - (minute / m) * m) * 60 + second;
    else if (s != 0)
        back = second - (second / s) * s;
    else
        return;
    if (back != 0) *this -= back * kMicrosPerSecond;
}

char* JSplitTime::format(char* buffer, int size) const {
    if (size > 0)
        zt_utils::snprintfTerminated(buffer, static_cast<unsigned>(size), "%02d/%02d/%04d %02d:%02d:%02d.%06d%s",
                                     getMonth(), getDay(), getYear(), getHour(), getMinute(), getSecond(),
                                     static_cast<int>(getMicroseconds()), m_sZone.c_str());
    return buffer;
}

char* JSplitTime::formatIso(char* buffer, int size) const {
    if (size > 0)
        zt_utils::snprintfTerminated(buffer, static_cast<unsigned>(size), "%04u-%02u-%02u %02u:%02u:%02u.%06u %s",
                                     static_cast<unsigned>(getYear()), static_cast<unsigned>(getMonth()),
                                     static_cast<unsigned>(getDay()), static_cast<unsigned>(getHour()),
                                     static_cast<unsigned>(getMinute()), static_cast<unsigned>(getSecond()),
                                     static_cast<unsigned>(getMicroseconds()), m_sZone.c_str());
    return buffer;
}

char* JSplitTime::formatTimeDate(char* buffer, int size) const {
    if (size > 0)
        zt_utils::snprintfTerminated(buffer, static_cast<unsigned>(size), "%02u:%02u:%02u %02u/%02u/%04u",
                                     static_cast<unsigned>(getHour()), static_cast<unsigned>(getMinute()),
                                     static_cast<unsigned>(getSecond()), static_cast<unsigned>(getDay()),
                                     static_cast<unsigned>(getMonth()), static_cast<unsigned>(getYear()));
    return buffer;
}

void JSplitTime::toString(std::string& out) const {
    char buffer[50];
    out = format(buffer, sizeof buffer);
}

void JSplitTime::toIsoString(std::string& out) const {
    char buffer[50];
    out = formatIso(buffer, sizeof buffer);
}

void JSplitTime::toTimeDateString(std::string& out) const {
    char buffer[50];
    out = formatTimeDate(buffer, sizeof buffer);
}

// ============================================================= JUTCSplitTime

void JUTCSplitTime::split() { zt_utils::tzGmtime(unixSeconds(*this), m_oFields); }

void JUTCSplitTime::compose() {
    const std::uint64_t micros = getMicroseconds();
    const zt_utils::TzSeconds seconds = zt_utils::tzTimegm(m_oFields);
    static_cast<JTime&>(*this) =
        JTime(static_cast<std::uint64_t>((seconds + kUnixEpochSeconds) * kMicrosPerSecond) + micros);
    // Fields that name no time are left as given by the conversion; make
    // them show the value they gave.
    if (seconds == -1) split();
}

// =========================================================== JLocalSplitTime

JLocalSplitTime::JLocalSplitTime(const JTime& time, const char* zone) : JSplitTime(time) {
    if (zone) m_sZone = zone;
    split();
}

JLocalSplitTime::JLocalSplitTime(int month, int day, int year, int hour, int minute, int second, int microsecond,
                                 const char* zone)
    : JSplitTime(month, day, year, hour, minute, second, microsecond) {
    if (zone) m_sZone = zone;
    compose();
}

void JLocalSplitTime::split() {
    // The abbreviation lives in the zone state: copy it before another
    // thread can replace the zone.
    JAutoLock lock(zt_utils::timeZoneLock());
    zt_utils::tzLocaltime(unixSeconds(*this), m_oFields);
    m_sZone = zt_utils::toArchiveZoneName(m_oFields.tm_zone ? m_oFields.tm_zone : "");
}

void JLocalSplitTime::compose() {
    const std::uint64_t micros = getMicroseconds();
    m_oFields.tm_isdst = -1;
    const zt_utils::TzSeconds seconds = zt_utils::tzMktime(m_oFields);
    static_cast<JTime&>(*this) =
        JTime(static_cast<std::uint64_t>((seconds + kUnixEpochSeconds) * kMicrosPerSecond) + micros);
    if (seconds == -1) {
        // As in the UTC form, but split keeps the zone text as given.
        const std::string zone = m_sZone;
        split();
        m_sZone = zone;
    }
}

// ===================================================== JTime's text forms

namespace {

struct TextFields {
    int month, day, year, hour, minute, second, microsecond;
};

// "MM/DD/YYYY hh:mm:ss.f" with every field present and in range, and no
// later than 01/19/2038 03:14:07.999999. Whether the day exists in its
// month is left to keptFields, which sees the composition move it.
//
// Local fields are the Unix range moved by the zone's offset: east of UTC
// the last second reads 01/19/2038 04:14:07 or later, west of it the first
// one reads 12/31/1969. Their bounds are left to the composed time, which
// must lie in the Unix range; otherwise a local time's own text could not
// be read back.
bool readStrictFields(const std::string& text, TextFields& f, bool local) {
    int fraction = -1;
    if (std::sscanf(text.c_str(), "%d/%d/%d %d:%d:%d.%n", &f.month, &f.day, &f.year, &f.hour, &f.minute, &f.second,
                    &fraction) != 6 ||
        fraction < 0)
        return false;
    int digits = 0;
    f.microsecond = 0;
    readFraction(text.c_str() + fraction, f.microsecond, &digits);
    if (digits < 1 || digits > 6) return false;
    const int firstYear = local ? 1969 : 1970;
    if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > 31 || f.year < firstYear || f.year > 2038 || f.hour < 0 ||
        f.hour > 23 || f.minute < 0 || f.minute > 59 || f.second < 0 || f.second > 59)
        return false;
    if (f.year == 2038 && !local) {
        const long long clock = ((((f.month * 100LL + f.day) * 100 + f.hour) * 100 + f.minute) * 100) + f.second;
        if (clock > 119031407LL) return false;  // 01/19 03:14:07
    }
    return true;
}

// Whether the conversion kept the fields: a day its month lacks (30
// February) and a local time that a clock change skips come back shifted
// (or not at all).
bool keptFields(const JSplitTime& t, const TextFields& f) {
    return t.getYear() == f.year && t.getMonth() == f.month && t.getDay() == f.day && t.getHour() == f.hour &&
           t.getMinute() == f.minute && t.getSecond() == f.second;
}

// The value of a split time made from the fields, when the conversion kept
// them and the time lies in the 32-bit Unix range from 1970.
bool acceptSplit(const JSplitTime& t, const TextFields& f, JTime& out) {
    if (!keptFields(t, f) || !t.isUnixTime()) return false;
    out = JTime(t.getValue());
    return true;
}

}  // namespace

const JTime JTime::kUnixEpoch("01/01/1970 00:00:00.000000UTC");
const JTime JTime::kUnixTimeEnd("01/19/2038 03:14:07.551615UTC");

JTime::JTime(const char* text) : m_value(JUTCSplitTime(text).getValue()) {}

char* JTime::format(char* buffer, int size) const { return JUTCSplitTime(*this).format(buffer, size); }

char* JTime::formatIso(char* buffer, int size) const { return JUTCSplitTime(*this).formatIso(buffer, size); }

char* JTime::formatTimeDate(char* buffer, int size) const { return JUTCSplitTime(*this).formatTimeDate(buffer, size); }

void JTime::format(std::string& out) const { JUTCSplitTime(*this).toString(out); }

void JTime::formatIso(std::string& out) const { JUTCSplitTime(*this).toIsoString(out); }

void JTime::formatTimeDate(std::string& out) const { JUTCSplitTime(*this).toTimeDateString(out); }

bool JTime::parseUTC(const std::string& text, JTime& out) {
    out = kZero;
    TextFields f;
    if (!readStrictFields(text, f, false)) return false;
    return acceptSplit(JUTCSplitTime(f.month, f.day, f.year, f.hour, f.minute, f.second, f.microsecond), f, out);
}

bool JTime::parseLocal(const std::string& text, JTime& out) {
    out = kZero;
    TextFields f;
    if (!readStrictFields(text, f, true)) return false;
    return acceptSplit(JLocalSplitTime(f.month, f.day, f.year, f.hour, f.minute, f.second, f.microsecond, ""), f, out);
}

// The UTC form is format's, whose zone text is "UTC".
void JTime::toUTCText(const JTime& time, std::string& out) {
    out.clear();
    if (time.isUnixTime()) time.format(out);
}

void JTime::toLocalText(const JTime& time, std::string& out) {
    out.clear();
    if (!time.isUnixTime()) return;
    const JLocalSplitTime t(time);
    char buffer[50];
    zt_utils::snprintfTerminated(buffer, sizeof buffer, "%.2d/%.2d/%.4d %.2d:%.2d:%.2d.%.6d", t.getMonth(), t.getDay(),
                                 t.getYear(), t.getHour(), t.getMinute(), t.getSecond(),
                                 static_cast<int>(t.getMicroseconds()));
    out = buffer;
}
