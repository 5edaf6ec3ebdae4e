// Threaded log outputs and inputs, over both builds of the library: the
// bounded queue with its overflow notice, the writer's retry and stop, the
// reader's stop, and what the renderer's configuration makes of them (every
// output and input on a thread of its own, the reload line, the rotating
// file's names, failures and loss notice). Runs in a network of its own
// (log_test_main.cpp): the forwarding port is fixed.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "JLog.h"
#include "JLogOutput.h"
#include "jsplittime.h"
#include "jthread.h"
#include "log_child.h"
#include "log_config.h"
#include "log_forwarding.h"
#include "log_test_support.h"
#include "log_threaded.h"
#include "private_network.h"
#include "tests/support/expected_build.h"
#include "tests/support/jlog_capture.h"
#include "tests/support/small_disk.h"
#include "tests/support/temp_dir.h"

namespace {

using zt_utils::logconfig::kForwardingPort;

constexpr int kLongWaitMs = 20000;  // generous: the tests wait on conditions

template <class T>
struct ByBuild {
    T plugin;
    T renderer;
    const T& get() const { return zt_test::expectRendererBuild() ? renderer : plugin; }
};

JLogMsg textMsg(const std::string& text, int level = JLOG_INFO) {
    return JLogMsg(level, text.c_str(), JTime::now(), 1, 2, "ctx", "app", "", "", 0, "");
}

// A threaded output whose writes wait for permits the test hands out, and
// fail while told to; it keeps what it wrote and what it tried.
class GatedOutput : public JLogThreadedOutput {
public:
    GatedOutput(const std::string& name, bool start, int permits = 1 << 30)
        : JLogThreadedOutput(name, kDefaultQueueLimit, 0, start), m_iPermits(permits) {
        startWhenAsked();
    }
    ~GatedOutput() override {
        open(1 << 30);
        stopWriter();
    }

    bool writeMessage(const JLogMsg& msg) override {
        std::unique_lock<std::mutex> guard(m_oLock);
        m_sWaiting = msg.text;
        m_oChanged.notify_all();
        m_oChanged.wait(guard, [this] { return m_iPermits > 0; });
        --m_iPermits;
        m_sWaiting.clear();
        tried.push_back(msg.text);
        writerThreads.insert(JThread::getCurrentThreadId());
        if (failing) {
            m_oChanged.notify_all();
            return false;
        }
        written.push_back(msg);
        m_oChanged.notify_all();
        return true;
    }

    void open(int permits) {
        std::lock_guard<std::mutex> guard(m_oLock);
        m_iPermits += permits;
        m_oChanged.notify_all();
    }
    void setFailing(bool fail) {
        std::lock_guard<std::mutex> guard(m_oLock);
        failing = fail;
    }
    // Until the writer waits for a permit to write text.
    bool waitUntilWaitingFor(const std::string& text) {
        std::unique_lock<std::mutex> guard(m_oLock);
        return m_oChanged.wait_for(guard, std::chrono::milliseconds(kLongWaitMs), [&] { return m_sWaiting == text; });
    }
    bool waitUntilWritten(std::size_t count) {
        std::unique_lock<std::mutex> guard(m_oLock);
        return m_oChanged.wait_for(guard, std::chrono::milliseconds(kLongWaitMs),
                                   [&] { return written.size() >= count; });
    }
    bool waitUntilTried(std::size_t count) {
        std::unique_lock<std::mutex> guard(m_oLock);
        return m_oChanged.wait_for(guard, std::chrono::milliseconds(kLongWaitMs),
                                   [&] { return tried.size() >= count; });
    }
    std::vector<std::string> writtenTexts() {
        std::lock_guard<std::mutex> guard(m_oLock);
        std::vector<std::string> out;
        for (const JLogMsg& m : written) out.push_back(m.text);
        return out;
    }
    std::vector<JLogMsg> writtenMessages() {
        std::lock_guard<std::mutex> guard(m_oLock);
        return written;
    }

