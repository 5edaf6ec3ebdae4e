/*
 * Receives a recorder's stream over UDP, multicast or TCP and hands its chunks, I-frames and texts
 * to the host and its translator. A start call prepares the socket and starts one read thread,
 * which connects or accepts where TCP needs it and then reads until a stop or a failed read.
 * Datagrams go to ProcessDatagram, TCP bytes through the reassembler to ProcessTCPStream, and both
 * copy packets to an attached record. Other threads steer it through events and by closing
 * sockets. The record and the I-frame queue have a lock each; the translator is used under the
 * host's stream lock.
 */
#include "NetworkStream.h"

#include <cstring>

#include "CITranslator.h"
#include "ChunkHeader.h"
#include "Connection.h"
#include "ControlProtocol.h"
#include "IFrameQueue.h"
#include "StreamHost.h"
#include "Timestamp.h"
#include "platform/com/safearray.h"
#include "platform/name_lookup.h"
#include "platform/win_debug_output.h"
#include "platform/win_schedule.h"

using namespace winsock;

namespace {

// Folds the transport variants into the two stream types that parsing depends on: 42 becomes
// ST_LIVE and 53 ST_PLAYBACK, while an unlisted number passes unchanged.
int normalisedMode(int mode) {
    switch (mode) {
        case 20:
        case 42:
        case 50:
        case 52: return kt::ST_LIVE;
        case 21:
        case 22:
        case 51:
        case 53: return kt::ST_PLAYBACK;
        default: return mode;
    }
}

// Expects the mode as it was set up, since normalisedMode folds 50 to 53 away.
bool isPullMode(int mode) { return mode >= 50 && mode <= 53; }

// The address is in network byte order, as inet_addr gives it; the port is in host order and
// converted here.
SOCKADDR_IN ipv4(std::uint32_t address, std::uint16_t port) {
    SOCKADDR_IN a{};
    a.sin_family = WS_AF_INET;
    a.sin_port = ws_htons(port);
    a.sin_addr.s_addr_value = address;
    return a;
}

// Asks the system which port a socket got, which matters when it was bound with port 0. The answer
// is in host order, and 0 means failure.
std::uint16_t boundPort(SOCKET s) {
    SOCKADDR_IN a{};
    int length = sizeof a;
    if (getsockname(s, reinterpret_cast<SOCKADDR*>(&a), &length) != 0) return 0;
    return ws_ntohs(a.sin_port);
}

void closeSocket(std::atomic<SOCKET>& s, bool shut) {
    // The exchange lets one caller alone get the handle. Stop and the read thread may both close
    // the same socket, and a second close could hit an unrelated socket that has been given the
    // same number.
    const SOCKET h = s.exchange(INVALID_SOCKET);
    if (h == INVALID_SOCKET) return;
    // The shutdown wakes a thread that is blocked on this socket in another call.
    if (shut) shutdown(h, SD_BOTH);
    closesocket(h);
}

// The text block's L, when the bytes hold it.
unsigned textLength(const std::uint8_t* block, std::size_t available) {
    return available >= 6 ? ReadBigEndian(block, 4, 2) : 0;
}

}  // namespace

// Time to wait before asking for the next I-frame, counted as twelve frames: at 24 frames a second
// that is 500 ms. Any speed other than 0 asks at once.
DWORD CNetworkStream::PullPacingMs(const kt::OrvHeader& header, int speed) {
    return speed != 0 ? 0 : static_cast<DWORD>(12.0 / header.getFrameRate() * 1000.0);
}

DataReceiverFactory defaultDataReceiverFactory() {
    return [](const DataReceiverSetup& setup) -> std::unique_ptr<IDataReceiver> {
        return std::make_unique<CNetworkStream>(setup);
    };
}

// The transport flags come from setup.mode and not from mode_, which has already lost that detail:
// mode 52 gives a live stream that is both TCP and pulled. No socket is opened until a start call.
CNetworkStream::CNetworkStream(const DataReceiverSetup& setup)
    : host_(setup.host),
      connection_(setup.connection),
      mode_(normalisedMode(setup.mode)),
      stream_(setup.mode != kt::ST_LIVE && setup.mode != kt::ST_PLAYBACK),
      nat_(ctlproto::IsNatMode(static_cast<std::uint8_t>(setup.mode))),
      pull_(isPullMode(setup.mode)),
      multicast_(setup.multicast),
      recorderText_(setup.recorderAddress),
      localAddress_(setup.localAddress),
      reassembler_(normalisedMode(setup.mode) == kt::ST_LIVE ? kt::TcpForm::RtpWrapped : kt::TcpForm::Plain) {
    // Multicast arrives as datagrams, so it overrides whatever transport the mode number implied.
    if (multicast_) {
        stream_ = false;
        nat_ = false;
        pull_ = false;
    }
}

// Ends things in the order they depend on each other: the hello timer, the I-frame queue, the
// sockets, then the thread. I-frames that complete after the queue has gone are delivered
// directly, so the host must stay usable until the thread has ended.
CNetworkStream::~CNetworkStream() {
    if (helloTimer_ != 0 && host_) KillTimer(host_->window(), kHelloTimerId);
    helloTimer_ = 0;
    StopIFrameMode();
    Stop();
    if (thread_) {
        // The result merely selects a trace line; after a timeout the join below still waits for
        // the thread.
        switch (thread_->waitFor(5000)) {
            case WAIT_OBJECT_0: Trace(3, "Sock Read Thread exited"); break;
            case WAIT_TIMEOUT: Trace(3, "Sock Read Thread did not exit in 5 seconds"); break;
            case WAIT_ABANDONED_0: Trace(3, "Sock Read Thread abandoned"); break;
            case WAIT_FAILED: Trace(3, "Wait Failed"); break;
            default: Trace(3, "Unknown EXIT"); break;
        }
        // Nothing the thread touches goes before its real end.
        thread_->joinUntilEnded();
        thread_.reset();
    }
    // CloseSocket leaves the hello socket alone, so it is closed here.
    closeSocket(sockHello_, false);
    kt::AutoLock g(&recordLock_);
    // The read thread closes the record when it ends; this catches one attached after that, or
    // without a thread ever having run.
    if (record_) {
        record_->Close();
        record_.reset();
    }
}

