/*
 * Cuts a program stream into the pieces that tests feed to a stream engine. Two walks step from
 * start code to start code: one gathers the first pack header and the map, the other lists the PES
 * packets. The chunk cutter slices the raw bytes at fixed distances, without regard to packet
 * borders, and dates each slice from the packet list. The picture cutter uses both walks and
 * copies whole packets behind the prefix. No state is kept between calls.
 */
#include "program_stream_units.h"

#include <algorithm>

namespace zt_media {

namespace {

constexpr std::uint64_t kTicks33 = 1ull << 33;

bool startCodeAt(const Bytes& s, std::size_t at) {
    return at + 4 <= s.size() && s[at] == 0 && s[at + 1] == 0 && s[at + 2] == 1;
}

std::size_t be16(const Bytes& s, std::size_t at) { return std::size_t(s[at]) << 8 | s[at + 1]; }

// The 33-bit time of a PES header's five time bytes.
std::uint64_t timeField(const std::uint8_t* p) {
    // The shifts drop the marker bit at the bottom of bytes 0, 2 and 4, and the mask drops the
    // prefix bits of byte 0. Bytes 21 00 05 BF 21 (hex) give 65536 + 24448 + 16 = 90000 ticks, one
    // second.
    return (std::uint64_t(p[0] >> 1) & 7) << 30 | std::uint64_t(p[1]) << 22 | std::uint64_t(p[2] >> 1) << 15 |
           std::uint64_t(p[3]) << 7 | (p[4] >> 1);
}

// The pack header at the start of the stream and the map behind it.
struct Prefix {
    Bytes packHeader;
    Bytes map;
    std::size_t mapEnd = 0;
};

// Returns at the first map. Without one, mapEnd stays 0 and map empty, though packHeader may still
// be filled.
Prefix prefixOf(const Bytes& s) {
    Prefix p;
    std::size_t at = 0;
    while (startCodeAt(s, at)) {
        const std::uint8_t code = s[at + 3];
        std::size_t length;
        if (code == 0xBA) {
            // The low three bits of byte 13 count the stuffing bytes after the fixed 14, so 0xFA
            // there makes a header of 16 bytes.
            length = 14 + (s[at + 13] & 7);
            if (p.packHeader.empty()) p.packHeader.assign(s.begin() + at, s.begin() + at + length);
        } else {
            length = 6 + be16(s, at + 4);
            if (code == 0xBC) {
                p.map.assign(s.begin() + at, s.begin() + at + length);
                p.mapEnd = at + length;
                return p;
            }
        }
        at += length;
    }
    return p;
}

// Whether the first VOP (00 00 01 B6) within the bytes is intra coded.
bool intraVop(const Bytes& s, std::size_t from, std::size_t to) {
    // The bound leaves room for the byte after the start code, whose top two bits are the coding
    // type, 0 for intra.
    for (std::size_t i = from; i + 4 < to; ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == 0xB6) return (s[i + 4] >> 6) == 0;
    return false;
}

}  // namespace

std::vector<PesPacket> pesPackets(const Bytes& s) {
    std::vector<PesPacket> out;
    std::size_t at = 0;
    while (startCodeAt(s, at)) {
        const std::uint8_t code = s[at + 3];
        if (code == 0xB9) break;  // end of the program stream
        if (code == 0xBA) {
            if (at + 14 > s.size()) break;
            at += 14 + (s[at + 13] & 7);
            continue;
        }
        if (at + 6 > s.size()) break;
        const std::size_t length = 6 + be16(s, at + 4);
        if (code >= 0xBD && code != 0xBE) {
            PesPacket p;
            p.offset = at;
            // A packet cut off by the end of the stream is listed with the bytes that exist, so
            // offset + length stays within the stream for iframeUnits.
            p.length = std::min(length, s.size() - at);
            p.streamId = code;
            // Bits 10 at the top of byte 6 mark the MPEG-2 form of the header, and the top bit of
            // byte 7 says a PTS follows. It fills bytes 9 to 13, hence the 14 bytes required.
            if (at + 14 <= s.size() && (s[at + 6] & 0xC0) == 0x80 && (s[at + 7] & 0x80) != 0) {
                p.hasPts = true;
                p.pts = timeField(&s[at + 9]);
            }
            out.push_back(p);
        }
        at += length;
    }
    return out;
}

ChunkHeaderFields chunkFields(std::uint64_t time, const ChunkOptions& options, std::uint32_t pts) {
    ChunkHeaderFields f;
    f.seconds = static_cast<std::uint32_t>(time / 1000000);
    f.milliseconds = static_cast<std::uint16_t>(time / 1000 % 1000);
    f.pal = options.pal;
    f.audio = options.audio;
    f.bitRate = options.bitRate;
    f.resolution = options.resolution;
    f.recordSpeed = options.recordSpeed;
    f.pts = pts;
    f.cameraTitle = "Camera 1";
    return f;
}

std::vector<Chunk> chunkStream(const Bytes& stream, const ChunkOptions& options) {
    const std::vector<PesPacket> pes = pesPackets(stream);
    std::vector<Chunk> out;
    std::size_t next = 0;  // the first PES not yet placed in a chunk
    bool started = false;
    std::uint64_t pts0 = 0, last = 0, unwrapped = 0;
    for (std::size_t at = 0, index = 0; at < stream.size(); at += options.chunkBytes, ++index) {
        const std::size_t end = std::min(stream.size(), at + options.chunkBytes);
        while (next < pes.size() && pes[next].offset < at) ++next;
        // Packets without a PTS are passed over, and the search ends at the first one that has it.
        // If there is none, unwrapped and last keep the values of the previous chunk.
        for (std::size_t i = next; i < pes.size() && pes[i].offset < end; ++i) {
            if (!pes[i].hasPts) continue;
            const std::uint64_t p = pes[i].pts;
            if (!started) {
                started = true;
                pts0 = unwrapped = p;
            } else {
                // Followed across the roll-over: the nearest of p + k * 2^33.
                std::uint64_t candidate = unwrapped - (unwrapped % kTicks33) + p;
                // With unwrapped at 2^33 - 100 and p = 50, the candidate starts as 50, more than
                // half a turn behind, and becomes 2^33 + 50. The next test undoes a turn too many
                // when a PTS steps back across the roll-over.
                if (candidate + kTicks33 / 2 < unwrapped) candidate += kTicks33;
                if (candidate > unwrapped + kTicks33 / 2) candidate -= kTicks33;
                unwrapped = candidate;
            }
            last = p;
            break;
        }
        // The PTS runs at 90 kHz. A distance of 3003 ticks gives 33366 microseconds, which the
        // truncation below makes 33000.
        std::uint64_t time = options.startTime + (unwrapped - pts0) * 1000000 / 90000;
        if (index >= options.offsetFrom)
            time = static_cast<std::uint64_t>(static_cast<std::int64_t>(time) + options.offset);
        // This comes after the offset, which need not be whole milliseconds, so that c.time equals
        // what the header can express.
        time -= time % 1000;
        const ChunkHeaderFields f = chunkFields(time, options, static_cast<std::uint32_t>(last));
        Chunk c;
        c.header = chunkHeader(f);
        c.end = c.header;
        c.data.assign(stream.begin() + at, stream.begin() + end);
        c.time = time;
        out.push_back(std::move(c));
    }
    return out;
}

std::size_t mapEnd(const Bytes& stream) { return prefixOf(stream).mapEnd; }

std::vector<IFrameUnit> iframeUnits(const Bytes& stream) {
    const Prefix prefix = prefixOf(stream);
    const std::vector<PesPacket> pes = pesPackets(stream);
    std::vector<IFrameUnit> out;
    for (std::size_t i = 0; i < pes.size(); ++i) {
        const PesPacket& p = pes[i];
        // The PTS and the start of the intra picture must lie in the same packet for a unit to
        // begin here.
        if (p.streamId != 0xE0 || !p.hasPts || !intraVop(stream, p.offset, p.offset + p.length)) continue;
        IFrameUnit u;
        u.pts = p.pts;
        u.bytes = prefix.packHeader;
        u.bytes.insert(u.bytes.end(), prefix.map.begin(), prefix.map.end());
        // Other streams' packets in between are left out, while video packets without a PTS
        // continue the picture.
        for (std::size_t j = i; j < pes.size(); ++j) {
            if (pes[j].streamId != 0xE0) continue;
            if (j > i && pes[j].hasPts) break;
            u.bytes.insert(u.bytes.end(), stream.begin() + pes[j].offset,
                           stream.begin() + pes[j].offset + pes[j].length);
        }
        out.push_back(std::move(u));
    }
    return out;
}

}  // namespace zt_media
