/*
 * Converts stream times between a microsecond count, calendar time, OLE dates and display text,
 * and builds the messages of two exception classes. TimestampToSystemTime adds the count, as a
 * fraction of days, to StreamEpochDate; formatCalendar prints the result and the wide variants
 * widen the finished string. kt::Timestamp holds only the count and leaves conversion to these
 * free functions. Wall-clock times take a separate path through FILETIME with its 1601 origin, so
 * their counts must not be mixed with stream times.
 */
#include "Timestamp.h"

#include <locale.h>
#include <time.h>

#include <cstring>

#include "Common.h"
#include "platform/com/ole_date.h"
#include "platform/win_error.h"
#include "platform/win_sockerr.h"
#include "platform/win_time.h"

namespace kt {

Timestamp::Timestamp() : timestamp(0) {}
Timestamp::Timestamp(std::uint64_t microseconds) : timestamp(microseconds) {}
Timestamp::Timestamp(long seconds, long milliseconds) : timestamp(0) { setTimestamp(seconds, milliseconds); }
Timestamp::Timestamp(const Timestamp& other) : timestamp(other.timestamp) {}
Timestamp& Timestamp::operator=(const Timestamp& other) {
    timestamp = other.timestamp;
    return *this;
}
Timestamp::~Timestamp() = default;

void Timestamp::setTimestamp(std::uint64_t microseconds) { timestamp = microseconds; }

void Timestamp::setTimestamp(long seconds, long milliseconds) {
    // Unsigned arithmetic gives the two's-complement result of the signed
    // product without its overflow.
    const std::uint64_t ms = static_cast<std::uint64_t>(static_cast<std::int64_t>(seconds)) * 1000u +
                             static_cast<std::uint64_t>(static_cast<std::int64_t>(milliseconds));
    // One second and 500 ms give ms = 1500 and a count of 1500000. A negative total wraps to a
    // very large unsigned count instead of being refused.
    timestamp = ms * 1000u;
}

std::uint64_t Timestamp::getTimestamp() const { return timestamp; }

std::string Timestamp::toTimeString() const { return TimestampToString12h(timestamp); }
std::u16string Timestamp::toTimeWString() const { return TimestampToWString12h(timestamp); }

void Timestamp::toDATE(double& out) const {
    // This route drops the milliseconds, and a count beyond the OLE range comes out as the epoch.
    const SYSTEMTIME t = TimestampToSystemTime(timestamp);
    DATE date = 0;
    SystemTimeToVariantTime(&t, &date);
    out = date;
}

}  // namespace kt

namespace {

// Serves both as the input from which StreamEpochDate derives its origin and as the fallback when
// a conversion to calendar time fails. The weekday has to be right because formatCalendar hands it
// to strftime as it is.
SYSTEMTIME epochSystemTime() {
    SYSTEMTIME t{};
    t.wYear = 1960;
    t.wMonth = 1;
    t.wDay = 1;
    t.wDayOfWeek = 5;  // a Friday
    return t;
}

// strftime in the C locale over a calendar time. The format is the caller's
// (TimestampToFormattedString), so it cannot be a literal.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
std::string formatCalendar(const SYSTEMTIME& t, const char* format) {
    // Created once and kept for the life of the process. Should creation fail, the text falls back
    // to the process locale.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    struct tm parts {};
    parts.tm_year = t.wYear - 1900;
    parts.tm_mon = t.wMonth - 1;
    parts.tm_mday = t.wDay;
    parts.tm_hour = t.wHour;
    parts.tm_min = t.wMinute;
    parts.tm_sec = t.wSecond;
    parts.tm_wday = t.wDayOfWeek;
    static const int kDaysBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const bool leap = (t.wYear % 4 == 0 && t.wYear % 100 != 0) || t.wYear % 400 == 0;
    // tm_yday counts from 0. For 1 March of a leap year this is 59 + 1 - 1 + 1 = 60, the 31 days
    // of January and 29 of February before it.
    parts.tm_yday = kDaysBefore[(t.wMonth - 1) % 12] + t.wDay - 1 + (leap && t.wMonth > 2 ? 1 : 0);
    char buffer[1024];
    const std::size_t n = cLocale ? strftime_l(buffer, sizeof buffer, format, &parts, cLocale)
                                  : strftime(buffer, sizeof buffer, format, &parts);
    // strftime returns 0 and leaves the buffer unspecified when the text does not fit, so the
    // length must come from n and not from a terminator.
    return std::string(buffer, n);
}
#pragma GCC diagnostic pop

std::u16string widen(const std::string& text) { return kt::toWideString(text); }

}  // namespace

