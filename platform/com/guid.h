// Globally unique identifiers of classes, interfaces, type libraries and
// component categories, with their registry text form
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper-case hexadecimal).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/hresult.h"

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16, "GUID is 16 bytes");

using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using REFGUID = const GUID&;

constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}
constexpr bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

namespace zt_com {

namespace detail {
constexpr int hexDigit(char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
}
}  // namespace detail

// Parses the registry form, braces included, any letter case. Answers false
// (and leaves *out alone) for anything else.
constexpr bool parseGuid(std::string_view text, GUID* out) {
    if (text.size() != 38 || text[0] != '{' || text[37] != '}') return false;
    // Offsets of the 32 digits after the brace; dashes at 9, 14, 19, 24.
    if (text[9] != '-' || text[14] != '-' || text[19] != '-' || text[24] != '-') return false;
    std::uint8_t bytes[16] = {};
    int n = 0;
    for (std::size_t i = 1; i < 37; ++i) {
        if (i == 9 || i == 14 || i == 19 || i == 24) continue;
        const int d = detail::hexDigit(text[i]);
        if (d < 0) return false;
        bytes[n / 2] = static_cast<std::uint8_t>(bytes[n / 2] << 4 | d);
        ++n;
    }
    GUID g{};
    g.Data1 = std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 | bytes[3];
    g.Data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
    g.Data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
    for (int i = 0; i < 8; ++i) g.Data4[i] = bytes[8 + i];
    *out = g;
    return true;
}

// A GUID constant from its registry form; a malformed literal does not
// compile where the result is constexpr.
consteval GUID guid(const char* text) {
    GUID g{};
    if (!parseGuid(std::string_view(text), &g)) throw "malformed GUID literal";
    return g;
}

// The registry form, upper case, with braces.
std::string guidText(REFGUID g);
std::u16string guidText16(REFGUID g);

}  // namespace zt_com

// The system's conversions: StringFromGUID2 writes the registry form and its
// terminator into a buffer of at least 39 units (answers 39, or 0 when the
// buffer is too small); CLSIDFromString/IIDFromString parse it
// (CO_E_CLASSSTRING / E_INVALIDARG for anything else).
int StringFromGUID2(REFGUID g, char16_t* buffer, int units);
HRESULT CLSIDFromString(const char16_t* text, CLSID* out);
HRESULT IIDFromString(const char16_t* text, IID* out);
