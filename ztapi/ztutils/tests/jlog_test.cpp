// The log service: level names, the trace gate, class-name clean-up, cut
// lengths, re-entry, failing outputs and many threads at once.
#include "JLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unistd.h>

#include "jerror.h"
#include "jdiag.h"
#include "jtraceableobject.h"

namespace {

// Keeps copies of what it is given.
class Recorder : public JLog::GenericOutput {
public:
    // Bit n of the mask stands for level n, as in 1u << JLOG_ERROR further down. The default
    // 0x1FFF sets bits 0 to 12, which are the levels NOLOG to CRITICAL in the name table.
    explicit Recorder(std::vector<JLogMsg>* sink, std::uint32_t levels = 0x1FFF)
        : GenericOutput("recorder"), m_pSink(sink), m_uLevels(levels) {}
    void write(const JLogMsg& msg) override { m_pSink->push_back(msg); }
    std::uint32_t acceptedLevels() const override { return m_uLevels; }

private:
    // Borrowed from the fixture, so the vector must outlive this output. It has no lock of its own
    // and relies on the service to call write for one message at a time.
    std::vector<JLogMsg>* m_pSink;
    std::uint32_t m_uLevels;
};

class JLogTest : public ::testing::Test {
protected:
    // The list of outputs belongs to the whole process, so whatever an earlier test left is
    // removed before the recorder goes in. The recorder is handed over as a raw pointer and is not
    // deleted here.
    void SetUp() override {
        JLog::removeAllOutputs();
        JLog::addLogOutput(new Recorder(&msgs_));
    }
    // Runs before msgs_ is destroyed, so that no registered recorder is left pointing at a dead
    // vector. The default context is process-wide as well and would otherwise leak from
    // MessageCarriesItsStamp into later tests.
    void TearDown() override {
        JLog::removeAllOutputs();
        JLog::setDefaultContext("System");
    }
    std::vector<JLogMsg> msgs_;
};

// Has no JTraceableObject base, so ZT_LOG can give its class name but finds no trace mask to ask.
struct Plain {
    void say() { ZT_LOG(JLOG_INFO, "plain %d", 1); }
};

namespace inner {
// The name given to the base comes back as the context of its messages, and setTraceMask uses the
// same name to reach the object's flag word.
struct Traced : JTraceableObject {
    explicit Traced(unsigned* flags) : JTraceableObject(flags, "traced-object", false) {}
    void say(int level) { ZT_LOG(level, "traced %d", level); }
};
}  // namespace inner

TEST(JLogLevels, NamesAndTexts) {
    const char* names[] = {"NOLOG",          "FULLDEBUG",    "ACTIVEX",         "DEBUG",
                           "TRACE",          "TRACE_ACTION", "TRACE_RUNNING",   "TRACE_STEP_BY_STEP",
                           "INFO",           "WARNING",      "EXCEPTION",       "ERROR",
                           "CRITICAL",       "TRACE_DEBUG",  "TRACE_EXCEPTION", "TRACE_INFO",
                           "TRACE_COMPORT",  "TRACE_FILE",   "TRACE_NETWORK",   "TRACE_STATS",
                           "TRACE_REGISTRY", "TRACE_RPC",    "TRACE_DRIVER"};
    // The index in the table is the level's number. Display names fold some levels together: 1
    // (FULLDEBUG) shows as DEBUG, 5 to 7 show as TRACE, and the rest show their own name.
    for (int level = 0; level < 23; ++level) {
        EXPECT_STREQ(JLog::getLevelName(level), names[level]);
        std::string expect = names[level];
        if (level == 1) expect = "DEBUG";
        if (level >= 5 && level <= 7) expect = "TRACE";
        EXPECT_EQ(JLog::getLevelDisplayName(level), expect) << level;
    }
    // 23 is the first number past the table, and -1 checks the lower bound. The spelling UNKNOWW
    // is the exact text the service returns.
    for (int level : {23, -1, 1000}) {
        EXPECT_STREQ(JLog::getLevelName(level), "UNKNOWW");
        EXPECT_STREQ(JLog::getLevelDisplayName(level), "UNKNOWW");
    }
}

TEST_F(JLogTest, MessageCarriesItsStamp) {
    JLog::setDefaultContext("ctx");
    // Taken before the call, so the message's time may equal it but must not be earlier.
    JTime before = JTime::now();
    JLog::log(JLOG_WARNING, "w %s", "x");
    ASSERT_EQ(msgs_.size(), 1u);
    const JLogMsg& m = msgs_[0];
    EXPECT_EQ(m.level, JLOG_WARNING);
    EXPECT_EQ(m.text, "w x");
    EXPECT_EQ(m.context, "ctx");
    EXPECT_EQ(m.processId, std::uint32_t(::getpid()));
    EXPECT_EQ(m.threadId, std::uint32_t(::gettid()));
    // A plain log call passes no source position and no class, which leaves these fields empty.
    // That differs from the "_undef_" that the macro for free functions puts in className.
    EXPECT_TRUE(m.host.empty());
    EXPECT_TRUE(m.file.empty());
    EXPECT_EQ(m.line, 0);
    EXPECT_TRUE(m.className.empty());
    EXPECT_FALSE(m.time < before);

    // The macro adds the position and the class. The file is matched by substring because the path
    // in front of it depends on how the build names its sources.
    Plain().say();
    ASSERT_EQ(msgs_.size(), 2u);
    EXPECT_EQ(msgs_[1].className, "(anonymous namespace)::Plain");
    EXPECT_NE(msgs_[1].file.find("jlog_test.cpp"), std::string::npos);
    EXPECT_GT(msgs_[1].line, 0);
}

// Levels above 12 are gated by bit 1 << level of the object's word: 0x8000 is bit 15 and lets
// level 15 through but not 16, while 0x400000 is bit 22. Level 12 passes even with mask 0, and an
// object without a mask word lets level 15 through.
TEST_F(JLogTest, TraceGateFollowsTheObjectsMask) {
    struct Case {
        bool hasMask;
        unsigned mask;
        int level;
        bool delivered;
    } cases[] = {
        {true, 0x8000, 15, true}, {true, 0, 15, false},      {false, 0, 15, true},
        {true, 0, 12, true},      {true, 0x8000, 16, false}, {true, 0x400000, 22, true},
    };
    for (const auto& c : cases) {
        msgs_.clear();
        // Declared before the object because the object works with a pointer to this word and must
        // not outlive it.
        unsigned flags = c.mask;
        inner::Traced obj(c.hasMask ? &flags : nullptr);
        // The macro and the direct call with an object must apply the same gate, so a case gives
        // two messages or none.
        obj.say(c.level);
        JLog::log(&obj, c.level, "printf %d", c.level);
        ASSERT_EQ(msgs_.size(), c.delivered ? 2u : 0u) << c.mask << " " << c.level;
        if (c.delivered) {
            EXPECT_EQ(msgs_[0].context, "traced-object");
            EXPECT_EQ(msgs_[0].className, "(anonymous namespace)::inner::Traced");
        }
    }
}

// One thread flips bit 15 of the word, found by the object's name, while the other logs at level
// 15. How many messages get through depends on timing, anything from 0 to 300, so only the upper
// bound can be checked.
TEST_F(JLogTest, TraceWordMaySwitchWhileObjectsLog) {
    unsigned flags = 0x8000;
    inner::Traced obj(&flags);
    std::atomic<bool> stop{false};
    std::thread switcher([&] {
        for (unsigned i = 0; !stop; ++i) JTraceableObject::setTraceMask("traced-object", (i & 1) ? 0x8000 : 0);
    });
    for (int i = 0; i < 300; ++i) obj.say(JLOG_TRACE_INFO);
    stop = true;
    switcher.join();
    EXPECT_LE(msgs_.size(), 300u);
}

TEST_F(JLogTest, ClassNamesAreCleanedUp) {
    // A trailing " *" is cut because typeNameOf returns the name of a pointer type. The bare " *"
    // stays, as cutting it would leave nothing, and an empty or null name becomes "_undef_".
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"void *", "void"},
                 {"A *", "A"},
                 {" *", " *"},
                 {"", "_undef_"},
                 {nullptr, "_undef_"},
                 {"Foo", "Foo"},
                 {"Exception CATCH", "Exception CATCH"}};
    for (const auto& c : cases) JLog::log(JLOG_INFO, std::string("t"), "f.cpp", 3, c.in, nullptr);
    ASSERT_EQ(msgs_.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(msgs_[i].className, cases[i].out);

    // Only the static type of the argument counts, so null pointers will do and no object has to
    // be built.
    EXPECT_STREQ(JLog::typeNameOf(static_cast<void*>(nullptr)), "void *");
    EXPECT_STREQ(JLog::typeNameOf(static_cast<const Plain*>(nullptr)), "(anonymous namespace)::Plain *");
    msgs_.clear();
    JLog::log(JLOG_INFO, std::string("t"), "f.cpp", 3, JLog::typeNameOf(static_cast<void*>(nullptr)), nullptr);
    EXPECT_EQ(msgs_.at(0).className, "void");
    EXPECT_FALSE(JLog::isTraceable(static_cast<Plain*>(nullptr)));
    EXPECT_TRUE(JLog::isTraceable(static_cast<inner::Traced*>(nullptr)));
}

