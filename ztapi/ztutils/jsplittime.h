// Split times: a JTime with its broken-down calendar fields, in UTC
// (JUTCSplitTime) or in the module's local zone (JLocalSplitTime, the zone
// that zt_utils::setLocalTimeZone selected), and their text forms.
//
// The microseconds of a split time are those of its value (value mod
// 1,000,000); the fields hold whole seconds. The value and the fields agree
// after every operation of the class except setFields, which leaves the
// value holding only the microseconds until compose runs (every
// field-taking constructor does). Conversions cover the signed 32-bit Unix
// range: split clamps the value into it, compose normalises out-of-range
// fields as mktime does and gives 1969-12-31 23:59:59 UTC for fields that
// name no time in it.
#pragma once

#include <cstdint>
#include <string>

#include "jtime.h"
#include "timezone.h"

class JSplitTime : public JTime {
public:
    // Value 0, zone "UTC", all fields 0.
    JSplitTime();
    explicit JSplitTime(const JTime& time);
    // Zone "UTC"; see setFields.
    JSplitTime(int month, int day, int year, int hour, int minute, int second, int microsecond);
    // Reads one of the text forms (defaults 01/01/1601 00:00:00.0 "UTC" for
    // what is not read), texts of more than 8 characters only:
    //   "hh:mm:ss DD/MM/YYYY"              (third character ':'; zone UTC)
    //   "YYYY-MM-DD hh:mm:ss.f ZONE"       (fifth character '-')
    //   "MM/DD/YYYY hh:mm:ss.fZONE"        (otherwise; blanks before the
    //                                       zone are allowed)
    // f is a decimal fraction of a second (".5" is half a second; digits
    // beyond the sixth are dropped). The zone word, at most 19 characters,
    // is taken only when everything before it was read.
    explicit JSplitTime(const char* text);
    virtual ~JSplitTime() = default;

    // Value to fields.
    virtual void split() = 0;
    // Fields to value; the fields are normalised on the way.
    virtual void compose() = 0;

    // month 1-12; the value becomes the microsecond argument alone (taken
    // as signed) for compose to complete.
    void setFields(int month, int day, int year, int hour, int minute, int second, int microsecond);

    int getYear() const { return static_cast<int>(static_cast<std::int64_t>(m_oFields.tm_year) + 1900); }
    int getMonth() const { return static_cast<int>(static_cast<std::int64_t>(m_oFields.tm_mon) + 1); }
    int getDay() const { return m_oFields.tm_mday; }
    int getHour() const { return m_oFields.tm_hour; }
    int getMinute() const { return m_oFields.tm_min; }
    int getSecond() const { return m_oFields.tm_sec; }
    const zt_utils::TzTm& getFields() const { return m_oFields; }
    const std::string& getZone() const { return m_sZone; }

    void setNow();
    // The saturating JTime operation, then split.
    JSplitTime& operator+=(std::int64_t offset);
    JSplitTime& operator-=(std::int64_t offset);
    JSplitTime& operator+=(const JTime& duration);
    JSplitTime& operator-=(const JTime& duration);

    // Move to the next (ceil) or the last (floor, not moving from one)
    // boundary of the period's largest non-zero unit among hours, minutes
    // and seconds, counted in the fields; the microseconds stay. A period
    // of less than a second changes nothing.
    void ceilToPeriod(const JTime& period);
    void floorToPeriod(const JTime& period);

    // "MM/DD/YYYY hh:mm:ss.uuuuuuZONE", "YYYY-MM-DD hh:mm:ss.uuuuuu ZONE",
    // "hh:mm:ss DD/MM/YYYY": at most size - 1 characters and a terminator.
    char* format(char* buffer, int size) const;
    char* formatIso(char* buffer, int size) const;
    char* formatTimeDate(char* buffer, int size) const;
    // The same through a 50-byte buffer.
    void toString(std::string& out) const;
    void toIsoString(std::string& out) const;
    void toTimeDateString(std::string& out) const;

protected:
    zt_utils::TzTm m_oFields;
    std::string m_sZone;
};

class JUTCSplitTime : public JSplitTime {
public:
    JUTCSplitTime() { split(); }
    explicit JUTCSplitTime(const JTime& time) : JSplitTime(time) { split(); }
    explicit JUTCSplitTime(const char* text) : JSplitTime(text) { compose(); }
    JUTCSplitTime(int month, int day, int year, int hour, int minute, int second, int microsecond)
        : JSplitTime(month, day, year, hour, minute, second, microsecond) {
        compose();
    }

    // The zone text is left as it is.
    void split() override;
    void compose() override;
};

class JLocalSplitTime : public JSplitTime {
public:
    JLocalSplitTime() { split(); }
    // zone, when given, is stored first; split replaces it with the
    // abbreviation of the local zone.
    explicit JLocalSplitTime(const JTime& time, const char* zone = nullptr);
    explicit JLocalSplitTime(const char* text) : JSplitTime(text) { compose(); }
    // zone (when given) is kept as the zone text; it plays no part in the
    // conversion, which always uses the module's local zone.
    JLocalSplitTime(int month, int day, int year, int hour, int minute, int second, int microsecond,
                    const char* zone = nullptr);

    // The zone text becomes the local zone's abbreviation (sign convention
    // of the library's zone names).
    void split() override;
    // Daylight saving "not known" first, then mktime under the local zone.
    void compose() override;
};
