// Text helpers used throughout the library: bounded and growing printf-style
// formatting, trimming, number texts and a wildcard matcher. All stateless
// and reentrant.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace zt_utils {

// Formats into buf and, when size is not 0, always terminates it: the buffer
// holds at most size - 1 characters, longer text is cut. Returns the length of
// the whole text when it fitted with its terminator, size when it was exactly
// size characters long (its last character then gave way to the terminator),
// -1 when it was longer. With size 0 nothing is written.
int vsnprintfTerminated(char* buf, unsigned size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
int snprintfTerminated(char* buf, unsigned size, const char* format, ...) __attribute__((format(printf, 3, 4)));
// The wide twin, in wchar_t units; a text that does not fit gives -1.
int vsnwprintfTerminated(wchar_t* buf, unsigned size, const wchar_t* format, va_list args);

// Formats into a string that grows as needed (512 elements first, then as the
// bounded formatter's count demands). Throws JTextError when memory runs out.
std::string vformat(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::wstring vformat(const wchar_t* format, va_list args);
std::wstring format(const wchar_t* format, ...);

// In place. The space trims remove 0x20 only; the others the "C" locale's
// white space (0x20 and 0x09 to 0x0D). trim removes trailing, then leading.
void trimLeadingSpaces(std::string& s);
void trimLeadingSpaces(std::wstring& s);
void trimLeadingSpaces(std::u16string& s);
void trimTrailingSpaces(std::string& s);
void trimTrailingSpaces(std::wstring& s);
void trimTrailingSpaces(std::u16string& s);
void trimLeft(std::string& s);
void trimRight(std::string& s);
void trim(std::string& s);

std::string toString(int value);
std::string toString(unsigned value);

// True when pattern matches the whole text, byte by byte, case-sensitively.
// "*" any run (longest first), "?" one byte, "\c" c itself, "[set]" one byte
// of the set (ranges c-d compared as signed bytes; no negation). A malformed
// pattern (unclosed set, trailing backslash) matches nothing. The text is read
// for exactly its length, so it may hold zero bytes.
bool matchWildcard(const char* pattern, const char* text, int length);
bool matchWildcard(const char* pattern, const char* text);
bool matchWildcard(const char* pattern, const std::string& text);
bool matchWildcard(const std::string& pattern, const char* text);
bool matchWildcard(const std::string& pattern, const std::string& text);

}  // namespace zt_utils
