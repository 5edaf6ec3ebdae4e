// The module's time-zone code: one local zone and one UTC zone per module,
// loaded from compiled TZif images (version 1 data) or POSIX TZ rule
// strings, and the calendar conversions over them with the semantics of
// localtime_r, gmtime_r, mktime and timegm. It never reads a zone file and
// never touches the C library's process-wide zone; the TZ environment
// variable is read once, only to initialise a local zone that no one set.
//
// Every entry point takes the time-zone lock (timeZoneLock, recursive)
// while it reads or changes the module's zone state, so a zone replaced on
// another thread never shows half-loaded. The "Static" forms and tzCtime
// answer a module-wide record or buffer, as their C models do; they are
// meant for single-threaded callers.
//
// Times are seconds since 1970-01-01 00:00:00 UTC. The inverse conversions
// search the signed 32-bit range and answer -1 when no time matches.
#pragma once

#include <cstdint>

#include "timezone.h"

class JMutex;

namespace zt_utils {

using TzSeconds = std::int64_t;

// The lock that guards the zone selection and the time-zone code's state.
JMutex& timeZoneLock();

// What tzSetFromMemory put in force.
enum class TzSetResult {
    Loaded,      // the image; or UTC asked for by a null or an empty name
    ReadAsRule,  // the image was refused; the name read as a POSIX rule
    UsedUtc,     // the image was refused and so was the name: UTC ("GMT")
};

// Limits of the loader. Transitions, types and abbreviation bytes go up to
// what an archive record can hold (the abbreviation store keeps one byte
// for the terminator the loader adds).
inline constexpr int kTzMaxTransitions = 511;
inline constexpr int kTzMaxTypes = 256;
inline constexpr int kTzMaxAbbreviationBytes = 511;
inline constexpr int kTzAbbreviationStore = 512;
inline constexpr int kTzMaxLeaps = 50;
inline constexpr unsigned kTzMaxImageBytes = 7944;

// Stands for an abbreviation that cannot be given.
extern const char kTzWildAbbreviation[];  // "WILDABBR"

// The published abbreviation pair: [0] standard time, [1] daylight saving
// time. Both start as kTzWildAbbreviation. Read under timeZoneLock.
extern const char* tzName[2];

// Makes the named zone the local zone from a compiled image. A null name
// selects the default zone (UTC, marked as the default); an empty name UTC
// with the abbreviation "GMT". Otherwise the image is loaded; when the
// loader refuses it, a name that does not begin with ':' is tried as a
// POSIX rule string, and when that fails too the zone becomes UTC ("GMT").
TzSetResult tzSetFromMemory(const char* name, const unsigned char* image, unsigned size);

// Initialises the local zone once, when nothing has set it: from the TZ
// environment variable read as a POSIX rule string (UTC when it is unset,
// empty, begins with ':' or does not parse). Never again afterwards.
void tzSet();

// localtime_r under the local zone as it stands (no initialisation first).
// Null only for a time whose year does not fit the record.
TzTm* tzLocaltime(TzSeconds t, TzTm& out);
// localtime: initialises first and answers a module-wide record.
TzTm* tzLocaltimeStatic(TzSeconds t);
// gmtime_r; the UTC zone is loaded as "GMT" on first use.
TzTm* tzGmtime(TzSeconds t, TzTm& out);
TzTm* tzGmtimeStatic(TzSeconds t);
// gmtime with offset seconds added; the abbreviation is
// kTzWildAbbreviation when offset is not 0.
TzTm* tzOfftime(TzSeconds t, long offset, TzTm& out);

// mktime (initialises first): normalises the fields, resolves a
// daylight-saving flag that does not match the time, writes the normalised
// fields back and answers the time; -1 when nothing matches.
TzSeconds tzMktime(TzTm& tm);
// mktime with the daylight-saving flag first set to -1 ("not known").
TzSeconds tzTimelocal(TzTm& tm);
// timegm (daylight-saving flag 0, UTC), and timegm with an offset.
TzSeconds tzTimegm(TzTm& tm);
TzSeconds tzTimeoff(TzTm& tm, long offset);

// Between times that count leap seconds and POSIX times, under the local
// zone's leap records.
TzSeconds tzTime2posix(TzSeconds t);
TzSeconds tzPosix2time(TzSeconds t);

// asctime: "Sun Sep 16 01:03:52 1973\n"; "???" for a day or month out of
// range. The _R forms write at most size - 1 characters and a terminator;
// kTzAsctimeBufferSize always holds the whole text.
inline constexpr unsigned kTzAsctimeBufferSize = 80;
char* tzAsctime(const TzTm& tm);
char* tzAsctimeR(const TzTm& tm, char* buffer, unsigned size);
// ctime (initialises first) and ctime_r (the local zone as it stands).
char* tzCtime(TzSeconds t);
char* tzCtimeR(TzSeconds t, char* buffer, unsigned size);

}  // namespace zt_utils
