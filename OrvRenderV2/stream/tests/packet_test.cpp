// The data-channel packets: every row of the four kind tables, the edges of
// each (one byte short, lengths at their limits), the hellos and the NAT
// answer, and the datagrams of a real RTP sender (ffmpeg) read from a UDP
// socket on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "DataPacket.h"
#include "tests/media/stream_writer.h"
#include "tests/support/child_process.h"

namespace {

using kt::PacketKind;
using zt_media::Bytes;

// The four ways a packet can arrive. The two UDP ones share one classifier, which tells them apart
// from the bytes; for TCP the caller has to say which form the connection uses.
enum class Channel { UdpRtp, UdpPlain, TcpPlain, TcpRtp };

const char* channelName(Channel c) {
    switch (c) {
        case Channel::UdpRtp: return "UDP RTP";
        case Channel::UdpPlain: return "UDP plain";
        case Channel::TcpPlain: return "TCP plain";
        case Channel::TcpRtp: return "TCP RTP";
    }
    return "?";
}

// Builds a payload that is complete for the expected kind, so the table test can demand that
// payloadLength equals the size built here and that nothing was zero-filled. Kinds without a
// header of their own, the unrecognised ones included, get 100 filler bytes.
Bytes payloadFor(PacketKind kind) {
    switch (kind) {
        case PacketKind::StartOfChunk:
        case PacketKind::EndOfChunk: {
            zt_media::ChunkHeaderFields f;
            f.seconds = 77;
            return zt_media::chunkHeader(f);
        }
        case PacketKind::StartOfChunkWithData: {
            Bytes b = zt_media::chunkHeader({});
            // A 512-byte chunk header and 300 bytes of data give a payload of 812 bytes; the table
            // test reads the two sizes back separately.
            b.insert(b.end(), 300, 0x42);
            return b;
        }
        // The header announces 123456 bytes of I-frame although none follow here: for this kind
        // the data comes in packets of its own.
        case PacketKind::IFrameHeader: return zt_media::shortHeader({}, 123456);
        case PacketKind::CompleteIFrame: {
            // The announced length of 40 has to match the 40 bytes added next, since this kind
            // carries header and picture in one packet.
            Bytes b = zt_media::shortHeader({}, 40);
            b.insert(b.end(), 40, 0x17);
            return b;
        }
        case PacketKind::Text: return zt_media::textBlock({zt_media::textSector(84, 1, 2, "abc")});
        default: return Bytes(100, 0x5C);
    }
}

// Wraps the payload for the channel. The two forms get different sequence numbers, 0xBEEF and
// 0xA1B2C3D4, so a classifier that reads the number from the wrong header shows up at once.
Bytes packetOn(Channel c, std::uint8_t kind, std::uint8_t subKind, const Bytes& payload) {
    const bool rtp = c == Channel::UdpRtp || c == Channel::TcpRtp;
    return rtp ? zt_media::rtpPacket(0xBEEF, kind, subKind, payload)
               : zt_media::plainPacket(kind, subKind, 0xA1B2C3D4u, payload);
}

// Sends the packet to the classifier of its channel. The UDP cases pass no form, so the result
// also shows that the datagram's form was detected from its bytes.
kt::PacketInfo classify(Channel c, const Bytes& p) {
    switch (c) {
        case Channel::UdpRtp:
        case Channel::UdpPlain: return kt::classifyDatagram(p.data(), p.size());
        case Channel::TcpPlain: return kt::classifyTcpPacket(p.data(), p.size(), kt::TcpForm::Plain);
        case Channel::TcpRtp: return kt::classifyTcpPacket(p.data(), p.size(), kt::TcpForm::RtpWrapped);
    }
    return {};
}

// One line of a kind table: the kind and sub-kind bytes put into the packet and what the
// classifier has to make of them on that channel.
struct Row {
    Channel channel;
    std::uint8_t kind;
    std::uint8_t subKind;
    PacketKind expected;
};

// The same pair of bytes means different things on different channels, so each has its own block.
// Kind 0 with sub-kind 3, for example, is text on plain UDP and both TCP forms but unrecognised on
// RTP-wrapped UDP. Rows expecting Unrecognised matter as much as the others: they pin down which
// kind bytes a sub-kind does not accept.
const Row kRows[] = {
    // UDP, RTP-wrapped (live)
    {Channel::UdpRtp, 0, 8, PacketKind::StartOfChunk},
    {Channel::UdpRtp, 1, 8, PacketKind::StartOfChunk},
    {Channel::UdpRtp, 5, 8, PacketKind::StartOfChunk},
    {Channel::UdpRtp, 1, 2, PacketKind::ChunkData},
    {Channel::UdpRtp, 0, 2, PacketKind::Unrecognised},
    {Channel::UdpRtp, 1, 9, PacketKind::EndOfChunk},
    {Channel::UdpRtp, 0, 9, PacketKind::Unrecognised},
    {Channel::UdpRtp, 1, 3, PacketKind::Text},
    {Channel::UdpRtp, 0, 3, PacketKind::Unrecognised},
    {Channel::UdpRtp, 0, 0, PacketKind::Ignored},
    {Channel::UdpRtp, 1, 0, PacketKind::Ignored},
    {Channel::UdpRtp, 1, 4, PacketKind::Unrecognised},
    {Channel::UdpRtp, 1, 5, PacketKind::Unrecognised},
    {Channel::UdpRtp, 1, 1, PacketKind::Unrecognised},
    // UDP, plain (playback and I-frames)
    {Channel::UdpPlain, 0, 1, PacketKind::StartOfChunk},
    {Channel::UdpPlain, 1, 1, PacketKind::StartOfChunk},
    {Channel::UdpPlain, 9, 1, PacketKind::StartOfChunk},
    {Channel::UdpPlain, 0, 0, PacketKind::BlockHeader},
    {Channel::UdpPlain, 1, 0, PacketKind::BlockHeader},
    {Channel::UdpPlain, 0, 2, PacketKind::ChunkData},
    {Channel::UdpPlain, 1, 2, PacketKind::Unrecognised},
    {Channel::UdpPlain, 0, 4, PacketKind::IFrameHeader},
    {Channel::UdpPlain, 1, 4, PacketKind::Unrecognised},
    {Channel::UdpPlain, 0, 5, PacketKind::IFrameData},
    {Channel::UdpPlain, 1, 5, PacketKind::Unrecognised},
    {Channel::UdpPlain, 0, 3, PacketKind::Text},
    {Channel::UdpPlain, 1, 3, PacketKind::Unrecognised},
    {Channel::UdpPlain, 0, 8, PacketKind::Unrecognised},
    {Channel::UdpPlain, 0, 9, PacketKind::Unrecognised},
    {Channel::UdpPlain, 0, 6, PacketKind::Unrecognised},
    // TCP, plain (playback)
    {Channel::TcpPlain, 0, 6, PacketKind::StartOfChunkWithData},
    {Channel::TcpPlain, 1, 6, PacketKind::StartOfChunkWithData},
    {Channel::TcpPlain, 0, 7, PacketKind::CompleteIFrame},
    {Channel::TcpPlain, 1, 7, PacketKind::Unrecognised},
    {Channel::TcpPlain, 0, 0, PacketKind::BlockHeader},
    {Channel::TcpPlain, 1, 0, PacketKind::BlockHeader},
    {Channel::TcpPlain, 0, 3, PacketKind::Text},
    {Channel::TcpPlain, 1, 3, PacketKind::Unrecognised},
    {Channel::TcpPlain, 0, 1, PacketKind::Unrecognised},
    {Channel::TcpPlain, 0, 2, PacketKind::Unrecognised},
    // TCP, RTP-wrapped (live)
    {Channel::TcpRtp, 0, 8, PacketKind::StartOfChunk},
    {Channel::TcpRtp, 1, 8, PacketKind::StartOfChunk},
    {Channel::TcpRtp, 0, 9, PacketKind::EndOfChunk},
    {Channel::TcpRtp, 1, 9, PacketKind::EndOfChunk},
    {Channel::TcpRtp, 0, 2, PacketKind::ChunkData},
    {Channel::TcpRtp, 1, 2, PacketKind::ChunkData},
    {Channel::TcpRtp, 0, 3, PacketKind::Text},
    {Channel::TcpRtp, 1, 3, PacketKind::Text},
    {Channel::TcpRtp, 1, 4, PacketKind::IFrameHeader},
    {Channel::TcpRtp, 0, 4, PacketKind::Unrecognised},
    {Channel::TcpRtp, 1, 5, PacketKind::IFrameData},
    {Channel::TcpRtp, 0, 5, PacketKind::Unrecognised},
    {Channel::TcpRtp, 0, 0, PacketKind::Unrecognised},
    {Channel::TcpRtp, 1, 1, PacketKind::Unrecognised},
};

TEST(StreamPackets, EveryRowOfTheFourKindTables) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(std::string(channelName(row.channel)) + " kind " + std::to_string(row.kind) + " sub-kind " +
                     std::to_string(row.subKind));
        // The payload is chosen by the expected result and not by the kind bytes, so a wrong row
        // can also fail on the lengths below.
        const Bytes payload = payloadFor(row.expected);
        const Bytes p = packetOn(row.channel, row.kind, row.subKind, payload);
        const kt::PacketInfo info = classify(row.channel, p);
        // Names are compared instead of enum values so that a failure prints readable text; one
        // side is a std::string to compare characters and not pointers.
        EXPECT_EQ(kt::packetKindName(info.kind), std::string(kt::packetKindName(row.expected)));
        const bool rtp = row.channel == Channel::UdpRtp || row.channel == Channel::TcpRtp;
        // These checks run for ignored and unrecognised rows too: the header fields have to be
        // filled in even when the kind is not known.
        EXPECT_EQ(info.rtpWrapped, rtp);
        EXPECT_EQ(info.sequence, rtp ? 0xBEEFu : 0xA1B2C3D4u);
        EXPECT_EQ(info.announcedLength, payload.size());
        // A data header takes 14 bytes. In the RTP form it sits behind the 12-byte RTP header,
        // which gives 12 + 14 = 26.
        EXPECT_EQ(info.payloadOffset, rtp ? 26u : 14u);
        EXPECT_EQ(info.payloadLength, payload.size());
        EXPECT_FALSE(info.zeroFilled);
        if (info.kind == PacketKind::Text) {
            // The stream type of text follows from the wrapping alone: live when RTP-wrapped,
            // playback when plain.
            EXPECT_EQ(info.streamType, rtp ? kt::ST_LIVE : kt::ST_PLAYBACK);
        }
        if (info.kind == PacketKind::IFrameHeader) {
            EXPECT_EQ(info.iframeLength, 123456u);
        }
        if (info.kind == PacketKind::CompleteIFrame) {
            EXPECT_EQ(info.iframeLength, 40u);
            // The payload is the short header plus 40 bytes, so what remains behind the header
            // must equal the announced I-frame length.
            EXPECT_EQ(info.dataAfterHeaderLength(), 40u);
            EXPECT_EQ(info.dataAfterHeader(p.data())[0], 0x17);
        }
        if (info.kind == PacketKind::StartOfChunkWithData) {
            EXPECT_EQ(info.headerSize, 512u);
            EXPECT_EQ(info.dataAfterHeaderLength(), 300u);
        }
    }
}

