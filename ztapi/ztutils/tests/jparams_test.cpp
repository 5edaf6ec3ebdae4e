// Parameter sets and their text form: parsing tables, round trips, getters.
#include "jparams.h"
#include "tests/support/thrown_error.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

using zt_test::takeMessage;

// Only ',' is passed, but the text has ", " between entries, as the expected strings below show.
std::string textOf(const JParams& p) {
    std::string s;
    p.toText(s, ',');
    return s;
}

// Parses and returns the thrown error's message, or "" when nothing threw.
std::string parseError(JParams& p, const char* text) {
    // When nothing is thrown the result is "", which contains none of the expected substrings, so
    // an error case that parses by mistake fails its check.
    try {
        p.parse(text);
    } catch (JError* e) {
        return takeMessage(e);
    }
    return "";
}

// The types appear as numbers: 1 is a block in hex, 2 a bool, 3 an integer, 4 a double, 5 a text
// and 6 a block in the escaped form. The consumed length may be shorter than the text, as in
// "failedX", where parsing stops after 6 characters.
struct ValueCase {
    const char* text;
    int32_t type;
    std::string expected;  // the value's text as written back
    unsigned consumed;
};
// Test names carry the case's text, not the record's bytes (which hold pointers).
void PrintTo(const ValueCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ParseValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ParseValue, GivesTypeValueAndConsumedLength) {
    const ValueCase& c = GetParam();
    // Starts as an integer named x. Parsing replaces the type and the value but keeps the name,
    // hence the "x=" in the expected text.
    JVariant v("x", int64_t{0});
    EXPECT_EQ(JVariant::parseValue(&v, c.text), c.consumed);
    EXPECT_EQ(v.getType(), c.type);
    std::string text;
    v.toText(text);
    EXPECT_EQ(text, "x=" + c.expected);
    // The skipping form consumes the same.
    EXPECT_EQ(JVariant::parseValue(nullptr, c.text), c.consumed);
}

// Hex digits pair up across blanks and colons, and a lone last digit counts as a full byte, so
// "[abc]" gives AB 0C. In "[[3]a$0$$]" the 3 is the byte count, $0 a zero byte and $$ a dollar. A
// leading 0 means octal: "-010" is -8, and "08" stops after the 0. Hex may fill all 64 bits, so
// sixteen Fs give -1. "12e" is a double although the e is not consumed. An unknown escape such as
// \q keeps its backslash.
INSTANTIATE_TEST_SUITE_P(Table, ParseValue,
                         ::testing::Values(ValueCase{"[01 ab:C]", 1, "[01AB0C]", 9}, ValueCase{"[abc]", 1, "[AB0C]", 5},
                                           ValueCase{"[]", 1, "[]", 2}, ValueCase{"[[0]]", 6, "[[0]]", 5},
                                           ValueCase{"[[3]a$0$$]", 6, "[[3]a$0$$]", 10}, ValueCase{"1d3", 4, "1000", 3},
                                           ValueCase{".5", 4, "0.5", 2}, ValueCase{"0x1F", 3, "31", 4},
                                           ValueCase{"-010", 3, "-8", 4}, ValueCase{"08", 3, "0", 1},
                                           ValueCase{"+", 3, "0", 1}, ValueCase{"OK", 2, "true", 2},
                                           ValueCase{"failedX", 2, "false", 6}, ValueCase{"true,", 2, "true", 4},
                                           ValueCase{"12e", 4, "12", 2}, ValueCase{"0xFFFFFFFFFFFFFFFF", 3, "-1", 18},
                                           ValueCase{"-9223372036854775808", 3, "-9223372036854775808", 20},
                                           ValueCase{"\"a\\x41\\0101\\q\\x\"", 5, "\"aAA\\\\q\\\\x\"", 16}));

