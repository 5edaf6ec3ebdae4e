/*
 * Computes MD5 digests over data that may arrive in pieces of any size. A context goes through
 * md5_init, any number of md5_update calls and one md5_final; md5_digest does this for a single
 * buffer, and md5_hex turns the result into text. Updates run whole 64-byte blocks through
 * md5_blocks and keep the remainder in the context's buffer, whose fill level is not stored but
 * follows from the byte count. The final call pads that remainder, adds the message length and
 * writes out the state.
 */
#include "digest/md5.h"

#include <cstring>

namespace {

// Reads four bytes with the lowest first, so 01 00 00 00 gives 1 on every host. memcpy makes an
// unaligned p allowed.
inline uint32_t load_le32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, sizeof v);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v;
}

inline void store_le32(uint8_t* p, uint32_t v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    memcpy(p, &v, sizeof v);
}

// n must be from 1 to 31, since a shift by 32 is undefined; the steps below use 4 to 23.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The four auxiliary functions in forms that need fewer operations than the
// RFC's text but give the same values.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// Picks x where a bit of z is 1 and y where it is 0: with z = 1, y ^ (x ^ y) leaves x.
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// Expands to two statements and evaluates its arguments more than once, so use it only as a
// statement of its own, with plain variables. Only a changes.
#define MD5_STEP(f, a, b, c, d, x, t, s)           \
    (a) += f((b), (c), (d)) + (x) + (uint32_t)(t); \
    (a) = rotl((a), (s)) + (b)

// Runs the compression function over `blocks` whole 64-byte blocks.
void md5_blocks(uint32_t state[4], const uint8_t* p, size_t blocks) {
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (; blocks > 0; --blocks, p += MD5_BLOCK_SIZE) {
        uint32_t x[16];
        // The words are copied out of the input first, so p needs no alignment.
        for (int i = 0; i < 16; ++i) x[i] = load_le32(p + 4 * i);
        // The values before this block, added back at the end of the round steps.
        const uint32_t aa = a, bb = b, cc = c, dd = d;

        // In each step the register named first is the one updated, and the names rotate (a, d, c,
        // b) instead of the values being moved. The first round takes the words in order. A change
        // to any constant, shift or index alters the digests.
        MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478, 7);
        MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756, 12);
        MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070db, 17);
        MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceee, 22);
        MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0faf, 7);
        MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62a, 12);
        MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613, 17);
        MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501, 22);
        MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8, 7);
        MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7af, 12);
        MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1, 17);
        MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7be, 22);
        MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122, 7);
        MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193, 12);
        MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438e, 17);
        MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821, 22);

        // Second round: the word index starts at 1 and grows by 5 modulo 16, giving 1, 6, 11, 0
        // and so on.
        MD5_STEP(MD5_G, a, b, c, d, x[1], 0xf61e2562, 5);
        MD5_STEP(MD5_G, d, a, b, c, x[6], 0xc040b340, 9);
        MD5_STEP(MD5_G, c, d, a, b, x[11], 0x265e5a51, 14);
        MD5_STEP(MD5_G, b, c, d, a, x[0], 0xe9b6c7aa, 20);
        MD5_STEP(MD5_G, a, b, c, d, x[5], 0xd62f105d, 5);
        MD5_STEP(MD5_G, d, a, b, c, x[10], 0x02441453, 9);
        MD5_STEP(MD5_G, c, d, a, b, x[15], 0xd8a1e681, 14);
        MD5_STEP(MD5_G, b, c, d, a, x[4], 0xe7d3fbc8, 20);
        MD5_STEP(MD5_G, a, b, c, d, x[9], 0x21e1cde6, 5);
        MD5_STEP(MD5_G, d, a, b, c, x[14], 0xc33707d6, 9);
        MD5_STEP(MD5_G, c, d, a, b, x[3], 0xf4d50d87, 14);
        MD5_STEP(MD5_G, b, c, d, a, x[8], 0x455a14ed, 20);
        MD5_STEP(MD5_G, a, b, c, d, x[13], 0xa9e3e905, 5);
        MD5_STEP(MD5_G, d, a, b, c, x[2], 0xfcefa3f8, 9);
        MD5_STEP(MD5_G, c, d, a, b, x[7], 0x676f02d9, 14);
        MD5_STEP(MD5_G, b, c, d, a, x[12], 0x8d2a4c8a, 20);

        // Third round: the index starts at 5 and grows by 3 modulo 16: 5, 8, 11, 14, 1.
        MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942, 4);
        MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681, 11);
        MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122, 16);
        MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380c, 23);
        MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44, 4);
        MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9, 11);
        MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60, 16);
        MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70, 23);
        MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6, 4);
        MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fa, 11);
        MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085, 16);
        MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05, 23);
        MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039, 4);
        MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5, 11);
        MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8, 16);
        MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665, 23);

        // Fourth round: the index starts at 0 and grows by 7 modulo 16: 0, 7, 14, 5.
        MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244, 6);
        MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97, 10);
        MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7, 15);
        MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039, 21);
        MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3, 6);
        MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92, 10);
        MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47d, 15);
        MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1, 21);
        MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4f, 6);
        MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
        MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314, 15);
        MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1, 21);
        MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82, 6);
        MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235, 10);
        MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
        MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391, 21);

        // Adding the old values keeps the block step from being undone by running the rounds
        // backwards, and it chains this block to the ones before.
        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

}  // namespace