void CNetworkStream::Trace(int level, const std::string& text) const {
    // A text appears when the trace level is at least its own, so level 1 texts are the first to
    // show.
    if (traceLevel_ < level) return;
    OutputDebugStringA((kt::formatString("ID:%d ", traceId_.load()) + text + "\n").c_str());
}

void CNetworkStream::SetTrace(int level, int id) {
    traceLevel_ = level;
    traceId_ = id;
    // A queue created later gets both values in StartIFrameMode. The reassembler is not touched
    // here: the read thread passes it the new level at its next receive.
    kt::AutoLock g(&queueLock_);
    if (iframeQueue_) iframeQueue_->SetTrace(level, id);
}

// Call this before StartReceive in a NAT mode: the read thread uses these values to report its
// port, and without a window it reports nothing.
void CNetworkStream::SetStartNotice(HWND window, UINT message, WPARAM token) {
    noticeWindow_ = window;
    noticeMessage_ = message;
    noticeToken_ = token;
}

// ---- setting up --------------------------------------------------------------

std::uint16_t CNetworkStream::CreateDataSocket() {
    // Leaves the bound socket in sockData_ and answers its port in host order. After a failure the
    // answer is 0 and sockData_ holds no socket of this call.
    const int level = 1;
    auto failed = [&](const char* what, bool close) -> std::uint16_t {
        // The error code is read before the close, which could replace it.
        Trace(level, kt::formatString("%s%d", what, WSAGetLastError()));
        if (close) closeSocket(sockData_, false);
        return 0;
    };
    const int big = static_cast<int>(kReceiveBufferBytes);
    if (multicast_) {
        const SOCKET s = WSASocketA(WS_AF_INET, WS_SOCK_DGRAM, 0, nullptr, 0,
                                    WSA_FLAG_OVERLAPPED | WSA_FLAG_MULTIPOINT_C_LEAF | WSA_FLAG_MULTIPOINT_D_LEAF);
        if (s == INVALID_SOCKET) return failed("socket failed with:", false);
        sockData_ = s;
        // Set before the bind, where it takes effect: it lets several receivers on one machine
        // share the group's port.
        const int on = 1;
        if (setsockopt(s, WS_SOL_SOCKET, WS_SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on) != 0)
            return failed("setsockotp failed with:", true);
        // On Linux only a socket bound to the group's address (or to any
        // address) receives the group's datagrams.
        const std::uint32_t group = inet_addr(group_.c_str());
        SOCKADDR_IN at = ipv4(group, groupPort_);
        if (bind(s, reinterpret_cast<SOCKADDR*>(&at), sizeof at) != 0) return failed("bind failed with:", true);
        // Laid out as the socket option expects it, group first and then interface. Without an
        // interface the system chooses one.
        struct {
            std::uint32_t group, interfaceAddress;
        } membership{group, interface_.empty() ? WS_INADDR_ANY : inet_addr(interface_.c_str())};
        if (setsockopt(s, WS_IPPROTO_IP, WS_IP_ADD_MEMBERSHIP, reinterpret_cast<const char*>(&membership),
                       sizeof membership) != 0)
            return failed("ADD MEMBERSHIP FAILED:", true);
        // A refused buffer size is no reason to fail: the stream still runs with the system's
        // default, at a higher risk of lost packets in a burst.
        if (setsockopt(s, WS_SOL_SOCKET, WS_SO_RCVBUF, reinterpret_cast<const char*>(&big), sizeof big) != 0)
            Trace(level, kt::formatString("warning: set socket receive buffer failed with:%d", WSAGetLastError()));
        const std::uint16_t port = boundPort(s);
        if (port == 0) return failed("getsockname bind failed with:", true);
        Trace(3, kt::formatString("Binding to local port:%u", port));
        return port;
    }
    const SOCKET s = socket(WS_AF_INET, stream_ ? WS_SOCK_STREAM : WS_SOCK_DGRAM, 0);
    if (s == INVALID_SOCKET) return failed("create socket failed with:", false);
    sockData_ = s;
    // Only TCP is bound to the configured local address; UDP listens on all interfaces.
    const std::uint32_t address = stream_ && !localAddress_.empty() ? inet_addr(localAddress_.c_str())
                                                                    : static_cast<std::uint32_t>(WS_INADDR_ANY);
    // An address text that does not parse falls back to any address instead of failing. With
    // localPort_ 0 the system picks the port, and boundPort finds it out below.
    SOCKADDR_IN at = ipv4(address == WS_INADDR_NONE ? WS_INADDR_ANY : address, localPort_);
    if (bind(s, reinterpret_cast<SOCKADDR*>(&at), sizeof at) != 0) return failed("socket bind failed with:", true);
    if (setsockopt(s, WS_SOL_SOCKET, WS_SO_RCVBUF, reinterpret_cast<const char*>(&big), sizeof big) != 0)
        Trace(level, kt::formatString("warning: set socket receive buffer failed with:%d", WSAGetLastError()));
    // Reverse TCP listens at once, so the recorder's connect is never
    // refused; the read thread accepts it.
    if (stream_ && listen(s, 1) != 0) return failed("listen failed with:", true);
    const std::uint16_t port = boundPort(s);
    if (port == 0) return failed("getsockname bind failed with:", true);
    Trace(3, kt::formatString("Binding to local port:%u", port));
    return port;
}

bool CNetworkStream::StartThread() {
    // Zero makes 1 the first sequence number expected.
    packetCounter_ = 0;
    Trace(3, "UDP RCVR :Resetting packet counter to zero");
    // The buffers must be in place before the thread starts, as it reads into them without
    // checking. TCP needs no datagram buffers, so their number is 0 there.
    datagrams_.assign(stream_ ? 0 : kBatch, std::vector<char>(kt::kMaxDatagramSize));
    if (stream_) receiveBuffer_.resize(kt::kMaxTcpReceive + 1);
    thread_ = std::make_unique<ReadThread>(this);
    if (!thread_->start(THREAD_PRIORITY_NORMAL)) {
        Trace(1, "Create thread failed");
        // Without this the destructor would wait for a thread that never ran.
        thread_.reset();
        return false;
    }
    return true;
}

