// The socket base, datagram and stream sockets and IPv4 addresses, over
// real sockets on 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "JLog.h"
#include "jip.h"
#include "jsocket.h"
#include "private_network.h"
#include "tests/support/jlog_capture.h"
#include "tests/support/thrown_error.h"

namespace {

using zt_test::messageOf;
using zt_test::thrown;

// Bit found in the codes of socket errors on top of the Winsock number: 10040 is 0x2738, which
// makes 0x40002738.
constexpr unsigned kSocketMark = 0x40000000u;

// Returns what the command wrote to its standard output. The exit status is not looked at, and a
// shell that could not be started gives an empty text. Callers take empty as "tool not available"
// and skip.
std::string shell(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
    ::pclose(p);
    return out;
}

// Nothing sent to this address leaves the machine.
JInetAddr loopback(unsigned short port) { return JInetAddr("127.0.0.1", port); }

// Collects what the log service delivers while it lives.
class LogCapture : public zt_test::JLogCapture {
public:
    LogCapture() : JLogCapture(Start::kNow) {}
};

}  // namespace

// Walks an array of 10 and 20 bytes. After 15 bytes the first buffer is used up and 5 are gone
// from the second, which leaves one buffer with 15 bytes starting at b + 5. When everything is
// consumed, the last buffer stays current with length 0, so current() still has something to point
// at.
TEST(JIOVecArray, AdvancesAcrossBuffersAndRefusesMoreThan512) {
    char a[10], b[20];
    const JIOVec v[2] = {{a, 10}, {b, 20}};
    struct Case {
        unsigned advance;
        unsigned count;
        unsigned currentLength;
        unsigned remaining;
        const char* currentStart;
    } cases[] = {
        {10, 2, 0, 20, a + 10},  // consumed exactly: stays current with length 0
        {15, 1, 15, 15, b + 5},
        {0, 2, 10, 30, a},
        {30, 1, 0, 0, b + 20},
    };
    for (const Case& c : cases) {
        // A fresh array for each row, because advance() changes it and the rows count from the
        // start.
        JIOVecArray array(v, 2);
        array.advance(c.advance);
        EXPECT_EQ(array.count(), c.count) << c.advance;
        EXPECT_EQ(array.current()->length, c.currentLength) << c.advance;
        EXPECT_EQ(array.remaining(), c.remaining) << c.advance;
        EXPECT_EQ(array.current()->buffer, c.currentStart) << c.advance;
    }
    // One entry above the limit leaves the array empty without throwing. A caller sees this only
    // by asking count() or remaining(); 512 entries are still accepted.
    std::vector<JIOVec> many(513, JIOVec{a, 1});
    JIOVecArray empty(many.data(), 513);
    EXPECT_EQ(empty.remaining(), 0u);
    EXPECT_EQ(empty.count(), 0u);
    JIOVecArray full(many.data(), 512);
    EXPECT_EQ(full.remaining(), 512u);
}

TEST(JSocket, FreshSocketDefaults) {
    JSocket s(nullptr, JTraceableObject::kUnnamed);
    EXPECT_EQ(s.getName(), "JSocket");
    JSocket named(nullptr, "");
    EXPECT_EQ(named.getName(), "");
    EXPECT_EQ(s.getReadTimeout(), -1);
    EXPECT_EQ(s.getWriteTimeout(), -1);
    EXPECT_EQ(s.getConnectTimeout(), -1);
    EXPECT_EQ(s.getAcceptTimeout(), -1);
    EXPECT_STREQ(static_cast<JISocket&>(s).getTypeName(), "");
    // The cast picks the reading or the writing side of the socket; both have a rewind.
    EXPECT_EQ(static_cast<JISocket&>(s).skip(4), -1);
    EXPECT_EQ(static_cast<JISocket&>(s).rewind(), -1);
    EXPECT_EQ(static_cast<JOSocket&>(s).rewind(), -1);
    EXPECT_FALSE(s.isEndOfStream());
    // The sevens show that getCounters really overwrites its outputs, as a sum of 0 could
    // otherwise come from untouched zeros.
    std::uint64_t a = 7, b = 7, c = 7;
    static_cast<JISocket&>(s).getCounters(&a, &b, &c);
    EXPECT_EQ(a + b + c, 0u);
    // Null is accepted for a counter the caller does not want.
    static_cast<JOSocket&>(s).getCounters(nullptr, nullptr, nullptr);
    EXPECT_EQ(static_cast<JISocket&>(s).getAlignment(), 0u);
    // A closed (never opened) socket: tryWrite answers -1 instead of throwing.
    EXPECT_EQ(s.tryWrite("x", 1), -1);
    // The reading counterpart answers -1 as well, so callers of either method have to check the
    // result.
    EXPECT_EQ(s.tryRead(&a, 1), -1);
    s.applyQoS();  // no flow spec: nothing to do
}