DATE StreamEpochDate() {
    // The date is 21916, the days from 1899-12-30 to 1960-01-01. A function-local static is
    // initialised once even when threads arrive together.
    static const DATE epoch = [] {
        const SYSTEMTIME t = epochSystemTime();
        DATE date = 0;
        if (!SystemTimeToVariantTime(&t, &date)) date = 0;
        return date;
    }();
    return epoch;
}

SYSTEMTIME TimestampToSystemTime(std::uint64_t timestamp) {
    std::uint64_t ms = timestamp / 1000;
    // Cutting to the second before the floating-point conversion keeps the calendar second in step
    // with the milliseconds that TimestampToString takes from the raw count.
    ms -= ms % 1000;
    const DATE date = StreamEpochDate() + static_cast<double>(ms) / 86400000.0;
    SYSTEMTIME t{};
    if (!VariantTimeToSystemTime(date, &t)) return epochSystemTime();
    t.wMilliseconds = 0;
    return t;
}

std::string TimestampToString(std::uint64_t timestamp) {
    // Calendar time carries no milliseconds here, so they come from the count: 1234567 gives 1234
    // % 1000 = 234 and the suffix ".234".
    return formatCalendar(TimestampToSystemTime(timestamp), "%m/%d/%y %H:%M:%S") +
           kt::formatString(".%03d", static_cast<int>(timestamp / 1000 % 1000));
}
std::u16string TimestampToWString(std::uint64_t timestamp) { return widen(TimestampToString(timestamp)); }

std::string TimestampToString12h(std::uint64_t timestamp) {
    return formatCalendar(TimestampToSystemTime(timestamp), "%m/%d/%y %I:%M:%S %p");
}
std::u16string TimestampToWString12h(std::uint64_t timestamp) { return widen(TimestampToString12h(timestamp)); }

std::string TimestampToFormattedString(std::uint64_t timestamp, const char* format) {
    // A null format is treated as an empty one. The cut copy also lives until formatCalendar
    // returns, which keeps c_str() valid.
    const std::string cut = std::string(format ? format : "").substr(0, 99);
    return formatCalendar(TimestampToSystemTime(timestamp), cut.c_str());
}
std::u16string TimestampToFormattedWString(std::uint64_t timestamp, const char* format) {
    return widen(TimestampToFormattedString(timestamp, format));
}

SYSTEMTIME SecondsToSystemTime(double seconds) {
    SYSTEMTIME t{};
    // 43200 seconds add 0.5 to the epoch date, which is noon. Unlike TimestampToSystemTime,
    // nothing cuts the fraction of a second beforehand.
    if (!VariantTimeToSystemTime(StreamEpochDate() + seconds / 86400.0, &t)) return epochSystemTime();
    return t;
}

// A date 1.5 days after the epoch gives 129600; dates before the epoch give negative seconds.
std::int64_t VariantTimeToSeconds(DATE date) { return static_cast<std::int64_t>((date - StreamEpochDate()) * 86400.0); }

// Truncation makes the round trip lossy: 1 tick becomes 11 microseconds, and 11 microseconds
// become 0 ticks again.
std::int64_t PtsToMicroseconds(std::int64_t ticks) { return ticks * 1000000 / 90000; }
std::uint64_t PtsToMicrosecondsUnsigned(std::uint64_t ticks) { return ticks * 1000000u / 90000u; }
std::int64_t MicrosecondsToPts(std::int64_t microseconds) { return microseconds * 90000 / 1000000; }
std::uint64_t MicrosecondsToPtsUnsigned(std::uint64_t microseconds) { return microseconds * 90000u / 1000000u; }

std::uint64_t NowMicroseconds() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // FILETIME counts units of 100 ns, hence the division by 10. The high half is widened first
    // because shifting a 32-bit value by 32 is undefined.
    return ((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime) / 10;
}

std::string FileTimeToString(std::uint64_t microseconds) {
    // Back to 100 ns units, the inverse of the division in NowMicroseconds.
    const std::uint64_t units = microseconds * 10;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(units);
    ft.dwHighDateTime = static_cast<DWORD>(units >> 32);
    SYSTEMTIME t{};
    if (!FileTimeToSystemTime(&ft, &t)) return {};
    return formatCalendar(t, "%m/%d/%y %H:%M:%S") +
           kt::formatString(".%03d", static_cast<int>(microseconds / 1000 % 1000));
}
std::u16string FileTimeToWString(std::uint64_t microseconds) { return widen(FileTimeToString(microseconds)); }

