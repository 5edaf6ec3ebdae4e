// Internal to the platform layer: what the sockets (winsock.cpp) and their
// notifications (winsock_async.cpp) tell each other. The notification side
// is cheap while no socket of the module has events selected.
#pragma once

#include <memory>

#include "platform/winsock.h"

namespace winsock::detail {

// Implemented by winsock.cpp.
struct SocketView {
    int fd = -1;
    int type = 0;                // WS_SOCK_STREAM or WS_SOCK_DGRAM
    std::shared_ptr<void> keep;  // holds the descriptor open
};
// False (and WSAENOTSOCK) when s is not a socket of this module.
bool viewSocket(SOCKET s, SocketView& out);
void setNonBlocking(SOCKET s, bool nonBlocking);
// Takes over an open descriptor (a stream or datagram socket of any family,
// for example one of a socket pair) as a socket of this module; closesocket
// closes it. INVALID_SOCKET with the WSA error when it is not a socket.
SOCKET adoptDescriptor(int fd);

// Implemented by winsock_async.cpp.
bool asyncSelected(SOCKET s);
// After a call that re-enables events (FD_READ: recv and its kin; FD_WRITE:
// a send that would block; FD_ACCEPT: accept, listen).
void asyncReenable(SOCKET s, long events);
// Around connect: asyncConnectBegin answers whether the socket has
// notifications (FD_CONNECT owed); asyncConnectEnd gets errno 0 (connected
// at once), EINPROGRESS, or the error, and answers whether that error went
// to FD_CONNECT (then connect answers WSAEWOULDBLOCK instead).
bool asyncConnectBegin(SOCKET s);
bool asyncConnectEnd(SOCKET s, int err);
void asyncAccepted(SOCKET listener, SOCKET accepted);
void asyncClosed(SOCKET s);

// Implemented by winsock_events.cpp: forgets the socket's event selection.
void eventsClosed(SOCKET s);

}  // namespace winsock::detail
