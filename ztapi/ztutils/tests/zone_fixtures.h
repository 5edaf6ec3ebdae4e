// Helpers of the time-zone tests: zone archive records written byte by byte
// from their documented layout, a reader of TZif version 1 images, and the
// outside reference tools (zdump, date) with their output read.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zone_test {

inline void putLittle32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

inline void putBig32(std::string& out, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>(v >> (8 * i)));
}

inline std::uint32_t big32(const std::string& s, std::size_t at) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8) |
           static_cast<unsigned char>(s[at + 3]);
}

// A type word: bits 0-19 offset, 20-27 abbreviation index, 29 daylight
// saving, 30 standard-time indicator, 31 UT indicator.
inline std::uint32_t typeWord(std::int32_t offset, unsigned abbreviation, bool dst, bool isstd = false,
                              bool isut = false) {
    return (static_cast<std::uint32_t>(offset) & 0xFFFFF) | (abbreviation << 20) | (dst ? 1u << 29 : 0) |
           (isstd ? 1u << 30 : 0) | (isut ? 1u << 31 : 0);
}

// One archive record, from the transition deltas as stored.
struct Record {
    std::string name;
    std::vector<std::uint32_t> deltas;
    std::vector<unsigned char> indices;
    std::vector<std::uint32_t> types;
    std::string abbreviations;  // the zero-terminated texts one after the other
    bool leapSeconds = false;

    // Transitions given as times: deltas are made from them.
    Record& at(std::vector<std::int32_t> times, std::vector<unsigned char> typeOfEach) {
        deltas.clear();
        std::uint32_t previous = 0;
        for (std::int32_t t : times) {
            deltas.push_back(static_cast<std::uint32_t>(t) - previous);
            previous = static_cast<std::uint32_t>(t);
        }
        indices = std::move(typeOfEach);
        return *this;
    }

    std::string bytes() const {
        std::string out;
        const std::uint32_t word =
            static_cast<std::uint32_t>(name.size()) | (static_cast<std::uint32_t>(deltas.size()) << 6) |
            (static_cast<std::uint32_t>(types.size()) << 15) |
            (static_cast<std::uint32_t>(abbreviations.size()) << 23) | (leapSeconds ? 1u << 31 : 0);
        putLittle32(out, word);
        out += name;
        for (std::uint32_t d : deltas) putLittle32(out, d);
        for (unsigned char i : indices) out.push_back(static_cast<char>(i));
        for (std::uint32_t w : types) putLittle32(out, w);
        out += abbreviations;
        return out;
    }
};

// A zone with one standard type and no transitions.
inline Record fixedZone(const std::string& name, std::int32_t offset, const std::string& abbreviation) {
    Record r;
    r.name = name;
    r.types = {typeWord(offset, 0, false)};
    r.abbreviations = abbreviation + std::string(1, '\0');
    return r;
}

// A TZif image (version 1 data) read field by field.
struct Image {
    std::string magic;
    int version = -1;
    std::uint32_t utCount = 0, stdCount = 0, leapCount = 0, timeCount = 0, typeCount = 0, charCount = 0;
    std::vector<std::int32_t> times;
    std::vector<unsigned char> indices;
    struct Type {
        std::int32_t offset;
        int dst;
        int abbreviation;
    };
    std::vector<Type> types;
    std::string abbreviations;
    std::vector<std::pair<std::int32_t, std::int32_t>> leaps;
    std::vector<unsigned char> stdFlags, utFlags;
    std::size_t size = 0;  // bytes the fields took

    // False when the bytes do not hold what the header announces.
    bool read(const std::string& s) {
        if (s.size() < 44) return false;
        magic = s.substr(0, 4);
        version = static_cast<unsigned char>(s[4]);
        utCount = big32(s, 20);
        stdCount = big32(s, 24);
        leapCount = big32(s, 28);
        timeCount = big32(s, 32);
        typeCount = big32(s, 36);
        charCount = big32(s, 40);
        const std::size_t need =
            44 + 5ull * timeCount + 6ull * typeCount + charCount + 8ull * leapCount + stdCount + utCount;
        if (s.size() < need) return false;
        std::size_t p = 44;
        for (std::uint32_t i = 0; i < timeCount; ++i, p += 4) times.push_back(static_cast<std::int32_t>(big32(s, p)));
        for (std::uint32_t i = 0; i < timeCount; ++i) indices.push_back(static_cast<unsigned char>(s[p++]));
        for (std::uint32_t i = 0; i < typeCount; ++i, p += 6)
            types.push_back({static_cast<std::int32_t>(big32(s, p)), static_cast<unsigned char>(s[p + 4]),
                             static_cast<unsigned char>(s[p + 5])});
        abbreviations = s.substr(p, charCount);
        p += charCount;
        for (std::uint32_t i = 0; i < leapCount; ++i, p += 8)
            leaps.push_back({static_cast<std::int32_t>(big32(s, p)), static_cast<std::int32_t>(big32(s, p + 4))});
        for (std::uint32_t i = 0; i < stdCount; ++i) stdFlags.push_back(static_cast<unsigned char>(s[p++]));
        for (std::uint32_t i = 0; i < utCount; ++i) utFlags.push_back(static_cast<unsigned char>(s[p++]));
        size = p;
        return true;
    }
};

