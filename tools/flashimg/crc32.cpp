/*
 * Computes the CRC one byte at a time through a 256-entry table built at compile time, with two
 * known entries checked by the build.
 */
#include "crc32.h"

namespace {

struct crc32_table {
    uint32_t entry[256];
};

constexpr crc32_table make_table() {
    crc32_table t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t.entry[n] = c;
    }
    return t;
}

constexpr crc32_table kTable = make_table();
static_assert(kTable.entry[1] == 0x77073096u, "CRC-32 table");
static_assert(kTable.entry[255] == 0x2D02EF8Du, "CRC-32 table");

}  // namespace

uint32_t crc32_update(uint32_t crc, const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // Undoes the last call's inversion so a chain continues; 0 gives the all-ones preset.
    uint32_t c = ~crc;
    for (size_t i = 0; i < size; ++i) c = kTable.entry[(c ^ p[i]) & 0xff] ^ (c >> 8);
    return ~c;
}
