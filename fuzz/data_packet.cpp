// The stream engine's data channel as the receiver reads it: one datagram
// or one whole TCP packet classified (kt::classifyDatagram,
// kt::classifyTcpPacket), the chunk or short header it carries read into a
// kt::OrvHeader, a text block walked sector by sector
// (kt::forEachTextSector), and the answer to the NAT hello
// (kt::parseNatHelloAnswer).
//
// Input: one byte that picks the transport (UDP, TCP plain, TCP
// RTP-wrapped), then the packet, held in a block of its own size.
//
// Oracles: the payload span, the header and the data after it lie inside
// the packet; a header carried in part is the packet's bytes, then zeros;
// on TCP the payload is what the length field announces, 1 to 200,000
// bytes; a text block is its 8 bytes and the length it states; the sectors
// handed on are at most the block's count, each one's text inside the
// block, in order and not overlapping; the NAT answer is taken exactly when
// it has the marker, command 116/22 and length 6, and its port is bytes 8-9.
#include <string.h>

#include <string>
#include <vector>

#include "ChunkHeader.h"
#include "DataPacket.h"
#include "MetaData.h"
#include "fuzz_check.h"

namespace {

uint32_t bigEndian(const uint8_t* p, size_t n) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

bool carriesHeader(kt::PacketKind kind) {
    switch (kind) {
        case kt::PacketKind::StartOfChunk:
        case kt::PacketKind::StartOfChunkWithData:
        case kt::PacketKind::EndOfChunk:
        case kt::PacketKind::IFrameHeader:
        case kt::PacketKind::CompleteIFrame: return true;
        default: return false;
    }
}

void checkHeader(const kt::PacketInfo& info, const uint8_t* packet, size_t length) {
    const bool shortForm = info.kind == kt::PacketKind::IFrameHeader || info.kind == kt::PacketKind::CompleteIFrame;
    const size_t size = shortForm ? kt::kShortHeaderSize : kt::kChunkHeaderSize;
    FUZZ_CHECK(info.headerSize == size, "header of %zu bytes for a %s", info.headerSize, kt::packetKindName(info.kind));
    FUZZ_CHECK(info.zeroFilled == (info.payloadLength < size), "zero fill %d with a payload of %zu bytes",
               info.zeroFilled, info.payloadLength);
    const uint8_t* header = info.header(packet);
    const size_t carried = info.zeroFilled ? info.payloadLength : size;
    FUZZ_CHECK(memcmp(header, info.payload(packet), carried) == 0, "the header is not the packet's bytes");
    for (size_t i = carried; i < size; ++i) FUZZ_CHECK(header[i] == 0, "byte %zu of a filled header is not zero", i);
    const uint8_t* after = info.dataAfterHeader(packet);
    FUZZ_CHECK(after >= packet && after + info.dataAfterHeaderLength() <= packet + length,
               "data after the header outside the packet");
    if (shortForm) FUZZ_CHECK(info.iframeLength == bigEndian(header + 48, 4), "I-frame length");

    // As the receiver hands it on: the short form heads I-frame data.
    const kt::OrvHeader orv(header, info.kind == kt::PacketKind::EndOfChunk, shortForm);
    FUZZ_CHECK(orv.getCameraTitle().size() <= 16 && orv.getUnitTitle().size() <= 32, "titles beyond their fields");
    FUZZ_CHECK(orv.getCamera() == header[6] >> 3 && orv.getRecordSpeed() == bigEndian(header + 32, 4) &&
                   orv.getBitRate() == bigEndian(header + 36, 4) && orv.getMetaSectorCount() == header[49],
               "fields not the header's");
    FUZZ_CHECK(orv.getPTS() == (shortForm ? 0 : bigEndian(header + 58, 4)), "PTS");
    const double rate = orv.getFrameRate();
    FUZZ_CHECK(rate >= 1 && rate <= 30, "frame rate %f", rate);
    FUZZ_CHECK(!orv.bitrateToString().empty(), "no bit-rate text");
}

void checkText(const kt::PacketInfo& info, const uint8_t* packet, size_t length) {
    const uint8_t* block = info.payload(packet);
    FUZZ_CHECK(info.payloadLength == kt::kTextBlockHeaderSize + bigEndian(block + 4, 2),
               "text block of %zu bytes states %u", info.payloadLength, bigEndian(block + 4, 2));
    FUZZ_CHECK(info.payloadOffset + info.payloadLength <= length, "text block past the packet");
    const unsigned count = bigEndian(block + 6, 2);
    size_t offset = kt::kTextBlockHeaderSize;
    std::vector<kt::OrvMetaSector*> sectors;
    const int handed =
        kt::forEachTextSector(block, info.payloadLength, [&](kt::OrvMetaSector* sector) { sectors.push_back(sector); });
    FUZZ_CHECK(handed >= 0 && static_cast<size_t>(handed) == sectors.size() && sectors.size() <= count,
               "%d sectors answered, %zu handed, the block counts %u", handed, sectors.size(), count);
    for (kt::OrvMetaSector* sector : sectors) {
        FUZZ_CHECK(sector->valid(), "a sector handed on that is not valid");
        // Each sector follows the one before: type 84, its text length.
        FUZZ_CHECK(offset + kt::OrvMetaSector::kHeadSize <= info.payloadLength, "a sector head past the block");
        const uint8_t* at = block + offset;
        FUZZ_CHECK(bigEndian(at, 2) == kt::OrvMetaSector::kTextType, "a sector handed on that is not text");
        const size_t textLength = bigEndian(at + 2, 2);
        FUZZ_CHECK(offset + kt::OrvMetaSector::kHeadSize + textLength <= info.payloadLength,
                   "a sector's text past the block");
        const std::string text = sector->getText();
        FUZZ_CHECK(
            text.size() <= textLength && memcmp(text.data(), at + kt::OrvMetaSector::kHeadSize, text.size()) == 0,
            "a sector's text is not its bytes");
        FUZZ_CHECK(sector->getTimestamp() == (uint64_t{bigEndian(at + 4, 4)} * 1000 + bigEndian(at + 8, 2)) * 1000,
                   "a sector's time");
        offset += kt::OrvMetaSector::kHeadSize + textLength;
        delete sector;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kt::kMaxTcpReceive + 64) return 0;
    const unsigned transport = data[0] % 3;
    // In a block of its own, so that a read past the packet is seen.
    const std::vector<uint8_t> bytes(data + 1, data + size);
    const uint8_t* packet = bytes.empty() ? nullptr : bytes.data();
    const size_t length = bytes.size();
    if (transport == 0 && length > kt::kMaxDatagramSize) return 0;

    const kt::PacketInfo info =
        transport == 0
            ? kt::classifyDatagram(packet, length)
            : kt::classifyTcpPacket(packet, length, transport == 1 ? kt::TcpForm::Plain : kt::TcpForm::RtpWrapped);
    if (info.kind == kt::PacketKind::Malformed) {
        FUZZ_CHECK(info.reason && *info.reason, "malformed without a reason");
    } else if (info.kind != kt::PacketKind::BadLength) {
        FUZZ_CHECK(info.payloadOffset + info.payloadLength <= length, "payload %zu+%zu past a packet of %zu",
                   info.payloadOffset, info.payloadLength, length);
        FUZZ_CHECK(info.rtpWrapped == (transport == 2 || (transport == 0 && packet[0] == kt::kRtpFirstByte)),
                   "RTP form");
        FUZZ_CHECK(info.payloadOffset == (info.rtpWrapped ? kt::kRtpWrappedHeaderSize : kt::kPlainHeaderSize),
                   "payload at %zu", info.payloadOffset);
        if (transport != 0 && info.kind != kt::PacketKind::Text) {
            FUZZ_CHECK(info.payloadLength == info.announcedLength && info.announcedLength >= kt::kMinTcpPayload &&
                           info.announcedLength <= kt::kMaxTcpPayload,
                       "TCP payload %zu, announced %u", info.payloadLength, info.announcedLength);
        }
        if (carriesHeader(info.kind)) checkHeader(info, packet, length);
        if (info.kind == kt::PacketKind::Text) checkText(info, packet, length);
    } else {
        FUZZ_CHECK(
            transport != 0 && (info.announcedLength < kt::kMinTcpPayload || info.announcedLength > kt::kMaxTcpPayload),
            "bad length %u", info.announcedLength);
    }

    uint16_t port = 0;
    const bool nat = kt::parseNatHelloAnswer(packet, length, &port);
    const bool expected = length >= 14 && packet[0] == 0xFF && packet[1] == 0xFF && packet[2] == 116 &&
                          packet[3] == 22 && bigEndian(packet + 4, 4) == 6;
    FUZZ_CHECK(nat == expected, "NAT hello answer taken %d", nat);
    if (nat) FUZZ_CHECK(port == bigEndian(packet + 8, 2), "NAT port %u", port);
    return 0;
}
