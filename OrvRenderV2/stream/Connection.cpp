#include "Connection.h"

#include <cstdio>
#include <exception>

#include "Common.h"
#include "ControlProtocol.h"
#include "Timestamp.h"
#include "platform/win_debug_output.h"

using namespace ctlproto;

namespace {

// "a.b.c.d" into four bytes, in text order; false for anything else.
bool ParseIPAddress(const std::string& text, std::uint8_t out[4]) {
    unsigned parts[4];
    char tail = 0;
    if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &parts[3], &tail) != 4)
        return false;
    for (int i = 0; i < 4; ++i) {
        if (parts[i] > 255) return false;
        out[i] = static_cast<std::uint8_t>(parts[i]);
    }
    return true;
}

std::string TimeText(std::uint32_t seconds) {
    return TimestampToFormattedString(static_cast<std::uint64_t>(seconds) * 1000000u, "%m/%d/%y %H:%M:%S");
}

bool IsPullModeNumber(int m) {
    return m == MODE_LIVE_PULL || m == MODE_PLAYBACK_PULL || m == MODE_LIVE_PULL_NAT || m == MODE_PLAYBACK_PULL_NAT;
}

// The modes whose data can travel through NAT, and so take their NAT form
// when the recorder asks for it.
bool HasNatForm(int m) { return m != NatMode(static_cast<std::uint8_t>(m)) || IsNatMode(static_cast<std::uint8_t>(m)); }

}  // namespace

Connection::Connection(StreamHost* o, DataReceiverFactory receivers, StreamRecordFactory records)
    : socket(std::make_unique<kt::CTXRSocket>(this)),
      owner(o),
      receiverFactory(receivers ? std::move(receivers) : defaultDataReceiverFactory()),
      recordFactory(std::move(records)) {
    BuildTransitions();
    if (!CreateNoticeWindow()) Trace(1, "Could not create the receiver notice window");
}

Connection::~Connection() {
    try {
        DeleteReceiver();
        if (socket) socket->Close();
        socket.reset();
        transitions.clear();
    } catch (...) {
    }
    if (noticeWindow && IsWindow(noticeWindow)) DestroyWindow(noticeWindow);
    noticeWindow = nullptr;
}

void Connection::BuildTransitions() {
    transitions = {
        {CS_IDLE, CS_SOCKET_CONNECTING, EV_CONNECT},
        {CS_SOCKET_CONNECTING, CS_CONNECT_SENT, EV_SOCKET_CONNECTED},
        {CS_CONNECT_SENT, CS_STATUS_REQUESTED, EV_CONNECT_ACCEPTED},
        {CS_STATUS_REQUESTED, CS_PORT_REQUESTED, EV_STATUS_ANSWER},
        {CS_PORT_REQUESTED, CS_OPEN_SENT, EV_PORT_KNOWN},
        {CS_OPEN_SENT, CS_OPEN, EV_STREAM_OPENED},
        {CS_OPEN, CS_PLAY_SENT, EV_CONTROL},
        {CS_PLAY_SENT, CS_PLAYING, EV_CONTROL_ANSWER},
        {CS_PLAYING, CS_STOP_SENT, EV_STOP},
        {CS_STOP_SENT, CS_STOPPED, EV_CONTROL_ANSWER},
        {CS_STOPPED, CS_PLAY_SENT, EV_CONTROL},
        {CS_PLAYING, CS_PLAY_SENT, EV_PLAY_FROM_TIME},
        {CS_STOPPED, CS_PLAY_SENT, EV_PLAY_FROM_TIME},
        {CS_PLAYING, CS_PLAY_SENT, EV_CONTROL},
        {CS_PLAYING, CS_PROCESSING_QUEUE, EV_QUEUE},
        {CS_PROCESSING_QUEUE, CS_STOPPED, EV_SWITCH_OK},
        {CS_PROCESSING_QUEUE, CS_PLAYING, EV_CONTROL_ANSWER},
        {CS_PROCESSING_QUEUE, CS_STOPPED, EV_SWITCH_FAILED},
        {CS_STOPPED, CS_PROCESSING_QUEUE, EV_QUEUE},
        {CS_OPEN, CS_PLAY_SENT, EV_PULL},
        {CS_PLAYING, CS_PLAY_SENT, EV_PULL},
        {CS_STOPPED, CS_PLAY_SENT, EV_PULL},
    };
}

