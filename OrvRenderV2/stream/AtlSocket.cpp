/*
 * Wraps a non-blocking socket and a message-only window, so that network events reach virtual
 * callbacks through the owning thread's message loop. Create makes the window first, because the
 * event selection needs it as its target, then the socket, the selection and the bind. A host name
 * given to Connect goes to a worker thread, which posts a number back; FinishLookup matches it and
 * starts the connect. Socket, window and pending lookup belong to the window's thread, and only
 * the Lookup record crosses threads. Closing clears the handle and the pending lookup, so messages
 * still queued for them match nothing.
 */
#include "AtlSocket.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/name_lookup.h"
#include "platform/win_sync.h"
#include "platform/win_thread.h"

namespace kt {

using namespace winsock;

// What a lookup worker shares with its socket: the worker writes the answer,
// posts to the window and touches nothing else, so a socket that closed or
// went meanwhile loses nothing but the answer.
struct CAtlSocket::Lookup {
    std::string host;
    unsigned port = 0;
    unsigned number = 0;
    HWND window = nullptr;
    // Written by the worker before it posts, read by the window's thread after the message
    // arrives; 0 means the name was found. The fields above are set before the thread starts and
    // only read afterwards.
    std::atomic<int> error{0};
    std::atomic<std::uint32_t> address{0};
};

namespace {

bool dottedAddress(const char* text, std::uint32_t& address) {
    if (!text) return false;
    address = inet_addr(text);
    return address != WS_INADDR_NONE || std::strcmp(text, "255.255.255.255") == 0;
}

// Expects address in network byte order, as inet_addr gives it, and swaps only the port: 80
// (0x0050) is stored as bytes 00 50. A port above 65535 loses its high bits.
SOCKADDR_IN ipv4(std::uint32_t address, unsigned port) {
    SOCKADDR_IN a{};
    a.sin_family = WS_AF_INET;
    a.sin_port = ws_htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr_value = address;
    return a;
}

}  // namespace

CAtlSocket::CAtlSocket() = default;

// Derived parts are gone by now, so the window's last message reaches this class's own
// OnFinalMessage. The final wait has no time limit and can block for as long as a running lookup
// takes.
CAtlSocket::~CAtlSocket() {
    if (handle != INVALID_SOCKET) {
        closesocket(handle);
        handle = INVALID_SOCKET;
    }
    DestroyNotificationWindow();
    lookup.reset();
    ReapLookupWorkers(true);
}

WNDPROC CAtlSocket::GetWindowProc() { return &CAtlSocket::WindowProcedure; }
void CAtlSocket::OnFinalMessage(HWND) {}

LRESULT CAtlSocket::WindowProcedure(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    // The object pointer given to CreateWindowExA arrives here and is kept in the window's user
    // data. A message sent before this one finds null there and gets default handling.
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<CAtlSocket*>(GetWindowLongPtrA(w, GWLP_USERDATA));
    if (message == WM_NCDESTROY) {
        // Cleared before OnFinalMessage, so no later message can reach the object; self is not
        // touched after that call.
        SetWindowLongPtrA(w, GWLP_USERDATA, 0);
        if (self) {
            if (self->window == w) self->window = nullptr;
            self->OnFinalMessage(w);
        }
        return DefWindowProcA(w, message, wParam, lParam);
    }
    LRESULT result = 0;
    if (self && self->ProcessWindowMessage(w, message, wParam, lParam, result, 0)) return result;
    return DefWindowProcA(w, message, wParam, lParam);
}

bool CAtlSocket::CreateNotificationWindow() {
    DestroyNotificationWindow();
    // A class of this module's own: another module of the process with its
    // own copy of this code registers its own procedure under its own name.
    static char className[64];
    // Runs once, on the first window created; a failed registration is remembered and not tried
    // again.
    static const bool registered = [] {
        std::snprintf(className, sizeof className, "AtlSocketNotify:%p",
                      reinterpret_cast<void*>(&CAtlSocket::WindowProcedure));
        WNDCLASSA c{};
        c.lpfnWndProc = &CAtlSocket::WindowProcedure;
        c.lpszClassName = className;
        return RegisterClassA(&c) != 0;
    }();
    if (!registered) return false;
    window = CreateWindowExA(0, className, "Atl Socket Notification Window", WS_POPUP, 0, 0, 0, 0, HWND_MESSAGE,
                             nullptr, nullptr, this);
    return window != nullptr;
}

void CAtlSocket::DestroyNotificationWindow() {
    if (!window) return;
    HWND w = window;
    // Cleared first, because DestroyWindow runs WindowProcedure before it returns. Windows lets
    // only the creating thread destroy a window, hence the rule that the socket is closed on its
    // own thread.
    window = nullptr;
    if (IsWindow(w)) DestroyWindow(w);
}

BOOL CAtlSocket::ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD) {
    result = 0;
    if (message == kLookupMessage) {
        FinishLookup(static_cast<unsigned>(wParam));
        return TRUE;
    }
    if (message != kNotifyMessage) return FALSE;
    // Drops events still queued for a socket that was closed or detached, whose number no longer
    // equals handle.
    if (static_cast<SOCKET>(wParam) != handle) return FALSE;
    if (handle == INVALID_SOCKET) return TRUE;
    DispatchNotification(WSAGETSELECTEVENT(lParam), WSAGETSELECTERROR(lParam));
    return TRUE;
}

