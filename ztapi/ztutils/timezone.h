// The module's local time zone: chosen by name from a zone archive
// ("zoneinfo.pak", a file or the same bytes already in memory) and turned
// into a compiled TZif image for the module's own time-zone code
// (timezone_engine.h). Every local-time conversion of the module uses this
// one zone; nothing reads the process environment's zone or the system's
// zone files.
//
// Zone names: the library's names follow the everyday convention where
// GMT+n is n hours ahead of UTC; the archive (and the tz database) use the
// opposite sign for "GMT+n", "GMT-n", "Etc/GMT+n" and "Etc/GMT-n".
//
// The archive is a plain concatenation of zone records without header or
// index; every multi-byte field is little-endian. A record:
//   word   bits 0-5 name length N, 6-14 transition count T, 15-22 type count
//          Y, 23-30 abbreviation byte count C, bit 31 leap-second flag
//   N      the zone name (tz convention), not terminated
//   4T     transition deltas: the first time, then each time's difference
//          to the previous one; the times are the running sums mod 2^32,
//          read as signed seconds since 1970
//   T      the type index of each transition
//   4Y     type words: bits 0-19 offset from UTC (signed), 20-27
//          abbreviation index, 29 daylight saving, 30 standard-time
//          indicator, 31 UT indicator
//   C      the abbreviations, each terminated by a zero
// A record with the leap-second flag gets the built-in table of the 22 leap
// seconds from 1972-07-01 to 1999-01-01 in its image.
#pragma once

#include <cstdint>
#include <string>

class JTraceableObject;

namespace zt_utils {

// The calendar record of the time-zone code: the standard broken-down time
// plus the offset from UTC and the zone abbreviation. tm_zone points into
// the time-zone code's module-wide storage (or at a constant); it stays
// valid for the module's life but may show another zone's text once the
// local zone is replaced.
struct TzTm {
    int tm_sec;    // 0-60
    int tm_min;    // 0-59
    int tm_hour;   // 0-23
    int tm_mday;   // 1-31
    int tm_mon;    // 0-11
    int tm_year;   // years since 1900
    int tm_wday;   // 0 = Sunday
    int tm_yday;   // 0-365
    int tm_isdst;  // positive, 0, or negative for "not known"
    long tm_gmtoff;
    const char* tm_zone;
};

// Selects the module's local zone from the archive file at archivePath.
// Holds the time-zone lock for the whole selection. Selecting the zone in
// force again does nothing. A zone the archive does not hold is logged
// (ERROR) and replaced by "Etc/UTC". Throws the file error when the archive
// cannot be opened or mapped; the selection in force (zone and name) is
// then untouched, so the same call can be retried. object, when given, is
// only the context of the log messages.
void setLocalTimeZone(const std::string& name, const std::string& archivePath, const JTraceableObject* object);
// The same with "zoneinfo.pak" in the current directory.
void setLocalTimeZone(const std::string& name, const JTraceableObject* object = nullptr);
// The same with the archive already in memory (size bytes at archive).
void setLocalTimeZone(const std::string& name, const char* archive, int size, const JTraceableObject* object);

// The selected zone in the library's convention; empty before the first
// selection. Names the zone in force: "Etc/UTC" after a fallback to UTC.
std::string getLocalTimeZone();

// Flips the sign convention of "Etc/GMT-", "Etc/GMT+", "GMT-" and "GMT+"
// names (tested in that order); any other name is answered unchanged.
// Applying it twice gives the name back.
std::string toArchiveZoneName(const std::string& name);

// Finds the record named archiveName (exact, case-sensitive) and appends
// its compiled TZif image to out, which must be empty. False when the
// archive holds no such record, or when a record runs past the end of the
// archive before it is found.
bool extractZoneFile(const char* archive, int size, const std::string& archiveName, std::string& out);
bool extractZoneFile(const std::string& archive, const std::string& archiveName, std::string& out);

// The built-in leap-second table, as TZif leap records: record i (0-based)
// holds the Unix time of the (i+1)-th insertion date plus the i leap
// seconds before it, and the correction i + 1.
struct TzLeapRecord {
    std::int32_t time;
    std::int32_t correction;
};
inline constexpr int kBuiltInLeapCount = 22;
extern const TzLeapRecord kBuiltInLeaps[kBuiltInLeapCount];

}  // namespace zt_utils
