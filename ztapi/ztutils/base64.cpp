/*
 * Converts bytes to base64 text and back, for raw buffers and for strings. The encoders compute
 * the exact output size and then turn three bytes at a time into four characters. The decoders
 * reserve room for the length with its padding, strip the padding and let decodeBody give the true
 * count. The string forms append, so they write from the old end of the output.
 */
#include "base64.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int encodedSize(int length) { return ((length + 2) / 3) * 4; }

// Raw decoded size from the length before the padding is removed, so that it
// covers what any input of that length decodes to.
int decodedSize(int length) {
    // Two left-over characters hold one whole byte and three hold two; a single one has only 6
    // bits and adds nothing. Length 7 gives 3 + 2 = 5.
    static const int kExtra[4] = {0, 0, 1, 2};
    return 3 * (length / 4) + kExtra[length % 4];
}

void encodeGroup(const unsigned char* b, int n, char* out) {
    unsigned c0 = b[0], c1 = n > 1 ? b[1] : 0, c2 = n > 2 ? b[2] : 0;
    out[0] = kAlphabet[c0 >> 2];
    out[1] = kAlphabet[((c0 & 3) << 4) | (c1 >> 4)];
    out[2] = n > 1 ? kAlphabet[((c1 & 0x0F) << 2) | (c2 >> 6)] : '=';
    out[3] = n > 2 ? kAlphabet[c2 & 0x3F] : '=';
}

// Decodes in[0..length) (padding already removed); returns the bytes written.
int decodeBody(const char* in, int length, unsigned char* out) {
    int written = 0;
    // The test on i + 1 skips a lone last character: 5 characters decode to 3 bytes.
    for (int i = 0; i + 1 < length; i += 4) {
        int n = length - i < 4 ? length - i : 4;
        unsigned v[4] = {0, 0, 0, 0};
        for (int k = 0; k < n; ++k) v[k] = unsigned(base64DecodeChar(in[i + k]));
        out[written++] = static_cast<unsigned char>((v[0] << 2) | (v[1] >> 4));
        // The bits shifted above the low 8 already went into the byte before; the cast drops them.
        if (n > 2) out[written++] = static_cast<unsigned char>((v[1] << 4) | (v[2] >> 2));
        if (n > 3) out[written++] = static_cast<unsigned char>((v[2] << 6) | v[3]);
    }
    return written;
}

int unpaddedLength(const char* in, int length) {
    while (length > 0 && in[length - 1] == '=') --length;
    return length;
}

}  // namespace

char base64EncodeChar(int value) { return value >= 0 && value < 64 ? kAlphabet[value] : '='; }

int base64DecodeChar(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return 61;
}

int base64Encode(const void* in, int length, char* out, int outSize) {
    if (length < 0 || (length > 0 && !in)) length = 0;
    int need = encodedSize(length);
    if (!out) return need;
    if (outSize < need) return -1;
    const unsigned char* b = static_cast<const unsigned char*>(in);
    for (int i = 0; i < length; i += 3) encodeGroup(b + i, length - i < 3 ? length - i : 3, out + (i / 3) * 4);
    return need;
}

std::string& base64Encode(const std::string& in, std::string& out) {
    std::size_t at = out.size();
    out.resize(at + std::size_t(encodedSize(int(in.size()))));
    base64Encode(in.data(), int(in.size()), out.data() + at, int(out.size() - at));
    return out;
}

int base64Decode(const char* in, int length, void* out, int outSize) {
    if (length < 0 || (length > 0 && !in)) length = 0;
    int need = decodedSize(length);
    if (!out) return need;
    // The size counts padding as data: "TQ==" needs room for 3 bytes though 1 is written.
    if (outSize < need) return -1;
    return decodeBody(in, unpaddedLength(in, length), static_cast<unsigned char*>(out));
}

std::string& base64Decode(const std::string& in, std::string& out) {
    std::size_t at = out.size();
    int length = int(in.size());
    out.resize(at + std::size_t(decodedSize(length)));
    int n = decodeBody(in.data(), unpaddedLength(in.data(), length), reinterpret_cast<unsigned char*>(out.data() + at));
    // Cuts the reserve back to the bytes really decoded, keeping the earlier content.
    out.resize(at + std::size_t(n));
    return out;
}
