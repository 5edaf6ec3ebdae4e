// Reading and writing the texts behind the fixed header of a flat
// description record (video or audio). A foreign record is trusted only as
// far as its own size field: a text whose offset lies outside the record, or
// that runs to the record's end without a terminator, is read as far as the
// record goes and never further.
#pragma once

#include <cstdint>
#include <cstring>
#include <strings.h>
#include <string>

namespace zt_ci::flat {

// The text at `offset` of a record of `recordSize` bytes, cut at the record's
// end; empty when the offset lies outside [headerSize, recordSize).
inline std::string readText(const void* record, std::uint32_t recordSize, std::uint32_t offset,
                            std::uint32_t headerSize) {
    if (offset < headerSize || offset >= recordSize) return std::string();
    const char* text = static_cast<const char*>(record) + offset;
    return std::string(text, strnlen(text, recordSize - offset));
}

// Writes the three texts behind a header of `headerSize` bytes and answers
// the offsets of the second and third. The caller guarantees room for
// headerSize + the three lengths + 3 terminators.
inline void writeTexts(void* record, std::uint32_t headerSize, const std::string& first,
                       const std::string& second, const std::string& third, std::uint32_t* secondOff,
                       std::uint32_t* thirdOff) {
    char* base = static_cast<char*>(record);
    std::uint32_t off = headerSize;
    std::memcpy(base + off, first.c_str(), first.size() + 1);
    off += static_cast<std::uint32_t>(first.size()) + 1;
    *secondOff = off;
    std::memcpy(base + off, second.c_str(), second.size() + 1);
    off += static_cast<std::uint32_t>(second.size()) + 1;
    *thirdOff = off;
    std::memcpy(base + off, third.c_str(), third.size() + 1);
}

inline bool equalsNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

inline bool startsWithNoCase(const std::string& text, const char* prefix) {
    return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

}  // namespace zt_ci::flat
