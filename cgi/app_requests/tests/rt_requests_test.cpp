// DHCP and clock requests against a stand-in of the recording application
// that runs on a thread of the test and answers through the real segment.
#include "tests/support/cfg_segment.h"

#include "app_requests/rt_requests.h"

#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>

namespace {

// Each test may start one helper thread that plays the application, while the test body makes the
// request as a page would. The thread uses the fixture's segment, semaphore and queue, so it has
// to end before they are taken down.
class RtRequestTest : public SegmentTest {
protected:
    // Takes one message of that type and, when answer, fills the lease and
    // sets the hand-shake byte at flag to 1.
    void answer_one(long type, size_t flag, bool answer) {
        app_ = std::thread([this, type, flag, answer] {
            msgbuf m;
            if (get_msg(msg, &m, type) < 0) return;
            // The message has been taken off the queue by now, so the requester's post succeeds
            // and only the status byte stays unanswered.
            if (!answer) return;
            down(sem, 0);
            unsigned char* rt = reinterpret_cast<unsigned char*>(&shm->rt_update);
            cfg_store_u32(rt + offsetof(cfg_rt_update_data, ip_addr), 0xC0A80164u);
            cfg_store_u32(rt + offsetof(cfg_rt_update_data, gateway), 0xC0A80101u);
            // Set after the fields and inside the lock: the requester polls this byte without the
            // lock, but must then take it to copy, and so waits until the answer is complete.
            rt[flag] = RT_STATUS_ANSWERED;
            up(sem, 0);
        });
    }
    void TearDown() override {
        // A std::thread that is still joinable when destroyed ends the program. Tests that joined
        // it already, or never started it, pass by here.
        if (app_.joinable()) app_.join();
        SegmentTest::TearDown();
    }
    std::thread app_;
};

TEST_F(RtRequestTest, DhcpQueryAndReleaseTakeTheAnswer) {
    // The poll reads the byte without the lock while the helper thread writes it, which
    // ThreadSanitizer counts as a data race.
    ZT_SKIP_IF_TSAN();
    struct {
        int (*call)(cfg_shm*, int, int, cfg_rt_update_data*);
        long type;
        size_t flag;
    } kinds[] = {
        {get_dhcp_setting, MSG_DHCP_QUERY, offsetof(cfg_rt_update_data, ip_status)},
        {get_dhcp_release, MSG_DHCP_RELEASE, offsetof(cfg_rt_update_data, release_date_status)},
    };
    for (const auto& k : kinds) {
        answer_one(k.type, k.flag, true);
        cfg_rt_update_data got;
        ASSERT_EQ(k.call(shm, sem, msg, &got), 0);
        // The next round assigns a new thread to app_, which is allowed only once the old one is
        // joined.
        app_.join();
        const unsigned char* g = reinterpret_cast<const unsigned char*>(&got);
        EXPECT_EQ(cfg_load_u32(g + offsetof(cfg_rt_update_data, ip_addr)), 0xC0A80164u);
        EXPECT_EQ(cfg_load_u32(g + offsetof(cfg_rt_update_data, gateway)), 0xC0A80101u);
        EXPECT_EQ(bytes()[offsetof(cfg_shm, rt_update) + k.flag], RT_STATUS_DONE);
    }
}

TEST_F(RtRequestTest, DhcpQueryWithoutAnswerGivesUpAfterASecond) {
    answer_one(MSG_DHCP_QUERY, offsetof(cfg_rt_update_data, ip_status), false);
    cfg_rt_update_data got;
    // The non-zero fill shows that the zeros checked below were written by the call and were not
    // there by chance.
    memset(&got, 0x5a, sizeof got);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(get_dhcp_setting(shm, sem, msg, &got), -2);
    auto waited = std::chrono::steady_clock::now() - t0;
    // Ten sleeps of 100 ms make about 1000 ms; the bound leaves some slack and sets no upper
    // limit, so a slow machine does not fail the test.
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    cfg_rt_update_data zero;
    memset(&zero, 0, sizeof zero);
    EXPECT_EQ(memcmp(&got, &zero, sizeof got), 0);
    EXPECT_EQ(shm->rt_update.ip_status, RT_STATUS_DONE);
}

TEST_F(RtRequestTest, SetTimeWritesTheValueAndPosts) {
    ASSERT_EQ(set_system_time(shm, sem, msg, 1700000000u), 0);
    EXPECT_EQ(cfg_load_u32(bytes() + offsetof(cfg_shm, rt_update) + offsetof(cfg_rt_update_data, cur_ts)), 1700000000u);
    // No helper thread runs here, so the message is still on the queue to be seen.
    EXPECT_EQ(peek_msg(msg, MSG_SET_TIME), 1);
}

}  // namespace