// The 3000 characters exceed both limits, which differ by one: format keeps 2046 characters, while
// the two logging calls keep 2047.
TEST_F(JLogTest, LongTextsAreCut) {
    std::string big(3000, 'x');
    EXPECT_EQ(JLog::format("%s", big.c_str()).size(), 2046u);
    JLog::log(JLOG_INFO, "%s", big.c_str());
    zt_utils::logDebug("%s", big.c_str());
    ASSERT_EQ(msgs_.size(), 2u);
    EXPECT_EQ(msgs_[0].text.size(), 2047u);
    EXPECT_EQ(msgs_[1].text.size(), 2047u);
    EXPECT_EQ(msgs_[1].level, JLOG_DEBUG);
}

TEST_F(JLogTest, MaskedMessagesAreNeverFormatted) {
    JLog::removeAllOutputs();
    // Accepts ERROR alone, so the DEBUG call below finds no output that wants it.
    JLog::addLogOutput(new Recorder(&msgs_, 1u << JLOG_ERROR));
    int evaluated = 0;
    // The side effect shows whether the macro evaluated its arguments: the count stays 0 for the
    // refused level and becomes 1 for the accepted one.
    auto count = [&] { return ++evaluated; };
    ZT_LOG_FREE(JLOG_DEBUG, "%d", count());
    EXPECT_EQ(evaluated, 0);
    ZT_LOG_FREE(JLOG_ERROR, "%d", count());
    EXPECT_EQ(evaluated, 1);
    ASSERT_EQ(msgs_.size(), 1u);
    EXPECT_EQ(msgs_[0].text, "1");
    EXPECT_EQ(msgs_[0].className, "_undef_");
    // The bit for this level is not in the recorder's mask, yet the message arrives: an output's
    // mask does not filter the object trace levels.
    JLog::log(JLOG_TRACE_NETWORK, "%s", "object levels pass every output");
    EXPECT_EQ(msgs_.size(), 2u);
}