    std::vector<std::string> tried;
    std::set<unsigned> writerThreads;

private:
    std::mutex m_oLock;
    std::condition_variable m_oChanged;
    int m_iPermits;
    bool failing = false;
    std::string m_sWaiting;
    std::vector<JLogMsg> written;
};

std::string overflowText(unsigned lost) { return "### LOG OVERFLOW, LOST " + std::to_string(lost) + " MESSAGES ###"; }

bool threadListed(const std::string& name) {
    std::vector<JThread::ThreadInfo> all;
    JThread::getThreadList(all);
    for (const JThread::ThreadInfo& info : all)
        if (info.name == name) return true;
    return false;
}

// Whether a thread of that name is listed. A thread enters the list once it
// runs: one that is expected is waited for.
bool threadNamed(const std::string& name, bool expected = true) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLongWaitMs);
    while (expected && !threadListed(name) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return threadListed(name);
}

void sendDatagram(const JLogMsg& msg, const char* source = nullptr) { logtest::sendToForwardingPort(msg, source); }

}  // namespace

// ---- the queue ------------------------------------------------------------------

// The writer holds one message while 201 more arrive: 200 wait, the 201st is
// counted. With one place free again, the notice takes it and the message is
// counted in turn; with two, both are queued.
TEST(ThreadedLogOutput, TheQueueHoldsItsLimitAndAnnouncesWhatItLost) {
    GatedOutput out("gated", true, 0);
    ASSERT_TRUE(out.isWriterRunning());
    out.write(textMsg("blocker"));
    ASSERT_TRUE(out.waitUntilWaitingFor("blocker"));
    for (int i = 1; i <= 200; ++i) EXPECT_TRUE(out.accept(textMsg("m" + std::to_string(i)))) << i;
    EXPECT_FALSE(out.accept(textMsg("m201")));
    EXPECT_EQ(out.getQueuedCount(), 200u);
    EXPECT_EQ(out.getLostCount(), 1u);

    out.open(1);  // the blocker is written, m1 taken
    ASSERT_TRUE(out.waitUntilWaitingFor("m1"));
    EXPECT_FALSE(out.accept(textMsg("one place")));
    EXPECT_EQ(out.getQueuedCount(), 200u);
    EXPECT_EQ(out.getLostCount(), 1u);  // the message in hand

    out.open(2);  // m1 and m2 written, m3 taken
    ASSERT_TRUE(out.waitUntilWaitingFor("m3"));
    EXPECT_TRUE(out.accept(textMsg("two places")));
    EXPECT_EQ(out.getLostCount(), 0u);

    out.open(1 << 20);
    ASSERT_TRUE(out.waitUntilWritten(1 + 200 + 2 + 1));
    const std::vector<JLogMsg> got = out.writtenMessages();
    EXPECT_EQ(got[0].text, "blocker");
    EXPECT_EQ(got[200].text, "m200");
    // The notice stands where the first message accepted after the losses
    // stood; each notice tells the losses since the one before.
    EXPECT_EQ(got[201].text, overflowText(1));
    EXPECT_EQ(got[202].text, overflowText(1));
    EXPECT_EQ(got[203].text, "two places");
    const JLogMsg& notice = got[201];
    EXPECT_EQ(notice.level, JLOG_WARNING);
    EXPECT_EQ(notice.context, "gated");
    EXPECT_EQ(notice.processId, std::uint32_t(::getpid()));
    EXPECT_EQ(notice.threadId, 0u);
    EXPECT_EQ(notice.line, 0);
    EXPECT_TRUE(notice.file.empty() && notice.className.empty() && notice.host.empty());
    EXPECT_EQ(notice.application, JLog::getApplicationName());
}

