// Conversion between UTF-8 and UTF-16 (char16_t units).
//
// UTF-16 to UTF-8: a surrogate pair becomes one four-byte sequence; a lone
// surrogate is kept as its own three-byte form so that nothing is lost.
// UTF-8 to UTF-16: well-formed text converts exactly, characters beyond the
// BMP becoming surrogate pairs. Conversion stops (the output stays
// terminated) at the first byte that cannot begin or continue a sequence, at
// a sequence cut by the end of the text, and at an overlong form, so that no
// spelling such as E0 80 AF can ever turn into a '/' or another character
// that names a path.
//
// Counts and sizes never include the terminator. Buffer sizes include it.
#pragma once

#include <string>

class JUTF8Codec {
public:
    virtual ~JUTF8Codec() = default;

    // UTF-8 bytes the text needs; 0 for null or empty.
    static int utf8SizeOfWide(const char16_t* wide);
    // UTF-16 units the conversion of the text needs at most (a four-byte
    // sequence counts 2, a sequence cut by the end of the text still counts);
    // 0 for null or empty.
    static int utf8CharCount(const char* utf8);

    // Bounded: writes whole characters while they and the terminator fit in
    // size bytes; terminates when size >= 1, writes nothing when size < 1.
    static char* wideToUtf8(const char16_t* wide, char* out, int size);
    // Unbounded: out must hold utf8SizeOfWide(wide) + 1 bytes.
    static char* wideToUtf8(const char16_t* wide, char* out);
    static std::string wideToUtf8(const char16_t* wide);
    static std::string wideToUtf8(const std::u16string& wide);
    // Allocates size + 1 bytes (free with delete[]); returns the byte count.
    // A null input stores a null pointer and returns 0.
    static int wideToUtf8Alloc(const char16_t* wide, char** out);

    // Bounded in units, terminator included; nothing written when size < 1.
    static char16_t* utf8ToWide(const char* utf8, char16_t* out, int size);
    // Unbounded: out must hold utf8CharCount(utf8) + 1 units.
    static char16_t* utf8ToWide(const char* utf8, char16_t* out);
    static std::u16string utf8ToWide(const char* utf8);
    // Allocates utf8CharCount + 1 units (free with delete[]); returns the count.
    static int utf8ToWideAlloc(const char* utf8, char16_t** out);
};