class LoggingOutput : public JLog::GenericOutput {
public:
    explicit LoggingOutput(std::vector<std::string>* seen) : GenericOutput("loops"), m_pSeen(seen) {}
    // Logging from here re-enters the service on the same thread. Without a guard it would call
    // itself endlessly or block on the lock.
    void write(const JLogMsg& msg) override {
        m_pSeen->push_back(msg.text);
        JLog::log(JLOG_ERROR, "from inside write: %s", msg.text.c_str());
    }

private:
    std::vector<std::string>* m_pSeen;
};

// The nested messages are dropped for all outputs and not just for the one that logs: the recorder
// ends with 2 messages, not 4.
TEST_F(JLogTest, AnOutputThatLogsDoesNotSeeItself) {
    std::vector<std::string> seen;
    JLog::addLogOutput(new LoggingOutput(&seen));
    JLog::log(JLOG_INFO, "%s", "one");
    JLog::log(JLOG_INFO, "%s", "two");
    EXPECT_EQ(seen, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(msgs_.size(), 2u);
}

class ThrowingOutput : public JLog::GenericOutput {
public:
    ThrowingOutput() : GenericOutput("throws") {}
    void write(const JLogMsg& msg) override {
        if (msg.text == "boom") throw std::runtime_error("output failed");
    }
};

TEST_F(JLogTest, AFailingOutputLeavesTheServiceUsable) {
    // The fixture's recorder is replaced so that the throwing output comes first. "boom" then
    // stops there and does not reach the recorder, which is why one message is expected after the
    // next call.
    JLog::removeAllOutputs();
    JLog::addLogOutput(new ThrowingOutput);
    JLog::addLogOutput(new Recorder(&msgs_));
    // The output's exception passes through log to the caller. The calls that follow would hang if
    // the lock were still held.
    EXPECT_THROW(JLog::log(JLOG_INFO, "%s", "boom"), std::runtime_error);
    JLog::log(JLOG_INFO, "%s", "after");
    ASSERT_EQ(msgs_.size(), 1u);
    EXPECT_EQ(msgs_[0].text, "after");
    // Another thread is not blocked by a stuck lock either.
    std::thread([] { JLog::log(JLOG_INFO, "%s", "other thread"); }).join();
    EXPECT_EQ(msgs_.size(), 2u);
}

// Errors are thrown as pointers to heap objects, so each handler catches a JError* and deletes it.
// The last call shows that the refused null pointers left the list of outputs as it was.
TEST_F(JLogTest, NullOutputOrInputIsRefused) {
    try {
        JLog::addLogOutput(nullptr);
        FAIL() << "no error";
    } catch (JError* e) {
        char text[256];
        e->getMessage(text, sizeof text);
        EXPECT_NE(std::string(text).find("JLog::addLogOutput() called with NULL pointer."), std::string::npos);
        delete e;
    }
    try {
        JLog::addLogInput(nullptr);
        FAIL() << "no error";
    } catch (JError* e) {
        delete e;
    }
    JLog::log(JLOG_INFO, "%s", "still one output");
    EXPECT_EQ(msgs_.size(), 1u);
}

TEST_F(JLogTest, InputsFeedTheServiceAndShutdownSilencesIt) {
    struct Input : JLog::GenericInput {
        Input() : GenericInput("in") {}
    };
    auto* in = new Input;
    JLog::addLogInput(in);
    // Carries values of its own for process, thread and host. They must arrive unchanged, since a
    // forwarded message is not stamped again with this process's data. The null file name turns
    // into an empty string.
    JLogMsg m(JLOG_INFO, "forwarded", JTime(), 7, 8, "remote", "app", "host", nullptr, 0, nullptr);
    in->dispatch(m);
    ASSERT_EQ(msgs_.size(), 1u);
    EXPECT_EQ(msgs_[0].host, "host");
    EXPECT_EQ(msgs_[0].processId, 7u);
    EXPECT_TRUE(msgs_[0].file.empty());

    // After this both log and dispatch deliver nothing, so the count stays at 1. TearDown still
    // calls removeAllOutputs and setDefaultContext, so these must work after a shutdown too.
    JLog::shutdown();
    JLog::log(JLOG_CRITICAL, "%s", "nowhere");
    JLog::dispatch(m);
    EXPECT_EQ(msgs_.size(), 1u);
    JLogMsg cleared = m;
    cleared.clear();
    EXPECT_TRUE(cleared.text.empty());
    EXPECT_EQ(cleared.level, 0);
}

TEST_F(JLogTest, CaughtErrorsAndAssertionsAreLogged) {
    // The error's text goes out as it is: a "%s" inside it must survive, because using it as a
    // format would read arguments that do not exist.
    zt_utils::reportCaughtError(new JTextError("bad %s thing", __FILE__, __LINE__), __FILE__, __LINE__);
    int x = 1;
    // A failed assertion logs and carries on, and the one that holds logs nothing. Together with
    // the caught error that makes 2 messages.
    ZT_ASSERT(x == 2);
    ZT_ASSERT(x == 1);
    ASSERT_EQ(msgs_.size(), 2u);
    EXPECT_EQ(msgs_[0].level, JLOG_EXCEPTION);
    EXPECT_EQ(msgs_[0].className, "Exception CATCH");
    EXPECT_NE(msgs_[0].text.find("bad %s thing"), std::string::npos);  // never a format
    EXPECT_EQ(msgs_[1].level, JLOG_ERROR);
    EXPECT_EQ(msgs_[1].text, "ASSERTION FAILED (x == 2)");
}

// Counts per thread; the service must serialise writes and keep each
// thread's messages in order.
class OrderedCounter : public JLog::GenericOutput {
public:
    OrderedCounter() : GenericOutput("ordered") {}
    // Works on a plain map and plain counters, so two writes at once would be a data race. A
    // thread's first lookup creates the entry 0, so its sequence has to start at 1; after 5,
    // anything but 6 counts as disorder.
    void write(const JLogMsg& msg) override {
        int seq = std::stoi(msg.text);
        int& last = m_oLast[msg.threadId];
        if (seq != last + 1) ++m_iDisorder;
        last = seq;
        ++m_iTotal;
    }
    std::map<std::uint32_t, int> m_oLast;
    int m_iDisorder = 0;
    int m_iTotal = 0;
};

TEST_F(JLogTest, ManyThreadsLogSafely) {
    auto* counter = new OrderedCounter;
    JLog::addLogOutput(counter);
    constexpr int kThreads = 6, kEach = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            // One thread replaces the default context while the others are stamping messages with
            // it.
            if (t == 0) JLog::setDefaultContext("changing");
            for (int i = 1; i <= kEach; ++i) JLog::log(JLOG_INFO, "%d", i);
        });
    for (auto& th : threads) th.join();
    // Read only after all threads are joined. The service still holds the counter until TearDown,
    // so the pointer is valid here.
    EXPECT_EQ(counter->m_iTotal, kThreads * kEach);
    EXPECT_EQ(counter->m_iDisorder, 0);
    EXPECT_EQ(msgs_.size(), std::size_t(kThreads * kEach));
}

