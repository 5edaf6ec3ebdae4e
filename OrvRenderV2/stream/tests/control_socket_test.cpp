// The control socket end to end: a real TCP listener on 127.0.0.1 writes
// scripted answer bytes, waiting after each write until the socket has read
// it, so every write arrives as a read of its own; the socket runs on the
// test thread's message loop with a recording owner.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ControlProtocol.h"
#include "TXRSocket.h"
#include "control_packet.h"
#include "trace_capture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

using stream_test::controlPacket;

// Packets joined here reach the peer as one chunk and so go out in one send, which is how a case
// puts several answers into a single read.
Bytes join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// `to` is clamped to the size, so a range reaching past the end gives what is left; the random
// splitter relies on this for its last piece. `from` is not clamped and must not exceed b.size().
Bytes slice(const Bytes& b, std::size_t from, std::size_t to = SIZE_MAX) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
                 b.begin() + static_cast<std::ptrdiff_t>(std::min(to, b.size())));
}

// Turns the socket's callbacks into text in the order they come. Tests compare the whole vector,
// so an extra, missing or misplaced call fails as surely as a wrong argument. The two trace
// getters are not recorded, since they are queries and not events.
class RecordingOwner : public kt::ControlSocketOwner {
public:
    std::vector<std::string> calls;

    void OnSocketEvent(int kind, int error) override {
        calls.push_back("OnSocketEvent(" + std::to_string(kind) + "," + std::to_string(error) + ")");
    }
    void OnSocketConnectError(int error) override {
        calls.push_back("OnSocketConnectError(" + std::to_string(error) + ")");
    }
    void CancelTimeout() override { calls.push_back("CancelTimeout"); }
    void OnConnectResponse(int status, int deviceType, const std::string& localAddress) override {
        calls.push_back("OnConnectResponse(" + std::to_string(status) + "," + std::to_string(deviceType) + "," +
                        localAddress + ")");
    }
    void OnStatusResponse() override { calls.push_back("OnStatusResponse"); }
    void OnVideoPortResponse(unsigned port) override {
        calls.push_back("OnVideoPortResponse(" + std::to_string(port) + ")");
    }
    void OnStreamOpenResponse(int status, unsigned streamId) override {
        calls.push_back("OnStreamOpenResponse(" + std::to_string(status) + "," + std::to_string(streamId) + ")");
    }
    void OnStreamCloseResponse() override { calls.push_back("OnStreamCloseResponse"); }
    void OnControlStreamResponse(int status, std::uint32_t value) override {
        calls.push_back("OnControlStreamResponse(" + std::to_string(status) + "," + std::to_string(value) + ")");
    }
    void OnSwitchStreamResponse(int status, std::uint32_t value) override {
        calls.push_back("OnSwitchStreamResponse(" + std::to_string(status) + "," + std::to_string(value) + ")");
    }
    void SetNatRequired() override { calls.push_back("SetNatRequired"); }
    int GetTraceLevel() const override { return 4; }
    // Expected trace lines begin with this number as "ID:9", so changing it breaks the trace parts
    // in the case table.
    int GetTraceId() const override { return 9; }
};

// The socket under test, with its reads and OnReceive calls counted.
class ProbedSocket : public kt::CTXRSocket {
public:
    using CTXRSocket::CTXRSocket;
    // Atomic because the peer's thread polls it through consumed() while the test thread adds to
    // it. The two members below are touched on the test thread alone and need no such care.
    std::atomic<std::size_t> bytesRead{0};
    std::vector<int> reads;
    int onReceiveCalls = 0;

    // Counts only reads that brought data. An end of stream or an error returns 0 or less and is
    // passed on uncounted, so bytesRead can be compared directly with the bytes the peer wrote.
    int Receive(void* buffer, int length, int flags) override {
        const int n = CTXRSocket::Receive(buffer, length, flags);
        if (n > 0) {
            reads.push_back(n);
            bytesRead += static_cast<std::size_t>(n);
        }
        return n;
    }
    // Counted before forwarding, so a test can tell a notification that never got here from one
    // that got here and found nothing to read.
    void OnReceive(int error) override {
        ++onReceiveCalls;
        CTXRSocket::OnReceive(error);
    }
};

