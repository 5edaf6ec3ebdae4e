// The formatted-line base of the log outputs: directives, escapes, level
// selection, filters, settings from a registry key, and time texts checked
// against GNU date.
#include "JLogOutput.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jlightreg.h"
#include "module_zone.h"
#include "tests/support/child_process.h"

namespace {

// Keeps the lines it is given.
class LineSink : public JLogFormattedOutput {
public:
    LineSink(std::uint32_t mask, const char* format, bool singleLine)
        : JLogFormattedOutput("sink", mask, format, singleLine) {}
    LineSink(zt_utils::IRegistryReadAccess& key, bool singleLine) : JLogFormattedOutput("sink", key, singleLine) {}
    // Collects the finished text that write() and JLog::log() hand over once a message has been
    // selected. Calling formatMessage() directly leaves this list untouched.
    void writeLine(const JLogMsg&, std::string line) override { lines.push_back(std::move(line)); }
    std::vector<std::string> lines;
};

// 2001-02-03 04:05:06.789012 UTC.
const JTime kSample = JTime(static_cast<std::uint64_t>((11644473600ULL + 981173106ULL) * 1000000ULL + 789012ULL));

// Each field but level and text is fixed, so the tables can spell out whole lines. For example,
// thread id 0xBEEF must come out of %t as 0x0000beef, padded to eight digits.
JLogMsg sample(int level, const char* text) {
    return JLogMsg(level, text, kSample, 4321, 0xBEEF, "ctx", "prog.exe", "pc-1", "src.cpp", 77, "Cls");
}

// Pins how a format is expanded. "%%" gives one percent sign while an unknown directive is kept
// with its own, so "%m%%%x" with the text "a" becomes "a", "%", "%x", that is "a%%x". Directives
// inside the message text are not expanded again. In single-line mode each CR and LF of the
// message turns into a space, but line breaks written in the format stay. Otherwise CR LF is
// appended unless the line already ends in LF.
TEST(LogFormat, DirectiveTable) {
    logtest::ModuleZone utc("Etc/UTC");
    struct Case {
        const char* format;
        const char* text;
        bool singleLine;
        std::string line;
    } cases[] = {
        {"%w [%d] %t: %m", "hello", false, "WARNING [02/03/2001 04:05:06.789] 0x0000beef: hello\r\n"},
        {"%m%%%x", "a", false, "a%%x\r\n"},
        {"%M|%W|%P|%C|%F|%H|%I|%U|%L", "t", false, "t|WARNING|4321|Cls|src.cpp|pc-1|ctx|prog.exe|77\r\n"},
        {"%m", "has %d inside", false, "has %d inside\r\n"},
        {"%m", "a\r\nb", true, "a  b"},
        {"%m", "a\r\nb", false, "a\r\nb\r\n"},
        {"%m", "ends in lf\n", false, "ends in lf\n"},
        {"", "x", false, "\r\n"},
        {"", "x", true, ""},
        {"100%", "x", false, "100%\r\n"},
        {"%q%m", "x", false, "%qx\r\n"},
        {"\\tX\\nY%m", "z", true, "\tX\r\nYz"},
    };
    for (const Case& c : cases) {
        LineSink out(0, c.format, c.singleLine);
        EXPECT_EQ(out.formatMessage(sample(JLOG_WARNING, c.text)), c.line) << c.format;
    }
    // A message with only its level set must still format: the line number shows as 0 and the
    // unset texts add nothing between the brackets.
    JLogMsg bare;
    bare.level = JLOG_INFO;
    EXPECT_EQ(LineSink(0, "[%l][%h][%c]", true).formatMessage(bare), "[0][][]");
    // A level without a name still has to produce text, since formatMessage() does not select by
    // level; that is left to write().
    bare.level = 99;
    EXPECT_EQ(LineSink(0, "%w", true).formatMessage(bare), "UNKNOWW");
}

// A backslash before a character with no special meaning is dropped and the character kept, so \q
// gives q. Of two backslashes before n, the first disappears and the second still forms the line
// break. A lone backslash at the end stays.
TEST(LogFormat, EscapeTable) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"\\tX\\nY", "\tX\r\nY"},          {"\\\\n", "\r\n"},  {"end\\", "end\\"},
        {"\\n at start", "\r\n at start"}, {"\\q\\%m", "q%m"}, {"no escapes", "no escapes"},
    };
    for (const auto& c : cases) EXPECT_EQ(JLogFormattedOutput::processEscapes(c.in), c.out) << c.in;
}

