// TCP stream reassembly over streams of the independent writer
// (tests/media/stream_writer.h): the edge cases of receives that end
// anywhere, resynchronisation after a switch and on invalid lengths, and
// the same packets however a valid stream is cut.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "TcpReassembler.h"
#include "tests/media/stream_writer.h"

namespace {

using zt_media::Bytes;
using Form = kt::TcpForm;
using State = kt::TcpReassembler::State;

// Both numbers ahead of subKind stay 1, so packets built here differ only in sub-kind, payload
// size and fill byte. A distinct fill lets a test tell two packets apart by content.
Bytes rtpOf(std::uint8_t subKind, std::size_t payload, std::uint8_t fill = 0) {
    return zt_media::rtpPacket(1, 1, subKind, Bytes(payload, fill));
}

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Packets out, and whether each came by pointer into the receive.
struct Collector {
    // Held as copies, because the pointer given to the callback may lead into a receive that is a
    // temporary of the calling test.
    std::vector<Bytes> packets;
    std::vector<bool> inPlace;
    const std::uint8_t* receiveBegin = nullptr;
    const std::uint8_t* receiveEnd = nullptr;

    // Hands one receive to the reassembler and notes its bounds first, since the callback runs
    // inside r.feed and needs them to judge each packet.
    void feed(kt::TcpReassembler& r, const Bytes& receive) {
        receiveBegin = receive.data();
        receiveEnd = receive.data() + receive.size();
        r.feed(receive.data(), receive.size(), [this](const std::uint8_t* p, std::size_t n) {
            packets.emplace_back(p, p + n);
            // The whole packet must lie inside the receive. One assembled in the reassembler's own
            // buffer fails this range check and is recorded as false.
            inPlace.push_back(p >= receiveBegin && p + n <= receiveEnd);
        });
    }
};

// The 126-byte packet is cut inside its 26-byte header and again inside its payload. The receives
// bring 10, 30 and 86 bytes; the second completes the header and carries 14 payload bytes. The
// packet spans receives, so it cannot be given out in place.
TEST(TcpReassembler, PartialHeaderIsCompletedByTheNextReceive) {
    const Bytes packet = rtpOf(2, 100);
    kt::TcpReassembler r(Form::RtpWrapped);
    Collector c;
    c.feed(r, Bytes(packet.begin(), packet.begin() + 10));
    EXPECT_EQ(r.state(), State::PartialHeader);
    c.feed(r, Bytes(packet.begin() + 10, packet.begin() + 40));
    EXPECT_EQ(r.state(), State::InPacket);
    c.feed(r, Bytes(packet.begin() + 40, packet.end()));
    ASSERT_EQ(c.packets.size(), 1u);
    EXPECT_EQ(c.packets[0], packet);
    EXPECT_FALSE(c.inPlace[0]);
    EXPECT_EQ(r.state(), State::Idle);
}

// The first receive ends exactly where the header does, and the second stops one byte short of the
// 1000-byte payload. Nothing may come out until that last byte arrives.
TEST(TcpReassembler, AHeaderAloneWaitsForItsWholePayload) {
    const Bytes packet = rtpOf(2, 1000);
    kt::TcpReassembler r(Form::RtpWrapped);
    Collector c;
    c.feed(r, Bytes(packet.begin(), packet.begin() + 26));
    c.feed(r, Bytes(packet.begin() + 26, packet.end() - 1));
    EXPECT_TRUE(c.packets.empty());
    c.feed(r, Bytes(packet.end() - 1, packet.end()));
    ASSERT_EQ(c.packets.size(), 1u);
    EXPECT_EQ(c.packets[0], packet);
}

TEST(TcpReassembler, WholePacketsGoOnInPlaceAndATailIsKept) {
    const Bytes a = rtpOf(8, 512), b = rtpOf(2, 700, 7), third = rtpOf(9, 512);
    kt::TcpReassembler r(Form::RtpWrapped);
    Collector c;
    // One receive of 538 + 726 + 5 bytes: two whole packets, then the first five bytes of a third
    // header.
    c.feed(r, joined({a, b, Bytes(third.begin(), third.begin() + 5)}));
    ASSERT_EQ(c.packets.size(), 2u);
    EXPECT_EQ(c.packets[0], a);
    EXPECT_EQ(c.packets[1], b);
    EXPECT_TRUE(c.inPlace[0] && c.inPlace[1]);
    // No packet straddled: nothing was assembled beyond the held header.
    EXPECT_EQ(r.state(), State::PartialHeader);
    // The 5 held bytes must be joined to the 533 that follow, or the third packet would lose the
    // front of its header.
    c.feed(r, Bytes(third.begin() + 5, third.end()));
    ASSERT_EQ(c.packets.size(), 3u);
    EXPECT_EQ(c.packets[2], third);
}

struct LengthCase {
    std::uint32_t length;
    bool accepted;
};

class TcpReassemblerLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(TcpReassemblerLength, InvalidLengthsAwaitAStartOfChunk) {
    Bytes header = rtpOf(2, 0);
    // Overwrites the four-byte length at offset 22, so the header announces a payload that has not
    // been sent.
    zt_media::putBig(header, 22, GetParam().length, 4);
    kt::TcpReassembler r(Form::RtpWrapped);
    Collector c;
    c.feed(r, header);
    EXPECT_EQ(r.state(), GetParam().accepted ? State::InPacket : State::AwaitingStartOfChunk);
    if (GetParam().accepted) {
        // Sends exactly the announced payload. For 200000 that makes a packet of 200026 bytes, the
        // largest accepted, and the buffer must still keep to its maximum.
        c.feed(r, Bytes(GetParam().length, 3));
        ASSERT_EQ(c.packets.size(), 1u);
        EXPECT_EQ(c.packets[0].size(), 26u + GetParam().length);
        EXPECT_LE(r.capacity(), kt::TcpReassembler::kMaxCapacity);
    }
}

// Both limits are tested from each side: 0 and 1 at the bottom, 200000 and 200001 at the top.
INSTANTIATE_TEST_SUITE_P(TcpReassembler, TcpReassemblerLength,
                         ::testing::Values(LengthCase{0, false}, LengthCase{200001, false}, LengthCase{200000, true},
                                           LengthCase{1, true}));

TEST(TcpReassembler, AfterASwitchLiveDataUpToTheStartOfChunkIsSkipped) {
    const Bytes data = rtpOf(2, 1000), start = rtpOf(8, 512, 9);
    kt::TcpReassembler r(Form::RtpWrapped);
    r.awaitStartOfChunk();
    Collector c;
    // Fifteen bytes are fewer than a header. Outside a wait, a short receive leads to
    // PartialHeader; here the state must stay as it was.
    c.feed(r, Bytes(15, 0xFF));
    EXPECT_EQ(r.state(), State::AwaitingStartOfChunk);
    // The data packet is whole and valid but is dropped all the same. In the wrapped form the
    // start, sub-kind 8, is found even behind other data in the same receive.
    c.feed(r, joined({data, start}));
    ASSERT_EQ(c.packets.size(), 1u);
    EXPECT_EQ(c.packets[0], start);
    EXPECT_EQ(r.state(), State::Idle);
}

// Sub-kind 4 must end the wait just as sub-kind 8 does; otherwise this packet would be skipped and
// the count would be 0.
TEST(TcpReassembler, AfterASwitchLivePullIFrameHeaderCountsAsStart) {
    const Bytes header = rtpOf(4, 52);
    kt::TcpReassembler r(Form::RtpWrapped);
    r.awaitStartOfChunk();
    Collector c;
    c.feed(r, header);
    ASSERT_EQ(c.packets.size(), 1u);
}

TEST(TcpReassembler, AfterASwitchPlaybackDiscardsAReceiveThatDoesNotBeginWithAStart) {
    const Bytes text = zt_media::plainPacket(0, 3, 1, Bytes(20, 0));
    const Bytes start = zt_media::plainPacket(0, 6, 2, Bytes(600, 1));
    const Bytes iframe = zt_media::plainPacket(0, 7, 3, Bytes(80, 2));
    kt::TcpReassembler r(Form::Plain);
    r.awaitStartOfChunk();
    Collector c;
    // Unlike the wrapped form, the plain form looks only at the front of the receive: the start
    // behind the text is lost along with it.
    c.feed(r, joined({text, start}));
    EXPECT_TRUE(c.packets.empty());
    // Kind 7 at the front ends the wait, so the text behind it now passes.
    c.feed(r, joined({iframe, text}));
    ASSERT_EQ(c.packets.size(), 2u);
    EXPECT_EQ(c.packets[0], iframe);
    EXPECT_EQ(c.packets[1], text);
}

// Streams as the recorder writes them, cut at random, into single bytes and
// inside every header.
TEST(TcpReassembler, AnySplitOfAValidStreamGivesTheSamePackets) {
    for (const Form form : {Form::RtpWrapped, Form::Plain}) {
        std::vector<Bytes> packets;
        for (int i = 0; i < 40; ++i) {
            // Spreads the sizes over 1 to 3000 without repeats: 1, 1920, 839, 2758 and so on. With
            // the index as fill, a lost, swapped or wrongly cut packet shows in the comparison.
            const std::size_t size = 1 + (static_cast<std::size_t>(i) * 7919) % 3000;
            packets.push_back(form == Form::RtpWrapped
                                  ? zt_media::rtpPacket(static_cast<std::uint16_t>(i), 1, 2,
                                                        Bytes(size, static_cast<std::uint8_t>(i)))
                                  : zt_media::plainPacket(0, 2, static_cast<std::uint32_t>(i),
                                                          Bytes(size, static_cast<std::uint8_t>(i))));
        }
        Bytes stream;
        std::vector<std::size_t> headerCuts;
        for (const Bytes& p : packets) {
            // Cuts at offsets 1, 6, 11, 16 and 21 of each wrapped header, and at 1, 6 and 11 of
            // each plain one, whose header has 14 bytes.
            for (std::size_t k = 1; k < (form == Form::RtpWrapped ? 26u : 14u); k += 5)
                headerCuts.push_back(stream.size() + k);
            stream.insert(stream.end(), p.begin(), p.end());
        }
        // Feeds the stream cut at the given ascending offsets to a fresh reassembler, so no state
        // passes from one way of cutting to the next.
        auto run = [&](const std::vector<std::size_t>& cuts) {
            kt::TcpReassembler r(form);
            Collector c;
            std::size_t from = 0;
            for (std::size_t to : cuts) {
                // Skips cuts that would make an empty receive, such as the 0 that each random list
                // begins with. It also leaves at least one byte for the final feed.
                if (to <= from || to >= stream.size()) continue;
                c.feed(r, Bytes(stream.begin() + static_cast<std::ptrdiff_t>(from),
                                stream.begin() + static_cast<std::ptrdiff_t>(to)));
                from = to;
            }
            c.feed(r, Bytes(stream.begin() + static_cast<std::ptrdiff_t>(from), stream.end()));
            return c.packets;
        };
        EXPECT_EQ(run({}), packets);
        // The fixed seed repeats the same cuts in every run, so a failure can be reproduced. Steps
        // of 1 to 4000 bytes give receives both shorter and longer than a packet.
        std::mt19937 random(11);
        for (int round = 0; round < 5; ++round) {
            std::vector<std::size_t> cuts;
            for (std::size_t at = 0; at < stream.size(); at += 1 + random() % 4000) cuts.push_back(at);
            EXPECT_EQ(run(cuts), packets);
        }
        EXPECT_EQ(run(headerCuts), packets);
        std::vector<std::size_t> bytes;
        // The first 4999 bytes come one at a time, which covers three whole packets and part of
        // the fourth; the rest follows in one receive.
        for (std::size_t at = 1; at < 5000; ++at) bytes.push_back(at);
        EXPECT_EQ(run(bytes), packets);
    }
}

}  // namespace