void Connection::Trace(int level, const std::string& text) const {
    if (traceLevel < level) return;
    const std::string line = kt::formatString("ID:%d ", traceId) + text + "\n";
    OutputDebugStringA(line.c_str());
}

std::string Connection::PlayModeText(const char* what) const {
    return kt::formatString("%s%d,speed:%d,time:%s", what, command, speed.load(), TimeText(startTime).c_str());
}

bool Connection::IsPullModeValue() const { return IsPullModeNumber(mode); }

// ---- configuration ---------------------------------------------------------

void Connection::SetTraceLevel(int level, int id) {
    traceLevel = level;
    traceId = id;
    if (receiver) receiver->SetTrace(level, id);
}

void Connection::SetStreamNumber(int number) {
    if (noOp || number == kNoStreamNumber) return;
    if (requestedStreamNumber == kNoStreamNumber) requestedStreamNumber = static_cast<std::uint8_t>(number);
}

void Connection::SetMode(int m) {
    if (natRequired && HasNatForm(m)) {
        mode = NatMode(static_cast<std::uint8_t>(m));
        natData = true;
    } else {
        mode = m;
        natData = false;
    }
    if (receiver) receiver->SetMode(mode);
}

void Connection::SetLocalAddress(const std::string& address) {
    if (!noOp) localAddressOverride = address;
}

void Connection::SetSpeedAndTime(int s, std::uint32_t time) {
    if (noOp) return;
    speed = s;
    startTime = time;
}

void Connection::ReportError(eErrorCode code, const std::u16string& text, unsigned value) {
    owner->TakeErrorEvent(code, text, value);
}

// ---- connecting ------------------------------------------------------------

int Connection::Connect(const std::string& address, std::uint16_t port, int m, const std::u16string& pass) {
    if (noOp) {
        lastThrottle = 0;
        return 0;
    }
    // The NAT request is the recorder's: another recorder has not made it.
    if (address != recorderAddress || port != recorderPort) natRequired = false;
    recorderPort = port;
    recorderAddress = address;
    mode = m;
    lastThrottle = 0;
    password = pass;
    pullStep = false;
    return ProcessEvent(EV_CONNECT);
}

int Connection::Disconnect() {
    ResetFSM();
    return 0;
}

int Connection::CloseStream() {
    if (noOp) return Disconnect();
    SendMessge(ACT_CLOSE);
    return 0;
}

void Connection::ResetFSM() {
    Trace(2, "Resetting FSM");
    KillTimeoutTimer();
    if (!noOp && socket) socket->Close();
    state = CS_IDLE;
    lastThrottle = 0;
    mode = 30;
    lastCommand = 0;
    requests.clear();
    deviceType = 0;
    lastSpeed = 0;
    requestedStreamNumber = kNoStreamNumber;
    startTime = 0;
    localAddressOverride.clear();
    command = -1;
    speed = -1;
    pullStep = false;
    endValue = 0;
    DeleteReceiver();
}

// ---- the state machine -----------------------------------------------------

int Connection::ProcessEvent(int event) {
    const Transition* row = nullptr;
    for (const Transition& t : transitions)
        if (t.from == state && t.event == event) {
            row = &t;
            break;
        }
    if (!row) {
        Trace(2, kt::formatString("No valid state found , curstate:%d evt:%d", state, event));
        return 0;
    }
    state = row->to;
    try {
        return EnterState(state) == 0 ? 0 : -1;
    } catch (const CTXRException& e) {
        char16_t text[512] = {};
        e.GetErrorMessage(text, 512, 0);
        Trace(1, "Entry action failed: " + kt::toNarrowString(text));
    } catch (const std::exception& e) {
        Trace(1, std::string("Entry action failed: ") + e.what());
    } catch (kt::Error* e) {
        Trace(1, "Entry action failed: " + e->what());
        delete e;
    }
    return -1;
}

