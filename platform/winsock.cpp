// Windows Sockets semantics over BSD sockets.
//
// Every socket is a non-blocking descriptor underneath; blocking mode is
// emulated by poll on the descriptor and on a per-socket eventfd, which
// closesocket signals. The handle is the descriptor number. closesocket
// takes the handle out of the table at once; the descriptor itself is closed
// when the last blocked call has left, so its number cannot be reused while
// a call still polls it.
#include "platform/winsock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win_error.h"
#include "platform/winsock_async.h"
#include "platform/winsock_internal.h"

namespace winsock {
namespace {

// One Sock is shared by the table entry and by each call that works on it, through shared_ptr. fd
// and wake belong to it and are closed together when the last of these references goes. wake is
// written once, by closesocket, and no call here reads it, so it stays readable and ends the wait
// of every thread that polls it, not just of one. nonBlocking is only the mode the caller asked
// for.
struct Sock {
    int fd = -1;
    int wake = -1;
    int type = 0;
    std::atomic<bool> nonBlocking{false};
    std::atomic<bool> closed{false};
    std::atomic<int> pendingError{0};       // a connect failure that select already collected
    std::atomic<int> sndbuf{0}, rcvbuf{0};  // the sizes as set, answered as Winsock does
    // The last batch of datagrams did not fill its slots: the queue is most
    // likely empty, so the next blocking batch waits before it tries.
    std::atomic<bool> drained{false};
    // A Sock that fails halfway through setup is cleaned up here too, which is why both members
    // start at -1 and are tested before closing.
    ~Sock() {
        if (fd >= 0) ::close(fd);
        if (wake >= 0) ::close(wake);
    }
};

// The lock and the table are heap objects that are never destroyed, so a thread still running
// while the process exits can use them after static destructors have started.
std::mutex& tableLock() {
    static std::mutex* m = new std::mutex;
    return *m;
}
// Every access must hold tableLock(). An entry is erased before its descriptor is closed, so a
// number the system hands out again cannot meet a stale entry of the socket that had it before.
std::map<SOCKET, std::shared_ptr<Sock>>& table() {
    static auto* t = new std::map<SOCKET, std::shared_ptr<Sock>>;
    return *t;
}

// Copies the shared_ptr under the lock. The caller then works without the lock, and the copy keeps
// the descriptor open even if closesocket runs in the meantime. Answers null for an unknown handle
// and leaves the last error alone, unlike need().
std::shared_ptr<Sock> find(SOCKET s) {
    std::lock_guard<std::mutex> g(tableLock());
    auto it = table().find(s);
    if (it == table().end()) return nullptr;
    return it->second;
}

// Answers SOCKET_ERROR so that a caller can set the code and return in one statement. Functions
// that answer a SOCKET call it for the code alone and return INVALID_SOCKET themselves.
int fail(int code) {
    WSASetLastError(code);
    return SOCKET_ERROR;
}

int failErrno(int err) { return fail(WsaErrorFromErrno(err)); }

// Waits until the descriptor shows one of events, or the socket is closed
// by another thread. ms < 0: no limit. Answers 1 ready, 0 expired, -1
// closed (WSAEINTR set) or failed.
int waitFor(Sock& s, short events, int ms) {
    // The second entry is the wake descriptor, so one poll covers both readiness and closing. The
    // errors and hang-ups that poll reports unasked count as ready: the caller's next try then
    // gets the real error from the system.
    pollfd p[2] = {{s.fd, events, 0}, {s.wake, POLLIN, 0}};
    for (;;) {
        // Tested before each poll, so a call that starts waiting after the close does not sleep at
        // all.
        if (s.closed) return fail(WSAEINTR);
        const int r = ::poll(p, 2, ms);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return failErrno(errno);
        // Closing wins over readiness: if both show in the same poll, the call ends with WSAEINTR
        // and does not touch the data.
        if (p[1].revents || s.closed) return fail(WSAEINTR);
        return r > 0 ? 1 : 0;
    }
}

// Runs op until it does not report EAGAIN; in blocking mode waits between
// tries. op answers the system result with errno set on failure.
template <class Op>
long blocking(Sock& s, short events, Op op) {
    for (;;) {
        const long r = op();
        if (r >= 0) return r;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return failErrno(errno);
        // Read anew after each EAGAIN, so a switch to non-blocking mode counts from the next try
        // on. A thread already asleep in waitFor is not woken by the switch.
        if (s.nonBlocking) return fail(WSAEWOULDBLOCK);
        if (waitFor(s, events, -1) < 0) return SOCKET_ERROR;
    }
}

// Translates a Winsock level and option to the system's pair. On false the outputs may be unset or
// half set (a known level with an unknown option sets sysLevel only), so callers must not read
// them then.
bool mapOption(int level, int option, int& sysLevel, int& sysOption) {
    if (level == WS_SOL_SOCKET) {
        sysLevel = SOL_SOCKET;
        switch (option) {
            case WS_SO_REUSEADDR: sysOption = SO_REUSEADDR; return true;
            case WS_SO_KEEPALIVE: sysOption = SO_KEEPALIVE; return true;
            case WS_SO_BROADCAST: sysOption = SO_BROADCAST; return true;
            case WS_SO_LINGER: sysOption = SO_LINGER; return true;
            case WS_SO_SNDBUF: sysOption = SO_SNDBUF; return true;
            case WS_SO_RCVBUF: sysOption = SO_RCVBUF; return true;
            case WS_SO_ERROR: sysOption = SO_ERROR; return true;
            case WS_SO_TYPE: sysOption = SO_TYPE; return true;
            default: return false;
        }
    }
    if (level == WS_IPPROTO_IP) {
        sysLevel = IPPROTO_IP;
        switch (option) {
            case WS_IP_TOS: sysOption = IP_TOS; return true;
            case WS_IP_MULTICAST_TTL: sysOption = IP_MULTICAST_TTL; return true;
            case WS_IP_MULTICAST_LOOP: sysOption = IP_MULTICAST_LOOP; return true;
            case WS_IP_ADD_MEMBERSHIP: sysOption = IP_ADD_MEMBERSHIP; return true;
            default: return false;
        }
    }
    if (level == WS_IPPROTO_TCP && option == WS_TCP_NODELAY) {
        sysLevel = IPPROTO_TCP;
        sysOption = TCP_NODELAY;
        return true;
    }
    return false;
}

// Creates the descriptor and its wake eventfd and enters both in the table as one Sock. Only the
// IPv4 family is accepted; the rest of the code relies on this when it uses sockaddr_in
// throughout.
SOCKET makeSocket(int family, int type, int protocol) {
    if (family != WS_AF_INET) {
        fail(WSAEAFNOSUPPORT);
        return INVALID_SOCKET;
    }
    const int fd = ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        failErrno(errno);
        return INVALID_SOCKET;
    }
    auto s = std::make_shared<Sock>();
    s->fd = fd;
    s->type = type;
    s->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The new descriptor already belongs to s, so returning here closes it.
    if (s->wake < 0) {
        failErrno(errno);
        return INVALID_SOCKET;
    }
    // The entry is made last, when the Sock is complete, because other threads can find it from
    // this moment on.
    std::lock_guard<std::mutex> g(tableLock());
    table()[static_cast<SOCKET>(fd)] = s;
    return static_cast<SOCKET>(fd);
}

// Answers the socket or sets WSAENOTSOCK.
std::shared_ptr<Sock> need(SOCKET s) {
    auto p = find(s);
    if (!p) WSASetLastError(WSAENOTSOCK);
    return p;
}

}  // namespace

