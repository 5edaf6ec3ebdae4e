// The stream engine's primitives: waits, timers, threads, traces and errors.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "Common.h"
#include "MonotonicClock.h"
#include "platform/win_error.h"
#include "platform/win_schedule.h"
#include "trace_capture.h"

namespace {

using Clock = std::chrono::steady_clock;

// The cast cuts off fractions, so 1999.9 ms reads as 1999; lower bounds in the tests need a little
// room.
long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Runs f and answers the kt::Error it throws as a pointer (null if none).
template <class F>
std::unique_ptr<kt::Error> thrownError(F&& f) {
    // The engine throws its errors as pointers made with new, so the handler must catch a pointer
    // and take ownership, or the error leaks. Anything else thrown passes through to the test.
    try {
        f();
    } catch (kt::Error* e) {
        return std::unique_ptr<kt::Error>(e);
    }
    return nullptr;
}

// A thread that stays in run() until released (or 10 s pass), then ends.
class HeldThread : public kt::Thread {
public:
    // Manual-reset and clear at first. Once set it stays set, so a second start of the same object
    // runs straight through.
    kt::Flag release{true, false};
    std::atomic<bool> ended{false};
    // The join belongs in this destructor: the running thread uses release and ended, which are
    // destroyed before the base class destructor runs.
    ~HeldThread() override { joinUntilEnded(); }

protected:
    void run() override {
        release.wait(10000);
        ended = true;
    }
};

struct Case {
    const char* name;
    std::function<void()> check;
};

TEST(StreamPrimitives, EdgeCasesOfTheWrappers) {
    // Each check builds its own objects, so the cases do not depend on their order. A failing
    // ASSERT leaves only its own lambda, and the next case still runs.
    const std::vector<Case> cases = {
        {"wait(0) on a clear flag answers false at once",
         [] {
             kt::Flag flag(false, false);
             const auto start = Clock::now();
             EXPECT_FALSE(flag.wait(0));
             EXPECT_LT(msSince(start), 1000);
         }},
        {"wait(0) on a set auto-reset flag answers true and clears it",
         [] {
             kt::Flag flag(false, true);
             EXPECT_TRUE(flag.wait(0));
             EXPECT_FALSE(flag.wait(0));
             EXPECT_TRUE(flag.set());
             // Without a timeout argument, wait answers the system's wait code instead of a bool.
             EXPECT_EQ(flag.wait(), WAIT_OBJECT_0);
         }},
        {"an empty vector is refused with \"empty vector!\"",
         [] {
             std::vector<kt::WaitableObject*> none;
             // The constructor itself throws; no wait is ever made.
             auto e = thrownError([&] { kt::WaitForMultipleObjectsClass w(none, false); });
             ASSERT_NE(dynamic_cast<kt::TextError*>(e.get()), nullptr);
             EXPECT_EQ(e->what(), "empty vector!");
         }},
        {"a wait-any answers the lowest signalled index and consumes only it",
         [] {
             kt::Flag a, b, c;
             kt::WaitForMultipleObjectsClass w(&a, &b, &c, false);
             // c is set before b on purpose: the answers 1 and then 2 show that the index decides,
             // not the order of signalling. The third wait times out because each earlier one
             // consumed its flag.
             c.set();
             b.set();
             EXPECT_EQ(w.wait(), WAIT_OBJECT_0 + 1);
             EXPECT_EQ(w.wait(), WAIT_OBJECT_0 + 2);
             EXPECT_EQ(w.wait(0), WAIT_TIMEOUT);
         }},
        {"a 10 ms periodic timer signals about every 10 ms",
         [] {
             kt::WaitableTimer timer;
             timer.setPeriod(10);
             EXPECT_EQ(timer.getPeriod(), 10);
             timer.set(10);
             const auto start = Clock::now();
             int ticks = 0;
             // About 30 periods fit into 300 ms, and a last wait begun just before the end may
             // catch one more, hence the upper bound of 32.
             while (msSince(start) < 300)
                 if (timer.wait(50)) ++ticks;
             timer.cancel();
             // At most one signal per period; a busy machine loses some.
             EXPECT_LE(ticks, 32);
             EXPECT_GE(ticks, 5);
         }},
        {"set(430000) is not signalled after 1 s (the due time does not wrap)",
         [] {
             kt::WaitableTimer timer;
             // Waitable timers count in units of 100 ns, so 430000 ms is 4,300,000,000 units, just
             // over 2^32 (4,294,967,296). Cut to 32 bits it would leave 5,032,704 units, about 503
             // ms, and the timer would signal within the 1 s wait.
             timer.set(430000);
             EXPECT_FALSE(timer.wait(1000));
             // False here means that there was no pending signal to consume.
             EXPECT_FALSE(timer.cancelAndClear());
         }},
        {"fire signals at once and cancelAndClear consumes the signal",
         [] {
             kt::WaitableTimer timer;
             timer.set(430000);
             EXPECT_TRUE(timer.fire());
             EXPECT_TRUE(timer.cancelAndClear());
             EXPECT_FALSE(timer.wait(0));
         }},
        {"a semaphore's release answers the count before it; past the maximum it throws",
         [] {
             // Starts at 1 with a maximum of 2. The first release answers 1 and fills it, two
             // waits empty it, release(2) fills it again, and one more would make 3.
             kt::Semaphore s(1, 2);
             EXPECT_EQ(s.release(1), 1);
             EXPECT_TRUE(s.wait(0));
             EXPECT_TRUE(s.wait(0));
             EXPECT_FALSE(s.wait(0));
             s.release(2);
             auto e = thrownError([&] { s.release(1); });
             ASSERT_NE(e, nullptr);
             EXPECT_NE(e->what().find("'ReleaseSemaphore'"), std::string::npos) << e->what();
         }},
        {"SysError 5 names the call and the access-denied text on one line",
         [] {
             const kt::SysError e(__FILE__, __LINE__, "CreateFile", 5);
             const std::string text = e.what();
             // rfind with position 0 tests only the start of the text.
             EXPECT_EQ(text.rfind("system call error at function 'CreateFile' : ", 0), 0u) << text;
             EXPECT_NE(text.find("Access is denied."), std::string::npos) << text;
             // System message texts end in a line break, which must be gone for the error to fit
             // on one trace line.
             EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
             EXPECT_NE(kt::SysError(__FILE__, 1, "f", 0x7FFF0001).what().find("unknown error"), std::string::npos);
             EXPECT_EQ(kt::TimeoutError(__FILE__, 1).what(), "Time out!");
         }},
        {"a mutex is recursive and another thread cannot take it meanwhile",
         [] {
             kt::Mutex m;
             kt::AutoLock outer(&m);
             // This is the second hold by the same thread. The unlock below gives back only that
             // one, so outer still holds the mutex when the other thread tries.
             EXPECT_TRUE(m.tryLock());
             m.unlock();
             bool other = true;
             std::thread([&] { other = m.tryLock(); }).join();
             EXPECT_FALSE(other);
         }},
    };
    for (const Case& c : cases) {
        // Adds the case's name to any failure reported inside its check.
        SCOPED_TRACE(c.name);
        c.check();
    }
}

TEST(StreamPrimitives, JoinAnswersAfter2000msAndJoinUntilEndedWaitsForTheEnd) {
    HeldThread thread;
    kt::Thread* base = &thread;
    EXPECT_FALSE(base->join());  // no thread yet
    ASSERT_TRUE(base->start(THREAD_PRIORITY_NORMAL));
    EXPECT_FALSE(base->start(THREAD_PRIORITY_NORMAL));  // one of this object runs
    const auto start = Clock::now();
    // join answers true after its 2 s limit although the thread still runs, so its result does not
    // prove the end; code that destroys what the thread uses needs joinUntilEnded.
    EXPECT_TRUE(base->join());
    EXPECT_GE(msSince(start), 1990);
    EXPECT_TRUE(base->isRunning());
    EXPECT_FALSE(thread.ended);

    std::thread releaser([&] {
        // The delay lets joinUntilEnded start waiting while the thread is still held.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        thread.release.set();
    });
    EXPECT_TRUE(base->joinUntilEnded());
    EXPECT_TRUE(thread.ended);
    EXPECT_FALSE(base->isRunning());
    releaser.join();

    // Ended threads may be started again.
    thread.ended = false;
    ASSERT_TRUE(base->start(THREAD_PRIORITY_LOWEST));
    EXPECT_TRUE(base->joinUntilEnded());
    EXPECT_TRUE(thread.ended);
}

TEST(StreamPrimitives, AnErrorEscapingRunIsTracedAndTheThreadEnds) {
    struct Thrower : kt::Thread {
        ~Thrower() override { joinUntilEnded(); }
        void run() override { throw new kt::TextError(__FILE__, __LINE__, "boom"); }
    };
    // Declared before the thread, so it is destroyed after it and is still there while the thread
    // traces.
    stream_test::TraceCapture capture;
    Thrower t;
    ASSERT_TRUE(t.start(THREAD_PRIORITY_NORMAL));
    // The trace is written on the other thread, so the capture is read only after this join.
    EXPECT_TRUE(t.joinUntilEnded());
    EXPECT_TRUE(capture.contains("boom"));
}

TEST(StreamPrimitives, TraceLinesCarryIdAndUtcTimeAndHonourTheLevel) {
    stream_test::TraceCapture capture;
    kt::TraceHelper helper;
    EXPECT_EQ(helper.getTraceLevel(), 0);
    EXPECT_EQ(helper.getTraceId(), 255);
    // A message passes if its level is not above the set one: at level 0 this line is kept and the
    // next dropped, so four calls give three lines.
    helper.trace(0, "zero\n");
    helper.trace(1, "one\n");
    helper.setTraceLevel(255);
    helper.setTraceId(7);
    helper.trace(3, "x");
    // Wide text arrives in the trace as UTF-8: U+00E9 becomes the bytes C3 A9 that the last
    // pattern expects.
    helper.trace(3, u"\u00e9w");
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(ID:255 \[\d\d/\d\d/\d\d \d\d:\d\d:\d\d\.\d\d\d\] zero\n)")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(ID:7 \[\d\d/\d\d/\d\d \d\d:\d\d:\d\d\.\d\d\d\] x)")))
        << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex("ID:7 \\[[^\\]]+\\] \xC3\xA9w"))) << lines[2];

    // The time is now, in UTC.
    const std::time_t now = std::time(nullptr);
    char expected[16];
    std::strftime(expected, sizeof expected, "%m/%d/%Y", std::gmtime(&now));
    // Drops the century: "03/09/2031" becomes "03/09/" plus "31". In the traced line the date
    // starts at 6, after "ID:7 [".
    const std::string day = std::string(expected).substr(0, 6) + std::string(expected).substr(8, 2);
    EXPECT_EQ(lines[1].substr(6, 8), day);
}