TEST(StreamPackets, EdgesOfTheTables) {
    // The first byte alone makes a datagram RTP-wrapped; an inner header
    // without its marker is then unrecognised.
    Bytes p = zt_media::rtpPacket(1, 1, 2, Bytes(50, 1));
    // Byte 12 is the first one behind the RTP header, where the marker of the inner data header
    // begins.
    p[12] = 0x47;
    EXPECT_EQ(kt::classifyDatagram(p.data(), p.size()).kind, PacketKind::Unrecognised);
    EXPECT_TRUE(kt::classifyDatagram(p.data(), p.size()).rtpWrapped);
    // A plain packet without its marker.
    p = zt_media::plainPacket(0, 2, 1, Bytes(20, 1));
    // Only the second marker byte is changed. The first stays, so the datagram is still taken as
    // plain and fails on the marker.
    p[1] = 0xFE;
    EXPECT_EQ(kt::classifyDatagram(p.data(), p.size()).kind, PacketKind::Unrecognised);

    // A text block announcing L = 100: dropped with 99 bytes of sectors,
    // delivered as 108 bytes with 100 or more.
    for (int extra : {99, 100, 101, 150}) {
        // Eight bytes of block header come before the sectors. With extra = 150 the block has 158
        // bytes, yet 8 + 100 = 108 are delivered, because the announced length wins over what was
        // received.
        Bytes block(8 + extra, 0);
        zt_media::putBig(block, 4, 100, 2);
        const Bytes d = zt_media::plainPacket(0, 3, 9, block);
        const kt::PacketInfo info = kt::classifyDatagram(d.data(), d.size());
        if (extra < 100) {
            EXPECT_EQ(info.kind, PacketKind::Malformed) << extra;
            EXPECT_NE(std::string(info.reason), "");
        } else {
            EXPECT_EQ(info.kind, PacketKind::Text) << extra;
            EXPECT_EQ(info.payloadLength, 108u) << extra;
        }
    }
    // Seven bytes are one fewer than the text block's own header, so its length cannot be relied
    // on at all.
    Bytes tiny(7, 0);
    const Bytes d = zt_media::rtpPacket(1, 1, 3, tiny);
    EXPECT_EQ(kt::classifyDatagram(d.data(), d.size()).kind, PacketKind::Malformed);

    // TCP payload lengths: 0 and 200,001 invalid, 1 and 200,000 accepted.
    for (std::uint32_t length : {0u, 1u, 200000u, 200001u}) {
        // Kind 0 with sub-kind 0 is a block header on plain TCP, so a length that is accepted
        // shows as BlockHeader and not as some other failure.
        const Bytes t = zt_media::plainPacket(0, 0, 1, Bytes(length, 3));
        const kt::PacketKind kind = kt::classifyTcpPacket(t.data(), t.size(), kt::TcpForm::Plain).kind;
        EXPECT_EQ(kind, length == 0 || length > 200000 ? PacketKind::BadLength : PacketKind::BlockHeader) << length;
    }
    // On TCP each whole packet is told by its first byte.
    Bytes inner(30, 0);
    // Behind the 14-byte plain header this is byte 25 of the packet, the last of the 26 header
    // bytes of the RTP form. The value 4 fits the 30 bytes passed below, 26 + 4, so the length
    // gives no ground for refusal and the first byte has to decide.
    inner[11] = 4;  // a payload length where the RTP form reads it
    const Bytes plainOnLive = zt_media::plainPacket(0, 3, 1, inner);
    EXPECT_EQ(kt::classifyTcpPacket(plainOnLive.data(), 30, kt::TcpForm::RtpWrapped).kind, PacketKind::Unrecognised);
}

