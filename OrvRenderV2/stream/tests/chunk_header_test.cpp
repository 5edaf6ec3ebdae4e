// Chunk headers from the independent writer, their flags and texts, the
// short and end-of-chunk forms, the debugging dump, and the wavelet
// header's time from its date text against GNU date.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ChunkHeader.h"
#include "tests/media/stream_writer.h"
#include "tests/support/child_process.h"
#include "trace_capture.h"

namespace {

using zt_media::Bytes;

// Gives neighbouring fields different values, so a getter that reads the wrong offset or bit gets
// a wrong answer. The wide numbers have four different bytes: 0x11121314 read in the opposite byte
// order would be 0x14131211. Alarm, event and activity alternate for the same reason. Tests that
// compare against literals such as 21 or "Gate north" depend on these values, so change both
// together.
zt_media::ChunkHeaderFields distinctFields() {
    zt_media::ChunkHeaderFields f;
    f.seconds = 2083000000u;
    f.milliseconds = 789;
    f.camera = 21;
    f.alarm = true;
    f.event = false;
    f.activity = true;
    f.text = true;
    f.pal = true;
    f.byte7Rest = 0x15;
    f.watermark = 0x11121314;
    f.cameraTitle = "Gate north";
    f.mark = 0x21222324;
    f.recordSpeed = 3;
    f.bitRate = 2345678;
    f.videoLossMap = 0x31323334;
    f.sessionTime = 0x41424344;
    f.motion = true;
    f.quadCamTitle = 5;
    f.audio = true;
    f.brantisk = false;
    f.viq = true;
    f.dual = false;
    f.metaSectors = 9;
    f.resolution = 2;
    f.pts = 0xF1F2F3F4;
    // The step of 7 wraps at 256, and a block read one byte early or late differs from the
    // expected one in each position.
    for (std::size_t i = 0; i < f.opaque.size(); ++i) f.opaque[i] = static_cast<std::uint8_t>(i * 7 + 1);
    // With its full length used, the title leaves no room for a terminating zero, so the reader
    // has to stop by length.
    f.unitTitle = "Recorder in the east wing 123456";  // all 32 bytes
    for (std::size_t i = 0; i < f.trailer.size(); ++i) f.trailer[i] = static_cast<std::uint8_t>(0xC0 + i);
    return f;
}

TEST(StreamChunkHeader, GoldenFullHeader) {
    const zt_media::ChunkHeaderFields f = distinctFields();
    const Bytes bytes = zt_media::chunkHeader(f);
    ASSERT_EQ(bytes.size(), 512u);
    // Held through the base class, so the cast below also checks that the object is polymorphic; a
    // wrong type would throw std::bad_cast and fail the test.
    std::unique_ptr<kt::ChunkHeader> base(new kt::OrvHeader(bytes.data(), false, false));
    const auto& h = dynamic_cast<const kt::OrvHeader&>(*base);
    // Seconds and milliseconds combine into microseconds, here 2083000000789000. The ull suffix
    // makes the product 64 bits wide; it would not fit in 32.
    EXPECT_EQ(h.getTimestamp(), (2083000000ull * 1000 + 789) * 1000);
    EXPECT_EQ(h.getCamera(), 21);
    EXPECT_TRUE(h.isAlarm());
    EXPECT_FALSE(h.isEvent());
    EXPECT_TRUE(h.isActivity());
    EXPECT_TRUE(h.hasText());
    EXPECT_TRUE(h.isPAL());
    EXPECT_EQ(h.getWatermark(), 0x11121314u);
    EXPECT_EQ(h.getCameraTitle(), "Gate north");
    EXPECT_EQ(h.getMark(), 0x21222324u);
    EXPECT_EQ(h.getRecordSpeed(), 3u);
    EXPECT_EQ(h.getBitRate(), 2345678u);
    EXPECT_EQ(h.getVideoLossMap(), 0x31323334u);
    // The loss map just read has bits set, 20 and 21 among them, yet the flag is false: a non-zero
    // map alone does not mean video loss.
    EXPECT_FALSE(h.isVideoLoss());
    EXPECT_EQ(h.getSessionTime(), 0x41424344u);
    EXPECT_TRUE(h.hasMotion());
    EXPECT_EQ(h.getQuadCamTitle(), 5);
    EXPECT_TRUE(h.hasAudio());
    EXPECT_FALSE(h.isBrantisk());
    EXPECT_TRUE(h.isVIQ());
    EXPECT_FALSE(h.isDual());
    EXPECT_EQ(h.getMetaSectorCount(), 9);
    EXPECT_EQ(h.getResolution(), 2);
    EXPECT_EQ(h.getPTS(), 0xF1F2F3F4u);
    EXPECT_EQ(h.getOpaqueData(), Bytes(f.opaque.begin(), f.opaque.end()));
    EXPECT_EQ(h.getUnitTitle(), f.unitTitle);
    EXPECT_EQ(h.getTrailerData(), Bytes(f.trailer.begin(), f.trailer.end()));
    EXPECT_FALSE(h.isShortForm());
    EXPECT_FALSE(h.isEndOfChunk());
    // Derived from two fields: record speed 3 means 6.25 pictures a second with PAL set, and would
    // mean 7.5 without it.
    EXPECT_DOUBLE_EQ(h.getFrameRate(), 6.25);
    EXPECT_EQ(h.bitrateToString(), "2.3 Mbps");

    // The same bytes again: the end-of-chunk mark comes from the constructor's second argument,
    // not from the data, and the fields are still parsed.
    const kt::OrvHeader eoc(bytes.data(), true, false);
    EXPECT_TRUE(eoc.isEndOfChunk());
    EXPECT_EQ(eoc.getPTS(), 0xF1F2F3F4u);
}

// The short form: the 52 bytes that head I-frame data, whose bytes 48-51
// may hold the I-frame's length; it is read as flags all the same.
TEST(StreamChunkHeader, ShortForm) {
    zt_media::ChunkHeaderFields f = distinctFields();
    const Bytes bytes = zt_media::shortHeader(f);
    ASSERT_EQ(bytes.size(), 52u);
    // Exactly 52 bytes on the heap: the sanitizer sees any read beyond.
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[52]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    // The third argument selects the short form; the pointer carries no length, so this flag alone
    // keeps the constructor within the 52 bytes.
    const kt::OrvHeader h(exact.get(), false, true);
    EXPECT_TRUE(h.isShortForm());
    // Fields that lie beyond the short form take fixed defaults: 255 for the resolution, 0 for the
    // PTS, an empty title, and opaque and trailer blocks of their usual sizes filled with zeros.
    EXPECT_EQ(h.getResolution(), 255);
    EXPECT_EQ(h.getPTS(), 0u);
    EXPECT_EQ(h.getUnitTitle(), "");
    EXPECT_EQ(h.getOpaqueData(), Bytes(386, 0));
    EXPECT_EQ(h.getTrailerData(), Bytes(32, 0));
    // These lie inside the first 52 bytes and must read just as they do from a full header.
    EXPECT_EQ(h.getCameraTitle(), "Gate north");
    EXPECT_EQ(h.getCamera(), 21);
    EXPECT_EQ(h.getRecordSpeed(), 3u);
    EXPECT_EQ(h.getBitRate(), 2345678u);
    EXPECT_EQ(h.getMetaSectorCount(), 9);

    // The length takes the place of the flag bytes, so the 9 meta sectors and the motion flag set
    // in the fields no longer show.
    const Bytes iframe = zt_media::shortHeader(f, 0x0000ABCD);
    const kt::OrvHeader i(iframe.data(), false, true);
    EXPECT_EQ(i.getMetaSectorCount(), 0);
    EXPECT_FALSE(i.hasMotion());
}

TEST(StreamChunkHeader, FlagBytesTitlesRatesAndBitRates) {
    zt_media::ChunkHeaderFields f;
    Bytes b = zt_media::chunkHeader(f);
    // All eight bits set give camera 31, the largest five-bit number, plus the three flags, so the
    // four fields share this byte without overlapping.
    b[6] = 0xFF;
    kt::OrvHeader all(b.data(), false, false);
    EXPECT_EQ(all.getCamera(), 31);
    EXPECT_TRUE(all.isAlarm() && all.isEvent() && all.isActivity());

    b = zt_media::chunkHeader(f);
    // 0x70 sets bits 4 to 6, which hold the quad title number: all three give 7, and bit 4 alone
    // gives 1 below. None of the five flags may react to them.
    b[48] = 0x70;
    kt::OrvHeader quad7(b.data(), false, false);
    EXPECT_EQ(quad7.getQuadCamTitle(), 7);
    EXPECT_FALSE(quad7.hasMotion() || quad7.hasAudio() || quad7.isBrantisk() || quad7.isVIQ() || quad7.isDual());
    b[48] = 0x10;
    EXPECT_EQ(kt::OrvHeader(b.data(), false, false).getQuadCamTitle(), 1);

    f.cameraTitle = "ABCDEFGHIJKLMNOP";
    EXPECT_EQ(kt::OrvHeader(zt_media::chunkHeader(f).data(), false, false).getCameraTitle(), "ABCDEFGHIJKLMNOP");
    // The explicit length 7 keeps the embedded zero in the string; built from the literal alone it
    // would end at "ABC". The getter must cut the title there and ignore the characters after it.
    f.cameraTitle = std::string("ABC\0EFG", 7);
    EXPECT_EQ(kt::OrvHeader(zt_media::chunkHeader(f).data(), false, false).getCameraTitle(), "ABC");

    struct Rate {
        std::uint32_t speed;
        double pal, ntsc;
    };
    // PAL and NTSC differ for speeds 0 to 3 and for 6. The PAL values 8.3 and 2.1 are rounded
    // constants, so an exact 25/3 would fail the comparison. The last row checks that a speed far
    // outside the table gives 1 as well.
    const Rate rates[] = {{0, 25, 30},   {1, 12.5, 15}, {2, 8.3, 10}, {3, 6.25, 7.5},     {4, 5, 5},
                          {5, 2.5, 2.5}, {6, 2.1, 2},   {7, 1, 1},    {0xFFFFFFFFu, 1, 1}};
    for (const Rate& r : rates) {
        f.recordSpeed = r.speed;
        f.pal = true;
        EXPECT_DOUBLE_EQ(kt::OrvHeader(zt_media::chunkHeader(f).data(), false, false).getFrameRate(), r.pal) << r.speed;
        f.pal = false;
        EXPECT_DOUBLE_EQ(kt::OrvHeader(zt_media::chunkHeader(f).data(), false, false).getFrameRate(), r.ntsc)
            << r.speed;
    }

    // Two significant digits in the default float format.
    struct BitRate {
        std::uint32_t rate;
        const char* text;
    };
    // The unit is chosen before rounding: 999999 is below a million, so it becomes 999.999 Kbps,
    // which two digits round to 1e+03. The default format turns to exponents once the rounded
    // value needs more than two integer digits, hence 5.1e+02 for 512 but 64 for 64000.
    const BitRate bitRates[] = {{999, "1e+03 bps"},  {1000, "1 Kbps"},   {999999, "1e+03 Kbps"},
                                {1000000, "1 Mbps"}, {64000, "64 Kbps"}, {512, "5.1e+02 bps"}};
    for (const BitRate& r : bitRates) {
        f.bitRate = r.rate;
        EXPECT_EQ(kt::OrvHeader(zt_media::chunkHeader(f).data(), false, false).bitrateToString(), r.text) << r.rate;
    }
}

TEST(StreamChunkHeader, DumpAtLevelThreeOnly) {
    const Bytes bytes = zt_media::chunkHeader(distinctFields());
    kt::OrvHeader h(bytes.data(), false, false);
    h.setTraceId(7);
    stream_test::TraceCapture traces;
    // Level 2 is just below the threshold and must print nothing; the empty capture also lets the
    // comparison below start from no lines.
    h.setTraceLevel(2);
    h.dump();
    EXPECT_TRUE(traces.lines().empty());
    h.setTraceLevel(3);
    h.dump();
    // Order, spacing and the uneven labels are all part of the expectation. The trace id set above
    // forms the prefix, flags print as 0 or 1, and the values given in hexadecimal print in
    // decimal.
    const std::vector<std::string> expected = {
        "ID:7 CHUNK HEADER INFO*************\n",
        "ID:7 TIME - " + std::to_string((2083000000ull * 1000 + 789) * 1000) + "\n",
        "ID:7 RECORD SPEED - 3\n",
        "ID:7 BIT RATE - 2345678\n",
        "ID:7 RESOLUTION -2\n",
        "ID:7 TEXT ?1\n",
        "ID:7 WATERMARK -" + std::to_string(0x11121314) + "\n",
        "ID:7 MARK -" + std::to_string(0x21222324) + "\n",
        "ID:7 VIDLOSSMAP -" + std::to_string(0x31323334) + "\n",
        "ID:7 SESSIONTIME -" + std::to_string(0x41424344) + "\n",
        "ID:7 MOTION?1\n",
        "ID:7 QuadCamTitle -5\n",
        "ID:7 AUDIO? -1\n",
        "ID:7 VIQ? -1\n",
        "ID:7 DUAL? -0\n",
        "ID:7 MetaSectors -9\n",
        "ID:7 PTS -" + std::to_string(0xF1F2F3F4u) + "\n",
        "ID:7 UNITTITLE -Recorder in the east wing 123456\n",
        "ID:7 Camera -21\n",
        "ID:7 CameraTitle -Gate north\n",
        "ID:7 PAL?1\n",
        "ID:7 Alarm?1\n",
        "ID:7 Event?0\n",
        "ID:7 Activity?1\n",
        "ID:7 Vidloss?0\n",
    };
    EXPECT_EQ(traces.lines(), expected);
}

// Ten years with three leap days (1960, 1964 and 1968) are 3653 days of 86400 seconds.
constexpr std::int64_t kSeconds1960To1970 = 315619200;

// Microseconds since 1960 of a UTC calendar text, by GNU date.
std::uint64_t gnuDate(const std::string& calendar) {
    // An independent calendar to compare with. Both -u and TZ keep the local time zone and its
    // summer time out of the result.
    zt_test::ProgramRun run;
    run.program = "date";
    run.built = false;
    run.args = {"-u", "-d", calendar, "+%s"};
    run.env = {"LC_ALL=C", "TZ=UTC"};
    const zt_test::ProgramResult r = zt_test::runProgram(run);
    EXPECT_TRUE(r.exitedWith(0)) << r.describe();
    // The sum is made signed, before the cast: for 1960-01-01 date prints -315619200, and adding
    // the offset gives exactly 0.
    return static_cast<std::uint64_t>(std::stoll(r.out) + kSeconds1960To1970) * 1000000;
}

TEST(StreamChunkHeader, WaveHeaderTimeFromDateText) {
    struct Case {
        const char* text;
        const char* calendar;  // empty: time 0
    };
    // Without AM or PM the hour is on a 24-hour clock; with them it must be 1 to 12, where 12 AM
    // is hour 0 and 12 PM stays 12. The 2100 row exceeds 32 bits when counted in seconds since
    // 1960. The 1960 row expects 0, the same answer as a refused text, so callers cannot tell the
    // two apart.
    const Case cases[] = {
        {"12/17/2026 1:02:03 PM", "2026-12-17 13:02:03"},
        {"12/17/2026 1:02:03", "2026-12-17 01:02:03"},
        {"12/17/2026 1:02:03 AM", "2026-12-17 01:02:03"},
        {"12/17/2026 12:30:00 AM", "2026-12-17 00:30:00"},
        {"12/17/2026 12:30:00 PM", "2026-12-17 12:30:00"},
        {"12/17/2026 12:30:00", "2026-12-17 12:30:00"},
        {"12/17/2026 23:59:59", "2026-12-17 23:59:59"},
        {"02/29/2024 11:59:59 PM", "2024-02-29 23:59:59"},
        {"01/01/1960 00:00:00", "1960-01-01 00:00:00"},
        {"07/04/1999 6:07:08 PM", "1999-07-04 18:07:08"},
        {"06/30/2100 09:15:45", "2100-06-30 09:15:45"},
        {"12/17/2026 1:02", ""},         // five numbers
        {"12/17/2026 1:02:03:04", ""},   // seven
        {"12/17/2026 13:02:03 PM", ""},  // no 13 on a 12-hour clock
        {"12/17/2026 0:02:03 AM", ""},
        {"12/17/2026 24:00:00", ""},
        {"13/17/2026 1:02:03", ""},
        {"02/30/2026 1:02:03", ""},
        {"12/17/2026 1:60:03", ""},
        {"12/17/2026 1:02:60", ""},
        {"12/17/-5 1:02:03", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        // An empty calendar text skips the child process and expects 0.
        const std::uint64_t expected = *c.calendar ? gnuDate(c.calendar) : 0;
        EXPECT_EQ(kt::WaveHeader::timeFromDateText(c.text), expected) << c.text;
    }

    // The timestamp is derived from the date text, which is also kept unchanged for
    // getDateTimeText.
    const kt::WaveHeader w(3, "Lobby", "ATM 42", "12/17/2026 1:02:03 PM", 1, 2, 10, 11, 1);
    EXPECT_EQ(w.getTimestamp(), gnuDate("2026-12-17 13:02:03"));
    EXPECT_EQ(w.getCamera(), 3);
    EXPECT_EQ(w.getCameraTitle(), "Lobby");
    EXPECT_EQ(w.getTitle(), "Lobby");
    EXPECT_EQ(w.getText(), "ATM 42");
    EXPECT_EQ(w.getDateTimeText(), "12/17/2026 1:02:03 PM");
    EXPECT_TRUE(w.isPAL());
    EXPECT_TRUE(w.isEventType2());
    EXPECT_FALSE(w.isAlarm() || w.isEvent() || w.isActivity() || w.isVideoLoss());
    EXPECT_EQ(w.getCodecType(), 1);
    // The sixth argument is the event type: 1 makes an alarm, 3 an event, and 2 the separate type
    // checked above, which sets neither. The empty date text is accepted here too.
    EXPECT_TRUE(kt::WaveHeader(0, "", "", "", 0, 1, 0, 0, 2).isAlarm());
    EXPECT_TRUE(kt::WaveHeader(0, "", "", "", 0, 3, 0, 0, 2).isEvent());
}

}  // namespace
