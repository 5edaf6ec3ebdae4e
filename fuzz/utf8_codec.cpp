// The UTF-8 codec (JUTF8Codec) and the platform's byte-name reading
// (utf16FromBytes) on any bytes, read both as UTF-8 text and as UTF-16
// units.
//
// Oracles: UTF-16 to UTF-8 and back gives the same units (lone surrogates
// included); the sizes answered are the sizes written; every bounded form
// stays inside its size, terminates, writes whole characters only and a
// prefix of the unbounded result; UTF-8 read twice (through UTF-16 and back)
// settles on the first reading; a byte name keeps one unit per bad byte, so
// it is never shorter in units than in characters spelled.
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_check.h"
#include "jutf8codec.h"
#include "platform/utf16.h"

namespace {

void check_wide(const std::u16string& wide) {
    const std::string utf8 = JUTF8Codec::wideToUtf8(wide);
    FUZZ_CHECK((int)utf8.size() == JUTF8Codec::utf8SizeOfWide(wide.c_str()), "size %zu answered %d", utf8.size(),
               JUTF8Codec::utf8SizeOfWide(wide.c_str()));
    FUZZ_CHECK(utf8.find('\0') == std::string::npos, "a NUL in the UTF-8 of a terminated text");
    const std::u16string back = JUTF8Codec::utf8ToWide(utf8.c_str());
    FUZZ_CHECK(back == wide, "UTF-16 -> UTF-8 -> UTF-16 lost units (%zu -> %zu)", wide.size(), back.size());
    FUZZ_CHECK(zt_platform::utf8FromUtf16(wide.c_str()) == utf8, "the two UTF-8 encoders differ");

    // Every bounded size up to the whole: a terminated prefix of whole
    // characters, nothing past the size.
    std::vector<char> buf(utf8.size() + 8);
    for (int size = 0; size <= (int)utf8.size() + 1; ++size) {
        memset(buf.data(), 0x7F, buf.size());
        JUTF8Codec::wideToUtf8(wide.c_str(), buf.data(), size);
        for (size_t i = (size_t)(size > 0 ? size : 0); i < buf.size(); ++i)
            FUZZ_CHECK(buf[i] == 0x7F, "wrote past size %d", size);
        if (size < 1) continue;
        const size_t n = strnlen(buf.data(), (size_t)size);
        FUZZ_CHECK(n < (size_t)size, "no terminator within size %d", size);
        FUZZ_CHECK(utf8.compare(0, n, buf.data(), n) == 0, "not a prefix at size %d", size);
        FUZZ_CHECK(n == utf8.size() || zt_platform::utf8SequenceLength((unsigned char)utf8[n]) != 0,
                   "a character cut at size %d", size);
    }
    char* alloc = nullptr;
    const int n = JUTF8Codec::wideToUtf8Alloc(wide.c_str(), &alloc);
    FUZZ_CHECK(n == (int)utf8.size() && utf8 == alloc, "the allocating form differs");
    delete[] alloc;
}

void check_utf8(const std::string& text) {
    const char* s = text.c_str();
    const int count = JUTF8Codec::utf8CharCount(s);
    const std::u16string wide = JUTF8Codec::utf8ToWide(s);
    FUZZ_CHECK((int)wide.size() <= count, "%zu units written, %d announced", wide.size(), count);
    const std::string again = JUTF8Codec::wideToUtf8(wide);
    FUZZ_CHECK(JUTF8Codec::utf8ToWide(again.c_str()) == wide, "a second reading differs from the first");

    std::vector<char16_t> buf((size_t)count + 8);
    for (int size = 0; size <= count + 1; ++size) {
        std::fill(buf.begin(), buf.end(), u'\x7F7F');
        JUTF8Codec::utf8ToWide(s, buf.data(), size);
        for (size_t i = (size_t)(size > 0 ? size : 0); i < buf.size(); ++i)
            FUZZ_CHECK(buf[i] == u'\x7F7F', "wrote past %d units", size);
        if (size < 1) continue;
        size_t n = 0;
        while (n < (size_t)size && buf[n]) ++n;
        FUZZ_CHECK(n < (size_t)size, "no terminator within %d units", size);
        FUZZ_CHECK(wide.compare(0, n, buf.data(), n) == 0, "not a prefix at %d units", size);
        FUZZ_CHECK(n == 0 || !(buf[n - 1] >= 0xD800 && buf[n - 1] < 0xDC00) || n == wide.size() ||
                       !(wide[n] >= 0xDC00 && wide[n] < 0xE000),
                   "a surrogate pair cut at %d units", size);
    }

    const std::u16string name = zt_platform::utf16FromBytes(text);
    FUZZ_CHECK(name.size() >= wide.size() || text.find('\0') != std::string::npos,
               "byte name of %zu units shorter than its reading (%zu)", name.size(), wide.size());
    FUZZ_CHECK(name.size() <= text.size(), "byte name of %zu units from %zu bytes", name.size(), text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    std::u16string wide;
    for (size_t i = 0; i + 1 < size; i += 2) {
        char16_t u = (char16_t)(data[i] | data[i + 1] << 8);
        if (u) wide += u;
    }
    check_wide(wide);
    std::string text(reinterpret_cast<const char*>(data), size);
    check_utf8(text);
    return 0;
}
