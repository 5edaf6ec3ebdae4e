// The telnet output with real netcat clients: line ends, what a new client
// sees, the loopback default, shared servers, the clean-up after the log
// lock, a server taken up again by the next configuration, and a client
// that stops reading.
#include "JLogOutput.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "jip.h"
#include "jlightreg.h"
#include "log_test_support.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using logtest::readFile;

// Polls the condition every 5 ms. It is tested before the clock, so it runs at least once, and a
// condition that already holds returns at once, without a sleep.
template <class F>
bool waitFor(F condition, int seconds = 10) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// "nc -d 127.0.0.1 port", what it receives written to a file.
class Netcat {
public:
    // Returns as soon as the child is forked, perhaps before nc has connected. A test that must
    // not lose a line waits for getClientCount() to rise before it logs.
    explicit Netcat(int port) {
        char name[] = "/tmp/zt_nc_XXXXXX";
        // mkstemp replaces the XXXXXX in name with the real suffix, so the name is copied to
        // m_sFile after this call.
        const int fd = ::mkstemp(name);
        m_sFile = name;
        m_iPid = ::fork();
        if (m_iPid == 0) {
            ::dup2(fd, 1);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 2);
            const std::string p = std::to_string(port);
            ::execlp("nc", "nc", "-d", "127.0.0.1", p.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fd);
    }
    // SIGKILL also ends a client that stop() has suspended, and the wait leaves no zombie behind.
    // The guard matters because m_iPid is -1 after a failed fork or once hasExited() has reaped
    // the child, and kill(-1, ...) would signal every process the user may signal.
    ~Netcat() {
        if (m_iPid > 0) {
            ::kill(m_iPid, SIGKILL);
            ::waitpid(m_iPid, nullptr, 0);
        }
        ::unlink(m_sFile.c_str());
    }
    std::string received() const { return readFile(m_sFile); }
    // WNOHANG makes this a poll. The first call that finds the child gone reaps it and stores -1,
    // so later calls still answer true and the destructor does not signal a pid that may since
    // belong to another process.
    bool hasExited() {
        int status = 0;
        if (m_iPid > 0 && ::waitpid(m_iPid, &status, WNOHANG) == m_iPid) m_iPid = -1;
        return m_iPid < 0;
    }
    // A stopped nc keeps its connection open but reads nothing, so what the server sends piles up
    // in the socket buffers.
    void stop() { ::kill(m_iPid, SIGSTOP); }
    void resume() { ::kill(m_iPid, SIGCONT); }

private:
    std::string m_sFile;
    pid_t m_iPid = -1;
};

// Whether something listens on 127.0.0.1:port only (from /proc/net/tcp).
std::string listeningAddressOf(int port) {
    std::ifstream in("/proc/net/tcp");
    std::string line;
    char wanted[8];
    // The kernel prints ports as four upper-case hex digits, so port 8080 is looked for as
    // ":1F90".
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string slot, local, remote, state;
        f >> slot >> local >> remote >> state;
        if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == wanted)
            return local.substr(0, local.size() - 5);
    }
    return "";
}

bool canConnect(int port) {
    try {
        JTCPSocket s(JInetAddr("127.0.0.1", static_cast<unsigned short>(port)), nullptr, "probe");
        return true;
    } catch (JError* e) {
        // JError is thrown by pointer, so whoever catches it must delete it.
        delete e;
        return false;
    }
}

class LogTelnet : public ::testing::Test {
protected:
    void SetUp() override {
        JLog::removeAllOutputs();
        key_.key.writeDword("TelnetPort", 0);  // a port of the system's choosing
        // With the format "%m" a line holds just the message text, so the tests can compare the
        // received bytes exactly.
        key_.key.writeString("Format", "%m");
    }
    void TearDown() override { JLog::removeAllOutputs(); }
    // The text goes in as an argument of "%s", so a percent sign in it is not taken as a format.
    static void say(const char* text) { JLog::log(JLOG_ERROR, "%s", text); }
    logtest::ScratchKey key_{"SOFTWARE\\LogTelnetTest\\Telnet"};
};