// With an error set, result and consumed are not looked at, because the set must then be as it was
// before.
struct ListCase {
    const char* text;
    const char* error;   // substring of the message, or null for success
    const char* result;  // the set's text afterwards
    unsigned consumed;
};
void PrintTo(const ListCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ParseList : public ::testing::TestWithParam<ListCase> {};

TEST_P(ParseList, AddsAllOrNothing) {
    const ListCase& c = GetParam();
    JParams p;
    // This entry exists before the parse. After an error the set must be exactly this, even when
    // earlier entries of the list were good, as with a=1 in front of an open quote.
    p.setInt64("keep", 7);
    if (c.error) {
        std::string m = parseError(p, c.text);
        EXPECT_NE(m.find(c.error), std::string::npos) << m;
        EXPECT_EQ(textOf(p), "keep=7");
    } else {
        EXPECT_EQ(p.parse(c.text), c.consumed);
        EXPECT_EQ(textOf(p), c.result);
    }
}

// A list ends where no comma follows: "a=1 b=2" consumes 4 characters, the blank included. A comma
// demands another name, so "a=1," fails, and a newline after it is not skipped like a blank. Of
// two equal names the later wins, and an existing entry may change its type. The count of an
// escaped block must match its bytes: [[4]a$0$$] holds 3 and [[1]ab] holds 2. The decimal number
// 9223372036854775808 is one above the largest 64-bit integer.
INSTANTIATE_TEST_SUITE_P(Table, ParseList,
                         ::testing::Values(ListCase{" a = 1 ,b=0x1F,c=-010", nullptr, "a=1, b=31, c=-8, keep=7", 21},
                                           ListCase{"a=TRUE", "unknown parameter type", nullptr, 0},
                                           ListCase{"a=on", "unknown parameter type", nullptr, 0},
                                           ListCase{"a=1,", "garbage instead of '='", nullptr, 0},
                                           ListCase{"=1", "cannot parse missing parameter name", nullptr, 0},
                                           ListCase{"", nullptr, "keep=7", 0}, ListCase{"  )", nullptr, "keep=7", 2},
                                           ListCase{"a=1 b=2", nullptr, "a=1, keep=7", 4},
                                           ListCase{"a=1, a=2", nullptr, "a=2, keep=7", 8},
                                           ListCase{"keep=\"x\"", nullptr, "keep=\"x\"", 8},
                                           ListCase{"x=[[4]a$0$$]", "unterminated binary block text", nullptr, 0},
                                           ListCase{"x=[[99999999999]a]", "unterminated binary block text", nullptr, 0},
                                           ListCase{"x=[[3]a$q$$]", "unterminated binary block text", nullptr, 0},
                                           ListCase{"x=[[1]ab]", "unterminated binary block text", nullptr, 0},
                                           ListCase{"x=[0g]", "unexpected character", nullptr, 0},
                                           ListCase{"x=[01", "unterminated binary block text", nullptr, 0},
                                           ListCase{"a=1, b=\"open", "unterminated quoted string", nullptr, 0},
                                           ListCase{"a=1,\nb=2", "garbage instead of '='", nullptr, 0},
                                           ListCase{"a=9223372036854775808", "integer out of range", nullptr, 0},
                                           ListCase{"a=0x10000000000000000", "integer out of range", nullptr, 0}));

// Names sort by byte value, so "B" comes before "a".
TEST(JParamsText, WritesInByteOrderAndEscapesTexts) {
    JParams p;
    p.setInt64("b", 2);
    p.setString("a", "x");
    p.setInt64("B", 1);
    EXPECT_EQ(textOf(p), "B=1, a=\"x\", b=2");

    JParams q;
    // Control characters, the quote and the backslash are written as escapes. The byte 0x7f and
    // those above it go out unchanged.
    q.setString("s", "\r\t\x1b\"\\\n\x7f\xc3\xa9");
    q.setBinary("h", "\x01\xab", 2, 1);
    // The length is passed because the block contains a zero byte. Its 5 bytes are written as a,
    // $0, $$, $n and $r.
    q.setBinary("e", "a\0$\n\r", 5, 6);
    q.setBool("f", false);
    std::string text = textOf(q);
    EXPECT_EQ(text, "e=[[5]a$0$$$n$r], f=false, h=[01AB], s=\"\\r\\t\\x1B\\\"\\\\\\n\x7f\xc3\xa9\"");
    // getMaxLength is an upper bound and need not be exact.
    EXPECT_LE(text.size(), q.getMaxLength());

    JParams back;
    EXPECT_EQ(back.parse(text.c_str()), text.size());
    // Equality covers the type as well as the bytes, so this also shows that each block came back
    // in the form it was written in.
    for (const auto& [name, v] : q.entries()) EXPECT_TRUE(*v == *back.findValue(name.c_str(), true)) << name;
}

// A whole double is written without a point, so 2.0 becomes "2" and reads back as an integer,
// which getDouble converts. Infinity is written as 1e9999, a number too large for a double, so
// reading it gives infinity again.
TEST(JParamsText, DoublesRoundTripExactly) {
    JParams p;
    p.setDouble("d", 2.0);
    p.setDouble("big", 1234567.0);
    p.setDouble("pi", 3.14159265358979);
    p.setDouble("inf", std::numeric_limits<double>::infinity());
    p.setDouble("tiny", 5e-324);
    EXPECT_EQ(textOf(p), "big=1234567, d=2, inf=1e9999, pi=3.14159265358979, tiny=5e-324");
    JParams back;
    back.parse(textOf(p).c_str());
    EXPECT_EQ(back.findValue("d", true)->getType(), JVariant::TYPE_INT);
    double d = 0;
    back.getDouble("d", d, true);
    EXPECT_EQ(d, 2.0);
    back.getDouble("inf", d, true);
    EXPECT_TRUE(std::isinf(d));
    // The short "%g" form written by older peers still reads.
    back.parse("old=1.23457e+06, oldd=1.5D2");
    back.getDouble("old", d, true);
    EXPECT_EQ(d, 1234570.0);
    // The letter D is accepted as an exponent mark too: 1.5D2 is 150.
    back.getDouble("oldd", d, true);
    EXPECT_EQ(d, 150.0);

    // The fixed seed repeats the same values in each run, so a failure can be reproduced.
    std::mt19937_64 rng(42);
    for (int i = 0; i < 20000; ++i) {
        // Random bit patterns spread over the whole range of exponents, very small numbers
        // included. Patterns that mean NaN or infinity are skipped.
        uint64_t bits = rng();
        double value;
        memcpy(&value, &bits, sizeof value);
        if (!std::isfinite(value)) continue;
        JParams one;
        one.setDouble("v", value);
        JParams read;
        read.parse(textOf(one).c_str());
        double got = 0;
        read.getDouble("v", got, true);
        // Comparing bytes is stricter than ==, which takes 0.0 and -0.0 as equal.
        ASSERT_EQ(memcmp(&got, &value, sizeof got), 0) << textOf(one);
    }
}

TEST(JVariantGetters, ConvertOrThrowWithCodes) {
    struct Row {
        JVariant v;
        const char* b;  // expected results as text, "!" when the getter throws
        const char* i;
        const char* i64;
        const char* d;
        const char* s;
    };
    // A stored integer is cut to its low 32 bits by getInt, so 0x100000005 gives 5, but a text
    // with a number too large for 32 bits throws. Doubles lose their fraction towards zero, -2.7
    // becoming -2, and NaN or 1e300 throw. A text is read as far as its leading number goes, so "
    // 12abc" is 12, yet it is no bool. Blocks and the empty variant refuse all five getters.
    Row rows[] = {
        {JVariant("v", true), "1", "1", "1", "1", "true"},
        {JVariant("v", int64_t{0x100000005}), "1", "5", "4294967301", "4294967301", "4294967301"},
        {JVariant("v", -2.7), "1", "-2", "-2", "-2.7", "-2.7"},
        {JVariant("v", std::nan("")), "1", "!", "!", "nan", "nan"},
        {JVariant("v", 1e300), "1", "!", "!", "1e+300", "1e+300"},
        {JVariant("v", " 12abc", nullptr, false), "!", "12", "12", "12", " 12abc"},
        {JVariant("v", "On", nullptr, false), "1", "!", "!", "!", "On"},
        {JVariant("v", "failed", nullptr, false), "0", "!", "!", "!", "failed"},
        {JVariant("v", "99999999999", nullptr, false), "!", "!", "99999999999", "99999999999", "99999999999"},
        {JVariant("v", "ab", 2, nullptr, 6, false), "!", "!", "!", "!", "!"},
        {JVariant(), "!", "!", "!", "!", "!"},
    };
    // If a getter that should throw returns instead, its result is compared with "!" and the check
    // fails, so both directions are covered.
    auto check = [](auto get, const char* want, const char* what) {
        try {
            std::string got = get();
            EXPECT_STREQ(got.c_str(), want) << what;
        } catch (JError* e) {
            // Taken before the check: a streamed operand runs only on failure.
            const std::string message = takeMessage(e);
            EXPECT_STREQ("!", want) << what << ": " << message;
        }
    };
    for (Row& r : rows) {
        check([&] { return std::string(r.v.getBool() ? "1" : "0"); }, r.b, "bool");
        check([&] { return std::to_string(r.v.getInt()); }, r.i, "int");
        check([&] { return std::to_string(r.v.getInt64()); }, r.i64, "int64");
        check(
            [&] {
                // Goes through a second variant to get the library's own short text, because
                // std::to_string would write six decimals.
                JVariant d("d", r.v.getDouble());
                std::string s;
                return d.getString(s);
            },
            r.d, "double");
        check(
            [&] {
                std::string s;
                return r.v.getString(s);
            },
            r.s, "string");
    }
    JVariant text("v", "abc", nullptr, false);
    try {
        text.getInt();
        FAIL();
    } catch (JVariant::TypeMismatchError* e) {
        EXPECT_EQ(e->getWanted(), 3);
        EXPECT_EQ(e->getActual(), 5);
        EXPECT_EQ(takeMessage(e), "TypeMismatchError for parameter 'v' : wanted '3', actual '5'");
    }
    // Set to a wrong value first, so that 2 can only come from the call. The variant is a
    // temporary and gone by the next line, so the block has to be separate memory, which the
    // caller frees with free.
    uint32_t size = 9;
    void* block = JVariant("b", "ab", 2, nullptr, 1, false).getBinary(&size);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(memcmp(block, "ab", 2), 0);
    free(block);
}

TEST(JParamsGetters, MissingEntriesAndEquality) {
    JParams p;
    int32_t value = 77;
    // With false as the last argument a missing entry is no error: the result is false and the
    // caller's value stays, so it can serve as a default. With true the same lookup throws.
    EXPECT_FALSE(p.getInt("none", value, false));
    EXPECT_EQ(value, 77);
    try {
        getInt(p, "none", value, true);
        FAIL();
    } catch (JVariant::MissingParameterError* e) {
        EXPECT_EQ(takeMessage(e), "MissingParameterError for parameter: 'none'");
    }
    p.setString("t", "12abc");
    EXPECT_TRUE(getInt(p, "t", value, true));
    EXPECT_EQ(value, 12);
    EXPECT_TRUE(p.remove("t"));
    EXPECT_FALSE(p.remove("t"));

    // Equality ignores the name but not the type: the same two bytes as type 1 and type 6 are
    // different. A NaN is not equal even to itself.
    EXPECT_TRUE(JVariant("a", "xy", 2, nullptr, 1, false) == JVariant("b", "xy", 2, nullptr, 1, false));
    EXPECT_FALSE(JVariant("a", "xy", 2, nullptr, 1, false) == JVariant("a", "xy", 2, nullptr, 6, false));
    JVariant nan("n", std::nan(""));
    EXPECT_FALSE(nan == nan);

    JVariant found;
    // The text holds b twice, and the later one wins here as it does in parse, so the type is the
    // block and not the text.
    EXPECT_TRUE(found.extract("a=1, b=\"x\", b=[01], c=true", "b"));
    EXPECT_EQ(found.getType(), JVariant::TYPE_BINARY_HEX);
    EXPECT_FALSE(found.extract("a=1", "zz"));
}

}  // namespace
