/*
 * Drives the event log through real files in temporary folders and checks what a reader gets back.
 * Each test reports events through a source handle, then reads them newest first through a
 * separate read handle and compares ids, types, strings and expanded message texts. The fixture
 * points the log and the registry at fresh folders through environment variables, so those must be
 * set before the first handle is opened. One test kills a forked writer in the middle of a record,
 * and the last one looks for a report in the systemd journal.
 */
#include "JEventLogger.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "JLog.h"
#include "jerror.h"
#include "jregistryw.h"
#include "jutf8codec.h"
#include "platform/registry_store.h"
#include "tests/support/child_process.h"
#include "tests/support/jlog_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/thrown_error.h"

namespace {

using Records = std::vector<std::unique_ptr<JEventLogRecord>>;

std::string narrow(const std::u16string& s) { return JUTF8Codec::wideToUtf8(s); }

class EventLog : public ::testing::Test {
protected:
    // The temporary folders are members, so they exist before this runs and are removed only after
    // TearDown. The registry store is reset once both variables point at them.
    void SetUp() override {
        ::setenv("ZT_EVENTLOG_DIR", store_.path().c_str(), 1);
        ::setenv("ZT_REGISTRY_DIR", registry_.path().c_str(), 1);
        zt_platform::reg_store_reset();
    }
    void TearDown() override {
        zt_platform::reg_store_reset();
        ::unsetenv("ZT_EVENTLOG_DIR");
    }

