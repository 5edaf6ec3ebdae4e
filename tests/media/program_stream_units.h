// Program streams cut the ways the recorder delivers them, for the tests of
// the stream engine: into chunks (a start-of-chunk header, 65,536 bytes of
// chunk data, an end-of-chunk header), and into the units that complete
// frame writes carry (a pack header, the map, and the PES packets of one
// I-picture). The PES walk here is its own: it shares nothing with the
// parser under test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "stream_writer.h"

namespace zt_media {

// One PES packet of a program stream: where it lies and what it says.
struct PesPacket {
    std::size_t offset = 0;  // of its 00 00 01
    std::size_t length = 0;  // 6 + its length field
    std::uint8_t streamId = 0;
    bool hasPts = false;
    std::uint64_t pts = 0;  // 33 bits
};

// Every PES packet (stream ids 0xBD and above except the map, 0xBC, and the
// padding, 0xBE) in the order of the stream; pack and system headers are
// stepped over. Stops at the first byte that is no start code where one
// must be.
std::vector<PesPacket> pesPackets(const Bytes& stream);

struct ChunkOptions {
    std::uint64_t startTime = 0;  // T0, microseconds since 1960, whole milliseconds
    bool pal = true;
    bool audio = true;
    std::uint32_t bitRate = 0;
    std::uint8_t resolution = 0;
    std::uint32_t recordSpeed = 0;
    std::size_t chunkBytes = 65536;
    // From chunk `offsetFrom` on, every header's time is moved by this much
    // (drift between the recorder's clock and its PTS).
    std::int64_t offset = 0;
    std::size_t offsetFrom = 0;
};

struct Chunk {
    Bytes header;            // 512 bytes
    Bytes data;              // chunkBytes, the last one shorter
    Bytes end;               // 512 bytes
    std::uint64_t time = 0;  // of the header, microseconds since 1960
};

// Each chunk's time is T0 + (PTS - PTS0) in microseconds, truncated to the
// millisecond the header carries, PTS the first PES PTS that starts in the
// chunk (the previous chunk's when none does; followed across the 2^33
// roll-over) and PTS0 the stream's first; its PTS field is that PTS's low
// 32 bits. The end-of-chunk header repeats the start's fields.
std::vector<Chunk> chunkStream(const Bytes& stream, const ChunkOptions& options);

// A chunk header's time as the header carries it (seconds and milliseconds).
ChunkHeaderFields chunkFields(std::uint64_t time, const ChunkOptions& options, std::uint32_t pts);

// The offset just past the stream's program stream map (0 without one):
// what a parser must see before it can take the stream up anywhere.
std::size_t mapEnd(const Bytes& stream);

struct IFrameUnit {
    Bytes bytes;
    std::uint64_t pts = 0;
};

// For each intra picture of the MPEG-4 video stream 0xE0: the stream's first
// pack header, its program stream map, then the PES packets of that picture
// (from the one with its PTS to the next video PES with a PTS).
std::vector<IFrameUnit> iframeUnits(const Bytes& stream);

}  // namespace zt_media
