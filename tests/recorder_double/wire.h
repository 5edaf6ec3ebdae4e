// The recorder's wire formats as the double speaks them, from its own tables
// of the control protocol (requests read, answers written) and, through
// tests/media/stream_writer.h, of the data packets and chunk headers. None of
// it comes from the stream engine, so a layout mistake on either side shows.
//
// Control packets: FF FF, command, sub-command, the payload length as 32-bit
// big-endian, the payload. Requests the client sends:
//   5/0 connect (5 bytes: 0, login value), 5/1 connect confirm (0),
//   16/19 status (0), 4/0 video port (1: E4), 16/0 stream open (9: mode,
//   stream number, data port, IPv4 address, NAT marker), 16/1 stream close
//   (2: stream id), 16/2 stream control (12: stream id, command, speed, start
//   time, second value) or stop (8: stream id, 2, five zeros), 16/6 stream
//   switch (4: stream id, stream number, mode).
// Answers the recorder sends: 105/0 connect (4: status, 0, 0, device type),
// 116/19 status (8, or 9 with the NAT byte at 8), 104/0 video port (12: E4,
// the port at 10-11), 116/0 stream open (3: status, stream id), 116/1 close
// (3: 1, stream id), 116/2 control and 116/6 switch (7: status, stream id, a
// 32-bit value), 116/22 the data-socket hello's answer (6: port, four bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace recorder_double {

using Bytes = std::vector<std::uint8_t>;

enum class Request {
    Connect,
    ConnectConfirm,
    Status,
    VideoPort,
    StreamOpen,
    StreamClose,
    StreamControl,
    Stop,
    StreamSwitch,
    Other,
};
const char* requestName(Request kind);

// One request as read from the wire, with the fields the double acts on.
struct ParsedRequest {
    Request kind = Request::Other;
    Bytes bytes;  // the whole packet
    std::uint32_t loginValue = 0;
    // Stream open and switch.
    int mode = 0;
    int streamNumber = 0;
    std::uint16_t dataPort = 0;
    std::string address;  // dotted, from the open's four bytes
    int natMarker = 0;
    // Stream control, stop, close and switch.
    std::uint16_t streamId = 0;
    int command = -1;
    int speed = 0;
    std::uint32_t startTime = 0;
    std::uint32_t secondValue = 0;
};

ParsedRequest parseRequest(const Bytes& packet);

// Cuts a byte stream into control packets: bytes before a FF FF marker are
// skipped, as is a header announcing more than 65,536 bytes.
class Framer {
public:
    void feed(const std::uint8_t* bytes, std::size_t count);
    std::optional<Bytes> next();

private:
    Bytes pending_;
};

Bytes controlPacket(std::uint8_t command, std::uint8_t subCommand, const Bytes& payload);
void putBig(Bytes& out, std::size_t offset, std::uint64_t value, int size);
std::uint32_t getBig(const std::uint8_t* bytes, int size);

// The data side's hellos and the NAT hello's answer.
bool isUdpHello(const std::uint8_t* bytes, std::size_t length);
bool isNatHello(const std::uint8_t* bytes, std::size_t length);
Bytes natHelloAnswer(std::uint16_t port);

// The connection modes and what the double sends in each.
enum class DataForm {
    UdpRtp,        // 30: RTP-wrapped datagrams
    UdpPlain,      // 11: plain datagrams
    TcpRtp,        // 20, 42: RTP-wrapped packets back to back
    TcpPlain,      // 21, 22: plain packets, the chunk header and its data in one
    PullLive,      // 50, 52: one I-frame per pull, RTP kind 1 sub-kinds 4 and 5
    PullPlayback,  // 51, 53: one I-frame per pull, plain sub-kind 7
};
DataForm formOfMode(int mode);
bool isTcpMode(int mode);
bool isNatMode(int mode);

}  // namespace recorder_double
