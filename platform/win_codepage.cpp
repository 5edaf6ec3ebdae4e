/*
 * Converts text between Windows-1252 or UTF-8 and UTF-16 under the rules of the Windows calls.
 * Each conversion checks its arguments and flags, builds the whole result in a string, and leaves
 * the size query, the short buffer and the copy to deliver. A conversion that fails on the way has
 * therefore written nothing to the caller's buffer. Failures go through fail, which sets the last
 * error and answers 0.
 */
#include "platform/win_codepage.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/cp1252.h"
#include "platform/utf16.h"
#include "platform/win_error.h"

namespace {

using zt_platform::kHigh1252;

// Letter + combining mark -> the precomposed letter of 1252 (the canonical
// decompositions of the letters 1252 holds).
struct Composition {
    char16_t base;
    char16_t mark;
    char16_t letter;
};
constexpr Composition kCompositions[] = {
    {0x0041, 0x0300, 0x00C0}, {0x0041, 0x0301, 0x00C1}, {0x0041, 0x0302, 0x00C2}, {0x0041, 0x0303, 0x00C3},
    {0x0041, 0x0308, 0x00C4}, {0x0041, 0x030A, 0x00C5}, {0x0043, 0x0327, 0x00C7}, {0x0045, 0x0300, 0x00C8},
    {0x0045, 0x0301, 0x00C9}, {0x0045, 0x0302, 0x00CA}, {0x0045, 0x0308, 0x00CB}, {0x0049, 0x0300, 0x00CC},
    {0x0049, 0x0301, 0x00CD}, {0x0049, 0x0302, 0x00CE}, {0x0049, 0x0308, 0x00CF}, {0x004E, 0x0303, 0x00D1},
    {0x004F, 0x0300, 0x00D2}, {0x004F, 0x0301, 0x00D3}, {0x004F, 0x0302, 0x00D4}, {0x004F, 0x0303, 0x00D5},
    {0x004F, 0x0308, 0x00D6}, {0x0053, 0x030C, 0x0160}, {0x0055, 0x0300, 0x00D9}, {0x0055, 0x0301, 0x00DA},
    {0x0055, 0x0302, 0x00DB}, {0x0055, 0x0308, 0x00DC}, {0x0059, 0x0301, 0x00DD}, {0x0059, 0x0308, 0x0178},
    {0x005A, 0x030C, 0x017D}, {0x0061, 0x0300, 0x00E0}, {0x0061, 0x0301, 0x00E1}, {0x0061, 0x0302, 0x00E2},
    {0x0061, 0x0303, 0x00E3}, {0x0061, 0x0308, 0x00E4}, {0x0061, 0x030A, 0x00E5}, {0x0063, 0x0327, 0x00E7},
    {0x0065, 0x0300, 0x00E8}, {0x0065, 0x0301, 0x00E9}, {0x0065, 0x0302, 0x00EA}, {0x0065, 0x0308, 0x00EB},
    {0x0069, 0x0300, 0x00EC}, {0x0069, 0x0301, 0x00ED}, {0x0069, 0x0302, 0x00EE}, {0x0069, 0x0308, 0x00EF},
    {0x006E, 0x0303, 0x00F1}, {0x006F, 0x0300, 0x00F2}, {0x006F, 0x0301, 0x00F3}, {0x006F, 0x0302, 0x00F4},
    {0x006F, 0x0303, 0x00F5}, {0x006F, 0x0308, 0x00F6}, {0x0073, 0x030C, 0x0161}, {0x0075, 0x0300, 0x00F9},
    {0x0075, 0x0301, 0x00FA}, {0x0075, 0x0302, 0x00FB}, {0x0075, 0x0308, 0x00FC}, {0x0079, 0x0301, 0x00FD},
    {0x0079, 0x0308, 0x00FF}, {0x007A, 0x030C, 0x017E},
};

bool isCombiningMark(char16_t c) { return c >= 0x0300 && c <= 0x036F; }

// 0 can stand for "no such pair" because no entry of the table has 0 as its letter.
char16_t compose(char16_t base, char16_t mark) {
    for (const Composition& c : kCompositions)
        if (c.base == base && c.mark == mark) return c.letter;
    return 0;
}

// The 1252 byte of a character; false when 1252 has none.
bool byteOf1252(char16_t c, unsigned char& byte) {
    // In these two ranges the byte equals the character's value. Only bytes 0x80 to 0x9F differ,
    // and their 32 characters are searched below: the euro sign U+20AC, the first of them, gives
    // 0x80.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
        byte = static_cast<unsigned char>(c);
        return true;
    }
    for (int i = 0; i < 32; ++i)
        if (kHigh1252[i] == c) {
            byte = static_cast<unsigned char>(0x80 + i);
            return true;
        }
    return false;
}

bool isAnsi(UINT codePage) { return codePage == CP_ACP || codePage == CP_THREAD_ACP || codePage == kAnsiCodePage; }

int fail(DWORD error) {
    SetLastError(error);
    return 0;
}

// The size query comes first, so out may be null when outSize is 0. A short buffer is filled as
// far as it goes, which may end in the middle of a character, and the answer is still 0.
template <class Char>
int deliver(const std::basic_string<Char>& result, Char* out, int outSize) {
    const int needed = static_cast<int>(result.size());
    if (outSize == 0) return needed;
    if (!out) return fail(ERROR_INVALID_PARAMETER);
    if (outSize < needed) {
        std::copy_n(result.data(), outSize, out);
        return fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::copy_n(result.data(), needed, out);
    return needed;
}

}  // namespace

UINT GetACP() { return kAnsiCodePage; }

