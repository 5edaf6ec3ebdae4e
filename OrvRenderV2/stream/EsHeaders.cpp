/*
 * Reads a few fields out of MPEG-4 video and MPEG-1 audio headers without decoding pictures or
 * sound. The three video functions search with findStartCode, which answers the range's size when
 * nothing matches; the layer header is then walked bit by bit with a BitReader, while the audio
 * header is read at fixed byte positions. Results reach the caller's pointer only on success, and
 * that pointer may be null when just the verdict matters.
 */
#include "EsHeaders.h"

namespace kt {

std::uint32_t BitReader::read(unsigned n) {
    if (n == 0 || n > 32 || bitPosition + n >= totalBits) return 0;
    std::uint32_t value = 0;
    // Bits are taken from the top of each byte down: with 0xB0 (10110000) at the start, read(3)
    // gives 101, that is 5, and leaves the position at 3.
    for (unsigned i = 0; i < n; ++i, ++bitPosition)
        value = (value << 1) | ((bytes[bitPosition >> 3] >> (7 - (bitPosition & 7))) & 1u);
    return value;
}

bool BitReader::skip(unsigned n) {
    // The position is not clamped, so after an overrun every read of bits answers 0 without
    // moving.
    bitPosition += n;
    return bitPosition < totalBits;
}

namespace {

// The offset of the first 00 00 01 followed by a byte that accept() takes,
// or size.
template <class Accept>
std::size_t findStartCode(const std::uint8_t* bytes, std::size_t size, Accept accept) {
    // The bound keeps the code byte i + 3 inside the range, so after a match at + 4 is at most
    // size.
    for (std::size_t i = 0; i + 3 < size; ++i)
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && accept(bytes[i + 3])) return i;
    return size;
}

unsigned bitsFor(unsigned value) {
    unsigned bits = 0;
    while (value != 0) {
        ++bits;
        value >>= 1;
    }
    // Zero still takes one bit, the least width of the field this measures.
    return bits == 0 ? 1 : bits;
}

}  // namespace

bool parseVolHeader(const std::uint8_t* bytes, std::size_t size, VolHeader* out) {
    if (bytes == nullptr) return false;
    const std::size_t at = findStartCode(bytes, size, [](std::uint8_t c) { return c >= 0x20 && c <= 0x2F; });
    if (at == size) return false;
    BitReader r(bytes + at + 4, size - at - 4);
    VolHeader h;
    // Once a skip fails, ok stays false and the later skips are not made; the fields read after
    // that are thrown away.
    bool ok = r.skip(9);                         // random access flag, object type
    if (r.read(1) != 0) ok = ok && r.skip(7);    // layer verid and priority
    if (r.read(4) == 15) ok = ok && r.skip(16);  // extended pixel aspect ratio
    if (r.read(1) != 0) {                        // control parameters
        ok = ok && r.skip(3);                    // chroma format, low delay
        if (r.read(1) != 0) {                    // VBV parameters
            const std::uint64_t first = r.read(15);
            ok = ok && r.skip(1);
            const std::uint64_t latter = r.read(15);
            ok = ok && r.skip(48);
            // The rate is a 30-bit number in two halves, in units of 400 bits per second; 13107200
            // is 32768 * 400. Halves 0 and 2500 give 1000000.
            h.bitRate = first * 13107200u + latter * 400u;
        }
    }
    // Only a rectangular layer carries its width and height here.
    if (r.read(2) != 0) return false;
    ok = ok && r.skip(1);
    const unsigned resolution = r.read(16);
    ok = ok && r.skip(1);
    // The field is as wide as the largest value below the resolution: 25 gives bitsFor(24), 5
    // bits.
    if (r.read(1) != 0) ok = ok && r.skip(bitsFor(resolution == 0 ? 0 : resolution - 1));
    ok = ok && r.skip(1);
    h.width = r.read(13);
    ok = ok && r.skip(1);
    h.height = r.read(13);
    ok = ok && r.skip(1);
    r.read(1);  // interlaced
    if (!ok) return false;
    if (out != nullptr) *out = h;
    return true;
}

bool detectVopType(const std::uint8_t* bytes, std::size_t size, bool* isIFrame) {
    if (bytes == nullptr) return false;
    const std::size_t at = findStartCode(bytes, size, [](std::uint8_t c) { return c == 0xB6; });
    // Covers both no match and a start code that ends the range with no type byte after it.
    if (at + 4 >= size) return false;
    const unsigned type = bytes[at + 4] >> 6;
    if (type > 1) return false;
    if (isIFrame != nullptr) *isIFrame = type == 0;
    return true;
}

std::vector<std::uint8_t> extractCodingParams(const std::uint8_t* bytes, std::size_t size) {
    if (bytes == nullptr) return {};
    const std::size_t at = findStartCode(bytes, size, [](std::uint8_t c) { return c == 0xB3 || c == 0xB6; });
    return std::vector<std::uint8_t>(bytes, bytes + at);
}

bool parseMpegAudioHeader(const std::uint8_t* bytes, std::size_t size, MpegAudioHeader* out) {
    static const std::uint32_t kRates[3][16] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    };
    static const std::uint32_t kSampling[4] = {44100, 48000, 32000, 0};
    if (bytes == nullptr || size < 4) return false;
    if (bytes[0] != 0xFF || bytes[1] < 0xF0 || (bytes[1] & 0x08) == 0) return false;
    const unsigned layerBits = (bytes[1] >> 1) & 3;
    if (layerBits == 0) return false;
    MpegAudioHeader h;
    // The layer bits count down, 3 for layer 1 and 1 for layer 3. FF FB 90 00 gives layer 3,
    // 128000 bits per second, 44100 Hz and 2 channels.
    h.layer = 4 - static_cast<int>(layerBits);
    h.bitRate = kRates[h.layer - 1][bytes[2] >> 4] * 1000;
    h.samplingRate = kSampling[(bytes[2] >> 2) & 3];
    h.samplesPerFrame = h.layer == 1 ? 384 : 1152;
    h.channels = (bytes[3] >> 6) == 3 ? 1 : 2;
    if (out != nullptr) *out = h;
    return true;
}

}  // namespace kt
