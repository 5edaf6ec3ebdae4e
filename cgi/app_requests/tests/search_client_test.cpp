// Search and disk-analysis slots in segments made by the test, as the
// recording application makes them, with the configuration queue between.
#include "tests/support/cfg_segment.h"

#include "app_requests/search_client.h"

#include <cstring>
#include <memory>
#include <thread>

namespace {

// The fixture adds the two slot segments, each with its own one-lock semaphore set, to the base
// fixture's queue. The tests work through the client functions and look straight into sch and da
// to see what these left behind.
class SlotTest : public SegmentTest {
protected:
    void SetUp() override {
        SegmentTest::SetUp();
        ASSERT_GE(create_shm(SCH_IPC_KEY, sizeof(sch_list)), 0);
        ASSERT_GE(create_shm(DA_IPC_KEY, sizeof(da_list)), 0);
        sch_sem = create_sem(SCH_IPC_KEY, 1);
        da_sem = create_sem(DA_IPC_KEY, 1);
        // The pointers can be had only after both segments exist under their keys.
        sch = static_cast<sch_list*>(get_shm_ptr(SCH_IPC_KEY));
        da = static_cast<da_list*>(get_shm_ptr(DA_IPC_KEY));
        ASSERT_NE(sch, nullptr);
        ASSERT_NE(da, nullptr);
    }
    void TearDown() override {
        // Detached before removal, and the base class is taken down last, in the reverse order of
        // SetUp.
        detach_shm(sch);
        detach_shm(da);
        remove_shm(SCH_IPC_KEY);
        remove_shm(DA_IPC_KEY);
        remove_sem(SCH_IPC_KEY);
        remove_sem(DA_IPC_KEY);
        SegmentTest::TearDown();
    }
    // Takes one message of any type: its type and text byte.
    long take(unsigned char* text) {
        msgbuf m;
        // Type 0 takes the oldest message whatever its type, so successive calls also check the
        // order of posting.
        if (get_msg(msg, &m, 0) < 0) return -1;
        *text = static_cast<unsigned char>(m.mtext[0]);
        return m.mtype;
    }
    int sch_sem = -1, da_sem = -1;
    sch_list* sch = nullptr;
    da_list* da = nullptr;
};

TEST_F(SlotTest, ConnectionIdsNeverBecomeZero) {
    sch->conn_counter = 0xffffffffu;
    EXPECT_EQ(incr_conn_id(sch, sch_sem), 1u);
    EXPECT_EQ(incr_conn_id(sch, sch_sem), 2u);
    da->conn_counter = 0xffffffffu;
    EXPECT_EQ(da_incr_conn_id(da, da_sem), 1u);
}

TEST_F(SlotTest, SearchKeepsItsSlotWhileTheFiltersStayAndFailsWhenAllAreTaken) {
    auto local = std::make_unique<sch_shm>();
    memset(local.get(), 0, sizeof *local);
    local->filters.starttime = 100;
    local->mt_filter.cameramap = 1;
    // web_user is 0 in the zeroed copy, which makes this a new caller: slot 0 is claimed and START
    // is posted ahead of UPDATE.
    int slot = sch_update(sch, sch_sem, msg, 0, local.get());
    ASSERT_EQ(slot, 0);
    unsigned char text;
    EXPECT_EQ(take(&text), MSG_SCH_START);
    EXPECT_EQ(take(&text), MSG_SCH_UPDATE);
    EXPECT_EQ(text, 0);
    EXPECT_EQ(sch->slots[0].sch_chnl, 255);
    // The braces make a copy, because the macro takes its arguments by reference and a packed
    // field cannot be bound to one.
    EXPECT_EQ(uint16_t{sch->slots[0].sch_stopped}, 1);
    EXPECT_EQ(uint32_t{local->web_user}, uint32_t{sch->slots[0].web_user});

    // The first call left its id in local, so the same filters lead back to slot 0 and only UPDATE
    // is posted.
    EXPECT_EQ(sch_update(sch, sch_sem, msg, 0, local.get()), 0);
    EXPECT_EQ(take(&text), MSG_SCH_UPDATE);

    // Other callers take the other 15 slots; a 17th finds none.
    for (int n = 1; n < SCH_SLOT_COUNT; ++n) {
        // Each copy starts with web_user 0 and so counts as another caller; the first free slot is
        // then n.
        auto other = std::make_unique<sch_shm>();
        memset(other.get(), 0, sizeof *other);
        ASSERT_EQ(sch_update(sch, sch_sem, msg, 0, other.get()), n);
    }
    auto late = std::make_unique<sch_shm>();
    memset(late.get(), 0, sizeof *late);
    EXPECT_EQ(sch_update(sch, sch_sem, msg, 0, late.get()), -1);

    // A changed motion grid of a selected camera is a new search.
    local->mt_filter.grid[0].info[3] = 7;
    // cameramap is 1, so camera 0 is selected and its changed row makes the two searches differ.
    EXPECT_EQ(sch_compare_filter(&sch->slots[0], local.get()), 1);
    local->mt_filter.grid[0].info[3] = 0;
    local->mt_filter.grid[5].info[3] = 7;  // camera 5 not selected
    EXPECT_EQ(sch_compare_filter(&sch->slots[0], local.get()), 0);
    sch_shm copy;
    EXPECT_EQ(rw_search_shm(0, sch, sch_sem, &copy, 16), -1);
}

TEST_F(SlotTest, DiskMapPostsTheTypeOfTheRequestAndWaitsForTheAnswer) {
    struct {
        // The three cases cover op alone, zoom alone and neither: 0x300 + 2, 0x300 + 2 + 1, and
        // plain 0x300.
        int op, zoom;
        long type;
    } cases[] = {{2, 0, 0x302}, {0, 1, 0x303}, {0, 0, 0x300}};
    // One copy serves all rounds: the id from the first is kept in it, so the later ones find slot
    // 0 again.
    auto local = std::make_unique<da_shm>();
    memset(local.get(), 0, sizeof *local);
    for (const auto& c : cases) {
        long seen = 0;
        // The answer must come from another thread, as da_getmap does not return until the flags
        // are set or its time is up.
        std::thread app([&] {
            unsigned char slot = 0;
            seen = take(&slot);
            down(da_sem, 0);
            da->slots[slot].da_map.max_blocks = 4242;
            da->slots[slot].da_op_started = 1;
            da->slots[slot].da_op_done = 1;
            up(da_sem, 0);
        });
        int slot = da_getmap(da, da_sem, msg, local.get(), c.op, c.zoom);
        // seen is written by the thread, so it may be read only after the join.
        app.join();
        EXPECT_EQ(slot, 0) << c.type;
        EXPECT_EQ(seen, c.type);
        EXPECT_EQ(uint32_t{local->da_map.max_blocks}, 4242u);
        EXPECT_NE(uint32_t{local->conn_id}, 0u);
        EXPECT_EQ(da->slots[0].da_op_done, 0) << "taken and cleared";
    }
    // 8 and -1 lie just outside the valid slots 0 to 7, one at each end.
    EXPECT_EQ(da_op_done(da, 8, da_sem), -1);
    EXPECT_EQ(rw_da_map(0, da, da_sem, local.get(), -1), -1);
}

}  // namespace
