// The renderer's lock order: locks in rising rank pass, re-entry passes, a
// lock at or below one held aborts with both names.
#include <gtest/gtest.h>

#include <thread>

#include "ranked_mutex.h"

using zt_renderer::LockRank;
using zt_renderer::RankedLock;
using zt_renderer::RankedMutex;

// Takes four locks upwards with one of them twice. The scope then releases them all, and the
// highest rank can be taken on its own afterwards.
TEST(RankedMutex, RisingRanksAndReentryPass) {
    RankedMutex display(LockRank::Display, "display");
    RankedMutex algorithm(LockRank::DisplayAlgorithm, "algorithm");
    RankedMutex slave(LockRank::SlaveAlgorithm, "slave");
    RankedMutex audio(LockRank::AudioAlgorithm, "audio");
    {
        RankedLock a(display);
        RankedLock b(algorithm);
        // Passes although the rank is not higher, because it is the very same mutex. Another mutex
        // of equal rank aborts, as the death test shows.
        RankedLock c(algorithm);  // re-entered
        RankedLock d(slave);
        RankedLock e(audio);  // a follower calls its master
#ifdef ZT_LOCK_ORDER_CHECK
        EXPECT_TRUE(algorithm.heldByThisThread());
#endif
    }
    EXPECT_FALSE(algorithm.heldByThisThread());
    // Released locks are forgotten: the order starts again.
    RankedLock again(audio);
}

// The main thread holds the higher rank while the other takes the lower one. If held ranks were
// kept for the whole process, this would abort. The join comes before h is released, so the two do
// overlap.
TEST(RankedMutex, TheOrderIsPerThread) {
    RankedMutex low(LockRank::Display, "display");
    RankedMutex high(LockRank::DisplayQueue, "queue");
    RankedLock h(high);
    std::thread other([&] { RankedLock l(low); });
    other.join();
}

TEST(RankedMutex, TheLeavesSitAboveEveryDisplayLock) {
    LockRank const ordered[] = {
        LockRank::Inventory,        LockRank::CoreJitter,
        LockRank::CoreVideo,        LockRank::CoreDisplay,
        LockRank::CoreAudio,        LockRank::CoreAudioOutput,
        LockRank::ManagerState,     LockRank::ManagerOutput,
        LockRank::ManagerRecipient, LockRank::Display,
        LockRank::DisplayAlgorithm, LockRank::DisplayQueue,
        LockRank::Direct3DDevice,   LockRank::OsdDib,
        LockRank::OsdList,          LockRank::Direct3DDrawing,
        LockRank::PixelShaderCache, LockRank::Notification,
        LockRank::SlaveAlgorithm,   LockRank::MasterRendererAlgorithm,
        LockRank::AudioAlgorithm,
    };
    // Comparing neighbours is enough: if each is below the next, the whole table rises. A new rank
    // belongs in the table at its place.
    for (std::size_t i = 1; i < std::size(ordered); ++i)
        EXPECT_LT(static_cast<int>(ordered[i - 1]), static_cast<int>(ordered[i])) << i;
    // Only its place above Notification is fixed here, not how it compares with the algorithm
    // ranks after that.
    EXPECT_GT(static_cast<int>(LockRank::DisplayStatistics), static_cast<int>(LockRank::Notification));
}

#ifdef ZT_LOCK_ORDER_CHECK
TEST(RankedMutexDeathTest, OutOfOrderAborts) {
    // This style runs the test binary afresh for the child instead of only forking, which matters
    // once other tests have started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Row {
        LockRank first, second;
    } const rows[] = {
        {LockRank::DisplayQueue, LockRank::Display},           // below
        {LockRank::Display, LockRank::Display},                // a second lock of the same rank
        {LockRank::AudioAlgorithm, LockRank::SlaveAlgorithm},  // a master calling its follower
    };
    for (const Row& r : rows) {
        // The statement runs in a child process, so the abort and the locks held there do not
        // reach the next row. The pattern is matched against stderr and wants the lock being taken
        // named before the one held.
        EXPECT_DEATH(
            {
                RankedMutex held(r.first, "first lock");
                RankedMutex taken(r.second, "second lock");
                RankedLock a(held);
                RankedLock b(taken);
            },
            "taking 'second lock'.*while holding 'first lock'");
    }
}
#endif