TEST(StreamPrimitives, FormattingCutsAt4095AndWideFormatsTakeWideStrings) {
    const std::string big(5000, 'a');
    EXPECT_EQ(kt::formatString("%s", big.c_str()).size(), 4095u);
    char small[6];
    // The answer is the full length, 9 for "42-abcdef", even though the buffer takes only five
    // characters and the terminator.
    EXPECT_EQ(kt::formatToBuffer(small, sizeof small, "%d-%s", 42, "abcdef"), 9);
    EXPECT_STREQ(small, "42-ab");

    struct WideCase {
        std::u16string expected;
        std::u16string got;
    };
    const std::u16string w(5000, u'b');
    // In a wide format %s takes wide text, while %S and %hs take narrow text, read as code page
    // 1252. Width and precision count characters: %5s puts two spaces before three letters, and
    // %-4.2s cuts "abc" to "ab" and pads it to four.
    const WideCase cases[] = {
        {u"[  \u00e9t\u00e9] 7 ff -3", kt::wformatString(u"[%5s] %d %x %lld", u"\u00e9t\u00e9", 7, 255, -3ll)},
        {u"narrow:caf\u00e9 c:Z %", kt::wformatString(u"narrow:%S c:%c %%", "caf\xE9", u'Z')},
        {u"ab  |1.50|x", kt::wformatString(u"%-4.2s|%.2f|%hs", u"abc", 1.5, "x")},
        {std::u16string(4095, u'b'), kt::wformatString(u"%s", w.c_str())},
    };
    for (const WideCase& c : cases) EXPECT_EQ(c.got, c.expected);
    char16_t buffer[4];
    // Four units hold three characters and the terminator; the answer is again the uncut length.
    EXPECT_EQ(kt::wformatToBuffer(buffer, 4, u"%s", u"abcdef"), 6);
    EXPECT_EQ(std::u16string(buffer), u"abc");
}