// Answers the bound port, 0 on failure, or kStartPending with NAT, where the result follows
// through PostStartOutcome.
int CNetworkStream::StartReceive(std::uint16_t port) {
    localPort_ = port;
    if (nat_) {
        // The outbound connection and its hello take the read thread; the
        // port reaches the connection as a posted outcome.
        Trace(3, "STARTING SOCK RCV THREAD********************************");
        if (!StartThread()) return 0;
        // The read loop waits until this is set. Connecting and accepting come before that loop
        // and do not depend on it.
        startEvent_.set();
        return kStartPending;
    }
    const std::uint16_t bound = CreateDataSocket();
    if (bound == 0) {
        Trace(1, "Unable to stream data********************************");
        return 0;
    }
    Trace(3, "STARTING SOCK RCV THREAD********************************");
    // A thread that cannot start receives nothing: the start fails.
    if (!StartThread()) {
        // Gives the port back, so a later start can bind it again.
        CloseSocket();
        return 0;
    }
    startEvent_.set();
    return bound;
}

int CNetworkStream::StartMulticastReceive(const std::string& group, std::uint16_t port,
                                          const std::string& interfaceAddress, const std::string& recorder,
                                          std::uint16_t helloPort) {
    group_ = group;
    groupPort_ = port;
    interface_ = interfaceAddress;
    helloRecorder_ = recorder;
    helloPort_ = helloPort;
    // The senders a multicast receiver takes are the recorder given here.
    recorderText_ = recorder;
    const std::uint16_t bound = CreateDataSocket();
    if (bound == 0) {
        Trace(1, "Unable to stream data");
        return 0;
    }
    // The hello is optional: port 0 or an empty recorder means plain listening.
    const bool hello = helloPort_ != 0 && !helloRecorder_.empty();
    if (hello) {
        const SOCKET s = socket(WS_AF_INET, WS_SOCK_DGRAM, 0);
        if (s == INVALID_SOCKET) {
            Trace(1, kt::formatString("create socket failed with:%d", WSAGetLastError()));
            CloseSocket();
            return 0;
        }
        sockHello_ = s;
    }
    Trace(3, "STARTING SOCK MULTICAST RCV THREAD********************************");
    if (!StartThread()) {
        CloseSocket();
        // Needed besides CloseSocket, which covers the three data sockets alone.
        closeSocket(sockHello_, false);
        return 0;
    }
    // Done once the thread is known to run, so a failed start leaves no timer behind. The first
    // hello goes out at once instead of after a full period.
    if (hello) {
        helloTimer_ = host_ ? SetTimer(host_->window(), kHelloTimerId, kHelloPeriodMs, nullptr) : 0;
        SendUDPHello();
    }
    startEvent_.set();
    return bound;
}

void CNetworkStream::SendUDPHello() {
    const SOCKET s = sockHello_;
    if (s == INVALID_SOCKET) return;
    std::uint32_t address = inet_addr(helloRecorder_.c_str());
    // A text that is no dotted address is looked up as a name on each call, so a changed address
    // is picked up by the next hello. A failed lookup skips this hello and leaves the stream
    // running.
    if (address == WS_INADDR_NONE && LookupHostAddress(helloRecorder_.c_str(), &address) != 0) {
        Trace(1, kt::formatString("socket sendto failed with:%d", WSAGetLastError()));
        return;
    }
    const SOCKADDR_IN to = ipv4(address, helloPort_);
    if (sendto(s, reinterpret_cast<const char*>(kt::kUdpHello.data()), static_cast<int>(kt::kUdpHello.size()), 0,
               reinterpret_cast<const SOCKADDR*>(&to), sizeof to) == SOCKET_ERROR)
        Trace(1, kt::formatString("socket sendto failed with:%d", WSAGetLastError()));
}

void CNetworkStream::PostStartOutcome(std::uint16_t port) {
    // A stop makes the outcome pointless, so none is posted. Otherwise port 0 tells the window
    // that the connection failed.
    if (Stopping() || !noticeWindow_) return;
    PostMessageA(noticeWindow_, noticeMessage_, noticeToken_, static_cast<LPARAM>(port));
}

// Runs on the read thread before anything is received or accepted, since both compare senders with
// its result. An empty recorder text turns the comparison off and takes data from any sender.
bool CNetworkStream::ResolveRecorder() {
    checkSender_ = !recorderText_.empty();
    if (!checkSender_) return true;
    std::uint32_t address = inet_addr(recorderText_.c_str());
    if (address == WS_INADDR_NONE && LookupHostAddress(recorderText_.c_str(), &address) != 0) {
        // The senders cannot be told apart: nothing is taken.
        Trace(1, "Recorder address " + recorderText_ + " could not be resolved: its data is not taken");
        // Address 0 matches no real sender, and checkSender_ stays true, so each arriving datagram
        // or connection is refused.
        address = 0;
    }
    recorderAddress_ = address;
    return address != 0;
}

