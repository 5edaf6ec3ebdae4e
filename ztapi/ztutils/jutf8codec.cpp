#include "jutf8codec.h"

#include <cstdint>

#include "platform/utf16.h"

namespace {

using zt_platform::utf8SequenceLength;

// One character at w into out (4 bytes of room); its byte count, and the
// UTF-16 units it used in units.
int encodeOne(const char16_t* w, unsigned char* out, int& units) {
    return zt_platform::encodeUtf8(w, reinterpret_cast<char*>(out), units);
}

// One well-formed sequence at s: the bytes used (0 to stop) and its code
// point. The terminator ends any sequence it cuts, so at most the 4 bytes of
// the longest one are looked at.
int decodeOne(const unsigned char* s, std::uint32_t& cp) {
    char32_t c = 0;
    const int length = zt_platform::decodeUtf8(reinterpret_cast<const char*>(s), 4, c);
    cp = c;
    return length;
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
        int len = utf8SequenceLength(*s);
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
            // A pair spelled as two three-byte forms reads as the pair it
            // names: both halves fit or neither is written.
            std::uint32_t low = 0;
            const bool splitPair =
                cp >= 0xD800 && cp < 0xDC00 && decodeOne(s + len, low) == 3 && low >= 0xDC00 && low < 0xE000;
            if (written + need + (splitPair ? 1 : 0) + 1 > size) break;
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