TEST(JSocket, QoSBlockKeepsTheReceivingSpecZero) {
    JUDPSocket s(nullptr, "qos");
    // Eight different values, so a mix-up of two parameters would show: the last one, 8, must
    // arrive as the minimum policed size.
    s.setSendingFlowSpec(1, 2, 3, 4, 5, 6, 7, 8);
    ASSERT_NE(s.getQoS(), nullptr);
    EXPECT_EQ(s.getQoS()->sending.minimumPolicedSize, 8u);
    EXPECT_EQ(s.getQoS()->receiving.tokenRate, 0u);
    s.applyQoS();  // accepted by the platform layer
    s.clearQoS();
    // Clearing drops the whole block, and getQoS goes back to null instead of returning a block of
    // zeros.
    EXPECT_EQ(s.getQoS(), nullptr);
}

TEST(JSocket, WriteTimeoutWarningsAndTraceGate) {
    LogCapture capture;
    JUDPSocket free(nullptr, "free");
    // Zero draws a warning but is stored all the same.
    free.setWriteTimeout(0);
    EXPECT_TRUE(capture.contains("WARNING: Write timeout set to 0 on socket"));
    EXPECT_EQ(free.getWriteTimeout(), 0);
    capture.clear();
    free.setWriteTimeout(1000);  // no trace flags: every trace line is written
    EXPECT_TRUE(capture.contains("Write timeout set to '1000'"));

    unsigned flags = 0;
    // The socket keeps the pointer and not the value, so the change to flags below takes effect at
    // once. The variable therefore has to outlive the socket, which its earlier declaration
    // ensures.
    JUDPSocket gated(&flags, "gated");
    capture.clear();
    gated.setWriteTimeout(1000);
    EXPECT_FALSE(capture.contains("Write timeout set to"));
    // Bit 18 lets this trace line through; with all bits clear the same call wrote nothing.
    flags = 1u << 18;
    gated.setWriteTimeout(1000);
    EXPECT_TRUE(capture.contains("Write timeout set to '1000'"));
}

TEST(JSocket, CloseTwiceTracesOnce) {
    LogCapture capture;
    JUDPSocket s(nullptr, "closing");
    s.close();
    // The second close finds no open handle and does nothing, so there is one trace line and no
    // error.
    s.close();
    EXPECT_EQ(capture.count("Closed socket"), 1);
    EXPECT_EQ(s.getHandle(), INVALID_SOCKET);
}

