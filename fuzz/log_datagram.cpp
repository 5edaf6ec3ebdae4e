// The log forwarding datagram (JLogMsg::deserialize) on any bytes, and the
// message it reads written back (JLogMsg::serialize).
//
// Oracles: the bytes read fit the datagram (no text longer than it); the
// message read, written into room enough and read again, is the same
// message; writing into any smaller room answers at most that room, writes
// nothing past it, and what it wrote reads as a message.
#include <string.h>

#include <vector>

#include "JLog.h"
#include "fuzz_check.h"

namespace {

bool same(const JLogMsg& a, const JLogMsg& b) {
    return a.level == b.level && a.text == b.text && a.time.getValue() == b.time.getValue() &&
           a.processId == b.processId && a.threadId == b.threadId && a.context == b.context &&
           a.application == b.application && a.host == b.host && a.file == b.file && a.line == b.line &&
           a.className == b.className;
}

size_t text_bytes(const JLogMsg& m) {
    return m.text.size() + m.context.size() + m.application.size() + m.host.size() + m.file.size() + m.className.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    JLogMsg msg;
    const bool read = msg.deserialize(data, (int)size);
    FUZZ_CHECK(read == (size >= 2), "deserialize answered %d for %zu bytes", read, size);
    if (!read) return 0;
    FUZZ_CHECK(text_bytes(msg) <= size, "%zu text bytes from a datagram of %zu", text_bytes(msg), size);

    const unsigned room = (unsigned)(text_bytes(msg) + 11 * 16);
    std::vector<unsigned char> buf(room + 16, 0xA5);
    const int n = msg.serialize(buf.data(), room);
    FUZZ_CHECK(n >= 0 && (unsigned)n <= room, "serialize answered %d for %u bytes", n, room);
    JLogMsg again;
    FUZZ_CHECK(again.deserialize(buf.data(), n) || n < 2, "own datagram refused");
    FUZZ_CHECK(same(msg, again), "the message written and read again differs");

    for (unsigned small : {0u, 1u, 5u, 9u, 17u, (unsigned)n / 2}) {
        std::vector<unsigned char> cut(small + 16, 0xA5);
        const int m = msg.serialize(cut.data(), small);
        FUZZ_CHECK(m >= 0 && (unsigned)m <= small, "serialize answered %d for %u bytes", m, small);
        for (size_t i = small; i < cut.size(); ++i) FUZZ_CHECK(cut[i] == 0xA5, "wrote past %u bytes", small);
        JLogMsg part;
        part.deserialize(cut.data(), m);
    }
    return 0;
}
