/*
 * Carries the control protocol over an asynchronous socket, in both directions. Received bytes go
 * from OnReceive through the framer to Dispatch, which checks an answer's length, decodes it and
 * calls the matching handler of the owner. Outgoing bytes go through Send, which keeps in unsent
 * what the kernel does not take; Flush, run from Send or from OnSend, works that queue off. The
 * bytes from unsentStart to the end of unsent are still owed to the recorder, and while there are
 * such bytes new ones must queue behind them.
 */
#include "TXRSocket.h"

#include "Common.h"
#include "platform/win_debug_output.h"

namespace kt {

using namespace winsock;
using namespace ctlproto;

CTXRSocket::CTXRSocket(ControlSocketOwner* o) : owner(o) {
    WSADATA data;
    // WSAStartup is counted per process, so its success is remembered and the destructor calls
    // WSACleanup only to match it.
    started = WSAStartup(0x0202, &data) == 0;
}

CTXRSocket::~CTXRSocket() {
    // The socket has to be closed while Winsock is still started, hence before WSACleanup.
    CTXRSocket::Close();
    if (started) WSACleanup();
}

int CTXRSocket::Close() {
    // Both directions are emptied, so that a later connection on this object starts neither in the
    // middle of an old packet nor with old requests.
    framer.reset();
    unsent.clear();
    unsentStart = 0;
    return CAtlSocket::Close();
}

void CTXRSocket::Trace(int level, const std::string& text) {
    // A line is written when its level is not above the owner's: with level 2, lines of level 1
    // and 2 pass and those of level 3 are dropped.
    if (!owner || owner->GetTraceLevel() < level) return;
    const std::string line = formatString("ID:%d ", owner->GetTraceId()) + text;
    OutputDebugStringA(line.c_str());
}

void CTXRSocket::OnConnect(int error) {
    if (error == 0)
        owner->OnSocketEvent(ControlSocketOwner::SOCKET_CONNECTED, 0);
    else
        owner->OnSocketConnectError(error);
}

void CTXRSocket::OnClose(int error) { owner->OnSocketEvent(ControlSocketOwner::SOCKET_CLOSED, error); }
void CTXRSocket::OnAccept(int) {}
void CTXRSocket::OnOutOfBandData(int) {}

void CTXRSocket::OnReceive(int) {
    // One read takes at most 1,500 bytes. A packet may end in a later read, or several may share
    // one, so the framer calls Dispatch zero or more times here.
    const int n = Receive(buffer, sizeof buffer, 0);
    if (n <= 0) return;  // a closed connection arrives as OnClose
    framer.feed(
        buffer, static_cast<std::size_t>(n), [this](const Packet& packet) { Dispatch(packet); },
        [this](int level, const std::string& text) { Trace(level, text); });
}

bool CTXRSocket::LongEnough(const Packet& packet, std::uint32_t needed) {
    if (packet.payloadLength() >= needed) return true;
    Trace(2, formatString("short answer cmd:%u sub:%u payload:%u needs:%u, ignored\n",
                          static_cast<unsigned>(packet.command()), static_cast<unsigned>(packet.subCommand()),
                          packet.payloadLength(), needed));
    return false;
}

void CTXRSocket::Dispatch(const Packet& received) {
    // The owner may close this socket from any handler, which forgets the
    // framer's buffer: work on a copy of the packet.
    const std::vector<std::uint8_t> copy(received.bytes, received.bytes + received.size);
    const Packet packet{copy.data(), copy.size()};
    owner->CancelTimeout();
    switch (packet.command()) {
        case RSP_GENERIC: break;
        case RSP_VIDEO_PORT: {
            if (!LongEnough(packet, kVideoPortAnswerLength)) break;
            const VideoPortAnswer answer = ReadVideoPortAnswer(packet);
            // An answer without the mark is dropped and its port is not reported.
            if (answer.marked) owner->OnVideoPortResponse(answer.port);
            break;
        }
        case RSP_CONNECT: {
            if (!LongEnough(packet, kConnectAnswerLength)) break;
            const ConnectAnswer answer = ReadConnectAnswer(packet);
            owner->OnConnectResponse(answer.status, answer.deviceType, GetLocalAddress());
            // No port answer will come from such a recorder, so port 0 is reported here and the
            // owner goes on through the same handler. It must follow OnConnectResponse, which
            // gives the owner the status first.
            if (answer.status == kConnectAccepted && !DeviceTypeAsksVideoPort(answer.deviceType))
                owner->OnVideoPortResponse(0);
            break;
        }
        case RSP_STREAM:
            switch (packet.subCommand()) {
                case SUB_STREAM_OPEN:
                    if (LongEnough(packet, kStreamOpenAnswerLength)) {
                        const StreamOpenAnswer answer = ReadStreamOpenAnswer(packet);
                        owner->OnStreamOpenResponse(answer.status, answer.streamId);
                    }
                    break;
                case SUB_STREAM_CLOSE: owner->OnStreamCloseResponse(); break;
                case SUB_STREAM_CONTROL:
                    if (LongEnough(packet, kStreamControlAnswerLength)) {
                        const StreamControlAnswer answer = ReadStreamControlAnswer(packet);
                        owner->OnControlStreamResponse(answer.status, answer.value);
                    }
                    break;
                case SUB_STREAM_SWITCH:
                    // A switch answer has the layout of a control answer, so it shares that length
                    // and reader.
                    if (LongEnough(packet, kStreamControlAnswerLength)) {
                        const StreamControlAnswer answer = ReadStreamControlAnswer(packet);
                        owner->OnSwitchStreamResponse(answer.status, answer.value);
                    }
                    break;
                case SUB_STATUS:
                    if (StatusAnswerAsksNat(packet)) owner->SetNatRequired();
                    owner->OnStatusResponse();
                    break;
                default: break;
            }
            break;
        default: Trace(1, "UNRECOGNIZED PKT\n"); break;
    }
}

int CTXRSocket::Send(const void* data, int length, int flags) {
    // Without this check, bytes could be queued for a connection that does not exist.
    if (handle == INVALID_SOCKET) {
        WSASetLastError(WSAENOTSOCK);
        return SOCKET_ERROR;
    }
    // Only positive lengths may go on, because the length is converted to an unsigned size below.
    if (length <= 0) return CAtlSocket::Send(data, length, flags);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::size_t sent = 0;
    // The kernel is tried directly only when nothing is kept; otherwise this packet would overtake
    // earlier ones. If it takes 600 of 1,000 bytes, sent is 600 and the other 400 are queued; if
    // it would block, sent stays 0 and all 1,000 are.
    if (PendingSendBytes() == 0) {
        const int n = CAtlSocket::Send(data, length, flags);
        if (n == length) return length;
        if (n == SOCKET_ERROR) {
            if (WSAGetLastError() != WSAEWOULDBLOCK) return SOCKET_ERROR;
        } else {
            sent = static_cast<std::size_t>(n);
        }
    }
    const std::size_t rest = static_cast<std::size_t>(length) - sent;
    // With 4,194,000 bytes kept, a packet of 500 would pass the limit of 4,194,304 and is refused
    // whole, leaving the queue as it was.
    if (PendingSendBytes() + rest > kMaxUnsentBytes) {
        if (sent == 0) {
            WSASetLastError(WSAENOBUFS);
            return SOCKET_ERROR;
        }
        // Part of the packet is on its way: the rest must follow it or the
        // stream is corrupt, so it is kept beyond the limit.
    }
    // Sent bytes are cut from the front only once they make up half the vector, so the remainder
    // is not moved on every call: with 1,000 bytes held, a start of 400 stays and one of 500 is
    // cut.
    if (unsentStart > 0 && unsentStart >= unsent.size() / 2) {
        unsent.erase(unsent.begin(), unsent.begin() + static_cast<std::ptrdiff_t>(unsentStart));
        unsentStart = 0;
    }
    unsent.insert(unsent.end(), bytes + sent, bytes + length);
    // A partial send does not re-enable FD_WRITE; a send that would block
    // does, so go on until the kernel refuses.
    if (sent > 0 && !Flush()) return SOCKET_ERROR;
    return length;
}

bool CTXRSocket::Flush() {
    while (PendingSendBytes() > 0) {
        // The kernel may take only part; unsentStart then advances by that much and the loop
        // offers the rest.
        const int n = CAtlSocket::Send(unsent.data() + unsentStart, static_cast<int>(PendingSendBytes()), 0);
        if (n == SOCKET_ERROR) {
            const int error = WSAGetLastError();
            if (error == WSAEWOULDBLOCK) return true;  // FD_WRITE follows
            Trace(1, formatString("send of %zu kept bytes failed: %d\n", PendingSendBytes(), error));
            unsent.clear();
            unsentStart = 0;
            // The trace and the clearing may change the thread's last error, so it is set again
            // for the caller of Send.
            WSASetLastError(error);
            return false;
        }
        unsentStart += static_cast<std::size_t>(n);
    }
    unsent.clear();
    unsentStart = 0;
    return true;
}

void CTXRSocket::OnSend(int error) {
    if (error != 0) {
        unsent.clear();
        unsentStart = 0;
        return;
    }
    // The result can be ignored: on a failure Flush has already traced it and emptied the queue.
    Flush();
}

}  // namespace kt