TEST(JUDPSocket, SendReceiveTimeoutAndTruncation) {
    // The cast selects the constructor that takes a port. Port 0 lets the system choose a free
    // one, which getLocalPort then tells.
    JUDPSocket receiver(static_cast<unsigned short>(0));
    const unsigned short port = receiver.getLocalPort();
    ASSERT_NE(port, 0);
    EXPECT_STREQ(static_cast<JISocket&>(receiver).getTypeName(), "udp");
    // 65535 bytes less 20 for the IPv4 header and 8 for the UDP header.
    EXPECT_EQ(receiver.getMaxMessageSize(), 65507);
    EXPECT_EQ(receiver.getReceiveBufferSize(), 65535);

    // A read time-out of 0 is a poll: nothing pending throws at once.
    receiver.setReadTimeout(0);
    char buffer[64];
    auto e = thrown([&] { receiver.read(buffer, sizeof buffer); });
    ASSERT_NE(e, nullptr);
    EXPECT_NE(dynamic_cast<JTimeoutError*>(e.get()), nullptr);

    JUDPSocket sender(nullptr, "sender");
    sender.setReadTimeout(0);
    sender.setWriteTimeout(5000);
    EXPECT_EQ(sender.sendTo("hello", 5, 0, loopback(port)), 5);
    receiver.setReadTimeout(5000);
    JSockAddr* from = nullptr;
    // On success the sender's address comes back as a new object that belongs to the caller, hence
    // the delete below.
    ASSERT_EQ(receiver.receiveFrom(buffer, sizeof buffer, 0, &from), 5);
    ASSERT_NE(from, nullptr);
    // 2 is AF_INET and 16 the size of an IPv4 socket address.
    EXPECT_EQ(from->getFamily(), 2);
    EXPECT_EQ(from->getLength(), 16);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    delete from;

    // Larger than the buffers of a scatter read.
    EXPECT_EQ(sender.sendTo("0123456789", 10, 0, loopback(port)), 10);
    char small1[3], small2[3];
    const JIOVec v[2] = {{small1, 3}, {small2, 3}};
    // Ten bytes meet room for 3 + 3. The buffers are filled with "012345" before the error is
    // thrown, and the other four bytes are lost, since a datagram is read only once.
    e = thrown([&] { receiver.readv(v, 2); });
    ASSERT_NE(e, nullptr);
    auto* size = dynamic_cast<JBufferSizeError*>(e.get());
    ASSERT_NE(size, nullptr);
    // The same code as 10040 with the socket mark, the Winsock number for a message longer than
    // the buffer.
    EXPECT_EQ(size->getCode(), 0x40002738u);
    EXPECT_EQ(messageOf(e.get()), "Buffer size too small!");
    EXPECT_EQ(std::string(small1, 3) + std::string(small2, 3), "012345");

    // The same through recvfrom: the function text is the library's own.
    EXPECT_EQ(sender.sendTo("0123456789", 10, 0, loopback(port)), 10);
    // Null for the address pointer means that the sender is not wanted.
    e = thrown([&] { receiver.receiveFrom(buffer, 4, 0, nullptr); });
    ASSERT_NE(e, nullptr);
    auto* sys = dynamic_cast<JSysError*>(e.get());
    ASSERT_NE(sys, nullptr);
    EXPECT_STREQ(sys->getFunction(), "revfrom");
    EXPECT_EQ(sys->getCode(), 10040u | kSocketMark);

    // A peer makes read and write use it.
    JUDPSocket connected(loopback(port), 0, 0);
    // This datagram comes back whole, so nothing of the truncated ones was left in the queue.
    EXPECT_EQ(connected.write("abc", 3), 3);
    EXPECT_EQ(receiver.read(buffer, sizeof buffer), 3);
}

TEST(JUDPSocket, PortRangeReportsEachTry) {
    JUDPSocket a(static_cast<unsigned short>(0));
    const int taken = a.getLocalPort();
    // The progress report goes to standard output and not to the log, so it is captured there.
    testing::internal::CaptureStdout();
    // First and last port are the same and already in use, so exactly one try is made and it
    // fails. Port 9 is only the peer's; nothing is sent to it.
    auto e = thrown([&] { JUDPSocket b(loopback(9), taken, taken); });
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(e, nullptr);
    auto* sys = dynamic_cast<JSysError*>(e.get());
    ASSERT_NE(sys, nullptr);
    EXPECT_STREQ(sys->getFunction(), "socket");
    // 10048 is the Winsock number for an address in use; the printed line shows it without the
    // mark.
    EXPECT_EQ(sys->getCode(), 10048u | kSocketMark);
    EXPECT_EQ(out, "Trying port " + std::to_string(taken) + " ... FAILED (10048)\n");
}

// The usual fd_set has room for descriptors below 1024 only, so select has to cope with a higher
// one in some other way.
TEST(JSocket, SelectWorksAboveDescriptor1024) {
    rlimit limit;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < 1100) GTEST_SKIP() << "descriptor limit " << limit.rlim_max << " is below 1100";
    const rlimit saved = limit;
    // Raises the soft limit as far as the hard one allows, to 2048 at most. The check for 1100
    // above leaves room for the sockets once descriptor 1030 is passed.
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 2048);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    std::vector<int> fillers;
    // The system hands out the lowest free descriptor, so once one above 1030 appears, the numbers
    // below it are taken and the next socket must land above 1024.
    for (;;) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        fillers.push_back(fd);
        if (fd > 1030) break;
    }
    {
        // The block closes both sockets before the fillers go and the limit is lowered again.
        JUDPSocket high(static_cast<unsigned short>(0));
        ASSERT_GT(static_cast<int>(high.getHandle()), 1024);
        JUDPSocket sender(nullptr, "s");
        sender.sendTo("x", 1, 0, loopback(high.getLocalPort()));
        JSocketSet set;
        set.add(high);
        // The datagram is sent before the call, so select should find it long before the five
        // seconds are over. The result 1 is the number of ready sockets.
        EXPECT_EQ(JSocket::select(set, JSocketSet::empty, JSocketSet::empty, JTime(5, 0), 0), 1);
        EXPECT_TRUE(set.isSet(high));
    }
    for (int fd : fillers) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