// Connects out to the recorder, then says hello to learn which port to report. Answers that port,
// or 0 when there is no connection. It blocks for as long as the two bounded waits last, which is
// why it runs on the read thread.
std::uint16_t CNetworkStream::SetUpNatConnection() {
    const SOCKET s = socket(WS_AF_INET, WS_SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) {
        Trace(1, kt::formatString("create TCP socket failed with:%d", WSAGetLastError()));
        return 0;
    }
    // Stored before the connect, so CloseSocket can reach it while this method is still waiting.
    sockNat_ = s;
    auto failed = [&](const std::string& what) -> std::uint16_t {
        Trace(1, what);
        closeSocket(sockNat_, false);
        return 0;
    };
    std::uint32_t address = inet_addr(recorderText_.c_str());
    if (address == WS_INADDR_NONE && LookupHostAddress(recorderText_.c_str(), &address) != 0) {
        WSASetLastError(WSAEINVAL);
        return failed("NAT: the recorder's address cannot be resolved: " + recorderText_);
    }
    // A connect bounded at 5 s that wakes on Stop.
    ULONG on = 1;
    ioctlsocket(s, WS_FIONBIO, &on);
    const SOCKADDR_IN to = ipv4(address, natPort_);
    // On a non-blocking socket WSAEWOULDBLOCK means the connect is under way; other errors are
    // final.
    if (connect(s, reinterpret_cast<const SOCKADDR*>(&to), sizeof to) != 0 && WSAGetLastError() != WSAEWOULDBLOCK)
        return failed(kt::formatString("NAT connect failed with:%d", WSAGetLastError()));
    bool connected = false;
    // Waits in slices of 100 ms so that Stopping() is looked at between them.
    for (DWORD waited = 0; waited < kNatConnectMs && !Stopping(); waited += 100) {
        WS_FD_SET writable{1, {s}}, failing{1, {s}};
        TIMEVAL t{0, 100000};
        // Winsock reports a refused connect in the except set, so both sets are watched. Leaving
        // the loop here means that the attempt is decided, not that it succeeded; SO_ERROR below
        // tells which.
        if (select(0, nullptr, &writable, &failing, &t) != 0) {
            connected = true;
            break;
        }
    }
    int error = 0;
    int length = sizeof error;
    getsockopt(s, WS_SOL_SOCKET, WS_SO_ERROR, reinterpret_cast<char*>(&error), &length);
    if (!connected || error != 0)
        return failed(kt::formatString("NAT connect failed with:%d", connected ? error : WSAETIMEDOUT));
    // Back to blocking, because ReceiveTCP expects recv to wait for data.
    ULONG off = 0;
    ioctlsocket(s, WS_FIONBIO, &off);
    Trace(3, "TCP DATA SOCKET INIT DONE");
    // The local port is the fallback: it is what gets reported if the recorder sends no usable
    // answer.
    natDataPort_ = boundPort(s);
    if (natDataPort_ == 0) return failed(kt::formatString("getsockname bind failed with:%d", WSAGetLastError()));
    // The hello, and up to 500 ms for its answer, which is taken off the
    // connection only when it is one: the data that follows stays.
    if (send(s, reinterpret_cast<const char*>(kt::kNatDataSocketHello.data()), 8, 0) == 8) {
        for (DWORD waited = 0; waited < kNatAnswerMs && !Stopping(); waited += 50) {
            WS_FD_SET readable{1, {s}};
            TIMEVAL t{0, 50000};
            if (select(0, &readable, nullptr, nullptr, &t) <= 0) continue;
            std::uint8_t answer[100];
            const int n = recv(s, reinterpret_cast<char*>(answer), sizeof answer, WS_MSG_PEEK);
            std::uint16_t port = 0;
            // Fewer than 14 bytes, or bytes that do not parse as an answer, stay in the connection
            // and are read later as stream data.
            if (n >= 14 && kt::parseNatHelloAnswer(answer, static_cast<std::size_t>(n), &port)) {
                recv(s, reinterpret_cast<char*>(answer), 14, 0);
                natDataPort_ = port;
            }
            // One look at the first bytes to arrive is enough: whatever they were, waiting longer
            // would find the same bytes in front.
            break;
        }
    }
    return natDataPort_;
}

bool CNetworkStream::AcceptRecorder() {
    // Keeps accepting until the expected recorder connects, so a stranger's connection does not
    // use up the listener. A closed listener makes accept fail, which is how Stop ends the wait.
    for (;;) {
        SOCKADDR_IN peer{};
        int length = sizeof peer;
        const SOCKET s = accept(sockData_, reinterpret_cast<SOCKADDR*>(&peer), &length);
        if (s == INVALID_SOCKET) return false;
        if (checkSender_ && peer.sin_addr.s_addr_value != recorderAddress_) {
            Trace(1, std::string("Data connection refused from ") + inet_ntoa(peer.sin_addr));
            closesocket(s);
            continue;
        }
        sockAccepted_ = s;
        // One connection is all the stream needs: the listener goes.
        closeSocket(sockData_, false);
        return true;
    }
}

// ---- the read thread -----------------------------------------------------------

void CNetworkStream::ReadThreadProc() {
    // The connection is settled first, as each transport needs: NAT connects out and posts the
    // outcome either way, reverse TCP accepts, UDP has nothing to wait for. If that fails, the
    // loop is skipped and the thread goes straight to closing the record.
    bool reading = true;
    if (nat_) {
        const std::uint16_t port = SetUpNatConnection();
        PostStartOutcome(port);
        reading = port != 0;
    } else {
        ResolveRecorder();
        if (stream_) reading = AcceptRecorder();
    }
    if (reading) {
        // The order gives the results below their meaning: 0 is stop, 1 is a stream switch,
        // anything else means read on. Stop comes first so that it wins when several events are
        // set.
        kt::WaitForMultipleObjectsClass waiter(&stopEvent_, &switchEvent_, &startEvent_, false);
        for (;;) {
            const DWORD w = waiter.wait();
            if (w == WAIT_OBJECT_0) {
                Trace(3, "Quitting network read thread");
                break;
            }
            if (w == WAIT_OBJECT_0 + 1) {
                Trace(3, "Stream switch - WAIT LOOP");
                // The switch is carried out here and not in SetMode, so the assembly state and the
                // reassembler belong to this thread and need no lock. A half-received I-frame of
                // the old stream is dropped.
                ClearAssembly();
                reassembler_.setForm(mode_ == kt::ST_LIVE ? kt::TcpForm::RtpWrapped : kt::TcpForm::Plain);
                continue;
            }
            // Each call does one blocking receive, so a stop or switch is noticed between
            // receives; Stop closes the socket to cut a waiting one short.
            if ((stream_ ? ReceiveTCP() : ProcessUDPPackets()) == 0) break;
        }
    }
    // Finishes the recording as soon as data ends, even if this object lives on for long.
    kt::AutoLock g(&recordLock_);
    if (record_) {
        record_->Close();
        record_.reset();
    }
}