TEST_F(LogTelnet, NoPortNoServer) {
    // This key has no TelnetPort value at all, which differs from the value 0 in the fixture's
    // key: 0 starts a server on a free port, a missing value starts none. Writing to such an
    // output must simply return.
    logtest::ScratchKey bare("SOFTWARE\\LogTelnetTest\\Bare");
    JTelnetOutput out("telnet", bare.key);
    EXPECT_FALSE(out.hasServerKey());
    EXPECT_EQ(out.getListeningPort(), 0);
    out.write(JLogMsg(JLOG_ERROR, "nowhere", JTime::now(), 0, 0, "", "", "", "", 0, ""));
}

TEST_F(LogTelnet, ClientsGetLinesWrittenAfterTheyConnectedWithCrLf) {
    auto* out = new JTelnetOutput("telnet", key_.key);
    JLog::addLogOutput(out);
    const int port = out->getListeningPort();
    ASSERT_NE(port, 0);
    EXPECT_EQ(listeningAddressOf(port), "0100007F") << "only the loopback address by default";

    // This line must not reach the client that connects next; the exact comparison below would
    // show it.
    say("before anyone listened");
    Netcat nc(port);
    // Without this wait "abc" could be sent before nc has connected, and would be lost.
    ASSERT_TRUE(waitFor([&] { return out->getClientCount() == 1; }));
    say("abc");
    // The CR and the LF inside a message each become a space, hence the two spaces in the expected
    // text. A message thus stays on one line, and an empty one gives a bare CR LF.
    say("two\r\nlines");
    say("");
    const std::string lines = "abc\r\ntwo  lines\r\n\r\n";
    EXPECT_TRUE(waitFor([&] { return nc.received().size() >= lines.size(); }));
    EXPECT_EQ(nc.received(), lines);

    // A format that ends in CR LF already gets no second one. The second
    // output has the same port (0): it shares the server and its client.
    logtest::ScratchKey crlf("SOFTWARE\\LogTelnetTest\\CrLf");
    crlf.key.writeDword("TelnetPort", 0);
    // The registry gets a backslash and an n here, not a line feed; the output turns the pair into
    // the line end.
    crlf.key.writeString("Format", "<%m>\\n");
    JLog::addLogOutput(new JTelnetOutput("telnet2", crlf.key));
    say("x");
    // Both outputs write the message to the one client: "x" with CR LF is 3 bytes and "<x>" with
    // CR LF is 5, together the 8 awaited here.
    EXPECT_TRUE(waitFor([&] { return nc.received().size() >= lines.size() + 8; }));
    EXPECT_EQ(nc.received(), lines + "x\r\n<x>\r\n");
}

TEST_F(LogTelnet, OutputsShareAServerUntilTheTableIsCleaned) {
    auto* a = new JTelnetOutput("a", key_.key);
    JLog::addLogOutput(a);
    const int port = a->getListeningPort();
    // b is not added to JLog, so it sends nothing itself; it is just a second user of the server
    // that a opened.
    std::unique_ptr<JTelnetOutput> b(new JTelnetOutput("b", key_.key));
    EXPECT_EQ(b->getListeningPort(), port);
    EXPECT_EQ(a->getServerKey(), b->getServerKey());
    Netcat nc(port);
    ASSERT_TRUE(waitFor([&] { return a->getClientCount() == 1; }));

    b.reset();  // released; a still sends through it
    say("still served");
    ASSERT_TRUE(waitFor([&] { return nc.received() == "still served\r\n"; }));

    // The log service's removal cleans the table: the server goes, its
    // client is closed, and its thread's last message (at DEBUG) reaches the
    // outputs of the next configuration instead of deadlocking the removal.
    std::vector<std::string> seen;
    struct Collect : JLog::GenericOutput {
        explicit Collect(std::vector<std::string>* s) : GenericOutput("collect"), sink(s) {}
        void write(const JLogMsg& m) override { sink->push_back(m.text); }
        std::vector<std::string>* sink;
    };
    // Removal and the new output go into one locked step, so Collect is already in place when the
    // server thread logs its last message.
    JLog::underConfigurationLock([&] {
        JLog::removeAllOutputs();
        JLog::addLogOutput(new Collect(&seen));
    });
    // nc runs with -d and does not read its input, so its exit shows that the server closed the
    // connection.
    EXPECT_TRUE(waitFor([&] { return nc.hasExited(); })) << "the client was closed";
    EXPECT_FALSE(canConnect(port));
    bool threadEnded = false;
    for (const std::string& s : seen)
        if (s.find("TelnetServer - on tcp port=" + std::to_string(port)) != std::string::npos) threadEnded = true;
    EXPECT_TRUE(threadEnded);
}