// Each kind one byte too short: shorter than its own header is malformed;
// a chunk or short header cut short is handed on zero-filled.
TEST(StreamPackets, OneByteTooShort) {
    // With an empty payload the packet is just its header, so 14 bytes plain and 26 bytes
    // RTP-wrapped are the shortest that pass. On UDP an empty payload is accepted, unlike on TCP,
    // where a length of 0 is BadLength.
    const Bytes plain = zt_media::plainPacket(0, 2, 1, {});
    EXPECT_EQ(kt::classifyDatagram(plain.data(), 13).kind, PacketKind::Malformed);
    EXPECT_EQ(kt::classifyDatagram(plain.data(), 14).kind, PacketKind::ChunkData);
    const Bytes rtp = zt_media::rtpPacket(1, 1, 2, {});
    EXPECT_EQ(kt::classifyDatagram(rtp.data(), 25).kind, PacketKind::Malformed);
    EXPECT_EQ(kt::classifyDatagram(rtp.data(), 26).kind, PacketKind::ChunkData);
    EXPECT_EQ(kt::classifyTcpPacket(plain.data(), 13, kt::TcpForm::Plain).kind, PacketKind::Malformed);
    EXPECT_EQ(kt::classifyTcpPacket(rtp.data(), 25, kt::TcpForm::RtpWrapped).kind, PacketKind::Malformed);

    // headerSize is the full size of the header inside the payload: 512 bytes for a chunk header,
    // 52 for a short one.
    struct Case {
        Channel channel;
        std::uint8_t kind, subKind;
        std::size_t headerSize;
        PacketKind expected;
    };
    const Case cases[] = {
        {Channel::UdpRtp, 1, 8, 512, PacketKind::StartOfChunk},
        {Channel::UdpRtp, 1, 9, 512, PacketKind::EndOfChunk},
        {Channel::UdpPlain, 0, 1, 512, PacketKind::StartOfChunk},
        {Channel::UdpPlain, 0, 4, 52, PacketKind::IFrameHeader},
        {Channel::TcpRtp, 1, 4, 52, PacketKind::IFrameHeader},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(channelName(c.channel) + std::string(" sub-kind ") + std::to_string(c.subKind));
        // The filler is not zero, so the one byte that was filled in can be told from those that
        // were sent.
        Bytes payload(c.headerSize - 1, 0xEE);
        const Bytes p = packetOn(c.channel, c.kind, c.subKind, payload);
        const kt::PacketInfo info = classify(c.channel, p);
        ASSERT_EQ(info.kind, c.expected);
        EXPECT_TRUE(info.zeroFilled);
        EXPECT_EQ(info.headerSize, c.headerSize);
        // The header has to be fetched through the info: in the packet itself the last header byte
        // does not exist.
        const std::uint8_t* header = info.header(p.data());
        // For a 512-byte header, index 510 is the last byte sent and index 511 the one filled with
        // zero.
        EXPECT_EQ(header[c.headerSize - 2], 0xEE);
        EXPECT_EQ(header[c.headerSize - 1], 0);
        EXPECT_EQ(info.dataAfterHeaderLength(), 0u);
        if (c.headerSize == 52) {
            // The length is the last four header bytes, most significant first. Three were sent as
            // 0xEE and the fourth was filled with 0, which shows that the length is read after the
            // filling.
            EXPECT_EQ(info.iframeLength, 0xEEEEEE00u);
        }
    }
    // TCP packets with data behind the header, the payload ending inside it.
    const Bytes soc = zt_media::plainPacket(1, 6, 1, Bytes(511, 0xEE));
    // 511 bytes of payload end one byte inside the 512-byte header. The packet itself is whole, as
    // it holds all it announces, so it is zero-filled and not refused.
    kt::PacketInfo info = kt::classifyTcpPacket(soc.data(), soc.size(), kt::TcpForm::Plain);
    EXPECT_EQ(info.kind, PacketKind::StartOfChunkWithData);
    EXPECT_TRUE(info.zeroFilled);
    // A TCP packet one byte shorter than it announces.
    info = kt::classifyTcpPacket(soc.data(), soc.size() - 1, kt::TcpForm::Plain);
    // Here the packet breaks its own announcement, and that is malformed whatever the header
    // inside looks like.
    EXPECT_EQ(info.kind, PacketKind::Malformed);
}

