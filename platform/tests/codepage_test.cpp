// The code page conversions: 1252 (the ANSI code page) and UTF-8.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <string>

#include "platform/win_codepage.h"
#include "platform/win_error.h"

namespace {

// Asks for the length with a null buffer, then converts into a string of exactly that size and
// expects the same count again. The source length is passed explicitly, so no terminator is
// converted. A failed call yields an empty string, which the caller's comparison then reports.
std::u16string wide(UINT cp, const std::string& s, DWORD flags = 0) {
    const int n = MultiByteToWideChar(cp, flags, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::u16string out(n > 0 ? n : 0, u'\0');
    if (n > 0) {
        EXPECT_EQ(MultiByteToWideChar(cp, flags, s.data(), static_cast<int>(s.size()), out.data(), n), n);
    }
    return out;
}

// The same two steps in the other direction. Both calls get def and used, so when there is output,
// *used holds what the second call reported.
std::string narrow(UINT cp, const std::u16string& s, DWORD flags = 0, const char* def = nullptr, BOOL* used = nullptr) {
    const int n = WideCharToMultiByte(cp, flags, s.data(), static_cast<int>(s.size()), nullptr, 0, def, used);
    std::string out(n > 0 ? n : 0, '\0');
    if (n > 0) {
        EXPECT_EQ(WideCharToMultiByte(cp, flags, s.data(), static_cast<int>(s.size()), out.data(), n, def, used), n);
    }
    return out;
}

TEST(CodePageTest, Windows1252HoldsEveryByte) {
    EXPECT_EQ(GetACP(), 1252u);
    std::string all;
    // Zero is left out, so byte b sits at index b - 1, which explains the subtractions below.
    for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
    for (UINT cp : {CP_ACP, CP_THREAD_ACP}) {
        const std::u16string w = wide(cp, all);
        ASSERT_EQ(w.size(), 255u);
        EXPECT_EQ(w[0x80 - 1], u'\u20ac');
        // 0x81 has no printable character in 1252. It maps to the control character of the same
        // value, and so can be converted back.
        EXPECT_EQ(w[0x81 - 1], u'\u0081');
        EXPECT_EQ(w[0x8A - 1], u'\u0160');
        EXPECT_EQ(w[0x9F - 1], u'\u0178');
        EXPECT_EQ(w[0xE9 - 1], u'\u00e9');
        EXPECT_EQ(narrow(cp, w), all);  // every byte comes back
    }
}

TEST(CodePageTest, Windows1252DefaultCharacterAndComposition) {
    // Starts as TRUE so that the first call has to clear it.
    BOOL used = TRUE;
    EXPECT_EQ(narrow(CP_ACP, u"ab", 0, nullptr, &used), "ab");
    EXPECT_FALSE(used);
    EXPECT_EQ(narrow(CP_ACP, u"a\u4e2db\U0001F600", 0, nullptr, &used), "a?b?");  // the pair is one character
    EXPECT_TRUE(used);
    EXPECT_EQ(narrow(CP_ACP, u"\u4e2d", 0, "#", nullptr), "#");
    struct Case {
        DWORD flags;
        std::u16string in;
        std::string out;
    };
    // A base letter followed by a combining mark. Without WC_COMPOSITECHECK the mark is converted
    // alone and becomes "?". With it, e and the acute accent join to the single byte E9. x with an
    // acute has no such byte, so the other flag decides: WC_SEPCHARS converts both separately, as
    // happens with no further flag, WC_DISCARDNS drops the mark, and WC_DEFAULTCHAR puts one "?"
    // in place of the two.
    const Case cases[] = {
        {0, u"e\u0301", "e?"},
        {WC_COMPOSITECHECK, u"Came\u0301ra S\u030c", "Cam\xE9ra \x8A"},
        {WC_COMPOSITECHECK, u"x\u0301", "x?"},
        {WC_COMPOSITECHECK | WC_SEPCHARS, u"x\u0301", "x?"},
        {WC_COMPOSITECHECK | WC_DISCARDNS, u"x\u0301y", "xy"},
        {WC_COMPOSITECHECK | WC_DEFAULTCHAR, u"x\u0301y", "?y"},
    };
    for (const Case& c : cases) EXPECT_EQ(narrow(CP_ACP, c.in, c.flags), c.out) << c.flags;
}

TEST(CodePageTest, Utf8ReadsAndWritesWithReplacementOrRefusal) {
    EXPECT_EQ(wide(CP_UTF8, "caf\xC3\xA9 \xF0\x9F\x98\x80"), u"caf\u00e9 \U0001F600");
    // C0 AF is an overlong form and ED A0 80 an encoded surrogate. Each bad byte gets its own
    // U+FFFD, two and then three. The literal is split because "\xAFb" would be read as one longer
    // hex escape.
    EXPECT_EQ(wide(CP_UTF8,
                   "a\xC0\xAF"
                   "b\xED\xA0\x80"),
              u"a\ufffd\ufffdb\ufffd\ufffd\ufffd");
    // With this flag, malformed input fails the call instead of being replaced, even when only the
    // length is asked for.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFF", 2, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
    EXPECT_EQ(narrow(CP_UTF8, u"caf\u00e9 \U0001F600"), "caf\xC3\xA9 \xF0\x9F\x98\x80");
    const std::u16string lone = {u'a', 0xD800, u'b'};
    EXPECT_EQ(narrow(CP_UTF8, lone),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone.data(), 3, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
}

TEST(CodePageTest, LengthsBuffersAndRefusals) {
    char16_t w[8];
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, w, 8), 4);  // the terminator is converted and counted
    EXPECT_EQ(std::u16string(w), u"abc");
    // Room for the three letters but not for the terminator, which counts too because the length
    // is -1.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, w, 3), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    char n[8];
    // Two bytes for the letter and one for the terminator.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00e9", -1, n, 8, nullptr, nullptr), 3);
    EXPECT_STREQ(n, "\xC3\xA9");
    BOOL used = FALSE;
    struct Refusal {
        // Wrapping each call lets two functions with different arguments share one table.
        std::function<int()> call;
        DWORD error;
    };
    // UTF-8 refuses a default character or a used flag as a bad parameter, but an unsuitable flag
    // as bad flags. WC_ERR_INVALID_CHARS is refused for the ANSI page, though UTF-8 accepts it
    // above.
    const Refusal refusals[] = {
        {[&] { return MultiByteToWideChar(CP_ACP, 0, "a", 0, w, 8); }, ERROR_INVALID_PARAMETER},
        {[&] { return MultiByteToWideChar(CP_ACP, 0, nullptr, 1, w, 8); }, ERROR_INVALID_PARAMETER},
        {[&] { return MultiByteToWideChar(437, 0, "a", 1, w, 8); }, ERROR_INVALID_PARAMETER},
        {[&] { return MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "a", 1, w, 8); }, ERROR_INVALID_FLAGS},
        {[&] { return WideCharToMultiByte(CP_UTF8, 0, u"a", 1, n, 8, "?", nullptr); }, ERROR_INVALID_PARAMETER},
        {[&] { return WideCharToMultiByte(CP_UTF8, 0, u"a", 1, n, 8, nullptr, &used); }, ERROR_INVALID_PARAMETER},
        {[&] { return WideCharToMultiByte(CP_UTF8, WC_COMPOSITECHECK, u"a", 1, n, 8, nullptr, nullptr); },
         ERROR_INVALID_FLAGS},
        {[&] { return WideCharToMultiByte(CP_ACP, WC_ERR_INVALID_CHARS, u"a", 1, n, 8, nullptr, nullptr); },
         ERROR_INVALID_FLAGS},
    };
    for (std::size_t i = 0; i < std::size(refusals); ++i) {
        // Cleared so that an error left by the row before cannot satisfy the check.
        SetLastError(0);
        EXPECT_EQ(refusals[i].call(), 0) << i;
        EXPECT_EQ(GetLastError(), refusals[i].error) << i;
    }
}

}  // namespace
