// Base64 against RFC 4648's vectors and coreutils' base64; the flags word.
#include "base64.h"
#include "systemflags.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>

#include "tests/support/child_process.h"

using zt_test::shellOutput;

TEST(Base64, Rfc4648Vectors) {
    const char* vectors[][2] = {{"", ""},
                                {"f", "Zg=="},
                                {"fo", "Zm8="},
                                {"foo", "Zm9v"},
                                {"foob", "Zm9vYg=="},
                                {"fooba", "Zm9vYmE="},
                                {"foobar", "Zm9vYmFy"}};
    for (const auto& v : vectors) {
        // Both output strings start with text in them, because encoding and decoding append to the
        // string and return all of it, prefix included.
        std::string enc = "prefix:";
        EXPECT_EQ(base64Encode(std::string(v[0]), enc), std::string("prefix:") + v[1]);
        std::string dec = ">";
        EXPECT_EQ(base64Decode(std::string(v[1]), dec), std::string(">") + v[0]);
    }
}

TEST(Base64, RawFormsSizesAndLeniency) {
    // A null output asks for the size: 4 bytes make two groups, so 8 characters with no
    // terminator. A buffer of 7 is then refused with -1.
    EXPECT_EQ(base64Encode("abcd", 4, nullptr, 0), 8);
    char out[8];
    EXPECT_EQ(base64Encode("abcd", 4, out, 7), -1);
    EXPECT_EQ(base64Encode("abcd", 4, out, 8), 8);
    EXPECT_EQ(std::string(out, 8), "YWJjZA==");

    // The size asked for decoding is an upper bound, 8 / 4 * 3 = 6, which ignores padding.
    // Capacity is checked against that bound, so 5 is refused although the result has 4 bytes.
    EXPECT_EQ(base64Decode("YWJjZA==", 8, nullptr, 0), 6);
    unsigned char bin[8];
    EXPECT_EQ(base64Decode("YWJjZA==", 8, bin, 5), -1);
    EXPECT_EQ(base64Decode("YWJjZA==", 8, bin, 6), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bin), 4), "abcd");

    std::string d;
    // Without padding, three characters carry 18 bits: two whole bytes, and the last two bits are
    // dropped.
    EXPECT_EQ(base64Decode(std::string("YWI"), d), "ab");
    d.clear();
    base64Decode(std::string("YW Jj"), d);  // the blank counts as 61, the final j is ignored
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0], 'a');
    // The first group is Y, W, blank, J, or 24, 22, 61, 9. Its middle byte is (0x160 | 0x0F) &
    // 0xFF = 0x6F.
    EXPECT_EQ(static_cast<unsigned char>(d[1]), ((22u << 4) | (61u >> 2)) & 0xFF);
    EXPECT_EQ(base64EncodeChar(64), '=');
    EXPECT_EQ(base64EncodeChar(63), '/');
    // Not the 62 that the URL-safe alphabet gives '-': it gets the same 61 as the blank above.
    EXPECT_EQ(base64DecodeChar('-'), 61);
}

TEST(Base64, AgreesWithCoreutils) {
    // The fixed seed repeats the same bytes on each run. 3000 is a multiple of 3 and needs no
    // padding, while the 1001 bytes below leave two over and end in one '='.
    std::mt19937 rng(7);
    std::string data;
    for (int i = 0; i < 3000; ++i) data.push_back(char(rng()));
    std::string ours;
    base64Encode(data, ours);
    // -w0 turns off line wrapping, whose newlines would break the comparison.
    EXPECT_EQ(shellOutput("base64 -w0", data), ours);
    std::string back;
    EXPECT_EQ(base64Decode(ours, back), data);
    std::string theirs;
    EXPECT_EQ(base64Decode(shellOutput("base64 -w0", data.substr(0, 1001)), theirs), data.substr(0, 1001));
}