TEST(LogFormat, FilterSplitAndMatch) {
    std::vector<std::string> parts;
    // Leading, doubled and trailing semicolons yield no patterns of their own, so only the two
    // real entries remain, in their written order.
    JLogFormattedOutput::splitFilterList(";;cam*;;x?z;", parts);
    EXPECT_EQ(parts, (std::vector<std::string>{"cam*", "x?z"}));
    parts.clear();
    JLogFormattedOutput::splitFilterList("", parts);
    EXPECT_TRUE(parts.empty());

    JLightRegistryKey key;
    key.create(JREG_LOCAL_MACHINE, "SOFTWARE\\LogFormatTest\\Filters", JREG_KEY_ALL_ACCESS);
    key.writeString("FilterInclude", "*");
    key.writeString("FilterExclude", "x*");
    LineSink out(key, true);
    // "xyz" matches the include pattern "*" as well as the exclude pattern "x*", so this fixes
    // that an exclude match wins.
    EXPECT_FALSE(out.passesFilters("xyz"));
    EXPECT_TRUE(out.passesFilters("yz"));

    key.writeString("FilterInclude", "");
    // The constructor reads the filters from the key, so the changed include list is tested on a
    // newly built sink.
    LineSink none(key, true);
    EXPECT_FALSE(none.passesFilters("anything"));
    EXPECT_FALSE(none.passesFilters(""));
    JLightRegistryKey::deleteKey(JREG_LOCAL_MACHINE, "SOFTWARE\\LogFormatTest\\Filters");
}

TEST(LogFormat, WriteSelectsByLevelAndFilters) {
    LineSink out(0, "%m", true);
    EXPECT_EQ(out.getLevelMask(), JLogFormattedOutput::kDefaultLevelMask);
    // 0x1F00 has bits 8 to 12 set, one for each of the five levels from JLOG_INFO to
    // JLOG_CRITICAL.
    EXPECT_EQ(out.acceptedLevels(), 0x1F00u);
    // The last entries are written although the mask has no bit for 23 or -1: a level outside the
    // range the mask covers is not held back by it. A negative level must therefore be handled
    // before it is used as a shift count.
    const int written[] = {
        JLOG_INFO, JLOG_WARNING, JLOG_EXCEPTION, JLOG_ERROR, JLOG_CRITICAL, JLOG_TRACE_NETWORK, JLOG_TRACE_DRIVER, 23,
        -1};
    const int dropped[] = {JLOG_NOLOG, JLOG_FULLDEBUG, JLOG_DEBUG, JLOG_TRACE, JLOG_TRACE_STEP_BY_STEP};
    for (int level : written) out.write(sample(level, "w"));
    for (int level : dropped) out.write(sample(level, "d"));
    // Nine levels are expected to pass. Comparing the whole list catches a missing "w" as well as
    // a "d" that slipped through.
    EXPECT_EQ(out.lines, std::vector<std::string>(std::size(written), "w"));

    JLightRegistryKey key;
    key.create(JREG_LOCAL_MACHINE, "SOFTWARE\\LogFormatTest\\Select", JREG_KEY_ALL_ACCESS);
    key.writeString("FilterInclude", "cam*;disk*");
    key.writeString("FilterExclude", "*noise*");
    key.writeString("Format", "%m");
    LineSink filtered(key, true);
    // All four use an accepted level, so only the filters decide: "cam noise" matches cam* but is
    // excluded by *noise*, and "net down" matches no include pattern.
    for (const char* text : {"cam 1 up", "disk full", "cam noise", "net down"})
        filtered.write(sample(JLOG_ERROR, text));
    EXPECT_EQ(filtered.lines, (std::vector<std::string>{"cam 1 up", "disk full"}));
    JLightRegistryKey::deleteKey(JREG_LOCAL_MACHINE, "SOFTWARE\\LogFormatTest\\Select");
}