// The renderer's build counts what fails and announces it; the plug-ins'
// loses the message as its errors are reported, and counts nothing.
TEST(ThreadedLogOutput, WithoutItsThreadItWritesOnTheCallersAndCountsFailures) {
    GatedOutput out("direct", false);
    EXPECT_FALSE(out.isWriterRunning());
    out.setFailing(true);
    EXPECT_FALSE(out.accept(textMsg("a")));
    EXPECT_FALSE(out.accept(textMsg("b")));
    EXPECT_FALSE(out.accept(textMsg("c")));
    out.setFailing(false);
    EXPECT_TRUE(out.accept(textMsg("d")));
    EXPECT_EQ(out.writerThreads, (std::set<unsigned>{JThread::getCurrentThreadId()}));
    EXPECT_EQ(out.getLostCount(), 0u);
    struct Expected {
        std::vector<std::string> tried, written;
    };
    // The notice is tried first; failing, the message in hand is not.
    const ByBuild<Expected> expected{
        {{"a", "b", "c", "d"}, {"d"}},
        {{"a", overflowText(1), overflowText(2), overflowText(3), "d"}, {overflowText(3), "d"}}};
    EXPECT_EQ(out.tried, expected.get().tried);
    EXPECT_EQ(out.writtenTexts(), expected.get().written);
}

// A failed message is tried again after the retry delay; a newer one takes
// its place and the one replaced is counted.
TEST(ThreadedLogOutput, AFailedMessageIsRetriedUnlessANewerOneReplacesIt) {
    GatedOutput out("retry", true);
    out.setRetryDelay(JTime(150));
    out.setFailing(true);
    out.write(textMsg("first"));
    ASSERT_TRUE(out.waitUntilTried(2));  // tried again with nothing new
    EXPECT_EQ(out.tried[1], "first");
    out.write(textMsg("second"));
    ASSERT_TRUE(out.waitUntilTried(3));
    out.setFailing(false);
    ASSERT_TRUE(out.waitUntilWritten(1));  // by the retry
    out.write(textMsg("third"));
    ASSERT_TRUE(out.waitUntilWritten(3));
    EXPECT_EQ(out.writtenTexts(), (std::vector<std::string>{"second", overflowText(1), "third"}));
}

// Every output told to stop first, then each joined: what is queued is
// written within the grace; what is left after it is counted, and the count
// is logged with the output's name.
TEST(ThreadedLogOutput, StoppingWritesWithinTheGraceAndCountsTheRest) {
    zt_test::JLogCapture log(zt_test::JLogCapture::Start::kNow);
    GatedOutput patient("patient", true, 0);
    GatedOutput late("late", true, 0);
    for (GatedOutput* out : {&patient, &late}) {
        out->write(textMsg("blocker"));
        ASSERT_TRUE(out->waitUntilWaitingFor("blocker"));
        for (int i = 0; i < 5; ++i) out->write(textMsg("q" + std::to_string(i)));
    }
    // A grace longer than the 1 s of the configuration: this machine may be
    // slow to run the writer once it is let go.
    const JTime grace(10000), none(0);
    EXPECT_FALSE(patient.stop(&grace, false));
    EXPECT_FALSE(late.stop(&none, false));
    patient.open(1 << 20);
    late.open(1 << 20);
    EXPECT_TRUE(patient.stop(&grace, true));
    EXPECT_TRUE(late.stop(&none, true));
    EXPECT_EQ(patient.writtenTexts().size(), 6u);
    EXPECT_EQ(late.writtenTexts(), std::vector<std::string>{"blocker"});
    EXPECT_EQ(log.containing("### late LOG OVERFLOW, LOST 5 MESSAGES ###").size(), 1u);
    EXPECT_TRUE(log.containing("### patient LOG OVERFLOW").empty());
    EXPECT_FALSE(patient.isWriterRunning());
    // Stopped, it writes on the caller's thread.
    EXPECT_TRUE(patient.accept(textMsg("after")));
    EXPECT_EQ(patient.writtenTexts().back(), "after");
}

// The log lock is not held while outputs stop and are deleted: a writer
// that logs while it is being stopped does not deadlock against the thread
// that stops it.
class LoggingOutput : public JLogThreadedOutput {
public:
    LoggingOutput() : JLogThreadedOutput("chatty", kDefaultQueueLimit, 0, true) { startWhenAsked(); }
    ~LoggingOutput() override { stopWriter(); }
    bool writeMessage(const JLogMsg& msg) override {
        if (msg.text.rfind("say", 0) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            JLog::log(JLOG_INFO, "from the writer");
        }
        return true;
    }
};

