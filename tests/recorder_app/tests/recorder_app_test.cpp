// The stand-in runs as its own process; the tests meet it only through the
// configuration segment, its lock and its queue, as the web side does.
#include "tests/recorder_app/recorder_app.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

// The stand-in program, started with arguments, its standard output read
// as it comes.
class StandIn {
public:
    // Returns once "ready" has been printed, which happens after recapp_open succeeded. From then
    // on a test can attach the search and disk-analysis segments. False means the program did not
    // start or stayed silent for 30 s.
    bool start(const std::vector<std::string>& args) {
        zt_test::ProgramRun run;
        run.program = ZT_PROGRAM_RECORDER_APP;
        run.args = args;
        m_child = std::make_unique<zt_test::ChildProcess>(run);
        return m_child->started() && wait_line("ready", 30000);
    }

    // Waits until a line containing needle has been written.
    bool wait_line(const std::string& needle, int timeout_ms) {
        return m_child &&
               m_child->waitFor([&](const std::string& out) { return out.find(needle) != std::string::npos; },
                                std::chrono::milliseconds(timeout_ms));
    }

    std::string text() { return m_child ? m_child->outputSoFar() : std::string(); }

    // Waits for the program to end by itself: how it ended.
    zt_test::ProgramResult wait_exit(int timeout_ms) {
        // Needs a program that was started. The child is dropped afterwards, so the stop() that
        // TearDown still calls finds nothing to do.
        zt_test::ProgramResult r = m_child->wait(std::chrono::milliseconds(timeout_ms));
        m_child.reset();
        return r;
    }

    // SIGTERM, then how it ended.
    void stop() {
        // TearDown calls this after each fixture test, including one that failed before start() or
        // has already used wait_exit().
        if (!m_child) return;
        m_child->signal(SIGTERM);
        m_child->wait(std::chrono::seconds(30));
        m_child.reset();
    }

private:
    std::unique_ptr<zt_test::ChildProcess> m_child;
};

// The configuration objects as the configuration service makes them.
class RecorderAppTest : public testing::Test {
protected:
    // The program is started without --create in these tests, so the queue, segment and semaphore
    // must exist first. Zeroing the segment lets a test expect 0 in fields that a request should
    // leave alone.
    void SetUp() override {
        msg = create_msg(CFG_IPC_KEY);
        ASSERT_GE(msg, 0);
        ASSERT_GE(create_shm(CFG_IPC_KEY, CFG_SHM_SIZE), 0);
        sem = create_sem(CFG_IPC_KEY, 1);
        ASSERT_GE(sem, 0);
        shm = static_cast<cfg_shm*>(get_shm_ptr(CFG_IPC_KEY));
        ASSERT_NE(shm, nullptr);
        memset(shm, 0, CFG_SHM_SIZE);
    }
    void TearDown() override {
        // The program ends before its objects are removed. In the other order it would notice the
        // missing queue and leave by its error path.
        app.stop();
        detach_shm(shm);
        remove_msg(CFG_IPC_KEY);
        remove_shm(CFG_IPC_KEY);
        remove_sem(CFG_IPC_KEY);
    }

    // Copies the block under the lock, so that the fields a test compares belong to the same
    // moment.
    cfg_rt_update_data rt_block() {
        cfg_rt_update_data rt;
        down(sem, 0);
        memcpy(&rt, &shm->rt_update, sizeof rt);
        up(sem, 0);
        return rt;
    }

