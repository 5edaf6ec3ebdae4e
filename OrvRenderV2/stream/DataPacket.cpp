/*
 * Tells what a data channel packet is from its header bytes and keeps no state between calls. Each
 * classifier settles the plain or RTP-wrapped layout, checks that the header fits, reads sequence
 * and length, and looks up the kind and sub-kind bytes in the table for that transport and layout.
 * finish then settles the header copy and the text length. The result holds offsets, not pointers,
 * so its accessors need the same packet bytes again.
 */
#include "DataPacket.h"

#include <cstring>

#include "Timestamp.h"

namespace kt {

namespace {

// Lies outside 0 to 255, so no kind byte can equal it; KindRow::kind is an int for that reason.
constexpr int kAny = -1;

struct KindRow {
    int kind;  // kAny: the kind byte is not examined
    std::uint8_t subKind;
    PacketKind meaning;
};

// The four tables, in the order the receiver tries them.
constexpr KindRow kUdpRtpRows[] = {
    {kAny, 8, PacketKind::StartOfChunk}, {1, 2, PacketKind::ChunkData},
    {1, 9, PacketKind::EndOfChunk},      {1, 3, PacketKind::Text},
    {kAny, 0, PacketKind::Ignored},
};
// Kinds matter here: (0, 2) is chunk data and (1, 2) is Unrecognised, while the RTP rows for UDP
// have it the other way round.
constexpr KindRow kUdpPlainRows[] = {
    {kAny, 1, PacketKind::StartOfChunk}, {kAny, 0, PacketKind::BlockHeader}, {0, 2, PacketKind::ChunkData},
    {0, 4, PacketKind::IFrameHeader},    {0, 5, PacketKind::IFrameData},     {0, 3, PacketKind::Text},
};
// Chunk data and I-frame data have no rows of their own: they follow the header inside sub-kinds 6
// and 7 and are reached through dataAfterHeader.
constexpr KindRow kTcpPlainRows[] = {
    {kAny, 6, PacketKind::StartOfChunkWithData},
    {0, 7, PacketKind::CompleteIFrame},
    {kAny, 0, PacketKind::BlockHeader},
    {0, 3, PacketKind::Text},
};
// Sub-kind 0 has no row here, so it comes out as Unrecognised, not Ignored as on UDP.
constexpr KindRow kTcpRtpRows[] = {
    {kAny, 8, PacketKind::StartOfChunk}, {kAny, 9, PacketKind::EndOfChunk}, {kAny, 2, PacketKind::ChunkData},
    {kAny, 3, PacketKind::Text},         {1, 4, PacketKind::IFrameHeader},  {1, 5, PacketKind::IFrameData},
};

// The first matching row wins. No table lists a sub-kind twice, so row order does not affect the
// result today; a kAny row placed before a specific one for the same sub-kind would hide it.
template <std::size_t N>
PacketKind lookUp(const KindRow (&rows)[N], std::uint8_t kind, std::uint8_t subKind) {
    for (const KindRow& row : rows)
        if (row.subKind == subKind && (row.kind == kAny || row.kind == kind)) return row.meaning;
    return PacketKind::Unrecognised;
}

// Starts from a fresh PacketInfo, so sequence, stream type and payload span are back at their
// defaults. Only the pointer to the reason is kept, hence the need for a literal.
PacketInfo malformed(const char* reason) {
    PacketInfo info;
    info.kind = PacketKind::Malformed;
    info.reason = reason;
    return info;
}

// 0 means that the kind carries no chunk or short header and finish makes no copy.
std::size_t headerSizeOf(PacketKind kind) {
    switch (kind) {
        case PacketKind::StartOfChunk:
        case PacketKind::StartOfChunkWithData:
        case PacketKind::EndOfChunk: return kChunkHeaderSize;
        case PacketKind::IFrameHeader:
        case PacketKind::CompleteIFrame: return kShortHeaderSize;
        default: return 0;
    }
}

// Payload span known: settles the header copy and the text block.
void finish(PacketInfo& info, const std::uint8_t* packet) {
    const std::uint8_t* payload = packet + info.payloadOffset;
    info.headerSize = headerSizeOf(info.kind);
    if (info.headerSize != 0) {
        if (info.payloadLength < info.headerSize) {
            // A start of chunk with 500 payload bytes gets those 500 and 12 zeros. Clearing comes
            // first because `filled` has no initial value.
            info.zeroFilled = true;
            info.filled.fill(0);
            std::memcpy(info.filled.data(), payload, info.payloadLength);
        }
        // Read through header(), after the copy: a short header cut at 40 bytes then gives 0 from
        // the zeros instead of reading beyond the packet. The value is not compared with the bytes
        // present.
        if (info.headerSize == kShortHeaderSize) info.iframeLength = ReadBigEndian(info.header(packet), 48, 4);
    }
    if (info.kind == PacketKind::Text) {
        // Must precede the length read below, which needs bytes 4 and 5 of the block.
        if (info.payloadLength < kTextBlockHeaderSize) {
            info = malformed("text block shorter than its 8-byte header");
            return;
        }
        const std::size_t block = kTextBlockHeaderSize + ReadBigEndian(payload, 4, 2);
        if (info.payloadLength < block) {
            info = malformed("text block shorter than its announced length");
            return;
        }
        // Trims what follows the block: with an announced length of 100, a payload of 120 bytes
        // becomes 108.
        info.payloadLength = block;
    }
}

bool hasMarker(const std::uint8_t* header) { return header[0] == 0xFF && header[1] == 0xFF; }

}  // namespace

// The switch has no default, so a value outside the enumerators falls through to "unknown".
const char* packetKindName(PacketKind kind) {
    switch (kind) {
        case PacketKind::StartOfChunk: return "start of chunk";
        case PacketKind::StartOfChunkWithData: return "start of chunk with data";
        case PacketKind::ChunkData: return "chunk data";
        case PacketKind::EndOfChunk: return "end of chunk";
        case PacketKind::Text: return "text";
        case PacketKind::IFrameHeader: return "I-frame header";
        case PacketKind::IFrameData: return "I-frame data";
        case PacketKind::CompleteIFrame: return "complete I-frame";
        case PacketKind::BlockHeader: return "block header";
        case PacketKind::Ignored: return "ignored";
        case PacketKind::Unrecognised: return "unrecognised";
        case PacketKind::BadLength: return "bad length";
        case PacketKind::Malformed: return "malformed";
    }
    return "unknown";
}

PacketInfo classifyDatagram(const std::uint8_t* bytes, std::size_t length) {
    if (bytes == nullptr || length == 0) return malformed("empty datagram");
    // A plain header begins with 0xFF, so this one byte separates the two forms.
    const bool rtp = bytes[0] == kRtpFirstByte;
    const std::size_t headerSize = rtp ? kRtpWrappedHeaderSize : kPlainHeaderSize;
    if (length < headerSize)
        return malformed(rtp ? "datagram shorter than the RTP and data headers"
                             : "datagram shorter than the data header");

    PacketInfo info;
    info.rtpWrapped = rtp;
    info.streamType = rtp ? ST_LIVE : ST_PLAYBACK;
    const std::uint8_t* inner = rtp ? bytes + kRtpHeaderSize : bytes;
    // The RTP form takes its 16-bit sequence from the RTP header in front; the plain form has 32
    // bits at bytes 6 to 9 of its own header.
    info.sequence = rtp ? ReadBigEndian(bytes, 2, 2) : ReadBigEndian(bytes, 6, 4);
    info.announcedLength = ReadBigEndian(inner, 10, 4);
    info.payloadOffset = headerSize;
    // Comes from the datagram's real size; announcedLength is only reported. Both are set before
    // the marker test, so an Unrecognised datagram still carries its sequence and span.
    info.payloadLength = length - headerSize;
    if (!hasMarker(inner)) {
        info.kind = PacketKind::Unrecognised;
        return info;
    }
    info.kind = rtp ? lookUp(kUdpRtpRows, inner[2], inner[3]) : lookUp(kUdpPlainRows, inner[2], inner[3]);
    finish(info, bytes);
    return info;
}

PacketInfo classifyTcpPacket(const std::uint8_t* bytes, std::size_t length, TcpForm form) {
    const bool rtp = form == TcpForm::RtpWrapped;
    const std::size_t headerSize = rtp ? kRtpWrappedHeaderSize : kPlainHeaderSize;
    if (bytes == nullptr || length < headerSize)
        return malformed(rtp ? "packet shorter than the RTP and data headers" : "packet shorter than the data header");

    PacketInfo info;
    info.rtpWrapped = rtp;
    info.streamType = rtp ? ST_LIVE : ST_PLAYBACK;
    const std::uint8_t* inner = rtp ? bytes + kRtpHeaderSize : bytes;
    info.sequence = rtp ? ReadBigEndian(bytes, 2, 2) : ReadBigEndian(bytes, 6, 4);
    info.announcedLength = ReadBigEndian(inner, 10, 4);
    // Tested before the marker, so a length out of range gives BadLength whatever the first bytes
    // are, with the payload span left at 0.
    if (info.announcedLength < kMinTcpPayload || info.announcedLength > kMaxTcpPayload) {
        info.kind = PacketKind::BadLength;
        return info;
    }
    // The subtraction cannot wrap, as length was found to be at least headerSize above.
    if (length - headerSize < info.announcedLength) {
        info = malformed("packet shorter than its announced payload");
        return info;
    }
    info.payloadOffset = headerSize;
    // Bytes beyond the announced payload stay outside the span: a plain packet of 300 bytes
    // announcing 200 leaves 86 unused.
    info.payloadLength = info.announcedLength;
    // Each whole packet is told by its first byte: one that does not match
    // the mode's form is nothing the receiver knows.
    if (rtp != (bytes[0] == kRtpFirstByte) || !hasMarker(inner)) {
        info.kind = PacketKind::Unrecognised;
        return info;
    }
    info.kind = rtp ? lookUp(kTcpRtpRows, inner[2], inner[3]) : lookUp(kTcpPlainRows, inner[2], inner[3]);
    finish(info, bytes);
    return info;
}

// The 14 bytes are an 8-byte header and a 6-byte payload; a longer input passes and its rest is
// not examined. The port is the first two payload bytes, so 0x16 0xE2 gives 5858. A null port only
// tests the answer.
bool parseNatHelloAnswer(const std::uint8_t* bytes, std::size_t length, std::uint16_t* port) {
    if (bytes == nullptr || length < 14) return false;
    if (!hasMarker(bytes) || bytes[2] != 116 || bytes[3] != 22) return false;
    if (ReadBigEndian(bytes, 4, 4) != 6) return false;
    if (port != nullptr) *port = static_cast<std::uint16_t>(ReadBigEndian(bytes, 8, 2));
    return true;
}

}  // namespace kt
