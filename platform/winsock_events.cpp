/*
 * Keeps one table, shared under one mutex, from each socket to the event object and network events
 * chosen for it. WSAEventSelect fills the table; look() polls a socket without blocking, notes
 * what is new in its entry and sets the event object. Both WSAEnumNetworkEvents and the wait loop
 * call look(), so the state moves only while a caller is inside one of them. Closing a socket or
 * an event removes its entries.
 */
#include "platform/winsock_events.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

#include "platform/win_sync.h"
#include "platform/winsock_internal.h"

namespace winsock {

namespace {

struct Selection {
    WSAEVENT event = nullptr;
    long wanted = 0;
    // A hang-up stays visible to poll for good; the bits kept here stop it from setting the event
    // again after the caller has reset it.
    long reported = 0;  // once per selection
    long recorded = 0;  // not yet read by WSAEnumNetworkEvents
    int errors[FD_MAX_EVENTS] = {};
};

// The mutex and the table are allocated and never freed, so they stay usable while static objects
// are destroyed at exit.
std::mutex& selectionLock() {
    static std::mutex* m = new std::mutex;
    return *m;
}
std::map<SOCKET, Selection>& selections() {
    static auto* t = new std::map<SOCKET, Selection>;
    return *t;
}

int fail(int code) {
    WSASetLastError(code);
    return SOCKET_ERROR;
}

int socketError(int fd) {
    int err = 0;
    socklen_t n = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &n) != 0) return 0;
    return err ? WsaErrorFromErrno(err) : 0;
}

// Looks at the socket of one selection and records what it finds; sets its
// event when something new was recorded. Under the selection lock.
void look(SOCKET s, Selection& sel) {
    detail::SocketView view;
    if (!detail::viewSocket(s, view)) return;
    // POLLERR and POLLHUP come back without being asked for. POLLRDHUP shows the peer's end even
    // while unread data is waiting.
    pollfd p{view.fd, POLLOUT | POLLRDHUP, 0};
    // The timeout is 0 because the caller holds the selection lock.
    if (::poll(&p, 1, 0) <= 0) return;
    long found = 0;
    if ((sel.wanted & FD_CONNECT) && (p.revents & (POLLOUT | POLLERR | POLLHUP))) {
        found |= FD_CONNECT;
        sel.errors[FD_CONNECT_BIT] = socketError(view.fd);
    }
    if ((sel.wanted & FD_CLOSE) && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
        // A socket never connected is hung up too: only a connected one ends.
        sockaddr_storage peer{};
        socklen_t n = sizeof peer;
        const bool connected = ::getpeername(view.fd, reinterpret_cast<sockaddr*>(&peer), &n) == 0;
        const int err = socketError(view.fd);
        if (connected || err) {
            found |= FD_CLOSE;
            sel.errors[FD_CLOSE_BIT] = err;
        }
    }
    found &= ~sel.reported;
    if (!found) return;
    sel.reported |= found;
    sel.recorded |= found;
    SetEvent(sel.event);
}

}  // namespace

void detail::eventsClosed(SOCKET s) {
    std::lock_guard<std::mutex> g(selectionLock());
    selections().erase(s);
}

WSAEVENT WSACreateEvent() {
    HANDLE h = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    return h ? h : WSA_INVALID_EVENT;
}

BOOL WSACloseEvent(WSAEVENT event) {
    {
        // Several sockets may share the event, so the whole table is walked. The entries go before
        // the handle is closed, or look() would call SetEvent on a dead handle.
        std::lock_guard<std::mutex> g(selectionLock());
        for (auto it = selections().begin(); it != selections().end();)
            it = it->second.event == event ? selections().erase(it) : std::next(it);
    }
    return CloseHandle(event);
}

BOOL WSASetEvent(WSAEVENT event) { return SetEvent(event); }
BOOL WSAResetEvent(WSAEVENT event) { return ResetEvent(event); }

int WSAEventSelect(SOCKET s, WSAEVENT event, long events) {
    detail::SocketView view;
    if (!detail::viewSocket(s, view)) return SOCKET_ERROR;
    // A refused call, here or for a null event below, leaves the socket's earlier selection in
    // place.
    if (events & ~(FD_CONNECT | FD_CLOSE)) return fail(WSAEINVAL);
    std::lock_guard<std::mutex> g(selectionLock());
    if (events == 0) {
        selections().erase(s);
        return 0;
    }
    if (!event) return fail(WSAEINVAL);
    Selection sel;
    sel.event = event;
    sel.wanted = events;
    selections()[s] = sel;
    return 0;
}

int WSAEnumNetworkEvents(SOCKET s, WSAEVENT event, WSANETWORKEVENTS* events) {
    detail::SocketView view;
    if (!detail::viewSocket(s, view)) return SOCKET_ERROR;
    if (!events) return fail(WSAEFAULT);
    *events = WSANETWORKEVENTS{};
    std::lock_guard<std::mutex> g(selectionLock());
    auto it = selections().find(s);
    // A socket without a selection is no error: the result stays all zero.
    if (it != selections().end()) {
        look(s, it->second);
        events->lNetworkEvents = it->second.recorded;
        std::copy(std::begin(it->second.errors), std::end(it->second.errors), events->iErrorCode);
        it->second.recorded = 0;
    }
    // The reset follows look(), which may have just set this same event; the other order would
    // leave it set with nothing left to read.
    if (event) ResetEvent(event);
    return 0;
}

DWORD WSAWaitForMultipleEvents(DWORD count, const WSAEVENT* events, BOOL waitAll, DWORD milliseconds, BOOL alertable) {
    if (alertable || count == 0 || count > MAXIMUM_WAIT_OBJECTS || !events) {
        WSASetLastError(WSAEINVAL);
        return WSA_WAIT_FAILED;
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        {
            // The lock covers the looks only, so other threads can select or close while this one
            // sleeps.
            std::lock_guard<std::mutex> g(selectionLock());
            for (auto& [s, sel] : selections())
                if (std::find(events, events + count, sel.event) != events + count) look(s, sel);
        }
        DWORD slice = 20;
        if (milliseconds != WSA_INFINITE) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // A 50 ms wait sleeps about 20, 20 and 10 ms. The clamp also keeps a passed deadline
            // from becoming a huge unsigned value.
            slice = static_cast<DWORD>(std::clamp<long long>(left, 0, 20));
        }
        const DWORD r = WaitForMultipleObjects(count, events, waitAll, slice);
        if (r != WAIT_TIMEOUT) return r == WAIT_FAILED ? WSA_WAIT_FAILED : r;
        // Checked after a look and a wait, so a timeout of 0 still tests the events once.
        if (milliseconds != WSA_INFINITE && Clock::now() >= deadline) return WSA_WAIT_TIMEOUT;
    }
}

}  // namespace winsock