// Same effect as ResetIFrame but without its trace, as a switch is no loss of data.
void CNetworkStream::ClearAssembly() {
    inIFrame_ = false;
    iframeExpected_ = 0;
    iframeData_.clear();
}

int CNetworkStream::ProcessUDPPackets() {
    DatagramSlot slots[kBatch];
    // Each slot borrows one of the buffers made by StartThread. They are reused by the next batch,
    // so anything kept longer than this call must be copied.
    for (int i = 0; i < kBatch; ++i)
        slots[i] = {datagrams_[i].data(), static_cast<int>(datagrams_[i].size()), 0, false, {}};
    const int n = RecvDatagrams(sockData_, slots, kBatch);
    // A failed receive ends the thread whatever the error was; the error merely selects the trace
    // text.
    if (n == SOCKET_ERROR) {
        if (WSAGetLastError() == WSAEMSGSIZE)
            Trace(1, "*!*!*!*!*!-->receiving buffer size is too small!!!");
        else
            Trace(1, "SOCKET RCV INTERRUPTED --QUITTING THREAD**************************");
        WaitStop(10);
        return 0;
    }
    for (int i = 0; i < n; ++i) {
        const DatagramSlot& d = slots[i];
        // A datagram above 1,500 bytes is no packet of the recorder's; the
        // stream goes on.
        if (d.truncated) {
            Trace(1, "*!*!*!*!*!-->receiving buffer size is too small!!! datagram dropped");
            continue;
        }
        // Compares the address and not the port, so the recorder may send from any port.
        if (checkSender_ && d.from.sin_addr.s_addr_value != recorderAddress_) {
            if (traceLevel_ >= 2) Trace(2, std::string("Datagram from ") + inet_ntoa(d.from.sin_addr) + " dropped");
            continue;
        }
        // Dropped datagrams are not counted.
        totalBytes_ += d.length;
        ProcessDatagram(reinterpret_cast<const std::uint8_t*>(d.buffer), static_cast<std::size_t>(d.length));
    }
    return 1;
}

void CNetworkStream::Record(Tee tee, const std::uint8_t* bytes, std::size_t length, int subKind) {
    // The lock is held for the whole write, so AttachRecord and DetachRecord take effect between
    // packets and not in the middle of one.
    kt::AutoLock g(&recordLock_);
    if (!record_ || !record_->isActive()) return;
    const auto n = static_cast<unsigned>(length);
    switch (tee) {
        case Tee::Datagram: record_->AppendDatagram(bytes, n); break;
        case Tee::Playback: record_->AppendDatagramPlayback(bytes, n); break;
        case Tee::Tcp: record_->AppendDatagramTCP(bytes, n, subKind); break;
    }
}

// Sorts one datagram by its form and kind. RTP-wrapped packets are treated as live and plain ones
// as playback, whatever mode_ says. The usual order is sequence check and recording first, then
// the handing on.
void CNetworkStream::ProcessDatagram(const std::uint8_t* p, std::size_t n) {
    using kt::PacketKind;
    const kt::PacketInfo info = kt::classifyDatagram(p, n);
    const bool rtp = n > 0 && p[0] == kt::kRtpFirstByte;
    const std::size_t headerSize = rtp ? kt::kRtpWrappedHeaderSize : kt::kPlainHeaderSize;
    if (info.kind == PacketKind::Malformed) {
        if (n < headerSize) {
            // Shorter than its own header: nothing to record or hand on.
            if (traceLevel_ >= 2) Trace(2, std::string("Datagram dropped: ") + info.reason);
            return;
        }
        // A packet with a complete header is recorded although its content is not handed on.
        Record(rtp ? Tee::Datagram : Tee::Playback, p, n);
        if (rtp) {
            // Its number still counts; otherwise the next packet would be traced as a gap.
            CheckSequence(ReadBigEndian(p, 2, 2), "RTP packets");
            Trace(2, kt::formatString("Ignoring extra text:%u", textLength(p + headerSize, n - headerSize)));
        } else {
            Trace(3, kt::formatString("Ignoring extra text in playback mode:%u",
                                      textLength(p + headerSize, n - headerSize)));
        }
        return;
    }
    if (info.rtpWrapped) {
        CheckSequence(info.sequence, "RTP packets");
        Record(Tee::Datagram, p, n);
        switch (info.kind) {
            case PacketKind::StartOfChunk: host_->TakeChunkHeader(info.header(p)); break;
            case PacketKind::ChunkData: ProcessChunkData(info.payload(p), info.payloadLength); break;
            case PacketKind::EndOfChunk: host_->TakeEOC(info.header(p)); break;
            case PacketKind::Text:
                TakeText(info.payload(p), info.payloadLength, kt::ST_LIVE, "Could not create safe array");
                break;
            case PacketKind::Ignored: break;
            default: OutputDebugStringW(u"UNRECOG RTP PKT\n"); break;
        }
        return;
    }
    Record(Tee::Playback, p, n);
    switch (info.kind) {
        case PacketKind::StartOfChunk:
        case PacketKind::BlockHeader:
        case PacketKind::ChunkData:
        case PacketKind::Text: {
            // In the order of the indexes chosen below; the names serve the sequence trace alone.
            static const char* const names[] = {"Chunk Header", "Block Header", "Chunk data", "Text data"};
            const int which = info.kind == PacketKind::StartOfChunk  ? 0
                              : info.kind == PacketKind::BlockHeader ? 1
                              : info.kind == PacketKind::ChunkData   ? 2
                                                                     : 3;
            CheckSequence(info.sequence, names[which]);
            // Another kind of packet amid I-frame data means that the rest of that I-frame was
            // lost, so the part collected is dropped. Between an I-frame's header and its first
            // data inIFrame_ is still false, and nothing is dropped.
            if (inIFrame_) ResetIFrame();
            if (info.kind == PacketKind::StartOfChunk) host_->TakeChunkHeader(info.header(p));
            if (info.kind == PacketKind::ChunkData) ProcessChunkData(info.payload(p), info.payloadLength);
            if (info.kind == PacketKind::Text)
                TakeText(info.payload(p), info.payloadLength, kt::ST_PLAYBACK, "Could not create safe array");
            break;
        }
        case PacketKind::IFrameHeader:
            CheckSequence(info.sequence, "IFrame Header");
            IFrameHeader(info.header(p));
            break;
        case PacketKind::IFrameData:
            CheckSequence(info.sequence, "Iframe data");
            IFrameData(info.payload(p), info.payloadLength);
            break;
        default: Trace(1, "UNRECOG TCP PKT"); break;
    }
}

