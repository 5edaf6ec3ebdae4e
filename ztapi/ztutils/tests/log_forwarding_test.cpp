// Log forwarding over real UDP sockets on 127.0.0.1 port 16161 (in the test
// program's own network, see log_test_main.cpp): the output's reopening
// rule, the input's address, wake-up and cut datagrams, a slave process's
// messages reaching the master, a reload asked for by a child process, and
// the master input removed while its thread waits for the log lock.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "JLog.h"
#include "JLogOutput.h"
#include "jthread.h"
#include "log_child.h"
#include "log_config.h"
#include "log_forwarding.h"
#include "log_test_support.h"
#include "private_network.h"

namespace {

using logtest::Recorder;
using zt_utils::logconfig::kForwardingPort;

constexpr int kWait = 20000;  // ms: generous, the tests wait on conditions

// Sends raw bytes to the forwarding port, as any local process could.
void sendRaw(const void* bytes, std::size_t length) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kForwardingPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::sendto(fd, bytes, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), ssize_t(length));
    ::close(fd);
}

void sendFrom(const char* source, const JLogMsg& msg) { logtest::sendToForwardingPort(msg, source); }

void sendMessage(const JLogMsg& msg) { logtest::sendToForwardingPort(msg); }

class LogForwarding : public ::testing::Test {
protected:
    void SetUp() override {
        registry_.createLogKey();
        JLog::init(0, zt_utils::logconfig::kDefaultPath, JREG_LOCAL_MACHINE);
    }
    void TearDown() override {
        JLog::configure(0);  // ends the master role and removes the outputs
        JLog::removeAllInputs();
    }
    // The master role with a recorder as its only output.
    void becomeMaster() {
        JLog::configure(JLOG_MODE_MASTER);
        JLog::addLogOutput(new Recorder(&shared_));
        ASSERT_TRUE(logtest::waitUdpBound(kForwardingPort, kWait));
    }

    logtest::TemporaryRegistry registry_;
    Recorder::Shared shared_;
};

// Counts its attempts and never succeeds.
class FailingOutput : public JLogGenericMsgOutput {
public:
    FailingOutput() : JLogGenericMsgOutput("failing", 100) {}
    bool open() override {
        ++attempts;
        return false;
    }
    int attempts = 0;
};

TEST(LogMsgOutput, RetriesOpeningAtMostEvery500Milliseconds) {
    // Each attempt happens after the time read just before the write that
    // made it, so a write that returned less than 450 ms after that reading
    // came less than 500 ms after the attempt: it must not try again, however
    // slowly this machine runs. Writes 10 ms apart would catch a shorter
    // delay at its first expiry.
    FailingOutput out;
    const JLogMsg msg(8, "m", JTime(), 1, 1, "c", "", "", "", 0, "");
    for (int round = 0; round < 2; ++round) {
        // More than 500 ms after any earlier attempt: this write tries.
        const int earlier = out.attempts;
        const JTime before = JTime::preciseNow();
        out.write(msg);
        ASSERT_EQ(out.attempts, earlier + 1);
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            out.write(msg);
            const std::int64_t elapsed = JTime::preciseNow() - before;
            if (elapsed >= 450000) break;
            ASSERT_EQ(out.attempts, earlier + 1) << "retried within " << elapsed / 1000 << " ms";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(520));
    }
}

TEST(LogMsgOutput, RefusesABufferItCannotHave) {
    try {
        JLogMsgUdpOutput out("huge", "127.0.0.1", 1, 0, "", 0, -5);
        FAIL() << "no error";
    } catch (JError* e) {
        char text[256];
        e->getMessage(text, sizeof text);
        EXPECT_STREQ(text, "new JLogGenericMsgOutput(huge, -5) couldn't malloc the buffer");
        EXPECT_STREQ(e->getFile(), "JLogOutput");
        delete e;
    }
}