TEST(StreamPackets, HellosLimitsAndTheNatAnswer) {
    // The parentheses around the expected bytes keep the macro from taking the commas in the
    // braces as separators of its arguments.
    EXPECT_EQ(Bytes(kt::kUdpHello.begin(), kt::kUdpHello.end()), (Bytes{0xFF, 0xFF, 0xCC, 0xCC, 0x00, 0x01}));
    EXPECT_EQ(Bytes(kt::kNatDataSocketHello.begin(), kt::kNatDataSocketHello.end()),
              (Bytes{0xFF, 0xFF, 0x10, 0x16, 0, 0, 0, 0}));
    EXPECT_EQ(kt::kMaxDatagramSize, 1500u);
    EXPECT_EQ(kt::kMaxTcpReceive, 66048u);
    EXPECT_EQ(kt::kMaxTcpPayload, 200000u);
    EXPECT_EQ(kt::kChunkDataPerChunk, 65536u);
    EXPECT_EQ(int(kt::ST_LIVE), 30);
    EXPECT_EQ(int(kt::ST_PLAYBACK), 11);

    // Bytes 4 to 7 hold the length, most significant byte first: 6, which is just what follows
    // them, 8 + 6 = 14 bytes in all. The port is in bytes 8 and 9: 0x1388 = 5000.
    const Bytes good = {0xFF, 0xFF, 0x74, 0x16, 0, 0, 0, 6, 0x13, 0x88, 1, 2, 3, 4};
    std::uint16_t port = 1;
    EXPECT_TRUE(kt::parseNatHelloAnswer(good.data(), good.size(), &port));
    EXPECT_EQ(port, 5000);
    struct Bad {
        std::size_t at;
        std::uint8_t value;
    };
    // Each case spoils one byte: the marker at 0, 2 and 3, then the length. A 5 or 7 at byte 7 is
    // one off, and a 1 at byte 4 checks that the high byte of the length is looked at too.
    for (const Bad& b : {Bad{0, 0xFE}, Bad{2, 0x75}, Bad{3, 0x15}, Bad{7, 5}, Bad{7, 7}, Bad{4, 1}}) {
        Bytes p = good;
        p[b.at] = b.value;
        port = 1;
        EXPECT_FALSE(kt::parseNatHelloAnswer(p.data(), p.size(), &port)) << b.at;
        // A refused answer must leave the caller's port as it was, hence the reset to 1 before
        // each call.
        EXPECT_EQ(port, 1);
    }
    // One byte less than the length announces.
    EXPECT_FALSE(kt::parseNatHelloAnswer(good.data(), 13, &port));
}