// A listener on 127.0.0.1 that accepts one connection and plays a script.
class ScriptedPeer {
public:
    // Binds to port 0, so the kernel picks a free port, and getsockname reads it back. The socket
    // already listens when the constructor returns, so a client may connect before play() or
    // collect() has started a thread. The receive buffer is set before listen so that the accepted
    // connection inherits it; 0 keeps the kernel's default.
    explicit ScriptedPeer(int receiveBuffer = 0) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0) setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 1);
        socklen_t length = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
    }
    // The order matters: stop_ ends the waiting loops, join waits for the thread to leave, and
    // only then are the descriptors it used closed. Tests declare the peer after the socket, so
    // this runs first and the thread's consumed() callback never sees a destroyed socket.
    ~ScriptedPeer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (connection_ >= 0) ::close(connection_);
        ::close(listener_);
    }

    unsigned port() const { return port_; }
    bool finished() const { return finished_; }
    // The vector has no lock. Read it once finished() is true: the peer's thread sets that flag
    // after its last append.
    const Bytes& received() const { return received_; }
    std::atomic<std::size_t> receivedCount{0};

    // Writes each chunk, then waits (at most 10 s) until consumed() reaches
    // everything written so far; closes the connection at the end when asked.
    void play(std::vector<Bytes> chunks, std::function<std::size_t()> consumed, bool closeAtEnd) {
        // The thread owns its copies of the chunks and the callback, but whatever the callback
        // refers to must outlive the thread. A peer takes one script only, as assigning to a
        // thread that is still joinable ends the program.
        thread_ = std::thread([this, chunks = std::move(chunks), consumed = std::move(consumed), closeAtEnd] {
            // Leaving early keeps finished_ false, so a test waiting for finished() runs into its
            // time limit and fails there instead of passing on a script that was not played.
            if (!acceptOne()) return;
            std::size_t written = 0;
            for (const Bytes& chunk : chunks) {
                // MSG_NOSIGNAL turns a write to a closed connection into an error return; without
                // it SIGPIPE would end the whole test program.
                if (::send(connection_, chunk.data(), chunk.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(chunk.size()))
                    return;
                written += chunk.size();
                const auto until = std::chrono::steady_clock::now() + 10s;
                // Compares running totals, not this chunk alone. With chunks of 12 and 6 bytes the
                // second goes out once 12 bytes are read and the wait then ends at 18. Without the
                // wait, TCP could merge both into one read.
                while (consumed() < written && !stop_ && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(1ms);
            }
            // When not asked to close, the connection stays open until the destructor, so the
            // socket under test gets no close notification in the middle of a case.
            if (closeAtEnd) {
                ::close(connection_);
                // Keeps the destructor from closing the same descriptor number again, which may by
                // then belong to another open file.
                connection_ = -1;
            }
            finished_ = true;
        });
    }

    // Accepts, reads nothing until startReading is set, then reads until
    // `expected` bytes came (or 60 s pass).
    void collect(std::size_t expected) {
        // Holding back the reading lets the sender fill the kernel's buffers on both sides.
        thread_ = std::thread([this, expected] {
            if (!acceptOne()) return;
            // One deadline, started at the accept, covers both the wait for startReading and the
            // reading itself.
            const auto until = std::chrono::steady_clock::now() + 60s;
            while (!startReading && !stop_ && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(1ms);
            std::uint8_t buffer[65536];
            while (received_.size() < expected && !stop_ && std::chrono::steady_clock::now() < until) {
                pollfd p{connection_, POLLIN, 0};
                // The short poll lets the loop look at stop_ and the deadline again about every 50
                // ms, where a plain recv could block for good and hang the destructor's join.
                if (::poll(&p, 1, 50) <= 0) continue;
                const ssize_t n = ::recv(connection_, buffer, sizeof buffer, 0);
                // A closed or failed connection ends the loop but finished_ is still set, so the
                // test has to compare the number of bytes as well.
                if (n <= 0) break;
                received_.insert(received_.end(), buffer, buffer + n);
                receivedCount = received_.size();
            }
            finished_ = true;
        });
    }
    std::atomic<bool> startReading{false};

private:
    // Polls in 20 ms steps so that the destructor can end the wait through stop_, which happens
    // when no client ever connects. Gives false on a stop, after 20 s or when accept fails;
    // connection_ is then still negative.
    bool acceptOne() {
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (!stop_ && std::chrono::steady_clock::now() < until) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) {
                connection_ = ::accept(listener_, nullptr, nullptr);
                return connection_ >= 0;
            }
        }
        return false;
    }

    int listener_ = -1;
    int connection_ = -1;
    unsigned port_ = 0;
    std::thread thread_;
    // Set by the destructor on the test thread and read by the peer's thread, hence atomic;
    // finished_ goes the other way.
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    Bytes received_;
};