// Reports gaps without repairing them. With the counter at 7, number 8 passes silently, while 10
// is traced with a difference of 3. The counter then moves to 10, so one gap is traced once.
void CNetworkStream::CheckSequence(std::uint32_t number, const char* name) {
    if (number != packetCounter_ + 1 && traceLevel_ >= 2)
        Trace(2, kt::formatString("Missing packets:%d seqno:%u  curctr:%u--%s",
                                  static_cast<int>(number - packetCounter_), number, packetCounter_, name));
    packetCounter_ = number;
    if (number == 0) Trace(3, "setting cur counter to zero");
}

void CNetworkStream::ResetIFrame() {
    inIFrame_ = false;
    // Zero makes IFrameData drop the remaining pieces until a new header arrives.
    iframeExpected_ = 0;
    iframeData_.clear();
    Trace(1, "Reset rcvd iframe!!!!!!!!!!!!!");
}

// Starts a new I-frame. One still incomplete is given up, as its missing pieces can no longer be
// told from the new ones.
void CNetworkStream::IFrameHeader(const std::uint8_t* header) {
    if (inIFrame_) ResetIFrame();
    inIFrame_ = false;
    iframeData_.clear();
    // Copied, since the datagram's buffer is reused before the last piece arrives.
    iframeHeader_.assign(header, header + kt::kShortHeaderSize);
    const std::uint32_t length = ReadBigEndian(header, 48, 4);
    // The announced length bounds what is assembled: a packet's payload
    // limit at most.
    if (length < kt::kMinTcpPayload || length > kt::kMaxTcpPayload) {
        Trace(1, kt::formatString("IFrame length %u refused", length));
        iframeExpected_ = 0;
        return;
    }
    iframeExpected_ = length;
    kt::AutoLock g(&queueLock_);
    // The queue gets the header now and the data later through DeliverIFrame. A refused length
    // returns above, so the queue does not see a header whose data will be dropped.
    if (iframeQueue_) iframeQueue_->AddHeader(header, kt::kShortHeaderSize);
}

// Collects pieces until the announced length is reached exactly. If 3,000 bytes are announced,
// pieces of 1,400, 1,400 and 200 complete it. A lost piece leaves it short until the next header
// or other packet resets it.
void CNetworkStream::IFrameData(const std::uint8_t* data, std::size_t length) {
    if (iframeExpected_ == 0) {
        Trace(2, "Iframe data without its header dropped");
        return;
    }
    if (!inIFrame_) {
        inIFrame_ = true;
        iframeData_.assign(data, data + length);
    } else {
        iframeData_.insert(iframeData_.end(), data, data + length);
    }
    if (iframeData_.size() == iframeExpected_) {
        // Complete, also when it came in one piece.
        DeliverIFrame(iframeHeader_.data(), iframeData_.data(), iframeData_.size());
        inIFrame_ = false;
        iframeExpected_ = 0;
        iframeData_.clear();
    } else if (iframeData_.size() > iframeExpected_) {
        Trace(1, "Data arrival more than expected");
        ResetIFrame();
    }
}

void CNetworkStream::DeliverIFrame(const std::uint8_t* header, const std::uint8_t* data, std::size_t length) {
    {
        // This lock ends with the block, so it is not held while the stream lock is taken below.
        kt::AutoLock g(&queueLock_);
        if (iframeQueue_) {
            iframeQueue_->AddFrame(data, length);
            return;
        }
    }
    auto* h = new kt::OrvHeader(header, false, true);
    Trace(3, kt::formatString("GOT ALL IFRAME DATA:%zu", length));
    kt::AutoLock g(&host_->streamLock());
    kt::CITranslator* t = host_->translator();
    // The translator owns the header once it is called; without a translator it has to be deleted
    // here.
    if (t)
        t->takeCompleteFrame(h, data, static_cast<unsigned>(length));
    else
        delete h;
}

void CNetworkStream::ProcessChunkData(const std::uint8_t* data, std::size_t length) {
    // Held from fetching the translator to the end of its call, so that the pointer stays valid
    // throughout. Without a translator the data is dropped.
    kt::AutoLock g(&host_->streamLock());
    kt::CITranslator* t = host_->translator();
    if (t) t->takeData(data, static_cast<unsigned>(length));
}

// Wraps the block in a byte array for the host. False means that no array could be made and the
// host got nothing; the TCP path then leaves the text out of the recording.
bool CNetworkStream::TakeText(const std::uint8_t* block, std::size_t size, kt::eStreamType type, const char* noArray) {
    SAFEARRAY* array = zt_com::safeArrayFromBytes(block, static_cast<ULONG>(size));
    if (!array) {
        Trace(1, noArray);
        return false;
    }
    host_->TakeOLETextData(array, type);
    // The array still belongs to this method after the call, so the host must copy whatever it
    // keeps.
    SafeArrayDestroy(array);
    return true;
}

// ---- TCP -------------------------------------------------------------------------

