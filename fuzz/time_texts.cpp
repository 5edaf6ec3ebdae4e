// Time texts: JTime::parseUTC and parseLocal ("MM/DD/YYYY hh:mm:ss.f"),
// the decimal form, the text constructor and the formatters, on any text;
// the local zone has daylight saving time, so skipped and doubled local
// hours are reached.
//
// Input: a selector byte, then the text (or 8 bytes of a raw time value).
//
// Oracles: a text that reads gives a time in the 32-bit Unix range whose
// own text reads back to the same time; a refused text answers 0; the
// decimal form reads back to the same value; the formatters stay inside the
// buffer they are given and terminate it.
#include <string.h>

#include <string>

#include "fuzz_check.h"
#include "jtime.h"
#include "timezone_engine.h"

namespace {

void check_bounded(const JTime& t) {
    char buf[64];
    for (int size : {1, 5, 20, 50}) {
        memset(buf, 0x7F, sizeof buf);
        t.format(buf, size);
        FUZZ_CHECK(memchr(buf, '\0', (size_t)size) != nullptr && buf[size] == 0x7F, "format overran %d", size);
        memset(buf, 0x7F, sizeof buf);
        t.formatIso(buf, size);
        FUZZ_CHECK(memchr(buf, '\0', (size_t)size) != nullptr && buf[size] == 0x7F, "formatIso overran %d", size);
        memset(buf, 0x7F, sizeof buf);
        t.formatTimeDate(buf, size);
        FUZZ_CHECK(memchr(buf, '\0', (size_t)size) != nullptr && buf[size] == 0x7F, "formatTimeDate overran %d", size);
    }
    std::string s;
    t.format(s);
    t.formatIso(s);
    t.formatTimeDate(s);
}

void check_round_trip(const JTime& t, bool local) {
    std::string text;
    if (local)
        JTime::toLocalText(t, text);
    else
        JTime::toUTCText(t, text);
    FUZZ_CHECK(t.isUnixTime() == !text.empty(), "text \"%s\" for a time %s the Unix range", text.c_str(),
               t.isUnixTime() ? "in" : "outside");
    if (text.empty()) return;
    JTime back;
    const bool ok = local ? JTime::parseLocal(text, back) : JTime::parseUTC(text, back);
    // A local time of the doubled hour names two instants; either is right.
    FUZZ_CHECK(ok, "own text \"%s\" refused", text.c_str());
    if (!local) FUZZ_CHECK(back.getValue() == t.getValue(), "\"%s\" reads back as another time", text.c_str());
    if (local) {
        const int64_t d = (int64_t)(back.getValue() - t.getValue());
        FUZZ_CHECK(d == 0 || d == 3600000000LL || d == -3600000000LL, "\"%s\" reads back %lld us away", text.c_str(),
                   (long long)d);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Central European rules: a skipped hour in March, a doubled one in
    // October.
    zt_utils::tzSetFromMemory("CET-1CEST,M3.5.0,M10.5.0/3", nullptr, 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 256) return 0;
    const uint8_t mode = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    if (mode & 1) {
        uint64_t raw = 0;
        memcpy(&raw, text.data(), text.size() < 8 ? text.size() : 8);
        const JTime t(raw);
        check_bounded(t);
        check_round_trip(t, false);
        check_round_trip(t, true);
        std::string dec;
        t.toDecimalText(dec);
        JTime back;
        FUZZ_CHECK(back.fromDecimalText(dec.c_str()) == 1 && back.getValue() == raw, "decimal \"%s\" differs",
                   dec.c_str());
        return 0;
    }

    const bool local = mode & 2;
    JTime t(12345);
    const bool ok = local ? JTime::parseLocal(text, t) : JTime::parseUTC(text, t);
    if (!ok) {
        FUZZ_CHECK(t.getValue() == 0, "a refused text left %llu", (unsigned long long)t.getValue());
    } else {
        FUZZ_CHECK(t.isUnixTime(), "\"%s\" read outside the Unix range", text.c_str());
        check_round_trip(t, local);
    }
    JTime any;
    if (any.fromDecimalText(text.c_str()) == 1) {
        std::string dec;
        any.toDecimalText(dec);
        JTime back;
        FUZZ_CHECK(back.fromDecimalText(dec.c_str()) == 1 && back.getValue() == any.getValue(),
                   "decimal text does not read back");
    }
    const JTime constructed(text.c_str());
    check_bounded(constructed);
    return 0;
}