TEST(LogFormat, SettingsFromKey) {
    JLightRegistryKey key;
    key.create(JREG_LOCAL_MACHINE, "SOFTWARE\\LogFormatTest\\Levels", JREG_KEY_ALL_ACCESS);
    // The key exists but holds no values yet, so everything read from it must fall back to its
    // default.
    LineSink defaults(key, false);
    EXPECT_EQ(defaults.getLevelMask(), JLogFormattedOutput::kDefaultLevelMask);
    EXPECT_EQ(defaults.getFormat(), JLogFormattedOutput::kDefaultFormat);
    EXPECT_EQ(defaults.getIncludePatterns(), std::vector<std::string>{"*"});

    // The switches apply after the whole mask, each to its own bit.
    key.writeDword("WarnLevel", 0x800);
    key.writeDword("EnableLevelDebug", 1);
    key.writeDword("EnableLevelError", 0);
    // Any nonzero number switches the level on. The 7 sets this level's single bit and is not
    // taken as a mask.
    key.writeDword("EnableLevelActiveXCalls", 7);
    key.writeDword("EnableLevelException", 1);
    key.writeString("Format", "%w\\t%m\\n");
    LineSink configured(key, true);
    // Worked through: 0x800 is bit 11, which the error switch clears; debug adds bit 3, the
    // ActiveX calls bit 2 and exceptions bit 10, leaving 0x40C.
    EXPECT_EQ(configured.getLevelMask(), (1u << 3) | (1u << 2) | (1u << 10));
    // Escapes in the stored format are already resolved here, so getFormat() returns a real tab
    // and line break rather than the text in the registry.
    EXPECT_EQ(configured.getFormat(), "%w\t%m\r\n");
    configured.write(sample(JLOG_DEBUG, "d"));
    configured.write(sample(JLOG_ERROR, "e"));
    EXPECT_EQ(configured.lines, std::vector<std::string>{"DEBUG\td\r\n"});

    // A string stored where a number is expected must raise an error instead of counting as off.
    // JError is thrown as a pointer, so whoever catches it has to delete it.
    key.writeString("EnableLevelInfo", "not a number");
    bool thrown = false;
    try {
        LineSink wrongType(key, true);
    } catch (JError* e) {
        thrown = true;  // a value of the wrong type reaches the configuration
        delete e;
    }
    EXPECT_TRUE(thrown);
    JLightRegistryKey::deleteKey(JREG_LOCAL_MACHINE, "SOFTWARE\\LogFormatTest\\Levels");
}

