// Formatting, trimming, number texts and wildcards; the matcher is checked
// against fnmatch(3) wherever the two languages agree.
#include "ztstring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fnmatch.h>
#include <random>
#include <string>

using namespace zt_utils;

TEST(BoundedFormat, CutsTerminatesAndReportsTheCount) {
    char buf[32];
    // The filling makes a missing terminator visible: the x after the seventh character would
    // break the string comparison.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(snprintfTerminated(buf, 8, "%s", "01234567890123456789"), -1);
    EXPECT_STREQ(buf, "0123456");
    EXPECT_EQ(snprintfTerminated(buf, 8, "%s", "01234567"), 8);  // exact: last char lost
    EXPECT_STREQ(buf, "0123456");
    EXPECT_EQ(snprintfTerminated(buf, 8, "%d", 42), 2);
    EXPECT_STREQ(buf, "42");
    // With size 0 there is no room even for the terminator, so the marker must survive.
    buf[0] = 'q';
    EXPECT_EQ(snprintfTerminated(buf, 0, "%s", "abc"), -1);
    EXPECT_EQ(buf[0], 'q');

    wchar_t w[8];
    // The function under test takes a va_list, so this variadic lambda builds one from ordinary
    // arguments.
    auto wide = [&](unsigned size, const wchar_t* fmt, ...) {
        va_list a;
        va_start(a, fmt);
        int n = vsnwprintfTerminated(w, size, fmt, a);
        va_end(a);
        return n;
    };
    EXPECT_EQ(wide(8, L"%ls", L"abc"), 3);
    EXPECT_EQ(std::wstring(w), L"abc");
    EXPECT_EQ(wide(4, L"%ls", L"abcdef"), -1);
    // Size 4 leaves three characters and the terminator at index 3.
    EXPECT_EQ(w[3], L'\0');
}

TEST(GrowingFormat, ReturnsTheWholeTextAtTheBufferEdges) {
    // 511 characters and a terminator fill 512 bytes exactly, while 512 characters need one more;
    // 1023 and 1024 do the same at the next power of two.
    for (int len : {0, 1, 511, 512, 513, 600, 1023, 1024, 5000}) {
        std::string expect(std::size_t(len), 'a');
        EXPECT_EQ(format("%s", expect.c_str()), expect) << len;
        std::wstring wexpect(std::size_t(len), L'w');
        EXPECT_EQ(format(L"%ls", wexpect.c_str()), wexpect) << len;
    }
    EXPECT_EQ(format("%d-%s-%c", -7, "x", 'y'), "-7-x-y");
    EXPECT_EQ(format("ab%cde", 0), "ab");  // a produced zero ends the text
}

// trim takes all white space off both ends, whereas the two Spaces functions remove only ' ': a
// text ending in "\r\n" keeps its end, and one starting with a tab its start.
TEST(Trim, RemovesTheRightCharacters) {
    struct Case {
        const char* in;
        const char* trimmed;
        const char* leadingSpaces;
        const char* trailingSpaces;
    } cases[] = {
        {"  \t a b \r\n", "a b", "\t a b \r\n", "  \t a b \r\n"},
        {"   ", "", "", ""},
        {"\t x", "x", "\t x", "\t x"},
        {"\v\fz\xa0", "z\xa0", "\v\fz\xa0", "\v\fz\xa0"},  // 0xA0 is not white space
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        // The functions change their argument in place, so each one starts from a fresh copy.
        std::string s = c.in;
        trim(s);
        EXPECT_EQ(s, c.trimmed) << c.in;
        s = c.in;
        trimLeadingSpaces(s);
        EXPECT_EQ(s, c.leadingSpaces) << c.in;
        s = c.in;
        trimTrailingSpaces(s);
        EXPECT_EQ(s, c.trailingSpaces) << c.in;
    }
    std::string l = " \tq\t ", r = l;
    trimLeft(l);
    trimRight(r);
    EXPECT_EQ(l, "q\t ");
    EXPECT_EQ(r, " \tq");
    std::wstring w = L"  w  ";
    trimLeadingSpaces(w);
    trimTrailingSpaces(w);
    EXPECT_EQ(w, L"w");
}

