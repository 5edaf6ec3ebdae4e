// The firmware buffer lease, with the clock in the test's hand.
#include "service_fixture.h"

#include <atomic>

namespace {

std::atomic<uint32_t> s_now{0};
uint32_t test_clock() { return s_now.load(); }

class LeaseTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        KALDO_setClock(test_clock);
    }
};

TEST_F(LeaseTest, GrantRefuseExpireAndRelease) {
    const uint32_t T = 1700000000u;
    uint32_t id = 0;
    s_now = T;
    EXPECT_EQ(KALDO_requestTempBuf(&id), g_temp_buf);
    EXPECT_EQ(id, T);
    s_now = T + 899;
    uint32_t other = 0;
    EXPECT_EQ(KALDO_requestTempBuf(&other), nullptr);
    EXPECT_EQ(KALDO_releaseTempBuf(5), -1);
    EXPECT_EQ(KALDO_currentLease(), T);
    s_now = T + 900;
    EXPECT_EQ(KALDO_requestTempBuf(&other), g_temp_buf);
    EXPECT_EQ(other, T + 900);
    EXPECT_EQ(KALDO_releaseTempBuf(T), -1) << "the expired holder no longer holds it";
    EXPECT_EQ(KALDO_releaseTempBuf(T + 900), 0);
    EXPECT_EQ(KALDO_currentLease(), 0u);

    g_temp_buf = nullptr;
    EXPECT_EQ(KALDO_requestTempBuf(&other), nullptr);
}

TEST_F(LeaseTest, RenewalKeepsTheLeaseAndABackwardClockDoesNotHandItOver) {
    const uint32_t T = 1700000000u;
    uint32_t id = 0, other = 0;
    s_now = T;
    ASSERT_NE(KALDO_requestTempBuf(&id), nullptr);
    s_now = T + 800;
    EXPECT_EQ(KALDO_renewTempBuf(id), 0);
    EXPECT_EQ(KALDO_renewTempBuf(id + 1), -1);
    s_now = T + 1600;
    EXPECT_EQ(KALDO_requestTempBuf(&other), nullptr) << "renewed at T + 800";
    s_now = T + 1701;
    EXPECT_NE(KALDO_requestTempBuf(&other), nullptr);

    // The clock set back by a day: the lease is not suddenly ancient.
    s_now = other - 86400;
    uint32_t third = 0;
    EXPECT_EQ(KALDO_requestTempBuf(&third), nullptr);
    s_now = other - 86400 + 899;
    EXPECT_EQ(KALDO_requestTempBuf(&third), nullptr);
    s_now = other - 86400 + 900;
    EXPECT_NE(KALDO_requestTempBuf(&third), nullptr);
}

// Two threads of the recording application competing for the buffer: at no
// time may both hold it.
TEST_F(LeaseTest, TwoThreadsNeverHoldTheBufferAtOnce) {
    s_now = 1700000000u;
    std::atomic<int> holders{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> grants{0};
    auto worker = [&] {
        for (int i = 0; i < 20000; ++i) {
            uint32_t id = 0;
            if (!KALDO_requestTempBuf(&id)) continue;
            if (holders.fetch_add(1) != 0) overlaps.fetch_add(1);
            grants.fetch_add(1);
            holders.fetch_sub(1);
            EXPECT_EQ(KALDO_releaseTempBuf(id), 0);
        }
    };
    // The refusal message goes to standard output on every miss.
    FILE* saved = stdout;
    stdout = fopen("/dev/null", "w");
    std::thread a(worker), b(worker);
    a.join();
    b.join();
    fclose(stdout);
    stdout = saved;
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_GT(grants.load(), 0);
}

}  // namespace
