// Stream time and the helpers around it. Stream time is an unsigned 64-bit
// count of microseconds since 1960-01-01 00:00:00 (UTC), the epoch of the
// recorder's chunk headers; kt::Timestamp carries it and is the one class of
// the stream engine the renderer module exports. Beside it: conversions to
// calendar time, OLE dates and display texts, the 90 kHz presentation clock,
// the wall clock, big-endian fields, the system's error text, and the two
// exceptions of the control connection and the clip-file readers.
//
// Date-time texts are strftime's conversions over the UTC calendar time in
// the C locale ("%p" gives AM or PM), whatever locale the process runs in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "platform/com/variant_types.h"
#include "platform/win_types.h"

#define KT_EXPORTED __attribute__((visibility("default")))

namespace kt {

class KT_EXPORTED Timestamp {
public:
    Timestamp();
    explicit Timestamp(std::uint64_t microseconds);
    Timestamp(long seconds, long milliseconds);
    Timestamp(const Timestamp& other);
    Timestamp& operator=(const Timestamp& other);
    virtual ~Timestamp();

    void setTimestamp(std::uint64_t microseconds);
    // (seconds * 1000 + milliseconds) * 1000 in signed 64 bits, kept unsigned.
    void setTimestamp(long seconds, long milliseconds);
    std::uint64_t getTimestamp() const;

    // "%m/%d/%y %I:%M:%S %p", without milliseconds.
    std::string toTimeString() const;
    std::u16string toTimeWString() const;
    // The OLE date of the time, whole seconds.
    void toDATE(double& out) const;

protected:
    std::uint64_t timestamp;
};

}  // namespace kt

// The OLE date of 1960-01-01 00:00:00, computed once (0 should the system
// not convert it).
DATE StreamEpochDate();

// The calendar time of a timestamp, cut to whole seconds (milliseconds 0);
// 1960-01-01 00:00:00 when it has no OLE date (beyond 9999).
SYSTEMTIME TimestampToSystemTime(std::uint64_t timestamp);
// "%m/%d/%y %H:%M:%S" and ".%03d" of the milliseconds.
std::string TimestampToString(std::uint64_t timestamp);
std::u16string TimestampToWString(std::uint64_t timestamp);
// "%m/%d/%y %I:%M:%S %p".
std::string TimestampToString12h(std::uint64_t timestamp);
std::u16string TimestampToWString12h(std::uint64_t timestamp);
// A strftime format of at most 99 characters (longer ones are cut) over the
// calendar time; no milliseconds.
std::string TimestampToFormattedString(std::uint64_t timestamp, const char* format);
std::u16string TimestampToFormattedWString(std::uint64_t timestamp, const char* format);

// Seconds since 1960 to calendar time (1960-01-01 when out of the OLE range).
SYSTEMTIME SecondsToSystemTime(double seconds);
// Seconds since 1960 of an OLE date, truncated toward zero.
std::int64_t VariantTimeToSeconds(DATE date);

// 90 kHz ticks and microseconds, 64-bit, truncating; the product is formed
// first (ticks above about 9.2e12 overflow signed).
std::int64_t PtsToMicroseconds(std::int64_t ticks);
std::uint64_t PtsToMicrosecondsUnsigned(std::uint64_t ticks);
std::int64_t MicrosecondsToPts(std::int64_t microseconds);
std::uint64_t MicrosecondsToPtsUnsigned(std::uint64_t microseconds);

// Wall clock: microseconds since 1601-01-01 UTC.
std::uint64_t NowMicroseconds();
// "%m/%d/%y %H:%M:%S.mmm" (UTC) of a wall-clock time; the trace lines carry
// it. Empty for a time without calendar form.
std::string FileTimeToString(std::uint64_t microseconds);
std::u16string FileTimeToWString(std::uint64_t microseconds);

// Size 4: the 32-bit big-endian number at offset; any other size the 16-bit
// one.
std::uint32_t ReadBigEndian(const std::uint8_t* bytes, std::size_t offset, int size);
void WriteBigEndian(std::uint8_t* buffer, std::size_t offset, std::uint32_t value, int size);

// The system's text for code into buffer (capacity units, cut to fit and
// terminated); buffer left as it was when the system has none. Answers buffer.
char16_t* FormatSystemError(int code, char16_t* buffer, std::size_t capacity);

// An error of the control connection: a system or socket error code (or a
// negative result) and the operation that failed.
class CTXRException : public std::exception {
public:
    CTXRException(int errorCode, const char* context);
    CTXRException(const CTXRException& other);
    ~CTXRException() override;

    const char* what() const noexcept override;  // "TXRCTL ERR"
    // Writes "<context>:<system text>" (no context: the system text alone) at
    // buffer + offset, cut to capacity - offset - 1 units and terminated;
    // buffer[capacity - 1] is always terminated. helpContext, when given, is
    // set to 0. False with nothing written for no buffer, capacity 0 or an
    // offset at or beyond the capacity; otherwise whether the buffer holds
    // any text.
    virtual bool GetErrorMessage(char16_t* buffer, std::size_t capacity, std::size_t offset,
                                 unsigned* helpContext = nullptr) const;

    int errorCode;
    std::string context;
};

// An error passed up from the connection to the display control.
class CBubbleException : public CTXRException {
public:
    CBubbleException(int errorCode, const char* context);
    CBubbleException(const CBubbleException& other);
    ~CBubbleException() override;
};

// Throws CBubbleException(result, context) for a negative result.
void ThrowBubbleIfFailed(int result, const char* context);
// GetErrorMessage of a copy of the exception, without help context.
bool CopyExceptionMessage(const CTXRException& exception, char16_t* buffer, std::size_t capacity, std::size_t offset);
