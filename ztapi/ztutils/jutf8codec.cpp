#include "jutf8codec.h"

#include <cstdint>

namespace {

bool isHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Encodes the character at w into out (4 bytes of room); returns its byte
// count and sets units to the UTF-16 units it used.
int encodeOne(const char16_t* w, unsigned char* out, int& units) {
    std::uint32_t c = w[0];
    units = 1;
    if (isHigh(w[0]) && isLow(w[1])) {
        c = 0x10000 + ((c - 0xD800) << 10) + (std::uint32_t(w[1]) - 0xDC00);
        units = 2;
    }
    if (c < 0x80) {
        out[0] = static_cast<unsigned char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
    out[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 4;
}

// Length of the sequence a lead byte announces; 0 for a byte that cannot lead.
int leadLength(unsigned char b) {
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF4) return 4;
    return 0;
}

// Decodes one well-formed sequence at s. Returns the bytes used (0 to stop)
// and stores the code point.
int decodeOne(const unsigned char* s, std::uint32_t& cp) {
    int len = leadLength(s[0]);
    if (len == 0) return 0;
    if (len == 1) {
        cp = s[0];
        return 1;
    }
    std::uint32_t v = s[0] & (0x7F >> len);
    for (int i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;  // also catches the terminator
        v = (v << 6) | (s[i] & 0x3F);
    }
    static const std::uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < kMin[len] || v > 0x10FFFF) return 0;  // overlong or out of range
    cp = v;
    return len;
}

}  // namespace

int JUTF8Codec::utf8SizeOfWide(const char16_t* wide) {
    if (!wide) return 0;
    int total = 0, units = 0;
    unsigned char tmp[4];
    for (const char16_t* w = wide; *w; w += units) total += encodeOne(w, tmp, units);
    return total;
}

int JUTF8Codec::utf8CharCount(const char* utf8) {
    if (!utf8) return 0;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(utf8);
    int count = 0;
    while (*s) {
        int len = leadLength(*s);
        if (len == 0) break;
        count += len == 4 ? 2 : 1;
        int i = 1;
        while (i < len && s[i]) ++i;
        if (i < len) break;  // cut by the end: counted, and nothing follows
        s += len;
    }
    return count;
}

char* JUTF8Codec::wideToUtf8(const char16_t* wide, char* out, int size) {
    if (!out || size < 1) return out;
    int written = 0, units = 0;
    if (wide) {
        unsigned char tmp[4];
        for (const char16_t* w = wide; *w; w += units) {
            int len = encodeOne(w, tmp, units);
            if (written + len >= size) break;  // never a partial sequence
            for (int i = 0; i < len; ++i) out[written++] = static_cast<char>(tmp[i]);
        }
    }
    out[written] = '\0';
    return out;
}

char* JUTF8Codec::wideToUtf8(const char16_t* wide, char* out) {
    if (!out) return out;
    return wideToUtf8(wide, out, utf8SizeOfWide(wide) + 1);
}

std::string JUTF8Codec::wideToUtf8(const char16_t* wide) {
    std::string s;
    if (!wide) return s;
    s.resize(std::size_t(utf8SizeOfWide(wide)));
    wideToUtf8(wide, s.data(), int(s.size()) + 1);
    return s;
}

std::string JUTF8Codec::wideToUtf8(const std::u16string& wide) { return wideToUtf8(wide.c_str()); }

int JUTF8Codec::wideToUtf8Alloc(const char16_t* wide, char** out) {
    if (!out) return 0;
    if (!wide) {
        *out = nullptr;
        return 0;
    }
    int n = utf8SizeOfWide(wide);
    *out = new char[std::size_t(n) + 1];
    wideToUtf8(wide, *out, n + 1);
    return n;
}

char16_t* JUTF8Codec::utf8ToWide(const char* utf8, char16_t* out, int size) {
    if (!out || size < 1) return out;
    int written = 0;
    if (utf8) {
        const unsigned char* s = reinterpret_cast<const unsigned char*>(utf8);
        std::uint32_t cp = 0;
        while (*s) {
            int len = decodeOne(s, cp);
            if (len == 0) break;
            int need = cp >= 0x10000 ? 2 : 1;
            if (written + need + 1 > size) break;
            if (need == 2) {
                out[written++] = char16_t(0xD800 + ((cp - 0x10000) >> 10));
                out[written++] = char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
            } else {
                out[written++] = char16_t(cp);
            }
            s += len;
        }
    }
    out[written] = 0;
    return out;
}

char16_t* JUTF8Codec::utf8ToWide(const char* utf8, char16_t* out) {
    if (!out) return out;
    return utf8ToWide(utf8, out, utf8CharCount(utf8) + 1);
}

std::u16string JUTF8Codec::utf8ToWide(const char* utf8) {
    std::u16string s(std::size_t(utf8CharCount(utf8)), u'\0');
    if (s.empty()) return s;
    utf8ToWide(utf8, s.data(), int(s.size()) + 1);
    s.resize(std::char_traits<char16_t>::length(s.c_str()));
    return s;
}

int JUTF8Codec::utf8ToWideAlloc(const char* utf8, char16_t** out) {
    if (!out) return 0;
    if (!utf8) {
        *out = nullptr;
        return 0;
    }
    int n = utf8CharCount(utf8);
    *out = new char16_t[std::size_t(n) + 1];
    utf8ToWide(utf8, *out, n + 1);
    return n;
}
