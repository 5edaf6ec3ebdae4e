// UTF-8 <-> UTF-16 conversion, checked against glibc's iconv for valid text
// and against fixed byte cases for the bounds and the malformed input.
#include "jutf8codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iconv.h>
#include <random>
#include <string>

namespace {

// Takes ints because values above 0x7F would be a narrowing error in a list of char where char is
// signed.
std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s.push_back(char(c));
    return s;
}

// UTF-16LE of utf8 by iconv(3).
std::u16string iconvToUtf16(const std::string& utf8) {
    // Naming the byte order keeps iconv from putting a byte order mark in front of the text.
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    EXPECT_NE(cd, iconv_t(-1));
    std::string in = utf8;
    // Four bytes for each input byte is more than enough: an ASCII byte becomes two, and a
    // four-byte character becomes four.
    std::string out(in.size() * 4 + 4, '\0');
    char* ip = in.data();
    char* op = out.data();
    size_t il = in.size(), ol = out.size();
    EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), size_t(-1));
    iconv_close(cd);
    std::u16string r;
    // iconv has moved op to the end of its output, so it marks where to stop. The bytes are joined
    // as unsigned values, low byte first, so that a high bit cannot spread into the upper half.
    for (const char* p = out.data(); p < op; p += 2)
        r.push_back(char16_t(static_cast<unsigned char>(p[0]) | (static_cast<unsigned char>(p[1]) << 8)));
    return r;
}

}  // namespace