// The standard output of a shell command; the test fails when it does not
// exit with 0.
inline std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) {
        ADD_FAILURE() << "cannot run " << command;
        return out;
    }
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    const int status = pclose(p);
    EXPECT_EQ(status, 0) << command;
    return out;
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12), for
// reading the reference tools' dates without the code under test.
inline long long daysFromCivil(long long y, int m, int d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

inline int monthNumber(const std::string& name) {
    static const char* const names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i)
        if (name == names[i]) return i + 1;
    return 0;
}

// GNU date's text of each Unix time in format (date's own, without the
// '+'), one line each and in order, from one child process for the whole
// list. tz goes into the environment as TZ: "UTC0", a zone name, a rule,
// or ':' and a zone file.
template <typename Seconds>
std::vector<std::string> dateTexts(const std::string& tz, const std::vector<Seconds>& times,
                                   const std::string& format) {
    const std::string input = ::testing::TempDir() + "zone_test_times_" + std::to_string(getpid());
    {
        std::ofstream f(input);
        for (Seconds t : times) f << '@' << static_cast<long long>(t) << '\n';
    }
    std::istringstream out(run("TZ='" + tz + "' date -f " + input + " '+" + format + "'"));
    std::remove(input.c_str());
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    EXPECT_EQ(lines.size(), times.size()) << "date under TZ=" << tz;
    lines.resize(times.size());
    return lines;
}

// One change zdump -v reports: the instant, the local fields, abbreviation,
// daylight-saving flag and offset it gives for it.
struct ZdumpLine {
    long long ut;
    int year, month, day, hour, minute, second;
    std::string zone;
    int isdst;
    long gmtoff;
};

// zdump -v -c from,to for zone (a zone name or a rule), from lines such as
// "<zone>  Sun Mar 29 00:59:59 1981 UT = Sun Mar 29 01:59:59 1981 CET
// isdst=0 gmtoff=3600"; the lines of the range ends ("= NULL") are left out.
inline std::vector<ZdumpLine> zdump(const std::string& zone, int from, int to) {
    std::istringstream in(run("zdump -v -c " + std::to_string(from) + "," + std::to_string(to) + " '" + zone + "'"));
    std::vector<ZdumpLine> lines;
    for (std::string line; std::getline(in, line);) {
        const std::size_t eq = line.find(" UT = ");
        if (eq == std::string::npos) continue;
        std::istringstream left(line.substr(zone.size())), right(line.substr(eq + 6));
        std::string wday, mon, clock, rwday, rmon, rclock, isdst, gmtoff;
        int day, year;
        ZdumpLine z;
        left >> wday >> mon >> day >> clock >> year;
        right >> rwday >> rmon >> z.day >> rclock >> z.year >> z.zone >> isdst >> gmtoff;
        int h, m, s;
        std::sscanf(clock.c_str(), "%d:%d:%d", &h, &m, &s);
        z.ut = daysFromCivil(year, monthNumber(mon), day) * 86400 + h * 3600 + m * 60 + s;
        z.month = monthNumber(rmon);
        std::sscanf(rclock.c_str(), "%d:%d:%d", &z.hour, &z.minute, &z.second);
        z.isdst = std::atoi(isdst.c_str() + 6);
        z.gmtoff = std::atol(gmtoff.c_str() + 7);
        lines.push_back(z);
    }
    return lines;
}

// The built archive and the tz database it was made from.
inline std::string archivePath() { return ZT_ZONEINFO_PAK; }
inline std::string tzdataDir() { return ZT_TZDATA_DIR; }

}  // namespace zone_test