int CNetworkStream::ReceiveTCP() {
    // NAT reads from the connection made outwards, reverse TCP from the one accepted.
    const SOCKET s = nat_ ? sockNat_.load() : sockAccepted_.load();
    const int n = recv(s, reinterpret_cast<char*>(receiveBuffer_.data()), static_cast<int>(kt::kMaxTcpReceive), 0);
    // 0 is the recorder's orderly close and a negative value an error, also the one caused by
    // CloseSocket. Both end the thread.
    if (n <= 0) {
        Trace(1, "SOCKET RCV INTERRUPTED --QUITTING THREAD**************************");
        WaitStop(10);
        return 0;
    }
    totalBytes_ += n;
    const int level = traceLevel_;
    // The reassembler is given its trace function again only after the level has changed, on this
    // thread, so SetTrace does not have to reach into it.
    if (level != reassemblerTraceLevel_) {
        reassemblerTraceLevel_ = level;
        reassembler_.setTrace(level, [this](int l, const std::string& text) { Trace(l, text); });
    }
    // A receive may end in the middle of a packet or hold several; the reassembler keeps the rest
    // and calls back with whole packets.
    reassembler_.feed(receiveBuffer_.data(), static_cast<std::size_t>(n),
                      [this](const std::uint8_t* packet, std::size_t length) { ProcessTCPStream(packet, length); });
    return 1;
}

// Handles one whole packet in the form currently set on the reassembler. Lengths are checked
// before a header size is subtracted, since an unsigned difference would wrap to a huge value.
void CNetworkStream::ProcessTCPStream(const std::uint8_t* p, std::size_t n) {
    using kt::PacketKind;
    const kt::PacketInfo info = kt::classifyTcpPacket(p, n, reassembler_.form());
    switch (info.kind) {
        case PacketKind::StartOfChunkWithData:
            if (n < kt::kPlainHeaderSize + kt::kChunkHeaderSize) {
                Trace(1, "ProcessTCPStream - start of chunk shorter than its header dropped");
                return;
            }
            Record(Tee::Tcp, p + kt::kPlainHeaderSize, n - kt::kPlainHeaderSize, 6);
            host_->TakeChunkHeader(p + kt::kPlainHeaderSize);
            ProcessChunkData(p + 526, n - 526);
            return;
        case PacketKind::CompleteIFrame: {
            constexpr std::size_t kData = kt::kPlainHeaderSize + kt::kShortHeaderSize;
            if (n < kData) {
                Trace(1, "ProcessTCPStream - I-frame shorter than its header dropped");
                return;
            }
            const std::uint8_t* header = p + kt::kPlainHeaderSize;
            {
                // Header and frame go in under one lock, so StopIFrameMode cannot take the queue
                // away between them. Pull modes bypass the queue, as they ask for each I-frame
                // themselves.
                kt::AutoLock g(&queueLock_);
                if (iframeQueue_ && !pull_) {
                    iframeQueue_->AddHeader(header, kt::kShortHeaderSize);
                    iframeQueue_->AddFrame(p + kData, n - kData);
                    return;
                }
            }
            auto* h = new kt::OrvHeader(header, false, true);
            // Worked out before the header goes to the translator, which may have deleted it by
            // the time the wait begins.
            const DWORD pause = PullPacingMs(*h, connection_ ? connection_->GetSpeed() : 0);
            Trace(3, kt::formatString("GOT ALL IFRAME DATA PB:%zu", n - kData));
            {
                kt::AutoLock g(&host_->streamLock());
                kt::CITranslator* t = host_->translator();
                if (t)
                    t->takeCompleteFrame(h, p + kData, static_cast<unsigned>(n - kData));
                else
                    delete h;
            }
            if (pull_) {
                Trace(3, "Posting GETNEXTIFRAME message");
                // Paced at speed 0; a wait on the stop event, so a stop ends
                // it at once.
                if (pause != 0 && WaitStop(pause)) return;
                // Posted, not sent, so the read thread does not wait for the window to handle it.
                // The message carries the size of the I-frame just delivered.
                PostMessageA(host_->window(), kNextIFrameMessage, static_cast<WPARAM>(n - kData), 0);
            }
            return;
        }
        case PacketKind::BlockHeader: Trace(3, "ProcessTCPStream -Ignoring block header"); return;
        case PacketKind::Text:
            if (!info.rtpWrapped) {
                Trace(3, "Process TCP stream-TEXTttttttttttttttttt");
                if (TakeText(info.payload(p), info.payloadLength, kt::ST_PLAYBACK,
                             "Could not create safe array for meta data"))
                    Record(Tee::Tcp, info.payload(p), info.payloadLength, 3);
            } else {
                Trace(3, kt::formatString("text data, len:%zu", info.payloadLength - kt::kTextBlockHeaderSize));
                if (TakeText(info.payload(p), info.payloadLength, kt::ST_LIVE,
                             "Could not create safe array for oletext data")) {
                    Record(Tee::Datagram, p, kt::kRtpWrappedHeaderSize + info.payloadLength);
                    // Text counts towards the chunk's total, which is compared at its end.
                    chunkBytes_ += n - kt::kRtpWrappedHeaderSize;
                }
            }
            return;
        case PacketKind::StartOfChunk:
            Trace(3, "Process TCP stream-Sending SOC");
            Record(Tee::Datagram, p, n);
            host_->TakeChunkHeader(info.header(p));
            // Each chunk is counted from its header to its end packet.
            chunkBytes_ = 0;
            return;
        case PacketKind::EndOfChunk:
            Trace(3, "ProcessTCPStream-Sending EOC");
            // A wrong total is traced and the end of the chunk is handed on all the same, so the
            // translator still sees the chunk closed.
            if (chunkBytes_ != kt::kChunkDataPerChunk) Trace(1, "Chunk data <> 64k**********************");
            Record(Tee::Datagram, p, n);
            host_->TakeEOC(info.header(p));
            chunkBytes_ = 0;
            return;
        case PacketKind::ChunkData:
            Record(Tee::Datagram, p, n);
            ProcessChunkData(info.payload(p), info.payloadLength);
            chunkBytes_ += info.payloadLength;
            return;
        case PacketKind::IFrameHeader: LivePullHeader(info.header(p)); return;
        case PacketKind::IFrameData: LivePullData(info.payload(p), info.payloadLength); return;
        default: Trace(1, "Unknow type in ProcessTCPStream?????????????????"); return;
    }
}

