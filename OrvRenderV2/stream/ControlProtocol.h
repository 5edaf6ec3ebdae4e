// The recorder's control protocol: the one definition of its packets, shared
// by the stream engine's connection and the browser viewing control's own
// client. Requests and answers travel on one TCP connection to the
// recorder's control port as packets of an 8-byte header (0xFF 0xFF,
// command, sub-command, payload length as 32-bit big-endian) and a payload.
// Every multi-byte field is big-endian.
//
// The login value of the connect request is an unsalted sum of powers of the
// password's characters, sent in clear: it is what the recorder checks, so
// it stays. Neither the password nor the value may be written to a trace.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace ctlproto {

inline constexpr std::uint8_t kMarker = 0xFF;
inline constexpr std::size_t kHeaderSize = 8;
// The longest payload a reader accepts; a larger length is garbage.
inline constexpr std::uint32_t kMaxPayloadLength = 65536;

struct ControlPacketHeader {
    std::uint8_t marker[2];  // 0xFF 0xFF
    std::uint8_t command;
    std::uint8_t subCommand;
    std::uint8_t payloadLength[4];  // big-endian
};
static_assert(sizeof(ControlPacketHeader) == kHeaderSize);

enum ControlCommand : std::uint8_t {
    CMD_VIDEO_PORT = 4,
    CMD_CONNECT = 5,
    CMD_STREAM = 16,
    RSP_GENERIC = 102,
    RSP_VIDEO_PORT = 104,
    RSP_CONNECT = 105,
    RSP_STREAM = 116,
};

enum ControlSubCommand : std::uint8_t {
    SUB_STREAM_OPEN = 0,
    SUB_STREAM_CLOSE = 1,
    SUB_STREAM_CONTROL = 2,
    SUB_STREAM_SWITCH = 6,
    SUB_STATUS = 19,
    SUB_DATA_SOCKET = 22,  // on the data socket only
    SUB_CONNECT = 0,
    SUB_CONNECT_CONFIRM = 1,
};

enum ConnectionMode : std::uint8_t {
    MODE_LIVE_UDP = 30,
    MODE_PLAYBACK_UDP = 11,
    MODE_LIVE_TCP = 20,
    MODE_PLAYBACK_TCP = 21,
    MODE_LIVE_NAT = 42,
    MODE_PLAYBACK_NAT = 22,
    MODE_LIVE_PULL = 50,
    MODE_PLAYBACK_PULL = 51,
    MODE_LIVE_PULL_NAT = 52,
    MODE_PLAYBACK_PULL_NAT = 53,
};

enum StreamCommand : std::uint8_t {
    SC_PLAY = 0,
    SC_REWIND = 1,
    SC_STOP = 2,
    SC_PAUSE = 3,
    SC_PULL_FORWARD = 4,
    SC_PULL_BACKWARD = 5,
    SC_UNPAUSE = 6,
};

// The marker byte of a video port request and of its answer.
inline constexpr std::uint8_t kVideoPortMarker = 0xE4;
// Connect answer statuses.
inline constexpr std::uint8_t kConnectAccepted = 1;
// Device types that answer a video port request; the others are not asked.
inline bool DeviceTypeAsksVideoPort(unsigned deviceType) {
    return deviceType == 133 || deviceType == 135 || deviceType == 137 || deviceType == 144;
}
// The stream number of a stream open when the host asked for none.
inline std::uint8_t DefaultStreamNumber(unsigned deviceType) { return deviceType == 129 ? 4 : 0; }

// The mode a NAT-operated recorder is opened with: the TCP and pull modes
// travel through NAT; the others stay.
inline std::uint8_t NatMode(std::uint8_t mode) {
    switch (mode) {
        case MODE_LIVE_TCP:
        case MODE_LIVE_NAT: return MODE_LIVE_NAT;
        case MODE_PLAYBACK_TCP:
        case MODE_PLAYBACK_NAT: return MODE_PLAYBACK_NAT;
        case MODE_LIVE_PULL:
        case MODE_LIVE_PULL_NAT: return MODE_LIVE_PULL_NAT;
        case MODE_PLAYBACK_PULL:
        case MODE_PLAYBACK_PULL_NAT: return MODE_PLAYBACK_PULL_NAT;
        default: return mode;
    }
}
// Whether the data of a mode travels through NAT.
inline bool IsNatMode(std::uint8_t mode) {
    return mode == MODE_LIVE_NAT || mode == MODE_PLAYBACK_NAT || mode == MODE_LIVE_PULL_NAT ||
           mode == MODE_PLAYBACK_PULL_NAT;
}

