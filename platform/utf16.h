// UTF-8 and UTF-16 (char16_t units): the one conversion of the layer and of
// the libraries above it. Two readings of UTF-8 exist because their callers
// need different things from bad bytes:
//  - decodeUtf8 reads one well-made sequence and reports anything else, so a
//    strict caller can stop there (no overlong spelling such as E0 80 AF can
//    turn into a '/');
//  - utf16FromBytes reads a name the system hands out as bytes and never
//    stops: each bad byte becomes one U+FFFD.
// UTF-16 to UTF-8 combines surrogate pairs and keeps a lone surrogate as its
// own three-byte form, so nothing is lost.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zt_platform {

// Length (1 to 4) of the UTF-8 sequence a byte starts; 0 for a byte that
// cannot start one (a continuation byte, C0, C1, F5 to FF).
int utf8SequenceLength(unsigned char lead);

// Decodes the sequence at s, of which at most n bytes are read. Answers its
// length and stores its code point, or answers 0 when the bytes are not one
// well-made sequence: a byte that cannot start one, a missing continuation
// byte, a sequence cut by n, an overlong form, a value beyond U+10FFFF.
// Encoded surrogates (ED A0 80 to ED BF BF) decode as themselves: that is how
// utf8FromUtf16 keeps a lone surrogate. A NUL never continues a sequence, so
// a terminated text can be read with n = 4 whatever is left of it.
int decodeUtf8(const char* s, std::size_t n, char32_t& codePoint);

// Encodes the character at w into out (room for 4 bytes) and answers the
// bytes written; units tells whether it took one unit or a surrogate pair.
// w[1] is read when w[0] is a high surrogate, so w must be terminated or
// hold a unit after it.
int encodeUtf8(const char16_t* w, char* out, int& units);

// Appends a code point, as a surrogate pair beyond U+FFFF.
void appendUtf16(std::u16string& out, char32_t codePoint);

// A terminated UTF-16 text in UTF-8; empty for null.
std::string utf8FromUtf16(const char16_t* text);

// The same for a counted text (a BSTR, a registry value): embedded NULs are
// carried over, and a high surrogate in the last unit stays on its own.
std::string utf8FromUtf16(std::u16string_view text);

// The UTF-16 form of a name the system gives as bytes (file names, program
// names). Bytes that do not form well-made UTF-8 (overlong forms and encoded
// surrogates included) become U+FFFD one by one, so a name never loses its
// length or shows other characters, a NUL among them, than it spells.
std::u16string utf16FromBytes(std::string_view bytes);

}  // namespace zt_platform