// Nothing checks the range: the caller must own 4 bytes from offset for size 4, and 2 bytes
// otherwise. The bytes 01 02 read as 258.
std::uint32_t ReadBigEndian(const std::uint8_t* b, std::size_t offset, int size) {
    if (size == 4)
        return (static_cast<std::uint32_t>(b[offset]) << 24) | (static_cast<std::uint32_t>(b[offset + 1]) << 16) |
               (static_cast<std::uint32_t>(b[offset + 2]) << 8) | b[offset + 3];
    return (static_cast<std::uint32_t>(b[offset]) << 8) | b[offset + 1];
}

void WriteBigEndian(std::uint8_t* b, std::size_t offset, std::uint32_t value, int size) {
    if (size == 4) {
        b[offset] = static_cast<std::uint8_t>(value >> 24);
        b[offset + 1] = static_cast<std::uint8_t>(value >> 16);
        b[offset + 2] = static_cast<std::uint8_t>(value >> 8);
        b[offset + 3] = static_cast<std::uint8_t>(value);
        return;
    }
    // Only the low 16 bits are stored; 0x12345 is written as 23 45.
    b[offset] = static_cast<std::uint8_t>(value >> 8);
    b[offset + 1] = static_cast<std::uint8_t>(value);
}

char16_t* FormatSystemError(int code, char16_t* buffer, std::size_t capacity) {
    if (!buffer || capacity == 0) return buffer;
    const char* text = SystemMessageText(static_cast<DWORD>(code));
    // The system's table of this layer holds the Win32 codes; the socket
    // codes that the control connection reports have their own.
    if (!text && code >= 10000 && code < 12000) {
        text = WinsockErrorText(code | static_cast<int>(SOCKET_ERROR_MARK));
        // The socket table answers unknown codes with this placeholder. Turning it into null
        // leaves the caller's buffer untouched, as for other codes without text.
        if (std::strcmp(text, "Unknown socket error") == 0) text = nullptr;
    }
    if (!text) return buffer;
    const std::u16string wide = widen(text);
    // One unit is held back for the terminator, so a capacity of 1 yields just the terminator.
    const std::size_t n = wide.size() < capacity - 1 ? wide.size() : capacity - 1;
    std::memcpy(buffer, wide.data(), n * sizeof(char16_t));
    buffer[n] = 0;
    return buffer;
}

// A null ctx is stored as an empty context, which makes GetErrorMessage leave out the prefix and
// its colon.
CTXRException::CTXRException(int code, const char* ctx) : errorCode(code), context(ctx ? ctx : "") {}
CTXRException::CTXRException(const CTXRException& other)
    : std::exception(other), errorCode(other.errorCode), context(other.context) {}
CTXRException::~CTXRException() = default;

const char* CTXRException::what() const noexcept { return "TXRCTL ERR"; }

bool CTXRException::GetErrorMessage(char16_t* buffer, std::size_t capacity, std::size_t offset,
                                    unsigned* helpContext) const {
    if (helpContext) *helpContext = 0;
    // An offset at or past the end would write outside the buffer.
    if (!buffer || capacity == 0 || offset >= capacity) return false;
    buffer[capacity - 1] = 0;
    std::size_t at = offset;
    // Terminated before anything is added, because FormatSystemError writes nothing for a code
    // without text.
    buffer[at] = 0;
    if (!context.empty()) {
        const std::u16string text = kt::toWideString(context) + u":";
        const std::size_t room = capacity - 1 - at;
        const std::size_t n = text.size() < room ? text.size() : room;
        std::memcpy(buffer + at, text.data(), n * sizeof(char16_t));
        at += n;
        buffer[at] = 0;
    }
    // With capacity 8, offset 0 and context "open", "open:" takes 5 units, and the system text
    // gets the last 3, including its terminator.
    if (at < capacity - 1) FormatSystemError(errorCode, buffer + at, capacity - at);
    // With an offset above 0, text the caller already had at the start of the buffer counts as
    // well.
    return buffer[0] != 0 || buffer[offset] != 0;
}

CBubbleException::CBubbleException(int code, const char* ctx) : CTXRException(code, ctx) {}
CBubbleException::CBubbleException(const CBubbleException& other) : CTXRException(other) {}
CBubbleException::~CBubbleException() = default;

void ThrowBubbleIfFailed(int result, const char* context) {
    // Zero and positive results pass as success.
    if (result < 0) throw CBubbleException(result, context);
}

bool CopyExceptionMessage(const CTXRException& exception, char16_t* buffer, std::size_t capacity, std::size_t offset) {
    // The copy has the base type, so CTXRException's own GetErrorMessage runs even when a derived
    // exception is passed in.
    const CTXRException copy(exception);
    return copy.GetErrorMessage(buffer, capacity, offset, nullptr);
}
