/*
 * Validates the header and then the archive behind it. The order matters: the size field is used
 * only once the header CRC has matched, and it is bounded before the data CRC reads that many
 * bytes.
 */
#include "flash_image.h"

#include "crc32.h"

#include <string.h>

int flash_image_check(const uint8_t* window, size_t window_len, uint32_t* data_size) {
    if (window_len < FLASH_HEADER_SIZE) return FLASH_BAD_MAGIC;
    // Work on a copy: the window is read-only and the CRC is taken with the
    // checksum field zeroed.
    flash_image_header h;
    memcpy(&h, window, sizeof h);
    if (flash_get_be32(h.magic) != FLASH_MAGIC) return FLASH_BAD_MAGIC;

    const uint32_t stored = flash_get_be32(h.header_crc);
    memset(h.header_crc, 0, sizeof h.header_crc);
    if (crc32_of(&h, sizeof h) != stored) return FLASH_BAD_HEADER_CRC;

    const uint32_t size = flash_get_be32(h.data_size);
    const size_t room = window_len - FLASH_HEADER_SIZE;
    // Compared with the room left, not as header plus size, because in 32 bits 0xFFFFFFFF + 64
    // would wrap to 63 and pass.
    if (size > FLASH_MAX_DATA_SIZE || size > room) return FLASH_BAD_DATA;
    if (crc32_of(window + FLASH_HEADER_SIZE, size) != flash_get_be32(h.data_crc)) return FLASH_BAD_DATA;
    *data_size = size;
    return FLASH_IMAGE_OK;
}

const char* flash_check_message(int result) {
    switch (result) {
        case FLASH_BAD_MAGIC: return "Bad Magic Number: flash (fef00000) is not valid image\n";
        case FLASH_BAD_HEADER_CRC: return "*** Warning: flash has bad header checksum!\n";
        case FLASH_BAD_DATA: return "*** Warning: flash has corrupted data!\n";
        default: return "";
    }
}
