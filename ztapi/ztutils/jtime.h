// JTime: unsigned 64-bit microseconds since 1601-01-01 00:00:00 UTC, used
// for points in time and for durations alike. The text forms are built on
// the split times and live with them in jsplittime.cpp.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win_types.h"

class JTime {
public:
    static const JTime kZero;
    static const JTime kMaxValue;  // all bits set
    // Built from their texts when the module starts; the library itself
    // never reads them.
    static const JTime kUnixEpoch;    // "01/01/1970 00:00:00.000000UTC"
    static const JTime kUnixTimeEnd;  // "01/19/2038 03:14:07.551615UTC"

    JTime() = default;
    JTime(std::uint64_t value) : m_value(value) {}
    JTime(int seconds, int microseconds)
        : m_value(static_cast<std::uint64_t>(static_cast<std::int64_t>(seconds) * 1000000 + microseconds)) {}
    // A negative count wraps: -1 gives 2^64 - 1000.
    JTime(int milliseconds) : m_value(static_cast<std::uint64_t>(static_cast<std::int64_t>(milliseconds) * 1000)) {}
    JTime(const FILETIME& ft)
        : m_value(((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) / 10) {}
    // The text read as a UTC time in any of the split-time text forms.
    explicit JTime(const char* text);

    std::uint64_t getValue() const { return m_value; }
    std::uint64_t getSeconds() const { return m_value / 1000000; }
    std::uint64_t getMicroseconds() const { return m_value % 1000000; }
    // Used as a system time-out through its low 32 bits.
    std::uint64_t getMilliseconds() const { return m_value / 1000; }

    // The system clock.
    static JTime now();
    static JTime currentTime() { return now(); }
    void setNow() { *this = now(); }
    // The performance counter in microseconds since its origin; unrelated to
    // the system clock.
    static JTime preciseNow();
    // Sleeps the calling thread for getMilliseconds() (low 32 bits).
    void sleep() const;
    // Whether the system clock reads 2005-01-01 00:00:00 UTC or later.
    static bool isSystemClockSet();

    JTime operator+(const JTime& other) const { return JTime(m_value + other.m_value); }
    std::int64_t operator-(const JTime& other) const { return static_cast<std::int64_t>(m_value - other.m_value); }
    // Saturate at 0 and at 2^64 - 1 instead of wrapping.
    JTime& operator+=(std::int64_t offset);
    JTime& operator-=(std::int64_t offset);
    bool operator<(const JTime& other) const { return m_value < other.m_value; }
    bool operator!=(const JTime& other) const { return m_value != other.m_value; }

    // Splits a duration; a unit not asked for stays in the next smaller one.
    void splitDuration(unsigned* hours, unsigned* minutes, unsigned* seconds, unsigned* microseconds) const;

    // 1970-01-01 00:00:00 <= value < 2038-01-19 03:14:08 (UTC).
    bool isUnixTime() const;
    // Seconds (floored) and microseconds since 1970, the time first clamped
    // to the 32-bit Unix range.
    static void toUnixTime(JTime time, int* seconds, int* microseconds);
    void fromUnixTime(int seconds);

    void toDecimalText(std::string& out) const;
    // Answers the number of fields read: 1 on success.
    int fromDecimalText(const char* text);

    // The value as a UTC time in the split-time forms (JSplitTime::format,
    // formatIso, formatTimeDate); the string forms go through a 50-byte
    // buffer.
    char* format(char* buffer, int size) const;
    char* formatIso(char* buffer, int size) const;
    char* formatTimeDate(char* buffer, int size) const;
    void format(std::string& out) const;
    void formatIso(std::string& out) const;
    void formatTimeDate(std::string& out) const;
    // Read "MM/DD/YYYY hh:mm:ss.f" (1 to 6 fraction digits, a decimal
    // fraction of a second) as a UTC or a local time. A date or time that
    // does not exist (30 February, a local time skipped by a clock change)
    // and anything outside the 32-bit Unix time range from 1970 is refused:
    // out = 0 and false.
    static bool parseUTC(const std::string& text, JTime& out);
    static bool parseLocal(const std::string& text, JTime& out);
    // "MM/DD/YYYY hh:mm:ss.uuuuuuUTC" (the local form without "UTC") for a
    // time with isUnixTime(); the empty text otherwise.
    static void toUTCText(const JTime& time, std::string& out);
    static void toLocalText(const JTime& time, std::string& out);

private:
    std::uint64_t m_value = 0;
};
