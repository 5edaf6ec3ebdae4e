// The zone archive built from Debian's tzdata: every zone's image against
// its source file, real zones selected by name against zdump -v and GNU
// date (1970 to 2037), and the archive tool's choices and failures.
#include "timezone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <unistd.h>

#include "JLog.h"
#include "jsplittime.h"
#include "log_test_support.h"
#include "tests/support/temp_dir.h"
#include "timezone_engine.h"
#include "zone_fixtures.h"

using namespace zone_test;
namespace fs = std::filesystem;

namespace {

// The archive is read on the first call and kept in a function-local static, so later calls share
// one copy and the returned reference stays valid between tests.
const std::string& builtArchive() {
    static const std::string archive = zt_test::readFile(archivePath());
    return archive;
}

// The names of an archive's records, in order.
std::vector<std::string> recordNames(const std::string& archive) {
    std::vector<std::string> names;
    std::size_t pos = 0;
    while (archive.size() - pos >= 4) {
        std::uint32_t w = 0;
        // The four header bytes are joined lowest first, so the result depends neither on the
        // host's byte order nor on alignment.
        for (int i = 0; i < 4; ++i)
            w |= static_cast<std::uint32_t>(static_cast<unsigned char>(archive[pos + i])) << (8 * i);
        // From the lowest bit up, the header word holds 6 bits of name length, 9 of transition
        // count, 8 of type count and 8 of abbreviation bytes. The record follows without padding:
        // 7 name bytes, no transitions, one type and 4 abbreviation bytes take 4 + 7 + 0 + 4 + 4 =
        // 19 bytes.
        const std::size_t n = w & 0x3F, t = (w >> 6) & 0x1FF, y = (w >> 15) & 0xFF, c = (w >> 23) & 0xFF;
        names.push_back(archive.substr(pos + 4, n));
        pos += 4 + n + 5 * t + 4 * y + c;
    }
    EXPECT_EQ(pos, archive.size()) << "the archive ends inside a record";
    return names;
}

// The zones the tool is meant to take from the tz database.
std::vector<std::string> sourceZones(const fs::path& root) {
    std::vector<std::string> zones;
    // The root is resolved first because link targets are compared with it below as resolved
    // paths; an unresolved root would make zones look as if they lay outside.
    const fs::path real = fs::canonical(root);
    for (auto it = fs::recursive_directory_iterator(real, fs::directory_options::follow_directory_symlink);
         it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().lexically_relative(real).generic_string();
        // The depth test limits this to the two top-level trees. Without disable_recursion_pending
        // the walk would skip the directory's own entry but still go down into it.
        if (it.depth() == 0 && (name == "posix" || name == "right")) {
            it.disable_recursion_pending();
            continue;
        }
        // The file type is taken after following links, so a link to a zone file counts as a zone
        // under the link's own name.
        if (!it->is_regular_file() || name == "posixrules") continue;
        std::error_code ec;
        const std::string target = fs::canonical(it->path(), ec).string();
        // A link may point elsewhere in the database but not out of it. The added slash keeps a
        // sibling directory whose name merely starts with the root's name from matching.
        if (ec || target.rfind(real.string() + "/", 0) != 0) continue;
        // The magic bytes separate compiled zones from the text tables that lie beside them.
        if (zt_test::readFile(it->path().string()).compare(0, 4, "TZif") != 0) continue;
        zones.push_back(name);
    }
    return zones;
}

// Every zone of the database is in the archive, and its image holds the
// source file's version 1 data field for field.
TEST(BuiltArchive, HoldsEveryZoneAsItsSourceHasIt) {
    const std::vector<std::string> zones = sourceZones(tzdataDir());
    ASSERT_FALSE(zones.empty());
    const std::vector<std::string> names = recordNames(builtArchive());
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    const std::set<std::string> inArchive(names.begin(), names.end());
    // Comparing whole sets catches both a zone the archive lacks and one it should not have taken.
    EXPECT_EQ(inArchive, std::set<std::string>(zones.begin(), zones.end()));
    for (const std::string& zone : zones) {
        SCOPED_TRACE(zone);
        std::string image;
        ASSERT_TRUE(zt_utils::extractZoneFile(builtArchive(), zone, image));
        Image got, source;
        ASSERT_TRUE(got.read(image));
        ASSERT_TRUE(source.read(zt_test::readFile(tzdataDir() + "/" + zone)));
        EXPECT_EQ(got.times, source.times);
        EXPECT_EQ(got.indices, source.indices);
        ASSERT_EQ(got.types.size(), source.types.size());
        for (std::size_t i = 0; i < got.types.size(); ++i) {
            EXPECT_EQ(got.types[i].offset, source.types[i].offset);
            EXPECT_EQ(got.types[i].dst, source.types[i].dst);
            EXPECT_EQ(got.types[i].abbreviation, source.types[i].abbreviation);
            // A TZif file may leave out these flags altogether, which means the same as zero for
            // each type. The image must therefore hold a zero wherever the source has no flags.
            EXPECT_EQ(got.stdFlags[i], source.stdFlags.empty() ? 0 : source.stdFlags[i]);
            EXPECT_EQ(got.utFlags[i], source.utFlags.empty() ? 0 : source.utFlags[i]);
        }
        EXPECT_EQ(got.abbreviations, source.abbreviations);
        EXPECT_EQ(got.leapCount, 0u);
        // The image must end where its parsed data ends, with nothing trailing after it.
        EXPECT_EQ(image.size(), got.size);
    }
}

using zt_utils::TzSeconds;

// Common form for the answers of both reference programs, with full years and months from 1. A
// field left at -1 was not supplied, and expectLocal then skips its check.
struct Reference {
    TzSeconds t;
    int year, month, day, hour, minute, second;
    int weekday = -1, yearDay = -1;  // from date only
    std::string zone;
    long gmtoff;
    int isdst = -1;  // from zdump only
};

std::vector<Reference> zdumpLines(const std::string& zone) {
    std::vector<Reference> refs;
    for (const ZdumpLine& z : zdump(zone, 1970, 2038))
        refs.push_back({z.ut, z.year, z.month, z.day, z.hour, z.minute, z.second, -1, -1, z.zone, z.gmtoff, z.isdst});
    return refs;
}

// GNU date under the zone's own file, for the given instants.
std::vector<Reference> dateLines(const std::string& zone, const std::vector<TzSeconds>& times) {
    // The leading colon makes TZ name a file, and the absolute path ties date to the same database
    // the archive was built from, not to the system's default one.
    const std::vector<std::string> lines =
        dateTexts(":" + tzdataDir() + "/" + zone, times, "%Y %m %d %H %M %S %w %j %Z %z");
    std::vector<Reference> refs;
    for (std::size_t i = 0; i < times.size(); ++i) {
        std::istringstream out(lines[i]);
        Reference r;
        r.t = times[i];
        std::string offset;
        // Streams read decimal by default, so padded values such as 08 and 09 parse as 8 and 9. A
        // line that does not parse ends the loop, and the size check below then reports the
        // shortfall.
        if (!(out >> r.year >> r.month >> r.day >> r.hour >> r.minute >> r.second >> r.weekday >> r.yearDay >> r.zone >>
              offset))
            break;
        // The sign is skipped here and applied on the next line: -0330 gives 330, then 3 * 3600 +
        // 30 * 60 = 12600, hence -12600. The format has whole minutes only, so an offset with odd
        // seconds could not be compared this way.
        const int hhmm = std::atoi(offset.c_str() + 1);
        r.gmtoff = (offset[0] == '-' ? -1 : 1) * ((hhmm / 100) * 3600 + (hhmm % 100) * 60);
        // date counts the days of the year from 001, tm_yday from 0.
        r.yearDay -= 1;
        refs.push_back(r);
    }
    EXPECT_EQ(refs.size(), times.size());
    return refs;
}

// Checks one instant in both directions under the zone currently selected, so setLocalTimeZone
// must have run before.
void expectLocal(const Reference& r) {
    // JTime is given microseconds since 1601, which lies 11644473600 seconds before 1970. Adding
    // the shift before the cast keeps instants shortly before 1970 from turning into huge unsigned
    // values.
    const JLocalSplitTime split(JTime(static_cast<std::uint64_t>((r.t + 11644473600ll) * 1000000)));
    const zt_utils::TzTm& tm = split.getFields();
    EXPECT_EQ(split.getYear(), r.year);
    EXPECT_EQ(split.getMonth(), r.month);
    EXPECT_EQ(split.getDay(), r.day);
    EXPECT_EQ(split.getHour(), r.hour);
    EXPECT_EQ(split.getMinute(), r.minute);
    EXPECT_EQ(split.getSecond(), r.second);
    EXPECT_EQ(split.getZone(), r.zone);
    EXPECT_EQ(tm.tm_gmtoff, r.gmtoff);
    if (r.isdst >= 0) {
        EXPECT_EQ(tm.tm_isdst, r.isdst);
    }
    // dateLines fills weekday and yearDay together, so one test covers both.
    if (r.weekday >= 0) {
        EXPECT_EQ(tm.tm_wday, r.weekday);
        EXPECT_EQ(tm.tm_yday, r.yearDay);
    }
    // Back again, with the daylight-saving flag that tells repeated hours
    // apart. Where a zone moves its standard offset back, the flag cannot
    // tell them apart: the other instant of the same fields will do.
    zt_utils::TzTm back = tm;
    const TzSeconds t = zt_utils::tzMktime(back);
    if (t != r.t) {
        // Say a zone goes from +4 to +3 hours with the flag 0 on both sides: 00:30 then occurs
        // twice, an hour apart, with identical fields. Either instant is a right answer, so the
        // one returned is split again and compared by its fields.
        zt_utils::TzTm twin{};
        ASSERT_NE(zt_utils::tzLocaltime(t, twin), nullptr);
        // Year and day of the year already fix the date, so month and day need no comparison of
        // their own.
        EXPECT_TRUE(twin.tm_year == tm.tm_year && twin.tm_yday == tm.tm_yday && twin.tm_hour == tm.tm_hour &&
                    twin.tm_min == tm.tm_min && twin.tm_sec == tm.tm_sec && twin.tm_isdst == tm.tm_isdst)
            << "mktime gave " << t;
    }
}

class RealZone : public ::testing::TestWithParam<const char*> {};

// Selects the zone once for the whole process, then runs the instants from both reference programs
// through expectLocal.
TEST_P(RealZone, MatchesZdumpAndDateFrom1970To2037) {
    const std::string zone = GetParam();
    JLog::removeAllOutputs();
    logtest::Recorder::Shared log;
    JLog::addLogOutput(new logtest::Recorder(&log));
    zt_utils::setLocalTimeZone(zone, archivePath(), nullptr);
    // The messages are held by the shared log, not by the recorder, so they can still be read once
    // the outputs are gone.
    JLog::removeAllOutputs();
    // Stops here if another zone was selected; otherwise thousands of comparisons below would fail
    // for the same reason.
    ASSERT_EQ(zt_utils::getLocalTimeZone(), zone);
    const std::vector<JLogMsg> msgs = log.copy();
    // Exactly one message also means that no warning came with the selection. The assertion guards
    // the access to msgs[0].
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].text, "Local time set to '" + zone + "'.");

    // Every change zdump reports, from both sides.
    for (const Reference& r : zdumpLines(zone)) {
        SCOPED_TRACE("zdump at " + std::to_string(r.t));
        expectLocal(r);
    }
    // Twice a week at changing times of day, so that a change zdump does
    // not list would show.
    std::vector<TzSeconds> times;
    // The step is 271545 seconds, so the time of day moves on by 3:25:45 with each sample. That
    // makes 7903 samples before the limit, 2038-01-01 00:00 UTC, which lies some 18 days before
    // 32-bit times run out.
    for (TzSeconds t = 0; t < 2145916800; t += 3 * 86400 + 12345) times.push_back(t);
    times.push_back(2145916799);  // 2037-12-31 23:59:59 UTC
    for (const Reference& r : dateLines(zone, times)) {
        SCOPED_TRACE("date at " + std::to_string(r.t));
        expectLocal(r);
        // HasFailure covers the whole test, so a failure in the zdump loop also ends this one
        // after its first sample. Without the break a wrong zone could report thousands of
        // failures.
        if (::testing::Test::HasFailure()) break;
    }
}