    // A limit of -1 reads the whole log, and null sources means no filter. The reader fills raw
    // pointers that the caller owns, so they are wrapped at once. The reader itself is gone when
    // this returns, so the records must answer later calls such as getMessage() without it.
    static Records read(const char* log, int limit, const std::vector<std::u16string>* sources = nullptr) {
        JEventLogger reader;
        std::vector<JEventLogRecord*> raw;
        reader.readRecords(raw, JUTF8Codec::utf8ToWide(log), sources, limit);
        EXPECT_EQ(reader.getMode(), JEventLogger::kRead);
        Records out;
        for (JEventLogRecord* r : raw) out.emplace_back(r);
        return out;
    }
    static std::vector<std::string> strings(const JEventLogRecord& r) {
        // The vector starts with an entry so that a getStrings() which appended instead of
        // replacing would show up as an extra "stale" string.
        std::vector<std::u16string> wide{u"stale"};
        r.getStrings(wide);
        std::vector<std::string> out;
        for (const auto& w : wide) out.push_back(narrow(w));
        return out;
    }
    // Registers the source under "Application" with a message table.
    void registerSource(const char* source, const std::string& table) {
        JSystemRegistryKey key;
        key.create(JREG_LOCAL_MACHINE,
                   (std::string("SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\") + source).c_str(),
                   JREG_KEY_ALL_ACCESS);
        // An empty table leaves the value absent, not empty, which is the case the message test
        // needs for its "Mute" source.
        if (!table.empty()) key.writeString("EventMessageFile", table.c_str());
    }

    zt_test::JLogCapture capture_{zt_test::JLogCapture::Start::kNow};
    zt_test::TempDir store_{"zt_eventlog"};
    zt_test::TempDir registry_{"zt_eventlog_reg"};
};

TEST_F(EventLog, EveryReportFormWritesItsTypeIdAndStrings) {
    JEventLogger log(JEventLogger::kSource, "Recorder", nullptr);
    // The null entry is deliberate: with a count of 2 it must be stored as an empty string, and
    // with a count of 1 it must not be reached.
    const char* two[] = {"first", nullptr};
    log.reportWarning(17, "disk %d full", 2);
    // A null format gives a record without strings, not one with a single empty string; row 18
    // below expects an empty list.
    log.reportWarning(18, nullptr);
    log.reportSuccess(1, "ok");
    log.reportSuccess(2, two, 2);
    log.reportInformation(3, "%s", "info");
    log.reportInformation(4, two, 1);
    log.reportError(5, "bad %u", 7u);
    log.reportError(6, two, 2);

    struct Row {
        unsigned id;
        unsigned type;
        std::vector<std::string> strings;
    };
    // The rows run in the reverse order of the reports, because reading starts at the newest
    // record. The types expected are 1 for errors, 2 for warnings, 4 for information and 0 for
    // success.
    const Row rows[] = {{6, 1, {"first", ""}}, {5, 1, {"bad 7"}}, {4, 4, {"first"}}, {3, 4, {"info"}},
                        {2, 0, {"first", ""}}, {1, 0, {"ok"}},    {18, 2, {}},       {17, 2, {"disk 2 full"}}};
    const Records got = read("Application", -1);
    ASSERT_EQ(got.size(), std::size(rows));
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(rows[i].id);
        EXPECT_EQ(got[i]->getEventId(), rows[i].id);
        EXPECT_EQ(got[i]->getEventType(), rows[i].type);
        EXPECT_EQ(got[i]->getCategory(), 0);
        EXPECT_EQ(narrow(got[i]->getSourceName()), "Recorder");
        EXPECT_EQ(strings(*got[i]), rows[i].strings);
        EXPECT_EQ(narrow(got[i]->getLogName()), "Application");
    }
}

TEST_F(EventLog, FormattedTextIsCutAt2047Bytes) {
    JEventLogger log(JEventLogger::kSource, "Recorder", nullptr);
    // The text is longer than the formatted limit, so the record must still be written, with its
    // first 2047 characters and the other 953 dropped.
    const std::string text(3000, 'x');
    log.reportError(9, "%s", text.c_str());
    const Records got = read("Application", -1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(strings(*got[0]), std::vector<std::string>{text.substr(0, 2047)});
}

TEST_F(EventLog, LimitCountsEveryExaminedRecordAndTheSourceFilterKeepsOnlyItsOwn) {
    JEventLogger a(JEventLogger::kSource, "A", nullptr);
    JEventLogger b(JEventLogger::kSource, "B", nullptr);
    // Odd ids go to A and even ids to B, so the newest record, 6, is B's and a filter on A has to
    // pass over it.
    for (unsigned id = 1; id <= 6; ++id) (id % 2 ? a : b).reportInformation(id, nullptr);

    auto ids = [](const Records& rs) {
        std::vector<unsigned> out;
        for (const auto& r : rs) out.push_back(r->getEventId());
        return out;
    };
    EXPECT_EQ(ids(read("Application", 0)), std::vector<unsigned>{});
    EXPECT_EQ(ids(read("Application", 1)), std::vector<unsigned>{6});
    EXPECT_EQ(ids(read("Application", 4)), (std::vector<unsigned>{6, 5, 4, 3}));
    EXPECT_EQ(ids(read("Application", -1)), (std::vector<unsigned>{6, 5, 4, 3, 2, 1}));
    const std::vector<std::u16string> onlyA{u"A"};
    // Three records examined (6, 5, 4): one of them is A's.
    EXPECT_EQ(ids(read("Application", 3, &onlyA)), std::vector<unsigned>{5});
    EXPECT_EQ(ids(read("Application", -1, &onlyA)), (std::vector<unsigned>{5, 3, 1}));
    EXPECT_TRUE(read("System", -1).empty()) << "a log nobody wrote reads as empty";
}

TEST_F(EventLog, MessagesComeFromTheSourcesTableWithAtMostSixteenInserts) {
    ::setenv("ZT_EVENTLOG_TABLES", store_.path().c_str(), 1);
    // The table covers the syntax the reader accepts: a comment after a semicolon, ids in
    // hexadecimal (0x11 is the 17 reported below) or decimal, a backslash that joins the next
    // line, %n for a line end and %% for a percent sign.
    store_.write("recorder.msg",
                 "; the recorder's messages\n"
                 "0x11 Disk %1 of %2 is full.%n\n"
                 "20 %1 %16 %17 100%%\n"
                 "21 split \\\n"
                 "line %1\n");
    // The registry value holds a variable between percent signs, so finding the table depends on
    // that variable being expanded when a message is looked up.
    registerSource("Recorder", "%ZT_EVENTLOG_TABLES%/recorder.msg");
    registerSource("Mute", "");

    JEventLogger log(JEventLogger::kSource, "Recorder", nullptr);
    const char* two[] = {"3", "4"};
    log.reportError(17, two, 2);
    std::vector<std::string> many;
    for (int i = 1; i <= 18; ++i) many.push_back("s" + std::to_string(i));
    // The pointers are taken only after every string is in place, since growing the vector of
    // strings could move them and leave earlier pointers dangling.
    std::vector<const char*> manyPointers;
    for (const auto& s : many) manyPointers.push_back(s.c_str());
    log.reportError(20, manyPointers.data(), static_cast<std::uint16_t>(manyPointers.size()));
    log.reportError(21, two, 1);
    log.reportError(99, two, 1);
    JEventLogger mute(JEventLogger::kSource, "Mute", nullptr);
    mute.reportError(17, two, 2);

    zt_test::JLogCapture& capture = capture_;
    // Clearing here leaves only what reading and message lookup log, so the count of one below
    // belongs to the "Mute" record.
    capture.clear();
    const Records got = read("Application", -1);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(narrow(got[0]->getMessage()), "") << "no EventMessageFile value";
    EXPECT_EQ(capture.containing("EventMessageFile").size(), 1u);
    // The flag stays false if nothing matched, so a missing log line fails this check as well as a
    // wrong level does.
    bool atException = false;
    for (const JLogMsg& m : capture.containing("EventMessageFile")) atException = m.level == JLOG_EXCEPTION;
    EXPECT_TRUE(atException);
    EXPECT_EQ(narrow(got[1]->getMessage()), "") << "an id the table lacks";
    EXPECT_EQ(narrow(got[2]->getMessage()), "split line 3");
    // Of the 18 strings only inserts up to %16 are replaced: %1 gives s1, %16 gives s16, and %17
    // stays in the text as written although a string 17 exists.
    EXPECT_EQ(narrow(got[3]->getMessage()), "s1 s16 %17 100%");
    EXPECT_EQ(strings(*got[3]).size(), 18u) << "the record keeps every string";
    EXPECT_EQ(narrow(got[4]->getMessage()), "Disk 3 of 4 is full.\r\n");
    ::unsetenv("ZT_EVENTLOG_TABLES");
}

TEST_F(EventLog, OpenCloseAndTheirFailures) {
    JEventLogger log;
    EXPECT_EQ(log.getMode(), JEventLogger::kClosed);
    log.open(JEventLogger::kSource, "Recorder", "");
    EXPECT_EQ(log.getMode(), JEventLogger::kSource);
    log.close();
    EXPECT_EQ(log.getMode(), JEventLogger::kClosed);
    // Closing a closed log must do nothing.
    log.close();
    log.open(2, "Recorder", nullptr);
    EXPECT_EQ(log.getMode(), JEventLogger::kClosed) << "a mode the log does not have opens nothing";

    // Returns the failing function's name and code, or "none" and 0 when nothing was thrown or the
    // error is not a JSysError, so a missing failure shows up as a plain mismatch.
    auto sysError = [](auto f) {
        std::unique_ptr<JError> e = zt_test::thrown(f);
        auto* s = dynamic_cast<JSysError*>(e.get());
        return s ? std::make_pair(std::string(s->getFunction()), s->getCode())
                 : std::make_pair(std::string("none"), 0u);
    };
    EXPECT_EQ(sysError([&] { log.reportError(1, "x"); }), std::make_pair(std::string("ReportEventW"), 6u));
    log.open(JEventLogger::kRead, "Application", nullptr);
    // A log opened for reading refuses reports in the same way as a closed one.
    EXPECT_EQ(sysError([&] { log.reportError(1, "x"); }), std::make_pair(std::string("ReportEventW"), 6u));
    EXPECT_EQ(sysError([&] { log.open(JEventLogger::kSource, "Recorder", "elsewhere"); }),
              std::make_pair(std::string("RegisterEventSourceW"), 1722u));
    // A log name that contains a path is refused instead of being turned into a file name outside
    // the log folder.
    EXPECT_EQ(sysError([&] { log.open(JEventLogger::kRead, "../escape", nullptr); }),
              std::make_pair(std::string("OpenEventLogW"), 87u));
}

// SIGKILL cannot be caught, so no destructor or clean-up runs and the file stays exactly as the
// interrupted write left it.
void dieMidWrite(std::size_t, std::size_t) { ::raise(SIGKILL); }

TEST_F(EventLog, ARecordTornByAKilledWriterIsSkippedAndCutOffByTheNextWriter) {
    {
        // The block closes this log before the fork, so the child opens a handle of its own
        // instead of inheriting this one.
        JEventLogger log(JEventLogger::kSource, "Recorder", nullptr);
        log.reportInformation(1, "whole");
        log.reportInformation(2, "whole too");
    }
    const std::string file = store_.file("Application.evt");
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The hook is set after the fork and so exists only in the child's memory; the parent's
        // later report runs to its end.
        zt_platform::setEventLogWriteHook(dieMidWrite);
        JEventLogger log(JEventLogger::kSource, "Recorder", nullptr);
        log.reportInformation(3, "torn");
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // If the hook were not called, the child would leave through _exit(0) and the test would stop
    // here.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer died mid-write";
    struct stat torn {};
    ASSERT_EQ(::stat(file.c_str(), &torn), 0);
    // Without this growth there would be no torn record, and the reads below would prove nothing.
    ASSERT_GT(torn.st_size, before.st_size) << "half a record was left behind";

    Records got = read("Application", -1);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]->getEventId(), 2u);
    EXPECT_EQ(got[1]->getEventId(), 1u);