// ffmpeg sends one second of MPEG-4 over RTP to a UDP socket of the test.
// Every datagram is RTP-wrapped with no data header inside, and the RTP
// sequence numbers are consecutive modulo 2^16.
TEST(StreamPackets, DatagramsOfARealRtpSender) {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    // 8 MiB, so that a burst waits in the socket while the loop is busy; a lost datagram would
    // break the sequence check at the end. The call's result is not checked, since the system may
    // grant less.
    int buffer = 8 << 20;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    // The port stays 0, which lets the system choose a free one; getsockname then tells which. The
    // socket is bound before ffmpeg starts, so the first datagram already has a receiver.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin_port);

    zt_test::ProgramRun run;
    run.program = "ffmpeg";
    run.built = false;
    // The -re option paces the input at its own rate, so the datagrams come spread over about a
    // second and not in one burst.
    run.args = {"-nostdin",
                "-v",
                "error",
                "-re",
                "-f",
                "lavfi",
                "-i",
                "testsrc=size=352x288:rate=25",
                "-t",
                "1",
                "-c:v",
                "mpeg4",
                "-f",
                "rtp",
                "rtp://127.0.0.1:" + std::to_string(port)};
    zt_test::ChildProcess sender(run);
    ASSERT_TRUE(sender.started());

    std::vector<std::uint16_t> sequences;
    // Larger than the 1500 bytes allowed, because recv cuts a datagram to the buffer: with a
    // buffer of 1500 an oversized one would pass the limit check unseen.
    std::uint8_t datagram[2048];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool senderDone = false;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{s, POLLIN, 0};
        // While ffmpeg runs, a timeout only leads to a look at whether it has ended. After that
        // the loop goes on until 300 ms pass in silence, so datagrams still queued in the socket
        // are read before it stops.
        if (poll(&p, 1, senderDone ? 300 : 100) <= 0) {
            if (senderDone) break;
            senderDone = !sender.running();
            continue;
        }
        const ssize_t n = recv(s, datagram, sizeof datagram, 0);
        ASSERT_GT(n, 0);
        ASSERT_LE(static_cast<std::size_t>(n), kt::kMaxDatagramSize);
        const kt::PacketInfo info = kt::classifyDatagram(datagram, static_cast<std::size_t>(n));
        EXPECT_TRUE(info.rtpWrapped);
        EXPECT_EQ(info.kind, PacketKind::Unrecognised);
        sequences.push_back(static_cast<std::uint16_t>(info.sequence));
    }
    close(s);
    EXPECT_TRUE(sender.wait(std::chrono::seconds(10)).exitedWith(0));
    // One second at 25 pictures a second; more than 25 datagrams means that the run did not
    // consist of one datagram per picture.
    ASSERT_GT(sequences.size(), 25u);
    // The sum is cast back to 16 bits because it is computed as an int: 65535 + 1 has to compare
    // equal to 0 where the numbers wrap.
    for (std::size_t i = 1; i < sequences.size(); ++i)
        ASSERT_EQ(static_cast<std::uint16_t>(sequences[i - 1] + 1), sequences[i]) << "datagram " << i;
}

}  // namespace