// Maps a system error to its Winsock code. Several system errors share one code, as with EPIPE and
// ECONNRESET. Anything not listed becomes WSAEINVAL, and so does 0, so a caller holding a possibly
// zero SO_ERROR value must test it first.
int WsaErrorFromErrno(int err) {
    switch (err) {
        case EINTR: return WSAEINTR;
        case EBADF: return WSAEBADF;
        case EACCES:
        case EPERM: return WSAEACCES;
        case EFAULT: return WSAEFAULT;
        case EINVAL: return WSAEINVAL;
        case EMFILE:
        case ENFILE: return WSAEMFILE;
        case EAGAIN: return WSAEWOULDBLOCK;
        // A connect under way is reported by Winsock as WSAEWOULDBLOCK, the code a non-blocking
        // caller looks for before it selects for writing.
        case EINPROGRESS: return WSAEWOULDBLOCK;
        case EALREADY: return WSAEALREADY;
        case ENOTSOCK: return WSAENOTSOCK;
        case EDESTADDRREQ: return WSAEDESTADDRREQ;
        case EMSGSIZE: return WSAEMSGSIZE;
        case EPROTOTYPE: return WSAEPROTOTYPE;
        case ENOPROTOOPT: return WSAENOPROTOOPT;
        case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
        case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
        case EOPNOTSUPP: return WSAEOPNOTSUPP;
        case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
        case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
        case EADDRINUSE: return WSAEADDRINUSE;
        case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
        case ENETDOWN: return WSAENETDOWN;
        case ENETUNREACH: return WSAENETUNREACH;
        case ENETRESET: return WSAENETRESET;
        case ECONNABORTED: return WSAECONNABORTED;
        case ECONNRESET:
        case EPIPE: return WSAECONNRESET;
        case ENOBUFS:
        case ENOMEM: return WSAENOBUFS;
        case EISCONN: return WSAEISCONN;
        case ENOTCONN: return WSAENOTCONN;
        case ESHUTDOWN: return WSAESHUTDOWN;
        case ETIMEDOUT: return WSAETIMEDOUT;
        case ECONNREFUSED: return WSAECONNREFUSED;
        case ENAMETOOLONG: return WSAENAMETOOLONG;
        case EHOSTDOWN: return WSAEHOSTDOWN;
        case EHOSTUNREACH: return WSAEHOSTUNREACH;
        default: return WSAEINVAL;
    }
}

// Winsock keeps its last error in the thread's last-error slot.
int WSAGetLastError() { return static_cast<int>(GetLastError()); }
void WSASetLastError(int code) { SetLastError(static_cast<DWORD>(code)); }

// The major version is in the low byte and the minor in the high byte: 0x0202 is 2.2 and passes,
// 0x0302 is 2.3 and is refused. The error is the return value itself; the last error is not set.
// No state is kept, so calls need no balancing with WSACleanup.
int WSAStartup(WORD version, WSADATA* data) {
    const int major = version & 0xFF, minor = version >> 8;
    if (major < 1 || major > 2 || (major == 2 && minor > 2)) return WSAVERNOTSUPPORTED;
    if (data) {
        std::memset(data, 0, sizeof *data);
        data->wVersion = version;
        data->wHighVersion = 0x0202;
        std::strcpy(data->szDescription, "WinSock 2.0");
        std::strcpy(data->szSystemStatus, "Running");
    }
    return 0;
}

int WSACleanup() { return 0; }

SOCKET socket(int family, int type, int protocol) { return makeSocket(family, type, protocol); }

// A protocol record is refused. The group and flags arguments are unnamed and have no influence on
// the socket.
SOCKET WSASocketA(int family, int type, int protocol, void* protocolInfo, unsigned, DWORD) {
    if (protocolInfo) {
        fail(WSAEINVAL);
        return INVALID_SOCKET;
    }
    return makeSocket(family, type, protocol);
}

// The order matters. Erasing under the lock makes the handle invalid for new calls and lets only
// one of two competing closers succeed; the other gets WSAENOTSOCK. The notification hooks run
// after the lock is released. The closed flag is set before the wake descriptor is written, so a
// woken thread finds it set.
int closesocket(SOCKET s) {
    std::shared_ptr<Sock> p;
    {
        std::lock_guard<std::mutex> g(tableLock());
        auto it = table().find(s);
        if (it == table().end()) return fail(WSAENOTSOCK);
        p = std::move(it->second);
        table().erase(it);
    }
    detail::asyncClosed(s);
    detail::eventsClosed(s);
    p->closed = true;
    // An eventfd takes exactly eight bytes per write and adds them to its counter; any non-zero
    // value makes it readable.
    const std::uint64_t one = 1;
    if (::write(p->wake, &one, sizeof one) < 0) {
        // The counter cannot overflow with one signal; nothing to do.
    }
    // Winsock's linger-0 reset and graceful close both come from close();
    // the descriptor goes when the last user drops p.
    return 0;
}

