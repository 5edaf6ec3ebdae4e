// The log listing against the recording application's stand-in: what it
// prints for the totals the application reports, a slow application, one
// that never answers, and a recorder whose configuration objects are missing.
#include "app_double.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

// The listing as the web server's CGI handler starts it: no arguments, no
// environment of the test's.
zt_test::ProgramResult run_log(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    zt_test::ProgramRun run;
    run.program = ZT_PROGRAM_CGI_LOG;
    run.cleanEnvironment = true;
    run.timeout = timeout;
    return zt_test::runProgram(run);
}

const recapp_log_entry kLog[] = {
    {"2026/12/01 08:00:00", "Power on"},
    {"2026/12/01 08:05:10", "Video loss CH3\n"},
    {"2026/12/01 09:00:00", "Disk full"},
};

class LogTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(app.create_config(), 0); }
    void TearDown() override { app.remove_config(); }

    zt_test::ProgramResult run_with(int count, int delay_ms) {
        recapp_config cfg;
        recapp_default_config(&cfg);
        cfg.log = kLog;
        cfg.log_count = count;
        cfg.delay_ms[RECAPP_LOG_FETCH] = delay_ms;
        EXPECT_EQ(app.start(cfg), 0);
        zt_test::ProgramResult r = run_log(std::chrono::seconds(120));
        app.halt();
        return r;
    }

    app_double app;
};

TEST_F(LogTest, ListsWhatTheApplicationReports) {
    const std::string three =
        "total:3\n\n"
        "1. 2026/12/01 08:00:00 Power on"
        "2. 2026/12/01 08:05:10 Video loss CH3\n"
        "3. 2026/12/01 09:00:00 Disk full";
    const struct {
        int count;
        int delay_ms;
        std::string out;
    } cases[] = {
        {0, 0, "total:0\n\n"},
        {3, 0, three},
        {-4, 0, "total:-4\n\n"},
        // Answers that take far longer than the first look at the window.
        {3, 120, three},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "count " << c.count << " delay " << c.delay_ms);
        zt_test::ProgramResult r = run_with(c.count, c.delay_ms);
        EXPECT_TRUE(r.exitedWith(0)) << r.describe();
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(LogTest, NoAnswerIsAFailureNotAnEmptyLog) {
    zt_test::ProgramResult r = run_with(3, RECAPP_NEVER);
    EXPECT_FALSE(r.exitedWith(0));
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("no answer from the recording application"), std::string::npos) << r.err;
}

TEST_F(LogTest, TextsThatFillTheirFieldsArePrintedBounded) {
    // An application that leaves no terminator in the texts; the window is
    // the last record of the segment, so nothing after it may be read.
    std::thread answerer([this] {
        msgbuf m;
        int waited = 0;
        while (try_get_msg(app.msgid, &m, MSG_LOG_FETCH) < 0) {
            if (waited++ > 30000) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (down(app.semid, 0) != 0) return;
        cfg_log_info& w = app.shm->log_info;
        w.total = 1;
        memset(w.log_time, 'T', sizeof w.log_time);
        memset(w.log_msg, 'M', sizeof w.log_msg);
        up(app.semid, 0);
    });
    zt_test::ProgramResult r = run_log();
    answerer.join();
    EXPECT_TRUE(r.exitedWith(0)) << r.describe();
    EXPECT_EQ(r.out, "total:1\n\n1. " + std::string(30, 'T') + " " + std::string(256, 'M'));
}

TEST(LogAttach, MissingConfigurationObjects) {
    zt_test::ProgramResult r = run_log();
    EXPECT_TRUE(r.exitedWith(255)) << r.describe();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("loc.c ---- Create message queue failed.: ", 0), 0u) << r.err;
}

}  // namespace