// ---- login value ----------------------------------------------------------

// 0 unless the password has exactly 3 or 4 characters. Otherwise the sum,
// wrapping in 32 bits, of the low 32 bits of c^i for the character c at
// 1-based position i, each power by square-and-multiply from the lowest bit
// of i with every product rounded to float.
inline std::uint32_t ComputeLoginValue(const std::u16string& password) {
    if (password.size() != 3 && password.size() != 4) return 0;
    std::uint32_t sum = 0;
    for (std::size_t k = 0; k < password.size(); ++k) {
        unsigned i = static_cast<unsigned>(k + 1);
        float r = 1.0f;
        float b = static_cast<float>(password[k]);
        while (i != 0) {
            if (i & 1u) r = r * b;
            i >>= 1;
            if (i != 0) b = b * b;
        }
        // A float of 2^55 or more is a multiple of 2^32 (its low word 0), so
        // leaving those out keeps the sum and avoids an out-of-range cast.
        if (r < 36028797018963968.0f) sum += static_cast<std::uint32_t>(static_cast<std::int64_t>(r));
    }
    return sum;
}

// ---- requests -------------------------------------------------------------

// One request packet: header and payload, at most 20 bytes.
struct Request {
    std::array<std::uint8_t, 20> bytes{};
    std::size_t size = 0;
    const std::uint8_t* data() const { return bytes.data(); }
};

namespace detail {
inline void put16(std::uint8_t* p, unsigned v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
inline void put32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}
inline Request start(std::uint8_t command, std::uint8_t subCommand, std::uint32_t payloadLength) {
    Request r;
    r.bytes[0] = kMarker;
    r.bytes[1] = kMarker;
    r.bytes[2] = command;
    r.bytes[3] = subCommand;
    put32(&r.bytes[4], payloadLength);
    r.size = kHeaderSize + payloadLength;
    return r;
}
}  // namespace detail

inline Request BuildConnectRequest(std::uint32_t loginValue) {
    Request r = detail::start(CMD_CONNECT, SUB_CONNECT, 5);
    r.bytes[8] = 0;
    detail::put32(&r.bytes[9], loginValue);
    return r;
}

inline Request BuildStatusRequest() { return detail::start(CMD_STREAM, SUB_STATUS, 0); }

inline Request BuildVideoPortRequest() {
    Request r = detail::start(CMD_VIDEO_PORT, 0, 1);
    r.bytes[8] = kVideoPortMarker;
    return r;
}

// address: the client's IPv4 address, one byte per number of its dotted
// text, in text order. natMarker: 0 while the connection uses NAT, 2 when not.
inline Request BuildStreamOpenRequest(std::uint8_t mode, std::uint8_t streamNumber, std::uint16_t dataPort,
                                      const std::uint8_t address[4], std::uint8_t natMarker) {
    Request r = detail::start(CMD_STREAM, SUB_STREAM_OPEN, 9);
    r.bytes[8] = mode;
    r.bytes[9] = streamNumber;
    detail::put16(&r.bytes[10], dataPort);
    for (int i = 0; i < 4; ++i) r.bytes[12 + i] = address[i];
    r.bytes[16] = natMarker;
    return r;
}

inline Request BuildStreamCloseRequest(std::uint16_t streamId) {
    Request r = detail::start(CMD_STREAM, SUB_STREAM_CLOSE, 2);
    detail::put16(&r.bytes[8], streamId);
    return r;
}

// startTime: seconds since 1960-01-01 in the recorder's clock, 0 for none;
// secondValue likewise 0 for none.
inline Request BuildStreamControlRequest(std::uint16_t streamId, std::uint8_t command, std::uint8_t speed,
                                         std::uint32_t startTime, std::uint32_t secondValue) {
    Request r = detail::start(CMD_STREAM, SUB_STREAM_CONTROL, 12);
    detail::put16(&r.bytes[8], streamId);
    r.bytes[10] = command;
    r.bytes[11] = speed;
    detail::put32(&r.bytes[12], startTime);
    detail::put32(&r.bytes[16], secondValue);
    return r;
}

