/*
 * Turns GUIDs into their registry text and back. Both text forms come from one snprintf pattern,
 * and the two parsers share parseGuid but differ in how they answer null and malformed text.
 */
#include "platform/com/guid.h"

#include <cstdio>

#include "platform/utf16.h"

namespace zt_com {

std::string guidText(REFGUID g) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(g.Data1),
                  unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                  g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

std::u16string guidText16(REFGUID g) { return zt_platform::utf16FromBytes(guidText(g)); }

}  // namespace zt_com

int StringFromGUID2(REFGUID g, char16_t* buffer, int units) {
    // 38 characters and the terminator; a smaller buffer is left untouched.
    if (!buffer || units < 39) return 0;
    const std::u16string text = zt_com::guidText16(g);
    for (std::size_t i = 0; i < text.size(); ++i) buffer[i] = text[i];
    buffer[38] = 0;
    return 39;
}

HRESULT CLSIDFromString(const char16_t* text, CLSID* out) {
    if (!out) return E_INVALIDARG;
    // Null text counts as GUID_NULL and succeeds here, while IIDFromString refuses it.
    if (!text) {
        *out = GUID_NULL;
        return S_OK;
    }
    GUID g{};
    if (!zt_com::parseGuid(zt_platform::utf8FromUtf16(text), &g)) return CO_E_CLASSSTRING;
    *out = g;
    return S_OK;
}

HRESULT IIDFromString(const char16_t* text, IID* out) {
    if (!text || !out) return E_INVALIDARG;
    GUID g{};
    if (!zt_com::parseGuid(zt_platform::utf8FromUtf16(text), &g)) return E_INVALIDARG;
    *out = g;
    return S_OK;
}