// True means connected or still under way, not that the connection stands: WSAEWOULDBLOCK is the
// normal answer of a non-blocking connect. Callers must run the message loop until the owner hears
// the outcome.
bool connectTo(ProbedSocket& socket, unsigned port, const char* host = "127.0.0.1") {
    if (!socket.Create(0, winsock::WS_SOCK_STREAM, winsock::FD_ALL_EVENTS, nullptr)) return false;
    const bool now = socket.Connect(host, port);
    return now || socket.GetLastError() == winsock::WSAEWOULDBLOCK;
}

// What RecordingOwner writes for a connect that succeeded. It is the first entry in every test
// that gets a connection.
const std::string kConnected = "OnSocketEvent(0,0)";

// The port sits big-endian in payload bytes 10 and 11: 0x1F05 is 31 * 256 + 5 = 7941. A length of
// 11 leaves the port out and makes the answer one byte too short. The length must be at least 1,
// as the marker is written without a check.
Bytes videoPortAnswer(std::uint8_t marker, std::size_t length = 12) {
    Bytes payload(length, 0);
    payload[0] = marker;
    if (length >= 12) {
        payload[10] = 0x1F;
        payload[11] = 0x05;
    }
    return controlPacket(104, 0, payload);
}
// Status is payload byte 0 and the device type byte 3, so these four bytes are the shortest
// connect answer that is accepted.
Bytes connectAnswer(std::uint8_t status, std::uint8_t deviceType) {
    return controlPacket(105, 0, {status, 0, 0, deviceType});
}

struct SocketCase {
    const char* name;
    std::vector<Bytes> chunks;  // each written and read on its own
    // Without the connect event, which the loop puts in front.
    std::vector<std::string> calls;
    // Left empty, it demands that the case traces nothing at all.
    std::vector<std::string> traces;  // parts of the trace lines expected, in order
    bool peerCloses = false;
};