TEST(JTCPSocket, ConnectAcceptKeepAliveAndTimeouts) {
    LogCapture capture;
    JTCPSocket listener(0, nullptr, "listener");
    const unsigned short port = listener.getLocalPort();
    ASSERT_NE(port, 0);
    // As with reading, 0 makes the wait a poll: nobody has connected yet, so it throws at once.
    listener.setAcceptTimeout(0);
    auto e = thrown([&] { listener.acceptConnection(nullptr); });
    ASSERT_NE(e, nullptr);
    EXPECT_NE(dynamic_cast<JTimeoutError*>(e.get()), nullptr);

    // The system completes the connection while it waits in the listener's queue, so one thread
    // can connect first and accept afterwards.
    JTCPSocket client(loopback(port), nullptr, "client");
    listener.setAcceptTimeout(5000);
    JSockAddr* from = nullptr;
    // The new socket and the address object both pass to the caller.
    std::unique_ptr<JTCPSocket> server(listener.accept(&from));
    ASSERT_NE(server, nullptr);
    ASSERT_NE(from, nullptr);
    std::string text;
    from->toString(text);
    // Only the start is compared, since the system chose the client's port.
    EXPECT_EQ(text.rfind("127.0.0.1:", 0), 0u) << text;
    delete from;
    EXPECT_TRUE(capture.contains("Keepalive on client socket"));
    EXPECT_TRUE(capture.contains("time=3000, interval=3000"));
    EXPECT_STREQ(static_cast<JOSocket&>(*server).getTypeName(), "tcp");

    // A megabyte through the writing loop, read back whole.
    std::vector<char> data(1 << 20);
    // Neighbouring bytes differ, so data that arrives shifted or out of order does not compare
    // equal.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    // Writes on its own thread, because a megabyte may not fit into the socket buffers; a single
    // thread could block here and never get to the reading.
    std::thread writer([&] { EXPECT_EQ(client.write(data.data(), static_cast<int>(data.size())), 1 << 20); });
    std::vector<char> got;
    char chunk[65536];
    server->setReadTimeout(10000);
    while (got.size() < data.size()) {
        // TCP keeps no message borders, so each read may bring any part of the data and the loop
        // collects until all of it is there.
        const int n = server->read(chunk, sizeof chunk);
        ASSERT_GT(n, 0);
        got.insert(got.end(), chunk, chunk + n);
    }
    writer.join();
    EXPECT_EQ(got, data);

    // The accept form of the stream base carries the listener's name.
    JTCPSocket second(loopback(port), nullptr, "second");
    // The qualified name calls the base version, which returns a plain JSocket; an unqualified
    // call would find the accept of JTCPSocket.
    std::unique_ptr<JSocket> plain(listener.JStreamSocket::accept());
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->getName(), "listener");
}

TEST(JTCPSocket, WriteTimesOutWhenThePeerStopsReading) {
    JTCPSocket listener(0, nullptr, "listener");
    JTCPSocket client(loopback(listener.getLocalPort()), nullptr, "client");
    listener.setAcceptTimeout(5000);
    std::unique_ptr<JTCPSocket> server(listener.accept(nullptr));
    ASSERT_NE(server, nullptr);
    // A small send buffer fills soon. The server never reads, so the 16 MiB below cannot all be
    // taken up and a send has to wait past its 100 ms.
    client.setSendBufferSize(4096);
    client.setWriteTimeout(100);
    LogCapture capture;
    std::vector<char> data(16 << 20);
    auto e = thrown([&] { client.write(data.data(), static_cast<int>(data.size())); });
    ASSERT_NE(e, nullptr);
    EXPECT_NE(dynamic_cast<JTimeoutError*>(e.get()), nullptr);
}

