// Socket notifications: each selected socket has a record here and a watch
// in its window thread's loop (libztprocess). The watch is one-shot: when
// the socket is ready the window's thread runs onReady, which looks at the
// socket, posts what is due and arms the watch again for what may come
// next. The calls that re-enable an event do the same from their own thread
// with a direct poll, so an event whose condition still holds (data left
// after a recv) is posted again at once.
//
// A socket whose end has been seen (EPOLLHUP, EPOLLERR) is not armed again
// from the loop, since those conditions last and would wake the loop for
// ever: it waits for the call that takes what is left.
#include "platform/winsock_async.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <unordered_map>

#include "platform/process_wide/process_api.h"
#include "platform/winsock_internal.h"

namespace winsock {
namespace {

enum class State {
    Idle,        // a stream socket neither connecting, connected nor listening
    Connecting,  // FD_CONNECT owed
    Open,        // connected stream, or datagram socket
    Listening,
    Done,  // its end or its failed connect was reported
};

struct Record {
    SOCKET socket = INVALID_SOCKET;
    detail::SocketView view;
    HWND window = nullptr;
    UINT message = 0;
    long events = 0;
    std::uint64_t key = 0;
    std::uint64_t watch = 0;
    State state = State::Idle;
    // Each event is posted once and then waits for its re-enabling call.
    bool readOn = true;
    bool writeOn = true;
    bool acceptOn = true;
    bool endSeen = false;  // the peer's end showed while data was still to read

    bool stream() const { return view.type == WS_SOCK_STREAM; }
    bool wants(long event) const { return (events & event) != 0; }
};

std::atomic<int> g_records{0};
std::atomic<std::uint64_t> g_nextKey{1};

std::mutex& recordLock() {
    static auto* m = new std::mutex;
    return *m;
}
std::unordered_map<SOCKET, std::shared_ptr<Record>>& bySocket() {
    static auto* t = new std::unordered_map<SOCKET, std::shared_ptr<Record>>;
    return *t;
}
std::unordered_map<std::uint64_t, std::shared_ptr<Record>>& byKey() {
    static auto* t = new std::unordered_map<std::uint64_t, std::shared_ptr<Record>>;
    return *t;
}

// Under recordLock.
std::shared_ptr<Record> findLocked(SOCKET s) {
    auto it = bySocket().find(s);
    return it == bySocket().end() ? nullptr : it->second;
}

void removeLocked(const std::shared_ptr<Record>& r) {
    ztproc::unwatchDescriptor(r->watch);
    bySocket().erase(r->socket);
    byKey().erase(r->key);
    g_records.fetch_sub(1);
}

State probe(const Record& r) {
    if (!r.stream()) return State::Open;
    const int fd = r.view.fd;
    int v = 0;
    socklen_t n = sizeof v;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &v, &n) == 0 && v) return State::Listening;
    sockaddr_storage peer;
    n = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &n) == 0) return State::Open;
    tcp_info info{};
    n = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &n) == 0 && info.tcpi_state == TCP_SYN_SENT)
        return State::Connecting;
    return State::Idle;
}

std::uint32_t pollNow(int fd) {
    pollfd p{fd, POLLIN | POLLOUT | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0) return 0;
    // poll and epoll share their bit values on Linux.
    return static_cast<std::uint32_t>(p.revents);
}

void post(const Record& r, long event, int error) {
    ztproc::postNotification(r.window, r.message, static_cast<WPARAM>(r.socket),
                             WSAMAKESELECTREPLY(static_cast<WORD>(event), static_cast<WORD>(error)));
    ztproc::takeError();  // a window that is gone takes its notifications with it
}

int socketError(int fd) {
    int err = 0;
    socklen_t n = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &n) != 0) err = errno;
    return err;
}

// Under recordLock: arms the watch for what can come next in r's state.
void arm(Record& r, std::uint32_t seen) {
    std::uint32_t want = 0;
    switch (r.state) {
        case State::Connecting: want = EPOLLOUT; break;
        case State::Listening:
            if (r.acceptOn && r.wants(FD_ACCEPT)) want = EPOLLIN;
            break;
        case State::Open:
            if (seen & (EPOLLHUP | EPOLLERR)) return;  // lasting: the re-enabling call looks again
            if (r.writeOn && r.wants(FD_WRITE)) want |= EPOLLOUT;
            if (r.readOn && r.wants(FD_READ)) want |= EPOLLIN;
            if (r.stream() && r.wants(FD_CLOSE) && !r.endSeen) want |= EPOLLRDHUP;
            break;
        case State::Idle:
        case State::Done: return;
    }
    if (want && !ztproc::armDescriptor(r.watch, want)) r.state = State::Done;  // the window went
}