inline Request BuildStopRequest(std::uint16_t streamId) {
    Request r = detail::start(CMD_STREAM, SUB_STREAM_CONTROL, 8);
    detail::put16(&r.bytes[8], streamId);
    r.bytes[10] = SC_STOP;
    return r;
}

inline Request BuildStreamSwitchRequest(std::uint16_t streamId, std::uint8_t streamNumber, std::uint8_t mode) {
    Request r = detail::start(CMD_STREAM, SUB_STREAM_SWITCH, 4);
    detail::put16(&r.bytes[8], streamId);
    r.bytes[10] = streamNumber;
    r.bytes[11] = mode;
    return r;
}

inline Request BuildConnectConfirmRequest() { return detail::start(CMD_CONNECT, SUB_CONNECT_CONFIRM, 0); }

// ---- answers --------------------------------------------------------------

// The payload length of a header (at least kHeaderSize bytes).
inline std::uint32_t PayloadLength(const std::uint8_t* header) {
    return (static_cast<std::uint32_t>(header[4]) << 24) | (static_cast<std::uint32_t>(header[5]) << 16) |
           (static_cast<std::uint32_t>(header[6]) << 8) | header[7];
}

// One whole packet (header and payload) as the reader cut it.
struct Packet {
    const std::uint8_t* bytes;
    std::size_t size;  // kHeaderSize + payloadLength()

    std::uint8_t command() const { return bytes[2]; }
    std::uint8_t subCommand() const { return bytes[3]; }
    std::uint32_t payloadLength() const { return static_cast<std::uint32_t>(size - kHeaderSize); }
    const std::uint8_t* payload() const { return bytes + kHeaderSize; }
};

// The payload each answer needs for the fields the client reads; a shorter
// answer is ignored.
inline constexpr std::uint32_t kVideoPortAnswerLength = 12;       // [0] 0xE4, [10..11] port
inline constexpr std::uint32_t kConnectAnswerLength = 4;          // [0] status, [3] device type
inline constexpr std::uint32_t kStreamOpenAnswerLength = 3;       // [0] status, [1..2] stream id
inline constexpr std::uint32_t kStreamControlAnswerLength = 7;    // [0] status, [3..6] value (control, switch)
inline constexpr std::uint32_t kStatusAnswerNatLength = 9;        // [8] asks for NAT
inline constexpr std::uint32_t kConnectNotificationLength = 100;  // 105/1: packet byte 107

struct VideoPortAnswer {
    bool marked;  // payload[0] is 0xE4
    std::uint16_t port;
};
inline VideoPortAnswer ReadVideoPortAnswer(const Packet& p) {
    const std::uint8_t* d = p.payload();
    return {d[0] == kVideoPortMarker, static_cast<std::uint16_t>((d[10] << 8) | d[11])};
}

struct ConnectAnswer {
    std::uint8_t status;
    std::uint8_t deviceType;
};
inline ConnectAnswer ReadConnectAnswer(const Packet& p) { return {p.payload()[0], p.payload()[3]}; }

// 105/1: the byte the browser viewing control's client passes on.
inline std::uint8_t ReadConnectNotification(const Packet& p) { return p.payload()[99]; }

struct StreamOpenAnswer {
    std::uint8_t status;
    std::uint16_t streamId;
};
inline StreamOpenAnswer ReadStreamOpenAnswer(const Packet& p) {
    const std::uint8_t* d = p.payload();
    return {d[0], static_cast<std::uint16_t>((d[1] << 8) | d[2])};
}

// 116/2 and 116/6.
struct StreamControlAnswer {
    std::uint8_t status;
    std::uint32_t value;
};
inline StreamControlAnswer ReadStreamControlAnswer(const Packet& p) {
    const std::uint8_t* d = p.payload();
    return {d[0], (static_cast<std::uint32_t>(d[3]) << 24) | (static_cast<std::uint32_t>(d[4]) << 16) |
                      (static_cast<std::uint32_t>(d[5]) << 8) | d[6]};
}

// 116/19: a payload of 9 bytes or more with payload[8] non-zero.
inline bool StatusAnswerAsksNat(const Packet& p) {
    return p.payloadLength() >= kStatusAnswerNatLength && p.payload()[8] != 0;
}

}  // namespace ctlproto
