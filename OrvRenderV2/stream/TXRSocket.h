// The control protocol's reader and writer on the asynchronous socket: it
// cuts the bytes the recorder sends into packets (ControlFramer) and hands
// every answer to its owner, and it keeps the requests the kernel cannot
// take yet and sends them, in order, when the socket can write again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "AtlSocket.h"
#include "ControlFramer.h"

namespace kt {

// What the control socket calls on the connection that owns it, always on
// the socket's thread. Every complete packet first stops the answer timer
// (CancelTimeout), whatever its command.
class ControlSocketOwner {
public:
    enum SocketEventKind { SOCKET_CONNECTED = 0, SOCKET_CLOSED = 1 };

    virtual ~ControlSocketOwner() = default;
    virtual void OnSocketEvent(int kind, int error) = 0;
    virtual void OnSocketConnectError(int error) = 0;
    virtual void CancelTimeout() = 0;
    // 105: status payload[0], device type payload[3], the control socket's
    // local dotted address.
    virtual void OnConnectResponse(int status, int deviceType, const std::string& localAddress) = 0;
    virtual void OnStatusResponse() = 0;
    // 104 with the recorder's video port; also port 0 right after an accepted
    // connect answer from a recorder that is not asked for its port.
    virtual void OnVideoPortResponse(unsigned port) = 0;
    virtual void OnStreamOpenResponse(int status, unsigned streamId) = 0;
    virtual void OnStreamCloseResponse() = 0;
    virtual void OnControlStreamResponse(int status, std::uint32_t value) = 0;
    virtual void OnSwitchStreamResponse(int status, std::uint32_t value) = 0;
    // A status answer asked for NAT operation (before OnStatusResponse).
    virtual void SetNatRequired() = 0;
    // The trace settings the socket writes its lines with ("ID:<id> <text>").
    virtual int GetTraceLevel() const = 0;
    virtual int GetTraceId() const = 0;
};

class CTXRSocket : public CAtlSocket {
public:
    // The most bytes kept for sending; a send beyond fails with WSAENOBUFS.
    static constexpr std::size_t kMaxUnsentBytes = 4u << 20;

    explicit CTXRSocket(ControlSocketOwner* owner);
    ~CTXRSocket() override;

    // Also forgets the bytes of a packet half read and the bytes not sent.
    int Close() override;
    // Takes the whole packet: what the socket cannot send now is kept and
    // sent at FD_WRITE, after what was kept before. Answers length, or
    // SOCKET_ERROR with the error of a failed send (never WSAEWOULDBLOCK).
    int Send(const void* data, int length, int flags = 0) override;
    // Bytes taken by Send and not yet given to the kernel.
    std::size_t PendingSendBytes() const { return unsent.size() - unsentStart; }

protected:
    void OnReceive(int error) override;
    void OnAccept(int error) override;
    void OnConnect(int error) override;
    void OnSend(int error) override;
    void OnClose(int error) override;
    void OnOutOfBandData(int error) override;

private:
    void Dispatch(const ctlproto::Packet& packet);
    // False, with a trace, for an answer shorter than the fields it needs.
    bool LongEnough(const ctlproto::Packet& packet, std::uint32_t needed);
    void Trace(int level, const std::string& text);
    // Sends kept bytes until the kernel refuses; false on an error.
    bool Flush();

    ControlSocketOwner* owner;
    std::uint8_t buffer[1500];
    ControlFramer framer;
    std::vector<std::uint8_t> unsent;
    std::size_t unsentStart = 0;
    bool started = false;
};

}  // namespace kt
