// The command server and the datagram fan-out over real sockets on
// loopback, with a handler that records what it is given.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "jsuscriber.h"
#include "private_network.h"
#include "tests/support/jlog_capture.h"
#include "tests/support/thrown_error.h"

namespace {

using namespace std::chrono_literals;

// The client pointer is null for a command that came as a datagram. The tests only compare it with
// null and never follow it, because the server may have dropped the socket by then.
struct SubCommand {
    std::string text;
    JSocket* client;
};

// Records every call; handleCommand answers `done`, runCommand waits until
// released when hold is set.
class SubRecorder : public JSuscriberHandler {
public:
    // Atomic because a test changes it from 0 to 1 while server threads may be in handleCommand.
    // An answer of 0 makes the server pass the command on to runCommand.
    std::atomic<int> done{1};
    // Set before the server starts and later cleared only by release() under m_lock, which is also
    // held when runCommand reads it.
    bool hold = false;
    std::string lostReply;  // written to a client in clientLost

    // The entry is stored and announced under one lock, so a waitFor condition that sees the new
    // size can also read the new entry.
    int handleCommand(const char* command, JSocket* client) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_handled.push_back({command, client});
        m_changed.notify_all();
        return done;
    }
    // A command counts in m_running from entry until its answer is written, so m_maxRunning is the
    // highest number of calls that overlapped.
    void runCommand(const char* command, JSocket* client) override {
        std::unique_lock<std::mutex> g(m_lock);
        ++m_running;
        m_maxRunning = std::max(m_maxRunning, m_running);
        m_changed.notify_all();
        // The time limit keeps a worker from waiting for ever when a test ends early without
        // release(). After 20 s the command simply goes on.
        m_changed.wait_for(g, 20s, [&] { return !hold; });
        if (client) {
            // The lock is let go for the write, so a slow socket holds up neither the other
            // handler calls nor a test in waitFor.
            g.unlock();
            const std::string answer = std::string("ran ") + command + "\n";
            client->tryWrite(answer.data(), static_cast<int>(answer.size()));
            g.lock();
        } else {
            // The lock stays held during this pause, so commands without a client finish one after
            // another, at least 5 ms apart: 30 of them take 150 ms or more.
            std::this_thread::sleep_for(5ms);
        }
        // Added after the answer was written, so a test that sees the entry knows that the write
        // has been tried.
        m_ran.push_back(command);
        --m_running;
        m_changed.notify_all();
    }
    void clientLost(JSocket* client) override {
        // Written before the loss is recorded, so a test that finds the client in m_lost knows the
        // last word went first. lostReply needs no lock because it is set before the server
        // starts.
        if (!lostReply.empty()) client->tryWrite(lostReply.data(), static_cast<int>(lostReply.size()));
        std::lock_guard<std::mutex> g(m_lock);
        m_lost.push_back(client);
        m_changed.notify_all();
    }

    // The flag has to change under the lock. Otherwise a worker that has just checked it but does
    // not sleep yet would miss the notification and wait out its 20 s.
    void release() {
        std::lock_guard<std::mutex> g(m_lock);
        hold = false;
        m_changed.notify_all();
    }
    // Waits (at most 20 s) until the condition over this recorder holds.
    template <class F>
    bool waitFor(F&& condition) {
        // The condition runs with m_lock held, so it must read the public records directly.
        // Calling handled() or texts() in it would lock the same non-recursive mutex twice.
        std::unique_lock<std::mutex> g(m_lock);
        return m_changed.wait_for(g, 20s, [&] { return condition(*this); });
    }
    std::vector<SubCommand> handled() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_handled;
    }
    std::vector<std::string> texts() {
        std::lock_guard<std::mutex> g(m_lock);
        std::vector<std::string> t;
        for (const auto& c : m_handled) t.push_back(c.text);
        return t;
    }

    // These records are written only under m_lock. m_handled keeps the order in which
    // handleCommand was entered, m_ran the order in which runCommand finished.
    std::vector<SubCommand> m_handled;
    std::vector<std::string> m_ran;
    std::vector<JSocket*> m_lost;
    int m_running = 0;
    int m_maxRunning = 0;

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
};

std::unique_ptr<JTCPSocket> subConnect(unsigned short port) {
    return std::make_unique<JTCPSocket>(JInetAddr("127.0.0.1", port), nullptr, "client");
}

