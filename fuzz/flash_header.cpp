// The flash image check (flash_image_check) on any window of bytes.
//
// Input: a flags byte, then the window. Flags bit 0 writes the header CRC
// that the header's bytes need, bit 1 the data CRC that the stated data
// needs, so that the checks behind the CRCs are reached too.
//
// Oracle: the result is the one a separate model of the header reaches
// (magic, header CRC, size within the window and the 1 MiB window, data
// CRC, in that order, with a bitwise CRC-32 of its own), and an accepted
// image's data lies inside the window.
#include <string.h>

#include <vector>

#include "flash_image.h"
#include "fuzz_check.h"

namespace {

uint32_t model_crc32(const uint8_t* p, size_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

uint32_t be32(const uint8_t* p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

void put_be32(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

uint32_t header_crc(const uint8_t* w) {
    uint8_t h[64];
    memcpy(h, w, 64);
    memset(h + 4, 0, 4);
    return model_crc32(h, 64);
}

int model(const uint8_t* w, size_t len, uint32_t* size_out) {
    if (len < 64 || be32(w) != 0x56524E4Fu) return FLASH_BAD_MAGIC;
    if (header_crc(w) != be32(w + 4)) return FLASH_BAD_HEADER_CRC;
    uint32_t size = be32(w + 20);
    if (size > 0x100000u - 64 || size > len - 64) return FLASH_BAD_DATA;
    if (model_crc32(w + 64, size) != be32(w + 28)) return FLASH_BAD_DATA;
    *size_out = size;
    return FLASH_IMAGE_OK;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    std::vector<uint8_t> copy(data + 1, data + size);
    uint8_t* w = copy.data();
    const size_t len = copy.size();
    if (len >= 64) {
        if (flags & 2) {
            uint32_t n = be32(w + 20);
            if (n <= len - 64) put_be32(w + 28, model_crc32(w + 64, n));
        }
        if (flags & 1) put_be32(w + 4, header_crc(w));
    }
    // The window exactly as long as the input, so a read past it is seen.
    std::vector<uint8_t> window(copy);
    uint32_t got_size = 0xDEADBEEF, want_size = 0;
    const int got = flash_image_check(window.data(), window.size(), &got_size);
    const int want = model(w, len, &want_size);
    FUZZ_CHECK(got == want, "check answered %d where the model answers %d", got, want);
    FUZZ_CHECK(len == 0 || memcmp(window.data(), w, len) == 0, "the check wrote into the window");
    if (got == FLASH_IMAGE_OK) {
        FUZZ_CHECK(got_size == want_size, "data size %u, model %u", got_size, want_size);
        FUZZ_CHECK(FLASH_HEADER_SIZE + (size_t)got_size <= len, "data beyond the window");
    } else {
        FUZZ_CHECK(got_size == 0xDEADBEEF, "a data size stored for a refused image");
        FUZZ_CHECK(flash_check_message(got)[0] != '\0', "no message for %d", got);
    }
    return 0;
}
