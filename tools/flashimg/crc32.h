// CRC-32 as zlib, ISO 3309 and ITU-T V.42 define it: reflected polynomial
// 0xEDB88320, register preset to all ones and inverted at the end.
#pragma once

#include <stddef.h>
#include <stdint.h>

// CRC-32 of `size` bytes. Chained calls continue a CRC:
// crc32_update(crc32_update(0, a, n), b, m) equals the CRC of a then b.
uint32_t crc32_update(uint32_t crc, const void* data, size_t size);

inline uint32_t crc32_of(const void* data, size_t size) { return crc32_update(0, data, size); }