    // The new record must be readable behind the two whole ones, so the torn bytes between them
    // have to go before it is appended.
    JEventLogger log(JEventLogger::kSource, "Recorder", nullptr);
    log.reportInformation(4, "after");
    got = read("Application", -1);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0]->getEventId(), 4u);
    EXPECT_EQ(strings(*got[0]), std::vector<std::string>{"after"});
}

TEST_F(EventLog, ReportsReachTheSystemJournal) {
    if (::access("/run/systemd/journal/socket", F_OK) != 0)
        GTEST_SKIP() << "no systemd journal on this machine (no /run/systemd/journal/socket)";
    // The process id in the source name keeps an entry from an earlier run from being taken for
    // this one.
    const std::string tag = "zt-eventlog-" + std::to_string(::getpid());
    JEventLogger log(JEventLogger::kSource, tag.c_str(), nullptr);
    log.reportWarning(42, "journal check");
    bool seen = false;
    // The journal stores entries asynchronously, so the search is repeated up to 50 times with a
    // pause of 100 ms after each miss.
    for (int i = 0; i < 50 && !seen; ++i) {
        const zt_test::ProgramResult r = zt_test::runTool("journalctl", {"--no-pager", "-q", "-n", "200", "-o", "cat"},
                                                          "", std::chrono::seconds(30));
        seen = r.out.find(tag + ": event 42: journal check") != std::string::npos;
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(seen);
}

}  // namespace