TEST(ThreadedLogOutput, OutputsThatLogWhileStoppedAreRemovedWithoutDeadlock) {
    if (!zt_test::expectRendererBuild()) GTEST_SKIP() << "the plug-ins' build starts no writer threads";
    zt_test::JLogCapture log(zt_test::JLogCapture::Start::kNow);
    JLog::addLogOutput(new LoggingOutput);
    for (int i = 0; i < 50; ++i) JLog::log(JLOG_INFO, "say %d", i);
    auto done = std::async(std::launch::async, [] {
        JLog::stopThreadedOutputs(JTime(1000), true);
        JLog::removeAllOutputs();
    });
    ASSERT_EQ(done.wait_for(std::chrono::milliseconds(kLongWaitMs)), std::future_status::ready);
}

// ---- what the configuration makes ---------------------------------------------

class ThreadedLogConfig : public ::testing::Test {
protected:
    void SetUp() override {
        registry_.createLogKey();
        JLog::init(0, zt_utils::logconfig::kDefaultPath, JREG_LOCAL_MACHINE);
    }
    void TearDown() override {
        JInProcessForwardOutput::registerReceiver("lines", nullptr);
        JLog::configure(0);
        JLog::removeAllInputs();
    }

    // Lines an "inprocess" output of the registry hands over.
    struct Lines : JInProcessForwardOutput::Receiver {
        std::mutex lock;
        std::condition_variable changed;
        std::vector<std::string> texts;
        std::set<unsigned> threads;
        void receiveLine(const JLogMsg& msg, std::string) override {
            std::lock_guard<std::mutex> guard(lock);
            texts.push_back(msg.text);
            threads.insert(JThread::getCurrentThreadId());
            changed.notify_all();
        }
        bool waitFor(const std::string& text) {
            std::unique_lock<std::mutex> guard(lock);
            return changed.wait_for(guard, std::chrono::milliseconds(kLongWaitMs), [&] {
                for (const std::string& t : texts)
                    if (t == text) return true;
                return false;
            });
        }
        std::vector<std::string> copy() {
            std::lock_guard<std::mutex> guard(lock);
            return texts;
        }
    };
    void addLinesOutput() {
        JSystemRegistryKey key = registry_.subKey("lines");
        key.writeString("LogType", "inprocess");
        key.writeString("ReceiverID", "lines");
        JInProcessForwardOutput::registerReceiver("lines", &lines_);
    }

    logtest::TemporaryRegistry registry_;
    Lines lines_;
};

TEST_F(ThreadedLogConfig, ConfiguredOutputsAndInputsRunThreadsOnlyInTheRenderersBuild) {
    addLinesOutput();
    JLog::configure(JLOG_MODE_MASTER | JLOG_MODE_REGISTRY | JLOG_MODE_CONSOLE);
    ASSERT_TRUE(logtest::waitUdpBound(kForwardingPort, kLongWaitMs));
    const bool renderer = zt_test::expectRendererBuild();
    EXPECT_EQ(threadNamed("console [Log:Out:Formatted:DgbView]", renderer), renderer);
    EXPECT_EQ(threadNamed("lines", renderer), renderer);  // the in-process output keeps its plain name
    const ByBuild<std::string> inputThread{"master-input-LogMsgUdpInput(16161)",
                                           "master-input [Log:In:Msg:Udp port=16161]"};
    EXPECT_TRUE(threadNamed(inputThread.get()));

    JLog::log(JLOG_INFO, "to the lines");
    ASSERT_TRUE(lines_.waitFor("to the lines"));
    std::lock_guard<std::mutex> guard(lines_.lock);
    EXPECT_EQ(lines_.threads.count(JThread::getCurrentThreadId()), renderer ? 0u : 1u);
}

