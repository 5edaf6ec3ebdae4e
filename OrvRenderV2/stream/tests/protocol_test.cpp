// The control protocol: request bytes, the login value against a float32
// recomputation in python3, the NAT re-mapping, and the framer under every
// kind of split and garbage.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ControlFramer.h"
#include "ControlProtocol.h"
#include "control_packet.h"
#include "tests/support/child_process.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies exactly r.size bytes, so comparing the result with an expected vector checks the length
// as well as the content.
Bytes bytesOf(const ctlproto::Request& r) { return Bytes(r.data(), r.data() + r.size); }

// Pins the exact bytes of each request, so a change in field order, width or byte order fails here
// with the name of the row.
TEST(StreamControlProtocol, RequestsHaveTheirGoldenBytes) {
    const std::uint8_t address[4] = {192, 168, 1, 20};
    struct Case {
        const char* name;
        ctlproto::Request request;
        Bytes expected;
    };
    // A row reads as FF FF, two command bytes, a four-byte length with the high byte first, then
    // that many payload bytes: stream open states 9 and nine bytes follow. Wider fields also go
    // high byte first, so port 0x1FA4 becomes 1F A4.
    const Case cases[] = {
        {"connect", ctlproto::BuildConnectRequest(0x01020304), {0xFF, 0xFF, 5, 0, 0, 0, 0, 5, 0, 1, 2, 3, 4}},
        {"status request", ctlproto::BuildStatusRequest(), {0xFF, 0xFF, 16, 19, 0, 0, 0, 0}},
        {"video port request", ctlproto::BuildVideoPortRequest(), {0xFF, 0xFF, 4, 0, 0, 0, 0, 1, 0xE4}},
        {"stream open",
         ctlproto::BuildStreamOpenRequest(ctlproto::MODE_LIVE_NAT, 4, 0x1FA4, address, 2),
         {0xFF, 0xFF, 16, 0, 0, 0, 0, 9, 42, 4, 0x1F, 0xA4, 192, 168, 1, 20, 2}},
        {"stream close", ctlproto::BuildStreamCloseRequest(0xBEEF), {0xFF, 0xFF, 16, 1, 0, 0, 0, 2, 0xBE, 0xEF}},
        {"stream control",
         ctlproto::BuildStreamControlRequest(0x0102, ctlproto::SC_PULL_FORWARD, 16, 0xA0B0C0D0, 0x11223344),
         {0xFF, 0xFF, 16, 2, 0, 0, 0, 12, 1, 2, 4, 16, 0xA0, 0xB0, 0xC0, 0xD0, 0x11, 0x22, 0x33, 0x44}},
        {"stop", ctlproto::BuildStopRequest(0x0307), {0xFF, 0xFF, 16, 2, 0, 0, 0, 8, 3, 7, 2, 0, 0, 0, 0, 0}},
        {"stream switch",
         ctlproto::BuildStreamSwitchRequest(0x0009, 3, ctlproto::MODE_PLAYBACK_UDP),
         {0xFF, 0xFF, 16, 6, 0, 0, 0, 4, 0, 9, 3, 11}},
        {"connect confirm", ctlproto::BuildConnectConfirmRequest(), {0xFF, 0xFF, 5, 1, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(bytesOf(c.request), c.expected) << c.name;
    // A stop is 8 header bytes plus 8 of payload. The general control request has 12 of payload
    // and keeps its last four bytes even when the final argument is 0, hence 20.
    EXPECT_EQ(ctlproto::BuildStopRequest(1).size, 16u);
    EXPECT_EQ(ctlproto::BuildStreamControlRequest(1, 0, 1, 0, 0).size, 20u);
}

TEST(StreamControlProtocol, NatRemappingAndDeviceTypes) {
    // Pairs of a mode and what it maps to. Modes that are already mapped must come back unchanged,
    // so mapping twice equals mapping once; 30, 11 and 7 pass through.
    const std::pair<std::uint8_t, std::uint8_t> table[] = {
        {20, 42}, {42, 42}, {21, 22}, {22, 22}, {50, 52}, {52, 52}, {51, 53}, {53, 53}, {30, 30}, {11, 11}, {7, 7},
    };
    for (auto [mode, mapped] : table) {
        EXPECT_EQ(ctlproto::NatMode(mode), mapped) << int(mode);
        EXPECT_EQ(ctlproto::IsNatMode(mapped), mapped == 22 || mapped == 42 || mapped == 52 || mapped == 53);
    }
    // 134 must be refused although its neighbours 133 and 135 are accepted, so the check cannot be
    // a plain range.
    for (unsigned type : {133u, 135u, 137u, 144u}) EXPECT_TRUE(ctlproto::DeviceTypeAsksVideoPort(type));
    for (unsigned type : {0u, 129u, 130u, 134u, 255u}) EXPECT_FALSE(ctlproto::DeviceTypeAsksVideoPort(type));
    EXPECT_EQ(ctlproto::DefaultStreamNumber(129), 4);
    EXPECT_EQ(ctlproto::DefaultStreamNumber(130), 0);
}

TEST(StreamControlProtocol, LoginValueMatchesAFloat32Recomputation) {
    // Lengths of 0, 1, 2 and 5 units must give 0, while 3 and 4 units must not; this is why the
    // passwords generated below have 3 or 4 units.
    EXPECT_EQ(ctlproto::ComputeLoginValue(u""), 0u);
    EXPECT_EQ(ctlproto::ComputeLoginValue(u"a"), 0u);
    EXPECT_EQ(ctlproto::ComputeLoginValue(u"ab"), 0u);
    EXPECT_EQ(ctlproto::ComputeLoginValue(u"abcde"), 0u);
    EXPECT_NE(ctlproto::ComputeLoginValue(u"abc"), 0u);
    EXPECT_NE(ctlproto::ComputeLoginValue(u"1234"), 0u);

    std::mt19937 random(33);
    // Four units of 0xFFFF push the fourth power to about 1.8e19, far beyond 32 bits, so the
    // truncation to the low half is exercised too.
    std::vector<std::u16string> passwords = {u"abc", u"1234", u"\uffff\uffff\uffff\uffff", u"\u00e9t\u00e9"};
    while (passwords.size() < 300) {
        std::u16string p(3 + random() % 2, u'\0');
        for (char16_t& c : p) {
            // The ranges are 0x20 to 0x7E, 0x80 to 0x7FF and 1 to 0xFFFF, so no unit is 0. The
            // last can yield lone surrogates, which do no harm because units travel as numbers and
            // not as text.
            switch (random() % 3) {
                case 0: c = static_cast<char16_t>(0x20 + random() % 95); break;
                case 1: c = static_cast<char16_t>(0x80 + random() % 0x780); break;
                default: c = static_cast<char16_t>(1 + random() % 0xFFFF); break;
            }
        }
        passwords.push_back(p);
    }
    // One line per password, with its units in decimal. The script answers one number per line in
    // the same order, and that order is all that pairs a result with its password.
    std::string input;
    for (const auto& p : passwords) {
        for (char16_t c : p) input += std::to_string(static_cast<unsigned>(c)) + " ";
        input += "\n";
    }
    // Every product rounded to float32, each power truncated to an integer,
    // its low 32 bits summed with wrap-around.
    const char* script = R"(
import struct, sys
f = lambda x: struct.unpack('f', struct.pack('f', x))[0]
for line in sys.stdin:
    s = 0
    for pos, c in enumerate(map(int, line.split()), 1):
        r, b, i = 1.0, f(float(c)), pos
        while i:
            if i & 1: r = f(r * b)
            i >>= 1
            if i: b = f(b * b)
        s = (s + (int(r) & 0xFFFFFFFF)) & 0xFFFFFFFF
    print(s)
)";
    // The script raises the unit at position n, counted from 1, to the power n and adds the
    // results: "abc" gives 97 + 98^2 + 99^3 = 97 + 9604 + 970299 = 980000. Since every product is
    // rounded, the order of squaring and multiplying matters for large units.
    const zt_test::ProgramResult result = zt_test::runTool(ZT_PYTHON3, {"-c", script}, input);
    ASSERT_TRUE(result.exitedWith(0)) << result.describe();
    std::istringstream lines(result.out);
    for (const auto& p : passwords) {
        std::uint64_t expected = 0;
        ASSERT_TRUE(lines >> expected);
        EXPECT_EQ(ctlproto::ComputeLoginValue(p), expected)
            << "password of " << p.size() << " units, first " << int(p[0]);
    }
}

// ---- the framer -----------------------------------------------------------

using stream_test::controlPacket;

struct Framed {
    std::vector<Bytes> packets;
    // The level in decimal, directly followed by the text, so "1refused" is a level 1 note that
    // starts with "refused".
    std::vector<std::string> drops;
};

// Cuts are absolute offsets that must ascend and stay within the stream, since cut - at is
// unsigned and would wrap. The last feed delivers what follows the final cut, or the whole stream
// when there are no cuts.
Framed feedInPieces(const Bytes& stream, const std::vector<std::size_t>& cuts) {
    kt::ControlFramer framer;
    Framed out;
    std::size_t at = 0;
    // The bytes are copied during the callback, so the result does not depend on the packet's
    // pointer afterwards.
    auto onPacket = [&](const ctlproto::Packet& p) { out.packets.emplace_back(p.bytes, p.bytes + p.size); };
    auto onDrop = [&](int level, const std::string& text) { out.drops.push_back(std::to_string(level) + text); };
    for (std::size_t cut : cuts) {
        framer.feed(stream.data() + at, cut - at, onPacket, onDrop);
        at = cut;
    }
    framer.feed(stream.data() + at, stream.size() - at, onPacket, onDrop);
    return out;
}

TEST(StreamControlFramer, AnySplitDispatchesTheSamePacketsInOrder) {
    std::mt19937 random(6103);
    for (int round = 0; round < 300; ++round) {
        std::vector<Bytes> answers;
        Bytes stream;
        const int count = 1 + random() % 12;
        for (int i = 0; i < count; ++i) {
            // The first payload has up to 1999 bytes and later ones up to 39, so a packet can span
            // several pieces and a piece can hold several packets. Random payloads may be empty or
            // contain FF FF, which must not be taken for a marker.
            Bytes payload(random() % (i == 0 ? 2000 : 40));
            for (auto& b : payload) b = static_cast<std::uint8_t>(random());
            answers.push_back(controlPacket(static_cast<std::uint8_t>(100 + random() % 20), random() % 20, payload));
            stream.insert(stream.end(), answers.back().begin(), answers.back().end());
        }
        std::vector<std::size_t> cuts;
        for (std::size_t at = 0; at < stream.size();) {
            // Every third round uses pieces of 1 to 3 bytes, which split the header itself. A step
            // past the end adds no cut, as the last feed takes the rest.
            at += 1 + random() % (round % 3 == 0 ? 3 : 1600);
            if (at < stream.size()) cuts.push_back(at);
        }
        const Framed framed = feedInPieces(stream, cuts);
        ASSERT_EQ(framed.packets, answers) << "round " << round;
        EXPECT_TRUE(framed.drops.empty());
    }
}

TEST(StreamControlFramer, GarbageIsSkippedToTheNextMarker) {
    const Bytes good = controlPacket(102, 0, {1, 2});
    struct Case {
        const char* name;
        Bytes stream;
        int expectedPackets;
        const char* note;  // the level and start of the one note, "" for none
    };
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    // The length bytes FF FF FF F0 read as 4294967280, and 00 01 00 01 as 65537, one more than the
    // largest accepted. The refused header of the first row contains further FF FF pairs, yet only
    // one note may result.
    const Case cases[] = {
        {"a garbage length, then a good answer", join({{0xFF, 0xFF, 0x66, 0x00, 0xFF, 0xFF, 0xFF, 0xF0}, good}), 1,
         "1refused packet of payload length 4294967280"},
        {"a length just above 65,536", join({controlPacket(102, 0, {}), {0xFF, 0xFF, 1, 0, 0, 1, 0, 1}, good}), 2,
         "1refused packet of payload length 65537"},
        {"bytes without marker before an answer", join({{1, 2, 3, 0xFF, 9}, good}), 1, "2skipped "},
        {"one marker byte alone", join({{0xFF, 0x00}, good}), 1, "2skipped "},
        {"a length of exactly 65,536 is taken", join({controlPacket(102, 0, Bytes(65536, 7)), good}), 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Whole, byte by byte and in threes: the packets and the single note must not depend on
        // how the garbage was split.
        for (std::size_t piece : {c.stream.size(), std::size_t{1}, std::size_t{3}}) {
            std::vector<std::size_t> cuts;
            for (std::size_t at = piece; at < c.stream.size(); at += piece) cuts.push_back(at);
            const Framed framed = feedInPieces(c.stream, cuts);
            ASSERT_EQ(static_cast<int>(framed.packets.size()), c.expectedPackets) << "pieces of " << piece;
            // The good packet must come last and intact, which shows that the framer found its
            // place again after the garbage.
            EXPECT_EQ(framed.packets.back(), good);
            if (*c.note) {
                ASSERT_EQ(framed.drops.size(), 1u) << "pieces of " << piece;
                // rfind with position 0 matches only at the start, so it is a prefix test; the
                // rest of a note, such as what follows "skipped ", is left open.
                EXPECT_EQ(framed.drops[0].rfind(c.note, 0), 0u) << framed.drops[0];
            } else {
                EXPECT_TRUE(framed.drops.empty());
            }
        }
    }
}

TEST(StreamControlFramer, AHalfPacketWaitsAndResetForgetsIt) {
    kt::ControlFramer framer;
    int packets = 0;
    const Bytes p = controlPacket(104, 0, Bytes(12, 0));
    // Five bytes do not complete the 8-byte header, so nothing is dispatched and they stay
    // buffered.
    framer.feed(
        p.data(), 5, [&](const ctlproto::Packet&) { ++packets; }, nullptr);
    EXPECT_EQ(framer.buffered(), 5u);
    // Without the reset, the full packet fed next would be appended to the five old bytes and
    // framed at the wrong place.
    framer.reset();
    EXPECT_EQ(framer.buffered(), 0u);
    framer.feed(
        p.data(), p.size(), [&](const ctlproto::Packet&) { ++packets; }, nullptr);
    EXPECT_EQ(packets, 1);
    EXPECT_EQ(framer.buffered(), 0u);
}

}  // namespace