void CNetworkStream::LivePullHeader(const std::uint8_t* header) {
    // Live pull keeps its header and data apart from the fields the datagram path uses. The copy
    // is needed because the pieces come in later packets.
    pullHeader_.assign(header, header + kt::kShortHeaderSize);
    const std::uint32_t length = ReadBigEndian(header, 48, 4);
    pullData_.clear();
    // Cleared before the length check, so a refused header leaves no old length behind and its
    // data is dropped.
    pullExpected_ = 0;
    if (length < kt::kMinTcpPayload || length > kt::kMaxTcpPayload) {
        Trace(1, kt::formatString("IFrame length %u refused", length));
        return;
    }
    pullExpected_ = length;
    Trace(3, kt::formatString("ProcessTCPStream-Sending IFrame Header-LIVE PULL mode %zu", pullExpected_));
}

// Gathers pieces like IFrameData, but a finished I-frame goes straight to the translator and is
// followed by a request for the next.
void CNetworkStream::LivePullData(const std::uint8_t* data, std::size_t length) {
    if (pullExpected_ == 0) {
        Trace(2, "Iframe data without its header dropped");
        return;
    }
    pullData_.insert(pullData_.end(), data, data + length);
    if (pullData_.size() < pullExpected_) {
        Trace(3, "Waiting for more iframe data");
        return;
    }
    if (pullData_.size() == pullExpected_) {
        Trace(3, kt::formatString("GOT ALL IFRAME DATA:%zu", pullExpected_));
        auto* h = new kt::OrvHeader(pullHeader_.data(), false, true);
        kt::AutoLock g(&host_->streamLock());
        kt::CITranslator* t = host_->translator();
        if (t)
            t->takeCompleteFrame(h, pullData_.data(), static_cast<unsigned>(pullExpected_));
        else
            delete h;
    } else {
        // More than announced: that I-frame is dropped, and the next one is
        // asked for all the same, so pulling goes on.
        Trace(1, "Data arrival more than expected");
    }
    pullData_.clear();
    // Pieces that still follow are dropped until the next header, so one announced I-frame leads
    // to one request.
    pullExpected_ = 0;
    PostMessageA(host_->window(), kNextIFrameMessage, 0, 0);
}

// ---- control from the connection's thread ----------------------------------------

void CNetworkStream::SetMode(int mode) {
    // The stream type alone changes; the transport flags stay as constructed. The new mode is
    // stored before the event is set, because the read thread reads it on waking.
    Trace(3, kt::formatString("Switching STream type%d", mode));
    mode_ = normalisedMode(mode);
    switchEvent_.set();
}

// Also called while the read thread is blocked on one of these sockets, hence the shutdown before
// each close. Sockets already closed are skipped, so repeated calls do no harm.
void CNetworkStream::CloseSocket() {
    Trace(3, "CNetworkStream::CloseSocket()");
    closeSocket(sockData_, true);
    closeSocket(sockAccepted_, true);
    closeSocket(sockNat_, true);
}

void CNetworkStream::Stop() {
    // The flag comes first, as the NAT waits look at it between slices. Then the sockets are
    // closed to end a blocking call, and the event ends the loop and any paced wait. This does not
    // wait for the thread; the destructor does.
    stopping_ = true;
    CloseSocket();
    stopEvent_.set();
}

HRESULT CNetworkStream::StartIFrameMode() {
    // Pull modes have no queue, which counts as success here and in the three methods below. A
    // second start keeps the queue already running.
    if (pull_) return 0;
    Trace(3, "StartIFrameMode");
    kt::AutoLock g(&queueLock_);
    if (iframeQueue_) return 0;
    iframeQueue_ = std::make_unique<IFrameQueue>(host_, clock_);
    // SetTrace may have been called before this queue existed, so the current values are passed
    // on.
    iframeQueue_->SetTrace(traceLevel_, traceId_);
    // A queue whose worker cannot start stays and collects I-frames until
    // I-frame mode ends.
    return iframeQueue_->Start() ? 0 : E_FAIL;
}

HRESULT CNetworkStream::StopIFrameMode() {
    if (pull_) return 0;
    std::unique_ptr<IFrameQueue> queue;
    {
        kt::AutoLock g(&queueLock_);
        // Moved out under the lock, so from here on the read thread finds no queue and delivers
        // directly. Stopping it outside the lock keeps that thread from waiting for the worker's
        // end.
        queue = std::move(iframeQueue_);
    }
    if (!queue) return 0;
    // Stop waits for the worker's real end before the queue goes.
    queue->Stop();
    queue.reset();
    Trace(3, "StopIFrameMode");
    return 0;
}

HRESULT CNetworkStream::PauseIFrameMode() {
    // Held while the queue is used, so that StopIFrameMode cannot destroy it meanwhile.
    kt::AutoLock g(&queueLock_);
    if (pull_ || !iframeQueue_) return 0;
    Trace(3, "PAUSING Iframe mode");
    iframeQueue_->Suspend();
    return 0;
}

HRESULT CNetworkStream::UnpauseIFrameMode() {
    kt::AutoLock g(&queueLock_);
    if (pull_ || !iframeQueue_) return 0;
    Trace(3, "UNPAUSING Iframe mode");
    iframeQueue_->Resume();
    return 0;
}

// Swaps in the new record and answers the old one, not closed, for the caller to finish. Passing
// null just takes the old one out.
std::unique_ptr<IStreamRecord> CNetworkStream::AttachRecord(std::unique_ptr<IStreamRecord> record) {
    kt::AutoLock g(&recordLock_);
    std::swap(record, record_);
    return record;
}

// After this returns no write is in progress, as Record holds the same lock. Closing the record is
// then up to the caller.
std::unique_ptr<IStreamRecord> CNetworkStream::DetachRecord() {
    kt::AutoLock g(&recordLock_);
    return std::move(record_);
}

// Turns false by itself when the read thread ends, since that closes and drops the record.
bool CNetworkStream::HasRecord() const {
    kt::AutoLock g(&recordLock_);
    return record_ != nullptr;
}
