// The client side of the recorder's control protocol for one stream: it logs
// in, asks for the recorder's status and video port, starts the data
// receiver, opens the stream, plays it, steers it (pause, resume, stop, pull
// steps, speed, start time), switches it to another stream and closes it.
// A state machine given as a list of transitions decides what each event
// does; play-mode requests are stored and sent when the machine comes to
// rest, throttle requests and switches wait in a small queue worked off one
// per answer, so no two answers are ever outstanding.
//
// Everything runs on the thread of the owner's window: the host's calls,
// the control socket's notifications (its own hidden window, made on the
// same thread), the answer timer (timer 100 of the owner's window) and the
// outcome of a pending receiver start (posted to a message-only window the
// connection makes on that thread). The connection has no lock.
//
// The password and the login value derived from it are never traced.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "DataReceiver.h"
#include "StreamHost.h"
#include "StreamRecord.h"
#include "TXRSocket.h"

enum ConnectionState {
    CS_IDLE = 1,
    CS_SOCKET_CONNECTING = 2,
    CS_CONNECT_SENT = 4,
    CS_STATUS_REQUESTED = 5,
    CS_PORT_REQUESTED = 6,
    CS_OPEN_SENT = 7,
    CS_OPEN = 8,
    CS_PLAY_SENT = 10,
    CS_PLAYING = 11,
    CS_STOP_SENT = 12,
    CS_STOPPED = 13,
    CS_PROCESSING_QUEUE = 14,
};

enum ConnectionEvent {
    EV_CONNECT = 1000,
    EV_SOCKET_CONNECTED = 1002,
    EV_CONNECT_ACCEPTED = 1004,
    EV_STATUS_ANSWER = 1005,
    EV_PORT_KNOWN = 1006,
    EV_STREAM_OPENED = 1007,
    EV_STOP = 1009,
    EV_CONTROL = 1011,
    EV_CONTROL_ANSWER = 1012,
    EV_PLAY_FROM_TIME = 1014,
    EV_QUEUE = 1017,
    EV_SWITCH_OK = 1019,
    EV_SWITCH_FAILED = 1020,
    EV_PULL = 1021,
};

struct Transition {
    int from;
    int to;
    int event;
};

// A queued request: a throttle request (code WM_PAUSE or WM_UNPAUSE, the
// other fields unused) or a stream switch.
inline constexpr int RQ_SWITCH = 1018;
struct ConnectionRequest {
    int code;
    int mode;
    int streamNumber;
};

class Connection : public kt::ControlSocketOwner {
public:
    // The message a pending receiver start posts to the notice window.
    static constexpr UINT kReceiverStartedMessage = WM_APP + 0x40;
    static constexpr std::uint8_t kNoStreamNumber = 200;

    // receivers and records: the factories of the data receiver and of
    // recordings; empty ones take the build's defaults. Makes the control
    // socket and the notice window on the calling thread, which must be the
    // owner window's.
    explicit Connection(StreamHost* owner, DataReceiverFactory receivers = {}, StreamRecordFactory records = {});
    // Closes the socket; a receiver still present is stopped and deleted
    // too (the display control disconnects first).
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // ---- configuration (display control) ----
    void SetTraceLevel(int level, int id);
    void SetVideoPort(std::uint16_t port) { videoPort = port; }
    // Ignored in no-op mode and for 200; the first number after a reset wins.
    void SetStreamNumber(int number);
    void SetDeviceType(std::uint8_t type) { deviceType = type; }
    // With NAT required, the TCP and pull modes become their NAT forms.
    void SetMode(int mode);
    void SetLocalAddress(const std::string& address);
    void SetSpeedAndTime(int speed, std::uint32_t time);
    void SetEndValue(std::uint32_t value) { endValue = value; }
    void ReportError(eErrorCode code, const std::u16string& text, unsigned value);
    // While set (clip playback), requests are recorded and nothing is sent.
    void SetNoOp(bool on) { noOp = on; }
    bool IsNoOp() const { return noOp; }
    void SetRecorderVideoPort(std::uint16_t port) { recorderVideoPort = port; }

    // ---- connecting ----
    // Answers 0, or -1 when the socket cannot be made or the connect cannot
    // start. A Connect to another address or port than the stored ones
    // forgets that the previous recorder asked for NAT operation.
    int Connect(const std::string& address, std::uint16_t port, int mode, const std::u16string& password);
    int Disconnect();
    int CloseStream();

    // ---- receiver and recording ----
    // Starts a new receiver (an old one is stopped and deleted first):
    // answers the bound port, IDataReceiver::kStartPending, or 0 after
    // resetting the connection.
    int StartReceive(std::uint16_t port);
    int StartMulticastReceive(const std::string& group, std::uint16_t port, const std::string& interfaceAddress,
                              const std::string& recorder, std::uint16_t helloPort);
    // 30 or 11 as the receiver keeps it; -1 without a receiver.
    int GetStreamMode() const;
    bool IsPullMode() const;
    std::string GetRecorderAddress() const { return recorderAddress; }
    // Opens a recording into the receiver's data (closing one already
    // open first); nothing without a receiver or a record factory.
    void StartRecording(const std::string& fileName, const FileTrailer* trailer);
    void StopRecording();
    IDataReceiver* GetReceiver() const { return receiver.get(); }