void CAtlSocket::DispatchNotification(WORD event, WORD error) {
    switch (event) {
        // A read event can be out of date: if two are queued and the first OnReceive takes all the
        // data, the second finds 0 bytes waiting and is swallowed. An error is passed on even with
        // nothing to read.
        case FD_READ: {
            ULONG waiting = 0;
            int code = error;
            if (ioctlsocket(handle, WS_FIONREAD, &waiting) != 0) code = WSAGetLastError();
            if (waiting > 0 || code != 0) OnReceive(code);
            break;
        }
        case FD_WRITE: OnSend(error); break;
        case FD_OOB: OnOutOfBandData(error); break;
        case FD_ACCEPT: OnAccept(error); break;
        case FD_CONNECT: OnConnect(error); break;
        case FD_CLOSE: OnClose(error); break;
        default: break;
    }
}

int CAtlSocket::Close() {
    // The worker is not stopped; its late answer finds no lookup to match, and its thread handle
    // stays listed until a later reap.
    lookup.reset();
    DestroyNotificationWindow();
    if (handle == INVALID_SOCKET) return 0;
    const int result = closesocket(handle);
    handle = INVALID_SOCKET;
    return result;
}

int CAtlSocket::Receive(void* buffer, int length, int flags) {
    return recv(handle, static_cast<char*>(buffer), length, flags);
}
int CAtlSocket::Send(const void* data, int length, int flags) {
    return send(handle, static_cast<const char*>(data), length, flags);
}

void CAtlSocket::OnReceive(int) {}
void CAtlSocket::OnAccept(int) {}
void CAtlSocket::OnConnect(int) {}
void CAtlSocket::OnSend(int) {}
void CAtlSocket::OnClose(int) {}
void CAtlSocket::OnOutOfBandData(int) {}

bool CAtlSocket::ConnectAddress(const SOCKADDR* address, int length) { return connect(handle, address, length) == 0; }
int CAtlSocket::ReceiveFromAddress(void* buffer, int length, SOCKADDR* from, int* fromLength, int flags) {
    return recvfrom(handle, static_cast<char*>(buffer), length, flags, from, fromLength);
}
int CAtlSocket::SendToAddress(const void* data, int length, const SOCKADDR* to, int toLength, int flags) {
    return sendto(handle, static_cast<const char*>(data), length, flags, to, toLength);
}

bool CAtlSocket::Create(unsigned port, int type, long events, const char* address) {
    Close();
    if (!CreateNotificationWindow()) {
        WSASetLastError(WSAENOBUFS);
        return false;
    }
    handle = socket(WS_AF_INET, type, 0);
    if (handle == INVALID_SOCKET) {
        // Saved because the cleanup calls may change the last error, which the caller is to read.
        const int error = WSAGetLastError();
        DestroyNotificationWindow();
        WSASetLastError(error);
        return false;
    }
    if (!AsyncSelect(events) || !Bind(port, address)) {
        const int error = WSAGetLastError();
        Close();
        WSASetLastError(error);
        return false;
    }
    return true;
}

bool CAtlSocket::Bind(unsigned port, const char* address) {
    std::uint32_t ip = WS_INADDR_ANY;
    // Without an address the test stops early and ip stays INADDR_ANY.
    if (address && !dottedAddress(address, ip)) {
        WSASetLastError(WSAEINVAL);
        return false;
    }
    const SOCKADDR_IN a = ipv4(ip, port);
    return bind(handle, reinterpret_cast<const SOCKADDR*>(&a), sizeof a) == 0;
}

bool CAtlSocket::Connect(const char* address, unsigned port) {
    if (handle == INVALID_SOCKET) {
        WSASetLastError(WSAENOTSOCK);
        return false;
    }
    if (!address || !*address) {
        WSASetLastError(WSAEINVAL);
        return false;
    }
    std::uint32_t ip = 0;
    if (dottedAddress(address, ip)) {
        const SOCKADDR_IN a = ipv4(ip, port);
        return ConnectAddress(reinterpret_cast<const SOCKADDR*>(&a), sizeof a);
    }
    ReapLookupWorkers(false);
    auto request = std::make_shared<Lookup>();
    request->host = address;
    request->port = port;
    request->number = ++lookups;
    request->window = window;
    // A heap copy of the shared pointer carries the worker's share through the void parameter. The
    // worker deletes it; if no thread starts, it is deleted here.
    auto* shared = new std::shared_ptr<Lookup>(request);
    HANDLE worker = CreateThread(nullptr, 0, &CAtlSocket::LookupWorker, shared, 0, nullptr);
    if (!worker) {
        delete shared;
        WSASetLastError(WSAENOBUFS);
        return false;
    }
    lookupWorkers.push_back(worker);
    // Replaces any earlier lookup, whose answer is then ignored. The worker may already have
    // posted, but the message waits until this thread returns to its loop, so lookup is set by
    // then.
    lookup = std::move(request);
    WSASetLastError(WSAEWOULDBLOCK);
    return false;
}