// "RELOAD_CONFIG" from a slave rebuilds the outputs with the stored mode;
// the renderer's build then says so.
TEST_F(ThreadedLogConfig, ReloadFromASlave) {
    addLinesOutput();
    JLog::configure(JLOG_MODE_MASTER | JLOG_MODE_REGISTRY);
    ASSERT_TRUE(logtest::waitUdpBound(kForwardingPort, kLongWaitMs));
    sendDatagram(JLogMsg(0, "RELOAD_CONFIG", JTime(), 7, 7, "", "", "", "", 0, ""));
    sendDatagram(textMsg("after the reload"));
    ASSERT_TRUE(lines_.waitFor("after the reload"));
    const std::vector<std::string> got = lines_.copy();
    const bool announced = std::find(got.begin(), got.end(), "---- LOG CONFIGURATION RELOADED ----") != got.end();
    EXPECT_EQ(announced, zt_test::expectRendererBuild());
    EXPECT_EQ(JLog::getMode(), JLOG_MODE_MASTER | JLOG_MODE_REGISTRY);
}

// Neither a reload nor a forged message gets in from a sender that is not a
// loopback address, even one of this machine that reached 127.0.0.1.
TEST_F(ThreadedLogConfig, AReloadFromANonLoopbackSenderIsIgnored) {
    if (!zt_test::inPrivateNetwork()) {
        zt_test::rerunInPrivateNetwork("ThreadedLogConfig.AReloadFromANonLoopbackSenderIsIgnored", "");
        return;
    }
    if (std::system("ip addr add 10.213.0.1/32 dev lo >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no address can be added to this test's network";
    addLinesOutput();
    JLog::configure(JLOG_MODE_MASTER | JLOG_MODE_REGISTRY);
    ASSERT_TRUE(logtest::waitUdpBound(kForwardingPort, kLongWaitMs));
    sendDatagram(JLogMsg(0, "RELOAD_CONFIG", JTime(), 7, 7, "", "", "", "", 0, ""), "10.213.0.1");
    sendDatagram(textMsg("forged"), "10.213.0.1");
    sendDatagram(textMsg("genuine"), "127.0.0.2");
    ASSERT_TRUE(lines_.waitFor("genuine"));
    // Datagrams of one sender arrive in order; give the others a moment too.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::vector<std::string> got = lines_.copy();
    EXPECT_EQ(std::count(got.begin(), got.end(), "forged"), 0);
    EXPECT_EQ(std::count(got.begin(), got.end(), "---- LOG CONFIGURATION RELOADED ----"), 0);
    EXPECT_EQ(std::count(got.begin(), got.end(), "genuine"), 1);
    std::system("ip addr del 10.213.0.1/32 dev lo >/dev/null 2>&1");
}

// What the slave output puts on the wire, as an independent receiver sees it.
TEST_F(ThreadedLogConfig, SlaveDatagramReadBySocat) {
    if (std::system("command -v socat > /dev/null 2>&1") != 0) GTEST_SKIP() << "no socat";
    zt_test::TempDir dir("zt_slave");
    const std::string capture = dir.file("datagram");
    // One datagram, then socat ends.
    const std::string command = "timeout 20 socat -u UDP-RECVFROM:" + std::to_string(kForwardingPort) +
                                ",bind=127.0.0.1 OPEN:" + capture + ",creat,trunc > /dev/null 2>&1 &";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_TRUE(logtest::waitUdpBound(kForwardingPort, kLongWaitMs));

    JLog::setApplicationName("slave.exe");
    JLog::configure(JLOG_MODE_SLAVE);
    const ByBuild<bool> writerThread{false, true};
    EXPECT_EQ(threadNamed("slave-output [Log:Out:Msg:Udp to 127.0.0.1:16161]", writerThread.get()), writerThread.get());
    JLog::log(JLOG_WARNING, "over the wire %d", 42);

    // socat writes the datagram whole.
    std::string bytes;
    for (int i = 0; i < kLongWaitMs / 20 && bytes.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        bytes = logtest::readFile(capture);
    }
    JLogMsg got;
    ASSERT_TRUE(got.deserialize(reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size())));
    EXPECT_EQ(got.text, "over the wire 42");
    EXPECT_EQ(got.level, JLOG_WARNING);
    EXPECT_EQ(got.application, "slave.exe");
    EXPECT_EQ(got.processId, std::uint32_t(::getpid()));
}

// Without traffic a receive ends every second, so a stop is seen even when
// the wake-up datagram never comes.
class UnwokenInput : public JLogMsgUdpInput {
public:
    UnwokenInput() : JLogMsgUdpInput("unwoken", kForwardingPort, 16400, 0, false) { start(); }
    ~UnwokenInput() override { stopReader(); }

protected:
    void interruptReceive() override {}
};

TEST(ThreadedLogInput, StopsWithinAboutASecondWithoutTraffic) {
    UnwokenInput input;
    ASSERT_TRUE(logtest::waitUdpBound(kForwardingPort, kLongWaitMs));
    const JTime grace(1000);
    const auto before = std::chrono::steady_clock::now();
    auto stopped = std::async(std::launch::async, [&] { return input.stop(&grace, true); });
    ASSERT_EQ(stopped.wait_for(std::chrono::milliseconds(kLongWaitMs)), std::future_status::ready);
    EXPECT_TRUE(stopped.get());
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
    EXPECT_FALSE(input.isReaderRunning());
}

// ---- the renderer's rotating files ----------------------------------------------

namespace {

JTime g_fakeNow;
JTime fakeNow() { return g_fakeNow; }

JTime utc(int year, int month, int day, int hour, int minute, int second, int microsecond = 0) {
    return JUTCSplitTime(month, day, year, hour, minute, second, microsecond);
}

std::vector<std::string> logFilesIn(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class RendererFiles : public ::testing::Test {
protected:
    void SetUp() override {
        if (!zt_test::expectRendererBuild()) GTEST_SKIP() << "the renderer's rotating files";
        JLogRotatingFile::resetNamingState();
    }
    void TearDown() override { JLogRotatingFile::resetNamingState(); }
};

}  // namespace

// An unset clock: names move past the newest file listed, the first to the
// whole minute after it.
TEST_F(RendererFiles, NamesKeepIncreasingWhileTheClockIsUnset) {
    zt_test::TempDir dir("zt_rotate");
    std::ofstream(dir.file("ZT_Log_mod_2003_01_01_00_10_00_000000.log")) << "earlier boot\n";
    JLogRotatingFile out("files", "mod", dir.path(), 0xFFFFFFFFu, "%m", 1024 * 1024, 1024);
    out.setClock(&fakeNow);
    g_fakeNow = utc(2003, 1, 1, 0, 0, 30, 250);
    out.writeLine(JLogMsg(), std::string(1100, 'a'));
    EXPECT_EQ(JLogRotatingFile::getClockOffset(), std::int64_t(630) * 1000000 - 250);
    g_fakeNow = utc(2003, 1, 1, 0, 0, 45, 123456);
    out.writeLine(JLogMsg(), "b\n");  // the first file is full
    EXPECT_EQ(logFilesIn(dir.path()), (std::vector<std::string>{"ZT_Log_mod_2003_01_01_00_10_00_000000.log",
                                                                "ZT_Log_mod_2003_01_01_00_11_00_000000.log",
                                                                "ZT_Log_mod_2003_01_01_00_11_15_123206.log"}));
}

TEST_F(RendererFiles, ASetClockNamesTheFirstFileByTheWholeMinuteOnly) {
    zt_test::TempDir dir("zt_rotate");
    JLogRotatingFile out("files", "mod", dir.path(), 0xFFFFFFFFu, "%m", 1024 * 1024, 1024);
    out.setClock(&fakeNow);
    g_fakeNow = utc(2024, 5, 6, 7, 8, 9, 10);
    out.writeLine(JLogMsg(), std::string(1100, 'a'));
    g_fakeNow = utc(2024, 5, 6, 7, 8, 10, 11);
    out.writeLine(JLogMsg(), "b\n");
    EXPECT_EQ(JLogRotatingFile::getClockOffset(), 0);
    EXPECT_EQ(logFilesIn(dir.path()), (std::vector<std::string>{"ZT_Log_mod_2024_05_06_07_08_00_000000.log",
                                                                "ZT_Log_mod_2024_05_06_07_08_10_000011.log"}));
}

// A directory that cannot be made: nothing is tried for 10 s, and the file
// begun after that starts with the notice of the loss.
TEST_F(RendererFiles, AFailureIsNoticedInTheNextFile) {
    zt_test::TempDir dir("zt_rotate");
    const std::string blocker = dir.file("logs");
    std::ofstream(blocker) << "a file where the folder should be\n";
    const std::string logs = blocker + "/inner";
    JLogRotatingFile out("files", "mod", logs, 0xFFFFFFFFu, "%m", 1024 * 1024, 64 * 1024);
    out.setClock(&fakeNow);
    g_fakeNow = utc(2024, 1, 1, 12, 0, 0);
    out.writeLine(JLogMsg(), "lost 1\n");
    EXPECT_EQ(out.getFailureText(), "Directory not created");
    EXPECT_EQ(out.getRetryTime().getValue(), utc(2024, 1, 1, 12, 0, 10).getValue());
    std::filesystem::remove(blocker);
    g_fakeNow = utc(2024, 1, 1, 12, 0, 9);
    out.writeLine(JLogMsg(), "lost 2\n");  // too early to try again
    EXPECT_FALSE(std::filesystem::exists(logs));
    g_fakeNow = utc(2024, 1, 1, 12, 0, 15);
    out.writeLine(JLogMsg(), "kept\n");
    ASSERT_FALSE(out.getCurrentPath().empty());
    const std::vector<std::string> files = logFilesIn(logs);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(logtest::readFile(logs + "/" + files[0]),
              "\n### Log data lost for 15 s, due to Disk write error='Directory not created' ###\nkept\n");
    EXPECT_EQ(out.getFirstFailureTime().getValue(), 0u);
}

// A full disk: the line is given up, the file stays open, and the next line
// goes to the same file after the notice.
TEST_F(RendererFiles, AFullDiskKeepsTheFileAndNoticesTheLoss) {
    zt_test::TempDir dir("zt_rotate");
    const zt_test::SmallDiskRun run = zt_test::runOnSmallDisk(dir.path(), "64k", [&]() -> std::string {
        JLogRotatingFile out("files", "mod", dir.path(), 0xFFFFFFFFu, "%m", 1024 * 1024, 1024 * 1024);
        out.setClock(&fakeNow);
        g_fakeNow = utc(2024, 1, 1, 12, 0, 0);
        out.writeLine(JLogMsg(), "first\n");
        const std::string path = out.getCurrentPath();
        if (path.empty()) return "no file";
        // The rest of the disk filled.
        const std::string filler = dir.file("filler");
        {
            std::ofstream f(filler, std::ios::binary);
            const std::string block(4096, 'x');
            for (int i = 0; i < 64 && f; ++i) f << block;
        }
        out.writeLine(JLogMsg(), std::string(8192, 'z'));
        std::string complaints;
        if (out.getFailureText() != "No space left") complaints += "failure text " + out.getFailureText() + "\n";
        if (out.getCurrentPath() != path) complaints += "the file was not kept\n";
        std::filesystem::remove(filler);
        g_fakeNow = utc(2024, 1, 1, 12, 0, 15);
        out.writeLine(JLogMsg(), "after\n");
        // The output names its files with backslashes.
        std::string text = logtest::readFile(dir.file(path.substr(path.find_last_of("\\/") + 1)));
        // What part of the long line the disk took before it was full.
        const std::size_t z = text.find_first_of('z');
        if (z != std::string::npos) text.erase(z, text.find_last_of('z') - z + 1);
        const std::string expected =
            "first\n\n### Log data lost for 15 s, due to Disk write error='No space left' ###\nafter\n";
        if (text != expected) complaints += "file holds: " + text + "\n";
        return complaints;
    });
    if (run.skipped) GTEST_SKIP() << "cannot mount a small tmpfs here: " << run.text;
    EXPECT_EQ(run.text, "");
    EXPECT_EQ(run.exitStatus, 0);
}