TEST(JTCPSocket, WritingLoopsGiveUpAfterTheWriteTimeout) {
    // A peer that reads, but slowly: every send goes on within the time-out,
    // and the loop itself ends the write once the whole of it took longer.
    // write and writev: the error, its tag and the logged line.
    const char* const texts[] = {"JTCPSocket::write - throwing time out error...\n",
                                 "JTCPSocket::writev - throwing time out error...\n"};
    // Round 0 goes through write and round 1 through writev; the index also picks the expected log
    // text.
    for (int scatter = 0; scatter < 2; ++scatter) {
        JTCPSocket listener(0, nullptr, "listener");
        JTCPSocket client(loopback(listener.getLocalPort()), nullptr, "client");
        listener.setAcceptTimeout(5000);
        std::unique_ptr<JTCPSocket> server(listener.accept(nullptr));
        ASSERT_NE(server, nullptr);
        client.setSendBufferSize(4096);
        client.setWriteTimeout(1000);
        std::atomic<bool> done{false};
        std::thread reader([&] {
            // A short time-out brings the reader back to look at done, even after the writer has
            // given up and no more data comes.
            server->setReadTimeout(50);
            // Whole segments of the loopback device, or the window would not
            // reopen in time.
            std::vector<char> chunk(64 << 10);
            while (!done.load()) {
                try {
                    server->read(chunk.data(), static_cast<int>(chunk.size()));
                } catch (JError* e) {
                    // Errors are thrown as pointers, so the handler has to delete them. A time-out
                    // is normal here and the loop simply goes on.
                    delete e;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        LogCapture capture;
        // At most 64 KiB every 5 ms: more than two seconds for all of it.
        std::vector<char> data(32 << 20);
        // 32 MiB in pieces of 64 KiB are 512 reads, and with 5 ms after each that makes about 2.5
        // seconds, well over the time-out of one second. The two halves cover the same bytes, so
        // both rounds send the same amount.
        const JIOVec halves[2] = {{data.data(), 16 << 20}, {data.data() + (16 << 20), 16 << 20}};
        auto e = thrown([&] {
            if (scatter)
                client.writev(halves, 2);
            else
                client.write(data.data(), static_cast<int>(data.size()));
        });
        // The reader is stopped and joined before any ASSERT, since leaving the function with a
        // thread still joinable would end the whole program.
        done.store(true);
        reader.join();
        ASSERT_NE(e, nullptr) << scatter;
        auto* timeout = dynamic_cast<JTimeoutError*>(e.get());
        ASSERT_NE(timeout, nullptr) << messageOf(e.get());
        EXPECT_EQ(timeout->getTag(), 100) << scatter;
        EXPECT_EQ(messageOf(timeout), "Time out!");
        EXPECT_TRUE(capture.has(JLOG_ERROR, texts[scatter])) << texts[scatter];
    }
}

TEST(JTCPSocket, ClosingResetsTheConnection) {
    // Linger 0 on every TCP socket: the peer sees a reset, not an orderly end,
    // whether the closed end connected or was accepted.
    auto resetSeenBy = [](int peer) {
        // Five seconds at most, so a missing reset fails the test instead of hanging it.
        timeval wait{5, 0};
        ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char byte;
        errno = 0;
        // An orderly end would give 0 here; only a reset gives -1 with ECONNRESET.
        const ssize_t n = ::recv(peer, &byte, 1, 0);
        return n < 0 && errno == ECONNRESET;
    };

    // The far end is a plain system socket, so what it sees does not depend on the class under
    // test.
    const int listening = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listening, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(listening, 4), 0);
    // The address was bound with port 0; this reads back the port the system chose.
    ASSERT_EQ(::getsockname(listening, reinterpret_cast<sockaddr*>(&at), &length), 0);
    auto client = std::make_unique<JTCPSocket>(loopback(ntohs(at.sin_port)), nullptr, "client");
    const int accepted = ::accept(listening, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    // Destroying the socket is what closes the connection.
    client.reset();
    EXPECT_TRUE(resetSeenBy(accepted)) << "connecting end: " << std::strerror(errno);
    ::close(accepted);
    ::close(listening);

    JTCPSocket listener(0, nullptr, "listener");
    const int peer = ::socket(AF_INET, SOCK_STREAM, 0);
    // Reuses the loopback address from the first half; only the port changes.
    at.sin_port = htons(listener.getLocalPort());
    ASSERT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    listener.setAcceptTimeout(5000);
    std::unique_ptr<JTCPSocket> server(listener.accept(nullptr));
    ASSERT_NE(server, nullptr);
    // Now the accepted side closes first, while the plain socket looks on.
    server.reset();
    EXPECT_TRUE(resetSeenBy(peer)) << "accepted end: " << std::strerror(errno);
    ::close(peer);
}

TEST(JStreamSocket, RefusedConnectIsReportedAsSuch) {
    // A port nobody listens on: take one and close it.
    unsigned short port;
    {
        // The block closes the listener, and its port number is kept as one where a connection
        // should be refused.
        JTCPSocket probe(0, nullptr, "probe");
        port = probe.getLocalPort();
    }
    // Without a time-out and with one; both ways of waiting must report the refusal with the same
    // error.
    for (int timeout : {-1, 3000}) {
        LogCapture capture;
        JTCPSocket s(nullptr, "refused");
        s.setConnectTimeout(timeout);
        const auto start = std::chrono::steady_clock::now();
        // Calls the connect of the stream base directly.
        auto e = thrown([&] { s.JStreamSocket::connect(loopback(port)); });
        ASSERT_NE(e, nullptr) << timeout;
        auto* sys = dynamic_cast<JSysError*>(e.get());
        ASSERT_NE(sys, nullptr) << timeout;
        EXPECT_STREQ(sys->getFunction(), "WSAConnect");
        // 10061 is the Winsock number for a refused connection.
        EXPECT_EQ(sys->getCode(), 10061u | kSocketMark);
        EXPECT_NE(messageOf(sys).find("actively refused"), std::string::npos);
        EXPECT_TRUE(capture.contains("Failed to connect socket"));
        // The limit lies below the 3000 ms time-out, so passing it shows that the refusal ended
        // the wait and not the clock.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500)) << timeout;
    }
}

TEST(JStreamSocket, ClosingTheListenerCancelsABlockedAccept) {
    JTCPSocket listener(0, nullptr, "listener");
    // A value that is neither null nor a real object, so a null afterwards can only come from
    // accept. It is never followed.
    JSocket* accepted = reinterpret_cast<JSocket*>(1);
    std::thread t([&] { accepted = listener.JStreamSocket::accept(); });
    // Gives the thread time to get into accept; a close that came earlier would test another case.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    listener.close();
    // The join orders the thread's write before the read below, so accepted needs no atomic.
    t.join();
    EXPECT_EQ(accepted, nullptr);
}

TEST(JStreamSocket, ListenWithoutBindLogsAndAcceptReports) {
    LogCapture capture;
    JTCPSocket s(nullptr, "unbound");
    // listen() does not throw: the failure goes to the log, and the caller gets an error only from
    // the accept that follows.
    s.listen(5);
    EXPECT_TRUE(capture.contains("Could not listen on socket"));
    s.setAcceptTimeout(-1);
    auto e = thrown([&] { s.acceptConnection(nullptr); });
    ASSERT_NE(e, nullptr);
    EXPECT_NE(dynamic_cast<JSysError*>(e.get()), nullptr);
}

TEST(JSockAddr, UrlTable) {
    // Each row has an expected text, an error or neither; neither means a null address without an
    // error, as for svc. The port is read up to the first character that is no digit, so "80x"
    // gives 80, and a leading blank is skipped. Values outside 0 to 65535 are refused, among them
    // 4294967296, which would wrap to 0 in 32 bits. Without a port rtsp takes 554.
    struct Case {
        const char* url;
        const char* text;   // toString, or null for no address
        const char* error;  // JTextError text, or null
        const char* media;
    } cases[] = {
        {"tcp://10.0.0.5:8000", "10.0.0.5:8000", nullptr, nullptr},
        {"udp://10.0.0.5:8000", "10.0.0.5:8000", nullptr, nullptr},
        {"tcp://10.0.0.5:80x", "10.0.0.5:80", nullptr, nullptr},
        {"tcp://10.0.0.5", nullptr, "bad ip url format", nullptr},
        {"tcp://10.0.0.5:abc", nullptr, "bad ip url format", nullptr},
        {"udp://10.0.0.5:65535", "10.0.0.5:65535", nullptr, nullptr},
        {"udp://10.0.0.5:70000", nullptr, "bad ip url format", nullptr},
        {"udp://10.0.0.5:-1", nullptr, "bad ip url format", nullptr},
        {"udp://10.0.0.5: 8000", "10.0.0.5:8000", nullptr, nullptr},
        {"udp://10.0.0.5:4294967296", nullptr, "bad ip url format", nullptr},
        {"rtsp://1:-82222222222222222222:4/i1", nullptr, "bad ip url format", nullptr},
        {"rtsp://10.1.1.1:65536/x", nullptr, "bad ip url format", nullptr},
        {"UDP://10.0.0.5:1", nullptr, "unknown url type", nullptr},
        {"http://x", nullptr, "unknown url type", nullptr},
        {"svc://anything", nullptr, nullptr, nullptr},
        {"ipmq://239.1.2.3", "239.1.2.3:0", nullptr, nullptr},
        {"rtsp://10.1.1.1/live", "10.1.1.1:554", nullptr, "live"},
        {"rtsp://10.1.1.1:8554/a/b.sdp", "10.1.1.1:8554", nullptr, "a/b.sdp"},
        {"rtsp://10.1.1.1:8554", nullptr, "bad rtsp url format, missing mediafile", nullptr},
        {"rtsp://10.1.1.1:/x", nullptr, "bad ip url format", nullptr},
    };
    for (const Case& c : cases) {
        // Stays null if fromUrl throws, so the owning pointer below is right in both cases.
        JSockAddr* a = nullptr;
        auto e = thrown([&] { a = JSockAddr::fromUrl(c.url); });
        std::unique_ptr<JSockAddr> owned(a);
        if (c.error) {
            ASSERT_NE(e, nullptr) << c.url;
            auto* t = dynamic_cast<JTextError*>(e.get());
            ASSERT_NE(t, nullptr) << c.url;
            EXPECT_STREQ(t->getText(), c.error) << c.url;
            // A row with an error has no address to look at.
            continue;
        }
        ASSERT_EQ(e, nullptr) << c.url << ": " << messageOf(e.get());
        if (!c.text) {
            EXPECT_EQ(a, nullptr) << c.url;
            continue;
        }
        ASSERT_NE(a, nullptr) << c.url;
        std::string text;
        a->toString(text);
        EXPECT_EQ(text, c.text) << c.url;
        if (c.media) {
            // Only an rtsp address carries a media file, which is the path without its leading
            // slash.
            auto* r = dynamic_cast<JRTSPAddr*>(a);
            ASSERT_NE(r, nullptr) << c.url;
            EXPECT_STREQ(r->getMediaFile(), c.media);
        }
    }
    std::unique_ptr<JSockAddr> t(JSockAddr::fromUrl("tcp://10.0.0.5:8000")),
        u(JSockAddr::fromUrl("udp://10.0.0.5:8000"));
    // Equality looks at the address and port; the scheme the address came from plays no part.
    EXPECT_TRUE(*t == *u);
    // ipmq keeps ":5000" in the host text, which is no address.
    auto e = thrown([] { delete JSockAddr::fromUrl("ipmq://239.1.2.3:5000"); });
    // Any error will do: the text with the port in it can be read neither as a number nor as a
    // host name.
    EXPECT_NE(e, nullptr);
}

TEST(JSockAddr, ValuesAndTexts) {
    JSockAddr empty, other;
    EXPECT_TRUE(empty == other);
    // An address that holds nothing has the family -1, which no real family uses.
    EXPECT_EQ(empty.getFamily(), -1);
    JInetAddr a("10.1.2.3", 80);
    EXPECT_FALSE(empty == a);
    EXPECT_FALSE(a == empty);
    char buffer[32] = "untouched";
    // A size of 0 means there is no room even for the terminator, so the buffer must stay as it
    // was.
    a.toString(buffer, 0);
    EXPECT_STREQ(buffer, "untouched");
    std::string text;
    empty.toString(text);
    EXPECT_EQ(text, "");
    a.toString(text);
    EXPECT_EQ(text, "10.1.2.3:80");
    EXPECT_EQ(a.getPort(), 80);
    const std::uint32_t raw = a.getAddress();
    // The address is kept in network byte order: 10, the first part of the text, is also the first
    // byte in memory.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&raw);
    EXPECT_EQ(bytes[0], 10);
    EXPECT_EQ(bytes[3], 3);
    EXPECT_EQ(a.getIPString(), "10.1.2.3");
    JSockAddr copy(a);
    // Assigning an address to itself must not lose its contents.
    copy = copy;
    EXPECT_TRUE(copy == a);

    // An ATM address held as a plain address prints by its family.
    unsigned char atm[76] = {};
    atm[0] = 22;
    // The 20 address bytes start at offset 12 and run from a0 to b3.
    for (int i = 0; i < 20; ++i) atm[12 + i] = static_cast<unsigned char>(i + 0xa0);
    JSockAddr svc(atm, sizeof atm);
    svc.toString(text);
    // Twenty bytes of two hex digits are 40 characters, and the 19 dots between them make 59.
    EXPECT_EQ(text.size(), 59u);
    EXPECT_EQ(text.substr(0, 9), "a0.a1.a2.");

    // Interface number 0 stands for every local address; real interfaces count from 1.
    JInetAddr any(0, 5000);
    any.toString(text);
    EXPECT_EQ(text, "0.0.0.0:5000");
}

TEST(JInetAddr, NumericAndLookupFailuresAreErrors) {
    JInetAddr a;
    auto e = thrown([&] { a.setNumeric("not-an-address", 1); });
    ASSERT_NE(e, nullptr);
    EXPECT_NE(dynamic_cast<JTextError*>(e.get()), nullptr);
    EXPECT_EQ(a.getAddress(), 0u);
    // All bits set is a valid address, yet also the value inet_addr returns for a failure, so it
    // must not be taken for one.
    a.setNumeric("255.255.255.255", 7);
    EXPECT_EQ(a.getAddress(), 0xFFFFFFFFu);

    // The ending .invalid is reserved and does not resolve, whatever the network is like.
    e = thrown([&] { a.lookup("no-such-host.invalid", 80); });
    ASSERT_NE(e, nullptr);
    auto* sys = dynamic_cast<JSysError*>(e.get());
    ASSERT_NE(sys, nullptr);
    // Only the mark is checked, because the number itself depends on how the resolver fails.
    EXPECT_EQ(sys->getCode() & kSocketMark, kSocketMark);
    // The failed lookup left a zeroed block behind.
    EXPECT_EQ(a.getLength(), 16);
    EXPECT_EQ(a.getFamily(), 0);
    EXPECT_EQ(a.getAddress(), 0u);
}

TEST(JInetAddr, LocalhostMatchesTheSystemResolver) {
    // Takes the first answer only. The text keeps its newline, which is why one is added in the
    // comparison.
    const std::string expected = shell("getent ahostsv4 localhost | awk 'NR==1{print $1}'");
    if (expected.empty()) GTEST_SKIP() << "getent gives no IPv4 address for localhost";
    JInetAddr a("localhost", 1);
    EXPECT_EQ(a.getIPString() + "\n", expected);
    // Nine characters and the terminator: "localhost" just fits, and a longer name is cut to the
    // same length.
    char name[10];
    JInetAddr("127.0.0.1", 4242).getHostName(name, sizeof name);
    EXPECT_EQ(std::strlen(name), 9u);  // cut and terminated
}

TEST(JInetAddr, InterfacesMatchIpAddr) {
    const std::string listing = shell("ip -4 -o addr show up 2>/dev/null | awk '{split($4,a,\"/\"); print a[1]}'");
    if (listing.empty()) GTEST_SKIP() << "ip -4 -o addr gives nothing here";
    std::set<std::string> expected;
    for (std::size_t p = 0, q; (q = listing.find('\n', p)) != std::string::npos; p = q + 1)
        expected.insert(listing.substr(p, q - p));
    // One entry is there beforehand, so the test can see whether getInterfaces keeps it.
    std::vector<JInetInterface> list(1);
    list[0].number = 99;
    JInetAddr::getInterfaces(list);
    EXPECT_EQ(list[0].number, 99);  // appended, not cleared
    std::set<std::string> got;
    for (std::size_t i = 1; i < list.size(); ++i) {
        // The old entry sits at index 0, so the interface numbers, which start at 1, match the
        // index.
        EXPECT_EQ(list[i].number, static_cast<int>(i));
        JSockAddr address(&list[i].info.iiAddress.AddressIn, 16);
        got.insert(JInetAddr(address).getIPString());
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(JInetAddr::getInterfaceCount(), static_cast<int>(list.size() - 1));

    // An interface number in place of a host picks the address of that interface.
    JInetAddr first(1, 0);
    EXPECT_EQ(expected.count(first.getIPString()), 1u);
    const int count = JInetAddr::getInterfaceCount();
    // One past the last interface is refused; the text names the number asked for and the count,
    // for example 4/3.
    auto e = thrown([&] { JInetAddr beyond(count + 1, 0); });
    ASSERT_NE(e, nullptr);
    auto* t = dynamic_cast<JTextError*>(e.get());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::string(t->getText()),
              "invalid interface number : " + std::to_string(count + 1) + "/" + std::to_string(count));
}

TEST(JBroadcastSocket, SendsToTheGivenPort) {
    // 255.255.255.255 leaves no private network but one of the test's own;
    // there the loopback device carries the default route.
    if (!zt_test::inPrivateNetwork()) {
        // Outside such a network the test only starts itself again by name with the default route
        // set up first. That second run passes the check above and does the sending.
        zt_test::rerunInPrivateNetwork("JBroadcastSocket.SendsToTheGivenPort", "ip route add default dev lo && ");
        return;
    }
    JBroadcastSocket b(static_cast<unsigned short>(0));
    EXPECT_EQ(b.getName(), "BroadcastSocket");
    JUDPSocket receiver(static_cast<unsigned short>(0)), other(static_cast<unsigned short>(0));
    receiver.setReadTimeout(5000);
    // Nothing should arrive here, so a short wait is enough.
    other.setReadTimeout(200);
    EXPECT_EQ(b.sendTo("0123456789", 10, receiver.getLocalPort()), 10);
    char buffer[64];
    ASSERT_EQ(receiver.read(buffer, sizeof buffer), 10);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
    // Asked only after the right receiver has its datagram, so a stray copy would have had its
    // chance to arrive as well.
    auto e = thrown([&] { other.read(buffer, sizeof buffer); });
    EXPECT_NE(dynamic_cast<JTimeoutError*>(e.get()), nullptr) << "a datagram reached another port";
}
