/*
 * Converts between UTF-8 and UTF-16 one character at a time, with string loops built on those
 * steps. decodeUtf8 and encodeUtf8 report how much input they used, and the loops advance by that
 * amount, so a bad or unpaired unit never stops them. Surrogates are let through by the
 * single-character functions; utf16FromBytes is the one that turns them away. No state is kept
 * between calls.
 */
#include "platform/utf16.h"

#include <cstdint>

namespace zt_platform {

namespace {

bool isHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
bool isSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDFFF; }

}  // namespace

int utf8SequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

int decodeUtf8(const char* s, std::size_t n, char32_t& codePoint) {
    if (n == 0) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    const int length = utf8SequenceLength(p[0]);
    if (length == 0) return 0;
    if (length == 1) {
        codePoint = p[0];
        return 1;
    }
    // The shift leaves the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3 and
    // 4. E2 82 AC starts with 2, becomes 0x82 after the second byte and 0x20AC after the third.
    char32_t value = p[0] & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        // Checked before the byte is read: n may end the text mid-sequence.
        if (static_cast<std::size_t>(i) >= n || (p[i] & 0xC0) != 0x80) return 0;
        value = (value << 6) | (p[i] & 0x3F);
    }
    // Indexed by length: a smaller value had a shorter spelling. The upper bound is needed as
    // well, since F4 90 80 80 passes the lead byte check yet gives 0x110000. codePoint is written
    // only after both checks.
    static constexpr char32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kSmallest[length] || value > 0x10FFFF) return 0;
    codePoint = value;
    return length;
}

int encodeUtf8(const char16_t* w, char* out, int& units) {
    char32_t c = w[0];
    units = 1;
    if (isHighSurrogate(w[0]) && isLowSurrogate(w[1])) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(w[1]) - 0xDC00);
        units = 2;
    }
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    // A lone surrogate ends up here as well: D800 becomes ED A0 80.
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

void appendUtf16(std::u16string& out, char32_t codePoint) {
    if (codePoint >= 0x10000) {
        codePoint -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (codePoint >> 10));
        out += static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF));
    } else {
        out += static_cast<char16_t>(codePoint);
    }
}

std::string utf8FromUtf16(const char16_t* text) {
    std::string out;
    if (!text) return out;
    char bytes[4];
    int units = 0;
    // units is set by encodeUtf8 before the step uses it. It is 2 only when the second unit is a
    // low surrogate, hence not the terminator, so the loop cannot jump over the end.
    for (const char16_t* w = text; *w; w += units)
        out.append(bytes, static_cast<std::size_t>(encodeUtf8(w, bytes, units)));
    return out;
}

std::string utf8FromUtf16(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    char bytes[4];
    int units = 0;
    for (std::size_t i = 0; i < text.size(); i += static_cast<std::size_t>(units)) {
        // encodeUtf8 looks one unit past a high surrogate; give it a
        // terminated pair so that it never reads beyond the view.
        const char16_t pair[3] = {text[i], i + 1 < text.size() ? text[i + 1] : u'\0', u'\0'};
        out.append(bytes, static_cast<std::size_t>(encodeUtf8(pair, bytes, units)));
    }
    return out;
}

std::u16string utf16FromBytes(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t c = 0;
        const int length = decodeUtf8(bytes.data() + i, bytes.size() - i, c);
        // Stepping one byte, not the decoded length, makes ED A0 80 three U+FFFD: neither A0 nor
        // 80 can start a sequence.
        if (length == 0 || isSurrogate(c)) {
            out += u'\uFFFD';
            ++i;
        } else {
            appendUtf16(out, c);
            i += static_cast<std::size_t>(length);
        }
    }
    return out;
}

}  // namespace zt_platform
