// BSTR: the automation string. A UTF-16 text whose 32-bit byte length lies
// just before its first unit, followed by a terminating NUL unit; it may hold
// embedded NULs, so its length is SysStringLen, never a search for the
// terminator. The null pointer is the empty string to every reader here.
//
// BSTRs come from the C library's heap, so one module may free a string
// another allocated.
#pragma once

#include <string>
#include <string_view>

#include "platform/win_types.h"
#include "platform/com/hresult.h"

using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using BSTR = OLECHAR*;

// Copies up to the first NUL; null text gives null. Null on exhaustion.
BSTR SysAllocString(LPCOLESTR text);
// Copies exactly units units (NULs included); null text gives a string of
// that many zero units.
BSTR SysAllocStringLen(LPCOLESTR text, UINT units);
// A string of bytes bytes (any count, odd ones too) copied from text, or
// zero-filled when text is null; terminated by a NUL unit after the bytes.
BSTR SysAllocStringByteLen(const char* text, UINT bytes);
// Replace *target by a new copy; FALSE (target untouched) on exhaustion.
int SysReAllocString(BSTR* target, LPCOLESTR text);
int SysReAllocStringLen(BSTR* target, LPCOLESTR text, UINT units);
void SysFreeString(BSTR text);
// Length in units (bytes / 2, rounded down) and in bytes; 0 for null.
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);

namespace zt_com {

// New BSTRs from and views of texts. Null when memory runs out.
BSTR bstrFromUtf8(std::string_view text);
BSTR bstrFromUtf16(std::u16string_view text);
// The whole string, embedded NULs included; empty for null.
std::u16string_view bstrView(BSTR text);
std::string bstrToUtf8(BSTR text);

// Owns one BSTR.
class BString {
public:
    BString() = default;
    explicit BString(std::string_view utf8) : m_s(bstrFromUtf8(utf8)) {}
    explicit BString(std::u16string_view text) : m_s(bstrFromUtf16(text)) {}
    BString(const BString& o) : m_s(o.m_s ? SysAllocStringLen(o.m_s, SysStringLen(o.m_s)) : nullptr) {}
    BString(BString&& o) noexcept : m_s(o.detach()) {}
    ~BString() { SysFreeString(m_s); }
    BString& operator=(BString o) noexcept {
        std::swap(m_s, o.m_s);
        return *this;
    }
    static BString adopt(BSTR s) {
        BString b;
        b.m_s = s;
        return b;
    }
    BSTR get() const { return m_s; }
    BSTR detach() {
        BSTR s = m_s;
        m_s = nullptr;
        return s;
    }
    // For an out parameter: frees what is held and answers the slot.
    BSTR* put() {
        SysFreeString(m_s);
        m_s = nullptr;
        return &m_s;
    }
    UINT length() const { return SysStringLen(m_s); }
    std::string utf8() const { return bstrToUtf8(m_s); }

private:
    BSTR m_s = nullptr;
};

}  // namespace zt_com
