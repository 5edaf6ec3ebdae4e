// MD5 message digest (RFC 1321): start a context, add bytes, finish into a
// 16-byte digest. The context is a fixed record so that it has the same
// layout on this machine and on the 32-bit big-endian board.
#pragma once

#include <cstddef>
#include <cstdint>

enum { MD5_DIGEST_SIZE = 16, MD5_BLOCK_SIZE = 64, MD5_HEX_SIZE = 33 };

struct md5_context {
    uint32_t state[4];               // A, B, C, D
    uint64_t byte_count;             // bytes added so far (the length is taken mod 2^64)
    uint8_t buffer[MD5_BLOCK_SIZE];  // bytes of the block not yet complete
};
static_assert(sizeof(md5_context) == 88, "md5_context layout");
static_assert(offsetof(md5_context, byte_count) == 16, "md5_context layout");
static_assert(offsetof(md5_context, buffer) == 24, "md5_context layout");

void md5_init(md5_context* ctx);
// Adds `size` bytes; any split of the input over calls gives the same digest.
void md5_update(md5_context* ctx, const void* data, size_t size);
// Writes the digest; the context must be started again before further use.
void md5_final(md5_context* ctx, uint8_t digest[MD5_DIGEST_SIZE]);

// One-shot digest of a buffer.
void md5_digest(const void* data, size_t size, uint8_t digest[MD5_DIGEST_SIZE]);
// The digest as 32 lower-case hexadecimal digits and a terminating NUL.
void md5_hex(const uint8_t digest[MD5_DIGEST_SIZE], char out[MD5_HEX_SIZE]);
