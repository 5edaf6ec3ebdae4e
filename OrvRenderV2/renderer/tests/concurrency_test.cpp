// The audio algorithm is the video follower's master across threads: the
// display thread reads its clock and asks it to wait while the playback
// thread decides. Run under the tsan preset, this shows the two share
// nothing unguarded.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "audio_minlatency_algo.h"
#include "video_slave_algo.h"

TEST(SlaveAndAudioMaster, ReadAndDecideFromTwoThreads) {
    constexpr int kRounds = 100000;
    constexpr std::uint64_t kStart = 1000000000;
    AudioMinLatencyAlgo master(20);
    master.initializeAlgo(50, kStart, 10, kStart, 1.0);
    VideoSlaveAlgo slave(nullptr, 40, false, &master);
    slave.initializeAlgo(27, false, kStart, 40, kStart, 1.0);

    std::atomic<bool> go{false};
    std::thread playback([&] {
        while (!go) std::this_thread::yield();
        bool drop, resync;
        int keep, size = 0;
        std::int64_t diff;
        for (int i = 0; i < kRounds; ++i)
            master.canPlayAudio(kStart + i * 20000ull, kStart + i * 20000ull, 1 + i % 5, &drop, &keep, &resync, &diff,
                                nullptr, &size, 0);
    });
    std::uint64_t lastSeen = 0;
    bool monotonic = true;
    std::thread display([&] {
        while (!go) std::this_thread::yield();
        bool cleanup, resync;
        int keep;
        std::int64_t diff;
        for (int i = 0; i < kRounds; ++i) {
            std::uint64_t masterTs = master.getCurrentTimestamp();
            if (masterTs < lastSeen) monotonic = false;
            lastSeen = masterTs;
            // Late by 100 ms with few frames queued: asks the master to wait
            // once per reset.
            slave.canDisplay(false, kStart + i * 40000ull, masterTs > 100000 ? masterTs - 100000 : 1, 1, &cleanup,
                             &keep, &resync, &diff);
            if (i % 100 == 0) slave.resynchronize(false, kStart + i * 40000ull, masterTs);
        }
    });
    go = true;
    playback.join();
    display.join();
    EXPECT_TRUE(monotonic);
    EXPECT_EQ(master.getCurrentTimestamp(), kStart + (kRounds - 1) * 20000ull);
    // Raised by the requests that came while the lateness was within bounds
    // (how many depends on the interleaving), never beyond its ceiling.
    EXPECT_GE(master.minLevel(), 1);
    EXPECT_LE(master.minLevel(), 49);
}
