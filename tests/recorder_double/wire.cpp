/*
 * Converts between raw bytes and the double's view of the control protocol. Received bytes go into
 * Framer::feed, Framer::next cuts out whole packets, and parseRequest classifies one packet by
 * command, sub-command and payload size. In the other direction controlPacket puts the header
 * before a payload, with putBig and getBig as the shared big-endian helpers. The mode functions at
 * the end sort connection modes by transport, NAT use and data form.
 */
#include "wire.h"

#include <cstdio>

namespace recorder_double {

const char* requestName(Request kind) {
    switch (kind) {
        case Request::Connect: return "Connect";
        case Request::ConnectConfirm: return "ConnectConfirm";
        case Request::Status: return "Status";
        case Request::VideoPort: return "VideoPort";
        case Request::StreamOpen: return "StreamOpen";
        case Request::StreamClose: return "StreamClose";
        case Request::StreamControl: return "StreamControl";
        case Request::Stop: return "Stop";
        case Request::StreamSwitch: return "StreamSwitch";
        case Request::Other: return "Other";
    }
    return "Other";
}

// Overwrites bytes in place and does not grow the vector, so out must already hold offset + size
// bytes. The highest byte goes first: 5858 with size 2 becomes 16 E2.
void putBig(Bytes& out, std::size_t offset, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) out[offset + i] = static_cast<std::uint8_t>(value >> (8 * (size - 1 - i)));
}

// The result has 32 bits, so size may be at most 4; with more, the leading bytes would be shifted
// out.
std::uint32_t getBig(const std::uint8_t* bytes, int size) {
    std::uint32_t v = 0;
    for (int i = 0; i < size; ++i) v = v << 8 | bytes[i];
    return v;
}

Bytes controlPacket(std::uint8_t command, std::uint8_t subCommand, const Bytes& payload) {
    Bytes out(8 + payload.size(), 0);
    out[0] = 0xFF;
    out[1] = 0xFF;
    out[2] = command;
    out[3] = subCommand;
    // The length field counts the payload without the 8 header bytes.
    putBig(out, 4, payload.size(), 4);
    std::copy(payload.begin(), payload.end(), out.begin() + 8);
    return out;
}

// Payload size comes from the vector and not from the header's length field, so packet must be
// exactly one packet, as Framer::next returns it. What matches no branch, or is shorter than a
// header, stays Other with its bytes kept.
ParsedRequest parseRequest(const Bytes& packet) {
    ParsedRequest r;
    r.bytes = packet;
    if (packet.size() < 8) return r;
    const std::uint8_t command = packet[2], sub = packet[3];
    const std::uint8_t* p = packet.data() + 8;
    const std::size_t n = packet.size() - 8;
    if (command == 5 && sub == 0 && n >= 5) {
        r.kind = Request::Connect;
        r.loginValue = getBig(p + 1, 4);
    } else if (command == 5 && sub == 1) {
        r.kind = Request::ConnectConfirm;
    } else if (command == 4 && n >= 1 && p[0] == 0xE4) {
        r.kind = Request::VideoPort;
    } else if (command == 16 && sub == 19) {
        r.kind = Request::Status;
    } else if (command == 16 && sub == 0 && n >= 9) {
        r.kind = Request::StreamOpen;
        r.mode = p[0];
        r.streamNumber = p[1];
        r.dataPort = static_cast<std::uint16_t>(getBig(p + 2, 2));
        char text[16];
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", p[4], p[5], p[6], p[7]);
        r.address = text;
        r.natMarker = p[8];
    } else if (command == 16 && sub == 1 && n >= 2) {
        r.kind = Request::StreamClose;
        r.streamId = static_cast<std::uint16_t>(getBig(p, 2));
    } else if (command == 16 && sub == 2 && n == 12) {
        r.kind = Request::StreamControl;
        r.streamId = static_cast<std::uint16_t>(getBig(p, 2));
        r.command = p[2];
        r.speed = p[3];
        r.startTime = getBig(p + 4, 4);
        r.secondValue = getBig(p + 8, 4);
    } else if (command == 16 && sub == 2 && n == 8) {
        r.kind = Request::Stop;
        r.streamId = static_cast<std::uint16_t>(getBig(p, 2));
        r.command = p[2];
    } else if (command == 16 && sub == 6 && n >= 4) {
        r.kind = Request::StreamSwitch;
        r.streamId = static_cast<std::uint16_t>(getBig(p, 2));
        r.streamNumber = p[2];
        r.mode = p[3];
    }
    return r;
}

void Framer::feed(const std::uint8_t* bytes, std::size_t count) {
    pending_.insert(pending_.end(), bytes, bytes + count);
}

// Returns at most one packet per call, so call it until it returns nothing: one feed may complete
// several. With three stray bytes before an empty packet, at moves to 3, the packet is bytes 3 to
// 10, and 11 bytes are erased.
std::optional<Bytes> Framer::next() {
    std::size_t at = 0;
    std::optional<Bytes> packet;
    while (pending_.size() - at >= 8) {
        if (pending_[at] != 0xFF || pending_[at + 1] != 0xFF) {
            ++at;
            continue;
        }
        const std::uint32_t length = getBig(pending_.data() + at + 4, 4);
        // Checked before waiting for the payload, since a false marker with a huge length would
        // otherwise hold up the stream. It also keeps 8 + length from wrapping in 32 bits.
        if (length > 65536) {
            ++at;
            continue;
        }
        // An incomplete packet stays in pending_ from its marker on, and a later feed completes
        // it.
        if (pending_.size() - at < 8 + length) break;
        packet = Bytes(pending_.begin() + static_cast<std::ptrdiff_t>(at),
                       pending_.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
        at += 8 + length;
        break;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
    return packet;
}

bool isUdpHello(const std::uint8_t* b, std::size_t n) {
    return n == 6 && b[0] == 0xFF && b[1] == 0xFF && b[2] == 0xCC && b[3] == 0xCC && b[4] == 0 && b[5] == 1;
}

// Unlike the UDP hello, which must be exactly 6 bytes, this one may have bytes after its header.
// The size test comes first because getBig reads up to byte 7.
bool isNatHello(const std::uint8_t* b, std::size_t n) {
    return n >= 8 && b[0] == 0xFF && b[1] == 0xFF && b[2] == 16 && b[3] == 22 && getBig(b + 4, 4) == 0;
}

// The answer's command is the hello's 16 plus 100. The four payload bytes after the port stay
// zero.
Bytes natHelloAnswer(std::uint16_t port) {
    Bytes payload(6, 0);
    putBig(payload, 0, port, 2);
    return controlPacket(116, 22, payload);
}

bool isTcpMode(int mode) { return mode != 30 && mode != 11; }
bool isNatMode(int mode) { return mode == 42 || mode == 22 || mode == 52 || mode == 53; }

DataForm formOfMode(int mode) {
    switch (mode) {
        case 11: return DataForm::UdpPlain;
        case 20:
        case 42: return DataForm::TcpRtp;
        case 21:
        case 22: return DataForm::TcpPlain;
        case 50:
        case 52: return DataForm::PullLive;
        case 51:
        case 53: return DataForm::PullPlayback;
        // Mode 30 has no case of its own and arrives here.
        default: return DataForm::UdpRtp;
    }
}

}  // namespace recorder_double