DWORD CAtlSocket::LookupWorker(void* parameter) {
    // Frees the heap copy when the thread ends, and the record with it if the socket has let go of
    // its share.
    std::unique_ptr<std::shared_ptr<Lookup>> shared(static_cast<std::shared_ptr<Lookup>*>(parameter));
    Lookup& request = **shared;
    std::uint32_t address = 0;
    const int error = LookupHostAddress(request.host.c_str(), &address);
    request.address.store(address);
    request.error.store(error);
    // The window may be gone (the socket closed): the answer is then lost,
    // which is what a closed socket wants.
    PostMessageA(request.window, kLookupMessage, request.number, 0);
    return 0;
}

void CAtlSocket::FinishLookup(unsigned number) {
    // If Connect is called twice, lookups 1 and 2 run; answer 1 is ignored because the record held
    // is number 2.
    if (!lookup || lookup->number != number) return;  // an answer nobody waits for any more
    // Moved out before any callback, so that an OnConnect override may start a new Connect without
    // its lookup being lost.
    const std::shared_ptr<Lookup> done = std::move(lookup);
    ReapLookupWorkers(false);
    if (handle == INVALID_SOCKET) return;
    if (done->error.load() != 0) {
        OnConnect(WSAEINVAL);
        return;
    }
    const SOCKADDR_IN a = ipv4(done->address.load(), done->port);
    if (ConnectAddress(reinterpret_cast<const SOCKADDR*>(&a), sizeof a)) return;  // FD_CONNECT follows
    const int error = WSAGetLastError();
    // An immediate failure brings no FD_CONNECT, so it is reported here; WSAEWOULDBLOCK means the
    // event is still to come.
    if (error != WSAEWOULDBLOCK) OnConnect(error);
}

// With false it only polls and keeps the handles of running threads; with true it waits for each
// in turn.
void CAtlSocket::ReapLookupWorkers(bool waitForAll) {
    for (auto it = lookupWorkers.begin(); it != lookupWorkers.end();) {
        // A lookup ends by itself within the resolver's own time limits.
        if (WaitForSingleObject(*it, waitForAll ? INFINITE : 0) == WAIT_OBJECT_0) {
            CloseHandle(*it);
            it = lookupWorkers.erase(it);
        } else {
            ++it;
        }
    }
}

int CAtlSocket::SendTo(const void* data, int length, unsigned port, const char* address, int flags) {
    // Stays the target when address is null; a dotted text or a lookup overwrites it.
    std::uint32_t ip = 0xFFFFFFFFu;  // INADDR_BROADCAST
    if (address && !dottedAddress(address, ip)) {
        if (LookupHostAddress(address, &ip) != 0) {
            WSASetLastError(WSAEINVAL);
            return SOCKET_ERROR;
        }
    }
    const SOCKADDR_IN a = ipv4(ip, port);
    return SendToAddress(data, length, reinterpret_cast<const SOCKADDR*>(&a), sizeof a, flags);
}

bool CAtlSocket::Attach(SOCKET s, long events) {
    if (!window && !CreateNotificationWindow()) {
        WSASetLastError(WSAENOBUFS);
        return false;
    }
    // From here Close and the destructor close the adopted socket.
    handle = s;
    return AsyncSelect(events);
}

SOCKET CAtlSocket::Detach() {
    // The window is kept, so a later Attach can use it again. The socket stays non-blocking, and
    // closing it passes to the caller.
    if (!AsyncSelect(0)) return INVALID_SOCKET;
    const SOCKET s = handle;
    handle = INVALID_SOCKET;
    return s;
}

// Each call replaces the earlier selection and also makes the socket non-blocking.
bool CAtlSocket::AsyncSelect(long events) { return WSAAsyncSelect(handle, window, kNotifyMessage, events) == 0; }

int CAtlSocket::IOCtl(long command, ULONG* argument) { return ioctlsocket(handle, command, argument); }

int CAtlSocket::SetSockOpt(int level, int option, const void* value, int length) {
    return setsockopt(handle, level, option, static_cast<const char*>(value), length);
}

int CAtlSocket::GetLastError() { return WSAGetLastError(); }

std::string CAtlSocket::GetLocalAddress() {
    SOCKADDR_IN a{};
    int length = sizeof a;
    if (getsockname(handle, reinterpret_cast<SOCKADDR*>(&a), &length) != 0) return {};
    // inet_ntoa returns a buffer that its next call on the thread reuses; the returned string
    // copies it at once.
    return inet_ntoa(a.sin_addr);
}

}  // namespace kt
