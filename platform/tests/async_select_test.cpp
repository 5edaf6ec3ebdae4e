// Socket notifications on a window: over a socket pair and over real TCP on
// 127.0.0.1.
#include <gtest/gtest.h>

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win_error.h"
#include "platform/win_thread.h"
#include "platform/win_window.h"
#include "platform/winsock_async.h"
#include "platform/winsock_internal.h"
#include "test_windows.h"

namespace {

using namespace winsock;

constexpr UINT kSocketMessage = WM_USER + 42;

struct Note {
    SOCKET socket;
    WORD event;
    WORD error;
    DWORD thread;
    bool operator==(const Note& o) const { return socket == o.socket && event == o.event && error == o.error; }
};

std::string eventName(WORD e) {
    switch (e) {
        case FD_READ: return "READ";
        case FD_WRITE: return "WRITE";
        case FD_ACCEPT: return "ACCEPT";
        case FD_CONNECT: return "CONNECT";
        case FD_CLOSE: return "CLOSE";
        default: return std::to_string(e);
    }
}

// A window of the test thread that collects its notifications.
class Notifications : public ::testing::Test {
protected:
    void SetUp() override { window_ = testwin::make(&handler_, "Atl Socket Notification Window"); }
    void TearDown() override { DestroyWindow(window_); }

    // The notifications (event and error) of one socket so far, as text.
    std::vector<std::string> of(SOCKET s) {
        std::lock_guard<std::mutex> g(lock_);
        std::vector<std::string> out;
        for (const Note& n : notes_)
            if (n.socket == s) out.push_back(eventName(n.event) + (n.error ? "(" + std::to_string(n.error) + ")" : ""));
        return out;
    }
    // Runs the loop until s has had `count` notifications in all.
    bool waitFor(SOCKET s, std::size_t count) {
        return zt_platform::runMessagesUntil([&] { return of(s).size() >= count; }, 20000);
    }
    // Runs the loop a little: what should not come has had its chance.
    void settle() {
        zt_platform::runMessagesUntil([] { return false; }, 30);
    }

    HWND window_ = nullptr;
    std::mutex lock_;
    std::vector<Note> notes_;
    testwin::Handler handler_ = [this](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == kSocketMessage) {
            std::lock_guard<std::mutex> g(lock_);
            notes_.push_back(
                Note{static_cast<SOCKET>(wp), WSAGETSELECTEVENT(lp), WSAGETSELECTERROR(lp), GetCurrentThreadId()});
            return 0;
        }
        return DefWindowProcA(w, m, wp, lp);
    };
};

using Strings = std::vector<std::string>;

// What the epoll sets of this process (the window threads' loops) are armed
// for on descriptor fd, one entry per set that has it, from /proc; 0 for a
// set that holds it disarmed.
std::vector<std::uint32_t> armedFor(int fd) {
    constexpr std::uint32_t kFlags = EPOLLONESHOT | EPOLLET | EPOLLWAKEUP | EPOLLEXCLUSIVE;
    std::vector<std::uint32_t> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fdinfo")) {
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            int target = -1;
            unsigned events = 0;
            if (std::sscanf(line.c_str(), "tfd: %d events: %x", &target, &events) == 2 && target == fd)
                out.push_back(events & ~kFlags);
        }
    }
    return out;
}