// Under recordLock: posts what the socket's condition `seen` calls for.
void evaluate(Record& r, std::uint32_t seen) {
    const int fd = r.view.fd;
    if (r.state == State::Idle) r.state = probe(r);
    if (r.state == State::Connecting) {
        if (!(seen & (EPOLLOUT | EPOLLERR | EPOLLHUP))) return arm(r, seen);
        const int err = socketError(fd);
        if (err == 0 && !(seen & EPOLLOUT)) return arm(r, seen);
        if (r.wants(FD_CONNECT)) post(r, FD_CONNECT, err ? WsaErrorFromErrno(err) : 0);
        if (err) {
            r.state = State::Done;
            return;
        }
        r.state = State::Open;
        r.writeOn = true;
    }
    if (r.state == State::Listening) {
        if ((seen & EPOLLIN) && r.acceptOn && r.wants(FD_ACCEPT)) {
            post(r, FD_ACCEPT, 0);
            r.acceptOn = false;
        }
        return arm(r, seen);
    }
    if (r.state != State::Open) return;
    if ((seen & EPOLLOUT) && r.writeOn && r.wants(FD_WRITE)) {
        post(r, FD_WRITE, 0);
        r.writeOn = false;
    }
    if (!r.stream()) {
        if ((seen & (EPOLLIN | EPOLLERR)) && r.readOn && r.wants(FD_READ)) {
            post(r, FD_READ, 0);
            r.readOn = false;
        }
        return arm(r, seen);
    }
    if (seen & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
        int waiting = 0;
        if (::ioctl(fd, FIONREAD, &waiting) != 0) waiting = 0;
        bool data = waiting > 0;
        int endError = -1;  // -1: the stream goes on
        if (!data) {
            char c;
            const ssize_t k = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
            if (k > 0)
                data = true;
            else if (k == 0)
                endError = 0;
            else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                endError = WsaErrorFromErrno(errno);
        } else if (seen & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
            // The end is there but data comes first; FD_CLOSE waits for the
            // reads that take it, unless nobody reads.
            r.endSeen = true;
            if (!r.wants(FD_READ)) endError = (seen & EPOLLERR) ? WsaErrorFromErrno(socketError(fd)) : 0;
        }
        if (data && r.readOn && r.wants(FD_READ)) {
            post(r, FD_READ, 0);
            r.readOn = false;
        }
        if (endError >= 0) {
            if (r.wants(FD_CLOSE)) post(r, FD_CLOSE, endError);
            r.state = State::Done;
            return;
        }
    }
    arm(r, seen);
}

void onReady(std::uint64_t key, std::uint32_t events) {
    std::lock_guard<std::mutex> g(recordLock());
    auto it = byKey().find(key);
    if (it != byKey().end()) evaluate(*it->second, events);
}

}  // namespace

int WSAAsyncSelect(SOCKET s, HWND window, UINT message, long events) {
    if (events & ~FD_ALL_EVENTS) {
        WSASetLastError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    detail::SocketView view;
    if (!detail::viewSocket(s, view)) return SOCKET_ERROR;
    std::lock_guard<std::mutex> g(recordLock());
    if (std::shared_ptr<Record> old = findLocked(s)) removeLocked(old);
    if (events == 0) return 0;  // the socket stays non-blocking
    auto r = std::make_shared<Record>();
    r->socket = s;
    r->view = std::move(view);
    r->window = window;
    r->message = message;
    r->events = events;
    r->key = g_nextKey.fetch_add(1);
    r->watch = ztproc::watchDescriptor(window, r->view.fd, &onReady, r->key);
    if (!r->watch) {
        ztproc::takeError();
        WSASetLastError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    detail::setNonBlocking(s, true);
    bySocket()[s] = r;
    byKey()[r->key] = r;
    g_records.fetch_add(1);
    // Conditions that hold already are posted now.
    r->state = probe(*r);
    evaluate(*r, pollNow(r->view.fd));
    return 0;
}

bool detail::asyncSelected(SOCKET s) {
    if (g_records.load() == 0) return false;
    std::lock_guard<std::mutex> g(recordLock());
    return findLocked(s) != nullptr;
}

void detail::asyncReenable(SOCKET s, long events) {
    if (g_records.load() == 0) return;
    std::lock_guard<std::mutex> g(recordLock());
    std::shared_ptr<Record> r = findLocked(s);
    if (!r || r->state == State::Done) return;
    if (events & FD_READ) r->readOn = true;
    if (events & FD_WRITE) r->writeOn = true;
    if (events & FD_ACCEPT) r->acceptOn = true;
    evaluate(*r, pollNow(r->view.fd));
}

bool detail::asyncConnectBegin(SOCKET s) {
    if (g_records.load() == 0) return false;
    std::lock_guard<std::mutex> g(recordLock());
    std::shared_ptr<Record> r = findLocked(s);
    if (!r) return false;
    r->state = State::Connecting;
    r->readOn = r->writeOn = true;
    r->endSeen = false;
    return true;
}

bool detail::asyncConnectEnd(SOCKET s, int err) {
    std::lock_guard<std::mutex> g(recordLock());
    std::shared_ptr<Record> r = findLocked(s);
    if (!r) return false;
    if (err == 0 || err == EINPROGRESS) {
        evaluate(*r, pollNow(r->view.fd));
        return false;
    }
    if (err == EALREADY || err == EISCONN) {
        // Not a new connect: the one under way (or done) is reported as it is.
        r->state = probe(*r);
        return false;
    }
    r->state = State::Done;
    if (!r->wants(FD_CONNECT)) return false;
    post(*r, FD_CONNECT, WsaErrorFromErrno(err));
    return true;
}

void detail::asyncAccepted(SOCKET listener, SOCKET accepted) {
    if (g_records.load() == 0) return;
    HWND window;
    UINT message;
    long events;
    {
        std::lock_guard<std::mutex> g(recordLock());
        std::shared_ptr<Record> r = findLocked(listener);
        if (!r) return;
        window = r->window;
        message = r->message;
        events = r->events;
    }
    WSAAsyncSelect(accepted, window, message, events);
}

void detail::asyncClosed(SOCKET s) {
    if (g_records.load() == 0) return;
    std::lock_guard<std::mutex> g(recordLock());
    if (std::shared_ptr<Record> r = findLocked(s)) removeLocked(r);
}

}  // namespace winsock