// Work queued under the lock runs once the thread holds it no more: a task
// queued from inside write joins a thread that logs, which would deadlock
// if it ran under the lock.
class JoinsALogger : public JLog::GenericOutput {
public:
    JoinsALogger() : GenericOutput("joins") {}
    void write(const JLogMsg& msg) override {
        // The joined thread's message and the one after the join come through this method as well.
        // Without this check each would start another thread and queue another task.
        if (msg.text != "start") return;
        auto* t = new std::thread([] { JLog::log(JLOG_INFO, "from the joined thread"); });
        // The task takes over the thread object, joins it and deletes it. The pointer is captured
        // by value because t is gone when write returns.
        JLog::afterUnlock([t] {
            t->join();
            delete t;
            JLog::log(JLOG_INFO, "after the join");
        });
    }
};

// The order is fixed: the thread can log only once the lock is free, and the last text is logged
// only after the join.
TEST_F(JLogTest, AfterUnlockRunsOutsideTheLock) {
    JLog::addLogOutput(new JoinsALogger);
    JLog::log(JLOG_INFO, "start");
    ASSERT_EQ(msgs_.size(), 3u);
    EXPECT_EQ(msgs_[0].text, "start");
    EXPECT_EQ(msgs_[1].text, "from the joined thread");
    EXPECT_EQ(msgs_[2].text, "after the join");

    int ranAtOnce = 0;
    // This thread holds no lock here, so the task runs before afterUnlock returns and may capture
    // a local by reference.
    JLog::afterUnlock([&] { ++ranAtOnce; });
    EXPECT_EQ(ranAtOnce, 1);
}

}  // namespace
