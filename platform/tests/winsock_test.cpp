// Batch receive: every datagram waiting in one call, each with its length,
// source and truncation mark; a blocked call woken by closesocket. A stream
// socket binds a port whose connections wait in TIME_WAIT, not one that
// another socket listens on.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/winsock.h"

namespace {

namespace ws = winsock;
using ws::DatagramSlot;
using ws::SOCKADDR;
using ws::SOCKADDR_IN;
using ws::SOCKET;

// Port 0 lets the system pick a free one, which getsockname then reads back, so no fixed port
// number can clash. The port is handed out in host byte order, and the caller closes the socket.
SOCKET boundDatagramSocket(const char* address, std::uint16_t* port) {
    const SOCKET s = ws::socket(ws::WS_AF_INET, ws::WS_SOCK_DGRAM, 0);
    SOCKADDR_IN a{};
    a.sin_family = ws::WS_AF_INET;
    a.sin_addr.s_addr_value = ws::inet_addr(address);
    EXPECT_EQ(ws::bind(s, reinterpret_cast<SOCKADDR*>(&a), sizeof a), 0);
    int n = sizeof a;
    ws::getsockname(s, reinterpret_cast<SOCKADDR*>(&a), &n);
    *port = ws::ws_ntohs(a.sin_port);
    return s;
}

// One call is one datagram, so sendto must answer the whole length. ASSERT_EQ returns from the
// function it stands in, which therefore has to be void; the calling test goes on after a failure
// here.
void sendTo(SOCKET from, std::uint16_t port, const std::string& text) {
    SOCKADDR_IN to{};
    to.sin_family = ws::WS_AF_INET;
    to.sin_port = ws::ws_htons(port);
    to.sin_addr.s_addr_value = ws::inet_addr("127.0.0.1");
    ASSERT_EQ(
        ws::sendto(from, text.data(), static_cast<int>(text.size()), 0, reinterpret_cast<SOCKADDR*>(&to), sizeof to),
        static_cast<int>(text.size()));
}

TEST(RecvDatagrams, TakesWhatWaitsWithLengthsSourcesAndTruncation) {
    std::uint16_t port = 0, a = 0, b = 0;
    const SOCKET receiver = boundDatagramSocket("127.0.0.1", &port);
    const SOCKET one = boundDatagramSocket("127.0.0.1", &a);
    // A second loopback address lets the source check tell the senders apart by address as well as
    // by port.
    const SOCKET two = boundDatagramSocket("127.0.0.2", &b);
    sendTo(one, port, "first");
    sendTo(two, port, "second, longer than eight");
    sendTo(one, port, "third");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    char buffers[4][8];
    DatagramSlot slots[4];
    // The length starts at -1 so that a slot the call leaves untouched cannot pass for a filled
    // one. The receiver still blocks at this point: 3 answered for four slots shows that the call
    // does not wait to fill them.
    for (int i = 0; i < 4; ++i) slots[i] = {buffers[i], 8, -1, false, {}};
    ASSERT_EQ(ws::RecvDatagrams(receiver, slots, 4), 3);
    EXPECT_EQ(std::string(buffers[0], slots[0].length), "first");
    EXPECT_FALSE(slots[0].truncated);
    EXPECT_EQ(ws::ws_ntohs(slots[0].from.sin_port), a);
    // The text has 25 bytes and the slot takes 8. That the next slot holds "third" shows the other
    // 17 are dropped, not delivered as a datagram of their own.
    EXPECT_EQ(slots[1].length, 8);
    EXPECT_TRUE(slots[1].truncated);
    EXPECT_EQ(std::string(ws::inet_ntoa(slots[1].from.sin_addr)), "127.0.0.2");
    EXPECT_EQ(std::string(buffers[2], slots[2].length), "third");
    // Nothing waits: a non-blocking socket answers would-block.
    ULONG on = 1;
    ws::ioctlsocket(receiver, ws::WS_FIONBIO, &on);
    EXPECT_EQ(ws::RecvDatagrams(receiver, slots, 4), ws::SOCKET_ERROR);
    EXPECT_EQ(ws::WSAGetLastError(), ws::WSAEWOULDBLOCK);
    for (SOCKET s : {receiver, one, two}) ws::closesocket(s);
}

TEST(RecvDatagrams, ABlockedCallEndsWhenAnotherThreadClosesTheSocket) {
    std::uint16_t port = 0;
    const SOCKET receiver = boundDatagramSocket("127.0.0.1", &port);
    int result = 0, error = 0;
    std::thread reader([&] {
        char buffer[64];
        DatagramSlot slot{buffer, 64, 0, false, {}};
        result = ws::RecvDatagrams(receiver, &slot, 1);
        // Winsock keeps the last error per thread, so it is read on the thread whose call failed.
        error = ws::WSAGetLastError();
    });
    // Gives the reader time to block in the call before the socket is closed under it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto closed = std::chrono::steady_clock::now();
    ws::closesocket(receiver);
    reader.join();
    EXPECT_LT(std::chrono::steady_clock::now() - closed, std::chrono::seconds(2));
    EXPECT_EQ(result, ws::SOCKET_ERROR);
    EXPECT_EQ(error, ws::WSAEINTR);
}

SOCKET streamListenerAt(std::uint16_t port) {
    const SOCKET s = ws::socket(ws::WS_AF_INET, ws::WS_SOCK_STREAM, 0);
    SOCKADDR_IN a{};
    a.sin_family = ws::WS_AF_INET;
    a.sin_port = ws::ws_htons(port);
    a.sin_addr.s_addr_value = ws::inet_addr("127.0.0.1");
    // A taken port may be reported by bind or by listen, so both count as one failure. The caller
    // reads the last error after this closesocket.
    if (ws::bind(s, reinterpret_cast<SOCKADDR*>(&a), sizeof a) != 0 || ws::listen(s, 1) != 0) {
        ws::closesocket(s);
        return ws::INVALID_SOCKET;
    }
    return s;
}

std::uint16_t localPortOf(SOCKET s) {
    SOCKADDR_IN a{};
    int n = sizeof a;
    ws::getsockname(s, reinterpret_cast<SOCKADDR*>(&a), &n);
    return ws::ws_ntohs(a.sin_port);
}

TEST(StreamBind, APortInTimeWaitIsBoundAgainAListeningOneIsNot) {
    const SOCKET listener = streamListenerAt(0);
    ASSERT_NE(listener, ws::INVALID_SOCKET);
    const std::uint16_t port = localPortOf(listener);
    EXPECT_EQ(streamListenerAt(port), ws::INVALID_SOCKET);
    EXPECT_EQ(ws::WSAGetLastError(), ws::WSAEADDRINUSE);
    const SOCKET client = ws::socket(ws::WS_AF_INET, ws::WS_SOCK_STREAM, 0);
    SOCKADDR_IN to{};
    to.sin_family = ws::WS_AF_INET;
    to.sin_port = ws::ws_htons(port);
    to.sin_addr.s_addr_value = ws::inet_addr("127.0.0.1");
    ASSERT_EQ(ws::connect(client, reinterpret_cast<SOCKADDR*>(&to), sizeof to), 0);
    const SOCKET accepted = ws::accept(listener, nullptr, nullptr);
    ASSERT_NE(accepted, ws::INVALID_SOCKET);
    // The listening side closes first: its end of the connection waits in
    // TIME_WAIT on the port.
    ws::closesocket(listener);
    ws::closesocket(accepted);
    char b;
    // An answer of 0 means the peer's end of stream has arrived. Waiting for it before the client
    // closes keeps the order of the two closes fixed; the side that closes first is the one left
    // in TIME_WAIT.
    EXPECT_EQ(ws::recv(client, &b, 1, 0), 0);
    ws::closesocket(client);
    const SOCKET again = streamListenerAt(port);
    EXPECT_NE(again, ws::INVALID_SOCKET) << ws::WSAGetLastError();
    ws::closesocket(again);
}

}  // namespace
