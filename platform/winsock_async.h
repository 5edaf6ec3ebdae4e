// Socket notifications as window messages, as Winsock's asynchronous select
// gives them: WSAAsyncSelect names a window, a message and the network
// events wanted, and each event arrives as that message posted to the window
// (wParam the socket, lParam WSAMAKESELECTREPLY(event, error)). The window's
// thread takes the sockets' readiness from its own message loop (epoll), so
// nothing runs on any other thread.
//
// Each event is posted once and then waits until a call re-enables it:
// - FD_READ: data waiting (or, on a datagram socket, a datagram or an error
//   to collect); re-enabled by recv, recvfrom and WSARecv, after which it is
//   posted again at once when data remains;
// - FD_WRITE: when the socket is connected (or accepted, or is a datagram
//   socket) and again once a send that failed with WSAEWOULDBLOCK can go on;
// - FD_ACCEPT: a connection waits; re-enabled by accept;
// - FD_CONNECT: once per connect, with its error (0 for success,
//   WSAECONNREFUSED, WSAETIMEDOUT, ...); a connect that fails at once on an
//   async socket also answers WSAEWOULDBLOCK and reports its error here; a
//   successful connect is followed by FD_WRITE;
// - FD_CLOSE: once, at the end of the stream and only when no data is left
//   to read (while FD_READ is selected), with 0 for an orderly end or the
//   error that ended the connection (WSAECONNRESET, ...);
// - FD_OOB: accepted and never posted (no urgent data here).
//
// WSAAsyncSelect makes the socket non-blocking; while events are selected,
// ioctlsocket(FIONBIO) cannot make it blocking again (WSAEINVAL). A socket
// accepted from a listening socket with events selected gets the same window,
// message and events. A new WSAAsyncSelect replaces the previous one (with
// events 0 it cancels it; notifications already posted stay queued);
// closesocket and destroying the window end the notifications.
#pragma once

#include "platform/win_window.h"
#include "platform/winsock.h"

namespace winsock {

inline constexpr long FD_READ = 0x01;
inline constexpr long FD_WRITE = 0x02;
inline constexpr long FD_OOB = 0x04;
inline constexpr long FD_ACCEPT = 0x08;
inline constexpr long FD_CONNECT = 0x10;
inline constexpr long FD_CLOSE = 0x20;
inline constexpr long FD_ALL_EVENTS = 0x3F;

inline constexpr LPARAM WSAMAKESELECTREPLY(WORD event, WORD error) { return MAKELPARAM(event, error); }
inline constexpr WORD WSAGETSELECTEVENT(LPARAM lParam) { return LOWORD(static_cast<std::uintptr_t>(lParam)); }
inline constexpr WORD WSAGETSELECTERROR(LPARAM lParam) { return HIWORD(static_cast<std::uintptr_t>(lParam)); }

// 0, or SOCKET_ERROR with WSAENOTSOCK (not a socket), WSAEINVAL (events
// outside FD_ALL_EVENTS, or no such window while events are given).
int WSAAsyncSelect(SOCKET s, HWND window, UINT message, long events);

}  // namespace winsock
