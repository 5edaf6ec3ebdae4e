// The time-zone code's readers: a compiled TZif image (tzSetFromMemory),
// a POSIX TZ rule string, and the zone archive (extractZoneFile and
// setLocalTimeZone from memory), on any bytes.
//
// Input: a selector byte, then the image, rule or archive (for an archive,
// a name first, up to a NUL).
//
// Oracles: with whatever zone is then in force, the calendar fields of
// local times lie in their ranges and mktime of them, when it answers a
// time, answers one whose local time has those fields; an image taken from an archive
// stays within the loader's size limit.
#include <string.h>

#include <string>

#include "JLog.h"
#include "fuzz_check.h"
#include "timezone.h"
#include "timezone_engine.h"

namespace {

using namespace zt_utils;

void check_zone(const uint8_t* data, size_t size) {
    TzSeconds probes[8] = {0, -1, 0x7FFFFFFF, -0x7FFFFFFFLL - 1, 1711846800, 1729990800, 951782400, 0};
    if (size >= 4) memcpy(&probes[7], data, 4);
    for (TzSeconds t : probes) {
        TzTm tm;
        if (!tzLocaltime(t, tm)) continue;
        FUZZ_CHECK(tm.tm_sec >= 0 && tm.tm_sec <= 60 && tm.tm_min >= 0 && tm.tm_min <= 59 && tm.tm_hour >= 0 &&
                       tm.tm_hour <= 23 && tm.tm_mday >= 1 && tm.tm_mday <= 31 && tm.tm_mon >= 0 && tm.tm_mon <= 11 &&
                       tm.tm_wday >= 0 && tm.tm_wday <= 6 && tm.tm_yday >= 0 && tm.tm_yday <= 365,
                   "local time of %lld out of range", (long long)t);
        FUZZ_CHECK(tm.tm_zone != nullptr, "no abbreviation");
        char buf[kTzAsctimeBufferSize];
        tzAsctimeR(tm, buf, sizeof buf);
        FUZZ_CHECK(memchr(buf, '\0', sizeof buf) != nullptr, "asctime not terminated");
        TzTm copy = tm;
        const TzSeconds back = tzMktime(copy);
        if (back == -1) continue;
        TzTm again;
        FUZZ_CHECK(tzLocaltime(back, again), "mktime answered %lld that has no local time", (long long)back);
        // Of a doubled local time either instant is right; its fields are
        // the ones asked for.
        FUZZ_CHECK(again.tm_year == tm.tm_year && again.tm_mon == tm.tm_mon && again.tm_mday == tm.tm_mday &&
                       again.tm_hour == tm.tm_hour && again.tm_min == tm.tm_min && again.tm_sec == tm.tm_sec,
                   "mktime of the local time of %lld answered %lld, whose local time has other fields", (long long)t,
                   (long long)back);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The selections below log every zone they miss; millions of such
    // lines would only slow the fuzzing down. Marked as set up, with no
    // outputs, the log service loads no configuration and writes nothing.
    JLog::removeAllOutputs();
    JLog::setInitialised(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 16384) return 0;
    // Each input starts from UTC under the name "Etc/UTC", so that a
    // finding does not hang on the zone an earlier input left in force.
    setLocalTimeZone("Etc/UTC", nullptr, 0, nullptr);
    tzSetFromMemory("", nullptr, 0);
    const uint8_t mode = data[0] % 3;
    ++data;
    --size;
    if (mode == 0) {
        // ':' keeps a refused image from being read as a rule.
        tzSetFromMemory(":Fuzz/Image", data, (unsigned)size);
    } else if (mode == 1) {
        const std::string rule(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
        tzSetFromMemory(rule.c_str(), nullptr, 0);
    } else {
        const size_t n = strnlen(reinterpret_cast<const char*>(data), size);
        const std::string name(reinterpret_cast<const char*>(data), n);
        const char* archive = reinterpret_cast<const char*>(data) + (n < size ? n + 1 : n);
        const int length = (int)(size - (size_t)(archive - reinterpret_cast<const char*>(data)));
        std::string image;
        if (extractZoneFile(archive, length, name, image))
            FUZZ_CHECK(image.size() <= kTzMaxImageBytes, "image of %zu bytes", image.size());
        // Copied, so a read past the archive is seen.
        std::string copy(archive, (size_t)length);
        char* exact = new char[copy.size() + 1];
        memcpy(exact, copy.data(), copy.size());
        setLocalTimeZone(name, exact, length, nullptr);
        delete[] exact;
    }
    check_zone(data, size);
    return 0;
}