TEST(StreamControlSocket, AnswersOverRealTcpConnections) {
    // With its 8-byte header this is 18 bytes, so the 12 + 6 case cuts it four bytes into the
    // payload. The value is big-endian in payload bytes 3 to 6: 0x01020304 = 16909060.
    const Bytes control = controlPacket(116, 2, {1, 0, 0, 1, 2, 3, 4, 0, 0, 0});  // payload length 10
    // Status 1, then the stream id big-endian: 0x1234 = 4660.
    const Bytes open = controlPacket(116, 0, {1, 0x12, 0x34});
    // The ninth payload byte, here 1, is what brings SetNatRequired ahead of OnStatusResponse. A
    // case below sends only eight bytes and expects OnStatusResponse alone.
    const Bytes status = controlPacket(116, 19, {0, 0, 0, 0, 0, 0, 0, 0, 1});
    // Command 102 has no owner call of its own: it shows up as a lone CancelTimeout.
    const Bytes generic = controlPacket(102, 7, {9, 9});
    const Bytes closed = controlPacket(116, 1, {});
    // Each packet framed whole gives one CancelTimeout before its own call, even when its command
    // is unknown or its payload too short. Skipped bytes and a refused length give none, and the
    // good answer right behind them in the same read must still be dispatched. The 4000-byte
    // payload is all 0xFF, so it would look like packet markers to code that searched for them
    // instead of going by the length.
    const std::vector<SocketCase> cases = {
        {"an exact packet", {videoPortAnswer(0xE4)}, {"CancelTimeout", "OnVideoPortResponse(7941)"}, {}},
        {"a video port answer without its marker changes nothing", {videoPortAnswer(0xE5)}, {"CancelTimeout"}, {}},
        {"the 12 + 6 split",
         {slice(control, 0, 12), slice(control, 12)},
         {"CancelTimeout", "OnControlStreamResponse(1,16909060)"},
         {}},
        {"a header split 3 + 5",
         {slice(open, 0, 3), slice(open, 3, 8), slice(open, 8)},
         {"CancelTimeout", "OnStreamOpenResponse(1,4660)"},
         {}},
        {"two answers in one write",
         {join({generic, closed})},
         {"CancelTimeout", "CancelTimeout", "OnStreamCloseResponse"},
         {}},
        {"an answer plus 3 bytes of the next",
         {join({open, slice(status, 0, 3)}), slice(status, 3)},
         {"CancelTimeout", "OnStreamOpenResponse(1,4660)", "CancelTimeout", "SetNatRequired", "OnStatusResponse"},
         {}},
        {"a garbage length, then a good answer",
         {join({{0xFF, 0xFF, 0x66, 0x00, 0xFF, 0xFF, 0xFF, 0xF0}, open})},
         {"CancelTimeout", "OnStreamOpenResponse(1,4660)"},
         {"ID:9 refused packet of payload length 4294967280"}},
        {"a bad marker",
         {join({{0xFE, 0xFF, 0x01}, open})},
         {"CancelTimeout", "OnStreamOpenResponse(1,4660)"},
         {"ID:9 skipped 3 bytes"}},
        {"every answer one byte too short",
         {join({videoPortAnswer(0xE4, 11), controlPacket(105, 0, {1, 0, 0}), controlPacket(116, 0, {1, 0}),
                controlPacket(116, 2, {1, 0, 0, 1, 2, 3}), controlPacket(116, 6, {1, 0, 0, 1, 2, 3})})},
         {"CancelTimeout", "CancelTimeout", "CancelTimeout", "CancelTimeout", "CancelTimeout"},
         {"short answer cmd:104 sub:0 payload:11 needs:12", "short answer cmd:105 sub:0 payload:3 needs:4",
          "short answer cmd:116 sub:0 payload:2 needs:3", "short answer cmd:116 sub:2 payload:6 needs:7",
          "short answer cmd:116 sub:6 payload:6 needs:7"}},
        {"an unknown command", {controlPacket(7, 0, {1})}, {"CancelTimeout"}, {"ID:9 UNRECOGNIZED PKT\n"}},
        {"stream answers by sub-command",
         {join({controlPacket(116, 6, {2, 0, 0, 0, 0, 1, 0}), controlPacket(116, 9, {}),
                controlPacket(116, 19, Bytes(8, 1)), generic})},
         {"CancelTimeout", "OnSwitchStreamResponse(2,256)", "CancelTimeout", "CancelTimeout", "OnStatusResponse",
          "CancelTimeout"},
         {}},
        {"an accepted connect from device type 130 also reports video port 0",
         {connectAnswer(1, 130)},
         {"CancelTimeout", "OnConnectResponse(1,130,127.0.0.1)", "OnVideoPortResponse(0)"},
         {}},
        {"an accepted connect from device type 133 waits for the video port answer",
         {connectAnswer(1, 133)},
         {"CancelTimeout", "OnConnectResponse(1,133,127.0.0.1)"},
         {}},
        {"a refused connect from device type 130 calls nothing more",
         {connectAnswer(0, 130)},
         {"CancelTimeout", "OnConnectResponse(0,130,127.0.0.1)"},
         {}},
        {"an answer longer than one read",
         {join({controlPacket(102, 0, Bytes(4000, 0xFF)), open})},
         {"CancelTimeout", "CancelTimeout", "OnStreamOpenResponse(1,4660)"},
         {}},
        {"the peer closes", {generic}, {"CancelTimeout", "OnSocketEvent(1,0)"}, {}, true},
    };
    for (const SocketCase& c : cases) {
        SCOPED_TRACE(c.name);
        stream_test::TraceCapture capture;
        RecordingOwner owner;
        ProbedSocket socket(&owner);
        ScriptedPeer peer;
        std::size_t total = 0;
        for (const Bytes& chunk : c.chunks) total += chunk.size();
        // Started before the connect: the listener already queues connections, and the script
        // waits in its accept until one comes.
        peer.play(
            c.chunks, [&] { return socket.bytesRead.load(); }, c.peerCloses);
        ASSERT_TRUE(connectTo(socket, peer.port()));
        // Built before the loop runs, because the wait below uses its size.
        std::vector<std::string> expected = {kConnected};
        expected.insert(expected.end(), c.calls.begin(), c.calls.end());
        // All three conditions are needed. The calls can be complete while bytes are still on
        // their way, and the peer can have finished before its close has reached the owner.
        EXPECT_TRUE(zt_platform::runMessagesUntil(
            [&] { return peer.finished() && socket.bytesRead == total && owner.calls.size() >= expected.size(); },
            20000));
        zt_platform::runMessagesUntil([] { return false; }, 20);  // what should not come has had its chance
        EXPECT_EQ(owner.calls, expected);
        // Each write was one read (a write longer than the read buffer takes
        // several, one per notification).
        std::size_t expectedReads = 0;
        // Rounds up to reads of at most 1500 bytes: 12 bytes need (12 + 1499) / 1500 = 1 read, and
        // the long case with 4008 + 11 = 4019 bytes needs 3.
        for (const Bytes& chunk : c.chunks) expectedReads += (chunk.size() + 1499) / 1500;
        // Fatal, because the loop below indexes reads by chunk number.
        ASSERT_EQ(socket.reads.size(), expectedReads);
        // Read sizes can be matched to chunks one to one only when no chunk took several reads;
        // the 4019-byte case is left out here.
        if (expectedReads == c.chunks.size()) {
            for (std::size_t i = 0; i < c.chunks.size(); ++i) {
                EXPECT_EQ(socket.reads[i], int(c.chunks[i].size()));
            }
        }
        const auto lines = capture.lines();
        // Never moves back, so the parts must turn up in the order listed, with other lines
        // allowed between them. Once it reaches the end, the remaining parts fail too.
        std::size_t at = 0;
        for (const std::string& part : c.traces) {
            while (at < lines.size() && lines[at].find(part) == std::string::npos) ++at;
            EXPECT_LT(at, lines.size()) << "no trace with \"" << part << "\"";
        }
        if (c.traces.empty()) {
            // front() is evaluated only when the check fails, and then there is at least one line.
            EXPECT_TRUE(lines.empty()) << lines.front();
        }
        socket.Close();
    }
}

