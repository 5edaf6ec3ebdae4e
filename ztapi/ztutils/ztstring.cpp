#include "ztstring.h"

#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "jdiag.h"
#include "jerror.h"

namespace zt_utils {

namespace {

[[noreturn]] void throwFormatError(const char* text) { throw new JTextError(text, __FILE__, __LINE__); }

// Called inside a catch block: a library error on its way out is logged by
// the catch-site convention (as text, never as a format) and thrown on.
[[noreturn]] void logFormatErrorAndRethrow() {
    try {
        throw;
    } catch (JError* e) {
        char message[1024];
        e->getMessage(message, sizeof message);
        diagnostic(DIAG_EXCEPTION, "Exception CATCH", __FILE__, __LINE__, message);
        throw;
    }
}

}  // namespace

int vsnprintfTerminated(char* buf, unsigned size, const char* format, va_list args) {
    // C99 reports the length the whole text needs; callers here (and the growth
    // rule of vformat) expect the count of a bounded formatter that reports
    // overflow as -1 and an exact fit without terminator as the size.
    int n = std::vsnprintf(size ? buf : nullptr, size, format, args);
    if (size) buf[size - 1] = '\0';
    if (n < 0) return -1;
    if (unsigned(n) < size) return n;
    if (unsigned(n) == size) return int(size);
    return -1;
}

int snprintfTerminated(char* buf, unsigned size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = vsnprintfTerminated(buf, size, format, args);
    va_end(args);
    return n;
}

int vsnwprintfTerminated(wchar_t* buf, unsigned size, const wchar_t* format, va_list args) {
    if (size == 0) return -1;
    int n = std::vswprintf(buf, size, format, args);
    buf[size - 1] = L'\0';
    return n < 0 ? -1 : n;
}

namespace {

template <class Ch, class Fn>
std::basic_string<Ch> growFormat(Fn bounded, const Ch* format, va_list args) {
    unsigned size = 512;
    Ch* buf = static_cast<Ch*>(std::malloc(size * sizeof(Ch)));
    if (!buf) throwFormatError("Cannot allocate space for zt_utils::format()");
    for (;;) {
        va_list copy;
        va_copy(copy, args);
        int n = bounded(buf, size, format, copy);
        va_end(copy);
        if (n >= 0 && unsigned(n) < size) break;
        unsigned next = n < 0 ? size * 2 : unsigned(n) + 1;
        Ch* grown = next > size ? static_cast<Ch*>(std::realloc(buf, next * sizeof(Ch))) : nullptr;
        if (!grown) {
            std::free(buf);
            throwFormatError("Cannot realloc space for zt_utils::format()");
        }
        buf = grown;
        size = next;
    }
    buf[size - 1] = Ch(0);
    std::basic_string<Ch> out(buf);  // up to the first zero, as the text promises
    std::free(buf);
    return out;
}

}  // namespace

std::string vformat(const char* format, va_list args) { return growFormat<char>(vsnprintfTerminated, format, args); }

std::wstring vformat(const wchar_t* format, va_list args) {
    return growFormat<wchar_t>(vsnwprintfTerminated, format, args);
}

std::string format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    try {
        std::string s = vformat(format, args);
        va_end(args);
        return s;
    } catch (...) {
        va_end(args);
        logFormatErrorAndRethrow();
    }
}

std::wstring format(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    try {
        std::wstring s = vformat(format, args);
        va_end(args);
        return s;
    } catch (...) {
        va_end(args);
        logFormatErrorAndRethrow();
    }
}

