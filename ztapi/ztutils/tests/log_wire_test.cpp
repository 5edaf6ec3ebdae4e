// The tagged wire form of log messages: the exact bytes of a known message,
// where writing stops or cuts, a table of datagrams and what they read as,
// and reads of damaged datagrams (run under the sanitizers too).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "JLog.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Takes ints so that the tables can mix hex, decimal and character values without a cast at each
// one.
Bytes bytesOf(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<unsigned char>(v));
    return out;
}

void append(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

// One field: tag, big-endian length, value.
Bytes field(char tag, const Bytes& value, std::uint32_t claimed = 0xFFFFFFFFu) {
    // The default 0xFFFFFFFF stands for the true size of the value, so that one length cannot be
    // claimed. The cases of huge lengths use 0xFFFFFFF0 and 0xFFFFFFFE instead.
    const std::uint32_t length = claimed == 0xFFFFFFFFu ? std::uint32_t(value.size()) : claimed;
    Bytes out = {static_cast<unsigned char>(tag), static_cast<unsigned char>(length >> 24),
                 static_cast<unsigned char>(length >> 16), static_cast<unsigned char>(length >> 8),
                 static_cast<unsigned char>(length)};
    out.insert(out.end(), value.begin(), value.end());
    return out;
}
Bytes field(char tag, const std::string& text) { return field(tag, Bytes(text.begin(), text.end())); }
// Most significant byte first: 0x01020304 becomes 1, 2, 3, 4.
Bytes be32(std::uint32_t v) { return bytesOf({int(v >> 24), int((v >> 16) & 255), int((v >> 8) & 255), int(v & 255)}); }

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Application, host and file are empty here and so take no bytes in the datagram. The other tests
// count on the sizes that result.
JLogMsg sample() { return JLogMsg(11, "hi", JTime(std::uint64_t(5)), 4, 8, "Sys", "", "", "", 7, "void"); }

// The buffer has exactly the size that serialize is told, so the sanitizers would see a write
// beyond it. The result is then shortened to the number of bytes reported as written.
Bytes serialized(const JLogMsg& msg, unsigned size) {
    Bytes buffer(size);
    const int n = msg.serialize(buffer.data(), size);
    buffer.resize(std::size_t(n));
    return buffer;
}

// The message starts with stale values in all its fields. A comparison with the expected message
// thus also shows that deserialize clears what the datagram does not carry, even when it returns
// false.
JLogMsg read(const Bytes& bytes, bool* result = nullptr) {
    JLogMsg msg(3, "stale", JTime(std::uint64_t(9)), 9, 9, "stale", "stale", "stale", "stale", 9, "stale");
    const bool ok = msg.deserialize(bytes.data(), int(bytes.size()));
    if (result) *result = ok;
    return msg;
}

void expectSame(const JLogMsg& a, const JLogMsg& b) {
    EXPECT_EQ(a.level, b.level);
    EXPECT_EQ(a.text, b.text);
    EXPECT_EQ(a.time.getValue(), b.time.getValue());
    EXPECT_EQ(a.processId, b.processId);
    EXPECT_EQ(a.threadId, b.threadId);
    EXPECT_EQ(a.context, b.context);
    EXPECT_EQ(a.application, b.application);
    EXPECT_EQ(a.host, b.host);
    EXPECT_EQ(a.file, b.file);
    EXPECT_EQ(a.line, b.line);
    EXPECT_EQ(a.className, b.className);
}

TEST(LogWire, KnownMessageIsExactly73Bytes) {
    // A field is a tag, four length bytes and the value. The sum is 9 + 13 + 9 + 9 + 8 + 9 + 9 + 7
    // = 73: level, time, process, thread, context, line, class and, last, the text.
    Bytes expected = bytesOf({0x77, 0, 0, 0, 4, 0, 0, 0, 0x0B,              // level 11
                              0x64, 0, 0, 0, 8, 0, 0, 0, 0,    0, 0, 0, 5,  // time 5
                              0x70, 0, 0, 0, 4, 0, 0, 0, 4,                 // process 4
                              0x74, 0, 0, 0, 4, 0, 0, 0, 8,                 // thread 8
                              0x69, 0, 0, 0, 3});
    append(expected, "Sys");
    expected = expected + bytesOf({0x6C, 0, 0, 0, 4, 0, 0, 0, 7, 0x63, 0, 0, 0, 4});
    append(expected, "void");
    expected = expected + bytesOf({0x6D, 0, 0, 0, 2});
    append(expected, "hi");
    ASSERT_EQ(expected.size(), 73u);

    EXPECT_EQ(serialized(sample(), 16401), expected);
    bool ok = false;
    expectSame(read(expected, &ok), sample());
    EXPECT_TRUE(ok);
}

TEST(LogWire, EveryFieldTravelsBothWays) {
    // The values are picked to show losses: negative numbers for level and line, a process id with
    // all bits set, and a time whose eight bytes all differ, so that a swapped byte would be
    // noticed.
    const std::string longText(2047, 'x');
    const JLogMsg msg(-3, longText.c_str(), JTime(std::uint64_t(0x0123456789ABCDEFull)), 0xFFFFFFFFu, 77, "ctx",
                      "app.exe", "host-1", "src\\file.cpp", -12, "Klass");
    expectSame(read(serialized(msg, 16401)), msg);
}

TEST(LogWire, WritingStopsAtTheFirstFieldThatDoesNotFit) {
    // The time field needs 13 bytes; 11 are left after the level.
    Bytes twenty = serialized(sample(), 20);
    EXPECT_EQ(twenty, bytesOf({0x77, 0, 0, 0, 4, 0, 0, 0, 0x0B}));
    // The level needs 9 bytes, so with 8 nothing is written and the result is 0 bytes, not part of
    // a field.
    EXPECT_TRUE(serialized(sample(), 8).empty());
    // A context that does not fit is not cut: the datagram ends before it.
    EXPECT_EQ(serialized(sample(), 9 + 13 + 9 + 9 + 7).size(), 40u);
}

TEST(LogWire, FileAndTextAreCutToFillTheBufferExactly) {
    JLogMsg msg = sample();
    msg.text = std::string(100, 'm');
    // The 30 bytes after the first 66 hold 5 of tag and length and 25 characters of the text.
    const unsigned size = 66 + 30;  // everything before the text, and 25 bytes of it
    Bytes out = serialized(msg, size);
    ASSERT_EQ(out.size(), size);
    EXPECT_EQ(read(out).text, std::string(25, 'm'));

    // With exactly the 5 bytes of tag and length left, not even a cut text fits.
    EXPECT_EQ(serialized(msg, 66 + 5).size(), 66u);
    // One byte more than tag and length is enough: the text is cut to a single character, 66 + 5 +
    // 1 = 72.
    EXPECT_EQ(serialized(msg, 66 + 6).size(), 72u);

    JLogMsg withFile = sample();
    withFile.file = std::string(50, 'f');
    // The file is written after the line number and before the class, so 57 bytes precede it. With
    // 15 more, 10 characters fit after its tag and length, and the buffer is full.
    const unsigned upToFile = 9 + 13 + 9 + 9 + 8 + 9;
    Bytes cut = serialized(withFile, upToFile + 5 + 10);
    ASSERT_EQ(cut.size(), upToFile + 15);
    const JLogMsg back = read(cut);
    EXPECT_EQ(back.file, std::string(10, 'f'));
    EXPECT_EQ(back.className, "");  // nothing after the cut field
    EXPECT_EQ(back.text, "");
}

TEST(LogWire, EmptyTextsAreLeftOutNumbersNever) {
    const JLogMsg empty;
    Bytes out = serialized(empty, 100);
    // The five numbers are level, time, process, thread and line, 49 bytes in all. They are
    // written even when they are zero.
    EXPECT_EQ(out.size(), 9u + 13 + 9 + 9 + 9);
    expectSame(read(out), empty);
}

struct DecodeCase {
    // Also becomes the name of the test, so it must be unique in the table and made of letters and
    // digits.
    const char* name;
    Bytes datagram;
    // The return value expected from deserialize. It is false in the table just for the datagrams
    // of no byte and of one byte; a read that ends early at a damaged field still returns true and
    // keeps the fields before it.
    bool result;
    JLogMsg expected;
};

std::vector<DecodeCase> decodeCases() {
    const Bytes all = serialized(sample(), 16401);
    // The fields of the sample in reverse order.
    Bytes reversed = field('m', "hi") + field('c', "void") + field('l', be32(7)) + field('i', "Sys") +
                     field('t', be32(8)) + field('p', be32(4)) + field('d', bytesOf({0, 0, 0, 0, 0, 0, 0, 5})) +
                     field('w', be32(11));
    // Shared by the cases in which the level is read and whatever follows is skipped or ends the
    // read.
    JLogMsg levelOnly;
    levelOnly.level = 11;
    JLogMsg level258;
    // The two bytes 1 and 2 are read as 0x0102, which is 258.
    level258.level = 258;
    JLogMsg cutText;
    cutText.level = 11;
    // The field claims 40 bytes but 2 are there. A text keeps what is present, while a number in
    // the same position ends the read.
    cutText.text = "ab";
    JLogMsg firstBytes;
    // The field holds eight bytes, 1 to 8. The level of four bytes that the number has room for
    // decides, and the first four are taken, not the last.
    firstBytes.processId = 0x01020304;
    JLogMsg later;
    later.context = "second";
    JLogMsg negative;
    // 0xFFFFFFFE in a level field reads as -2, and 0xFFFFFFFF in a line field as -1.
    negative.level = -2;
    negative.line = -1;
    JLogMsg shortTime;
    shortTime.time = JTime(std::uint64_t(0x0102));

    return {
        {"FieldsInReverseOrder", reversed, true, sample()},
        {"UnknownTagIsSkipped", field('z', bytesOf({1, 2, 3})) + field('w', be32(11)), true, levelOnly},
        {"TwoByteLevelIsZeroExtended", field('w', bytesOf({1, 2})), true, level258},
        {"OneByteIsIgnored", bytesOf({0x77}), false, JLogMsg()},
        {"NothingIsIgnored", Bytes(), false, JLogMsg()},
        {"TextLongerThanTheDatagramIsCut", field('w', be32(11)) + field('m', bytesOf({'a', 'b'}), 40), true, cutText},
        {"NumberLongerThanTheDatagramEndsTheRead", field('w', be32(11)) + field('p', be32(4), 8), true, levelOnly},
        {"LengthNear4GIsRefused", field('w', be32(11)) + field('m', bytesOf({'a'}), 0xFFFFFFF0u), true,
         [] {
             JLogMsg m;
             m.level = 11;
             // A claim of 0xFFFFFFF0 bytes, which would wrap a 32-bit sum of position and length,
             // is treated like the claim of 40: the text is cut to the one byte present.
             m.text = "a";
             return m;
         }()},
        {"UnknownFieldPastTheEndEndsTheRead",
         field('w', be32(11)) + field('z', bytesOf({1}), 0xFFFFFFFEu) + field('p', be32(4)), true, levelOnly},
        {"LengthCutShortEndsTheRead", field('w', be32(11)) + bytesOf({'p', 0, 0}), true, levelOnly},
        {"EightBytesIntoAFourByteFieldGiveTheFirstFour", field('p', bytesOf({1, 2, 3, 4, 5, 6, 7, 8})), true,
         firstBytes},
        {"ShortTimeIsZeroExtended", field('d', bytesOf({1, 2})), true, shortTime},
        {"LaterFieldWins", field('i', "first") + field('i', "second"), true, later},
        {"NegativeNumbersAreTwosComplement", field('w', be32(0xFFFFFFFEu)) + field('l', be32(0xFFFFFFFFu)), true,
         negative},
        {"TagWithoutLengthEndsTheRead", field('w', be32(11)) + bytesOf({'i'}), true, levelOnly},
        {"ZeroLengthNumberIsZero", field('w', Bytes()) + field('p', be32(0)), true, JLogMsg()},
        {"WholeSample", all, true, sample()},
    };
}

class LogWireDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(LogWireDecode, ReadsAsExpected) {
    const DecodeCase& c = GetParam();
    // Starts as the opposite of the expected result, so the check cannot pass on a value that was
    // not set.
    bool ok = !c.result;
    const JLogMsg got = read(c.datagram, &ok);
    EXPECT_EQ(ok, c.result);
    expectSame(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, LogWireDecode, ::testing::ValuesIn(decodeCases()),
                         [](const ::testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

// Damaged datagrams must never read outside their bytes (the sanitizer build
// checks every access); a datagram cut anywhere reads as the fields before
// the cut, with a cut text keeping its first bytes.
TEST(LogWire, DamagedDatagramsReadOnlyTheirOwnBytes) {
    JLogMsg msg(9, "the message text", JTime(std::uint64_t(123456789)), 42, 43, "context", "app", "host", "file.cpp",
                99, "Class");
    const Bytes whole = serialized(msg, 16401);
    // A fixed seed makes the rounds the same in each run, so a failure can be repeated.
    std::mt19937 random(20240611);

    // Runs from the empty datagram to the whole one, both included, so the cut falls once at each
    // position within tags, lengths and values.
    for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
        // An exact copy on the heap, so that a read one byte past the cut is seen.
        std::unique_ptr<unsigned char[]> copy(new unsigned char[cut + 1]);
        std::memcpy(copy.get(), whole.data(), cut);
        JLogMsg got;
        got.deserialize(copy.get(), int(cut));
        EXPECT_TRUE(got.text.empty() || msg.text.compare(0, got.text.size(), got.text) == 0) << cut;
        EXPECT_TRUE(got.className.empty() || got.className == msg.className.substr(0, got.className.size()));
        // A number is read whole or not at all. The process field starts at byte 22, so a cut at
        // 29 leaves two of its four value bytes, and the id must stay 0.
        EXPECT_TRUE(got.processId == 0 || got.processId == msg.processId);
    }

    for (int round = 0; round < 20000; ++round) {
        // Each round damages a new copy of the whole datagram, so the damage does not add up over
        // the rounds.
        Bytes damaged = whole;
        const int changes = 1 + int(random() % 8);
        for (int i = 0; i < changes; ++i) damaged[random() % damaged.size()] = static_cast<unsigned char>(random());
        // The modulus is the size plus one, so the length runs from 0 up to the full size, and
        // some rounds keep all their bytes.
        damaged.resize(random() % (damaged.size() + 1));
        std::unique_ptr<unsigned char[]> copy(new unsigned char[damaged.size() + 1]);
        std::memcpy(copy.get(), damaged.data(), damaged.size());
        JLogMsg got;
        got.deserialize(copy.get(), int(damaged.size()));
        // Every text read is a part of the datagram: never longer than it.
        EXPECT_LE(got.text.size() + got.context.size() + got.file.size(), damaged.size());
    }
}

TEST(LogWireFields, HelpersRefuseWhatDoesNotFit) {
    unsigned char buffer[16] = {};
    unsigned char* pos = buffer;
    // A number field of four bytes needs 9, so 8 are refused, and the position must not have
    // moved. With exactly 9 the next call succeeds.
    EXPECT_FALSE(JLogMsg::writeNumberField(pos, buffer + 8, 'w', 1, 4));
    EXPECT_EQ(pos, buffer);
    EXPECT_TRUE(JLogMsg::writeNumberField(pos, buffer + 9, 'w', 0x01020304, 4));
    EXPECT_EQ(pos, buffer + 9);
    // 7 bytes are left and the uncut string needs 5 + 8 = 13, so it is refused. With cutting
    // allowed, the next call writes the first 7 - 5 = 2 characters and fills the buffer.
    EXPECT_FALSE(JLogMsg::writeStringField(pos, buffer + 16, 'c', "12345678", false));
    EXPECT_TRUE(JLogMsg::writeStringField(pos, buffer + 16, 'm', "12345678", true));
    EXPECT_EQ(pos, buffer + 16);

    // The read helpers start at the length, so the caller steps over the tag first.
    const unsigned char* in = buffer + 1;
    std::uint64_t value = 0;
    // A successful read leaves the position behind the field, here at buffer + 9, where the tag of
    // the text stands.
    EXPECT_TRUE(JLogMsg::readNumberField(in, buffer + 9, value, 4));
    EXPECT_EQ(value, 0x01020304u);
    ++in;  // the tag
    std::string text;
    EXPECT_TRUE(JLogMsg::readStringField(in, buffer + 16, text));
    EXPECT_EQ(text, "12");
}

}  // namespace