INSTANTIATE_TEST_SUITE_P(Zones, RealZone,
                         ::testing::Values("Europe/Berlin", "America/New_York", "Australia/Sydney", "Asia/Kolkata",
                                           "America/Sao_Paulo", "Europe/Dublin", "Pacific/Chatham", "America/St_Johns",
                                           "Australia/Lord_Howe", "Pacific/Apia", "Africa/Casablanca", "Asia/Tehran"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so America/Sao_Paulo becomes America_Sao_Paulo. The results
                             // must stay distinct. The cast is needed because isalnum is undefined
                             // for negative values.
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// The library's GMT+n is n hours ahead; the archive's Etc/GMT-n is.
TEST(BuiltArchive, LibraryGmtNamesSelectTheMatchingZones) {
    zt_utils::setLocalTimeZone("Etc/GMT+5", archivePath(), nullptr);
    // The name is reported as it was asked for, not as the archive's opposite-signed one.
    EXPECT_EQ(zt_utils::getLocalTimeZone(), "Etc/GMT+5");
    // This is the instant 0 of 1970 UTC, so a zone five hours ahead shows hour 5.
    const JLocalSplitTime split(JTime(static_cast<std::uint64_t>(11644473600ll * 1000000)));
    EXPECT_EQ(split.getFields().tm_gmtoff, 5 * 3600);
    EXPECT_EQ(split.getZone(), "+05");
    EXPECT_EQ(split.getHour(), 5);
}

// ------------------------------------------------------------ the tool

class ZoneArchiveTool : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side out of each other's
        // directories; remove_all clears what an earlier run with the same id may have left.
        root_ = fs::path(::testing::TempDir()) / ("zone_tool_" + std::to_string(getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    void copyZone(const std::string& from, const std::string& to) {
        fs::create_directories((root_ / "db" / to).parent_path());
        // copy_file follows links, so the copy is a regular file even where the database has a
        // link. It throws if the target exists, so a test that reuses a name has to clear db
        // first.
        fs::copy_file(fs::path(tzdataDir()) / from, root_ / "db" / to);
    }
    void writeFile(const std::string& to, const std::string& bytes) {
        fs::create_directories((root_ / "db" / to).parent_path());
        // The length is passed explicitly because zone data is full of zero bytes.
        std::ofstream(root_ / "db" / to, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // Runs the tool; answers its exit status and keeps its error output.
    int runTool(std::string* errors = nullptr) {
        // Nothing here creates the out directory; the tool has to do that itself.
        const std::string err = (root_ / "errors").string();
        const std::string command = std::string(ZT_MAKE_ZONEINFO_PAK) + " " + (root_ / "db").string() + " " +
                                    (root_ / "out" / "zoneinfo.pak").string() + " >/dev/null 2>" + err;
        const int status = std::system(command.c_str());
        if (errors) *errors = zt_test::readFile(err);
        // A tool killed by a signal has no exit status and gives -1, which matches neither the
        // expected 0 nor 1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    fs::path out() const { return root_ / "out" / "zoneinfo.pak"; }

    fs::path root_;
};

TEST_F(ZoneArchiveTool, TakesZonesAndLinksAndLeavesTheRestOut) {
    copyZone("Etc/UTC", "Etc/UTC");
    copyZone("Europe/Berlin", "Europe/Berlin");
    fs::create_directories(root_ / "db" / "Alias");
    // A relative target is resolved from the link's own directory, so this leads from Alias up to
    // db and down to Europe/Berlin.
    fs::create_symlink("../Europe/Berlin", root_ / "db" / "Alias" / "Berlin");
    fs::create_symlink(fs::path(tzdataDir()) / "Asia/Tokyo", root_ / "db" / "localtime");  // outside
    copyZone("Europe/Berlin", "posix/Europe/Berlin");
    copyZone("right/UTC", "right/UTC");
    copyZone("America/New_York", "posixrules");
    writeFile("zone.tab", "# not a zone\n");
    ASSERT_EQ(runTool(), 0);
    const std::string archive = zt_test::readFile(out().string());
    EXPECT_EQ(recordNames(archive), (std::vector<std::string>{"Alias/Berlin", "Etc/UTC", "Europe/Berlin"}));
    std::string viaLink, direct;
    ASSERT_TRUE(zt_utils::extractZoneFile(archive, "Alias/Berlin", viaLink));
    ASSERT_TRUE(zt_utils::extractZoneFile(archive, "Europe/Berlin", direct));
    EXPECT_EQ(viaLink, direct);
    EXPECT_FALSE(fs::exists(out().string() + ".partial"));

    // The same database gives the same bytes.
    fs::remove(out());
    // With the first archive removed, the comparison below can only see what this second run
    // wrote.
    ASSERT_EQ(runTool(), 0);
    EXPECT_EQ(zt_test::readFile(out().string()), archive);
}

// A minimal TZif file with the given counts (version 1 data only).
std::string tzif(std::uint32_t transitions, std::uint32_t types, std::uint32_t chars, std::int32_t offset = 0,
                 std::uint32_t leaps = 0) {
    // The header is 44 bytes: the magic, a zero version byte with 15 reserved bytes, and six
    // counts in the order UT flags, standard flags, leap seconds, transitions, types, abbreviation
    // bytes.
    std::string s = "TZif";
    s.append(16, '\0');
    for (std::uint32_t c : {types, types, leaps, transitions, types, chars}) putBig32(s, c);
    // Times 0, 10, 20 and so on keep the transitions in the ascending order the format demands;
    // all of them lead to type 0.
    for (std::uint32_t i = 0; i < transitions; ++i) putBig32(s, i * 10);
    s.append(transitions, '\0');
    for (std::uint32_t i = 0; i < types; ++i) {
        // A type takes six bytes: the offset, the daylight-saving flag and the index of its
        // abbreviation.
        putBig32(s, static_cast<std::uint32_t>(offset));
        s.push_back('\0');
        s.push_back('\0');
    }
    s.append(chars, '\0');
    s.append(8 * leaps, '\0');
    s.append(2 * types, '\0');
    return s;
}

TEST_F(ZoneArchiveTool, ZonesThatDoNotFitARecordFailTheBuild) {
    // The counts go one past what the header's bit fields hold: 512 for 9 bits, 256 for 8. A
    // signed 20-bit offset ends at 524287, so 1 << 19 = 524288 is the first too large. The last
    // file has 68 bytes in full and is cut at 50, inside its second transition time.
    const struct {
        std::string bytes;
        const char* why;
    } cases[] = {
        {tzif(512, 1, 1), "more than 511 transitions"},
        {tzif(1, 256, 1), "type count"},
        {tzif(1, 1, 256), "more than 255 abbreviation bytes"},
        {tzif(1, 1, 1, 1 << 19), "offset beyond 20 bits"},
        {tzif(0, 1, 1, 0, 1), "leap seconds"},
        {tzif(3, 1, 1).substr(0, 50), "shorter"},
    };
    for (const auto& c : cases) {
        fs::remove_all(root_ / "db");
        fs::remove_all(root_ / "out");
        // Etc/UTC is present so that the bad zone is the sole reason for the failure; a database
        // without it is refused too, as the end of this test shows.
        copyZone("Etc/UTC", "Etc/UTC");
        writeFile("Bad/Zone", c.bytes);
        std::string errors;
        EXPECT_EQ(runTool(&errors), 1) << c.why;
        EXPECT_NE(errors.find("Bad/Zone"), std::string::npos) << errors;
        EXPECT_NE(errors.find(c.why), std::string::npos) << errors;
        // One bad zone must stop the whole archive, even though Etc/UTC alone would have been
        // fine.
        EXPECT_FALSE(fs::exists(out())) << c.why;
    }
    // The largest zone a record holds is taken.
    fs::remove_all(root_ / "db");
    copyZone("Etc/UTC", "Etc/UTC");
    // All counts and the offset sit at their upper limits, which makes a record of 4 + 8 + 2555 +
    // 1020 + 255 = 3842 bytes.
    writeFile("Big/Zone", tzif(511, 255, 255, (1 << 19) - 1));
    ASSERT_EQ(runTool(), 0);
    std::string image;
    EXPECT_TRUE(zt_utils::extractZoneFile(zt_test::readFile(out().string()), "Big/Zone", image));
    Image im;
    ASSERT_TRUE(im.read(image));
    EXPECT_EQ(im.timeCount, 511u);
    // The largest offset must also come back positive, so the sign bit next to it was neither set
    // nor misread.
    EXPECT_EQ(im.types[0].offset, (1 << 19) - 1);

    // No Etc/UTC: the archive could not fall back.
    fs::remove_all(root_ / "db");
    // The run above succeeded, so its archive has to go before the check that none is written.
    fs::remove_all(root_ / "out");
    copyZone("Europe/Berlin", "Europe/Berlin");
    EXPECT_EQ(runTool(), 1);
    EXPECT_FALSE(fs::exists(out()));
}

}  // namespace