TEST(SystemFlagsWord, EveryKind) {
    // A row's position must equal its kind, since the loop below indexes the table by k. Kind 0
    // has neither a predicate nor a setter.
    struct Kind {
        int kind;
        const char* letter;
        bool data;
        bool (SystemFlags::*test)() const;
        void (SystemFlags::*set)();
    } kinds[] = {
        {0, "", false, nullptr, nullptr},
        {1, "D", false, &SystemFlags::isTypeD, &SystemFlags::setTypeD},
        {2, "N", false, &SystemFlags::isTypeN, &SystemFlags::setTypeN},
        {3, "V", false, &SystemFlags::isTypeV, &SystemFlags::setTypeV},
        {4, "C", false, &SystemFlags::isTypeC, &SystemFlags::setTypeC},
        {5, "", true, &SystemFlags::isTypePlain, &SystemFlags::setTypePlain},
        {6, "A", true, &SystemFlags::isTypeA, &SystemFlags::setTypeA},
        {7, "F", false, &SystemFlags::isTypeF, &SystemFlags::setTypeF},
        {8, "S", false, &SystemFlags::isTypeS, &SystemFlags::setTypeS},
    };
    bool (SystemFlags::*tests[])()
        const = {&SystemFlags::isTypeD,     &SystemFlags::isTypeN, &SystemFlags::isTypeV, &SystemFlags::isTypeC,
                 &SystemFlags::isTypePlain, &SystemFlags::isTypeA, &SystemFlags::isTypeF, &SystemFlags::isTypeS};
    for (int k = 0; k < 16; ++k) {
        SystemFlags f(std::uint16_t(0xFF90 | k));  // high bits and bit 4 must survive
        // Kinds 9 to 15 have no row: they are expected to be defined and synthetic, with no
        // letter.
        const Kind* known = k <= 8 ? &kinds[k] : nullptr;
        EXPECT_EQ(f.isDefined(), k != 0) << k;
        EXPECT_EQ(f.isData(), known && known->data) << k;
        EXPECT_EQ(f.isSynthetic(), k != 0 && !(known && known->data)) << k;
        EXPECT_EQ(f.toString(), known ? known->letter : "") << k;
        // Runs all eight predicates on the word, so one that also accepts a neighbouring kind
        // fails. For kind 0 the null entry matches none of them.
        for (auto t : tests) EXPECT_EQ((f.*t)(), known && known->test == t) << k;
        if (known && known->set) {
            // Starts from another kind so that the setter has to clear old bits: setting 8 over 1
            // by a plain OR would leave 9.
            SystemFlags g(0xFFF0 | (k == 1 ? 2 : 1));
            (g.*(known->set))();
            EXPECT_EQ(g.getValue(), 0xFFF0 | k);
        }
    }
    const SystemFlags* constants[] = {&SystemFlags::TypeD, &SystemFlags::TypeN,     &SystemFlags::TypeV,
                                      &SystemFlags::TypeC, &SystemFlags::TypePlain, &SystemFlags::TypeA,
                                      &SystemFlags::TypeF, &SystemFlags::TypeS};
    for (int k = 1; k <= 8; ++k) EXPECT_EQ(constants[k - 1]->getValue(), k);
}

TEST(SystemFlagsWord, CounterAndKindComparison) {
    // 0x65 is counter 3 (bits 5 and 6) with kind 5. Incrementing wraps 4 to 0 and must not carry
    // into bit 7, which leaves 0x05.
    SystemFlags f(0x65);
    EXPECT_TRUE(f.isTypePlain());
    EXPECT_EQ(f.getCounter(), 3);
    f.incrementCounter();
    EXPECT_EQ(f.getValue(), 0x05);
    // 6 is binary 110, so 2 is stored: 0x40 | 0x05 = 0x45.
    f.setCounter(6);  // low two bits
    EXPECT_EQ(f.getValue(), 0x45);
    SystemFlags g(0xF3);
    g.setTypeS();
    EXPECT_EQ(g.getValue(), 0xF8);
    // These two differ in the counter alone, which the comparison ignores.
    EXPECT_TRUE(SystemFlags::sameKind(SystemFlags(0x21), SystemFlags(0x01)));
    EXPECT_FALSE(SystemFlags::sameKind(SystemFlags(0x22), SystemFlags(0x01)));
    SystemFlags h;
    h.assign(g);
    EXPECT_EQ(h.getValue(), 0xF8);
}
