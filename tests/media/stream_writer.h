// Writes the recorder's stream records byte by byte from their tables, for
// tests that parse them: the 512-byte chunk header and its 52-byte short
// form, text sectors and text blocks, and data packets (plain and
// RTP-wrapped). It shares no code with the parsers, so a layout mistake on
// either side shows. All numbers big-endian.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zt_media {

using Bytes = std::vector<std::uint8_t>;

struct ChunkHeaderFields {
    std::uint32_t seconds = 0;  // since 1960-01-01
    std::uint16_t milliseconds = 0;
    std::uint8_t camera = 0;  // 0 to 31
    bool alarm = false, event = false, activity = false;
    bool text = false, pal = false;
    std::uint8_t byte7Rest = 0;  // bits 5-0 of byte 7, not read by the client
    std::uint32_t watermark = 0;
    std::string cameraTitle;  // at most 16 bytes, NUL-padded
    std::uint32_t mark = 0;
    std::uint32_t recordSpeed = 0;
    std::uint32_t bitRate = 0;
    std::uint32_t videoLossMap = 0;
    std::uint32_t sessionTime = 0;
    bool motion = false;
    std::uint8_t quadCamTitle = 0;  // 0 to 7
    bool audio = false, brantisk = false, viq = false, dual = false;
    std::uint8_t metaSectors = 0;
    std::uint8_t resolution = 0;
    std::uint32_t pts = 0;  // the low 32 bits
    std::array<std::uint8_t, 386> opaque{};
    std::string unitTitle;  // at most 32 bytes
    std::array<std::uint8_t, 32> trailer{};
};

// 512 bytes.
Bytes chunkHeader(const ChunkHeaderFields& fields);
// 52 bytes: the first 52 of the full form, with bytes 48-51 replaced by the
// I-frame's data length when one is given (as I-frame headers carry it).
Bytes shortHeader(const ChunkHeaderFields& fields);
Bytes shortHeader(const ChunkHeaderFields& fields, std::uint32_t iframeLength);

// 12 + N bytes: type, N, seconds, milliseconds, two unread bytes, text.
Bytes textSector(std::uint16_t type, std::uint32_t seconds, std::uint16_t milliseconds, const std::string& text);
// 8 + L bytes: four unread bytes, L, the count, the sectors. count < 0 and
// length < 0 mean the true ones.
Bytes textBlock(const std::vector<Bytes>& sectors, int count = -1, int length = -1);

// A data packet: 0xFF 0xFF, kind, sub-kind, two unread bytes, the sequence
// number, the payload length, the payload; RTP-wrapped with a 12-byte RTP
// header (version 2, the RTP sequence number at bytes 2-3) in front.
Bytes plainPacket(std::uint8_t kind, std::uint8_t subKind, std::uint32_t sequence, const Bytes& payload);
Bytes rtpPacket(std::uint16_t rtpSequence, std::uint8_t kind, std::uint8_t subKind, const Bytes& payload);

void putBig(Bytes& out, std::size_t offset, std::uint64_t value, int size);

}  // namespace zt_media