TEST(StreamPrimitives, NarrowAndWideTextUseCodePage1252) {
    EXPECT_EQ(kt::toWideString("Cam\xE9ra \x80"), u"Cam\u00e9ra \u20ac");
    EXPECT_EQ(kt::toNarrowString(u"Came\u0301ra \u20ac"), "Cam\xE9ra \x80");  // joined by WC_COMPOSITECHECK
    // A character that the code page lacks becomes '?', or the replacement given as the last
    // argument.
    EXPECT_EQ(kt::toNarrowString(u"\u4e2d"), "?");
    EXPECT_EQ(kt::toNarrowString(u"\u4e2d", true, '#'), "#");
}

TEST(StreamPrimitives, TheManualClockMovesOnlyWhenTold) {
    kt::ManualClock manual(100);
    kt::MonotonicClock& clock = manual;
    EXPECT_EQ(clock.nowMicroseconds(), 100u);
    // advance takes microseconds: 100 + 2500 = 2600.
    manual.advance(2500);
    EXPECT_EQ(clock.nowMicroseconds(), 2600u);

    kt::MonotonicClock& system = kt::systemMonotonicClock();
    const auto a = system.nowMicroseconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto b = system.nowMicroseconds();
    // The bounds also catch a wrong unit: a 20 ms sleep counted in milliseconds would give about
    // 20, and in nanoseconds at least 20,000,000.
    EXPECT_GE(b - a, 19000u);
    EXPECT_LT(b - a, 20000000u);
}

}  // namespace