int Connection::EnterState(int s) {
    switch (s) {
        case CS_SOCKET_CONNECTING: return SocketConnect();
        case CS_CONNECT_SENT: return SendMessge(ACT_CONNECT);
        case CS_STATUS_REQUESTED: Trace(1, "Sending status request"); return SendMessge(ACT_STATUS);
        case CS_PORT_REQUESTED: Trace(1, "Sending video port request"); return SendMessge(ACT_VIDEO_PORT);
        case CS_OPEN_SENT: return SendMessge(ACT_OPEN);
        case CS_PLAY_SENT: return SendMessge(ACT_CONTROL);
        case CS_PLAYING: return RestingCheck("Playing");
        case CS_STOPPED: return RestingCheck("stopped");
        case CS_STOP_SENT: return SendMessge(ACT_STOP);
        case CS_PROCESSING_QUEUE: return ProcesQ();
        case CS_OPEN: Trace(2, "No state function"); return 0;
        default: return 0;
    }
}

int Connection::SocketConnect() {
    if (noOp) return 0;
    socket->Close();
    const long events = winsock::FD_READ | winsock::FD_WRITE | winsock::FD_OOB | winsock::FD_ACCEPT |
                        winsock::FD_CONNECT | winsock::FD_CLOSE;
    if (!socket->Create(0, winsock::WS_SOCK_STREAM, events, nullptr))
        throw CTXRException(socket->GetLastError(), "CreateSocket");
    if (!socket->Connect(recorderAddress.c_str(), recorderPort)) {
        const int error = socket->GetLastError();
        if (error != winsock::WSAEWOULDBLOCK) throw CTXRException(error, "Connect");
    }
    return 0;
}

int Connection::RestingCheck(const char* from) {
    if (lastCommand != command || lastSpeed != speed || startTime != 0) {
        Trace(3, "Sending latest play mode");
        return ProcessEvent(EV_CONTROL);
    }
    if (!requests.empty()) {
        Trace(3, std::string("Processing non empty queue from ") + from + " state");
        return ProcessEvent(EV_QUEUE);
    }
    return 0;
}

// ---- requests --------------------------------------------------------------