namespace {

bool isCSpace(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

template <class S>
void trimLeadingBlank(S& s) {
    std::size_t i = 0;
    while (i < s.size() && s[i] == 0x20) ++i;
    s.erase(0, i);
}

template <class S>
void trimTrailingBlank(S& s) {
    std::size_t n = s.size();
    while (n > 0 && s[n - 1] == 0x20) --n;
    s.erase(n);
}

}  // namespace

void trimLeadingSpaces(std::string& s) { trimLeadingBlank(s); }
void trimLeadingSpaces(std::wstring& s) { trimLeadingBlank(s); }
void trimLeadingSpaces(std::u16string& s) { trimLeadingBlank(s); }
void trimTrailingSpaces(std::string& s) { trimTrailingBlank(s); }
void trimTrailingSpaces(std::wstring& s) { trimTrailingBlank(s); }
void trimTrailingSpaces(std::u16string& s) { trimTrailingBlank(s); }

void trimLeft(std::string& s) {
    std::size_t i = 0;
    while (i < s.size() && isCSpace(static_cast<unsigned char>(s[i]))) ++i;
    s.erase(0, i);
}

void trimRight(std::string& s) {
    std::size_t n = s.size();
    while (n > 0 && isCSpace(static_cast<unsigned char>(s[n - 1]))) --n;
    s.erase(n);
}

void trim(std::string& s) {
    trimRight(s);
    trimLeft(s);
}

std::string toString(int value) { return std::to_string(value); }
std::string toString(unsigned value) { return std::to_string(value); }

namespace {

// Reads one set member at q (q points inside the set, not at its closing
// bracket). Returns false when the pattern ends inside the member.
bool readMember(const char*& q, signed char& lo, signed char& hi) {
    if (*q == '\\') {
        if (q[1] == '\0') return false;
        lo = static_cast<signed char>(q[1]);
        q += 2;
    } else {
        lo = static_cast<signed char>(*q);
        q += 1;
    }
    hi = lo;
    if (*q == '-') {
        if (q[1] == '\\') {
            if (q[2] != '\0') {
                hi = static_cast<signed char>(q[2]);
                q += 3;
            }
        } else if (q[1] != '\0' && q[1] != ']') {
            hi = static_cast<signed char>(q[1]);
            q += 2;
        }
    }
    return true;
}

// Matches the set that begins after '[' at p against c. On success p points
// after the closing bracket. Returns false for no match or an unclosed set.
bool matchSet(const char*& p, char c) {
    const char* q = p;
    signed char ch = static_cast<signed char>(c);
    bool hit = false;
    while (!hit) {
        if (*q == '\0') return false;
        if (*q == ']') return false;  // end of set, nothing matched
        signed char lo, hi;
        if (!readMember(q, lo, hi)) return false;
        hit = lo <= ch && ch <= hi;
    }
    while (*q != ']') {  // skip the rest of the set
        if (*q == '\0') return false;
        if (*q == '\\') {
            if (q[1] == '\0') return false;
            q += 2;
        } else {
            ++q;
        }
    }
    p = q + 1;
    return true;
}

bool matchFrom(const char* p, const char* t, const char* end) {
    for (;;) {
        char c = *p;
        if (c == '\0') return t == end;
        if (c == '*') {
            while (p[1] == '*') ++p;  // a run of stars matches what one does
            for (const char* s = end;; --s) {
                if (matchFrom(p + 1, s, end)) return true;
                if (s == t) return false;
            }
        }
        if (t == end) return false;
        if (c == '?') {
            ++p;
        } else if (c == '\\') {
            if (p[1] == '\0' || p[1] != *t) return false;
            p += 2;
        } else if (c == '[') {
            ++p;
            if (!matchSet(p, *t)) return false;
        } else {
            if (c != *t) return false;
            ++p;
        }
        ++t;
    }
}

}  // namespace

bool matchWildcard(const char* pattern, const char* text, int length) {
    if (!pattern) pattern = "";
    if (!text || length < 0) length = 0;
    return matchFrom(pattern, text ? text : "", (text ? text : "") + length);
}

bool matchWildcard(const char* pattern, const char* text) {
    return matchWildcard(pattern, text, text ? int(std::char_traits<char>::length(text)) : 0);
}

bool matchWildcard(const char* pattern, const std::string& text) {
    return matchWildcard(pattern, text.data(), int(text.size()));
}

bool matchWildcard(const std::string& pattern, const char* text) { return matchWildcard(pattern.c_str(), text); }

bool matchWildcard(const std::string& pattern, const std::string& text) {
    return matchWildcard(pattern.c_str(), text.data(), int(text.size()));
}

}  // namespace zt_utils
