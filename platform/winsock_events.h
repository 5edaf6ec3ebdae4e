// Socket notifications as events, as Winsock's event select gives them:
// WSAEventSelect ties a socket and the network events wanted to an event
// object, the event is set when one of them happens, WSAEnumNetworkEvents
// reads (and clears) what happened with each event's error code, and
// WSAWaitForMultipleEvents waits for the events.
//
// Only what the library waits for this way is carried: FD_CONNECT (the
// connect ended, with its error) and FD_CLOSE (the peer ended the
// connection, 0 for an orderly end, else the error that ended it; seen also
// while data is still waiting to be read). Each is reported once per
// selection. Other events are refused (WSAEINVAL). The socket's own
// readiness is looked at by the waits (every 20 ms while they last), so an
// event is set during a wait for it, or by WSAEnumNetworkEvents, never by
// a thread of the layer's own.
#pragma once

#include "platform/win_types.h"
#include "platform/winsock.h"
#include "platform/winsock_async.h"

namespace winsock {

using WSAEVENT = HANDLE;
inline const WSAEVENT WSA_INVALID_EVENT = nullptr;
inline constexpr DWORD WSA_WAIT_EVENT_0 = 0;
inline constexpr DWORD WSA_WAIT_TIMEOUT = 258;
inline constexpr DWORD WSA_WAIT_FAILED = 0xFFFFFFFFu;
inline constexpr DWORD WSA_INFINITE = 0xFFFFFFFFu;

inline constexpr int FD_CONNECT_BIT = 4;
inline constexpr int FD_CLOSE_BIT = 5;
inline constexpr int FD_MAX_EVENTS = 10;
struct WSANETWORKEVENTS {
    long lNetworkEvents;
    int iErrorCode[FD_MAX_EVENTS];
};

// A manual-reset event, not set; WSA_INVALID_EVENT on failure.
WSAEVENT WSACreateEvent();
BOOL WSACloseEvent(WSAEVENT event);
BOOL WSASetEvent(WSAEVENT event);
BOOL WSAResetEvent(WSAEVENT event);
// Events 0 cancels the selection; a new selection replaces the previous one
// and forgets what it had recorded.
int WSAEventSelect(SOCKET s, WSAEVENT event, long events);
// What happened since the last call, and resets event (when not null).
int WSAEnumNetworkEvents(SOCKET s, WSAEVENT event, WSANETWORKEVENTS* events);
// WSA_WAIT_EVENT_0 + the index of a set event (waitAll: all set),
// WSA_WAIT_TIMEOUT, or WSA_WAIT_FAILED. alertable is not supported (false).
DWORD WSAWaitForMultipleEvents(DWORD count, const WSAEVENT* events, BOOL waitAll, DWORD milliseconds, BOOL alertable);

}  // namespace winsock
