// The IPC wrappers and the debug log against the real kernel objects.
#include "tests/support/cfg_segment.h"

#include "cfg/cfg_access.h"
#include "cfg/debug.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <sstream>
#include <string>

namespace {

// Collects what the debug log writes while it lives.
using LogCapture = zt_test::DebugLogCapture;

}  // namespace

TEST(DebugLog, LineIsCodeBarTextNewline) {
    LogCapture log;
    _db_print(7000, "[SRV_CFG] Msg 0x%x received.", 0x1004);
    EXPECT_EQ(log.text(), "7000|[SRV_CFG] Msg 0x1004 received.\n");
}

// The cut must still leave room for the newline, or the next entry would run on in the same line.
TEST(DebugLog, OverlongTextIsCutNotOverrun) {
    LogCapture log;
    std::string big(20000, 'x');
    _db_print(1, "%s", big.c_str());
    std::string line = log.text();
    // Stops here on an empty log, because back() on an empty string is undefined.
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    EXPECT_LT(line.size(), 8200u);
}

TEST(DebugLog, UnopenableLogFallsBackToStderr) {
    // debug_log is global and the failed open redirects it, so the old stream is put back at the
    // end for the tests that follow.
    FILE* saved = debug_log;
    testing::internal::CaptureStderr();
    EXPECT_EQ(debug_open_log("/nonexistent-dir/log"), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Can not open log file /nonexistent-dir/log. stderr will be used"), std::string::npos);
    EXPECT_EQ(debug_log, stderr);
    debug_log = saved;
}

TEST(DebugLog, InitKeepsBaseName) {
    FILE* saved = debug_log;
    init_debug("/usr/bin/Alarm", nullptr);
    EXPECT_STREQ(processName, "Alarm");
    debug_log = saved;
}

using IpcTest = SegmentTest;

// Segment, semaphore set and queue alike are open to owner and group only:
// whoever can take the lock or post to the queue can stop pages or service.
TEST_F(IpcTest, ObjectsAreListedWithKeySizeAndGroupMode) {
    // The options select segments, semaphore sets and queues in turn. The ipcs child inherits the
    // test's IPC namespace and therefore sees the fixture's objects.
    for (const char* kind : {"-m", "-s", "-q"}) {
        FILE* p = popen((std::string("ipcs ") + kind).c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string all;
        char line[512];
        bool found = false;
        while (fgets(line, sizeof line, p)) {
            all += line;
            std::istringstream in(line);
            std::string key, id, owner, perms, bytes;
            in >> key >> id >> owner >> perms >> bytes;
            if (key == "0x00000660") {
                found = true;
                // Only the segment listing has the size in the fifth column; for semaphores it is
                // the number in the set, for queues the bytes in use.
                if (kind[1] == 'm') EXPECT_EQ(bytes, "31150");
                EXPECT_EQ(perms, "660") << kind;
            }
        }
        pclose(p);
        EXPECT_TRUE(found) << kind << all;
    }
}

// Level 0 silences tracing of successful calls, but a failure is logged regardless of the level.
TEST_F(IpcTest, DownTracesNothingAtLevelZeroAndLogsFailure) {
    LogCapture log;
    debugLevels = 0;
    EXPECT_EQ(down(sem, 0), 0);
    EXPECT_EQ(up(sem, 0), 0);
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(down(sem + 1000, 0), -1);
    EXPECT_EQ(log.text(), "10|Failed semaphore down operation\n");
}

TEST_F(IpcTest, DownNonBlockingOnTakenLockFailsAtOnce) {
    ASSERT_EQ(down(sem, 0), 0);
    EXPECT_EQ(getSemVal(sem, 0), 0);
    EXPECT_EQ(downNB(sem, 0), -1);
    EXPECT_EQ(up(sem, 0), 0);
    // Succeeds only because the up before it really freed the semaphore, so the earlier -1 came
    // from the held lock and not from a bad call.
    EXPECT_EQ(downNB(sem, 0), 0);
    EXPECT_EQ(up(sem, 0), 0);
}

TEST_F(IpcTest, RecreatingTheSetKeepsAHeldLockHeld) {
    ASSERT_EQ(down(sem, 0), 0);
    // Opening the existing set must not reset it to 1: that would let a second process in while
    // the first still works on the segment.
    EXPECT_EQ(create_sem(CFG_IPC_KEY, 1), sem);
    EXPECT_EQ(getSemVal(sem, 0), 0);
    EXPECT_EQ(downNB(sem, 0), -1);
    EXPECT_EQ(up(sem, 0), 0);
    EXPECT_EQ(getSemVal(sem, 0), 1);
}

TEST_F(IpcTest, LockOfAKilledHolderIsReleased) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The lock is taken before the byte is sent, so once the parent's read returns, the child
        // is known to hold it.
        char c = down(sem, 0) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        // The child must not return into gtest, where it would run on as a second copy of the test
        // program. It waits here until it is killed.
        for (;;) pause();
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    EXPECT_EQ(getSemVal(sem, 0), 0);
    kill(child, SIGKILL);
    int status = 0;
    // The kernel applies the undo while the process exits, so the semaphore may be checked only
    // after the child has been reaped.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(ready[0]);
    close(ready[1]);

    // Without the kernel's undo the accessor would block for ever: look first.
    ASSERT_EQ(getSemVal(sem, 0), 1);
    display_setting d;
    memset(&d, 0, sizeof d);
    EXPECT_EQ(rw_display_setting(0, shm, sem, &d), 0);
}

TEST_F(IpcTest, PeekLeavesTheMessageQueued) {
    ASSERT_EQ(put_msg(msg, MSG_FW_UPLOAD), 0);
    EXPECT_EQ(peek_msg(msg, MSG_FW_UPLOAD), 1);
    EXPECT_EQ(peek_msg(msg, MSG_SRV_EXIT), 0);
    // Asking twice is the point: a peek that consumed the message would answer 0 this time.
    EXPECT_EQ(peek_msg(msg, MSG_FW_UPLOAD), 1);
    msgbuf m;
    EXPECT_EQ(get_msg(msg, &m, MSG_FW_UPLOAD), 1);
    EXPECT_EQ(m.mtype, MSG_FW_UPLOAD);
    EXPECT_EQ(peek_msg(msg, MSG_FW_UPLOAD), 0);
}

TEST_F(IpcTest, AnyTypeReceiveTakesTheOldestAndKeepsTheText) {
    ASSERT_EQ(put_msg_text(msg, MSG_SCH_UPDATE, 7), 0);
    ASSERT_EQ(put_msg(msg, MSG_CFG_ALARM), 0);
    msgbuf m;
    // Type 0 takes messages in order of arrival, so the schedule message posted first comes out
    // first, with its text byte 7 intact.
    ASSERT_EQ(get_msg(msg, &m, 0), 1);
    EXPECT_EQ(m.mtype, MSG_SCH_UPDATE);
    EXPECT_EQ(m.mtext[0], 7);
    ASSERT_EQ(get_msg(msg, &m, 0), 1);
    EXPECT_EQ(m.mtype, MSG_CFG_ALARM);
}

TEST_F(IpcTest, ReceiveNeverWritesPastTheRecord) {
    // A foreign sender's message with more text than a receiver accepts.
    struct {
        long mtype;
        char mtext[12];
    } big = {MSG_CFG_CAMERA, "abcdefghijk"};
    // The size passed to msgsnd counts the text alone, here 11 letters and the terminator, and
    // leaves out mtype.
    ASSERT_EQ(msgsnd(msg, &big, sizeof big.mtext, 0), 0);
    struct {
        msgbuf m;
        unsigned char guard[32];
    } rx;
    memset(&rx, 0xEE, sizeof rx);
    // The 12 bytes are cut to 4 instead of failing with E2BIG, as msgrcv would without
    // MSG_NOERROR. The other 8 bytes are lost.
    EXPECT_EQ(get_msg(msg, &rx.m, MSG_CFG_CAMERA), MSG_TEXT_MAX);
    EXPECT_EQ(memcmp(rx.m.mtext, "abcd", 4), 0);
    for (unsigned char g : rx.guard) ASSERT_EQ(g, 0xEE);
}

TEST_F(IpcTest, RemoveThenGetFails) {
    // The fixture's teardown removes these objects again and ignores the -1 it then gets.
    EXPECT_EQ(remove_msg(CFG_IPC_KEY), 0);
    EXPECT_EQ(get_msg_id(CFG_IPC_KEY), -1);
    EXPECT_EQ(remove_msg(CFG_IPC_KEY), -1);
    EXPECT_EQ(remove_sem(CFG_IPC_KEY), 0);
    EXPECT_EQ(get_sem(CFG_IPC_KEY), -1);
}

// A full queue refuses a post at once with a debug line; a post that waited
// would hold a page (or the service) for as long as nobody reads.
TEST_F(IpcTest, PostingToAFullQueueIsRefusedAtOnce) {
    LogCapture log;
    msgbuf m;
    memset(&m, 0, sizeof m);
    m.mtype = 0x7777;
    int queued = 0;
    while (queued < 1000000 && msgsnd(msg, &m, 1, IPC_NOWAIT) == 0) ++queued;
    // Shows that the filling loop ended because the queue was full, not through another error or
    // the loop's own limit.
    ASSERT_EQ(errno, EAGAIN);
    // The post runs in its own thread so that a blocking put_msg can be noticed. errno is per
    // thread, so it is handed back with the result.
    auto post = std::async(std::launch::async, [this] {
        int rc = put_msg(msg, MSG_CFG_ALARM);
        return std::make_pair(rc, errno);
    });
    if (post.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Emptying the queue lets a stuck post finish; otherwise post.get() below would hang the
        // whole test run.
        while (try_get_msg(msg, &m, 0) >= 0) {
        }
        ADD_FAILURE() << "put_msg waited on the full queue";
    }
    auto [rc, err] = post.get();
    EXPECT_EQ(rc, -1);
    // Also requires that writing the debug line does not disturb the errno the caller sees.
    EXPECT_EQ(err, EAGAIN);
    EXPECT_EQ(msg_count(msg), queued);
    EXPECT_EQ(log.text(), "10|The queue is full: message 0x1004 refused\n");
}