TEST_F(LogTelnet, NextConfigurationTakesTheServerUpWithItsClients) {
    key_.key.writeDword("TelnetPort", 0);
    auto* first = new JTelnetOutput("telnet", key_.key);
    JLog::addLogOutput(first);
    const int port = first->getListeningPort();
    Netcat nc(port);
    ASSERT_TRUE(waitFor([&] { return first->getClientCount() == 1; }));

    JTelnetOutput* second = nullptr;
    JLog::underConfigurationLock([&] {
        JLog::removeAllOutputs();
        // Made in the same locked step as the removal, before the table is cleaned, so it finds
        // the running server and takes it over. The unchanged port and the client count of 1 below
        // show that no new server was started.
        second = new JTelnetOutput("telnet", key_.key);
        JLog::addLogOutput(second);
    });
    EXPECT_EQ(second->getListeningPort(), port);
    EXPECT_EQ(second->getClientCount(), 1);
    say("after the reload");
    ASSERT_TRUE(waitFor([&] { return nc.received() == "after the reload\r\n"; }));
}

TEST_F(LogTelnet, ClientThatStopsReadingIsDroppedAfterTheSendTimeOut) {
    // The time-out is in milliseconds and must be in the key before the output is made from it.
    key_.key.writeDword("TelnetSendTimeout", 300);
    auto* out = new JTelnetOutput("telnet", key_.key);
    JLog::addLogOutput(out);
    const int port = out->getListeningPort();
    Netcat stuck(port);
    ASSERT_TRUE(waitFor([&] { return out->getClientCount() == 1; }));
    Netcat reader(port);
    // Both clients must be counted before one is stopped, since the loop below takes a count other
    // than 2 as the sign of the drop.
    ASSERT_TRUE(waitFor([&] { return out->getClientCount() == 2; }));
    stuck.stop();

    // Lines of 2000 bytes until the stuck client's buffers are full and it
    // is dropped; no single line may wait much beyond the time-out.
    const std::string text(1998, 'z');
    const auto start = Clock::now();
    double longest = 0;
    int lines = 0;
    // The 30 seconds keep the test from running on if the client is never dropped; the count check
    // after the loop then fails and reports how many lines were sent.
    while (out->getClientCount() == 2 && Clock::now() - start < std::chrono::seconds(30)) {
        const auto t0 = Clock::now();
        JLog::log(JLOG_ERROR, "%s", text.c_str());
        // While the buffers have room a line returns quickly, so the longest call is the one that
        // waited for the stopped client.
        longest = std::max(longest, std::chrono::duration<double>(Clock::now() - t0).count());
        ++lines;
    }
    EXPECT_EQ(out->getClientCount(), 1) << "after " << lines << " lines";
    // The upper bound is 1.6 s, twice the time-out plus a second for a slow machine. The lower
    // bound of 0.25 s, just under the time-out, shows that the client was not dropped at the first
    // full buffer.
    EXPECT_LT(longest, 0.3 * 2 + 1.0);
    EXPECT_GE(longest, 0.25) << "the stuck client was given its time-out";

    say("after the drop");
    // 1998 characters and CR LF make 2000 bytes a line, and "after the drop" adds 14 + 2. After
    // 1000 lines the reader must hold 2000016 bytes, so it lost nothing while the other client
    // blocked.
    const std::size_t expected = std::size_t(lines) * 2000 + 16;
    ASSERT_TRUE(waitFor([&] { return reader.received().size() >= expected; }, 30));
    const std::string got = reader.received();
    EXPECT_EQ(got.size(), expected);
    EXPECT_EQ(got.substr(got.size() - 16), "after the drop\r\n");
    stuck.resume();
}

}  // namespace
