// An asynchronous socket whose network events arrive as window messages:
// a socket handle and a hidden notification window of its own (made on the
// calling thread, parent HWND_MESSAGE, title "Atl Socket Notification
// Window"). WSAAsyncSelect posts each event to the window as message 1066
// (WM_USER + 42), and the window's procedure turns it into a call of one
// virtual callback, so every callback runs on the thread that created the
// socket, inside its message loop.
//
// Connect takes a dotted address or a host name. A name is looked up on a
// short-lived worker thread (never on the window's thread, which a slow
// resolver would block for seconds); its answer is posted back to the
// window, where the connect then starts. An unresolvable name arrives as
// OnConnect(WSAEINVAL), like any failed connect.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/win_window.h"
#include "platform/winsock.h"
#include "platform/winsock_async.h"

namespace kt {

class CAtlSocket {
public:
    // The notification message: wParam the socket, lParam the event (low
    // word) and its error (high word).
    static constexpr UINT kNotifyMessage = WM_USER + 42;
    // A name lookup's answer: wParam the lookup's number.
    static constexpr UINT kLookupMessage = WM_USER + 43;

    CAtlSocket();

    // The window's message map: message 1066 for this socket (and the lookup
    // answers); anything else is not handled (FALSE).
    virtual BOOL ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                      DWORD mapId = 0);
    // Closes what is still open (the window, the socket) and waits for name
    // lookups still running; call it on the socket's thread.
    virtual ~CAtlSocket();
    virtual WNDPROC GetWindowProc();
    virtual void OnFinalMessage(HWND window);

    // Destroys the window and closes the socket; closesocket's answer (0
    // when nothing was open). A lookup in progress is forgotten.
    virtual int Close();
    virtual int Receive(void* buffer, int length, int flags = 0);
    virtual int Send(const void* data, int length, int flags = 0);

    // The callbacks, each with the event's error code; nothing in the base.
    virtual void OnReceive(int error);
    virtual void OnAccept(int error);
    virtual void OnConnect(int error);
    virtual void OnSend(int error);
    virtual void OnClose(int error);
    virtual void OnOutOfBandData(int error);

    // True only when the connect succeeds at once; an asynchronous socket
    // normally answers false with WSAEWOULDBLOCK and completes in OnConnect.
    virtual bool ConnectAddress(const winsock::SOCKADDR* address, int length);
    virtual int ReceiveFromAddress(void* buffer, int length, winsock::SOCKADDR* from, int* fromLength, int flags = 0);
    virtual int SendToAddress(const void* data, int length, const winsock::SOCKADDR* to, int toLength, int flags = 0);

    // Makes the window, an AF_INET socket of type (1 stream, 2 datagram),
    // selects events and binds to port and address (none: any). False with
    // the error as the last socket error; nothing stays open then.
    bool Create(unsigned port = 0, int type = winsock::WS_SOCK_STREAM, long events = winsock::FD_ALL_EVENTS,
                const char* address = nullptr);
    // address none: INADDR_ANY; text that is not a dotted IPv4 address:
    // WSAEINVAL.
    bool Bind(unsigned port, const char* address = nullptr);
    // A dotted address connects at once (ConnectAddress); a host name is
    // looked up first. Both answer false with WSAEWOULDBLOCK while the
    // outcome is pending, which then arrives as OnConnect.
    bool Connect(const char* address, unsigned port);
    // Datagram to port at address (none: broadcast). A host name is looked
    // up on the calling thread: no window thread of the system sends
    // datagrams by name.
    int SendTo(const void* data, int length, unsigned port, const char* address = nullptr, int flags = 0);
    // Adopts a socket and selects events on it.
    bool Attach(winsock::SOCKET socket, long events);
    // Selects no events and gives the handle up; INVALID_SOCKET when that fails.
    winsock::SOCKET Detach();
    bool AsyncSelect(long events);
    int IOCtl(long command, ULONG* argument);
    int SetSockOpt(int level, int option, const void* value, int length);
    int GetLastError();
    // The dotted text of the local address; empty when there is none.
    std::string GetLocalAddress();

    winsock::SOCKET GetHandle() const { return handle; }
    HWND GetWindow() const { return window; }

protected:
    winsock::SOCKET handle = winsock::INVALID_SOCKET;

private:
    struct Lookup;

    bool CreateNotificationWindow();
    void DestroyNotificationWindow();
    void DispatchNotification(WORD event, WORD error);
    void FinishLookup(unsigned number);
    void ReapLookupWorkers(bool waitForAll);
    static LRESULT WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static DWORD LookupWorker(void* parameter);

    HWND window = nullptr;
    std::shared_ptr<Lookup> lookup;  // the lookup whose answer is awaited
    unsigned lookups = 0;
    std::vector<HANDLE> lookupWorkers;
};

}  // namespace kt
