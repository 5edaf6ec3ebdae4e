// The data receiver as the connection and the display control drive it: the
// operations of CNetworkStream that they call, and the fields they read or
// write. The connection makes its receivers through a factory it is given;
// CNetworkStream is the default.
//
// Threads: every operation here is called on the connection's (the window's)
// thread, except TakeByteCount, which the display control's bit-rate timer
// also calls there. The receiver's own read thread calls the StreamHost.
//
// A start answers the bound port, 0 when the data socket could not be set up
// (the connection then resets), or kStartPending. Pending is what a start
// answers that must set up an outbound data connection (the NAT modes): it
// does so away from the window thread and then posts the outcome to the
// notice window given by SetStartNotice: message `message`, wParam `token`,
// lParam the port (0: failure, the connection resets).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "StreamRecord.h"
#include "platform/com/hresult.h"
#include "platform/win_window.h"

class Connection;
class StreamHost;

class IDataReceiver {
public:
    static constexpr int kStartPending = -1;
    // The recorder's data port of the NAT connection unless the connection
    // knows another.
    static constexpr std::uint16_t kDefaultNatPort = 5858;

    virtual ~IDataReceiver() = default;

    // Where a pending start posts its outcome; set before the start.
    virtual void SetStartNotice(HWND window, UINT message, WPARAM token) = 0;
    // port: the local port asked for (0: the system chooses).
    virtual int StartReceive(std::uint16_t port) = 0;
    // The group and its port, the local interface of the group, the
    // recorder's address and its port for the UDP hello (0: no hello).
    virtual int StartMulticastReceive(const std::string& group, std::uint16_t port, const std::string& interfaceAddress,
                                      const std::string& recorder, std::uint16_t helloPort) = 0;
    // A new mode after a stream switch or a mode set while receiving: the
    // read thread drops what it was assembling and awaits a start of chunk.
    virtual void SetMode(int mode) = 0;
    // The mode as the receiver keeps it: 30 for the live modes, 11 for the
    // playback modes.
    virtual int GetMode() const = 0;
    virtual void Stop() = 0;
    virtual void CloseSocket() = 0;
    // The UDP hello of a multicast receiver (timer 107 of the display control).
    virtual void SendUDPHello() = 0;
    // I-frame mode: complete I-frames go through the I-frame queue. Each
    // answers 0; StartIFrameMode E_FAIL when the queue's thread cannot start.
    virtual HRESULT StartIFrameMode() = 0;
    virtual HRESULT StopIFrameMode() = 0;
    virtual HRESULT PauseIFrameMode() = 0;
    virtual HRESULT UnpauseIFrameMode() = 0;
    virtual void SetTrace(int level, int id) = 0;

    // The recorder's data port for the NAT connection (before the start).
    virtual void SetNatPort(std::uint16_t port) = 0;
    // NAT modes: the data port the stream open names (the recorder's answer
    // to the data-socket hello, else the connection's local port).
    virtual std::uint16_t GetNatDataPort() const = 0;
    // Pull mode: a TCP mode of 50 to 53.
    virtual bool IsPull() const = 0;

    // The recording the read thread appends to. The swap is made under the
    // lock the read thread takes for each append, so a record that has been
    // detached is no longer touched by the receiver. Attach answers the
    // record that was attached before (none normally).
    virtual std::unique_ptr<IStreamRecord> AttachRecord(std::unique_ptr<IStreamRecord> record) = 0;
    virtual std::unique_ptr<IStreamRecord> DetachRecord() = 0;
    virtual bool HasRecord() const = 0;

    // Bytes received since the last call, which zeroes the count.
    virtual std::int32_t TakeByteCount() = 0;
};

// What a receiver is made for.
struct DataReceiverSetup {
    int mode = 30;  // the connection's mode after its NAT re-mapping
    StreamHost* host = nullptr;
    Connection* connection = nullptr;
    bool multicast = false;
    // The connection's values at the time, for the read thread: the
    // recorder's address (a name or a dotted address), the control socket's
    // local address (reverse TCP binds to it), and whether the data travels
    // through NAT.
    std::string recorderAddress;
    std::string localAddress;
    bool natData = false;
};

// Makes a receiver, not yet started; null when none can be made.
using DataReceiverFactory = std::function<std::unique_ptr<IDataReceiver>(const DataReceiverSetup&)>;

// The receiver of this build: CNetworkStream.
DataReceiverFactory defaultDataReceiverFactory();