int Connection::SendMessge(int action) {
    if (noOp) return 0;
    try {
        Request r;
        switch (action) {
            case ACT_CONNECT:
                Trace(3, "Sending Connect");
                r = BuildConnectRequest(ComputeLoginValue(password));
                break;
            case ACT_STATUS: r = BuildStatusRequest(); break;
            case ACT_VIDEO_PORT: r = BuildVideoPortRequest(); break;
            case ACT_OPEN: {
                const std::uint8_t number =
                    requestedStreamNumber != kNoStreamNumber ? requestedStreamNumber : DefaultStreamNumber(deviceType);
                streamNumberSent = number;
                const std::uint16_t port = natData && receiver ? receiver->GetNatDataPort() : videoPort;
                const std::string& address = localAddressOverride.empty() ? localAddress : localAddressOverride;
                std::uint8_t bytes[4] = {};
                if (!ParseIPAddress(address, bytes)) {
                    Trace(1, "StreamOpen- no local address: " + address);
                    return -1;
                }
                Trace(3, kt::formatString("Sending StreamOpen- mode:%d,stream:%u,port:%u", mode,
                                          static_cast<unsigned>(number), static_cast<unsigned>(port)));
                if (natData) Trace(3, "StreamOpen- Use NAT");
                r = BuildStreamOpenRequest(static_cast<std::uint8_t>(mode), number, port, bytes, useNat ? 0 : 2);
                break;
            }
            case ACT_CLOSE:
                Trace(3, "Sending Close");
                r = BuildStreamCloseRequest(streamId);
                break;
            case ACT_CONTROL:
            case ACT_CONTROL_2: {
                if (command == -1) {
                    Trace(3, "Connection:SendMessge:COMMAND IS -1");
                    command = 0;
                }
                if (speed == -1) {
                    Trace(3, "Connection:SendMessge:SPEED IS -1");
                    speed = 0;
                }
                if (command == SC_PAUSE)
                    Trace(3, PlayModeText("Sending pause: command:"));
                else if (command == SC_UNPAUSE)
                    Trace(3, PlayModeText("Sending unpause: command:"));
                else {
                    if (command == SC_STOP) Trace(3, "Stop command within play???????***********");
                    Trace(3, PlayModeText("Sending play command:"));
                }
                r = BuildStreamControlRequest(streamId, static_cast<std::uint8_t>(command),
                                              static_cast<std::uint8_t>(speed.load()), startTime, endValue);
                startTime = 0;
                endValue = 0;
                const int result = SendData(r.data(), r.size);
                if (result != 0) return -1;
                lastCommand = command;
                lastSpeed = speed;
                return 0;
            }
            case ACT_STOP: {
                Trace(3, "Sending Stop");
                r = BuildStopRequest(streamId);
                if (SendData(r.data(), r.size) != 0) return -1;
                lastCommand = command;
                return 0;
            }
            case ACT_SWITCH:
                Trace(3, kt::formatString("Sending stream switch- cam:%d ,type%d", streamNumberSent, mode));
                r = BuildStreamSwitchRequest(streamId, static_cast<std::uint8_t>(streamNumberSent),
                                             static_cast<std::uint8_t>(mode));
                break;
            default: return 0;
        }
        return SendData(r.data(), r.size) == 0 ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

// The socket keeps what the kernel cannot take yet and sends it in order
// when it can write again, so a request is never lost to a full send buffer.
int Connection::SendData(const std::uint8_t* bytes, std::size_t length) {
    timerId = SetTimer(owner->window(), kAnswerTimerId, kAnswerTimeoutMs, nullptr);
    if (socket->Send(bytes, static_cast<int>(length), 0) == winsock::SOCKET_ERROR) {
        const int error = winsock::WSAGetLastError();
        Trace(1, kt::formatString("Send failed: %d", error));
        return static_cast<int>(0x80070000u | (static_cast<unsigned>(error) & 0xFFFFu));
    }
    return 0;
}

// ---- stream control and the request queue ------------------------------------

int Connection::ControlStream(int event, int cmd, int spd) {
    const bool pull = IsPullModeValue();
    auto store = [&] {
        if (pull) {
            pullStep = cmd == SC_PULL_FORWARD || cmd == SC_PULL_BACKWARD;
            if (cmd == SC_PLAY || cmd == SC_PULL_FORWARD) {
                command = SC_PULL_FORWARD;
                event = EV_PULL;
            } else if (cmd == SC_REWIND || cmd == SC_PULL_BACKWARD) {
                Trace(3, "PULL - Rewind or SSB mode********");
                command = SC_PULL_BACKWARD;
                event = EV_PULL;
            } else {
                command = cmd;
            }
        } else {
            command = cmd;
        }
        if (spd != -1) speed = pull && spd == 1 ? 16 : spd;
    };
    if (noOp) {
        Trace(3, "NOOP set, EXIT ControlStream");
        store();
        lastThrottle = 0;
        return 0;
    }
    lastThrottle = 0;
    store();
    if (command == SC_STOP || command == SC_PAUSE) {
        Trace(3, "clearing request list before sending stop/pause");
        requests.clear();
    }
    return ProcessEvent(event);
}

void Connection::SetPlayoutTime(std::uint32_t time) {
    startTime = time;
    Trace(3, kt::formatString("Connection:Setting playout time:%u %s", time, TimeText(time).c_str()));
}

int Connection::PlayFromTime(std::uint32_t time) {
    if (noOp) {
        lastThrottle = 0;
        return 0;
    }
    startTime = time;
    command = mode == MODE_PLAYBACK_PULL || mode == MODE_PLAYBACK_PULL_NAT ? SC_PULL_FORWARD : SC_PLAY;
    lastThrottle = 0;
    return ProcessEvent(EV_PLAY_FROM_TIME);
}

void Connection::OneShotIFrameMode() {
    if (pullStep) {
        Trace(3, "LOW BW-One shot iframe mode");
        return;
    }
    ProcessEvent(EV_PULL);
}

int Connection::QueueThrottleRequest(int code) {
    if (noOp) {
        lastThrottle = code;
        return 0;
    }
    if (mode == MODE_PLAYBACK_PULL || mode == MODE_PLAYBACK_PULL_NAT) return 0;
    if (lastThrottle == code) return 0;
    requests.push_back({code, 0, 0});
    Trace(3, kt::formatString("Adding process queue cmd:%d", code));
    return ProcessEvent(EV_QUEUE);
}

int Connection::SwitchStream(int number, int m) {
    if (noOp) return 0;
    if (number == streamNumberSent && m == mode) return -1;
    owner->Stop();
    for (ConnectionRequest& r : requests) {
        if (r.code != RQ_SWITCH) continue;
        if (r.streamNumber == number && r.mode == m) {
            Trace(3, "command already in queue");
            return 0;
        }
        if (r.streamNumber == number) {
            r.mode = m;
            Trace(3, "Updating stream type in queue");
            return 0;
        }
        if (r.mode == m) {
            r.streamNumber = number;
            Trace(3, "Updating camera number in queue");
            return 0;
        }
    }
    requests.clear();
    requests.push_back({RQ_SWITCH, m, number});
    Trace(3, kt::formatString("Adding process queue cmd Switch Stream-%d", number));
    return ProcessEvent(EV_QUEUE);
}

int Connection::ProcesQ() {
    if (requests.empty()) return 0;
    const ConnectionRequest r = requests.front();
    requests.pop_front();
    Trace(3, "ProcesQ fn");
    int result = 0;
    switch (r.code) {
        case WM_PAUSE:
            command = SC_PAUSE;
            lastThrottle = WM_PAUSE;
            result = SendMessge(ACT_CONTROL);
            break;
        case WM_UNPAUSE:
            command = SC_UNPAUSE;
            lastThrottle = WM_UNPAUSE;
            result = SendMessge(ACT_CONTROL);
            break;
        case RQ_SWITCH:
            streamNumberSent = r.streamNumber;
            mode = r.mode;
            if (receiver) receiver->SetMode(mode);
            result = SendMessge(ACT_SWITCH);
            lastThrottle = 0;
            break;
        default: Trace(1, "UnKNOWN REQUEST CMD"); break;
    }
    return result;
}

// ---- the answer timer --------------------------------------------------------

void Connection::KillTimeoutTimer() {
    KillTimer(owner->window(), timerId);
    Trace(2, kt::formatString("Killing timeout timer:%u", static_cast<unsigned>(timerId)));
}

void Connection::CancelTimeout() {
    if (!noOp) KillTimeoutTimer();
}

// ---- answers -------------------------------------------------------------------

void Connection::OnSocketEvent(int kind, int error) {
    if (kind == SOCKET_CONNECTED) {
        Trace(3, "Connected");
        ProcessEvent(EV_SOCKET_CONNECTED);
        return;
    }
    owner->TakeErrorEvent(EC_SOCKET_CLOSED, u"Socket Notify", static_cast<unsigned>(error));
    Trace(2, kt::formatString("Closed:%d", error));
    ResetFSM();
}

void Connection::OnSocketConnectError(int error) {
    char16_t text[256] = {};
    FormatSystemError(error, text, 256);
    Trace(1, "SocketConnect Error " + kt::toNarrowString(text));
    owner->TakeConnectEvent(CR_SOCKET_ERROR, 0);
    socket->Close();
    ResetFSM();
}

void Connection::OnConnectResponse(int status, int type, const std::string& local) {
    if (status == kConnectAccepted) {
        localAddress = local;
        deviceType = static_cast<std::uint8_t>(type);
        ProcessEvent(EV_CONNECT_ACCEPTED);
        return;
    }
    if (status == 0) owner->TakeConnectEvent(CR_CONNECT_REFUSED, 0);
    if (status == 2) owner->TakeConnectEvent(CR_CONNECT_FAILED, 0);
    ResetFSM();
    Trace(1, kt::formatString("Could not connect:%d", status));
}

void Connection::OnStatusResponse() { ProcessEvent(EV_STATUS_ANSWER); }

void Connection::OnVideoPortResponse(unsigned port) {
    if (natRequired) {
        if (mode == MODE_LIVE_TCP || mode == MODE_PLAYBACK_TCP || mode == MODE_LIVE_PULL ||
            mode == MODE_PLAYBACK_PULL) {
            mode = NatMode(static_cast<std::uint8_t>(mode));
            natData = true;
        }
    } else {
        natData = false;
    }
    if (port != 0) recorderVideoPort = static_cast<std::uint16_t>(port);
    const int started = StartReceive(videoPort);
    if (started == 0) return;
    state = CS_PORT_REQUESTED;
    // A pending start opens the stream when its outcome arrives.
    if (started == IDataReceiver::kStartPending) return;
    ProcessEvent(EV_PORT_KNOWN);
}

void Connection::OnStreamOpenResponse(int status, unsigned id) {
    if (status == 1) {
        Trace(3, "Stream opened");
        streamId = static_cast<std::uint16_t>(id);
        ProcessEvent(EV_STREAM_OPENED);
        owner->TakeConnectEvent(CR_STREAM_OPENED, 0);
        return;
    }
    switch (status) {
        case 0: owner->TakeConnectEvent(CR_OPEN_FAILED_0, 0); break;
        case 2: owner->TakeConnectEvent(CR_OPEN_FAILED_2, 0); break;
        case 3: owner->TakeConnectEvent(CR_OPEN_FAILED_3, 0); break;
        case 4: owner->TakeConnectEvent(CR_OPEN_FAILED_4, 0); break;
        case 5: owner->TakeConnectEvent(CR_OPEN_FAILED_5, 0); break;
        default: break;
    }
    ResetFSM();
    Trace(1, "Stream open failed");
}

void Connection::OnStreamCloseResponse() {
    Trace(3, "Stream Closed");
    ResetFSM();
}

void Connection::OnControlStreamResponse(int status, std::uint32_t value) {
    if (status == 1) {
        Trace(3, kt::formatString("CONTROL STREAM SUCCESS-%u", value));
        if (state == CS_PLAY_SENT && command == 0) owner->TakeStreamControlSuccess(CMD_PLAY);
    } else {
        Trace(1, "Control Stream failed:clearing request list");
        requests.clear();
        owner->TakeErrorEvent(EC_CONTROL_FAILED, u"Control Stream Response", static_cast<unsigned>(status));
    }
    ProcessEvent(EV_CONTROL_ANSWER);
}

void Connection::OnSwitchStreamResponse(int status, std::uint32_t value) {
    if (status == 1) {
        Trace(3, kt::formatString("SWITCH STREAM SUCCESS-%u", value));
        ProcessEvent(EV_SWITCH_OK);
        owner->FireStreamSwitched();
        return;
    }
    Trace(1, kt::formatString("SWITCH STREAM FAILED-%d", status));
    ProcessEvent(EV_SWITCH_FAILED);
    owner->TakeErrorEvent(EC_SWITCH_FAILED, u"Switch Stream Response", static_cast<unsigned>(status));
}

// ---- receiver and recording ----------------------------------------------------

void Connection::DeleteReceiver() {
    startPending = false;
    if (!receiver) return;
    // The destructor stops the read thread and waits for its end; a record
    // still attached is closed there by the receiver.
    receiver.reset();
}

bool Connection::MakeReceiver(bool multicast) {
    // An earlier receiver would go on feeding the same translator from its
    // own thread: it goes first.
    DeleteReceiver();
    DataReceiverSetup setup;
    setup.mode = multicast ? MODE_LIVE_UDP : mode;
    setup.host = owner;
    setup.connection = this;
    setup.multicast = multicast;
    setup.recorderAddress = recorderAddress;
    setup.localAddress = localAddressOverride.empty() ? localAddress : localAddressOverride;
    natData = !multicast && IsNatMode(static_cast<std::uint8_t>(mode));
    setup.natData = natData;
    receiver = receiverFactory(setup);
    if (!receiver) {
        Trace(1, "No data receiver in this build");
        return false;
    }
    receiver->SetTrace(traceLevel, traceId);
    receiver->SetStartNotice(noticeWindow, kReceiverStartedMessage, ++receiverToken);
    return true;
}

int Connection::StartReceive(std::uint16_t port) {
    if (!MakeReceiver(false)) {
        ResetFSM();
        return 0;
    }
    if (recorderVideoPort != 0) receiver->SetNatPort(recorderVideoPort);
    const int result = receiver->StartReceive(port);
    if (result == IDataReceiver::kStartPending) {
        startPending = true;
        return result;
    }
    if (result <= 0) {
        ResetFSM();
        return 0;
    }
    videoPort = static_cast<std::uint16_t>(result);
    return result;
}

int Connection::StartMulticastReceive(const std::string& group, std::uint16_t port, const std::string& interfaceAddress,
                                      const std::string& recorder, std::uint16_t helloPort) {
    if (!MakeReceiver(true)) {
        ResetFSM();
        return 0;
    }
    const int result = receiver->StartMulticastReceive(group, port, interfaceAddress, recorder, helloPort);
    if (result <= 0) {
        ResetFSM();
        return 0;
    }
    return result;
}

void Connection::OnReceiverStarted(WPARAM token, unsigned port) {
    if (!receiver || !startPending || token != receiverToken) {
        Trace(3, "Outcome of a receiver no longer present ignored");
        return;
    }
    startPending = false;
    if (port == 0) {
        Trace(1, "Unable to stream data: the data connection could not be set up");
        ResetFSM();
        return;
    }
    videoPort = static_cast<std::uint16_t>(port);
    if (state == CS_PORT_REQUESTED) ProcessEvent(EV_PORT_KNOWN);
}

int Connection::GetStreamMode() const { return receiver ? receiver->GetMode() : -1; }

bool Connection::IsPullMode() const { return receiver && receiver->IsPull(); }

void Connection::StartRecording(const std::string& fileName, const FileTrailer* trailer) {
    if (!receiver) return;
    // The receiver's thread appends to an attached record: it is detached
    // before it is closed or opened, and closed before it is opened again,
    // so the earlier file keeps its trailer.
    std::unique_ptr<IStreamRecord> record = receiver->DetachRecord();
    if (record) {
        record->Close();
    } else {
        if (recordFactory) record = recordFactory();
        if (!record) {
            Trace(1, "StartRecording: no stream recorder in this build");
            return;
        }
    }
    record->Open(fileName, trailer);
    receiver->AttachRecord(std::move(record));
}

void Connection::StopRecording() {
    if (!receiver) return;
    std::unique_ptr<IStreamRecord> record = receiver->DetachRecord();
    if (record) record->Close();
}

// ---- the notice window -----------------------------------------------------------

LRESULT Connection::NoticeWindowProcedure(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Connection*>(GetWindowLongPtrA(w, GWLP_USERDATA));
    if (message == kReceiverStartedMessage && self) {
        self->OnReceiverStarted(wParam, static_cast<unsigned>(lParam));
        return 0;
    }
    if (message == WM_NCDESTROY) SetWindowLongPtrA(w, GWLP_USERDATA, 0);
    return DefWindowProcA(w, message, wParam, lParam);
}

bool Connection::CreateNoticeWindow() {
    // A class of this module's own, as the socket's notification window has.
    static char className[64];
    static const bool registered = [] {
        std::snprintf(className, sizeof className, "ConnectionNotice:%p",
                      reinterpret_cast<void*>(&Connection::NoticeWindowProcedure));
        WNDCLASSA c{};
        c.lpfnWndProc = &Connection::NoticeWindowProcedure;
        c.lpszClassName = className;
        return RegisterClassA(&c) != 0;
    }();
    if (!registered) return false;
    noticeWindow = CreateWindowExA(0, className, "Connection Notice Window", WS_POPUP, 0, 0, 0, 0, HWND_MESSAGE,
                                   nullptr, nullptr, this);
    return noticeWindow != nullptr;
}
