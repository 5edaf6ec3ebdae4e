/*
 * Builds each string in one zeroed heap block and hands out a pointer 4 bytes in, just past the
 * length. The readers and SysFreeString step back by the same 4 bytes to reach the length or the
 * start of the block. The allocating calls all end in allocBytes, which alone decides the layout.
 */
#include "platform/com/bstr.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/utf16.h"

namespace {

// The block: the 32-bit byte length, the bytes, then two (three for an odd
// length) zero bytes, so the text always ends in a whole NUL unit.
constexpr std::size_t kPrefix = sizeof(std::uint32_t);

BSTR allocBytes(const void* data, std::size_t bytes) {
    // Keeps the length within its 32-bit field, and the sum below from wrapping where size_t is 32
    // bits wide.
    if (bytes > std::numeric_limits<std::uint32_t>::max() - 8) return nullptr;
    // The zeroing supplies the terminator and also the text when data is null. For 5 bytes the
    // block is 4 + 5 + 3 = 12, so text bytes 5 to 7 stay zero.
    auto* block = static_cast<unsigned char*>(std::calloc(1, kPrefix + bytes + 3));
    if (!block) return nullptr;
    const auto len = static_cast<std::uint32_t>(bytes);
    std::memcpy(block, &len, kPrefix);
    if (data && bytes) std::memcpy(block + kPrefix, data, bytes);
    return reinterpret_cast<BSTR>(block + kPrefix);
}

std::uint32_t byteLength(BSTR s) {
    std::uint32_t len = 0;
    std::memcpy(&len, reinterpret_cast<unsigned char*>(s) - kPrefix, kPrefix);
    return len;
}

std::size_t unitsUpToNul(LPCOLESTR text) {
    std::size_t n = 0;
    while (text[n]) ++n;
    return n;
}

}  // namespace

BSTR SysAllocString(LPCOLESTR text) {
    if (!text) return nullptr;
    return allocBytes(text, unitsUpToNul(text) * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(LPCOLESTR text, UINT units) { return allocBytes(text, std::size_t(units) * sizeof(OLECHAR)); }

BSTR SysAllocStringByteLen(const char* text, UINT bytes) { return allocBytes(text, bytes); }

int SysReAllocString(BSTR* target, LPCOLESTR text) {
    if (!target) return FALSE;
    if (!text) {
        SysFreeString(*target);
        *target = nullptr;
        return TRUE;
    }
    return SysReAllocStringLen(target, text, static_cast<UINT>(unitsUpToNul(text)));
}

int SysReAllocStringLen(BSTR* target, LPCOLESTR text, UINT units) {
    if (!target) return FALSE;
    // The source may lie inside the old string: copy before freeing it.
    BSTR fresh = SysAllocStringLen(text, units);
    if (!fresh) return FALSE;
    SysFreeString(*target);
    *target = fresh;
    return TRUE;
}

void SysFreeString(BSTR text) {
    if (text) std::free(reinterpret_cast<unsigned char*>(text) - kPrefix);
}

UINT SysStringLen(BSTR text) { return text ? byteLength(text) / sizeof(OLECHAR) : 0; }

UINT SysStringByteLen(BSTR text) { return text ? byteLength(text) : 0; }

namespace zt_com {

BSTR bstrFromUtf16(std::u16string_view text) {
    // An empty view still gets a block of length 0, so a null answer means exhaustion.
    return allocBytes(text.empty() ? nullptr : text.data(), text.size() * sizeof(OLECHAR));
}

BSTR bstrFromUtf8(std::string_view text) { return bstrFromUtf16(zt_platform::utf16FromBytes(text)); }

std::u16string_view bstrView(BSTR text) {
    if (!text) return {};
    // The view borrows the string's memory and must not outlive it.
    return std::u16string_view(text, SysStringLen(text));
}

std::string bstrToUtf8(BSTR text) { return zt_platform::utf8FromUtf16(bstrView(text)); }

}  // namespace zt_com
