// The stream engine's control-socket framer (kt::ControlFramer) on any
// byte stream, fed whole and in pieces of every size the input picks.
//
// Input: four bytes that seed the piece sizes, then the stream.
//
// Oracles: every packet handed over begins with the marker, carries a
// payload within the cap and as long as its header says, and is the
// stream's own bytes at a later place than the packet before; the packets do
// not depend on how the stream was cut into reads; what waits for the rest
// of its packet is never more than one packet; after a reset nothing waits.
#include <string.h>

#include <string>
#include <vector>

#include "ControlFramer.h"
#include "fuzz_check.h"

namespace {

namespace ctl = ::ctlproto;

struct Seen {
    std::vector<std::string> packets;
    std::vector<size_t> places;
};

Seen feed(const uint8_t* stream, size_t size, uint32_t seed) {
    kt::ControlFramer framer;
    Seen seen;
    size_t searchFrom = 0;
    const auto onPacket = [&](const ctl::Packet& p) {
        FUZZ_CHECK(p.size >= ctl::kHeaderSize && p.bytes[0] == ctl::kMarker && p.bytes[1] == ctl::kMarker,
                   "a packet without its marker");
        FUZZ_CHECK(p.payloadLength() <= ctl::kMaxPayloadLength && ctl::PayloadLength(p.bytes) == p.payloadLength(),
                   "payload of %u bytes, header says %u", p.payloadLength(), ctl::PayloadLength(p.bytes));
        const std::string bytes(reinterpret_cast<const char*>(p.bytes), p.size);
        const std::string whole(reinterpret_cast<const char*>(stream), size);
        const size_t at = whole.find(bytes, searchFrom);
        FUZZ_CHECK(at != std::string::npos, "a packet that is not in the stream after the one before");
        searchFrom = at + bytes.size();
        seen.packets.push_back(bytes);
        seen.places.push_back(at);
    };
    const auto onDrop = [](int level, const std::string& text) {
        FUZZ_CHECK((level == 1 || level == 2) && !text.empty() && text.back() == '\n', "drop note %d", level);
    };
    size_t pos = 0;
    while (pos < size) {
        size_t piece = size - pos;
        if (seed) {
            seed = seed * 1103515245u + 12345u;
            piece = 1 + (seed >> 16) % 23;
            if (piece > size - pos) piece = size - pos;
        }
        // Each read in a block of its own, so that a read past it is seen.
        std::vector<uint8_t> read(stream + pos, stream + pos + piece);
        framer.feed(read.data(), read.size(), onPacket, onDrop);
        pos += piece;
        FUZZ_CHECK(framer.buffered() < ctl::kHeaderSize + ctl::kMaxPayloadLength, "%zu bytes waiting",
                   framer.buffered());
    }
    framer.reset();
    FUZZ_CHECK(framer.buffered() == 0, "bytes waiting after a reset");
    return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || size > 200000) return 0;
    uint32_t seed;
    memcpy(&seed, data, 4);
    const Seen whole = feed(data + 4, size - 4, 0);
    const Seen pieces = feed(data + 4, size - 4, seed | 1);
    FUZZ_CHECK(whole.packets == pieces.packets && whole.places == pieces.places,
               "%zu packets fed whole, %zu fed in pieces", whole.packets.size(), pieces.packets.size());
    return 0;
}