// The address must be at least a full SOCKADDR_IN. A longer length is accepted, but only the size
// of sockaddr_in is passed on.
int bind(SOCKET s, const SOCKADDR* address, int length) {
    auto p = need(s);
    if (!p) return SOCKET_ERROR;
    if (!address || length < static_cast<int>(sizeof(SOCKADDR_IN))) return fail(WSAEFAULT);
    // Winsock binds a stream socket to a port whose earlier connections
    // still wait in TIME_WAIT; Linux does so only with SO_REUSEADDR, which
    // still refuses a port another socket listens on.
    if (p->type == WS_SOCK_STREAM) {
        const int on = 1;
        ::setsockopt(p->fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    if (::bind(p->fd, reinterpret_cast<const sockaddr*>(address), sizeof(sockaddr_in)) != 0) return failErrno(errno);
    return 0;
}

int listen(SOCKET s, int backlog) {
    auto p = need(s);
    if (!p) return SOCKET_ERROR;
    // A negative backlog is treated like one that is too large: both become the system's maximum.
    if (backlog > SOMAXCONN || backlog < 0) backlog = SOMAXCONN;
    // Winsock refuses to listen on an unbound socket; Linux would bind it to
    // a free port.
    sockaddr_in a{};
    socklen_t n = sizeof a;
    // Port 0 is what getsockname shows for a socket that was never bound. If getsockname itself
    // fails, the decision is left to listen below.
    if (::getsockname(p->fd, reinterpret_cast<sockaddr*>(&a), &n) == 0 && a.sin_port == 0) return fail(WSAEINVAL);
    if (::listen(p->fd, backlog) != 0) return failErrno(errno);
    detail::asyncReenable(s, FD_ACCEPT);
    return 0;
}

// Takes one connection, wraps it in a Sock of its own and only then publishes the handle. The peer
// address goes to a local record first, so the wait does not depend on the caller's buffer.
SOCKET accept(SOCKET s, SOCKADDR* address, int* length) {
    auto p = need(s);
    if (!p) return INVALID_SOCKET;
    sockaddr_in peer{};
    socklen_t n = sizeof peer;
    const long fd = blocking(*p, POLLIN, [&] {
        return static_cast<long>(
            ::accept4(p->fd, reinterpret_cast<sockaddr*>(&peer), &n, SOCK_NONBLOCK | SOCK_CLOEXEC));
    });
    // Saved because asyncReenable runs before the result is examined and may change the thread's
    // last error. FD_ACCEPT is enabled again whether or not a connection was taken.
    const int acceptError = WSAGetLastError();
    detail::asyncReenable(s, FD_ACCEPT);
    if (fd < 0) {
        WSASetLastError(acceptError);
        return INVALID_SOCKET;
    }
    auto c = std::make_shared<Sock>();
    c->fd = static_cast<int>(fd);
    c->type = WS_SOCK_STREAM;
    c->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // c owns the accepted descriptor, so this return drops the connection.
    if (c->wake < 0) {
        failErrno(errno);
        return INVALID_SOCKET;
    }
    if (address && length) {
        // The address is cut to the caller's room, and the full size is reported afterwards. With
        // room for 8 bytes and a 16-byte address, 8 are copied and the length becomes 16. A
        // negative length copies nothing.
        const int copy = *length < static_cast<int>(n) ? *length : static_cast<int>(n);
        std::memcpy(address, &peer, static_cast<std::size_t>(copy > 0 ? copy : 0));
        *length = static_cast<int>(n);
    }
    {
        std::lock_guard<std::mutex> g(tableLock());
        table()[static_cast<SOCKET>(fd)] = c;
    }
    // Runs after the new handle is in the table, so that a lookup of it from the notification side
    // succeeds.
    detail::asyncAccepted(s, static_cast<SOCKET>(fd));
    return static_cast<SOCKET>(fd);
}

// The system connect always starts without blocking. From there three ways lead out: the
// notification side takes over the outcome, a non-blocking caller gets WSAEWOULDBLOCK, or a
// blocking caller waits here and fetches the result.
int connect(SOCKET s, const SOCKADDR* address, int length) {
    auto p = need(s);
    if (!p) return SOCKET_ERROR;
    if (!address || length < static_cast<int>(sizeof(SOCKADDR_IN))) return fail(WSAEFAULT);
    // A failure left from an earlier attempt must not be reported for this one.
    p->pendingError = 0;
    // A socket with notifications hears of the outcome through FD_CONNECT,
    // even of a failure that the system reports at once.
    const bool async = detail::asyncConnectBegin(s);
    const int rc = ::connect(p->fd, reinterpret_cast<const sockaddr*>(address), sizeof(sockaddr_in));
    // errno is copied at once, before asyncConnectEnd can make system calls that overwrite it.
    const int err = rc == 0 ? 0 : errno;
    // When asyncConnectEnd answers true, the caller sees WSAEWOULDBLOCK whatever err is, even
    // after an immediate success. When it answers false, the call goes on as if there were no
    // notifications.
    if (async && detail::asyncConnectEnd(s, err)) return fail(WSAEWOULDBLOCK);
    if (rc == 0) return 0;
    if (err != EINPROGRESS) return failErrno(err);
    if (p->nonBlocking) return fail(WSAEWOULDBLOCK);
    if (waitFor(*p, POLLOUT, -1) < 0) return SOCKET_ERROR;
    // Writable only means that the attempt has ended. SO_ERROR tells how: 0 for connected,
    // otherwise the errno of the failure, which reading also clears.
    int outcome = 0;
    socklen_t n = sizeof outcome;
    ::getsockopt(p->fd, SOL_SOCKET, SO_ERROR, &outcome, &n);
    return outcome ? failErrno(outcome) : 0;
}

// Connect data is refused, since it has no counterpart here. The two unnamed arguments are
// ignored.
int WSAConnect(SOCKET s, const SOCKADDR* address, int length, void* callerData, void* calleeData, void*, void*) {
    if (callerData || calleeData) return fail(WSAEOPNOTSUPP);
    return connect(s, address, length);
}

namespace {
// A datagram longer than the buffer: Winsock fills the buffer, drops the
// rest and fails with WSAEMSGSIZE.
long datagramResult(const Sock& s, long r, long capacity, bool truncated) {
    if (r >= 0 && s.type == WS_SOCK_DGRAM && (truncated || r > capacity)) return fail(WSAEMSGSIZE);
    return r;
}
// Passes these three flags with their bits as given and silently drops all others.
int sysFlags(int flags) { return flags & (MSG_OOB | MSG_PEEK | MSG_DONTROUTE); }
}  // namespace

static int recvNow(SOCKET s, char* buffer, int length, int flags) {
    auto p = need(s);
    if (!p) return SOCKET_ERROR;
    // MSG_TRUNC makes the system answer a datagram's full length instead of the number of bytes
    // copied. With 1500 bytes arriving for a buffer of 1000, r is 1500, which datagramResult turns
    // into WSAEMSGSIZE while the first 1000 bytes stay in the buffer. It must not be set for a
    // stream, where Linux would discard the data instead of storing it.
    const int f = sysFlags(flags) | (p->type == WS_SOCK_DGRAM ? MSG_TRUNC : 0);
    const long r = blocking(*p, POLLIN, [&] { return static_cast<long>(::recv(p->fd, buffer, length, f)); });
    return static_cast<int>(datagramResult(*p, r, length, false));
}

static int recvfromNow(SOCKET s, char* buffer, int length, int flags, SOCKADDR* from, int* fromLength) {
    auto p = need(s);
    if (!p) return SOCKET_ERROR;
    sockaddr_in a{};
    socklen_t n = sizeof a;
    const int f = sysFlags(flags) | (p->type == WS_SOCK_DGRAM ? MSG_TRUNC : 0);
    const long r = blocking(*p, POLLIN, [&] {
        return static_cast<long>(::recvfrom(p->fd, buffer, length, f, reinterpret_cast<sockaddr*>(&a), &n));
    });
    if (r >= 0 && from && fromLength) {
        if (*fromLength < static_cast<int>(n)) return fail(WSAEFAULT);
        std::memcpy(from, &a, n);
        *fromLength = static_cast<int>(n);
    }
    return static_cast<int>(datagramResult(*p, r, length, false));
}

// Receives up to 64 datagrams with one system call and answers how many slots were filled. It
// waits for the first datagram only and does not hold back until the batch is full. An oversized
// datagram does not fail the call; its slot is marked truncated instead.
static int recvDatagramsNow(SOCKET s, DatagramSlot* slots, int count) {
    auto p = need(s);
    if (!p) return SOCKET_ERROR;
    if (!slots || count <= 0) return fail(WSAEFAULT);
    if (p->type != WS_SOCK_DGRAM) return fail(WSAEOPNOTSUPP);
    constexpr int kMost = 64;
    // The arrays below live on the stack with a fixed size, so a larger request is shortened. The
    // caller must go by the answer, not by the count it asked for.
    if (count > kMost) count = kMost;
    mmsghdr m[kMost];
    iovec v[kMost];
    sockaddr_in from[kMost];
    for (int i = 0; i < count; ++i) {
        v[i] = {slots[i].buffer, static_cast<std::size_t>(slots[i].capacity)};
        m[i] = {};
        // m and v point into each other and into from, and recvmmsg fills from through msg_name.
        // All three arrays must therefore stay in place until the results are copied out.
        m[i].msg_hdr.msg_iov = &v[i];
        m[i].msg_hdr.msg_iovlen = 1;
        m[i].msg_hdr.msg_name = &from[i];
        m[i].msg_hdr.msg_namelen = sizeof from[i];
    }
    // Skips a recvmmsg that would most likely find nothing. If the guess is wrong and data is
    // there, poll answers at once, so no datagram is delayed. Non-blocking sockets never wait
    // here.
    if (!p->nonBlocking && p->drained.load(std::memory_order_relaxed) && waitFor(*p, POLLIN, -1) < 0)
        return SOCKET_ERROR;
    const long r = blocking(*p, POLLIN, [&] { return static_cast<long>(::recvmmsg(p->fd, m, count, 0, nullptr)); });
    if (r < 0) return SOCKET_ERROR;
    // With 32 slots and 5 datagrams received, the queue was emptied and the next call waits first;
    // with all 32 filled, more may be queued and the next call tries directly. Relaxed order is
    // enough because the flag is a hint and guards no other data.
    p->drained.store(r < count, std::memory_order_relaxed);
    for (long i = 0; i < r; ++i) {
        DatagramSlot& slot = slots[i];
        slot.truncated = (m[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
        slot.length = static_cast<int>(m[i].msg_len);
        if (slot.length > slot.capacity) slot.length = slot.capacity;
        std::memcpy(&slot.from, &from[i], sizeof slot.from);
    }
    return static_cast<int>(r);
}

static int sendNow(SOCKET s, const char* buffer, int length, int flags) {
    auto p = need(s);
    if (!p) return SOCKET_ERROR;
    // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a SIGPIPE that would
    // by default end the process; the caller then sees WSAECONNRESET.
    const long r = blocking(
        *p, POLLOUT, [&] { return static_cast<long>(::send(p->fd, buffer, length, sysFlags(flags) | MSG_NOSIGNAL)); });
    return static_cast<int>(r);
}

static int sendtoNow(SOCKET s, const char* buffer, int length, int flags, const SOCKADDR* to, int toLength) {
    auto p = need(s);
    if (!p) return SOCKET_ERROR;
    if (!to || toLength < static_cast<int>(sizeof(SOCKADDR_IN))) return fail(WSAEFAULT);
    const long r = blocking(*p, POLLOUT, [&] {
        return static_cast<long>(::sendto(p->fd, buffer, length, sysFlags(flags) | MSG_NOSIGNAL,
                                          reinterpret_cast<const sockaddr*>(to), sizeof(sockaddr_in)));
    });
    return static_cast<int>(r);
}

// Scatters one receive over several buffers. Overlapped requests and completion routines are
// refused before the socket is even looked up, so such a call fails with WSAEOPNOTSUPP on a bad
// handle too.
static int WSARecvNow(SOCKET s, WSABUF* buffers, DWORD count, DWORD* received, DWORD* flags, void* overlapped,
                      void* routine) {
    if (overlapped || routine) return fail(WSAEOPNOTSUPP);
    auto p = need(s);
    if (!p) return SOCKET_ERROR;
    std::vector<iovec> v(count);
    long capacity = 0;
    for (DWORD i = 0; i < count; ++i) {
        v[i] = {buffers[i].buf, buffers[i].len};
        capacity += buffers[i].len;
    }
    msghdr m{};
    m.msg_iov = v.data();
    m.msg_iovlen = count;
    const int f = flags ? sysFlags(static_cast<int>(*flags)) : 0;
    const long r = blocking(*p, POLLIN, [&] {
        // msg_flags is written by the system and read after the loop, so each try starts from a
        // clear value.
        m.msg_flags = 0;
        return static_cast<long>(::recvmsg(p->fd, &m, f));
    });
    if (r < 0) return SOCKET_ERROR;
    // Both outputs are stored before truncation is judged, so a caller that gets WSAEMSGSIZE still
    // learns how many bytes lie in its buffers.
    if (received) *received = static_cast<DWORD>(r);
    if (flags) *flags = 0;
    return datagramResult(*p, r, capacity, (m.msg_flags & MSG_TRUNC) != 0) < 0 ? SOCKET_ERROR : 0;
}

// Gathers the buffers into one sendmsg, so on a datagram socket they leave as a single datagram,
// not one for each buffer.
static int WSASendNow(SOCKET s, WSABUF* buffers, DWORD count, DWORD* sent, DWORD flags, void* overlapped,
                      void* routine) {
    if (overlapped || routine) return fail(WSAEOPNOTSUPP);
    auto p = need(s);
    if (!p) return SOCKET_ERROR;
    std::vector<iovec> v(count);
    for (DWORD i = 0; i < count; ++i) v[i] = {buffers[i].buf, buffers[i].len};
    msghdr m{};
    m.msg_iov = v.data();
    m.msg_iovlen = count;
    const long r = blocking(*p, POLLOUT, [&] {
        return static_cast<long>(::sendmsg(p->fd, &m, sysFlags(static_cast<int>(flags)) | MSG_NOSIGNAL));
    });
    if (r < 0) return SOCKET_ERROR;
    if (sent) *sent = static_cast<DWORD>(r);
    return 0;
}

namespace {
// The rules of notifications: a receive re-enables FD_READ whatever it
// answers, a send that would block re-enables FD_WRITE. The call's own
// error is what the caller sees.
int afterReceive(SOCKET s, int result) {
    const int e = WSAGetLastError();
    detail::asyncReenable(s, FD_READ);
    if (result == SOCKET_ERROR) WSASetLastError(e);
    return result;
}
// Only WSAEWOULDBLOCK enables FD_WRITE again. After a successful send or another failure nothing
// is changed, since the caller is not waiting for room.
int afterSend(SOCKET s, int result) {
    if (result == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
        detail::asyncReenable(s, FD_WRITE);
        WSASetLastError(WSAEWOULDBLOCK);
    }
    return result;
}
}  // namespace

int recv(SOCKET s, char* buffer, int length, int flags) { return afterReceive(s, recvNow(s, buffer, length, flags)); }

int recvfrom(SOCKET s, char* buffer, int length, int flags, SOCKADDR* from, int* fromLength) {
    return afterReceive(s, recvfromNow(s, buffer, length, flags, from, fromLength));
}

int RecvDatagrams(SOCKET s, DatagramSlot* slots, int count) {
    return afterReceive(s, recvDatagramsNow(s, slots, count));
}

int send(SOCKET s, const char* buffer, int length, int flags) {
    return afterSend(s, sendNow(s, buffer, length, flags));
}

int sendto(SOCKET s, const char* buffer, int length, int flags, const SOCKADDR* to, int toLength) {
    return afterSend(s, sendtoNow(s, buffer, length, flags, to, toLength));
}

int WSARecv(SOCKET s, WSABUF* buffers, DWORD count, DWORD* received, DWORD* flags, void* overlapped, void* routine) {
    return afterReceive(s, WSARecvNow(s, buffers, count, received, flags, overlapped, routine));
}

int WSASend(SOCKET s, WSABUF* buffers, DWORD count, DWORD* sent, DWORD flags, void* overlapped, void* routine) {
    return afterSend(s, WSASendNow(s, buffers, count, sent, flags, overlapped, routine));
}

int shutdown(SOCKET s, int how) {
    auto p = need(s);
    if (!p) return SOCKET_ERROR;
    // A value outside the range falls to SHUT_RDWR here, but the check on the next line refuses it
    // before it is used.
    const int h = how == SD_RECEIVE ? SHUT_RD : (how == SD_SEND ? SHUT_WR : SHUT_RDWR);
    if (how < 0 || how > 2) return fail(WSAEINVAL);
    if (::shutdown(p->fd, h) != 0) return failErrno(errno);
    return 0;
}

int getsockopt(SOCKET s, int level, int option, char* value, int* length) {
    auto p = need(s);
    if (!p) return SOCKET_ERROR;
    if (!value || !length) return fail(WSAEFAULT);
    // Used for every answer that is a plain int. The caller's room must hold a whole int; on
    // success the length is set to its size.
    auto answerInt = [&](int v) {
        if (*length < static_cast<int>(sizeof(int))) return fail(WSAEFAULT);
        std::memcpy(value, &v, sizeof v);
        *length = sizeof(int);
        return 0;
    };
    // Answered without asking the system. 65507 is the largest UDP payload over IPv4: 65535 less
    // 20 bytes of IP header and 8 of UDP header. A stream has no message limit, hence INT_MAX.
    if (level == WS_SOL_SOCKET && option == WS_SO_MAX_MSG_SIZE)
        return answerInt(p->type == WS_SOCK_DGRAM ? 65507 : INT_MAX);
    int sl, so;
    if (!mapOption(level, option, sl, so)) return fail(WSAENOPROTOOPT);
    // select read this error from the system, which cleared it there, so the kernel would now
    // answer 0. The exchange hands it out once and resets it, as reading SO_ERROR does.
    if (so == SO_ERROR && sl == SOL_SOCKET && p->pendingError) {
        return answerInt(WsaErrorFromErrno(p->pendingError.exchange(0)));
    }
    // The system's linger has two int fields and Winsock's LINGER two 16-bit ones, so the record
    // is converted field by field instead of being copied.
    if (sl == SOL_SOCKET && so == SO_LINGER) {
        linger l{};
        socklen_t n = sizeof l;
        if (::getsockopt(p->fd, sl, so, &l, &n) != 0) return failErrno(errno);
        if (*length < static_cast<int>(sizeof(LINGER))) return fail(WSAEFAULT);
        LINGER w{static_cast<std::uint16_t>(l.l_onoff), static_cast<std::uint16_t>(l.l_linger)};
        std::memcpy(value, &w, sizeof w);
        *length = sizeof w;
        return 0;
    }
    int v = 0;
    socklen_t n = sizeof v;
    if (::getsockopt(p->fd, sl, so, &v, &n) != 0) return failErrno(errno);
    // Zero must stay zero, because WsaErrorFromErrno would make WSAEINVAL of it.
    if (sl == SOL_SOCKET && so == SO_ERROR) v = v ? WsaErrorFromErrno(v) : 0;
    // Linux doubles the buffer sizes it is given; Winsock answers them as set.
    if (sl == SOL_SOCKET && so == SO_SNDBUF) v = p->sndbuf ? p->sndbuf.load() : v / 2;
    if (sl == SOL_SOCKET && so == SO_RCVBUF) v = p->rcvbuf ? p->rcvbuf.load() : v / 2;
    if (sl == SOL_SOCKET && so == SO_TYPE) v = v == SOCK_STREAM ? WS_SOCK_STREAM : WS_SOCK_DGRAM;
    return answerInt(v);
}

int setsockopt(SOCKET s, int level, int option, const char* value, int length) {
    auto p = need(s);
    if (!p) return SOCKET_ERROR;
    if (!value) return fail(WSAEFAULT);
    int sl, so;
    // SO_ERROR and SO_TYPE can be read but not set, so they are refused like unknown options.
    if (!mapOption(level, option, sl, so) || so == SO_ERROR || so == SO_TYPE) return fail(WSAENOPROTOOPT);
    if (sl == SOL_SOCKET && so == SO_LINGER) {
        if (length < static_cast<int>(sizeof(LINGER))) return fail(WSAEFAULT);
        LINGER w;
        std::memcpy(&w, value, sizeof w);
        linger l{w.l_onoff, w.l_linger};
        if (::setsockopt(p->fd, sl, so, &l, sizeof l) != 0) return failErrno(errno);
        return 0;
    }
    if (sl == IPPROTO_IP && so == IP_ADD_MEMBERSHIP) {
        // The request is two IPv4 addresses of four bytes, group and interface, in the same layout
        // on both sides, so the bytes go through unconverted.
        if (length < 8) return fail(WSAEFAULT);
        if (::setsockopt(p->fd, sl, so, value, 8) != 0) return failErrno(errno);
        return 0;
    }
    int v = 0;
    // Accepts a full int or, for callers that pass a one-byte flag, the first byte as an unsigned
    // value. Lengths 1 to 3 use that byte alone; zero or less fails.
    if (length >= static_cast<int>(sizeof(int)))
        std::memcpy(&v, value, sizeof v);
    else if (length >= 1)
        v = static_cast<unsigned char>(value[0]);
    else
        return fail(WSAEFAULT);
    if (::setsockopt(p->fd, sl, so, &v, sizeof v) != 0) return failErrno(errno);
    // Remembered only after the system accepted it, so getsockopt does not report a size that was
    // refused.
    if (sl == SOL_SOCKET && so == SO_SNDBUF) p->sndbuf = v;
    if (sl == SOL_SOCKET && so == SO_RCVBUF) p->rcvbuf = v;
    return 0;
}

int getsockname(SOCKET s, SOCKADDR* address, int* length) {
    auto p = need(s);
    if (!p) return SOCKET_ERROR;
    if (!address || !length || *length < static_cast<int>(sizeof(SOCKADDR_IN))) return fail(WSAEFAULT);
    socklen_t n = static_cast<socklen_t>(*length);
    if (::getsockname(p->fd, reinterpret_cast<sockaddr*>(address), &n) != 0) return failErrno(errno);
    *length = static_cast<int>(n);
    return 0;
}

int getpeername(SOCKET s, SOCKADDR* address, int* length) {
    auto p = need(s);
    if (!p) return SOCKET_ERROR;
    if (!address || !length || *length < static_cast<int>(sizeof(SOCKADDR_IN))) return fail(WSAEFAULT);
    socklen_t n = static_cast<socklen_t>(*length);
    if (::getpeername(p->fd, reinterpret_cast<sockaddr*>(address), &n) != 0) return failErrno(errno);
    *length = static_cast<int>(n);
    return 0;
}

int ioctlsocket(SOCKET s, long command, ULONG* argument) {
    auto p = need(s);
    if (!p) return SOCKET_ERROR;
    if (!argument) return fail(WSAEFAULT);
    if (command == WS_FIONBIO) {
        // A socket with notifications stays non-blocking.
        if (*argument == 0 && detail::asyncSelected(s)) return fail(WSAEINVAL);
        // Changes the emulated mode only. The descriptor stays non-blocking, because blocking()
        // and waitFor depend on that.
        p->nonBlocking = *argument != 0;
        return 0;
    }
    if (command == WS_FIONREAD) {
        int n = 0;
        if (::ioctl(p->fd, FIONREAD, &n) != 0) return failErrno(errno);
        *argument = static_cast<ULONG>(n);
        return 0;
    }
    return fail(WSAEINVAL);
}

// Built on poll. The three sets are merged into one entry per handle, polled once, and then each
// set is cut down in place to the handles that are ready. The first argument is ignored. If an
// error is returned, the sets are left as they were.
int select(int, WS_FD_SET* readSet, WS_FD_SET* writeSet, WS_FD_SET* exceptSet, const TIMEVAL* timeout) {
    struct Entry {
        // Holds the socket for the whole call, so its descriptor stays open and its number cannot
        // pass to another socket during the poll.
        std::shared_ptr<Sock> sock;
        short events = 0;
    };
    std::map<SOCKET, Entry> entries;
    WS_FD_SET* sets[3] = {readSet, writeSet, exceptSet};
    const short kinds[3] = {POLLIN, POLLOUT, POLLPRI};
    bool any = false;
    for (int k = 0; k < 3; ++k) {
        if (!sets[k]) continue;
        if (sets[k]->fd_count > WS_FD_SETSIZE) return fail(WSAEINVAL);
        for (unsigned i = 0; i < sets[k]->fd_count; ++i) {
            const SOCKET h = sets[k]->fd_array[i];
            // A handle in several sets gets one entry with its events combined: one in both the
            // read and the write set is polled once for POLLIN and POLLOUT.
            Entry& e = entries[h];
            if (!e.sock) e.sock = find(h);
            if (!e.sock) return fail(WSAENOTSOCK);
            e.events |= kinds[k];
            any = true;
        }
    }
    if (!any) return fail(WSAEINVAL);  // as Winsock: select needs at least one socket
    std::vector<pollfd> fds;
    std::vector<SOCKET> order;
    for (auto& [h, e] : entries) {
        fds.push_back({e.sock->fd, e.events, 0});
        order.push_back(h);
    }
    long long ms = -1;
    // Microseconds are rounded up so that the wait does not end early and a short timeout does not
    // become a busy loop: 1 s and 500 us give 1000 + 1499 / 1000 = 1001 ms. A zero timeout stays 0
    // and only looks; no timeout leaves -1, which waits without limit.
    if (timeout) ms = static_cast<long long>(timeout->tv_sec) * 1000 + (timeout->tv_usec + 999) / 1000;
    // poll takes an int, so a longer timeout is cut to the largest one.
    if (ms > INT_MAX) ms = INT_MAX;
    int r;
    do {
        r = ::poll(fds.data(), fds.size(), static_cast<int>(ms));
    } while (r < 0 && errno == EINTR);
    if (r < 0) return failErrno(errno);

    std::map<SOCKET, short> ready;
    for (std::size_t i = 0; i < fds.size(); ++i) {
        short rev = fds[i].revents;
        Sock& s = *entries[order[i]].sock;
        if (rev & (POLLERR | POLLHUP)) {
            // A connect that failed: Winsock reports it in the exception set
            // only, never as writable.
            if ((fds[i].events & POLLOUT) && s.type == WS_SOCK_STREAM && !s.pendingError) {
                int err = 0;
                socklen_t n = sizeof err;
                ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &n);
                s.pendingError = err;
            }
            // For a handle in the write and exception sets, a refused connect thus leaves the
            // write set empty and shows up in the exception set.
            if (s.pendingError) rev = static_cast<short>((rev & ~POLLOUT) | POLLPRI);
            if (rev & POLLHUP) rev |= POLLIN;  // a closed peer reads as ready (end of stream)
        }
        ready[order[i]] = rev;
    }
    int count = 0;
    for (int k = 0; k < 3; ++k) {
        if (!sets[k]) continue;
        unsigned out = 0;
        // Ready handles move to the front in their old order. out never passes i, so no handle is
        // overwritten before it was examined.
        for (unsigned i = 0; i < sets[k]->fd_count; ++i) {
            const SOCKET h = sets[k]->fd_array[i];
            const short rev = ready[h];
            // POLLERR counts as readable, so a caller that only reads wakes up and gets the error
            // from its receive.
            const bool ok = k == 0 ? (rev & (POLLIN | POLLERR)) : (k == 1 ? (rev & POLLOUT) : (rev & POLLPRI));
            if (ok) sets[k]->fd_array[out++] = h;
        }
        sets[k]->fd_count = out;
        // A handle ready in two sets counts twice; the answer is the number of entries left in the
        // sets, not of sockets.
        count += static_cast<int>(out);
    }
    return count;
}

namespace {

// The record is cleared first, so a missing address or one of another family leaves all zeros
// instead of old bytes.
void copyIn(SOCKADDR_GEN& g, const sockaddr* a) {
    std::memset(&g, 0, sizeof g);
    if (a && a->sa_family == AF_INET) std::memcpy(&g.AddressIn, a, sizeof(sockaddr_in));
}

// Answers both interface queries from one getifaddrs walk over the IPv4 addresses of interfaces
// that are up. An interface with two such addresses appears twice. The chosen entries point into
// the system's list, so it is freed only at the end, and the error cases set result instead of
// returning early.
int interfaceList(void* out, DWORD outSize, DWORD* returned, bool addressList) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return failErrno(errno);
    std::vector<ifaddrs*> v4;
    for (ifaddrs* a = list; a; a = a->ifa_next)
        if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET && (a->ifa_flags & IFF_UP)) v4.push_back(a);
    int result = 0;
    if (!addressList) {
        const std::size_t room = outSize / sizeof(INTERFACE_INFO);
        // A buffer for fewer than 20 records must hold everything; a larger one gets as many as
        // fit. With 3 addresses and room for 2 the call fails, with 25 addresses and room for 20
        // the first 20 are written.
        if (room < v4.size() && room < 20) {
            result = fail(WSAEFAULT);
        } else {
            const std::size_t n = v4.size() < room ? v4.size() : room;
            auto* rec = static_cast<INTERFACE_INFO*>(out);
            for (std::size_t i = 0; i < n; ++i) {
                const ifaddrs* a = v4[i];
                ULONG f = 0;
                if (a->ifa_flags & IFF_UP) f |= WS_IFF_UP;
                if (a->ifa_flags & IFF_BROADCAST) f |= WS_IFF_BROADCAST;
                if (a->ifa_flags & IFF_LOOPBACK) f |= WS_IFF_LOOPBACK;
                if (a->ifa_flags & IFF_POINTOPOINT) f |= WS_IFF_POINTTOPOINT;
                if (a->ifa_flags & IFF_MULTICAST) f |= WS_IFF_MULTICAST;
                rec[i].iiFlags = f;
                copyIn(rec[i].iiAddress, a->ifa_addr);
                copyIn(rec[i].iiBroadcastAddress, (a->ifa_flags & IFF_BROADCAST) ? a->ifa_broadaddr : nullptr);
                copyIn(rec[i].iiNetmask, a->ifa_netmask);
            }
            if (returned) *returned = static_cast<DWORD>(n * sizeof(INTERFACE_INFO));
        }
    } else {
        const std::size_t head = offsetof(SOCKET_ADDRESS_LIST, Address);
        // The layout is the count, then one SOCKET_ADDRESS for each address, then the SOCKADDR_IN
        // records they point to. A buffer that is too small gets nothing but this size in
        // returned, so the caller can allocate and ask again.
        const std::size_t need = head + v4.size() * (sizeof(SOCKET_ADDRESS) + sizeof(SOCKADDR_IN));
        if (outSize < need) {
            result = fail(WSAEFAULT);
            if (returned) *returned = static_cast<DWORD>(need);
        } else {
            auto* l = static_cast<SOCKET_ADDRESS_LIST*>(out);
            l->iAddressCount = static_cast<int>(v4.size());
            auto* addrs =
                reinterpret_cast<SOCKADDR_IN*>(static_cast<char*>(out) + head + v4.size() * sizeof(SOCKET_ADDRESS));
            for (std::size_t i = 0; i < v4.size(); ++i) {
                std::memcpy(&addrs[i], v4[i]->ifa_addr, sizeof(SOCKADDR_IN));
                // These pointers lead into the caller's own buffer. The list is valid only where
                // it was written; copying it elsewhere leaves them pointing at the old place.
                l->Address[i].lpSockaddr = reinterpret_cast<SOCKADDR*>(&addrs[i]);
                l->Address[i].iSockaddrLength = sizeof(SOCKADDR_IN);
            }
            if (returned) *returned = static_cast<DWORD>(need);
        }
    }
    ::freeifaddrs(list);
    return result;
}

}  // namespace

int WSAIoctl(SOCKET s, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned, void* overlapped,
             void* routine) {
    if (overlapped || routine) return fail(WSAEOPNOTSUPP);
    auto p = need(s);
    if (!p) return SOCKET_ERROR;
    // Cleared first, so requests that yield no data, and failures that do not report a needed
    // size, answer 0.
    if (returned) *returned = 0;
    switch (code) {
        case SIO_KEEPALIVE_VALS: {
            if (!in || inSize < sizeof(tcp_keepalive)) return fail(WSAEFAULT);
            tcp_keepalive k;
            std::memcpy(&k, in, sizeof k);
            const int on = k.onoff ? 1 : 0;
            if (::setsockopt(p->fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) return failErrno(errno);
            if (on) {
                // Linux counts whole seconds; round up so no probe comes early.
                const int idle = static_cast<int>((k.keepalivetime + 999) / 1000),
                          intvl = static_cast<int>((k.keepaliveinterval + 999) / 1000);
                // The system does not accept 0 seconds. 1500 ms becomes 2 s, and 0 ms becomes 1 s.
                const int i1 = idle > 0 ? idle : 1, i2 = intvl > 0 ? intvl : 1;
                if (::setsockopt(p->fd, IPPROTO_TCP, TCP_KEEPIDLE, &i1, sizeof i1) != 0 ||
                    ::setsockopt(p->fd, IPPROTO_TCP, TCP_KEEPINTVL, &i2, sizeof i2) != 0)
                    return failErrno(errno);
            }
            return 0;
        }
        case SIO_SET_QOS: return 0;  // no QoS provider here: the request is accepted and has no effect
        case SIO_MULTIPOINT_LOOPBACK:
        case SIO_MULTICAST_SCOPE: {
            if (!in || inSize < sizeof(int)) return fail(WSAEFAULT);
            int v;
            std::memcpy(&v, in, sizeof v);
            // Both requests carry one int and differ only in the option they set. The loopback
            // value is reduced to 0 or 1; the scope goes through as the TTL, and the system judges
            // its range.
            const int opt = code == SIO_MULTICAST_SCOPE ? IP_MULTICAST_TTL : IP_MULTICAST_LOOP;
            if (code == SIO_MULTIPOINT_LOOPBACK) v = v ? 1 : 0;
            if (::setsockopt(p->fd, IPPROTO_IP, opt, &v, sizeof v) != 0) return failErrno(errno);
            return 0;
        }
        case SIO_GET_INTERFACE_LIST:
            if (!out) return fail(WSAEFAULT);
            return interfaceList(out, outSize, returned, false);
        case SIO_ADDRESS_LIST_QUERY:
            if (!out) return fail(WSAEFAULT);
            return interfaceList(out, outSize, returned, true);
        default: return fail(WSAEINVAL);
    }
}

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads two notations. A leading '+', or at most 15 characters that are all decimal digits, means
// an E.164 number, kept as digit characters. Anything else must be hexadecimal with exactly 2 *
// ATM_ADDR_SIZE digits, packed two to a byte. Empty text takes the second way and fails for lack
// of digits. On false, out may be partly filled.
bool atmFromText(const char* text, SOCKADDR_ATM& out) {
    out = SOCKADDR_ATM{};
    out.satm_family = WS_AF_ATM;
    out.satm_blli.Layer2Protocol = SAP_FIELD_ANY;
    out.satm_blli.Layer3Protocol = SAP_FIELD_ABSENT;
    out.satm_bhli.HighLayerInfoType = SAP_FIELD_ABSENT;
    const char* p = text;
    if (*p == '+' || (*p && std::strlen(p) <= 15 && std::strspn(p, "0123456789") == std::strlen(p))) {
        if (*p == '+') ++p;
        // Checked again because a text starting with '+' got here without any test of its length
        // or digits.
        const std::size_t n = std::strlen(p);
        if (n == 0 || n > 15 || std::strspn(p, "0123456789") != n) return false;
        out.satm_number.AddressType = ATM_E164;
        out.satm_number.NumofDigits = static_cast<DWORD>(n);
        std::memcpy(out.satm_number.Addr, p, n);
        return true;
    }
    unsigned digits = 0;
    // True only directly after a digit, so a dot may stand between any two digits but not first,
    // last or next to another dot.
    bool dotAllowed = false;
    for (; *p; ++p) {
        if (*p == '.') {
            if (!dotAllowed) return false;  // leading or doubled
            dotAllowed = false;
            continue;
        }
        const int v = hexDigit(*p);
        if (v < 0 || digits >= 2 * ATM_ADDR_SIZE) return false;
        unsigned char& b = out.satm_number.Addr[digits / 2];
        // The first digit of a pair sets the high half and the second is added to it: for "4a",
        // 0x40 is stored and then becomes 0x4a.
        b = static_cast<unsigned char>(digits % 2 ? (b | v) : (v << 4));
        ++digits;
        dotAllowed = true;
    }
    if (digits != 2 * ATM_ADDR_SIZE || !dotAllowed) return false;  // trailing dot or short
    out.satm_number.AddressType = ATM_NSAP;
    out.satm_number.NumofDigits = ATM_ADDR_SIZE;
    return true;
}

bool inetFromText(const char* text, SOCKADDR_IN& out) {
    out = SOCKADDR_IN{};
    out.sin_family = WS_AF_INET;
    std::string host = text;
    const std::size_t colon = host.find(':');
    if (colon != std::string::npos) {
        const std::string port = host.substr(colon + 1);
        host.resize(colon);
        // At most five digits reach stoul, so it can neither throw nor overflow; the range check
        // then refuses values such as 70000. The digit test also keeps out signs, spaces and a
        // second colon.
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
        const unsigned long v = std::stoul(port);
        if (v > 65535) return false;
        out.sin_port = htons(static_cast<std::uint16_t>(v));
    }
    in_addr a{};
    if (::inet_pton(AF_INET, host.c_str(), &a) != 1) return false;
    out.sin_addr.s_addr_value = a.s_addr;
    return true;
}

}  // namespace

int WSAStringToAddressA(const char* text, int family, void* protocolInfo, SOCKADDR* address, int* length) {
    if (protocolInfo || !text || !length) return fail(WSAEINVAL);
    SOCKADDR_ATM atm;
    SOCKADDR_IN inet;
    const void* record = nullptr;
    int size = 0;
    // The parsers fill local records, so text that cannot be read leaves the caller's buffer and
    // length untouched.
    if (family == WS_AF_ATM && atmFromText(text, atm)) {
        record = &atm;
        size = sizeof atm;
    } else if (family == WS_AF_INET && inetFromText(text, inet)) {
        record = &inet;
        size = sizeof inet;
    } else {
        return fail(WSAEINVAL);
    }
    // Passing a null address is a way to ask for the size: the length is set to what is needed and
    // the call fails with WSAEFAULT.
    if (!address || *length < size) {
        *length = size;
        return fail(WSAEFAULT);
    }
    std::memcpy(address, record, static_cast<std::size_t>(size));
    *length = size;
    return 0;
}

// Joins the multicast group on this same socket and answers s itself, not a new handle, so closing
// the result closes the original. The port in the address is not used.
SOCKET WSAJoinLeaf(SOCKET s, const SOCKADDR* address, int length, void* callerData, void* calleeData, void*, void*,
                   DWORD) {
    auto p = need(s);
    if (!p) return INVALID_SOCKET;
    if (callerData || calleeData) {
        fail(WSAEOPNOTSUPP);
        return INVALID_SOCKET;
    }
    if (!address || length < static_cast<int>(sizeof(SOCKADDR_IN))) {
        fail(WSAEFAULT);
        return INVALID_SOCKET;
    }
    const auto* group = reinterpret_cast<const sockaddr_in*>(address);
    ip_mreq m{};
    m.imr_multiaddr = group->sin_addr;
    // Leaves the choice of the interface to the system's routing.
    m.imr_interface.s_addr = htonl(INADDR_ANY);
    if (::setsockopt(p->fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0) {
        failErrno(errno);
        return INVALID_SOCKET;
    }
    return s;
}

// inet_aton also reads short forms such as "127.1", which the stricter inet_pton in inetFromText
// refuses. The result is in network order.
std::uint32_t inet_addr(const char* text) {
    if (!text) return WS_INADDR_NONE;
    in_addr a;
    if (::inet_aton(text, &a) == 0) return WS_INADDR_NONE;
    return a.s_addr;
}

const char* inet_ntoa(IN_ADDR address) {
    thread_local char buffer[16];
    const auto* b = reinterpret_cast<const unsigned char*>(&address.s_addr_value);
    std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return buffer;
}

std::uint16_t ws_htons(std::uint16_t v) { return ::htons(v); }
std::uint16_t ws_ntohs(std::uint16_t v) { return ::ntohs(v); }
std::uint32_t ws_htonl(std::uint32_t v) { return ::htonl(v); }
std::uint32_t ws_ntohl(std::uint32_t v) { return ::ntohl(v); }

// Gives other code the raw descriptor. out.keep holds a reference to the Sock; the descriptor may
// be used only while it is held, since closesocket could otherwise close it.
bool detail::viewSocket(SOCKET s, SocketView& out) {
    auto p = need(s);
    if (!p) return false;
    out.fd = p->fd;
    out.type = p->type;
    out.keep = p;
    return true;
}

// Uses find and not need, so a handle that is already closed is ignored and the last error stays
// as it was. Unlike ioctlsocket, it does not ask whether the socket has notifications.
void detail::setNonBlocking(SOCKET s, bool nonBlocking) {
    if (auto p = find(s)) p->nonBlocking = nonBlocking;
}

// Takes over an existing socket descriptor. Ownership passes only on success; on every failure the
// descriptor is left open and still belongs to the caller.
SOCKET detail::adoptDescriptor(int fd) {
    int type = 0;
    socklen_t n = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &n) != 0) {
        failErrno(errno);
        return INVALID_SOCKET;
    }
    if (type != SOCK_STREAM && type != SOCK_DGRAM) {
        fail(WSAESOCKTNOSUPPORT);
        return INVALID_SOCKET;
    }
    // Every socket is non-blocking underneath (blocking calls poll).
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) != 0 || ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
        failErrno(errno);
        return INVALID_SOCKET;
    }
    auto p = std::make_shared<Sock>();
    p->fd = fd;
    p->type = type == SOCK_STREAM ? WS_SOCK_STREAM : WS_SOCK_DGRAM;
    p->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (p->wake < 0) {
        // Without this the destructor of p would close a descriptor that was not taken over.
        p->fd = -1;  // still the caller's
        failErrno(errno);
        return INVALID_SOCKET;
    }
    std::lock_guard<std::mutex> g(tableLock());
    table()[static_cast<SOCKET>(fd)] = p;
    return static_cast<SOCKET>(fd);
}

}  // namespace winsock