    // ---- stream control and the request queue ----
    int ControlStream(int event, int command, int speed);
    void SetPlayoutTime(std::uint32_t time);
    int PlayFromTime(std::uint32_t time);
    void OneShotIFrameMode();
    int QueueThrottleRequest(int code);
    int SwitchStream(int streamNumber, int mode);
    // Any thread: the receiver's read thread paces playback pull by it.
    int GetSpeed() const { return speed.load(std::memory_order_relaxed); }

    // ---- the answer timer ----
    void KillTimeoutTimer();

    // Looks the pair (state, event) up and runs the target's entry action:
    // 0, or -1 when the action failed (the new state stays). A pair without
    // a row changes nothing and answers 0.
    int ProcessEvent(int event);

    // ---- state, for the display control and tests ----
    int GetState() const { return state; }
    int GetMode() const { return mode; }
    bool IsNatRequired() const { return natRequired; }
    bool IsNatData() const { return natData; }
    std::uint16_t GetStreamId() const { return streamId; }
    std::uint16_t GetVideoPort() const { return videoPort; }
    std::uint16_t GetRecorderVideoPort() const { return recorderVideoPort; }
    int GetStreamNumberSent() const { return streamNumberSent; }
    int GetCommand() const { return command; }
    int GetLastThrottle() const { return lastThrottle; }
    bool IsPullStep() const { return pullStep; }
    std::uint32_t GetStartTime() const { return startTime; }
    const std::deque<ConnectionRequest>& GetRequests() const { return requests; }
    const std::vector<Transition>& GetTransitions() const { return transitions; }
    // Puts the machine into a state without its entry action: tests only.
    void ForceState(int s) { state = s; }

    // ---- kt::ControlSocketOwner (the control socket's calls) ----
    void OnSocketEvent(int kind, int error) override;
    void OnSocketConnectError(int error) override;
    void CancelTimeout() override;
    void OnConnectResponse(int status, int deviceType, const std::string& localAddress) override;
    void OnStatusResponse() override;
    void OnVideoPortResponse(unsigned port) override;
    void OnStreamOpenResponse(int status, unsigned streamId) override;
    void OnStreamCloseResponse() override;
    void OnControlStreamResponse(int status, std::uint32_t value) override;
    void OnSwitchStreamResponse(int status, std::uint32_t value) override;
    void SetNatRequired() override { natRequired = true; }
    int GetTraceLevel() const override { return traceLevel; }
    int GetTraceId() const override { return traceId; }

private:
    // The actions of SendMessge.
    enum Action {
        ACT_CONNECT = 4,
        ACT_STATUS = 5,
        ACT_VIDEO_PORT = 6,
        ACT_OPEN = 7,
        ACT_CLOSE = 9,
        ACT_CONTROL = 10,
        ACT_STOP = 12,
        ACT_SWITCH = 15,
        ACT_CONTROL_2 = 16,
    };

    void BuildTransitions();
    // The entry action of a state.
    int EnterState(int s);
    int SocketConnect();
    int RestingCheck(const char* from);
    int ProcesQ();
    int SendMessge(int action);
    int SendData(const std::uint8_t* bytes, std::size_t length);
    void ResetFSM();
    // Makes a receiver for the current mode, deleting any earlier one.
    bool MakeReceiver(bool multicast);
    void DeleteReceiver();
    // The outcome of a pending start, on the notice window.
    void OnReceiverStarted(WPARAM token, unsigned port);
    void Trace(int level, const std::string& text) const;
    std::string PlayModeText(const char* what) const;
    bool IsPullModeValue() const;

    bool CreateNoticeWindow();
    static LRESULT NoticeWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    std::unique_ptr<kt::CTXRSocket> socket;
    int state = CS_IDLE;
    std::uint16_t recorderPort = 0;
    std::string recorderAddress;
    StreamHost* owner;
    std::uint16_t videoPort = 8100;
    std::uint16_t streamId = 0;
    UINT_PTR timerId = 0;
    std::uint32_t startTime = 0;
    int command = -1;
    std::atomic<int> speed{-1};
    int mode = 30;
    std::uint8_t deviceType = 0;
    int lastCommand = 0;
    int lastThrottle = 0;
    std::u16string password;
    int streamNumberSent = 0;
    int lastSpeed = 0;
    std::uint8_t requestedStreamNumber = kNoStreamNumber;
    std::string localAddressOverride;
    bool useNat = true;
    std::uint32_t endValue = 0;
    std::string localAddress;
    bool natRequired = false;
    std::uint16_t recorderVideoPort = 0;
    bool natData = false;
    std::unique_ptr<IDataReceiver> receiver;
    std::vector<Transition> transitions;
    std::deque<ConnectionRequest> requests;
    bool noOp = false;
    int traceLevel = 4;
    int traceId = 0;
    bool pullStep = false;

    DataReceiverFactory receiverFactory;
    StreamRecordFactory recordFactory;
    HWND noticeWindow = nullptr;
    // Tells the outcome of the receiver now present from one of a receiver
    // a reset already deleted.
    WPARAM receiverToken = 0;
    bool startPending = false;
};