TEST(StreamControlSocket, AnySplitOverTcpDispatchesTheSameAnswers) {
    // Six packets, 114 bytes in all. The second carries 40 bytes of 0xFF, so a cut inside it gives
    // pieces made of nothing but marker bytes.
    const Bytes stream =
        join({controlPacket(116, 0, {1, 0, 5}), controlPacket(102, 0, Bytes(40, 0xFF)), connectAnswer(1, 133),
              videoPortAnswer(0xE4), controlPacket(116, 2, {1, 0, 0, 0, 0, 0, 9}), controlPacket(116, 1, {})});
    // One CancelTimeout per packet. The two in a row are the open answer's successor, command 102,
    // which calls nothing else, and then the connect answer.
    const std::vector<std::string> expected = {kConnected,
                                               "CancelTimeout",
                                               "OnStreamOpenResponse(1,5)",
                                               "CancelTimeout",
                                               "CancelTimeout",
                                               "OnConnectResponse(1,133,127.0.0.1)",
                                               "CancelTimeout",
                                               "OnVideoPortResponse(7941)",
                                               "CancelTimeout",
                                               "OnControlStreamResponse(1,9)",
                                               "CancelTimeout",
                                               "OnStreamCloseResponse"};
    // A fixed start makes the splits the same on every run, so a failing round can be repeated.
    // The arithmetic is unsigned and wraps by definition.
    std::uint32_t seed = 103;
    for (int round = 0; round < 8; ++round) {
        std::vector<Bytes> chunks;
        for (std::size_t at = 0; at < stream.size();) {
            seed = seed * 1103515245u + 12345u;
            // Takes the high bits, as the low bits of such a generator repeat after a few steps.
            // The first round starts with 30409 % 4 + 1 = 2 bytes. Rounds 0 to 3 use pieces of 1
            // to 4 bytes, so no 8-byte header arrives in one read; later rounds use up to 30,
            // which can span several packets.
            const std::size_t n = 1 + (seed >> 16) % (round < 4 ? 4 : 30);
            chunks.push_back(slice(stream, at, at + n));
            // May step past the end; slice has then already cut the last piece to what was left.
            at += n;
        }
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(chunks.size()) + " pieces");
        RecordingOwner owner;
        ProbedSocket socket(&owner);
        ScriptedPeer peer;
        peer.play(
            chunks, [&] { return socket.bytesRead.load(); }, false);
        ASSERT_TRUE(connectTo(socket, peer.port()));
        EXPECT_TRUE(zt_platform::runMessagesUntil(
            [&] { return peer.finished() && owner.calls.size() >= expected.size(); }, 30000));
        EXPECT_EQ(owner.calls, expected);
        socket.Close();
    }
}

