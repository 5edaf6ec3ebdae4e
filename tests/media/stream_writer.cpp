/*
 * Builds each record as a byte vector, mostly by filling a zeroed buffer at fixed offsets through
 * one big-endian writer. The larger forms are made from the smaller: the short header is cut from
 * the full one, and the RTP form wraps a complete plain packet. Bytes that no field covers stay
 * zero, and some that readers skip get conspicuous values instead.
 */
#include "stream_writer.h"

#include <algorithm>
#include <cstring>

namespace zt_media {

// Overwrites bytes in place and never grows the vector, so offset + size must fit within it.
// Higher bits are dropped: 0x12345 written with size 2 gives 23 45 (hex).
void putBig(Bytes& out, std::size_t offset, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) out[offset + i] = static_cast<std::uint8_t>(value >> (8 * (size - 1 - i)));
}

namespace {

// Text longer than the room is cut. Text that fills it exactly has no NUL behind it.
void putText(Bytes& out, std::size_t offset, const std::string& text, std::size_t room) {
    std::memcpy(out.data() + offset, text.data(), std::min(room, text.size()));
}

}  // namespace

Bytes chunkHeader(const ChunkHeaderFields& f) {
    Bytes out(512, 0);
    putBig(out, 0, f.seconds, 4);
    putBig(out, 4, f.milliseconds, 2);
    // The camera number takes bits 7 to 3: camera 5 with only event set gives 40 + 2 = 0x2A.
    out[6] =
        static_cast<std::uint8_t>((f.camera & 31) << 3 | (f.alarm ? 4 : 0) | (f.event ? 2 : 0) | (f.activity ? 1 : 0));
    out[7] = static_cast<std::uint8_t>((f.text ? 0x80 : 0) | (f.pal ? 0x40 : 0) | (f.byte7Rest & 0x3F));
    putBig(out, 8, f.watermark, 4);
    putText(out, 12, f.cameraTitle, 16);
    putBig(out, 28, f.mark, 4);
    putBig(out, 32, f.recordSpeed, 4);
    putBig(out, 36, f.bitRate, 4);
    putBig(out, 40, f.videoLossMap, 4);
    putBig(out, 44, f.sessionTime, 4);
    // The quad title number sits in bits 6 to 4, so 3 together with audio alone gives 0x38.
    out[48] = static_cast<std::uint8_t>((f.motion ? 0x80 : 0) | (f.quadCamTitle & 7) << 4 | (f.audio ? 8 : 0) |
                                        (f.brantisk ? 4 : 0) | (f.viq ? 2 : 0) | (f.dual ? 1 : 0));
    out[49] = f.metaSectors;
    out[50] = f.resolution;
    putBig(out, 58, f.pts, 4);
    // The 386 opaque bytes run from 62 to 447 and end exactly where the unit title starts. The
    // trailer likewise fills 480 to 511.
    std::copy(f.opaque.begin(), f.opaque.end(), out.begin() + 62);
    putText(out, 448, f.unitTitle, 32);
    std::copy(f.trailer.begin(), f.trailer.end(), out.begin() + 480);
    return out;
}

Bytes shortHeader(const ChunkHeaderFields& fields) {
    Bytes full = chunkHeader(fields);
    return Bytes(full.begin(), full.begin() + 52);
}

Bytes shortHeader(const ChunkHeaderFields& fields, std::uint32_t iframeLength) {
    Bytes out = shortHeader(fields);
    // The length takes the place of the flag byte, metaSectors and resolution, so those fields are
    // lost in this form.
    putBig(out, 48, iframeLength, 4);
    return out;
}

Bytes textSector(std::uint16_t type, std::uint32_t seconds, std::uint16_t milliseconds, const std::string& text) {
    Bytes out(12 + text.size(), 0);
    putBig(out, 0, type, 2);
    putBig(out, 2, text.size(), 2);
    putBig(out, 4, seconds, 4);
    putBig(out, 8, milliseconds, 2);
    out[10] = 0xA5;  // not read
    out[11] = 0x5A;
    std::memcpy(out.data() + 12, text.data(), text.size());
    return out;
}

Bytes textBlock(const std::vector<Bytes>& sectors, int count, int length) {
    Bytes body;
    for (const Bytes& s : sectors) body.insert(body.end(), s.begin(), s.end());
    Bytes out(8, 0);
    out[0] = 0xDE;  // not read
    out[3] = 0xEF;
    // A given length or count is written as it is while the body stays whole, which lets a test
    // make a block whose header disagrees with its contents.
    putBig(out, 4, length < 0 ? body.size() : static_cast<std::size_t>(length), 2);
    putBig(out, 6, count < 0 ? sectors.size() : static_cast<std::size_t>(count), 2);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes plainPacket(std::uint8_t kind, std::uint8_t subKind, std::uint32_t sequence, const Bytes& payload) {
    Bytes out(14, 0);
    out[0] = out[1] = 0xFF;
    out[2] = kind;
    out[3] = subKind;
    out[4] = 0x12;  // not read
    out[5] = 0x34;
    putBig(out, 6, sequence, 4);
    // Counts the payload alone, without these 14 bytes.
    putBig(out, 10, payload.size(), 4);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes rtpPacket(std::uint16_t rtpSequence, std::uint8_t kind, std::uint8_t subKind, const Bytes& payload) {
    Bytes out(12, 0);
    out[0] = 0x80;
    out[1] = 0x60;
    putBig(out, 2, rtpSequence, 2);
    putBig(out, 4, 0x01020304, 4);  // timestamp
    putBig(out, 8, 0xCAFEF00D, 4);  // source
    // The inner sequence number is not read on the RTP form: a different
    // value shows which one a parser took.
    const Bytes inner = plainPacket(kind, subKind, 0x7777u, payload);
    out.insert(out.end(), inner.begin(), inner.end());
    return out;
}

}  // namespace zt_media
