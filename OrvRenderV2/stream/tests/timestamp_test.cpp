// Stream time, its texts (GNU date as the oracle), OLE dates, the 90 kHz
// clock, big-endian fields and the exceptions' messages.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Timestamp.h"
#include "tests/support/child_process.h"
#include "platform/win_time.h"

namespace {

// Ten years with three leap days: 3653 * 86400. Stream time counts from 1960, while date counts
// from 1970.
constexpr std::int64_t kSeconds1960To1970 = 315619200;

TEST(StreamTimestamp, ConstructionAndTheFixedTexts) {
    EXPECT_EQ(kt::Timestamp().getTimestamp(), 0u);
    // Seconds and milliseconds combine into microseconds: 1 s and 500 ms give 1500000.
    EXPECT_EQ(kt::Timestamp(1, 500).getTimestamp(), 1500000u);
    // A negative time wraps in the unsigned result: -1 s becomes 2^64 - 1000000.
    EXPECT_EQ(kt::Timestamp(-1, 0).getTimestamp(), UINT64_MAX - 1000000 + 1);
    kt::Timestamp t(5u);
    t.setTimestamp(2, 1);
    kt::Timestamp copy(t);
    kt::Timestamp assigned;
    assigned = copy;
    EXPECT_EQ(assigned.getTimestamp(), 2001000u);

    EXPECT_EQ(TimestampToString(0), "01/01/60 00:00:00.000");
    // The text cuts to milliseconds and does not round: 1234567 us shows .234, not .235.
    EXPECT_EQ(TimestampToString(1234567), "01/01/60 00:00:01.234");
    EXPECT_EQ(TimestampToWString(1234567), u"01/01/60 00:00:01.234");
    // 13:05:09 on 1960-01-02.
    const std::uint64_t afternoon = (86400ull + 13 * 3600 + 5 * 60 + 9) * 1000000 + 999999;
    // Hour 13 becomes 01 PM, and the 999999 us in the value must not carry the seconds from 09 to
    // 10.
    EXPECT_EQ(kt::Timestamp(afternoon).toTimeString(), "01/02/60 01:05:09 PM");
    EXPECT_EQ(kt::Timestamp(afternoon).toTimeWString(), u"01/02/60 01:05:09 PM");
    // Hour 0 reads as 12 AM on the 12-hour clock.
    EXPECT_EQ(TimestampToString12h(0), "01/01/60 12:00:00 AM");
    EXPECT_EQ(TimestampToFormattedString(afternoon, "%Y|%j|%A"), "1960|002|Saturday");
    EXPECT_EQ(TimestampToFormattedWString(afternoon, "%B"), u"January");
    // Formats are cut at 99 characters.
    EXPECT_EQ(TimestampToFormattedString(0, (std::string(99, '-') + "%Y").c_str()), std::string(99, '-'));
    // Beyond year 9999 there is no OLE date: the epoch stands in.
    EXPECT_EQ(TimestampToString12h(UINT64_MAX), "01/01/60 12:00:00 AM");
}

TEST(StreamTimestamp, OleDatesAndSeconds) {
    // OLE dates count days from 1899-12-30, which puts 1960-01-01 at day 21916.
    EXPECT_DOUBLE_EQ(StreamEpochDate(), 21916.0);
    double date = 0;
    kt::Timestamp(86400ull * 1000000 + 1999999).toDATE(date);  // milliseconds and below are cut
    EXPECT_DOUBLE_EQ(date, 21917.0 + 1.0 / 86400);
    // 21917.5 is 1.5 days after the epoch. The next case lies a quarter of a day before it and
    // must give a negative count.
    EXPECT_EQ(VariantTimeToSeconds(21917.5), 86400 + 43200);
    EXPECT_EQ(VariantTimeToSeconds(21915.75), -21600);
    // 1960 was a leap year, so 366 days reach 1 January 1961; the other 61 seconds give 00:01:01.
    const SYSTEMTIME s = SecondsToSystemTime(86400.0 * 366 + 61);
    EXPECT_EQ(s.wYear, 1961);
    EXPECT_EQ(s.wMonth, 1);
    EXPECT_EQ(s.wDay, 1);
    EXPECT_EQ(s.wMinute, 1);
    EXPECT_EQ(s.wSecond, 1);
    const SYSTEMTIME t = TimestampToSystemTime(1999999);
    EXPECT_EQ(t.wSecond, 1);
    // The 999 ms of the input are dropped, not carried into the second or kept in the field.
    EXPECT_EQ(t.wMilliseconds, 0);
}

// A few hundred random timestamps from 1960 to 2100 against GNU date in one
// call: the 24-hour text, the 12-hour text and a formatted text.
TEST(StreamTimestamp, TextsAgreeWithGnuDate) {
    // The fixed seed keeps the stamps the same in every run, so a mismatch can be reproduced.
    std::mt19937_64 random(20261217);
    const std::uint64_t end = static_cast<std::uint64_t>(4417977600ll + kSeconds1960To1970) * 1000000;  // 2110
    // Fixed edges beside the random values: the epoch, the last microsecond of a minute and the
    // last microsecond of 1999. Rounding up would change the minute in one and the year in the
    // other.
    std::vector<std::uint64_t> stamps = {0, 59999999, 946684799999999 + kSeconds1960To1970 * 1000000ull};
    while (stamps.size() < 400) stamps.push_back(random() % end);
    std::string input;
    // date reads "@" as seconds since 1970, so stamps before that year become negative: 0 turns
    // into @-315619200.
    for (std::uint64_t ts : stamps)
        input += "@" + std::to_string(static_cast<std::int64_t>(ts / 1000000) - kSeconds1960To1970) + "\n";

    const char* kFormat = "%Y-%m-%d %a %b %j %U %w %I%p";
    zt_test::ProgramRun run;
    run.program = "date";
    // Bars divide each output line into the three texts under test. The -f - option makes date
    // read the stamps from its input, one per line.
    run.args = {"-u", "-f", "-", std::string("+%m/%d/%y %H:%M:%S|%m/%d/%y %I:%M:%S %p|") + kFormat};
    // The C locale fixes the day and month names and AM/PM, which would otherwise follow the
    // machine's settings.
    run.env = {"LC_ALL=C", "TZ=UTC"};
    run.input = input;
    run.built = false;
    const zt_test::ProgramResult result = zt_test::runProgram(run);
    ASSERT_TRUE(result.exitedWith(0)) << result.describe();

    std::istringstream lines(result.out);
    std::string line;
    for (std::uint64_t ts : stamps) {
        // Output lines come in the order of the stamps, so a missing line ends the test instead of
        // shifting later comparisons.
        ASSERT_TRUE(std::getline(lines, line));
        char ms[8];
        // date was given whole seconds, so the milliseconds are added here: 59999999 gives .999.
        std::snprintf(ms, sizeof ms, ".%03d", static_cast<int>(ts / 1000 % 1000));
        const std::string ours =
            TimestampToString(ts) + "|" + TimestampToString12h(ts) + "|" + TimestampToFormattedString(ts, kFormat);
        const std::size_t bar = line.find('|');
        // Only the 24-hour text carries milliseconds, so they go in just before the first bar.
        EXPECT_EQ(ours, line.substr(0, bar) + ms + line.substr(bar)) << "timestamp " << ts;
    }
}

TEST(StreamTimestamp, PresentationClockConversionsTruncate) {
    struct Case {
        std::int64_t ticks;
        std::int64_t microseconds;
    };
    // One tick is 11.1 us. Both signs are cut toward zero, so -1 gives -11 and not -12.
    const Case cases[] = {{90000, 1000000}, {-90000, -1000000}, {1, 11}, {-1, -11}, {9, 100}, {0, 0}};
    for (const Case& c : cases) EXPECT_EQ(PtsToMicroseconds(c.ticks), c.microseconds) << c.ticks;
    EXPECT_EQ(MicrosecondsToPts(1000000), 90000);
    EXPECT_EQ(MicrosecondsToPts(-1000000), -90000);
    EXPECT_EQ(MicrosecondsToPts(12), 1);
    EXPECT_EQ(MicrosecondsToPts(-12), -1);
    EXPECT_EQ(PtsToMicrosecondsUnsigned(8589934591ull), 95443717677ull);  // the 33-bit maximum
    // Cutting in both directions loses a tick on the way back: 8589934590.93 becomes 8589934590,
    // one less than the value converted above.
    EXPECT_EQ(MicrosecondsToPtsUnsigned(95443717677ull), 8589934590ull);
}

TEST(StreamTimestamp, WallClockTexts) {
    // 2024-02-29 23:59:58.123456 UTC in microseconds since 1601.
    const std::uint64_t us = (13353724798ull) * 1000000 + 123456;
    EXPECT_EQ(FileTimeToString(us), "02/29/24 23:59:58.123");
    EXPECT_EQ(FileTimeToWString(us), u"02/29/24 23:59:58.123");
    // Must be read before the system time below, or the check that now is not later could fail.
    const std::uint64_t now = NowMicroseconds();
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    // The system time comes as two 32-bit halves counting 100 ns units, hence the division by 10
    // to get microseconds.
    const std::uint64_t units = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    EXPECT_LE(now, units / 10);
    EXPECT_LT(units / 10 - now, 60000000u);
}

TEST(StreamTimestamp, BigEndianFields) {
    const std::uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(ReadBigEndian(bytes, 0, 4), 0x12345678u);
    EXPECT_EQ(ReadBigEndian(bytes, 0, 2), 0x1234u);
    // With a size of 1 the expected value still spans two bytes, 0x56 and 0x78.
    EXPECT_EQ(ReadBigEndian(bytes, 2, 1), 0x5678u);
    std::uint8_t out[6] = {};
    WriteBigEndian(out, 1, 0x1FA4, 2);
    EXPECT_EQ(out[1], 0x1F);
    EXPECT_EQ(out[2], 0xA4);
    // Fills bytes 2 to 5, up to the end of the array, and replaces the 0xA4 written before.
    WriteBigEndian(out, 2, 0xA1B2C3D4u, 4);
    EXPECT_EQ(ReadBigEndian(out, 2, 4), 0xA1B2C3D4u);
    WriteBigEndian(out, 0, 0xABCD1234u, 2);  // the low 16 bits only
    EXPECT_EQ(ReadBigEndian(out, 0, 2), 0x1234u);
}

// The buffer is heap memory of exactly `capacity` units, so a write outside
// it is caught by the address sanitizer.
std::u16string messageAt(const CTXRException& e, std::size_t capacity, std::size_t offset, bool& answer,
                         std::u16string* whole = nullptr) {
    // The fill character makes units that the call left alone visible to the caller.
    std::vector<char16_t> buffer(capacity, u'#');
    // Starts at a value other than 0, so the check below proves that the call set it.
    unsigned help = 77;
    answer = e.GetErrorMessage(capacity ? buffer.data() : nullptr, capacity, offset, &help);
    EXPECT_EQ(help, 0u);
    // Copies all units, including those ahead of offset and behind the terminator, which the
    // returned text leaves out.
    if (whole) *whole = std::u16string(buffer.begin(), buffer.end());
    // From here on there is no message to read, and the pointer below would lie at or past the end
    // of the buffer.
    if (offset >= capacity) return std::u16string();
    return std::u16string(buffer.data() + offset);
}

TEST(StreamTimestamp, ErrorMessagesStayInsideTheBuffer) {
    const CTXRException e(5, "Connect");
    EXPECT_STREQ(e.what(), "TXRCTL ERR");
    bool answer = false;
    EXPECT_EQ(messageAt(e, 64, 0, answer), u"Connect:Access is denied.\r\n");
    EXPECT_TRUE(answer);
    // Cut to capacity - offset - 1 and terminated.
    EXPECT_EQ(messageAt(e, 12, 0, answer), u"Connect:Acc");
    // 12 - 6 - 1 leaves room for five characters and the terminator.
    EXPECT_EQ(messageAt(e, 12, 6, answer), u"Conne");
    EXPECT_EQ(messageAt(e, 5, 0, answer), u"Conn");
    std::u16string whole;
    EXPECT_EQ(messageAt(e, 64, 4, answer, &whole), u"Connect:Access is denied.\r\n");
    // The message starts at offset 4, and the units ahead of it belong to the caller and must stay
    // untouched.
    EXPECT_EQ(whole.substr(0, 4), u"####");
    EXPECT_TRUE(answer);
    // At the capacity and beyond: nothing written, false.
    for (std::size_t offset : {std::size_t{16}, std::size_t{17}, std::size_t{1000}}) {
        messageAt(e, 16, offset, answer, &whole);
        EXPECT_FALSE(answer) << offset;
        EXPECT_EQ(whole, std::u16string(16, u'#')) << offset;
    }
    // With no capacity the helper passes a null buffer, which must be answered with false and not
    // written to.
    messageAt(e, 0, 0, answer);
    EXPECT_FALSE(answer);
    // No context: the system text alone; a code without text leaves nothing.
    EXPECT_EQ(messageAt(CTXRException(10061, ""), 128, 0, answer),
              u"No connection could be made because the target machine actively refused it");
    EXPECT_EQ(messageAt(CTXRException(0x7FFF0001, ""), 16, 0, answer), u"");
    EXPECT_FALSE(answer);
    // The context and its colon are written even when the code has no system text. Byte 0xE9
    // becomes the single unit U+00E9.
    EXPECT_EQ(messageAt(CTXRException(0x7FFF0001, "Caf\xE9"), 16, 0, answer), u"Caf\u00e9:");
}

TEST(StreamTimestamp, CopyExceptionMessageFollowsTheReadersPrefix) {
    std::vector<char16_t> buffer(80, u'#');
    const std::u16string prefix = u"FillBuffer:";
    // Copied without a terminator, so the text reads as one string only if the message starts
    // right behind it.
    std::copy(prefix.begin(), prefix.end(), buffer.begin());
    const CBubbleException e(6, "ReadFile");
    // 11 is the length of the prefix. A larger offset would leave a # in the text, a smaller one
    // would overwrite the colon.
    EXPECT_TRUE(CopyExceptionMessage(e, buffer.data(), buffer.size(), 11));
    EXPECT_EQ(std::u16string(buffer.data()), u"FillBuffer:ReadFile:The handle is invalid.\r\n");
}

TEST(StreamTimestamp, ThrowBubbleIfFailedThrowsOnlyNegativeResults) {
    EXPECT_NO_THROW(ThrowBubbleIfFailed(0, "x"));
    // Positive results count as success, so a test for anything but zero would be wrong here.
    EXPECT_NO_THROW(ThrowBubbleIfFailed(3, "x"));
    try {
        ThrowBubbleIfFailed(-1, "StartReceive");
        // Without this line the test would pass even if nothing were thrown.
        FAIL() << "no exception";
    } catch (const CBubbleException& b) {
        EXPECT_EQ(b.errorCode, -1);
        EXPECT_EQ(b.context, "StartReceive");
    }
}

}  // namespace