// One end as a socket of this layer, the other as a plain descriptor.
struct Pair {
    SOCKET ours = INVALID_SOCKET;
    int fd = -1;  // ours, underneath
    int peer = -1;
    Pair() {
        int sv[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        ours = detail::adoptDescriptor(sv[0]);
        EXPECT_NE(ours, INVALID_SOCKET);
        fd = sv[0];
        peer = sv[1];
    }
    ~Pair() {
        if (ours != INVALID_SOCKET) closesocket(ours);
        closePeer();
    }
    void write(const char* text) const {
        EXPECT_EQ(::send(peer, text, std::strlen(text), MSG_NOSIGNAL), static_cast<ssize_t>(std::strlen(text)));
    }
    void closePeer() {
        if (peer >= 0) ::close(peer);
        peer = -1;
    }
};

std::string receive(SOCKET s, int max) {
    char buffer[256];
    const int n = winsock::recv(s, buffer, max, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

TEST_F(Notifications, ReadIsPostedOnceAndAgainAfterEachReadThatLeavesData) {
    Pair p;
    ASSERT_EQ(WSAAsyncSelect(p.ours, window_, kSocketMessage, FD_READ | FD_WRITE | FD_CLOSE), 0);
    ASSERT_TRUE(waitFor(p.ours, 1));
    EXPECT_EQ(of(p.ours), Strings{"WRITE"});  // connected and writable: once

    p.write("0123456789");
    ASSERT_TRUE(waitFor(p.ours, 2));
    settle();
    EXPECT_EQ(of(p.ours), (Strings{"WRITE", "READ"}));  // not again until a read
    EXPECT_EQ(receive(p.ours, 4), "0123");
    ASSERT_TRUE(waitFor(p.ours, 3));  // six bytes left: at once again
    EXPECT_EQ(receive(p.ours, 100), "456789");
    settle();
    EXPECT_EQ(of(p.ours).size(), 3u);  // nothing left, nothing posted

    p.write("abc");
    ASSERT_TRUE(waitFor(p.ours, 4));
    EXPECT_EQ(receive(p.ours, 100), "abc");
    p.closePeer();
    ASSERT_TRUE(waitFor(p.ours, 5));
    EXPECT_EQ(receive(p.ours, 100), "");  // the end of the stream
    settle();
    EXPECT_EQ(of(p.ours), (Strings{"WRITE", "READ", "READ", "READ", "CLOSE"}));
}

TEST_F(Notifications, CloseWaitsUntilTheLastDataIsRead) {
    Pair p;
    p.write("hello");
    p.closePeer();
    ASSERT_EQ(WSAAsyncSelect(p.ours, window_, kSocketMessage, FD_READ | FD_CLOSE), 0);
    ASSERT_TRUE(waitFor(p.ours, 1));
    settle();
    EXPECT_EQ(of(p.ours), Strings{"READ"});
    // The end lasts: the loop does not watch for it again (it would wake
    // for ever) but waits for the read.
    EXPECT_EQ(armedFor(p.fd), std::vector<std::uint32_t>{0});
    EXPECT_EQ(receive(p.ours, 2), "he");
    ASSERT_TRUE(waitFor(p.ours, 2));
    settle();
    EXPECT_EQ(of(p.ours), (Strings{"READ", "READ"}));
    EXPECT_EQ(receive(p.ours, 100), "llo");
    ASSERT_TRUE(waitFor(p.ours, 3));
    EXPECT_EQ(receive(p.ours, 100), "");
    settle();
    EXPECT_EQ(of(p.ours), (Strings{"READ", "READ", "CLOSE"}));
}

TEST_F(Notifications, NotificationsComeOnTheWindowsThreadWhoeverSelects) {
    std::mutex lock;
    std::vector<Note> notes;
    testwin::WindowThread owner([&](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m != kSocketMessage) return DefWindowProcA(w, m, wp, lp);
        std::lock_guard<std::mutex> g(lock);
        notes.push_back(
            Note{static_cast<SOCKET>(wp), WSAGETSELECTEVENT(lp), WSAGETSELECTERROR(lp), GetCurrentThreadId()});
        return 0;
    });
    Pair p;
    ASSERT_EQ(WSAAsyncSelect(p.ours, owner.window(), kSocketMessage, FD_READ), 0);
    p.write("x");
    auto count = [&] {
        std::lock_guard<std::mutex> g(lock);
        return notes.size();
    };
    for (int i = 0; i < 20000 && count() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(count(), 1u);
    EXPECT_EQ(notes[0].event, FD_READ);
    EXPECT_EQ(notes[0].thread, owner.threadId());
    EXPECT_EQ(receive(p.ours, 10), "x");  // read here, on the test thread
}

SOCKADDR_IN loopback(std::uint16_t port) {
    SOCKADDR_IN a{};
    a.sin_family = WS_AF_INET;
    a.sin_port = ws_htons(port);
    a.sin_addr.s_addr_value = inet_addr("127.0.0.1");
    return a;
}

std::uint16_t portOf(SOCKET s) {
    SOCKADDR_IN a{};
    int n = sizeof a;
    EXPECT_EQ(winsock::getsockname(s, reinterpret_cast<SOCKADDR*>(&a), &n), 0);
    return ws_ntohs(a.sin_port);
}

TEST_F(Notifications, TcpConnectAcceptDataAndAResetEnd) {
    SOCKET listener = winsock::socket(WS_AF_INET, WS_SOCK_STREAM, 0);
    SOCKADDR_IN any = loopback(0);
    ASSERT_EQ(winsock::bind(listener, reinterpret_cast<SOCKADDR*>(&any), sizeof any), 0);
    // Selected before listen: FD_ACCEPT comes once connections wait.
    ASSERT_EQ(WSAAsyncSelect(listener, window_, kSocketMessage, FD_ACCEPT | FD_READ | FD_WRITE | FD_CLOSE), 0);
    ASSERT_EQ(winsock::listen(listener, 4), 0);
    const SOCKADDR_IN to = loopback(portOf(listener));

    SOCKET client = winsock::socket(WS_AF_INET, WS_SOCK_STREAM, 0);
    ASSERT_EQ(WSAAsyncSelect(client, window_, kSocketMessage, FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE), 0);
    const int rc = winsock::connect(client, reinterpret_cast<const SOCKADDR*>(&to), sizeof to);
    if (rc != 0) {
        EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    }
    ASSERT_TRUE(waitFor(client, 2));
    ASSERT_TRUE(waitFor(listener, 1));
    EXPECT_EQ(of(client), (Strings{"CONNECT", "WRITE"}));
    EXPECT_EQ(of(listener), Strings{"ACCEPT"});

    // A second connection waits: FD_ACCEPT again only after an accept.
    SOCKET second = winsock::socket(WS_AF_INET, WS_SOCK_STREAM, 0);
    ASSERT_EQ(WSAAsyncSelect(second, window_, kSocketMessage, FD_CONNECT), 0);
    winsock::connect(second, reinterpret_cast<const SOCKADDR*>(&to), sizeof to);
    ASSERT_TRUE(waitFor(second, 1));
    settle();
    EXPECT_EQ(of(listener).size(), 1u);
    SOCKET accepted = winsock::accept(listener, nullptr, nullptr);
    ASSERT_NE(accepted, INVALID_SOCKET);
    ASSERT_TRUE(waitFor(listener, 2));
    SOCKET acceptedSecond = winsock::accept(listener, nullptr, nullptr);
    ASSERT_NE(acceptedSecond, INVALID_SOCKET);

    // The accepted socket has the listener's window and events.
    ASSERT_TRUE(waitFor(accepted, 1));
    EXPECT_EQ(of(accepted), Strings{"WRITE"});
    ULONG blocking = 0;
    EXPECT_EQ(ioctlsocket(accepted, WS_FIONBIO, &blocking), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);

    ASSERT_EQ(winsock::send(client, "hello", 5, 0), 5);
    ASSERT_TRUE(waitFor(accepted, 2));
    EXPECT_EQ(receive(accepted, 100), "hello");

    // An abortive close: the client's end comes with WSAECONNRESET.
    const LINGER abort{1, 0};
    ASSERT_EQ(
        winsock::setsockopt(accepted, WS_SOL_SOCKET, WS_SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort),
        0);
    closesocket(accepted);
    ASSERT_TRUE(waitFor(client, 3));
    EXPECT_EQ(of(client), (Strings{"CONNECT", "WRITE", "CLOSE(" + std::to_string(WSAECONNRESET) + ")"}));
    for (SOCKET s : {client, second, acceptedSecond, listener}) closesocket(s);
}

TEST_F(Notifications, ARefusedConnectIsReportedOnceWithItsError) {
    // A bound socket that does not listen keeps the port and refuses.
    SOCKET holder = winsock::socket(WS_AF_INET, WS_SOCK_STREAM, 0);
    SOCKADDR_IN any = loopback(0);
    ASSERT_EQ(winsock::bind(holder, reinterpret_cast<SOCKADDR*>(&any), sizeof any), 0);
    const SOCKADDR_IN to = loopback(portOf(holder));

    SOCKET client = winsock::socket(WS_AF_INET, WS_SOCK_STREAM, 0);
    ASSERT_EQ(WSAAsyncSelect(client, window_, kSocketMessage, FD_ALL_EVENTS), 0);
    EXPECT_EQ(winsock::connect(client, reinterpret_cast<const SOCKADDR*>(&to), sizeof to), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    ASSERT_TRUE(waitFor(client, 1));
    settle();
    EXPECT_EQ(of(client), Strings{"CONNECT(" + std::to_string(WSAECONNREFUSED) + ")"});
    closesocket(client);
    closesocket(holder);
}

TEST_F(Notifications, DatagramSocketsGetWriteAndReadAndNoClose) {
    SOCKET a = winsock::socket(WS_AF_INET, WS_SOCK_DGRAM, 0), b = winsock::socket(WS_AF_INET, WS_SOCK_DGRAM, 0);
    SOCKADDR_IN any = loopback(0);
    ASSERT_EQ(winsock::bind(a, reinterpret_cast<SOCKADDR*>(&any), sizeof any), 0);
    ASSERT_EQ(WSAAsyncSelect(a, window_, kSocketMessage, FD_READ | FD_WRITE | FD_CLOSE), 0);
    ASSERT_TRUE(waitFor(a, 1));
    const SOCKADDR_IN to = loopback(portOf(a));
    for (const char* d : {"one", "two"})
        ASSERT_EQ(winsock::sendto(b, d, 3, 0, reinterpret_cast<const SOCKADDR*>(&to), sizeof to), 3);
    ASSERT_TRUE(waitFor(a, 2));
    EXPECT_EQ(receive(a, 100), "one");
    ASSERT_TRUE(waitFor(a, 3));  // the second datagram
    EXPECT_EQ(receive(a, 100), "two");
    settle();
    EXPECT_EQ(of(a), (Strings{"WRITE", "READ", "READ"}));
    closesocket(a);
    closesocket(b);
}

TEST_F(Notifications, CancellingClosingAndDestroyingTheWindowEndTheNotifications) {
    Pair p;
    EXPECT_EQ(WSAAsyncSelect(p.ours, window_, kSocketMessage, 0x40), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    EXPECT_EQ(WSAAsyncSelect(p.ours, reinterpret_cast<HWND>(0x4321), kSocketMessage, FD_READ), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    EXPECT_EQ(WSAAsyncSelect(static_cast<SOCKET>(0x7FFF0000), window_, kSocketMessage, FD_READ), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);

    ASSERT_EQ(WSAAsyncSelect(p.ours, window_, kSocketMessage, FD_READ), 0);
    ASSERT_EQ(WSAAsyncSelect(p.ours, window_, kSocketMessage, 0), 0);  // cancelled; still non-blocking
    ULONG blocking = 0;
    EXPECT_EQ(ioctlsocket(p.ours, WS_FIONBIO, &blocking), 0);
    p.write("a");
    settle();
    EXPECT_TRUE(of(p.ours).empty());

    // A window that goes takes its notifications with it: its thread's
    // loop no longer watches the socket, nor does a read arm it again.
    HWND other = testwin::make(&handler_);
    ASSERT_EQ(WSAAsyncSelect(p.ours, other, kSocketMessage, FD_READ), 0);
    ASSERT_TRUE(waitFor(p.ours, 1));
    EXPECT_EQ(armedFor(p.fd).size(), 1u);
    DestroyWindow(other);
    EXPECT_TRUE(armedFor(p.fd).empty());
    EXPECT_EQ(receive(p.ours, 10), "a");
    EXPECT_TRUE(armedFor(p.fd).empty());

    // A closed socket posts nothing more.
    Pair q;
    ASSERT_EQ(WSAAsyncSelect(q.ours, window_, kSocketMessage, FD_READ | FD_CLOSE), 0);
    const SOCKET closed = q.ours;
    closesocket(closed);
    q.ours = INVALID_SOCKET;
    q.closePeer();
    settle();
    EXPECT_TRUE(of(closed).empty());
}

}  // namespace