TEST(StreamControlSocket, ConnectOutcomes) {
    // A port nobody listens on: take a free one and close it again.
    unsigned freePort = 0;
    {
        // The probe starts no thread. Its listener is closed at the end of this block, which
        // leaves the port number with nobody behind it.
        ScriptedPeer probe;
        freePort = probe.port();
    }
    struct Case {
        const char* name;
        const char* host;
        bool listening;
        std::string outcome;
    };
    // 10061 and 10022 are Winsock's WSAECONNREFUSED and WSAEINVAL. Names under .invalid are
    // reserved never to resolve, so the third case does not depend on the network; its peer
    // listens only to show that the name is what fails.
    const Case cases[] = {
        {"refused", "127.0.0.1", false, "OnSocketConnectError(10061)"},
        {"a host name is looked up, then connected", "localhost", true, kConnected},
        {"an unresolvable name fails like a connect", "no-such-host.invalid", true, "OnSocketConnectError(10022)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingOwner owner;
        ProbedSocket socket(&owner);
        ScriptedPeer peer;
        if (c.listening)
            peer.play(
                {}, [] { return std::size_t{0}; }, false);
        ASSERT_TRUE(socket.Create(0, winsock::WS_SOCK_STREAM, winsock::FD_ALL_EVENTS, nullptr));
        // The outcome always comes later, as a notification: a name is never
        // looked up on this thread.
        EXPECT_FALSE(socket.Connect(c.host, c.listening ? peer.port() : freePort));
        EXPECT_EQ(socket.GetLastError(), winsock::WSAEWOULDBLOCK);
        EXPECT_TRUE(zt_platform::runMessagesUntil([&] { return !owner.calls.empty(); }, 30000));
        // Compares the whole list, so a failure must be reported once and without a connect event
        // beside it.
        EXPECT_EQ(owner.calls, std::vector<std::string>{c.outcome});
        socket.Close();
    }
}

TEST(StreamControlSocket, ALookupAnswerAfterCloseIsForgotten) {
    RecordingOwner owner;
    ProbedSocket socket(&owner);
    ScriptedPeer peer;
    ASSERT_TRUE(socket.Create(0, winsock::WS_SOCK_STREAM, winsock::FD_ALL_EVENTS, nullptr));
    // The peer really listens, so a lookup answer that survived the Close could connect and would
    // show up as an owner call.
    EXPECT_FALSE(socket.Connect("localhost", peer.port()));
    socket.Close();
    // Creating again gives the same object a live socket, one that a late answer to the old lookup
    // could wrongly be applied to.
    ASSERT_TRUE(socket.Create(0, winsock::WS_SOCK_STREAM, winsock::FD_ALL_EVENTS, nullptr));
    // The condition is never true, so the loop runs its full time and gives the late answer its
    // chance to arrive.
    zt_platform::runMessagesUntil([] { return false; }, 300);
    EXPECT_TRUE(owner.calls.empty());
    socket.Close();
}

TEST(StreamControlSocket, NotificationsForOtherSocketsOrWithoutDataCallNothing) {
    RecordingOwner owner;
    ProbedSocket socket(&owner);
    ScriptedPeer peer;
    peer.play(
        {}, [] { return std::size_t{0}; }, false);
    ASSERT_TRUE(connectTo(socket, peer.port()));
    // The connect event must be out of the way first, so that whatever is recorded later comes
    // from the messages posted below.
    ASSERT_TRUE(zt_platform::runMessagesUntil([&] { return !owner.calls.empty(); }, 20000));
    ASSERT_EQ(socket.GetWindow() != nullptr, true);

    LRESULT result = 0;
    // Packs the event into the low word and the error into the high word, the layout of a Winsock
    // notification's LPARAM.
    const LPARAM read = winsock::WSAMAKESELECTREPLY(winsock::FD_READ, 0);
    // Returning false leaves the message unhandled: first for a handle that is not this socket's,
    // then for a message that is not the notification.
    EXPECT_FALSE(socket.ProcessWindowMessage(socket.GetWindow(), kt::CAtlSocket::kNotifyMessage, socket.GetHandle() + 1,
                                             read, result));
    EXPECT_FALSE(socket.ProcessWindowMessage(socket.GetWindow(), WM_TIMER, socket.GetHandle(), read, result));
    // FD_READ with nothing waiting and no error: no OnReceive.
    ASSERT_TRUE(PostMessageA(socket.GetWindow(), kt::CAtlSocket::kNotifyMessage, socket.GetHandle(), read));
    // Makes sure the posted message was really run; otherwise the zero below would also hold for a
    // message that never arrived.
    EXPECT_GE(zt_platform::runPendingMessages(), 1);
    EXPECT_EQ(socket.onReceiveCalls, 0);
    // With an error it is called (and reads nothing).
    ASSERT_TRUE(PostMessageA(socket.GetWindow(), kt::CAtlSocket::kNotifyMessage, socket.GetHandle(),
                             winsock::WSAMAKESELECTREPLY(winsock::FD_READ, winsock::WSAENETDOWN)));
    zt_platform::runPendingMessages();
    EXPECT_EQ(socket.onReceiveCalls, 1);
    // Neither posted notification may reach the owner, not even the one that carries an error.
    EXPECT_EQ(owner.calls, std::vector<std::string>{kConnected});
    socket.Close();
    // A closed socket's notifications are handled and do nothing.
    EXPECT_TRUE(
        socket.ProcessWindowMessage(nullptr, kt::CAtlSocket::kNotifyMessage, winsock::INVALID_SOCKET, read, result));
}

TEST(StreamControlSocket, RequestsTheKernelCannotTakeAreKeptAndSentInOrder) {
    // At 20 bytes a request this makes 400,000 bytes.
    constexpr int kRequests = 20000;
    Bytes expected;
    for (int i = 0; i < kRequests; ++i) {
        // The counter goes into several fields, so neighbouring requests differ and a lost,
        // repeated or swapped one changes the byte stream.
        const ctlproto::Request r = ctlproto::BuildStreamControlRequest(static_cast<std::uint16_t>(i), i % 7,
                                                                        static_cast<std::uint8_t>(i), i, ~i);
        expected.insert(expected.end(), r.data(), r.data() + r.size);
    }
    RecordingOwner owner;
    ProbedSocket socket(&owner);
    // A small receive buffer, together with the small send buffer set below, leaves the kernel
    // little room, so the socket soon has to keep requests itself.
    ScriptedPeer peer(4096);
    peer.collect(expected.size());
    ASSERT_TRUE(connectTo(socket, peer.port()));
    ASSERT_TRUE(zt_platform::runMessagesUntil([&] { return !owner.calls.empty(); }, 20000));
    // Sending starts only after the connect is reported, so what waits in the socket waits for
    // buffer space and not for the connection.
    ASSERT_EQ(owner.calls, std::vector<std::string>{kConnected});
    const int small = 4096;
    socket.SetSockOpt(winsock::WS_SOL_SOCKET, winsock::WS_SO_SNDBUF, &small, sizeof small);

    // Send must report all 20 bytes as taken even when the kernel accepts none of them. No
    // messages are run in this loop, so no notification can drain the queue in between.
    for (std::size_t at = 0; at < expected.size(); at += 20)
        ASSERT_EQ(socket.Send(expected.data() + at, 20), 20) << "request " << at / 20;
    // The kernel's buffers hold far less than 400,000 bytes: most wait here.
    EXPECT_GT(socket.PendingSendBytes(), expected.size() / 2);

    // From here the peer empties the kernel's buffers, and the kept bytes must follow while the
    // message loop runs.
    peer.startReading = true;
    EXPECT_TRUE(zt_platform::runMessagesUntil([&] { return peer.finished(); }, 60000));
    EXPECT_EQ(socket.PendingSendBytes(), 0u);
    // Fatal and ahead of the comparison, so that missing bytes are reported as a count. The
    // contents are then compared as a plain bool, which prints the message and not the vectors.
    ASSERT_EQ(peer.received().size(), expected.size());
    EXPECT_TRUE(peer.received() == expected) << "the bytes arrived changed or out of order";
    socket.Close();
}

}  // namespace