    // A DHCP hand-shake as a page runs it: ask, post, poll every 100 ms.
    // The number of polls until the answer, or -1 after max_polls.
    int dhcp_handshake(long type, int max_polls) {
        // Query and release have separate status bytes in the same block. Picking the right offset
        // here lets one hand-shake serve both.
        const size_t flag = type == MSG_DHCP_QUERY ? offsetof(cfg_rt_update_data, ip_status)
                                                   : offsetof(cfg_rt_update_data, release_date_status);
        volatile uint8_t* status = CFG_MEMBER_ADDR(shm, cfg_shm, rt_update) + flag;
        // The flag goes to "asked" before the message is posted. The other way round, a quick
        // answer could be overwritten by "asked" and the poll would never see it.
        down(sem, 0);
        *status = RT_STATUS_ASKED;
        up(sem, 0);
        if (put_msg(msg, type) != 0) return -1;
        for (int i = 0; i < max_polls; ++i) {
            // A return of 0 means that the answer was there at the first look. With max_polls 10
            // the wait lasts about one second before -1.
            if (*status == RT_STATUS_ANSWERED) return i;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return -1;
    }

    // One log fetch, waiting (generously) for the answer.
    cfg_log_info fetch_log(int32_t index) {
        cfg_log_info w;
        memset(&w, 0, sizeof w);
        w.index = index;
        // -7 is a total that no log can have, so a different value shows that the answer has
        // arrived. After 500 looks, 5 ms apart, the block is returned with -7 still in it and the
        // caller's check of the total fails.
        w.total = -7;
        down(sem, 0);
        memcpy(&shm->log_info, &w, sizeof w);
        up(sem, 0);
        put_msg(msg, MSG_LOG_FETCH);
        for (int i = 0; i < 500; ++i) {
            down(sem, 0);
            memcpy(&w, &shm->log_info, sizeof w);
            up(sem, 0);
            if (w.total != -7) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return w;
    }

    StandIn app;
    cfg_shm* shm = nullptr;
    int sem = -1;
    int msg = -1;
};

}  // namespace

// The address comes from --ip and the mask, gateway and lease from the defaults: 0xC0A80101 is
// 192.168.1.1. The release flag staying 0 shows that a query does not touch the other hand-shake.
TEST_F(RecorderAppTest, DhcpQueryIsAnsweredWithTheLeaseWithinTenPolls) {
    ASSERT_TRUE(app.start({"--ip", "10.20.30.40"})) << app.text();
    ASSERT_GE(dhcp_handshake(MSG_DHCP_QUERY, 10), 0) << app.text();
    cfg_rt_update_data rt = rt_block();
    EXPECT_EQ(uint32_t{rt.ip_addr}, 0x0A141E28u);
    EXPECT_EQ(uint32_t{rt.subnet_mask}, 0xFFFFFF00u);
    EXPECT_EQ(uint32_t{rt.gateway}, 0xC0A80101u);
    EXPECT_EQ(uint32_t{rt.dhcp_lease_exp}, 86400u);
    EXPECT_EQ(rt.release_date_status, 0);
}

// The reverse of the query test: the release date is filled in, while the query's flag and the
// address keep the zeros from SetUp.
TEST_F(RecorderAppTest, DhcpReleaseSetsItsOwnFlag) {
    ASSERT_TRUE(app.start({}));
    ASSERT_GE(dhcp_handshake(MSG_DHCP_RELEASE, 10), 0) << app.text();
    cfg_rt_update_data rt = rt_block();
    EXPECT_EQ(uint32_t{rt.dhcp_update_date}, 1700000000u);
    EXPECT_EQ(rt.ip_status, 0);
    EXPECT_EQ(uint32_t{rt.ip_addr}, 0u);
}

TEST_F(RecorderAppTest, AnswerWaitsForTheConfiguredDelay) {
    ASSERT_TRUE(app.start({"--dhcp-delay", "400"}));
    // The clock starts before the request is posted, so the measured time covers the whole delay
    // and extra scheduling time can only lengthen it. The 100 polls leave about 10 s for the
    // answer.
    auto t0 = clock_type::now();
    ASSERT_GE(dhcp_handshake(MSG_DHCP_QUERY, 100), 0) << app.text();
    EXPECT_GE(clock_type::now() - t0, std::chrono::milliseconds(400));
}

TEST_F(RecorderAppTest, NeverAnsweringLeavesTheHandshakeOpen) {
    ASSERT_TRUE(app.start({"--dhcp-delay", "never"}));
    // Twelve polls are about 1.2 s, longer than the ten that the answered cases allow. The checks
    // below tell "taken and ignored" from "not taken": the flag is still "asked", yet no query is
    // left in the queue.
    EXPECT_EQ(dhcp_handshake(MSG_DHCP_QUERY, 12), -1);
    EXPECT_TRUE(app.wait_line("ignored 0x300a", 5000)) << app.text();
    EXPECT_EQ(rt_block().ip_status, RT_STATUS_ASKED);
    EXPECT_EQ(peek_msg(msg, MSG_DHCP_QUERY), 0);
}

TEST_F(RecorderAppTest, ClockRequestCarriesTheNewTime) {
    ASSERT_TRUE(app.start({}));
    down(sem, 0);
    // The message itself carries no time, so the new clock value must be in the segment before
    // MSG_SET_TIME is posted.
    cfg_store_u32(CFG_MEMBER_ADDR(shm, cfg_shm, rt_update) + offsetof(cfg_rt_update_data, cur_ts), 1234567890u);
    up(sem, 0);
    ASSERT_EQ(put_msg(msg, MSG_SET_TIME), 0);
    EXPECT_TRUE(app.wait_line("answered 0x300d 0 cur_ts=1234567890", 10000)) << app.text();
}

TEST_F(RecorderAppTest, LogFetchAnswersTheEntryAskedFor) {
    // Indexes count from 0, so 1 is the second --log option. Index 2 lies past the end: the total
    // still says 2, but both texts come back empty.
    ASSERT_TRUE(app.start({"--log", "2026-12-01 08:00:00|Power up", "--log", "2026-12-01 08:05:10|Alarm 3"}));
    cfg_log_info w = fetch_log(1);
    EXPECT_EQ(int32_t{w.total}, 2);
    EXPECT_STREQ(w.log_time, "2026-12-01 08:05:10");
    EXPECT_STREQ(w.log_msg, "Alarm 3");
    w = fetch_log(0);
    EXPECT_STREQ(w.log_msg, "Power up");
    w = fetch_log(2);
    EXPECT_EQ(int32_t{w.total}, 2);
    EXPECT_STREQ(w.log_msg, "");
    EXPECT_STREQ(w.log_time, "");
}

TEST_F(RecorderAppTest, ServiceMessagesStayQueuedForTheWorkLoop) {
    ASSERT_TRUE(app.start({}));
    ASSERT_EQ(put_msg(msg, MSG_CFG_ALARM), 0);
    ASSERT_EQ(put_msg(msg, MSG_SRV_EXIT), 0);
    ASSERT_EQ(put_msg(msg, MSG_FW_UPLOAD), 0);
    // The completed DHCP round proves that the program has worked on the queue while the three
    // service messages were waiting in it. Without it, finding them afterwards would prove
    // nothing.
    ASSERT_GE(dhcp_handshake(MSG_DHCP_QUERY, 10), 0) << app.text();
    msgbuf m;
    // The messages must come out in the order they were posted, which also shows that none was
    // taken and put back behind another.
    ASSERT_EQ(get_msg(msg, &m, 0), 1);
    EXPECT_EQ(m.mtype, MSG_CFG_ALARM);
    ASSERT_EQ(get_msg(msg, &m, 0), 1);
    EXPECT_EQ(m.mtype, MSG_SRV_EXIT);
    ASSERT_EQ(get_msg(msg, &m, 0), 1);
    EXPECT_EQ(m.mtype, MSG_FW_UPLOAD);
}

TEST_F(RecorderAppTest, SearchFillsTheSlotNamedByTheTextByte) {
    ASSERT_TRUE(app.start({"--results", "5"}));
    int sch_sem = get_sem(SCH_IPC_KEY);
    ASSERT_GE(sch_sem, 0);
    auto* list = static_cast<sch_list*>(get_shm_ptr(SCH_IPC_KEY));
    ASSERT_NE(list, nullptr);
    sch_shm& slot = list->slots[2];
    down(sch_sem, 0);
    // A non-zero web_user marks the slot as owned. Slot 3, used further down, keeps web_user 0 and
    // its search is refused.
    slot.web_user = 9;
    slot.camera_map = 0x5;
    slot.filters.starttime = 1000;
    // A fresh access time keeps the slot from being freed as idle while the test is using it.
    slot.sch_access_ts = static_cast<uint32_t>(time(nullptr));
    up(sch_sem, 0);
    ASSERT_EQ(put_msg_text(msg, MSG_SCH_START, 2), 0);
    ASSERT_TRUE(app.wait_line("answered 0x1 2", 10000)) << app.text();
    down(sch_sem, 0);
    EXPECT_EQ(slot.sch_end, 1);
    EXPECT_EQ(uint32_t{slot.sch_result_num}, 5u);
    // The fifth result is expected 240 s after the filter's start time, 1000 + 240, and with the
    // camera map the client asked for. The check of slot 1 shows that a neighbour of the named
    // slot was not filled.
    EXPECT_EQ(uint32_t{slot.results[4].start_time}, 1240u);
    EXPECT_EQ(uint32_t{slot.results[4].camera_map}, 0x5u);
    EXPECT_EQ(uint32_t{list->slots[1].sch_result_num}, 0u);
    up(sch_sem, 0);

    ASSERT_EQ(put_msg_text(msg, MSG_SCH_CANCEL, 2), 0);
    ASSERT_TRUE(app.wait_line("answered 0x3 2", 10000)) << app.text();
    EXPECT_EQ(slot.sch_stop, 1);

    // A slot that no client owns is not searched.
    ASSERT_EQ(put_msg_text(msg, MSG_SCH_START, 3), 0);
    EXPECT_TRUE(app.wait_line("refused 0x1 3", 10000)) << app.text();
    detach_shm(list);
}

TEST_F(RecorderAppTest, DiskMapSetsBothDoneFlags) {
    ASSERT_TRUE(app.start({}));
    int da_sem = get_sem(DA_IPC_KEY);
    ASSERT_GE(da_sem, 0);
    auto* list = static_cast<da_list*>(get_shm_ptr(DA_IPC_KEY));
    ASSERT_NE(list, nullptr);
    da_shm& slot = list->slots[1];
    down(da_sem, 0);
    slot.conn_id = 5;
    slot.access_ts = static_cast<uint32_t>(time(nullptr));
    up(da_sem, 0);
    // The zoom level travels in the message type and the slot number in the text byte. The 3 added
    // here is the level expected back in da_map, and the 1 selects slots[1].
    ASSERT_EQ(put_msg_text(msg, MSG_DA_MAP + 2 + 3, 1), 0);  // zoom 3
    bool done = false;
    // Looks up to 500 times, 20 ms apart, for about 10 s. The lock is released between looks,
    // since the program needs it to set the flags.
    for (int i = 0; i < 500 && !done; ++i) {
        down(da_sem, 0);
        done = slot.da_op_started == 1 && slot.da_op_done == 1;
        up(da_sem, 0);
        if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(done) << app.text();
    EXPECT_EQ(slot.da_map.level, 3);
    EXPECT_EQ(uint32_t{slot.da_map.max_blocks}, 36000u);
    // Reads entry 36 of the block table, 144 bytes in at 4 bytes each. It is expected to equal
    // max_blocks.
    EXPECT_EQ(cfg_load_u32(CFG_MEMBER_ADDR(&slot.da_map, phy_disk_map, logical_block) + 4 * 36), 36000u);
    detach_shm(list);
}

TEST_F(RecorderAppTest, EndsWhenTheQueueIsRemoved) {
    ASSERT_TRUE(app.start({}));
    ASSERT_EQ(remove_msg(CFG_IPC_KEY), 0);
    // recapp_run returns -1 once the queue is gone, and main turns that into exit status 1. No
    // signal is sent here, so the program has to notice by itself.
    zt_test::ProgramResult r = app.wait_exit(20000);
    EXPECT_TRUE(r.exitedWith(1)) << r.describe();
}

// Runs in the test's own process without the fixture, so create_config makes the configuration
// objects that SetUp would otherwise provide.
TEST(RecorderAppInProcess, DispatchTakesOnlyTheApplicationsTypes) {
    recapp_config cfg;
    recapp_default_config(&cfg);
    cfg.create_config = true;
    recapp app;
    ASSERT_EQ(recapp_open(&app, &cfg), 0);
    msgbuf m;
    memset(&m, 0, sizeof m);
    // The work loop's own types must give 0 and stay with the caller. The DHCP query after them
    // gives 1 and is answered within the call, because the default delay is 0.
    for (long type : {long(MSG_SRV_EXIT), long(MSG_CFG_ALARM), long(MSG_FW_UPLOAD)}) {
        m.mtype = type;
        EXPECT_EQ(recapp_dispatch(&app, &m), 0) << type;
    }
    m.mtype = MSG_DHCP_QUERY;
    EXPECT_EQ(recapp_dispatch(&app, &m), 1);
    EXPECT_EQ(app.shm->rt_update.ip_status, RT_STATUS_ANSWERED);
    EXPECT_EQ(app.answered[RECAPP_DHCP_QUERY], 1u);
    recapp_close(&app);
    // recapp_close removes the search objects, so their semaphore can no longer be found. The
    // configuration objects outlive it and are removed by the test.
    EXPECT_EQ(get_sem(SCH_IPC_KEY), -1);
    remove_msg(CFG_IPC_KEY);
    remove_shm(CFG_IPC_KEY);
    remove_sem(CFG_IPC_KEY);
}
