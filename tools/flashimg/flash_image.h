// The firmware image in the board's flash: a 64-byte header of big-endian
// numbers, then a gzip-compressed tar archive, all inside a 1 MiB window of
// physical memory.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define FLASH_WINDOW_PHYS 0xFEF00000u
#define FLASH_WINDOW_SIZE 0x100000u
#define FLASH_HEADER_SIZE 64u
#define FLASH_MAX_DATA_SIZE (FLASH_WINDOW_SIZE - FLASH_HEADER_SIZE)  // 1,048,512
#define FLASH_MAGIC 0x56524E4Fu                                      // "VRNO"

// Every number is a 32-bit unsigned big-endian value, kept as bytes so the
// record reads the same on either byte order; use flash_get_be32().
struct flash_image_header {
    uint8_t magic[4];       // "VRNO"
    uint8_t header_crc[4];  // CRC-32 of the 64 header bytes with this field zeroed
    uint8_t reserved0[12];
    uint8_t data_size[4];  // archive bytes after the header
    uint8_t reserved1[4];
    uint8_t data_crc[4];  // CRC-32 of those archive bytes
    uint8_t reserved2[32];
};
static_assert(sizeof(flash_image_header) == FLASH_HEADER_SIZE, "flash_image_header layout");
static_assert(offsetof(flash_image_header, header_crc) == 4, "flash_image_header layout");
static_assert(offsetof(flash_image_header, data_size) == 20, "flash_image_header layout");
static_assert(offsetof(flash_image_header, data_crc) == 28, "flash_image_header layout");

inline uint32_t flash_get_be32(const uint8_t b[4]) {
    return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | (uint32_t)b[3];
}

inline void flash_put_be32(uint8_t b[4], uint32_t v) {
    b[0] = (uint8_t)(v >> 24);
    b[1] = (uint8_t)(v >> 16);
    b[2] = (uint8_t)(v >> 8);
    b[3] = (uint8_t)v;
}

enum flash_check_result {
    FLASH_IMAGE_OK = 0,
    FLASH_BAD_MAGIC = -1,
    FLASH_BAD_HEADER_CRC = -2,
    FLASH_BAD_DATA = -3,  // data size beyond the window or data CRC mismatch
};

// Checks the image at the start of `window` (`window_len` bytes, at least the
// header): magic, then header CRC, then data size and data CRC, stopping at
// the first failure. On FLASH_IMAGE_OK stores the data size; the archive is
// then the `*data_size` bytes at offset FLASH_HEADER_SIZE.
int flash_image_check(const uint8_t* window, size_t window_len, uint32_t* data_size);

// The text written to standard error for a failed check.
const char* flash_check_message(int result);