// Must run before the first update, and again before a context is reused after md5_final.
void md5_init(md5_context* ctx) {
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
    ctx->byte_count = 0;
    memset(ctx->buffer, 0, sizeof ctx->buffer);
}

// Splitting the data differently gives the same digest, because only the running byte count
// decides where a block ends.
void md5_update(md5_context* ctx, const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // Taken before the count grows, as it is the number of bytes left over from earlier calls.
    size_t used = (size_t)(ctx->byte_count % MD5_BLOCK_SIZE);
    ctx->byte_count += size;
    if (used > 0) {
        size_t room = MD5_BLOCK_SIZE - used;
        // With 60 bytes waiting there is room for 4: three more are just stored, while a fourth
        // completes the block and sends it through md5_blocks.
        if (size < room) {
            memcpy(ctx->buffer + used, p, size);
            return;
        }
        memcpy(ctx->buffer + used, p, room);
        md5_blocks(ctx->state, ctx->buffer, 1);
        p += room;
        size -= room;
    }
    // Whole blocks are digested straight from the caller's memory.
    size_t blocks = size / MD5_BLOCK_SIZE;
    if (blocks > 0) {
        md5_blocks(ctx->state, p, blocks);
        p += blocks * MD5_BLOCK_SIZE;
        size -= blocks * MD5_BLOCK_SIZE;
    }
    // The buffer is empty at this point and fewer than 64 bytes remain, so they go to its start.
    if (size > 0) memcpy(ctx->buffer, p, size);
}

void md5_final(md5_context* ctx, uint8_t digest[MD5_DIGEST_SIZE]) {
    // Taken from the message alone, before padding. The count wraps modulo 2^64.
    const uint64_t bits = ctx->byte_count * 8;
    size_t used = (size_t)(ctx->byte_count % MD5_BLOCK_SIZE);
    // Padding: one 0x80 byte, zeros up to 56 mod 64, then the bit length.
    ctx->buffer[used++] = 0x80;
    // The length needs the last 8 bytes. After 55 message bytes, used is 56 and everything fits in
    // one block; after 56 it is 57, so this block is zero-filled and digested and the length goes
    // into another.
    if (used > MD5_BLOCK_SIZE - 8) {
        memset(ctx->buffer + used, 0, MD5_BLOCK_SIZE - used);
        md5_blocks(ctx->state, ctx->buffer, 1);
        used = 0;
    }
    memset(ctx->buffer + used, 0, MD5_BLOCK_SIZE - 8 - used);
    // The 64-bit length is stored low word first, each word with its lowest byte first.
    store_le32(ctx->buffer + 56, (uint32_t)bits);
    store_le32(ctx->buffer + 60, (uint32_t)(bits >> 32));
    md5_blocks(ctx->state, ctx->buffer, 1);
    for (int i = 0; i < 4; ++i) store_le32(digest + 4 * i, ctx->state[i]);
    // Wipes the state and any message bytes still in the buffer, so the context cannot simply be
    // continued.
    memset(ctx, 0, sizeof *ctx);
}

void md5_digest(const void* data, size_t size, uint8_t digest[MD5_DIGEST_SIZE]) {
    md5_context ctx;
    md5_init(&ctx);
    md5_update(&ctx, data, size);
    md5_final(&ctx, digest);
}

// Writes the high half of each byte first, so 0xaf becomes "af". out needs two characters per
// digest byte and one for the NUL.
void md5_hex(const uint8_t digest[MD5_DIGEST_SIZE], char out[MD5_HEX_SIZE]) {
    static const char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < MD5_DIGEST_SIZE; ++i) {
        out[2 * i] = kDigits[digest[i] >> 4];
        out[2 * i + 1] = kDigits[digest[i] & 0x0f];
    }
    out[2 * MD5_DIGEST_SIZE] = '\0';
}