int MultiByteToWideChar(UINT codePage, DWORD flags, const char* text, int length, char16_t* out, int outSize) {
    if (!text || length == 0 || length < -1 || outSize < 0) return fail(ERROR_INVALID_PARAMETER);
    // With -1 the terminator is part of the input, so "abc" gives 4 units, the last one NUL. With
    // a length of 3 it gives 3 units and no terminator is added.
    const std::size_t n = length == -1 ? std::strlen(text) + 1 : static_cast<std::size_t>(length);
    std::u16string result;
    result.reserve(n);
    if (isAnsi(codePage)) {
        // Both flags are accepted without effect: each byte gives exactly one character here, so
        // there is nothing to compose or to refuse.
        if (flags & ~(MB_PRECOMPOSED | MB_ERR_INVALID_CHARS)) return fail(ERROR_INVALID_FLAGS);
        for (std::size_t i = 0; i < n; ++i) {
            const auto b = static_cast<unsigned char>(text[i]);
            result.push_back(zt_platform::charOf1252(b));
        }
    } else if (codePage == CP_UTF8) {
        if (flags & ~MB_ERR_INVALID_CHARS) return fail(ERROR_INVALID_FLAGS);
        for (std::size_t i = 0; i < n;) {
            char32_t cp = 0;
            const int used = zt_platform::decodeUtf8(text + i, n - i, cp);
            // decodeUtf8 accepts encoded surrogates, so they are turned away here. Only one byte
            // is skipped, and decoding tries again at the next: C3 41 gives U+FFFD and then 'A'.
            if (used == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) {
                if (flags & MB_ERR_INVALID_CHARS) return fail(ERROR_NO_UNICODE_TRANSLATION);
                result.push_back(0xFFFD);
                ++i;
                continue;
            }
            zt_platform::appendUtf16(result, cp);
            i += static_cast<std::size_t>(used);
        }
    } else {
        return fail(ERROR_INVALID_PARAMETER);
    }
    return deliver(result, out, outSize);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, const char16_t* text, int length, char* out, int outSize,
                        const char* defaultChar, BOOL* usedDefaultChar) {
    if (!text || length == 0 || length < -1 || outSize < 0) return fail(ERROR_INVALID_PARAMETER);
    std::size_t n = 0;
    if (length == -1) {
        while (text[n]) ++n;
        ++n;
    } else {
        n = static_cast<std::size_t>(length);
    }
    std::string result;
    result.reserve(n);
    if (isAnsi(codePage)) {
        const DWORD known = WC_COMPOSITECHECK | WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR | WC_NO_BEST_FIT_CHARS;
        if (flags & ~known) return fail(ERROR_INVALID_FLAGS);
        const char fallback = defaultChar ? defaultChar[0] : '?';
        bool usedDefault = false;
        // Shared by the paths below so that the default character and the usedDefault mark stay
        // together.
        const auto put = [&](char16_t c) {
            unsigned char b = 0;
            if (byteOf1252(c, b)) {
                result.push_back(static_cast<char>(b));
            } else {
                result.push_back(fallback);
                usedDefault = true;
            }
        };
        for (std::size_t i = 0; i < n; ++i) {
            const char16_t c = text[i];
            // Take x + U+0301, for which the table has no letter. By default x is put now and the
            // mark on the next turn, where it becomes the default character: "x?". WC_DISCARDNS
            // gives "x" and WC_DEFAULTCHAR gives "?".
            if ((flags & WC_COMPOSITECHECK) && i + 1 < n && isCombiningMark(text[i + 1])) {
                if (const char16_t letter = compose(c, text[i + 1])) {
                    put(letter);
                    ++i;
                    continue;
                }
                // Tested before WC_DEFAULTCHAR, so dropping the mark wins when both flags are set.
                // The base still goes through put, since 1252 may not have it either.
                if (flags & WC_DISCARDNS) {
                    put(c);
                    ++i;
                    continue;
                }
                if (flags & WC_DEFAULTCHAR) {
                    result.push_back(fallback);
                    usedDefault = true;
                    ++i;
                    continue;
                }
            }
            // A surrogate pair is one character that 1252 cannot spell.
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) ++i;
            // For a pair, i already stands on the low half while c holds the high one, which has
            // no byte in 1252; the pair thus adds a single default character.
            put(c);
        }
        // Set before deliver runs, so a size query or a buffer that is too small reports it too.
        if (usedDefaultChar) *usedDefaultChar = usedDefault ? TRUE : FALSE;
    } else if (codePage == CP_UTF8) {
        if (flags & ~WC_ERR_INVALID_CHARS) return fail(ERROR_INVALID_FLAGS);
        if (defaultChar || usedDefaultChar) return fail(ERROR_INVALID_PARAMETER);
        for (std::size_t i = 0; i < n;) {
            const char16_t c = text[i];
            const bool high = c >= 0xD800 && c <= 0xDBFF;
            // The bound on i + 1 matters beyond this test: encodeUtf8 reads the next unit after a
            // high surrogate, and counted text need not be terminated. Only a paired high
            // surrogate gets that far.
            const bool paired = high && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
            if ((c >= 0xD800 && c <= 0xDFFF) && !paired) {
                if (flags & WC_ERR_INVALID_CHARS) return fail(ERROR_NO_UNICODE_TRANSLATION);
                result += "\xEF\xBF\xBD";
                ++i;
                continue;
            }
            char bytes[4];
            int units = 0;
            const int count = zt_platform::encodeUtf8(text + i, bytes, units);
            result.append(bytes, static_cast<std::size_t>(count));
            i += static_cast<std::size_t>(units);
        }
    } else {
        return fail(ERROR_INVALID_PARAMETER);
    }
    return deliver(result, out, outSize);
}