// ASSERT_EQ returns from this helper only, which is why it must be void. The calling test records
// the failure but runs on.
void subSend(JSocket& s, const std::string& bytes) {
    ASSERT_EQ(s.write(bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
}

// What a connection gives until its end (bounded by a read time-out).
std::string subReadToEnd(JSocket& s) {
    // The limit applies to each read, not to the whole call. A time-out ends the loop like the end
    // of the stream, so callers compare the text to tell whether all of it came.
    s.setReadTimeout(10000);
    std::string out;
    char buffer[512];
    for (int i = 0; i < 1000; ++i) {
        const int n = s.tryRead(buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

void subDatagram(unsigned short port, const std::string& bytes) {
    JUDPSocket u(nullptr, "sender");
    u.create();
    ASSERT_EQ(u.sendTo(bytes.data(), static_cast<int>(bytes.size()), 0, JInetAddr("127.0.0.1", port)),
              static_cast<int>(bytes.size()));
}

// The cases fix the splitting rules: a line ends at \n or at a zero byte, a \r before the \n stays
// in the command, and lines shorter than two characters ("x", "\r", the empty one) are dropped.
// The explicit length 6 keeps the bytes behind the zero in "ab\0cd\n".
TEST(JSuscriber, TcpLinesAreSplitIntoCommands) {
    struct Case {
        std::vector<std::string> sends;
        std::vector<std::string> commands;
    } cases[] = {
        {{"status\r\nx\nrun\n"}, {"status\r", "run"}},
        {{std::string("ab\0cd\n", 6)}, {"ab", "cd"}},
        {{"sta", "tus\n"}, {"status"}},
        {{"\r\n\n", "ok\n"}, {"ok"}},
    };
    for (const Case& k : cases) {
        // Declared before the server so that it is destroyed after it; server threads may call the
        // handler until the server is gone.
        SubRecorder handler;
        // Port 0 lets the system choose a free port, which is asked for afterwards. The last
        // argument is 1 for TCP, 2 for datagrams and 3 for both in these tests.
        JSuscriber server(0, &handler, 1);
        server.start(0, 0);
        auto client = subConnect(server.getTcpPort());
        for (const std::string& s : k.sends) {
            subSend(*client, s);
            std::this_thread::sleep_for(50ms);  // lets a split arrive as two reads
        }
        ASSERT_TRUE(handler.waitFor([&](SubRecorder& r) { return r.m_handled.size() >= k.commands.size(); }));
        // waitFor proves only that enough commands came. This pause gives a surplus one the time
        // to show up before the lists are compared.
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(handler.texts(), k.commands);
        for (const auto& c : handler.handled()) EXPECT_NE(c.client, nullptr);
    }
}

TEST(JSuscriber, ADatagramIsOneCommandAndAnOversizedOneIsLost) {
    zt_test::JLogCapture log(zt_test::JLogCapture::Start::kNow);
    SubRecorder handler;
    JSuscriber server(0, &handler, 2);
    EXPECT_EQ(server.getTcpPort(), 0);
    server.start(0, 0);
    subDatagram(server.getUdpPort(), "a\nb");
    // The 2000 bytes must leave no trace in the handler, not even a shortened command. The next
    // datagram then has to arrive as the second entry.
    subDatagram(server.getUdpPort(), std::string(2000, 'z'));
    subDatagram(server.getUdpPort(), "after");
    ASSERT_TRUE(handler.waitFor([](SubRecorder& r) { return r.m_handled.size() >= 2; }));
    std::this_thread::sleep_for(50ms);
    const auto got = handler.handled();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].text, "a\nb");
    EXPECT_EQ(got[0].client, nullptr);
    EXPECT_EQ(got[1].text, "after");
    EXPECT_TRUE(log.contains("datagram lost"));

    // No listener with UDP only: a connection is refused.
    auto refused = zt_test::thrown([&] { subConnect(server.getUdpPort()); });
    EXPECT_NE(refused, nullptr);
}

TEST(JSuscriber, ALostClientIsReportedBeforeItsSocketGoes) {
    SubRecorder handler;
    handler.lostReply = "bye\n";
    JSuscriber server(0, &handler, 3);
    server.start(0, 0);
    // A line that fills the buffer without an end drops the client, which
    // still hears the handler's last word.
    auto flooder = subConnect(server.getTcpPort());
    // The flooder connected first, so once a line of this second client has been handled the
    // server holds both connections.
    auto second = subConnect(server.getTcpPort());
    subSend(*second, "hello\n");
    ASSERT_TRUE(handler.waitFor([](SubRecorder& r) { return !r.m_handled.empty(); }));
    subSend(*flooder, std::string(1024, 'q'));
    EXPECT_EQ(subReadToEnd(*flooder), "bye\n");
    ASSERT_TRUE(handler.waitFor([](SubRecorder& r) { return r.m_lost.size() == 1; }));

    // The other client moved into the freed place and is still served;
    // a closed one is lost too. UDP works beside TCP on the same port.
    subSend(*second, "again\n");
    subDatagram(server.getUdpPort(), "udp");
    ASSERT_TRUE(handler.waitFor([](SubRecorder& r) { return r.m_handled.size() == 3; }));
    second.reset();
    ASSERT_TRUE(handler.waitFor([](SubRecorder& r) { return r.m_lost.size() == 2; }));
    const auto texts = handler.texts();
    // Compared without order, because "again" comes over TCP and "udp" as a datagram, and either
    // may be handled first.
    EXPECT_EQ(std::multiset<std::string>(texts.begin(), texts.end()),
              (std::multiset<std::string>{"hello", "again", "udp"}));
}

TEST(JSuscriber, UnfinishedCommandsRunOnABoundedSetOfWorkers) {
    SubRecorder handler;
    handler.done = 0;
    handler.hold = true;
    JSuscriber server(0, &handler, 2);
    server.start(0, 0);
    testing::internal::CaptureStdout();
    // Must stay above kMaxWorkers + 1, or there would be no command left over to show that the
    // bound holds.
    const int total = 30;
    for (int i = 0; i < total; ++i) subDatagram(server.getUdpPort(), "job" + std::to_string(i));
    // Every worker place fills, and no more.
    ASSERT_TRUE(handler.waitFor([](SubRecorder& r) { return r.m_running == JSuscriber::kMaxWorkers; }));
    std::this_thread::sleep_for(100ms);
    // One more than the workers: handleCommand has already answered 0 for the next command, which
    // then waits for a free place. The datagrams behind it are not taken up until release().
    EXPECT_EQ(handler.handled().size(), static_cast<std::size_t>(JSuscriber::kMaxWorkers + 1));
    handler.release();
    ASSERT_TRUE(handler.waitFor([&](SubRecorder& r) { return r.m_ran.size() == static_cast<std::size_t>(total); }));
    // Finished commands make the next collection find ended workers.
    handler.done = 1;
    for (int i = 0; i < 12; ++i) subDatagram(server.getUdpPort(), "quick" + std::to_string(i));
    ASSERT_TRUE(
        handler.waitFor([&](SubRecorder& r) { return r.m_handled.size() == static_cast<std::size_t>(total + 12); }));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_LE(handler.m_maxRunning, JSuscriber::kMaxWorkers);
    EXPECT_NE(out.find("Performing garbage collecting\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Cleaning up thread "), std::string::npos) << out;
}

TEST(JSuscriber, AWorkerKeepsTheClientItWasGiven) {
    SubRecorder handler;
    handler.done = 0;
    handler.hold = true;
    JSuscriber server(0, &handler, 1);
    server.start(0, 0);
    auto client = subConnect(server.getTcpPort());
    subSend(*client, "slow\n");
    ASSERT_TRUE(handler.waitFor([](SubRecorder& r) { return r.m_running == 1; }));
    // Only the sending half is closed, so the client can still read the worker's answer at the
    // end.
    client->shutdown(1);  // the server sees the end and drops the client
    // The loss must be seen before release(), or the worker might write while the server still
    // holds the client and the test would prove nothing.
    ASSERT_TRUE(handler.waitFor([](SubRecorder& r) { return r.m_lost.size() == 1; }));
    handler.release();  // the worker now writes to the socket the server dropped
    ASSERT_TRUE(handler.waitFor([](SubRecorder& r) { return r.m_ran.size() == 1; }));
    EXPECT_EQ(subReadToEnd(*client), "ran slow\n");
}

TEST(JSuscriber, TheDestructorStopsAtOnce) {
    for (int round = 0; round < 3; ++round) {
        SubRecorder handler;
        auto server = std::make_unique<JSuscriber>(0, &handler, 3);
        server->start(0, 0);
        // Gives the server threads time to reach their waiting calls, so that the destructor has
        // to end real waits.
        std::this_thread::sleep_for(30ms);
        const auto before = std::chrono::steady_clock::now();
        server.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - before, 600ms) << "round " << round;
    }
}

// Receivers on loopback: datagrams each gets within a short wait.
struct SubReceiver {
    JUDPSocket socket{nullptr, "receiver"};
    unsigned short port = 0;
    explicit SubReceiver(const char* bindAddress = "127.0.0.1", unsigned short at = 0) {
        socket.create();
        socket.JSocket::bind(JInetAddr(bindAddress, at));
        // Read after bind, since with port 0 the number is not known before.
        port = socket.getLocalPort();
    }
    // Stops at the first 300 ms without a datagram, so an empty result costs that long. More than
    // one entry means that a datagram was sent twice.
    std::vector<std::string> drain() {
        std::vector<std::string> got;
        char buffer[256];
        socket.setReadTimeout(300);
        for (int i = 0; i < 20; ++i) {
            const int n = socket.tryRead(buffer, sizeof buffer);
            if (n <= 0) break;
            got.emplace_back(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }
};

TEST(JDatagramFanOut, UnicastDestinationsEachGetTheBlock) {
    SubReceiver a, b, c;
    JDatagramFanOut fan(nullptr);
    // The fan-out takes over the address objects; nothing here deletes them.
    fan.add(new JInetAddr("127.0.0.1", a.port), 1, false);
    fan.add(new JInetAddr("127.0.0.1", b.port), 2, false);
    fan.add(new JInetAddr("127.0.0.1", c.port), 3, false);
    fan.add(new JInetAddr("239.255.7.8", 47124), 4, true);  // no group: never served
    fan.send("one", 3);
    EXPECT_EQ(a.drain(), std::vector<std::string>{"one"});
    EXPECT_EQ(b.drain(), std::vector<std::string>{"one"});
    EXPECT_EQ(c.drain(), std::vector<std::string>{"one"});

    fan.add(new JInetAddr("127.0.0.1", a.port), 5, false);
    fan.remove(JInetAddr("127.0.0.1", a.port));  // both records of a
    fan.removeId(2);
    // Of five records, remove() takes the two with a's address and removeId() the one of b. The
    // record of c and the multicast one, which is never served here, are left.
    EXPECT_EQ(fan.getCount(), 2u);
    fan.send("two", 3);
    EXPECT_TRUE(a.drain().empty());
    EXPECT_TRUE(b.drain().empty());
    EXPECT_EQ(c.drain(), std::vector<std::string>{"two"});
}

TEST(JDatagramFanOut, AFailingDestinationDoesNotStopTheOthers) {
    SubReceiver a, b;
    JDatagramFanOut fan(nullptr);
    fan.add(new JInetAddr("127.0.0.1", a.port), 1, false);
    fan.add(new JSockAddr(), 2, false);  // no address at all: the send to it fails
    fan.add(new JInetAddr("127.0.0.1", b.port), 3, false);
    // The exception comes only after every destination was tried: b stands behind the failing
    // record and still gets its datagram.
    auto e = zt_test::thrown([&] { fan.send("x", 1); });
    EXPECT_NE(e, nullptr);
    EXPECT_EQ(a.drain(), std::vector<std::string>{"x"});
    EXPECT_EQ(b.drain(), std::vector<std::string>{"x"});
}

void fanOutWithAGroup() {
    const JInetAddr group("239.255.7.9", 47125);
    JIPMulticastSocket member(group, false, true, JInetAddr(0, 0), nullptr, "member");
    member.JSocket::bind(JInetAddr(0, 47125));
    SubReceiver a, b, c;
    JDatagramFanOut fan(&group);
    fan.add(new JInetAddr("127.0.0.1", a.port), 1, false);
    fan.add(new JInetAddr("10.1.1.1", 1), 2, true);
    fan.add(new JInetAddr("127.0.0.1", b.port), 3, false);
    fan.add(new JInetAddr("10.1.1.2", 1), 4, true);
    fan.add(new JInetAddr("127.0.0.1", c.port), 5, false);
    fan.send("all", 3);
    // Three in total, one for each unicast receiver; the multicast records placed between them
    // disturb neither side.
    EXPECT_EQ(a.drain().size() + b.drain().size() + c.drain().size(), 3u);
    std::vector<std::string> got;
    char buffer[64];
    member.setReadTimeout(2000);
    // Reads on after the first datagram, with a shorter wait, so that a second copy for the second
    // multicast record would be found.
    for (int i = 0; i < 5; ++i) {
        const int n = member.tryRead(buffer, sizeof buffer);
        if (n <= 0) break;
        got.emplace_back(buffer, static_cast<std::size_t>(n));
        member.setReadTimeout(300);
    }
    EXPECT_EQ(got, std::vector<std::string>{"all"});
}

TEST(JDatagramFanOut, MulticastMembersShareOneDatagram) {
    // True in the second run, which the call below starts in a network of its own; there the real
    // test takes place.
    if (zt_test::inPrivateNetwork()) {
        fanOutWithAGroup();
        return;
    }
    // On the loopback device the group's datagrams come back to this
    // machine's members even from a sender that turned loopback off.
    zt_test::rerunInPrivateNetwork("JDatagramFanOut.MulticastMembersShareOneDatagram",
                                   "ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo && ");
}

}  // namespace
