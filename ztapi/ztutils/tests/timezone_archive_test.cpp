// The zone archive: name conversion, the record scanner, the TZif image
// built from a record, the built-in leap table against the published list,
// and the selection of the module's local zone with its messages and
// failures.
#include "timezone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "JLog.h"
#include "jerror.h"
#include "jsocket.h"
#include "jsplittime.h"
#include "jtraceableobject.h"
#include "log_test_support.h"
#include "timezone_engine.h"
#include "zone_fixtures.h"

using namespace zone_test;
using zt_utils::extractZoneFile;
using zt_utils::setLocalTimeZone;

namespace {

// The sign turns only when it directly follows a leading "GMT" or "Etc/GMT" in exactly that case.
// Lower-case "gmt+1", "XGMT+1", names without a sign and the empty name must come back unchanged.
TEST(ZoneNames, SignConventionFlipsBothWays) {
    const struct {
        const char* library;
        const char* archive;
    } cases[] = {
        {"GMT+1", "GMT-1"},
        {"GMT-1", "GMT+1"},
        {"Etc/GMT-3", "Etc/GMT+3"},
        {"Etc/GMT+12", "Etc/GMT-12"},
        {"GMT+05:30", "GMT-05:30"},
        {"Europe/Berlin", "Europe/Berlin"},
        {"GMT", "GMT"},
        {"Etc/GMT", "Etc/GMT"},
        {"gmt+1", "gmt+1"},
        {"XGMT+1", "XGMT+1"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zt_utils::toArchiveZoneName(c.library), c.archive) << c.library;
        // The conversion is its own inverse, so one function serves both directions: "GMT+05:30"
        // becomes "GMT-05:30" and then "GMT+05:30" again.
        EXPECT_EQ(zt_utils::toArchiveZoneName(zt_utils::toArchiveZoneName(c.library)), c.library) << c.library;
    }
}

TEST(ZoneRecords, ImageCarriesTheRecordInTzifOrder) {
    Record r;
    r.name = "Test/Zone";
    // The record stores differences between transitions, not times: 100 and 50 must come out as
    // 100 and 150.
    r.deltas = {100, 50};
    r.indices = {1, 0};
    // Bits 0-19 all set: offset -1; indicators from bits 30 and 31.
    r.types = {typeWord(3600, 0, true), 0xFFFFFu | (5u << 20) | (1u << 30) | (1u << 31)};
    // The length is passed because the text holds NUL bytes. "CEST" and its terminator fill bytes
    // 0 to 4, so index 5 in the second type word selects "XYZ".
    r.abbreviations = std::string("CEST\0XYZ\0", 9);
    std::string image;
    ASSERT_TRUE(extractZoneFile(r.bytes(), "Test/Zone", image));

    Image im;
    ASSERT_TRUE(im.read(image));
    EXPECT_EQ(im.magic, "TZif");
    EXPECT_EQ(im.version, 0);
    // Byte 4 is the version. The 15 bytes after it are reserved in TZif and must be zero, which
    // puts the first count at byte 20.
    EXPECT_EQ(image.substr(5, 15), std::string(15, '\0'));
    EXPECT_EQ(im.utCount, 2u);
    EXPECT_EQ(im.stdCount, 2u);
    EXPECT_EQ(im.leapCount, 0u);
    EXPECT_EQ(im.timeCount, 2u);
    EXPECT_EQ(im.typeCount, 2u);
    EXPECT_EQ(im.charCount, 9u);
    EXPECT_EQ(im.times, (std::vector<std::int32_t>{100, 150}));
    EXPECT_EQ(im.indices, (std::vector<unsigned char>{1, 0}));
    ASSERT_EQ(im.types.size(), 2u);
    EXPECT_EQ(im.types[0].offset, 3600);
    EXPECT_EQ(im.types[0].dst, 1);
    EXPECT_EQ(im.types[0].abbreviation, 0);
    EXPECT_EQ(im.types[1].offset, -1);
    EXPECT_EQ(im.types[1].dst, 0);
    EXPECT_EQ(im.types[1].abbreviation, 5);
    EXPECT_EQ(im.abbreviations, r.abbreviations);
    EXPECT_EQ(im.stdFlags, (std::vector<unsigned char>{0, 1}));
    EXPECT_EQ(im.utFlags, (std::vector<unsigned char>{0, 1}));
    // Nothing beyond the fields: 44 + 5T + 6Y + C + 2Y.
    EXPECT_EQ(image.size(), im.size);
    // With two transitions, two types and nine abbreviation bytes the sum is 79. A stray or
    // missing byte would show here even if each field had parsed.
    EXPECT_EQ(image.size(), 44u + 10 + 12 + 9 + 4);
}

TEST(ZoneRecords, TransitionTimesAreRunningSumsModulo2To32) {
    Record r = fixedZone("Wrap", 0, "W");
    // The sums wrap as unsigned and are then read as signed: 0x80000000 is INT32_MIN, adding
    // 0xFFFFFFFF gives 0x7FFFFFFF, adding 1 gives 0x80000000 again, and adding 0x7FFFFFFF gives
    // 0xFFFFFFFF, which is -1. These times go backwards, which extraction accepts; checking their
    // order is left to the loader.
    r.deltas = {0x80000000u, 0xFFFFFFFFu, 1u, 0x7FFFFFFFu};
    r.indices = {0, 0, 0, 0};
    std::string image;
    ASSERT_TRUE(extractZoneFile(r.bytes(), "Wrap", image));
    Image im;
    ASSERT_TRUE(im.read(image));
    EXPECT_EQ(im.times, (std::vector<std::int32_t>{INT32_MIN, INT32_MAX, INT32_MIN, -1}));
}

TEST(ZoneRecords, LeapFlagAddsTheBuiltInTable) {
    Record r = fixedZone("right/UTC", 0, "UTC");
    // The record carries just this flag and no leap data of its own; the 22 pairs in the image
    // come from kBuiltInLeaps.
    r.leapSeconds = true;
    std::string image;
    ASSERT_TRUE(extractZoneFile(r.bytes(), "right/UTC", image));
    Image im;
    ASSERT_TRUE(im.read(image));
    EXPECT_EQ(im.leapCount, 22u);
    ASSERT_EQ(im.leaps.size(), 22u);
    EXPECT_EQ(im.leaps.front(), std::make_pair(78796800, 1));
    // Leap times count the leap seconds before them. 1999-01-01 00:00:00 UTC is 915148800 without
    // leap seconds, and the 21 earlier ones make it 915148821.
    EXPECT_EQ(im.leaps.back(), std::make_pair(915148821, 22));
    for (int i = 0; i < 22; ++i) {
        EXPECT_EQ(im.leaps[i].first, zt_utils::kBuiltInLeaps[i].time) << i;
        EXPECT_EQ(im.leaps[i].second, zt_utils::kBuiltInLeaps[i].correction) << i;
    }
    EXPECT_EQ(image.size(), im.size);
    // One type takes 6 bytes, "UTC" with its terminator 4, the 22 leap pairs 8 bytes each, so 176,
    // and the two indicators 2. There are no transitions, and the total is 232.
    EXPECT_EQ(image.size(), 44u + 6 + 4 + 176 + 2);
}

// The published list: NTP seconds (from 1900) and TAI - UTC. The first
// entry is the initial 10 s of 1972-01-01, each later one a leap second.
TEST(ZoneRecords, BuiltInLeapTableMatchesThePublishedList) {
    std::ifstream list(tzdataDir() + "/leap-seconds.list");
    ASSERT_TRUE(list) << "tzdata's leap-seconds.list is missing";
    std::vector<std::pair<long long, int>> entries;
    std::string line;
    while (std::getline(list, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        long long ntp;
        int tai;
        if (in >> ntp >> tai) entries.push_back({ntp, tai});
    }
    // At least 24 entries are needed: the initial one, the 22 of the table, and one more that the
    // last check reads at index kBuiltInLeapCount + 1.
    ASSERT_GT(entries.size(), 23u);
    EXPECT_EQ(entries[0].second, 10);
    // Seconds from 1900 to 1970: 25567 days of 86400 s.
    constexpr long long kNtpToUnix = 2208988800ll;
    for (int i = 0; i < zt_utils::kBuiltInLeapCount; ++i) {
        // The list is one entry ahead of the table because its first entry is no leap second.
        const auto& e = entries[i + 1];
        EXPECT_EQ(e.second, 11 + i) << "entry " << i + 1 << " is not a positive leap second";
        // The list ignores earlier leap seconds while the table counts them, hence the added i.
        // For i = 1 the list gives 94694400 (1973-01-01), and the table must hold 94694401.
        EXPECT_EQ(zt_utils::kBuiltInLeaps[i].time, e.first - kNtpToUnix + i) << i;
        EXPECT_EQ(zt_utils::kBuiltInLeaps[i].correction, i + 1) << i;
    }
    // The table ends with the last leap second before 2000.
    EXPECT_GT(entries[zt_utils::kBuiltInLeapCount + 1].first - kNtpToUnix, 946684800ll);
}

TEST(ZoneRecords, ScannerFindsExactNamesAndStopsAtACutRecord) {
    // This record comes first on purpose: its name begins with "Etc/GMT", so a scanner comparing
    // prefixes would return it in place of the next one.
    const std::string a = fixedZone("Etc/GMT+1", -3600, "-01").bytes();
    const std::string b = fixedZone("Etc/GMT", 0, "GMT").bytes();
    // A record with an empty name in the middle must not be taken for the end of the archive;
    // "Last" lies behind it.
    const std::string c = fixedZone("", 0, "X").bytes();
    const std::string d = fixedZone("Last", 60, "L").bytes();
    const std::string archive = a + b + c + d;
    std::string image;
    EXPECT_TRUE(extractZoneFile(archive, "Etc/GMT", image));
    Image im;
    ASSERT_TRUE(im.read(image));
    EXPECT_EQ(im.abbreviations, std::string("GMT\0", 4));
    image.clear();
    EXPECT_TRUE(extractZoneFile(archive.data(), static_cast<int>(archive.size()), "Last", image));
    image.clear();
    // The image was cleared before these failing lookups, so the emptiness check after them shows
    // that a failed search writes nothing to the caller's string.
    EXPECT_FALSE(extractZoneFile(archive, "etc/gmt", image));
    EXPECT_FALSE(extractZoneFile(archive, "Etc/GMT+", image));
    EXPECT_FALSE(extractZoneFile(archive, "Missing", image));
    EXPECT_TRUE(image.empty());

    // One byte short: the last record runs past the end and is not found;
    // those before it still are.
    const std::string cut = archive.substr(0, archive.size() - 1);
    EXPECT_FALSE(extractZoneFile(cut, "Last", image));
    EXPECT_TRUE(extractZoneFile(cut, "Etc/GMT+1", image));
    // A header word announcing more than the archive holds.
    image.clear();
    std::string liar;
    // The low bits give 5, the length of "Liar!", and the field from bit 6 up gives 200, but the
    // data ends right after the name. The name matches, so only the length check can refuse this
    // record.
    putLittle32(liar, 5u | (200u << 6));
    liar += "Liar!";
    EXPECT_FALSE(extractZoneFile(liar, "Liar!", image));
    EXPECT_FALSE(extractZoneFile(std::string(), "Etc/GMT", image));
    // Three bytes cannot hold even the 32-bit header word, and a negative length must count as no
    // data instead of turning into a huge unsigned size.
    EXPECT_FALSE(extractZoneFile(archive.data(), 3, "Etc/GMT", image));
    EXPECT_FALSE(extractZoneFile(archive.data(), -1, "Etc/GMT", image));
    EXPECT_TRUE(image.empty());
}

// ---------------------------------------------------------------- selection

// Offsets distinct enough to tell every zone of the archive apart.
std::string testArchive() {
    // Names are stored in the archive's sign convention, where "GMT-1" lies east of Greenwich;
    // callers reach it as "GMT+1". Etc/UTC is included because it is the fallback for names that
    // are not found.
    return fixedZone("Etc/UTC", 0, "UTC").bytes() + fixedZone("GMT-1", 3600, "+01").bytes() +
           fixedZone("Etc/GMT+3", -3 * 3600, "-03").bytes() + fixedZone("Test/Reset", 7 * 60, "RST").bytes();
}

// Each test starts from Test/Reset, selects a zone through one of the setLocalTimeZone overloads,
// and then checks three results: the stored name, the offset and abbreviation that JLocalSplitTime
// shows, and the recorded messages.
class ZoneSelection : public logtest::LogRecordingTest {
protected:
    void SetUp() override {
        JLog::removeAllOutputs();
        // A known start, whatever an earlier test of this process selected.
        const std::string reset = testArchive();
        // The selection is process-wide, and choosing the name already in force does nothing.
        // Without this reset, a zone left by an earlier test could make the next selection silent.
        // It runs before the base SetUp so that its own message stays out of the counts.
        setLocalTimeZone("Test/Reset", reset.data(), static_cast<int>(reset.size()), nullptr);
        LogRecordingTest::SetUp();
    }

    // The local offset in force, through a split time.
    static long localOffset() {
        // JTime takes microseconds since 1601, so the Unix time 1181000000 (2007-06-04 23:33:20
        // UTC) is scaled by a million and moved by the microseconds between 1601 and 1970.
        return JLocalSplitTime(JTime(std::uint64_t{1181000000ull * 1000000 + 11644473600000000ull}))
            .getFields()
            .tm_gmtoff;
    }
    static std::string localAbbreviation() {
        return JLocalSplitTime(JTime(std::uint64_t{1181000000ull * 1000000 + 11644473600000000ull})).getZone();
    }

    using LogRecordingTest::logged;
    // Matches the whole text at exactly this level. This overload would hide the base class's
    // logged() without arguments, which the using declaration above keeps reachable.
    bool logged(int level, const std::string& text) {
        const std::vector<std::string> texts = textsAt(level);
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
    int count(int level) { return static_cast<int>(textsAt(level).size()); }
    void select(const std::string& name, const std::string& archive) {
        setLocalTimeZone(name, archive.data(), static_cast<int>(archive.size()), nullptr);
    }
    std::string tempFile(const std::string& name, const std::string& bytes) {
        // The process id keeps test processes running at the same time from sharing a file. The
        // caller removes the file.
        const std::string path = ::testing::TempDir() + "zone_selection_" + std::to_string(getpid()) + "_" + name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete when the path is returned.
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
};

TEST_F(ZoneSelection, LibraryNamesLookUpTheArchiveConvention) {
    const std::string archive = testArchive();
    select("GMT+1", archive);
    // The getter answers the name in the caller's spelling, while the log message below shows the
    // name looked up in the archive.
    EXPECT_EQ(zt_utils::getLocalTimeZone(), "GMT+1");
    EXPECT_EQ(localOffset(), 3600);
    EXPECT_EQ(textsAt(JLOG_INFO), std::vector<std::string>{"Local time set to 'GMT-1'."});

    select("Etc/GMT-3", archive);
    EXPECT_EQ(zt_utils::getLocalTimeZone(), "Etc/GMT-3");
    EXPECT_EQ(localOffset(), -3 * 3600);
    EXPECT_EQ(localAbbreviation(), "-03");
    EXPECT_EQ(count(JLOG_ERROR), 0);
}

TEST_F(ZoneSelection, SameNameTwiceLoadsAndLogsOnce) {
    const std::string archive = testArchive();
    select("GMT+1", archive);
    select("GMT+1", archive);
    EXPECT_EQ(count(JLOG_INFO), 1);
    // The stored name is compared, not the library's spelling of it.
    select("GMT+1", std::string());
    // The last call passed an empty archive. Had it been searched, errors would have been logged,
    // so a total of one message shows that the name comparison returns before the archive is
    // touched.
    EXPECT_EQ(logged(), 1u);
}

TEST_F(ZoneSelection, UnknownZoneFallsBackToEtcUtc) {
    select("Mars/Olympus", testArchive());
    EXPECT_TRUE(
        logged(JLOG_ERROR, "Local time zone information not found for 'Mars/Olympus'. Will use UTC as local time."));
    EXPECT_TRUE(logged(JLOG_INFO, "Local time set to 'Etc/UTC'."));
    EXPECT_EQ(zt_utils::getLocalTimeZone(), "Etc/UTC");
    EXPECT_EQ(localOffset(), 0);
    // "UTC" is the abbreviation of the archive's own Etc/UTC record, so the fallback really was
    // loaded from there; the loader's built-in UTC would show "GMT".
    EXPECT_EQ(localAbbreviation(), "UTC");
}

// Without Etc/UTC nothing can be loaded: the zone in force stays, and the
// name keeps describing it.
TEST_F(ZoneSelection, ArchiveWithoutUtcKeepsTheZoneAndItsName) {
    select("Mars/Olympus", fixedZone("Other", 60, "O").bytes());
    // One error is for the requested zone and one for the missing Etc/UTC.
    EXPECT_EQ(count(JLOG_ERROR), 2);
    EXPECT_EQ(count(JLOG_INFO), 0);
    EXPECT_EQ(zt_utils::getLocalTimeZone(), "Test/Reset");
    EXPECT_EQ(localOffset(), 7 * 60);
    select("Mars/Olympus", std::string());  // an empty archive alike
    // The failed name was not stored, so asking for it again is a fresh attempt with two more
    // errors, not a silent return.
    EXPECT_EQ(count(JLOG_ERROR), 4);
    EXPECT_EQ(zt_utils::getLocalTimeZone(), "Test/Reset");
}

// A record the loader refuses is an error, never "Local time set".
TEST_F(ZoneSelection, RefusedImageIsNotReportedAsSet) {
    Record noTypes;
    noTypes.name = "Bad/Zone";  // no type: the loader needs at least one
    select("Bad/Zone", testArchive() + noTypes.bytes());
    EXPECT_EQ(count(JLOG_INFO), 0);
    EXPECT_TRUE(
        logged(JLOG_ERROR, "Local time zone information for 'Bad/Zone' is not valid. Will use UTC as local time."));
    EXPECT_EQ(zt_utils::getLocalTimeZone(), "Etc/UTC");
    EXPECT_EQ(localOffset(), 0);
    // The archive does hold Etc/UTC, but here the loader has already switched to its built-in UTC,
    // which is named "GMT".
    EXPECT_EQ(localAbbreviation(), "GMT");

    // A refused record whose name reads as a rule string takes the rule.
    clearLog();
    noTypes.name = "AAA-2";
    select("AAA-2", testArchive() + noTypes.bytes());
    EXPECT_EQ(count(JLOG_INFO), 0);
    // The refusal is still logged although the rule takes effect. POSIX rules count hours west of
    // Greenwich, so "AAA-2" is 7200 s east.
    EXPECT_EQ(count(JLOG_ERROR), 1);
    EXPECT_EQ(zt_utils::getLocalTimeZone(), "AAA-2");
    EXPECT_EQ(localOffset(), 7200);
    EXPECT_EQ(localAbbreviation(), "AAA");
}

// Records can hold more transitions and abbreviation bytes (511 and 255)
// than the common loader limits of 370 and 50: such zones load.
TEST_F(ZoneSelection, ZonesUpToTheRecordLimitsLoad) {
    Record big;
    big.name = "Big/Zone";
    std::vector<std::int32_t> times;
    std::vector<unsigned char> types;
    for (int i = 0; i < 511; ++i) {
        times.push_back(i * 86400);
        // Even positions get type 0 and odd ones type 1, so the last transition, number 510,
        // switches to type 0 and the one before it to type 1.
        types.push_back(static_cast<unsigned char>(i % 2));
    }
    big.at(times, types);
    std::string abbreviations(254, 'A');
    abbreviations += '\0';  // one text of 254 letters: 255 bytes
    // The replacement keeps the size at 255: 250 letters, a NUL at 250, "BB" at 251 and 252, a NUL
    // at 253 and the old terminator at 254. Index 251 thus starts "BB", close to the highest
    // position in the store.
    abbreviations.replace(250, 4, std::string("\0BB\0", 4));
    big.abbreviations = abbreviations;
    big.types = {typeWord(600, 0, false), typeWord(1200, 251, true)};
    select("Big/Zone", testArchive() + big.bytes());
    EXPECT_TRUE(logged(JLOG_INFO, "Local time set to 'Big/Zone'."));
    EXPECT_EQ(count(JLOG_ERROR), 0);
    // After the last transition (type 0, at day 510).
    JLocalSplitTime after(JTime(static_cast<std::uint64_t>((510ll * 86400 + 5 + 11644473600ll) * 1000000)));
    EXPECT_EQ(after.getFields().tm_gmtoff, 600);
    EXPECT_EQ(after.getZone(), std::string(250, 'A'));
    JLocalSplitTime before(JTime(static_cast<std::uint64_t>((509ll * 86400 + 5 + 11644473600ll) * 1000000)));
    EXPECT_EQ(before.getFields().tm_gmtoff, 1200);
    EXPECT_EQ(before.getZone(), "BB");
}

// A failed open leaves the selection untouched, so that a later call with
// a good archive loads the zone.
TEST_F(ZoneSelection, FailedArchiveOpenCanBeRetried) {
    const std::string missing = ::testing::TempDir() + "no_such_dir/zoneinfo.pak";
    bool threw = false;
    try {
        setLocalTimeZone("GMT+1", missing, nullptr);
    } catch (JError* e) {
        threw = true;
        // The library throws its errors as heap pointers, so whoever catches one must delete it.
        delete e;
    }
    EXPECT_TRUE(threw);
    // The name must not change before the archive is open. If "GMT+1" were already stored here,
    // the retry below would count as a repeated selection and load nothing.
    EXPECT_EQ(zt_utils::getLocalTimeZone(), "Test/Reset");
    EXPECT_EQ(localOffset(), 7 * 60);

    const std::string path = tempFile("zoneinfo.pak", testArchive());
    setLocalTimeZone("GMT+1", path, nullptr);
    EXPECT_EQ(zt_utils::getLocalTimeZone(), "GMT+1");
    EXPECT_EQ(localOffset(), 3600);
    EXPECT_TRUE(logged(JLOG_INFO, "Local time set to 'GMT-1'."));
    std::remove(path.c_str());
}

TEST_F(ZoneSelection, ArchiveFilesIncludingEmptyOnesAndTheCurrentDirectory) {
    const std::string empty = tempFile("empty.pak", std::string());
    setLocalTimeZone("GMT+1", empty, nullptr);
    // An empty file opens without an exception and then behaves like an empty archive in memory:
    // both lookups fail and the zone stays.
    EXPECT_EQ(count(JLOG_ERROR), 2);
    EXPECT_EQ(zt_utils::getLocalTimeZone(), "Test/Reset");
    std::remove(empty.c_str());

    const std::string dir = ::testing::TempDir() + "zone_cwd_" + std::to_string(getpid());
    JFileSocket::createDirectory(dir.c_str());
    {
        const std::string archive = testArchive();
        std::ofstream(dir + "/zoneinfo.pak", std::ios::binary)
            .write(archive.data(), static_cast<std::streamsize>(archive.size()));
    }
    // The current directory belongs to the whole process, so it is restored right after the call,
    // before the checks and before the directory is removed.
    const std::string previous = JFileSocket::getCurrentDirectory();
    JFileSocket::setCurrentDirectory(dir.c_str());
    // Without an archive argument, zoneinfo.pak is read from the current directory.
    setLocalTimeZone("Etc/GMT-3");
    JFileSocket::setCurrentDirectory(previous.c_str());
    EXPECT_EQ(zt_utils::getLocalTimeZone(), "Etc/GMT-3");
    EXPECT_EQ(localOffset(), -3 * 3600);
    JFileSocket::removeDirectory(dir.c_str(), true);
}

// Messages carry the caller's traceable object as their context.
TEST_F(ZoneSelection, MessagesNameTheCallersObject) {
    JTraceableObject owner(nullptr, "zone-owner");
    const std::string archive = testArchive();
    setLocalTimeZone("GMT+1", archive.data(), static_cast<int>(archive.size()), &owner);
    const std::vector<JLogMsg> msgs = log_.copy();
    // An assertion that ends the test, since the next line reads msgs[0].
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].context, "zone-owner");
}

}  // namespace
