// Packetizer and unpacketizer over real MPEG-4 Part 2 streams made by
// Debian's ffmpeg: every picture sent in both modes at two MTUs, received
// contiguously, scattered or as the packetizer's own pieces, must come back
// byte for byte with its header; damaged packets must be refused without a
// read or write past any packet or record.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "m4v_stream.h"
#include "packetizer_support.h"

using namespace pkt_test;

namespace {

const std::vector<m4v_test::Stream>& streams() {
    static const std::vector<m4v_test::Stream> kAll = m4v_test::allStreams();
    return kAll;
}

const m4v_test::Stream& stream(const std::string& name) {
    for (const m4v_test::Stream& s : streams())
        if (s.name == name) return s;
    throw std::runtime_error("no stream " + name);
}

// Where the packets the unpacketizer gets come from.
enum class Path { Pieces, Contiguous, Scattered };

const char* pathName(Path path) {
    switch (path) {
        case Path::Pieces: return "pieces";
        case Path::Contiguous: return "contiguous";
        default: return "scattered";
    }
}

class StreamRoundTrip : public ::testing::TestWithParam<std::string> {};

TEST_P(StreamRoundTrip, EveryPictureComesBackByteForByte) {
    const m4v_test::Stream& s = stream(GetParam());
    const Bytes file = m4v_test::readFile(m4v_test::streamsDir() + "/" + s.name + ".m4v");
    ASSERT_GT(s.pictures.size(), 20u);

    // The pictures' types as ffprobe sees them (display order; counted).
    std::map<char, int> probed;
    for (char t : s.type) ++probed[t];

    struct Setting {
        const char* mode;
        unsigned mtu;
    };
    for (const Setting setting : {Setting{"linear", 1500}, Setting{"ztsp", 1500}, Setting{"ztsp", 65000}}) {
        for (Path path : {Path::Pieces, Path::Contiguous, Path::Scattered}) {
            SCOPED_TRACE(std::string(setting.mode) + " MTU " + std::to_string(setting.mtu) + ", " + pathName(path));
            Instance p = packetizer(setting.mode, setting.mtu, 400000);
            Instance u = unpacketizer(setting.mode, 1);
            const bool ztsp = std::string(setting.mode) == "ztsp";
            Bytes rebuiltStream = s.config;
            std::map<char, int> types;
            size_t multiPacket = 0;
            for (size_t i = 0; i < s.pictures.size(); ++i) {
                const Bytes& picture = s.pictures[i];
                const uint64_t timestamp = 1000000 + i * 40000;
                auto in = linearPicture(picture, timestamp, 500 + i, 0);
                auto packets = packetizerOutput(p);
                ASSERT_EQ(p.packetizer()->packetize(p.get(), in->bs, packets->bs), ZTCI_RET_OK) << i;

                const std::vector<Bytes> network = networkPackets(packets->bs);
                if (ztsp) {
                    for (size_t k = 0; k + 1 < network.size(); ++k) ASSERT_EQ(network[k].size(), setting.mtu);
                    ASSERT_LE(network.back().size(), setting.mtu);
                    multiPacket += network.size() > 1;
                } else {
                    ASSERT_EQ(network.size(), 1u);
                    ASSERT_EQ(network[0], picture);
                }

                std::unique_ptr<Received> received;
                const ZTCIBitstream* list = packets->bs;
                if (path != Path::Pieces) {
                    received = std::make_unique<Received>(
                        network, path == Path::Contiguous ? Layout::Contiguous : Layout::Scattered);
                    // What a receiver knows of the picture besides its bytes
                    // ("linear" sends nothing else).
                    received->get()->qwTimestamp = timestamp;
                    list = received->get();
                }
                auto out = unpacketizerOutput(picture.size());
                ASSERT_EQ(u.unpacketizer()->unpacketize(u.get(), list, out->bs), ZTCI_RET_OK) << i;
                ASSERT_EQ(linearBytes(out->bs), picture) << i;
                ASSERT_TRUE(zeroPadded(out->bs)) << i;
                EXPECT_EQ(out->bs->qwTimestamp, timestamp);
                if (ztsp) {
                    EXPECT_EQ(out->bs->qwSequenceNumber, 500 + i) << "restored from the sent header";
                }
                EXPECT_EQ(u.probe("wKAR_ztci_Coded_Pic_Size_nby"), int64_t(picture.size() + 8));
                const unsigned type = out->bs->dwPictureType;
                ASSERT_LE(type, 2u);
                ++types["IPB"[type]];
                EXPECT_EQ(out->bs->wFlags, type == 0 ? ZTCI_PICFLAG_KEY : 0u);
                EXPECT_EQ(out->bs->dwReference, type == 2 ? 0u : 1u);
                rebuiltStream.insert(rebuiltStream.end(), picture.begin(), picture.end());
            }
            EXPECT_EQ(rebuiltStream, file) << "the pictures are the whole stream";
            EXPECT_EQ(types, probed) << "the classification agrees with ffprobe";
            if (ztsp && setting.mtu == 1500) {
                EXPECT_GT(multiPacket, 0u) << "some pictures were split";
            }
            EXPECT_EQ(p.probe("wKAR_ztci_Nr_Input_Pics"), int64_t(s.pictures.size()));
            EXPECT_EQ(u.probe("wKAR_ztci_Nr_Input_Pics"), int64_t(s.pictures.size()));
            EXPECT_EQ(u.probe("wKAR_ztci_Nr_Corrupted_Pics"), 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, StreamRoundTrip,
                         ::testing::Values("cif_progressive", "cif_progressive_bframes", "4cif_interlaced",
                                           "4cif_interlaced_bframes"),
                         [](const auto& info) { return info.param; });

// A new MTU set while the packetizer is ready applies from the next
// picture on, and the receiving side needs no setup for it.
TEST(StreamSetupChange, MtuChangesBetweenPictures) {
    const m4v_test::Stream& s = stream("4cif_interlaced_bframes");
    Instance p = packetizer("ztsp", 65000, 400000);
    Instance u = unpacketizer("ztsp");
    const unsigned mtus[] = {65000, 1500, 100, 9000};
    for (size_t i = 0; i < s.pictures.size(); ++i) {
        const unsigned mtu = mtus[i % 4];
        ASSERT_EQ(p.common()->setup(p.get(), mtuSetup(mtu).c_str()), ZTCI_RET_OK);
        auto in = linearPicture(s.pictures[i], i, i);
        auto packets = packetizerOutput(p);
        ASSERT_EQ(p.packetizer()->packetize(p.get(), in->bs, packets->bs), ZTCI_RET_OK);
        const std::vector<Bytes> network = networkPackets(packets->bs);
        const size_t sent = s.pictures[i].size() + 48;
        EXPECT_EQ(network.size(), (sent + mtu - 1) / mtu) << i;
        Received received(network, Layout::Scattered);
        auto out = unpacketizerOutput(s.pictures[i].size());
        ASSERT_EQ(u.unpacketizer()->unpacketize(u.get(), received.get(), out->bs), ZTCI_RET_OK);
        ASSERT_EQ(linearBytes(out->bs), s.pictures[i]);
    }
}

// Damaged transport: bytes flipped anywhere (the header included), packets
// cut short, lost, repeated or swapped, lengths rewritten. Every packet lies
// in a block of exactly its size and every output record is exactly as large
// as it says, so any access past them is a sanitizer report. An accepted
// picture must hold exactly the bytes received behind the header.
TEST(StreamCorruption, DamagedPacketsAreRefusedOrRebuiltWithinBounds) {
    const m4v_test::Stream& s = stream("cif_progressive_bframes");
    Instance p = packetizer("ztsp", 1500, 400000);
    std::vector<std::vector<Bytes>> sent;
    for (size_t i = 0; i < s.pictures.size(); ++i) {
        auto in = linearPicture(s.pictures[i], i, i);
        auto packets = packetizerOutput(p);
        ASSERT_EQ(p.packetizer()->packetize(p.get(), in->bs, packets->bs), ZTCI_RET_OK);
        sent.push_back(networkPackets(packets->bs));
    }

    Instance ztsp = unpacketizer("ztsp");
    Instance linear = unpacketizer("linear");
    std::mt19937 random(20240611);
    auto below = [&](size_t n) { return n ? size_t(random() % n) : 0; };
    std::map<int, int> answers;
    for (int round = 0; round < 3000; ++round) {
        std::vector<Bytes> packets = sent[below(sent.size())];
        const int damages = 1 + int(below(3));
        for (int d = 0; d < damages; ++d) {
            Bytes& victim = packets[below(packets.size())];
            switch (below(7)) {
                case 0:  // flip bytes
                    for (int k = 0; k < 4 && !victim.empty(); ++k)
                        victim[below(victim.size())] ^= uint8_t(1 + below(255));
                    break;
                case 1:  // flip bytes of the header
                    for (int k = 0; k < 3 && !packets[0].empty(); ++k)
                        packets[0][below(std::min<size_t>(packets[0].size(), 48))] ^= uint8_t(1 + below(255));
                    break;
                case 2:  // cut short
                    victim.resize(below(victim.size() + 1));
                    break;
                case 3:  // lost
                    if (packets.size() > 1) packets.erase(packets.begin() + long(below(packets.size())));
                    break;
                case 4:  // repeated
                    packets.insert(packets.begin() + long(below(packets.size())), victim);
                    break;
                case 5:  // swapped
                    std::swap(victim, packets[below(packets.size())]);
                    break;
                default:  // a header length from anywhere
                    if (packets[0].size() >= 32) {
                        const uint32_t length = below(4) == 0 ? uint32_t(random()) : uint32_t(below(200));
                        for (int b = 0; b < 4; ++b) packets[0][28 + b] = uint8_t(length >> (24 - 8 * b));
                    }
                    break;
            }
        }
        size_t total = 0;
        for (const Bytes& b : packets) total += b.size();
        Received received(packets, below(2) ? Layout::Scattered : Layout::Contiguous);
        // Output records from far too small to ample.
        const int extra = int(below(200)) - 100;
        const size_t room = total > 100 ? total - 100 : 0;

        for (Instance* u : {&ztsp, &linear}) {
            // Never below a header: a record that cannot hold one is no record.
            Record out(unsigned(std::max<int64_t>(48 + 4 + int64_t(room) + 8 + extra, 48)));
            const int r = u->unpacketizer()->unpacketize(u->get(), received.get(), out.bs);
            ++answers[r];
            ASSERT_TRUE(r == ZTCI_RET_OK || r == ZTCI_RET_MISS_DATA || r == ZTCI_ERROR_ILL_DATA ||
                        r == ZTCI_ERROR_NO_SPACE || r == ZTCI_ERROR_WRONG_VERSION)
                << "round " << round << ": " << r;
            ASSERT_EQ(out.bs->dwAllocatedSize, out.size);
            if (r != ZTCI_RET_OK) continue;
            const Bytes rebuilt = linearBytes(out.bs);
            const unsigned header = u == &ztsp ? out.bs->dwDataOffset : 0;
            Bytes expected;
            for (const Bytes& b : packets) expected.insert(expected.end(), b.begin(), b.end());
            ASSERT_GE(expected.size(), header);
            ASSERT_EQ(rebuilt, Bytes(expected.begin() + header, expected.end())) << "round " << round;
            ASSERT_TRUE(zeroPadded(out.bs));
        }
    }
    // The loop exercised the refusals as well as acceptance.
    EXPECT_GT(answers[ZTCI_RET_OK], 0);
    EXPECT_GT(answers[ZTCI_ERROR_ILL_DATA], 0);
    EXPECT_GT(answers[ZTCI_ERROR_NO_SPACE], 0);
    EXPECT_EQ(ztsp.state(), unsigned(ZTCI_ST_READY));
    EXPECT_EQ(linear.state(), unsigned(ZTCI_ST_READY));
}

// The packetizer's input comes from the stream engine: a picture record
// whose count word or header length is damaged is refused, never sent past
// its record.
TEST(StreamCorruption, DamagedPictureRecordsAreNeverSentPastTheirEnd) {
    const m4v_test::Stream& s = stream("cif_progressive");
    std::mt19937 random(7);
    for (const char* mode : {"linear", "ztsp"}) {
        Instance p = packetizer(mode, 1500, 400000);
        Record out(20000);
        for (int round = 0; round < 500; ++round) {
            const Bytes& picture = s.pictures[random() % s.pictures.size()];
            auto in = linearPicture(picture);
            if (random() % 2)
                in->bs->sData.sLinear.dwSize =
                    random() % 2 ? uint32_t(random()) : uint32_t(picture.size() + random() % 64);
            if (random() % 3 == 0) in->bs->dwDataOffset = random() % 2 ? uint32_t(random()) : uint32_t(random() % 160);
            const int r = p.packetizer()->packetize(p.get(), in->bs, out.bs);
            ASSERT_TRUE(r == ZTCI_RET_OK || r == ZTCI_ERROR_ILL_DATA || r == ZTCI_ERROR_NO_SPACE) << r;
            if (r != ZTCI_RET_OK) continue;
            // Every piece lies inside the picture record or the header copy.
            const uint8_t* begin = reinterpret_cast<const uint8_t*>(in->bs);
            for (const Piece& piece : pieces(out.bs)) {
                if (piece.data >= begin && piece.data < begin + in->size) {
                    ASSERT_LE(piece.data + piece.size, begin + in->size);
                } else {
                    ASSERT_LE(piece.size, Mpeg4ASPPacketizer::kHeaderBufferSize);
                }
            }
            (void)networkPackets(out.bs);  // reads every byte of every piece
        }
    }
}

}  // namespace