TEST(Utf8Codec, WideToUtf8ByteCases) {
    // Covers each UTF-8 length. U+07FF is the last character of two bytes (DF BF) and U+0800 the
    // first of three (E0 A0 80).
    struct Case {
        std::u16string wide;
        std::string utf8;
    } cases[] = {
        {u"\u00e9", bytes({0xC3, 0xA9})},
        {u"\u20ac", bytes({0xE2, 0x82, 0xAC})},
        {u"\U0001F600", bytes({0xF0, 0x9F, 0x98, 0x80})},                              // a pair becomes one character
        {std::u16string(1, char16_t(0xD83D)) + u"x", bytes({0xED, 0xA0, 0xBD, 'x'})},  // lone half kept
        {u"a\u07ff\u0800", bytes({'a', 0xDF, 0xBF, 0xE0, 0xA0, 0x80})},
        {u"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JUTF8Codec::wideToUtf8(c.wide), c.utf8);
        // The sizes leave out the terminator, though the allocated text has one. The caller frees
        // it with delete[].
        EXPECT_EQ(JUTF8Codec::utf8SizeOfWide(c.wide.c_str()), int(c.utf8.size()));
        char* alloc = nullptr;
        EXPECT_EQ(JUTF8Codec::wideToUtf8Alloc(c.wide.c_str(), &alloc), int(c.utf8.size()));
        EXPECT_EQ(std::string(alloc), c.utf8);
        delete[] alloc;
    }
    // Starts as a non-null value so that the null seen afterwards must have been written by the
    // call.
    char* none = reinterpret_cast<char*>(1);
    EXPECT_EQ(JUTF8Codec::wideToUtf8Alloc(nullptr, &none), 0);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(JUTF8Codec::utf8SizeOfWide(nullptr), 0);
}

TEST(Utf8Codec, BoundedFormsWriteWholeCharactersOnly) {
    char out[8];
    std::memset(out, 'x', sizeof out);
    // The bound includes the terminator. The euro sign needs 3 + 1 bytes, so with 3 nothing of it
    // is written and the text is empty.
    JUTF8Codec::wideToUtf8(u"\u20ac", out, 3);
    EXPECT_EQ(out[0], '\0');
    // 1 + 3 bytes and the terminator fill all 5, so b is dropped.
    JUTF8Codec::wideToUtf8(u"a\u20acb", out, 5);
    EXPECT_EQ(std::string(out), "a\xE2\x82\xAC");
    out[0] = 'q';
    // A bound of 0 leaves no room even for the terminator, so the buffer stays untouched.
    JUTF8Codec::wideToUtf8(u"a", out, 0);
    EXPECT_EQ(out[0], 'q');

    char16_t w[4];
    JUTF8Codec::utf8ToWide("\xF0\x9F\x98\x80", w, 2);  // the pair needs 3 units
    EXPECT_EQ(w[0], 0);
    JUTF8Codec::utf8ToWide("abcdef", w, 4);
    EXPECT_EQ(std::u16string(w), u"abc");

    // A pair spelled half by half (ED A0 BD, ED B8 80) reads as the pair:
    // a bound that holds one half keeps neither.
    const char* halves = "a\xED\xA0\xBD\xED\xB8\x80";
    JUTF8Codec::utf8ToWide(halves, w, 3);
    EXPECT_EQ(std::u16string(w), u"a");
    // One unit for a, two for the pair and the terminator make exactly 4.
    JUTF8Codec::utf8ToWide(halves, w, 4);
    EXPECT_EQ(std::u16string(w), u"a\U0001F600");
    // Lone halves are whole characters of their own.
    JUTF8Codec::utf8ToWide(
        "\xED\xA0\xBD"
        "b",
        w, 2);
    // The literal above is in two pieces because b is a hex digit and would otherwise be read as
    // part of the escape before it.
    EXPECT_EQ(w[0], 0xD83D);
    EXPECT_EQ(w[1], 0);
}

TEST(Utf8Codec, Utf8ToWideStopsAtMalformedInput) {
    // count may be larger than the converted text, since counting accepts some sequences that
    // conversion refuses: a, E0 80 AF, b counts as 3 but converts to a alone. In these rows it is
    // never smaller.
    struct Case {
        std::string utf8;
        std::u16string wide;
        int count;
    } cases[] = {
        {bytes({0xF0, 0x9F, 0x98, 0x80}), u"\U0001F600", 2},
        {bytes({0x61, 0xC3}), u"a", 2},                  // cut sequence stops, still counted
        {bytes({0x61, 0x80, 0x62}), u"a", 1},            // stray continuation byte
        {bytes({'a', 0xE0, 0x80, 0xAF, 'b'}), u"a", 3},  // overlong '/' is refused
        {bytes({0xC0, 0xAF}), u"", 0},
        {bytes({'x', 0xF8, 0x80, 0x80, 0x80, 0xAF}), u"x", 1},
        {bytes({'x', 0xC3, 'y'}), u"x", 2},  // lead without continuation
        {bytes({0xED, 0xA0, 0xBD}), std::u16string(1, char16_t(0xD83D)), 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JUTF8Codec::utf8ToWide(c.utf8.c_str()), c.wide);
        EXPECT_EQ(JUTF8Codec::utf8CharCount(c.utf8.c_str()), c.count);
        char16_t* alloc = nullptr;
        // Returns the count, not the converted length, so the text has to be measured by its
        // terminator.
        EXPECT_EQ(JUTF8Codec::utf8ToWideAlloc(c.utf8.c_str(), &alloc), c.count);
        EXPECT_EQ(std::u16string(alloc), c.wide);
        delete[] alloc;
    }
    // Room for the terminator only, which is all that a null input writes.
    char16_t one[1] = {u'z'};
    JUTF8Codec::utf8ToWide(nullptr, one);
    EXPECT_EQ(one[0], 0);
}

TEST(Utf8Codec, AgreesWithIconvAndRoundTrips) {
    // A fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 rng(99);
    for (int i = 0; i < 500; ++i) {
        std::u16string wide;
        for (int n = int(rng() % 12); n > 0; --n) {
            std::uint32_t c;
            // One case for each UTF-8 length. Zero is left out because the c_str() calls would
            // stop at it, and the range ending at 0xD7FF avoids lone surrogates, which iconv
            // rejects.
            switch (rng() % 4) {
                case 0: c = 1 + rng() % 0x7F; break;
                case 1: c = 0x80 + rng() % 0x780; break;
                case 2: c = 0x800 + rng() % (0xD800 - 0x800); break;
                default: c = 0x10000 + rng() % 0xFFFFF; break;
            }
            if (c >= 0x10000) {
                // Splits the 20 bits above 0x10000 into two halves: 0x1F600 leaves 0xF600, whose
                // upper part 0x3D gives D83D and whose lower part 0x200 gives DE00.
                wide.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
                wide.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
            } else {
                wide.push_back(char16_t(c));
            }
        }
        std::string utf8 = JUTF8Codec::wideToUtf8(wide);
        // Decoding with iconv first catches a mistake that both directions of the codec might
        // share and that a round trip would hide.
        ASSERT_EQ(iconvToUtf16(utf8), wide);
        ASSERT_EQ(JUTF8Codec::utf8ToWide(utf8.c_str()), wide);
        // For well-formed text the count equals the number of UTF-16 units, so a pair counts as
        // two.
        ASSERT_EQ(JUTF8Codec::utf8CharCount(utf8.c_str()), int(wide.size()));
    }
}
