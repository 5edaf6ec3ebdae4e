#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "diag_capture.h"
#include "jthread.h"

namespace {

using namespace std::chrono_literals;

// Polls a condition for up to ten seconds (generous for a loaded machine).
template <class Pred>
bool eventually(Pred pred) {
    for (int i = 0; i < 1000; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return pred();
}

TEST(JRWMutexTest, ReadersShareAWaitingWriterBlocksNewReaders) {
    JRWMutex rw;
    JFlag readersIn(true, false), releaseReaders(true, false);
    std::atomic<int> inside{0};
    std::atomic<bool> writerIn{false}, lateReaderIn{false};

    auto reader = [&] {
        rw.lockRead();
        if (++inside == 2) readersIn.set();
        releaseReaders.wait();
        --inside;
        rw.unlockRead();
    };
    std::thread r1(reader), r2(reader);
    ASSERT_TRUE(readersIn.timedWait(10000));  // both hold the read lock at once

    std::thread writer([&] {
        rw.lockWrite();
        writerIn = true;
        EXPECT_EQ(inside.load(), 0);
        std::this_thread::sleep_for(50ms);
        writerIn = false;
        rw.unlockWrite();
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(writerIn.load());

    std::thread late([&] {
        rw.lockRead();
        lateReaderIn = true;
        EXPECT_FALSE(writerIn.load());  // came in only after the writer left
        rw.unlockRead();
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(lateReaderIn.load());  // the waiting writer closed the entry

    releaseReaders.set();
    r1.join();
    r2.join();
    writer.join();
    late.join();
    EXPECT_TRUE(lateReaderIn.load());
}

TEST(JRWMutexTest, WriterMayNestReadAndWriteLocks) {
    DiagCapture capture;
    JRWMutex rw;
    rw.lockWrite();
    rw.lockRead();
    rw.lockWrite();
    rw.lockRead();
    rw.unlockRead();
    rw.unlockRead();  // read locks go back before any unlockWrite
    rw.unlockWrite();
    rw.unlockWrite();
    EXPECT_TRUE(capture.reports().empty());
    // Free again: another thread gets the write lock.
    std::thread([&] {
        rw.lockWrite();
        rw.unlockWrite();
    }).join();
    EXPECT_TRUE(capture.reports().empty());
}

TEST(JRWMutexTest, ReaderAskingForTheWriteLockIsRefused) {
    DiagCapture capture;
    JRWMutex rw;
    rw.lockRead();
    rw.lockRead();
    try {
        rw.lockWrite();
        FAIL() << "no error thrown";
    } catch (JError* e) {
        std::string m;
        e->getMessage(m);
        delete e;
        EXPECT_EQ(m, "lockWrite is not allowed if lockRead has been called by the current thread");
    }
    EXPECT_TRUE(capture.contains("ASSERTION FAILED (recursionsReader==0)"));
    // Still a reader: a writer elsewhere must wait for the two unlocks.
    std::atomic<bool> written{false};
    std::thread writer([&] {
        rw.lockWrite();
        written = true;
        rw.unlockWrite();
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(written.load());
    rw.unlockRead();
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(written.load());
    rw.unlockRead();
    writer.join();
    EXPECT_TRUE(written.load());
}

TEST(JRWMutexTest, MisuseIsReportedAndHarmsNoOtherThread) {
    DiagCapture capture;
    JRWMutex rw;
    rw.unlockRead();  // holds nothing
    EXPECT_TRUE(capture.contains("ASSERTION FAILED (recursionsReader!=0)"));

    // A thread that is not the writer cannot give the write lock back.
    rw.lockWrite();
    std::thread([&] { rw.unlockWrite(); }).join();
    EXPECT_TRUE(capture.contains("ASSERTION FAILED (m_pWriterId==(void*)JThread::getCurrentThreadId())"));
    std::atomic<bool> read{false};
    std::thread reader([&] {
        rw.lockRead();
        read = true;
        rw.unlockRead();
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(read.load());  // the write lock still holds
    rw.unlockWrite();
    reader.join();

    // The writer forgetting a nested read lock: reported, and its stray
    // unlockRead later does not count as another reader leaving.
    capture.clear();
    rw.lockWrite();
    rw.lockRead();
    rw.unlockWrite();
    EXPECT_TRUE(capture.contains("ASSERTION FAILED ((unsigned)m_oTlsReaders.getValue()==0)"));
    JFlag otherIn(true, false), otherDone(true, false);
    std::atomic<bool> writerGotIn{false};
    std::thread other([&] {
        rw.lockRead();
        otherIn.set();
        otherDone.wait();
        rw.unlockRead();
    });
    ASSERT_TRUE(otherIn.timedWait(10000));
    rw.unlockRead();  // stray
    std::thread writer([&] {
        rw.lockWrite();
        writerGotIn = true;
        rw.unlockWrite();
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(writerGotIn.load());  // the other reader still holds its lock
    otherDone.set();
    other.join();
    writer.join();
    EXPECT_TRUE(writerGotIn.load());
}

TEST(JRWMutexTest, StressKeepsExclusion) {
    JRWMutex rw;
    int shared = 0;  // written only under the write lock
    std::atomic<int> readers{0}, writers{0};
    std::atomic<bool> broken{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                if ((i + t) % 5 == 0) {
                    rw.lockWrite();
                    if (++writers != 1 || readers != 0) broken = true;
                    ++shared;
                    rw.lockRead();  // nested read inside the write lock
                    rw.unlockRead();
                    --writers;
                    rw.unlockWrite();
                } else {
                    rw.lockRead();
                    ++readers;
                    if (writers != 0) broken = true;
                    volatile int seen = shared;
                    (void)seen;
                    --readers;
                    rw.unlockRead();
                }
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_FALSE(broken.load());
    EXPECT_EQ(shared, 4 * 400);
}

}  // namespace
