// The byte formats of the data channel: the 14-byte data packet header, its
// RTP-wrapped form (12 bytes of RTP in front), the kinds of packet on each
// transport, the two hellos the client sends on the data side, the answer to
// the NAT hello, and the receiver's limits. classifyDatagram and
// classifyTcpPacket only read: they tell the receiver what a packet is and
// where its payload lies, and never read past the bytes they are given.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kt {

enum eStreamType { ST_PLAYBACK = 11, ST_LIVE = 30 };

constexpr std::size_t kPlainHeaderSize = 14;
constexpr std::size_t kRtpHeaderSize = 12;
constexpr std::size_t kRtpWrappedHeaderSize = kRtpHeaderSize + kPlainHeaderSize;
constexpr std::uint8_t kRtpFirstByte = 0x80;

constexpr std::size_t kMaxDatagramSize = 1500;
constexpr std::size_t kMaxTcpReceive = 66048;
constexpr std::uint32_t kMinTcpPayload = 1;
constexpr std::uint32_t kMaxTcpPayload = 200000;
constexpr std::size_t kChunkDataPerChunk = 65536;
constexpr std::size_t kChunkHeaderSize = 512;
constexpr std::size_t kShortHeaderSize = 52;
constexpr std::size_t kTextBlockHeaderSize = 8;

constexpr std::array<std::uint8_t, 6> kUdpHello = {0xFF, 0xFF, 0xCC, 0xCC, 0x00, 0x01};
constexpr std::array<std::uint8_t, 8> kNatDataSocketHello = {0xFF, 0xFF, 0x10, 0x16, 0x00, 0x00, 0x00, 0x00};

enum class PacketKind {
    StartOfChunk,          // payload: the 512-byte chunk header
    StartOfChunkWithData,  // TCP playback: the chunk header, then chunk data
    ChunkData,
    EndOfChunk,    // payload: the 512-byte end-of-chunk header
    Text,          // payload: a whole text block, 8 + L bytes
    IFrameHeader,  // payload: the 52-byte short header
    IFrameData,
    CompleteIFrame,  // TCP playback: the short header, then the frame
    BlockHeader,     // plain sub-kind 0: dropped after the sequence check
    Ignored,         // RTP-wrapped sub-kind 0: dropped without a word
    Unrecognised,
    BadLength,  // TCP: payload length 0 or above 200,000
    Malformed,  // shorter than its own header, or a text block cut short
};

const char* packetKindName(PacketKind kind);

enum class TcpForm { Plain, RtpWrapped };

struct PacketInfo {
    PacketKind kind = PacketKind::Malformed;
    bool rtpWrapped = false;
    // The RTP sequence number (16 bits) or the plain header's (32 bits).
    std::uint32_t sequence = 0;
    // The header's payload length field (on UDP not what decides).
    std::uint32_t announcedLength = 0;
    // For IFrameHeader and CompleteIFrame: bytes 48-51 of the short header.
    std::uint32_t iframeLength = 0;
    // For Text: ST_LIVE on RTP-wrapped packets, ST_PLAYBACK on plain ones.
    eStreamType streamType = ST_PLAYBACK;
    // Why a packet is Malformed; a literal.
    const char* reason = "";

    // The payload span inside the packet given to the classifier. A chunk
    // header or short header that the packet carries only in part is handed
    // on zero-filled to its full size (what a zeroed receive buffer gives):
    // header() then points into this object, and the payload span holds
    // only what follows the header.
    std::size_t payloadOffset = 0;
    std::size_t payloadLength = 0;
    const std::uint8_t* payload(const std::uint8_t* packet) const { return packet + payloadOffset; }

    // For the kinds that carry a chunk or short header: its bytes (full
    // size), and the data that follows it in the packet (TCP kinds 6 and 7).
    const std::uint8_t* header(const std::uint8_t* packet) const {
        return zeroFilled ? filled.data() : packet + payloadOffset;
    }
    std::size_t headerSize = 0;
    bool zeroFilled = false;
    std::array<std::uint8_t, kChunkHeaderSize> filled;
    const std::uint8_t* dataAfterHeader(const std::uint8_t* packet) const {
        return packet + payloadOffset + (zeroFilled ? payloadLength : headerSize);
    }
    std::size_t dataAfterHeaderLength() const { return zeroFilled ? 0 : payloadLength - headerSize; }
};

// One UDP datagram: RTP-wrapped exactly when its first byte is 0x80; the
// payload is the rest of the datagram.
PacketInfo classifyDatagram(const std::uint8_t* bytes, std::size_t length);
// One whole TCP packet (header and payload) as the byte stream is cut by the
// mode's header size; the payload is what the length field announces.
PacketInfo classifyTcpPacket(const std::uint8_t* bytes, std::size_t length, TcpForm form);

// The recorder's answer to the NAT hello: 0xFF 0xFF, command 116,
// sub-command 22, payload length exactly 6, then the port. False, port
// untouched, for anything else.
bool parseNatHelloAnswer(const std::uint8_t* bytes, std::size_t length, std::uint16_t* port);

}  // namespace kt
