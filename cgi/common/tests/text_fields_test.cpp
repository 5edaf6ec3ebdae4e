/*
 * Checks the field and address helpers on small buffers prefilled with marker bytes, so that a
 * byte wrongly left alone or wrongly touched shows up. Each test calls the helpers directly and
 * shares no state with the others.
 */
#include "common/text_fields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The second and third rows differ on purpose: an empty text yields 1, while one made only of
// blanks yields 0.
TEST(TextFieldsTest, NullPaddingTrimsAndClearsTheTail) {
    struct {
        const char* in;
        int max;
        int result;
        const char* out;
    } cases[] = {
        {"ab  ", 12, 2, "ab"},
        {"", 12, 1, ""},
        {"    ", 12, 0, ""},
        {"a b ", 12, 3, "a b"},
        {"abcdefghijkl", 12, 12, "abcdefghijkl"},
        {"abcdefghijk ", 12, 11, "abcdefghijk"},
    };
    for (const auto& c : cases) {
        char field[16];
        memset(field, 'x', sizeof field);
        // Texts of up to 11 characters are copied with their NUL. The 12-character ones fill the
        // field without one, and the 'x' bytes behind them would reveal a read past max.
        memcpy(field, c.in, strlen(c.in) + 1 <= 12 ? strlen(c.in) + 1 : 12);
        field[13] = 'z';  // beyond max: never touched
        EXPECT_EQ(nullPadding(field, c.max), c.result) << c.in;
        EXPECT_EQ(std::string(field, strnlen(field, 12)), c.out);
        for (size_t i = strlen(c.out); i < 12; ++i) EXPECT_EQ(field[i], '\0') << c.in << " at " << i;
        EXPECT_EQ(field[13], 'z');
    }
}

TEST(TextFieldsTest, SpacePaddingFillsFromTheFirstNul) {
    // The 'q' behind the first NUL counts as leftover and must be overwritten with a blank too.
    char field[8] = {'a', 'b', 0, 'q', 0, 0, 0, 0};
    EXPECT_EQ(spacePadding(field, 8), 0);
    EXPECT_EQ(std::string(field, 8), "ab      ");
    char full[4] = {'a', 'b', 'c', 'd'};
    spacePadding(full, 4);
    EXPECT_EQ(std::string(full, 4), "abcd");
}

TEST(TextFieldsTest, AddressesConvertBothWays) {
    char ip[80];
    memset(ip, 'x', sizeof ip);
    convertItoIP(ip, 0xC0A80101u);
    EXPECT_STREQ(ip, "192.168.1.1");
    // The buffer was filled with 'x', so a NUL in the last byte shows that the whole 80 bytes were
    // cleared.
    EXPECT_EQ(ip[79], '\0');
    EXPECT_EQ(convertIPtoI("192.168.1.1"), 0xC0A80101u);
    EXPECT_EQ(convertIPtoI("0.0.0.0"), 0u);
    EXPECT_EQ(convertIPtoI("255.255.255.255"), 0xFFFFFFFFu);
    // Parts are added at their byte: 256 spills into the next one.
    EXPECT_EQ(convertIPtoI("1.2.3.256"), 0x01020400u);
    // Short and missing texts read no further than they go.
    EXPECT_EQ(convertIPtoI("10.1"), 0x0A010000u);
    EXPECT_EQ(convertIPtoI(""), 0u);
    EXPECT_EQ(convertIPtoI(nullptr), 0u);
    std::string longtext(200, '7');
    // Longer than the 79 characters that are read; only the return of the call is checked, not its
    // value.
    EXPECT_NO_FATAL_FAILURE(convertIPtoI(longtext.c_str()));
}

}  // namespace