TEST(Numbers, DecimalTexts) {
    EXPECT_EQ(toString(-5), "-5");
    EXPECT_EQ(toString(0), "0");
    // Written as a subtraction because 2147483648 does not fit an int, and negating it would give
    // a wider type than the int meant here.
    EXPECT_EQ(toString(-2147483647 - 1), "-2147483648");
    EXPECT_EQ(toString(4294967295u), "4294967295");
}

// In this language '!' and '^' are plain set members, an empty or reversed set matches nothing,
// and neither does an unclosed set or a trailing backslash. In "[a-\\]]" the range runs from 0x61
// down to 0x5D, so it is empty.
TEST(Wildcard, CasesOfTheLanguage) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    } cases[] = {
        {"*", "", true},
        {"", "", true},
        {"", "a", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"[a-c]x", "bx", true},
        {"[a-c]x", "dx", false},
        {"[]", "", false},
        {"[]", "]", false},
        {"[!a]", "!", true},
        {"[!a]", "a", true},
        {"[!a]", "b", false},
        {"[^a]", "^", true},
        {"\\*", "*", true},
        {"\\*", "a", false},
        {"\\*", "", false},
        {"[abc", "a", false},
        {"[abc", "", false},
        {"*.log", "x.log", true},
        {"*.log", ".log", true},
        {"*.log", "x.lo", false},
        {"a\\", "a", false},
        {"[a\\", "a", false},
        {"[\\]]", "]", true},
        {"[a-]", "-", true},
        {"[a-]", "a", true},
        {"[a-\\]]", "]", false},
        {"[\\a-\\c]", "b", true},
        {"[z-a]", "m", false},
        {"[a-\\", "a", false},
        {"**a**b", "xaxb", true},
        {"*a*b", "xbxa", false},
        {"ABC", "abc", false},
        {"[\x80-\x7f]", "\x01", true},  // signed bytes: 0x80 orders below 0x01
        {"[\x01-\x7f]", "\x80", false},
    };
    for (const auto& c : cases) EXPECT_EQ(matchWildcard(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;

    // The length 3 is given because a plain literal would end at the zero. The zero counts as one
    // character for '?', and "a" must not match the longer text.
    const std::string withZero("a\0b", 3);
    EXPECT_TRUE(matchWildcard("a?b", withZero));
    EXPECT_TRUE(matchWildcard(std::string("*b"), withZero));
    EXPECT_FALSE(matchWildcard("a", withZero));
    EXPECT_TRUE(matchWildcard(std::string("x*"), "xyz"));
}

// For patterns of '*', '?', letters, escapes and sets without '!', '^', ']'
// and '-' members, the language is fnmatch's without flags.
TEST(Wildcard, AgreesWithFnmatchOnPlainAsciiPatterns) {
    // A fixed seed repeats the same 3000 pairs, so a mismatch can be reproduced.
    std::mt19937 rng(1234);
    // Patterns are joined from whole atoms, so no set stays open and no escape is cut off, cases
    // that the table above covers.
    const char atoms[][6] = {"*", "?", "a", "b", ".", "\\*", "\\?", "[ab]", "[a-c]", "[.x]"};
    // The '*' and '?' are here so that the escaped atoms find something to match.
    const char letters[] = "abc.x*?";
    for (int i = 0; i < 3000; ++i) {
        std::string pattern, text;
        // Counting down to 0 inclusive gives 1 to 5 atoms; the text loop stops before 0 and gives
        // 0 to 6 letters, so empty texts occur.
        for (int n = int(rng() % 5); n >= 0; --n) pattern += atoms[rng() % std::size(atoms)];
        for (int n = int(rng() % 7); n > 0; --n) text += letters[rng() % (sizeof letters - 1)];
        // Without flags fnmatch gives a leading '.' no special treatment, so '*' and '?' match it
        // as they do here.
        bool expect = ::fnmatch(pattern.c_str(), text.c_str(), 0) == 0;
        ASSERT_EQ(matchWildcard(pattern, text), expect) << pattern << " / " << text;
    }
}
