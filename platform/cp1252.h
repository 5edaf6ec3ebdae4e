// The characters of code page 1252, the ANSI code page here: the one table
// that the code-page calls and the process-wide drawing of 8-bit text share.
// Header only.
#pragma once

namespace zt_platform {

// Characters of the bytes 0x80 to 0x9F; from 0xA0 on, 1252 is Latin-1 (and
// below 0x80 ASCII).
inline constexpr char16_t kHigh1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

inline constexpr char16_t charOf1252(unsigned char b) {
    return b >= 0x80 && b < 0xA0 ? kHigh1252[b - 0x80] : static_cast<char16_t>(b);
}

// The byte of a character, '?' for one that 1252 lacks.
inline constexpr char byteOf1252(char16_t c) {
    if (c < 0x80 || (c >= 0xA0 && c < 0x100)) return static_cast<char>(c);
    for (int i = 0; i < 32; ++i)
        if (kHigh1252[i] == c) return static_cast<char>(0x80 + i);
    return '?';
}

// The small letter of a capital (A to Z, the accented capitals of Latin-1,
// and the 1252 capitals S, OE and Z with caron and Y with diaeresis); any
// other byte as it is. Case-blind comparisons compare bytes folded so.
inline constexpr unsigned char fold1252(unsigned char b) {
    if ((b >= 'A' && b <= 'Z') || (b >= 0xC0 && b <= 0xDE && b != 0xD7)) return static_cast<unsigned char>(b + 0x20);
    switch (b) {
        case 0x8A: return 0x9A;
        case 0x8C: return 0x9C;
        case 0x8E: return 0x9E;
        case 0x9F: return 0xFF;
        default: return b;
    }
}

}  // namespace zt_platform
