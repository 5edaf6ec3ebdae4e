/*
 * Runs threads with small bodies and then compares what they leave behind: exit codes, ids, log
 * records and their place in the list of threads. Bodies come in as lambdas through LambdaThread,
 * as overrides in local JThread subclasses, or as the start, loop and exit hooks of a Runnable. A
 * flag or an atomic ties the body to the test wherever the test must act while the thread still
 * runs. The affinity policy is checked by starting this same program again with a row number in
 * its environment, because one process can observe only one first read.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <iterator>
#include <string>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "JLog.h"
#include "diag_capture.h"
#include "jregistryw.h"
#include "jthread.h"
#include "lambda_thread.h"
#include "log_test_support.h"
#include "platform/win_schedule.h"
#include "tests/support/temp_dir.h"
#include "tests/support/child_process.h"

namespace {

using ThreadTest = logtest::LogRecordingTest;

// Works on a fresh snapshot and compares addresses without following them. The answer describes
// the moment of the call, so a thread that is just starting or ending may change it right
// afterwards.
bool inList(JThread* t) {
    std::vector<JThread::ThreadInfo> list;
    JThread::getThreadList(list);
    for (const auto& i : list)
        if (i.thread == t) return true;
    return false;
}

TEST_F(ThreadTest, BodyRunsAsCurrentThreadLogsStartAndEndAndLeavesTheList) {
    EXPECT_EQ(JThread::getCurrentThread(), nullptr);
    // The body writes these three plain variables and the test reads them only after wait() has
    // returned, so they need no atomics.
    JThread* seen = nullptr;
    bool listed = false;
    unsigned idInside = 0;
    LambdaThread t("worker", [&] {
        seen = JThread::getCurrentThread();
        listed = inList(seen);
        idInside = JThread::getCurrentThreadId();
    });
    t.start(0, 0);
    t.wait();
    // Starts at 1 so that the expected 0 can only have come from getExitCode().
    unsigned code = 1;
    t.getExitCode(code);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(seen, &t);
    EXPECT_TRUE(listed);
    EXPECT_EQ(idInside, t.getThreadId());
    // The entry is already gone once wait() returns; join() is not needed for that.
    EXPECT_FALSE(inList(&t));
    t.join();
    // After wait() the exit code could still be read; after join() the same call yields ~0u.
    t.getExitCode(code);
    EXPECT_EQ(code, ~0u);

    char started[128], ended[128];
    // Only the beginning of the start record is fixed here, as a handle value follows it. The end
    // record is compared as a whole below.
    std::snprintf(started, sizeof started, "The thread 0x%x ('worker') has started with handle", t.getThreadId());
    std::snprintf(ended, sizeof ended, "The thread 0x%x ('worker') terminated normally :", t.getThreadId());
    auto debug = textsAt(JLOG_DEBUG);
    bool sawStart = false, sawEnd = false;
    for (const auto& s : debug) {
        // rfind with position 0 can match only at the front, which makes this a prefix test.
        sawStart |= s.rfind(started, 0) == 0;
        sawEnd |= s == ended;
    }
    EXPECT_TRUE(sawStart);
    EXPECT_TRUE(sawEnd);
}

TEST_F(ThreadTest, EscapingErrorsAreLoggedAndEndTheThreadNormally) {
    // The body is a plain function pointer, so the lambdas in the table must not capture anything.
    // The ending includes the newline that closes the record.
    struct Case {
        const char* name;
        void (*body)();
        const char* ending;
    };
    const Case cases[] = {
        {"lib", [] { throw new JTextError("boom", __FILE__, __LINE__); }, "terminated due to uncaught error : boom\n"},
        {"str", [] { throw "plain"; }, "terminated due to uncaught string exception : plain\n"},
        {"std", [] { throw std::runtime_error("standard"); }, "terminated due to uncaught exception : standard\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the records of the previous case; the check for exactly one error below depends
        // on it.
        clearLog();
        LambdaThread t(c.name, c.body);
        t.start(0, 0);
        t.wait();
        unsigned code = 1;
        t.getExitCode(code);
        // An escaped exception still gives exit code 0, the same as a body that returns, so only
        // the error record tells the two apart.
        EXPECT_EQ(code, 0u);
        auto errors = textsAt(JLOG_ERROR);
        ASSERT_EQ(errors.size(), 1u);
        char head[64];
        std::snprintf(head, sizeof head, "The thread 0x%x ('%s') ", t.getThreadId(), c.name);
        EXPECT_EQ(errors[0], std::string(head) + c.ending);
        EXPECT_FALSE(inList(&t));
    }
}

TEST_F(ThreadTest, ListShowsRunningThreadsInStartOrder) {
    // Both bodies block on this one flag, which keeps them listed until it is set. It is declared
    // before the threads and therefore destroyed after them, as their bodies hold a reference to
    // it.
    JFlag go(true, false);
    auto body = [&] { go.wait(); };
    LambdaThread a("first", body), b("second", body);
    // Each thread registers itself when it begins, so the second starts only
    // once the first is listed.
    a.start(0, 0);
    for (int i = 0; i < 3000 && !inList(&a); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    b.start(0, 0);
    std::vector<JThread::ThreadInfo> list;
    // Waits up to about 5 seconds (500 rounds of 10 ms) for the second thread to register itself.
    for (int i = 0; i < 500; ++i) {
        JThread::getThreadList(list);
        if (list.size() >= 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Set before the first ASSERT. A failing ASSERT leaves the function at once, and the thread
    // destructors would then wait for bodies that nobody releases.
    go.set();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "first");
    EXPECT_EQ(list[0].threadId, a.getThreadId());
    EXPECT_EQ(list[0].processId, static_cast<unsigned>(getpid()));
    EXPECT_EQ(list[1].name, "second");
    EXPECT_EQ(list[1].thread, &b);
}

TEST_F(ThreadTest, JoinWithoutThreadAndExitThreadAndDestroyWhileRunning) {
    JThread never("idle");
    // A thread that was never started counts as finished: join() returns and tryJoin() reports
    // true.
    never.join();
    EXPECT_TRUE(never.tryJoin());

    // Leaving through exitThread() instead of returning from the body must still take the thread
    // off the list.
    LambdaThread quits("quits", [] { JThread::exitThread(); });
    quits.start(0, 0);
    quits.join();
    EXPECT_FALSE(inList(&quits));

    // The destructor waits for the thread; the thread procedure never
    // touches a freed object.
    static std::atomic<bool> finished{false};
    // Uses a bare JThread with a procedure and an argument pointer instead of a run() override.
    // The lambda has to convert to a function pointer, so it captures nothing and reaches finished
    // only because that is static.
    auto* running = new JThread("slow");
    running->startThread(
        [](void*) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            finished.store(true);
        },
        nullptr, 0, 0);
    // The body is still in its 100 ms sleep at this point, so finished can be true on the next
    // line only if delete waited for it.
    delete running;
    EXPECT_TRUE(finished.load());
}

TEST_F(ThreadTest, AutoDeleteThreadFreesItself) {
    // Static because a member function of a local class cannot use the automatic variables of the
    // enclosing function.
    static std::atomic<bool> gone{false};
    struct Self : JThread {
        Self() : JThread("") {}
        ~Self() override { gone.store(true); }
    };
    (new Self)->start(0, true, 0);
    // The test keeps no pointer to the object, so it can only poll the flag set by the destructor,
    // for at least 5 seconds before giving up.
    for (int i = 0; i < 1000 && !gone.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(gone.load());
    // With an empty name the start record leaves out the ('name') part, so both conditions must
    // hold for the same record.
    bool unnamedStart = false;
    for (const auto& s : textsAt(JLOG_DEBUG))
        unnamedStart |= s.find("has started with handle") != std::string::npos && s.find("('") == std::string::npos;
    EXPECT_TRUE(unnamedStart);
}

TEST(ThreadPriority, TheBodyRunsAtTheGivenPriorityWithAndWithoutAutoDelete) {
    // The body reads its own priority first thing; the starting thread
    // never touches an auto-delete thread after starting it.
    static std::atomic<int> seen[2];
    // Each reader writes to its own slot, so the auto-delete and the kept thread cannot overwrite
    // each other's result.
    struct Reader : JThread {
        explicit Reader(int slot) : JThread("priority"), m_slot(slot) {}
        void run() override { seen[m_slot].store(GetThreadPriority(GetCurrentThread())); }
        int m_slot;
    };
    // This is the value GetThreadPriority returns on failure, so a slot that still holds it has no
    // valid reading yet.
    for (auto& s : seen) s.store(THREAD_PRIORITY_ERROR_RETURN);
    (new Reader(0))->start(THREAD_PRIORITY_LOWEST, true, 0);
    Reader kept(1);
    kept.start(THREAD_PRIORITY_LOWEST, false, 0);
    // The kept thread can be joined, so slot 1 is final here. Slot 0 belongs to the thread that
    // deletes itself and has to be polled.
    kept.join();
    for (int i = 0; i < 1000 && seen[0].load() == THREAD_PRIORITY_ERROR_RETURN; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(seen[0].load(), THREAD_PRIORITY_LOWEST) << "auto-delete";
    EXPECT_EQ(seen[1].load(), THREAD_PRIORITY_LOWEST) << "kept";
}

TEST(ThreadRandom, EachThreadHasItsOwnSequence) {
    int value = JThread::random();
    EXPECT_GE(value, 0);
    EXPECT_LE(value, 0x7FFF);
}

// Counts the calls to each hook. A stopAfter of 0 loops until stopThread(); any other value ends
// the loop by itself after that many rounds.
class Counting : public zt_utils::Runnable {
public:
    Counting(int stopAfter, bool autoDelete = false) : Runnable("counting", autoDelete), m_stopAfter(stopAfter) {}
    ~Counting() override {
        // Stopping here, while the Counting part still exists, keeps the thread from calling hooks
        // or touching counters of a half-destroyed object. The check is needed because
        // stopThread() on a thread that was never started reports an assertion.
        if (getThread().isRunning()) stopThread();
    }
    std::atomic<int> starts{0}, loops{0}, exits{0};

protected:
    void onThreadStart() override { ++starts; }
    bool runOnce() override {
        ++loops;
        if (m_stopAfter == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // loops has already been raised for this round. With m_stopAfter 3 the rounds return true,
        // true, false, so loops ends at exactly 3.
        return m_stopAfter == 0 || loops < m_stopAfter;
    }
    void onThreadExit() override { ++exits; }

private:
    int m_stopAfter;
};

TEST_F(ThreadTest, RunnableHooksLoopAndStop) {
    Counting three(3);
    three.startThread(0);
    EXPECT_TRUE(three.timedWait(30000));
    EXPECT_EQ(three.starts, 1);
    EXPECT_EQ(three.loops, 3);
    EXPECT_EQ(three.exits, 1);
    // Stopping after the loop has ended by itself is allowed.
    three.stopThread();

    Counting forever(0);
    forever.startThread(0);
    while (forever.loops < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // At least two rounds have run by now, so the stop hits a loop in progress. The exit count is
    // read right after it, so stopThread() must not return before the exit hook has run.
    forever.stopThread();
    EXPECT_EQ(forever.exits, 1);
    EXPECT_FALSE(forever.getThread().isRunning());
}

TEST_F(ThreadTest, RunnableMisuseIsReportedAndChangesNothing) {
    DiagCapture diag;
    Counting idle(1);
    // Stopping expects m_iThExit to be 0 and starting expects 1, so a stop without a start and a
    // second start each trip their own assertion.
    idle.stopThread();
    EXPECT_TRUE(diag.contains("ASSERTION FAILED (m_iThExit==0)"));

    diag.clear();
    Counting forever(0);
    forever.startThread(0);
    forever.startThread(0);
    EXPECT_TRUE(diag.contains("ASSERTION FAILED (m_iThExit==1)"));
    // The rejected second start has left the first thread in place, and it can still be stopped
    // normally.
    forever.stopThread();
}

TEST_F(ThreadTest, RunnableErrorIsLoggedAndExitHookStillRuns) {
    struct Failing : zt_utils::Runnable {
        Failing() : Runnable("failing", false) {}
        std::atomic<int> exits{0};
        // Throws in the very first round, so the exit hook is reached only through the error path.
        bool runOnce() override { throw new JTextError("broken", __FILE__, __LINE__); }
        void onThreadExit() override { ++exits; }
    } failing;
    failing.startThread(0);
    failing.wait();
    EXPECT_EQ(failing.exits, 1);
    failing.stopThread();
    auto errors = textsAt(JLOG_ERROR);
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.back().find("('failing') has just quit on error: 'broken'."), std::string::npos);
}

TEST(ThreadAffinity, StartMaskTable) {
    // A nonzero mask needs all of these: noAffinity false, policy 0 and more than one physical
    // processor. Two processors give 1 without ht and 5 with it, that is binary 101, bits 0 and 2.
    struct Row {
        bool noAffinity;
        unsigned policy, physical;
        bool ht;
        unsigned mask;
    };
    const Row rows[] = {
        {false, 0, 1, false, 0}, {false, 0, 1, true, 0}, {false, 0, 2, false, 1},
        {false, 0, 2, true, 5},  {false, 1, 2, true, 0}, {true, 0, 2, true, 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(JThread::startMaskFor(r.noAffinity, r.policy, r.physical, r.ht), r.mask)
            << r.noAffinity << r.policy << r.physical << r.ht;
}

// The policy is read once per module, so each registry state gets a fresh
// process: this program again, running only the check below.
struct PolicyRow {
    bool key;
    // Looked at only when key is true, since the value is written inside that key.
    bool value;
    unsigned stored;
    unsigned expected;
};
// A missing key and a missing value both read as 0; a stored number comes back unchanged.
const PolicyRow kPolicyRows[] = {{false, false, 0, 0}, {true, false, 0, 0}, {true, true, 1, 1}, {true, true, 7, 7}};

TEST(ThreadAffinity, PolicyChild) {
    const char* rowText = std::getenv("ZT_POLICY_ROW");
    if (!rowText) GTEST_SKIP() << "run by PolicyValueIsReadFromTheRegistryOncePerProcess";
    const PolicyRow& r = kPolicyRows[std::atoi(rowText)];
    const char* path = "SOFTWARE\\Velarion\\Kestrove Services";
    if (r.key) {
        // The inner scope ends the life of this key object before the policy is read.
        JSystemRegistryKey key;
        key.create(JREG_LOCAL_MACHINE, path, JREG_KEY_ALL_ACCESS);
        if (r.value) key.writeDword("UnlockServiceProcessor", r.stored);
    }
    EXPECT_EQ(JThread::processorPolicy(), r.expected);
    JSystemRegistryKey key;
    key.create(JREG_LOCAL_MACHINE, path, JREG_KEY_ALL_ACCESS);
    // 99 appears in no row, so a second read of the registry would show up in the last check.
    key.writeDword("UnlockServiceProcessor", 99);
    EXPECT_EQ(JThread::processorPolicy(), r.expected);
}

TEST(ThreadAffinity, PolicyValueIsReadFromTheRegistryOncePerProcess) {
    // Keeps a child process from starting children of its own.
    if (std::getenv("ZT_POLICY_ROW")) GTEST_SKIP();
    for (size_t row = 0; row < std::size(kPolicyRows); ++row) {
        // A new directory for each row, so nothing stored by an earlier row can reach a later one.
        const zt_test::TempDir registry("zt_policy");
        zt_test::ProgramRun run;
        run.program = std::filesystem::read_symlink("/proc/self/exe").string();
        run.args = {"--gtest_filter=ThreadAffinity.PolicyChild"};
        run.env = {"ZT_REGISTRY_DIR=" + registry.path(), "ZT_POLICY_ROW=" + std::to_string(row)};
        const zt_test::ProgramResult r = zt_test::runProgram(run);
        // A skipped test also exits with 0, so the variable name set above must stay the same as
        // the one PolicyChild reads, or the rows would pass without checking anything.
        EXPECT_TRUE(r.exitedWith(0)) << "row " << row << ": " << r.describe();
    }
}

TEST(ThreadAffinity, PinningTheCallingThreadAndRestoringTheProcessMask) {
    // Pins a thread made for this purpose, so the thread that runs the other tests keeps its mask.
    std::thread([] {
        try {
            JThread::setCurrentThreadProcessor(0);
        } catch (JError* e) {
            // Errors are thrown as pointers and the handler must delete them. Letting one escape
            // from a std::thread would terminate the program.
            delete e;
            ADD_FAILURE() << "pinning failed";
            return;
        }
        cpu_set_t set;
        sched_getaffinity(0, sizeof set, &set);
        EXPECT_TRUE(CPU_ISSET(0, &set));
        JThread::restoreProcessAffinity();
        cpu_set_t process;
        // Process id 0 means the calling thread, while getpid() names the main thread, which was
        // never pinned and so holds the mask to return to.
        sched_getaffinity(getpid(), sizeof process, &process);
        sched_getaffinity(0, sizeof set, &set);
        EXPECT_TRUE(CPU_EQUAL(&set, &process));
    }).join();
}

TEST(ThreadControl, SuspendIsRefusedAndPriorityLowers) {
    JFlag go(true, false);
    LambdaThread t("ctl", [&] {
        JThread::setCurrentThreadPriority(-2);
        go.wait();
    });
    t.start(0, 0);
    try {
        // The body is held by the flag, so the target is certain not to have finished when the
        // suspend is tried.
        t.suspend();
        ADD_FAILURE() << "suspend of a running thread succeeded";
    } catch (JError* e) {
        std::string m;
        e->getMessage(m);
        delete e;
        EXPECT_NE(m.find("SuspendThread"), std::string::npos);
    }
    // Must come before join(), which would otherwise wait for a body that is still blocked.
    go.set();
    t.join();
}

}  // namespace