TEST_F(LogForwarding, MessagesArriveWithTheSendersFields) {
    becomeMaster();
    JLogMsgUdpOutput out("sender", "127.0.0.1", kForwardingPort, 0, "", 0, 16400);
    const JLogMsg first(11, "first", JTime(std::uint64_t(5)), 4242, 17, "ctx", "other.exe", "", "a.cpp", 3, "K");
    const JLogMsg second(9, "second", JTime(std::uint64_t(6)), 4242, 18, "ctx", "other.exe", "", "", 0, "");
    out.write(first);
    out.write(second);
    ASSERT_TRUE(shared_.waitFor([&] { return shared_.messages.size() == 2; }, kWait));
    const auto got = shared_.copy();
    EXPECT_EQ(got[0].text, "first");
    EXPECT_EQ(got[0].processId, 4242u);
    EXPECT_EQ(got[0].threadId, 17u);
    EXPECT_EQ(got[0].time.getValue(), 5u);
    EXPECT_EQ(got[0].application, "other.exe");
    EXPECT_EQ(got[0].file, "a.cpp");
    EXPECT_EQ(got[0].line, 3);
    EXPECT_EQ(got[0].className, "K");
    EXPECT_EQ(got[1].text, "second");
}

TEST_F(LogForwarding, MasterListensOnTheLoopbackAddressOnly) {
    becomeMaster();
    std::ifstream f("/proc/net/udp");
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find("0100007F:3F21"), std::string::npos) << all;
    EXPECT_EQ(all.find("00000000:3F21"), std::string::npos) << all;
}

TEST_F(LogForwarding, DestroyingAnIdleInputDoesNotWaitForADatagram) {
    auto* input = new JLogMsgUdpInput("idle", kForwardingPort, 16400);
    ASSERT_TRUE(logtest::waitUdpBound(kForwardingPort, kWait));
    auto done = std::async(std::launch::async, [input] { delete input; });
    ASSERT_EQ(done.wait_for(std::chrono::milliseconds(kWait)), std::future_status::ready);
    EXPECT_FALSE(logtest::udpBoundOnLoopback(kForwardingPort));
}

TEST_F(LogForwarding, OversizedDatagramIsReadCutAndTheSocketKept) {
    becomeMaster();
    JLogMsg big(8, std::string(20000, 'b').c_str(), JTime(), 1, 2, "c", "", "", "", 0, "");
    unsigned char buffer[20100];
    const int n = big.serialize(buffer, sizeof buffer);
    ASSERT_GT(n, 20000);
    sendRaw(buffer, std::size_t(n));
    sendMessage(JLogMsg(8, "after", JTime(), 1, 2, "c", "", "", "", 0, ""));
    ASSERT_TRUE(shared_.waitFor([&] { return shared_.messages.size() == 2; }, kWait));
    const auto got = shared_.copy();
    // The buffer holds 16401 bytes: what precedes the text, and the rest of it.
    EXPECT_EQ(got[0].text, std::string(16401 - 9 - 13 - 9 - 9 - 6 - 9 - 5, 'b'));
    EXPECT_EQ(got[1].text, "after");
}

// ---- two processes ---------------------------------------------------------

int slaveMain(const std::vector<std::string>& args) {
    const int count = args.empty() ? 1 : std::stoi(args[0]);
    JLog::init(JLOG_MODE_SLAVE, zt_utils::logconfig::kDefaultPath, JREG_LOCAL_MACHINE);
    for (int i = 0; i < count; ++i) JLog::log(JLOG_INFO, "slave message %d", i);
    return JLog::getOutputs().size() == 1 ? 0 : 3;
}
LOG_CHILD_ROLE("slave", slaveMain);

TEST_F(LogForwarding, ASlaveProcessesMessagesReachTheMastersOutputs) {
    becomeMaster();
    const int count = 200;
    const pid_t child = logtest::spawnLogChild("slave", {std::to_string(count)});
    ASSERT_GT(child, 0);
    EXPECT_EQ(logtest::waitLogChild(child, kWait), 0);
    ASSERT_TRUE(shared_.waitFor([&] { return int(shared_.messages.size()) >= count; }, kWait));
    const auto got = shared_.copy();
    ASSERT_EQ(int(got.size()), count);
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(got[std::size_t(i)].text, "slave message " + std::to_string(i));
        EXPECT_EQ(got[std::size_t(i)].processId, std::uint32_t(child));
        EXPECT_EQ(got[std::size_t(i)].level, JLOG_INFO);
        EXPECT_EQ(got[std::size_t(i)].context, "System");
        EXPECT_EQ(got[std::size_t(i)].application, "ztutils_log_forwarding_test");
        EXPECT_NE(got[std::size_t(i)].threadId, 0u);
    }
}

int reloadMain(const std::vector<std::string>&) {
    JLog::init(JLOG_MODE_SLAVE, zt_utils::logconfig::kDefaultPath, JREG_LOCAL_MACHINE);
    JLog::reloadConfig();
    return 0;
}
LOG_CHILD_ROLE("reload", reloadMain);