// The time stamp of %d in the module's zone against GNU date under the same
// zone, in zones with and without summer time, on both sides of their
// changes, across leap days and years. The process's own zone (TZ) plays no
// part: it is the same for every row.
TEST(LogFormat, TimeTextsMatchGnuDate) {
    const char* zones[] = {"UTC", "Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "Asia/Kolkata"};
    // 951782400 is 29 February 2000, and 1711846799 and 1711846800 lie on either side of Berlin's
    // change to summer time, where local time jumps from 01:59:59 to 03:00:00. 4102444800 is the
    // start of 2100 in UTC, beyond the signed 32-bit range.
    const std::vector<long long> seconds = {0,          951782400,  1711846799, 1711846800,  1730595599,
                                            1730595600, 1704067199, 2147483647, 4102444800LL};
    ASSERT_NE(zt_test::shellOutput("date --version").find("GNU"), std::string::npos) << "GNU date is the reference";
    for (const char* zone : zones) {
        logtest::ModuleZone local(zone);
        const std::vector<std::string> reference = logtest::gnuDate(zone, seconds, "%m/%d/%Y %H:%M:%S");
        LineSink out(0, "%d", true);
        for (std::size_t i = 0; i < seconds.size(); ++i) {
            const long long s = seconds[i];
            // Derives a different fraction from each second, such as 799 for 1711846799. The 999
            // microseconds added below must be cut off, not rounded up, so that row ends in .799.
            const int millis = static_cast<int>(s % 1000);
            JLogMsg msg;
            msg.time = JTime(static_cast<std::uint64_t>(static_cast<std::uint64_t>(s + 11644473600LL) * 1000000ULL +
                                                        static_cast<std::uint64_t>(millis) * 1000ULL + 999ULL));
            char expect[40];
            std::snprintf(expect, sizeof expect, ".%03d", millis);
            EXPECT_EQ(out.formatMessage(msg), reference[i] + expect) << zone << " " << s;
        }
    }
}

// A registered output formats local times under the JLog lock while
// another thread selects zones, whose messages go to JLog: neither side may
// hold its own lock while it waits for the other's.
TEST(LogFormat, LocalTimesUnderTheLogLockBesideZoneChanges) {
    std::ifstream in(logtest::zoneArchivePath(), std::ios::binary);
    const std::string archive((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(archive.empty());
    const std::string before = zt_utils::getLocalTimeZone();

    // JLog holds this sink from addLogOutput() on, so its lines have to be read before
    // removeAllOutputs() is called below.
    auto* sink = new LineSink(1u << JLOG_ERROR | 1u << JLOG_INFO, "%d %m", true);
    JLog::removeAllOutputs();
    JLog::addLogOutput(sink);
    std::mutex m;
    std::condition_variable cv;
    int finished = 0;
    auto done = [&] {
        std::lock_guard<std::mutex> lock(m);
        ++finished;
        cv.notify_all();
    };
    std::thread selector([&] {
        // Alternating between two zones makes each call a real change of zone while the other
        // thread is formatting times.
        for (int i = 0; i < 300; ++i)
            zt_utils::setLocalTimeZone(i % 2 ? "Asia/Kolkata" : "America/New_York", archive.data(),
                                       static_cast<int>(archive.size()), nullptr);
        done();
    });
    std::thread logger([&] {
        for (int i = 0; i < 3000; ++i) JLog::log(JLOG_ERROR, "line %d", i);
        done();
    });
    bool finishedInTime;
    {
        std::unique_lock<std::mutex> lock(m);
        // The predicate is checked before waiting, so threads that finished earlier are not
        // missed.
        finishedInTime = cv.wait_for(lock, std::chrono::seconds(60), [&] { return finished == 2; });
    }
    // Threads stuck on each other's lock cannot be joined; end the run with
    // a clear cause rather than a hang.
    if (!finishedInTime) {
        std::fprintf(stderr, "log output and zone selection deadlocked\n");
        std::abort();
    }
    selector.join();
    logger.join();
    // Both threads are joined, so neither can still append. Messages from zone selection may be in
    // the sink too, so only lines with the logger's text count; the space before "line" comes from
    // the format "%d %m".
    std::size_t lines = 0;
    for (const std::string& line : sink->lines)
        if (line.find(" line ") != std::string::npos) ++lines;
    EXPECT_EQ(lines, 3000u);
    JLog::removeAllOutputs();
    // Puts back the zone that was selected before the test, or UTC if there was none, so that
    // later tests do not inherit one of the two used here.
    zt_utils::setLocalTimeZone(before.empty() ? "Etc/UTC" : before, archive.data(), static_cast<int>(archive.size()),
                               nullptr);
}

}  // namespace
