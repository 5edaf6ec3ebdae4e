// The stream engine's TCP reassembler (kt::TcpReassembler) on any byte
// stream, in either form, fed whole and in pieces of sizes the input picks,
// from idle or awaiting a start of chunk.
//
// Input: a mode byte (bit 0 the plain form, bit 1 awaiting a start of chunk
// first), four bytes that seed the piece sizes, then the stream.
//
// Oracles: every packet handed over is a header and as many bytes as its
// length field says (1 to 200,000), the stream's own bytes at a later place
// than the packet before; the assembly buffer never grows beyond the largest
// packet plus its slack; a stream that never met an invalid length or a
// start-of-chunk search gives the same packets however it is cut.
#include <string.h>

#include <string>
#include <vector>

#include "TcpReassembler.h"
#include "Timestamp.h"
#include "fuzz_check.h"

namespace {

struct Seen {
    std::vector<std::string> packets;
    bool resynchronised = false;
};

Seen feed(const uint8_t* stream, size_t size, kt::TcpForm form, bool await, uint32_t seed) {
    kt::TcpReassembler r(form);
    if (await) r.awaitStartOfChunk();
    Seen seen;
    r.setTrace(4, [&](int level, const std::string& text) {
        FUZZ_CHECK(level >= 1 && level <= 4 && !text.empty(), "trace %d", level);
        if (text.find("nvalid data len") != std::string::npos || text.find("switch") != std::string::npos ||
            text.find("SOC") != std::string::npos)
            seen.resynchronised = true;
    });
    const std::string whole(reinterpret_cast<const char*>(stream), size);
    size_t searchFrom = 0;
    const size_t h = r.headerSize();
    const auto sink = [&](const uint8_t* p, size_t n) {
        FUZZ_CHECK(n >= h, "a packet of %zu bytes", n);
        const uint32_t e = ReadBigEndian(p, h - 4, 4);
        FUZZ_CHECK(e >= 1 && e <= 200000 && n == h + e, "a packet of %zu bytes says %u", n, e);
        const std::string bytes(reinterpret_cast<const char*>(p), n);
        const size_t at = whole.find(bytes, searchFrom);
        FUZZ_CHECK(at != std::string::npos, "a packet that is not in the stream after the one before");
        searchFrom = at + n;
        seen.packets.push_back(bytes);
    };
    size_t pos = 0;
    while (pos < size) {
        size_t piece = size - pos;
        if (seed) {
            seed = seed * 1103515245u + 12345u;
            piece = 1 + (seed >> 16) % 97;
            if (piece > size - pos) piece = size - pos;
        }
        // Each receive in a block of its own, so that a read past it is seen.
        std::vector<uint8_t> receive(stream + pos, stream + pos + piece);
        r.feed(receive.data(), receive.size(), sink);
        pos += piece;
        FUZZ_CHECK(r.capacity() <= kt::TcpReassembler::kMaxCapacity, "buffer of %zu bytes", r.capacity());
    }
    return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const kt::TcpForm form = (data[0] & 1) ? kt::TcpForm::Plain : kt::TcpForm::RtpWrapped;
    const bool await = (data[0] & 2) != 0;
    uint32_t seed = 0;
    memcpy(&seed, data + 1, 4);
    const uint8_t* stream = data + 5;
    const size_t n = size - 5;
    const Seen whole = feed(stream, n, form, await, 0);
    const Seen cut = feed(stream, n, form, await, seed | 1);
    if (!whole.resynchronised && !cut.resynchronised)
        FUZZ_CHECK(whole.packets == cut.packets, "%zu packets whole, %zu cut", whole.packets.size(),
                   cut.packets.size());
    return 0;
}