class Collector : public JInProcessForwardOutput::Receiver {
public:
    void receiveLine(const JLogMsg& msg, std::string) override {
        std::lock_guard<std::mutex> guard(lock);
        texts.push_back(msg.text);
    }
    std::mutex lock;
    std::vector<std::string> texts;
};

TEST_F(LogForwarding, AChildsReloadRequestMakesTheMasterReadTheRegistryAgain) {
    JLog::configure(JLOG_MODE_MASTER | JLOG_MODE_REGISTRY);
    JLog::addLogOutput(new Recorder(&shared_));
    ASSERT_TRUE(logtest::waitUdpBound(kForwardingPort, kWait));
    // A subkey that appears after the master configured.
    Collector collector;
    JInProcessForwardOutput::registerReceiver("reloaded", &collector);
    JSystemRegistryKey key = registry_.subKey("after");
    key.writeString("LogType", "inprocess");
    key.writeString("ReceiverID", "reloaded");

    const pid_t child = logtest::spawnLogChild("reload");
    ASSERT_GT(child, 0);
    EXPECT_EQ(logtest::waitLogChild(child, kWait), 0);
    ASSERT_TRUE(shared_.waitFor([&] { return shared_.destroyed; }, kWait));  // every output replaced
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
    while (logtest::outputList() != std::vector<std::string>{"after:JInProcessForwardOutput"} &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(logtest::outputList(), std::vector<std::string>{"after:JInProcessForwardOutput"});
    for (const JLogMsg& m : shared_.copy()) EXPECT_NE(m.text, "RELOAD_CONFIG");
    EXPECT_EQ(JLog::getMode(), JLOG_MODE_MASTER | JLOG_MODE_REGISTRY);
    EXPECT_EQ(logtest::names(JLog::getInputs()), std::vector<std::string>{"master-input"});

    JLog::log(JLOG_WARNING, "to the new output");
    {
        std::lock_guard<std::mutex> guard(collector.lock);
        EXPECT_EQ(collector.texts, std::vector<std::string>{"to the new output"});
    }
    JLog::configure(0);
    JInProcessForwardOutput::registerReceiver("reloaded", nullptr);
}

// A datagram whose sender is not a loopback address, even one that reached
// 127.0.0.1 from an address of this machine, is dropped: neither a forged
// message nor "RELOAD_CONFIG" gets through.
TEST_F(LogForwarding, TheMasterTakesDatagramsFromLoopbackSendersOnly) {
    // An address that is not a loopback one, added only in a network that
    // this test made for itself (its own run again under unshare -n).
    if (!zt_test::inPrivateNetwork()) {
        zt_test::rerunInPrivateNetwork("LogForwarding.TheMasterTakesDatagramsFromLoopbackSendersOnly", "");
        return;
    }
    if (std::system("ip addr add 10.213.0.1/32 dev lo >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no address can be added to this test's network";
    becomeMaster();
    sendFrom("10.213.0.1", JLogMsg(0, "RELOAD_CONFIG", JTime(), 1, 2, "c", "", "", "", 0, ""));
    sendFrom("10.213.0.1", JLogMsg(11, "forged", JTime(), 1, 2, "c", "", "", "", 0, ""));
    sendFrom("127.0.0.2", JLogMsg(8, "genuine", JTime(), 1, 2, "c", "", "", "", 0, ""));
    ASSERT_TRUE(shared_.waitFor([&] { return !shared_.messages.empty(); }, kWait));
    // Datagrams from one sender arrive in order; give the others a moment too.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto got = shared_.copy();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "genuine");
    EXPECT_FALSE(shared_.destroyed);  // no reload replaced the outputs
    std::system("ip addr del 10.213.0.1/32 dev lo >/dev/null 2>&1");
}

TEST_F(LogForwarding, ReloadWithoutTheSlaveRoleSendsNothing) {
    becomeMaster();
    JLog::reloadConfig();  // this process is the master, not a slave
    sendMessage(JLogMsg(8, "marker", JTime(), 1, 2, "c", "", "", "", 0, ""));
    ASSERT_TRUE(shared_.waitFor([&] { return !shared_.messages.empty(); }, kWait));
    EXPECT_FALSE(shared_.destroyed);
    EXPECT_EQ(shared_.copy()[0].text, "marker");
}

// ---- the log lock ----------------------------------------------------------

// Whether the thread sits in a futex wait (waiting for a lock), read from
// /proc; false when the kernel does not tell.
bool waitsOnALock(unsigned tid) {
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    return (f >> number) && number == SYS_futex;
}

TEST_F(LogForwarding, RemovingTheMasterWhileItsThreadWaitsForTheLockDoesNotDeadlock) {
    becomeMaster();
    unsigned tid = 0;
    std::vector<JThread::ThreadInfo> threads;
    JThread::getThreadList(threads);
    for (const auto& t : threads)
        if (t.name == "master-input-LogMsgUdpInput(16161)") tid = t.threadId;
    ASSERT_NE(tid, 0u);

    auto done = std::async(std::launch::async, [&] {
        JLog::underConfigurationLock([&] {
            sendMessage(JLogMsg(8, "while locked", JTime(), 1, 2, "c", "", "", "", 0, ""));
            // Let the input's thread reach the lock it must wait for.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!waitsOnALock(tid) && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            JLog::configure(0);  // leaves the master role
        });
    });
    if (done.wait_for(std::chrono::milliseconds(kWait)) != std::future_status::ready) {
        ADD_FAILURE() << "configure did not come back: deadlock";
        std::fflush(nullptr);
        ::_exit(1);
    }
    EXPECT_TRUE(JLog::getInputs().empty());
    EXPECT_FALSE(logtest::udpBoundOnLoopback(kForwardingPort));
}

// ---- roles -----------------------------------------------------------------

TEST_F(LogForwarding, TheMasterInputFollowsTheMasterRole) {
    JLog::configure(42);
    EXPECT_EQ(logtest::names(JLog::getInputs()), std::vector<std::string>{"master-input"});
    JLog::configure(42);
    EXPECT_EQ(logtest::names(JLog::getInputs()), std::vector<std::string>{"master-input"});
    JLog::configure(10);
    EXPECT_TRUE(JLog::getInputs().empty());
    EXPECT_FALSE(logtest::udpBoundOnLoopback(kForwardingPort));
    JLog::configure(42);
    EXPECT_EQ(logtest::names(JLog::getInputs()), std::vector<std::string>{"master-input"});
    JLog::configure(1);
    EXPECT_EQ(JLog::getMode(), 42);
    EXPECT_EQ(logtest::names(JLog::getInputs()), std::vector<std::string>{"master-input"});
}

TEST_F(LogForwarding, TheMasterRoleComesBackAfterAShutdown) {
    JLog::configure(JLOG_MODE_MASTER);
    ASSERT_TRUE(logtest::waitUdpBound(kForwardingPort, kWait));
    JLog::shutdown();
    EXPECT_TRUE(JLog::getInputs().empty());
    EXPECT_FALSE(logtest::udpBoundOnLoopback(kForwardingPort));
    JLog::init(JLOG_MODE_KEEP, zt_utils::logconfig::kDefaultPath, JREG_LOCAL_MACHINE);
    EXPECT_EQ(logtest::names(JLog::getInputs()), std::vector<std::string>{"master-input"});
    EXPECT_TRUE(logtest::waitUdpBound(kForwardingPort, kWait));
}

TEST_F(LogForwarding, AProcessIsNeverMasterAndSlaveAtOnce) {
    JLog::configure(JLOG_MODE_MASTER | JLOG_MODE_SLAVE);
    EXPECT_EQ(JLog::getMode(), JLOG_MODE_MASTER);
    EXPECT_EQ(logtest::names(JLog::getInputs()), std::vector<std::string>{"master-input"});
    EXPECT_TRUE(JLog::getOutputs().empty());
}

TEST_F(LogForwarding, TheSlaveRoleIsOneOutput) {
    JLog::configure(JLOG_MODE_SLAVE);
    const auto outputs = JLog::getOutputs();
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].name, "slave-output");
    EXPECT_EQ(outputs[0].className, "JLogMsgUdpOutput");
    EXPECT_TRUE(JLog::getInputs().empty());
    JLog::configure(JLOG_MODE_SLAVE | JLOG_MODE_CONSOLE_IF_NONE);  // the slave output counts
    EXPECT_EQ(logtest::names(JLog::getOutputs()), std::vector<std::string>{"slave-output"});
    JLog::configure(26);
    JLog::configure(1);
    EXPECT_EQ(JLog::getMode(), 26);
}

}  // namespace
