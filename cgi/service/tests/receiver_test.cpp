// The upload receiver on one message at a time, from block states set up by
// the test.
#include "service_fixture.h"

#include <cstddef>

namespace {

// Checks the upload receiver by single calls, with no work loop running. The fixture sends a real
// request through lodex_recv_data, so that a lease and its buffer are in place; a test then writes
// the block in the segment, calls the receiver once and reads the block back. UL turns a field
// name into the byte offset that ul and set_ul take.
#define UL(f) offsetof(data_ul_stat, f)

class ReceiverTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        start();
        // A lease as the receiver takes it for a request.
        set_ul(UL(status), LODEX_REQUEST);
        ASSERT_EQ(lodex_recv_data(semid, shm), 0);
        ASSERT_EQ(ul(UL(status)), static_cast<uint32_t>(LODEX_BUF_ACQUIRED));
        lease = ul(UL(buf_id));
        ASSERT_NE(lease, 0u);
        // Since 13 is odd, the pattern runs through all 256 byte values before it repeats, so
        // copied data differs from the zeroed buffer.
        for (int i = 0; i < LODEX_SHMBUF_SIZE; ++i) shm->ul_shmbuf[i] = static_cast<uint8_t>(i * 13 + 1);
    }
    // Leaves buf_id alone, so the lease taken in SetUp still belongs to the state that is set
    // here.
    void block(uint32_t status, uint32_t total, uint32_t recv, uint32_t cur) {
        set_ul(UL(status), status);
        set_ul(UL(total_size), total);
        set_ul(UL(recv_size), recv);
        set_ul(UL(cur_size), cur);
    }
    uint32_t lease = 0;
};

TEST_F(ReceiverTest, MovesTheWindowOrReportsTheFaultOfTheBlock) {
    // A good window moves recv on by cur and empties cur: 16384 + 16384 = 32768 of 40000. One more
    // window would make 49152, above the total, so only the status changes, to 6.
    struct {
        const char* what;
        uint32_t status, total, recv, cur;
        uint32_t next_status, next_recv, next_cur;
        bool moved;
    } cases[] = {
        {"first drain", 3, 40000, 0, 16384, 5, 16384, 0, true},
        {"later drain", 5, 40000, 16384, 16384, 5, 32768, 0, true},
        {"more than announced", 5, 40000, 32768, 16384, 6, 32768, 16384, false},
        {"oversize", 3, LODEX_FW_MAX_SIZE + 1, 0, 100, 9, 0, 100, false},
        {"window larger than itself", 3, 40000, 0, LODEX_SHMBUF_SIZE + 1, 6, 0, LODEX_SHMBUF_SIZE + 1, false},
        {"past the buffer's end", 3, LODEX_FW_MAX_SIZE, LODEX_FW_MAX_SIZE - 10, 100, 6, LODEX_FW_MAX_SIZE - 10, 100,
         false},
        {"failed stays failed", 6, 10, 20, 0, 6, 20, 0, false},
    };
    for (const auto& c : cases) {
        memset(buffer.data(), 0, 65536);
        block(c.status, c.total, c.recv, c.cur);
        EXPECT_EQ(lodex_recv_data(semid, shm), 0) << c.what;
        EXPECT_EQ(ul(UL(status)), c.next_status) << c.what;
        EXPECT_EQ(ul(UL(recv_size)), c.next_recv) << c.what;
        EXPECT_EQ(ul(UL(cur_size)), c.next_cur) << c.what;
        if (c.moved) {
            EXPECT_EQ(memcmp(buffer.data() + c.recv, shm->ul_shmbuf, c.cur), 0) << c.what;
        }
    }
}

TEST_F(ReceiverTest, CancelClearsTheBlockAndGivesTheLeaseBack) {
    block(LODEX_TRANSFERRING, 40000, 16384, 100);
    set_ul(UL(cancel), 1);
    // A cancel returns -1, unlike the faults in the table above, which return 0 and show in the
    // status.
    EXPECT_EQ(lodex_recv_data(semid, shm), -1);
    const unsigned char* b = CFG_MEMBER_CADDR(shm, cfg_shm, ul_stat);
    for (size_t i = 0; i < sizeof(data_ul_stat); ++i) EXPECT_EQ(b[i], 0) << i;
    EXPECT_EQ(KALDO_currentLease(), 0u);
}

TEST_F(ReceiverTest, IdleBlockIsLeftAloneAndABusyBufferIsReported) {
    ASSERT_EQ(KALDO_releaseTempBuf(lease), 0);
    memset(CFG_MEMBER_ADDR(shm, cfg_shm, ul_stat), 0, sizeof(data_ul_stat));
    set_ul(UL(cur_size), 5);
    EXPECT_EQ(lodex_recv_data(semid, shm), 0);
    EXPECT_EQ(ul(UL(status)), 0u);
    EXPECT_EQ(ul(UL(cur_size)), 5u);

    uint32_t other = 0;
    // The test holds the buffer itself now, so the receiver's own request must be refused.
    ASSERT_NE(KALDO_requestTempBuf(&other), nullptr);
    set_ul(UL(status), LODEX_REQUEST);
    FILE* saved = stdout;
    stdout = fopen("/dev/null", "w");
    EXPECT_EQ(lodex_recv_data(semid, shm), 0);
    fclose(stdout);
    stdout = saved;
    EXPECT_EQ(ul(UL(status)), static_cast<uint32_t>(LODEX_BUF_OCCUPIED));
    EXPECT_EQ(ul(UL(buf_id)), 0u);
}

}  // namespace
