// The recorder double's own checks, against peers that did not write it:
// tshark decodes its datagrams as RTP, md5sum compares the chunk data put
// back together from its datagrams and from its cut TCP writes with the
// source stream, and its pacing holds the bit rate it is given.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "recorder_double.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "ztapi/ztutils/tests/private_network.h"

namespace {

using recorder_double::Bytes;
using recorder_double::Config;
using recorder_double::RecorderDouble;

// Serves as both input and reference: streaming() cuts this file into chunks for the double, and
// the two byte checks compare what they put back together with the same file.
const char* const kStream = ZT_MEDIA_DIR "/ps/ntsc_mpeg4_mp2_44k.vob";

// A file that cannot be opened gives empty bytes, not an error.
Bytes readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// md5sum prints the digest, a space and the path; only the digest is kept, so files at different
// paths can be compared.
std::string md5Of(const std::string& path) {
    const std::string out = zt_test::runTool("md5sum", {path}).out;
    return out.substr(0, out.find(' '));
}

// A socket on 127.0.0.1 (UDP, or a TCP listener) at a port the system picks.
int localSocket(int type, std::uint16_t* port) {
    const int fd = ::socket(AF_INET, type, 0);
    const int big = 8 << 20;
    // Asks for 8 MiB so that bursts wait in the socket while the test is busy. Forcing the size
    // needs a privilege; the result is ignored, and without it the socket keeps its default
    // buffer.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // With a backlog the kernel completes a connection before accept is called, so a test may
    // start the stream first and accept afterwards.
    if (type == SOCK_STREAM) ::listen(fd, 1);
    socklen_t length = sizeof a;
    // The bind asked for port 0, so the port the system picked has to be read back here.
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    *port = ntohs(a.sin_port);
    return fd;
}

// A rate of 0 leaves the stream unpaced. The source plays once unless the caller sets loop.
Config streaming(double bitRate = 0) {
    Config c;
    c.data.sources.push_back(recorder_double::sourceFromProgramStream(readBytes(kStream), {}));
    c.data.bitRate = static_cast<std::uint64_t>(bitRate);
    c.deadlineMs = 30000;
    return c;
}

TEST(RecorderDouble, ChunkDataFromDatagramsIsTheSourceStream) {
    std::uint16_t port = 0;
    const int fd = localSocket(SOCK_DGRAM, &port);
    // Paced, because UDP does not slow its sender: a datagram lost to a full buffer would show up
    // as a gap and a wrong digest.
    RecorderDouble d(streaming(40e6));
    ASSERT_TRUE(d.start());
    d.startStream(30, "127.0.0.1", port);
    Bytes data;
    std::size_t headers = 0, ends = 0;
    // Matches the default of rtpFirstSequence.
    std::uint16_t expected = 1;
    std::size_t gaps = 0;
    std::uint8_t buffer[2048];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // While the double is still sending, up to 5 s of silence is tolerated; once it has
        // finished, 300 ms without a datagram means the socket's queue is drained.
        if (::poll(&p, 1, d.dataFinished() ? 300 : 5000) <= 0) break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // 12 bytes of RTP header plus 14 of inner header. The fixed offsets below and n - 26 rely
        // on this minimum.
        ASSERT_GE(n, 26);
        ASSERT_LE(n, 1500);
        ASSERT_EQ(buffer[0], 0x80);
        const std::uint16_t sequence = static_cast<std::uint16_t>(buffer[2] << 8 | buffer[3]);
        // Expectation restarts from the number received, so one loss counts once: 5 in place of 3
        // adds one gap, and 6 is expected next. The cast wraps 65535 to 0.
        gaps += sequence != expected;
        expected = static_cast<std::uint16_t>(sequence + 1);
        ASSERT_EQ(buffer[12], 0xFF);
        ASSERT_EQ(buffer[13], 0xFF);
        // Big-endian payload length. Each datagram must hold exactly one inner packet, so a
        // 1,426-byte datagram has to say 1,400 (00 00 05 78).
        const std::uint32_t length =
            static_cast<std::uint32_t>(buffer[22] << 24 | buffer[23] << 16 | buffer[24] << 8 | buffer[25]);
        EXPECT_EQ(length, static_cast<std::uint32_t>(n - 26));
        // Sub-kind 2 carries chunk data; 8 and 9 open and close a chunk and are only counted,
        // since their bytes are not part of the source stream.
        if (buffer[15] == 2) data.insert(data.end(), buffer + 26, buffer + n);
        headers += buffer[15] == 8;
        ends += buffer[15] == 9;
    }
    ::close(fd);
    EXPECT_EQ(gaps, 0u);
    EXPECT_GT(headers, 10u);
    EXPECT_EQ(headers, ends);
    zt_test::TempDir dir;
    const std::string out = dir.file("udp.bin");
    ASSERT_TRUE(zt_test::writeFile(out, std::string(data.begin(), data.end())));
    EXPECT_EQ(md5Of(out), md5Of(kStream));
}

TEST(RecorderDouble, ChunkDataFromCutTcpWritesIsTheSourceStream) {
    std::uint16_t port = 0;
    const int listener = localSocket(SOCK_STREAM, &port);
    Config c = streaming();
    // Smaller than the default 8,192 bytes of chunk data per TCP packet, so a full packet has to
    // span several writes.
    c.data.perturb.tcpCutMax = 3000;
    // A fixed seed makes the cuts repeatable.
    c.data.perturb.seed = 7;
    c.data.keepSent = true;
    RecorderDouble d(c);
    ASSERT_TRUE(d.start());
    // In mode 20 the double makes the connection, so the listener must already exist.
    d.startStream(20, "127.0.0.1", port);
    pollfd p{listener, POLLIN, 0};
    ASSERT_GT(::poll(&p, 1, 5000), 0);
    const int fd = ::accept(listener, nullptr, nullptr);
    Bytes stream;
    std::uint8_t buffer[65536];
    for (;;) {
        pollfd q{fd, POLLIN, 0};
        if (::poll(&q, 1, d.dataFinished() ? 300 : 5000) <= 0) break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // 0 is the peer's orderly close, a negative value an error; either ends the reading.
        if (n <= 0) break;
        stream.insert(stream.end(), buffer, buffer + n);
    }
    ::close(fd);
    ::close(listener);
    // The packets back to back: 26-byte headers, the length at 22.
    Bytes data;
    std::size_t at = 0;
    while (at + 26 <= stream.size()) {
        ASSERT_EQ(stream[at], 0x80);
        const std::size_t length = std::size_t(stream[at + 22]) << 24 | std::size_t(stream[at + 23]) << 16 |
                                   std::size_t(stream[at + 24]) << 8 | stream[at + 25];
        // Checked before the copy, which would otherwise run past the end of the received bytes.
        ASSERT_LE(at + 26 + length, stream.size());
        if (stream[at + 15] == 2)
            data.insert(data.end(), stream.begin() + static_cast<std::ptrdiff_t>(at + 26),
                        stream.begin() + static_cast<std::ptrdiff_t>(at + 26 + length));
        // Payloads of 100 and 50 bytes move the position from 0 to 126 and then to 202.
        at += 26 + length;
    }
    // Nothing may be left over, not even part of a header.
    EXPECT_EQ(at, stream.size());
    zt_test::TempDir dir;
    const std::string out = dir.file("tcp.bin");
    ASSERT_TRUE(zt_test::writeFile(out, std::string(data.begin(), data.end())));
    EXPECT_EQ(md5Of(out), md5Of(kStream));
    // The writes were cut at sizes of their own, within the bound.
    std::set<std::size_t> sizes;
    for (const auto& w : d.sent()) {
        EXPECT_LE(w.bytes.size(), 3000u);
        sizes.insert(w.bytes.size());
    }
    EXPECT_GT(sizes.size(), 100u);
}

// Paced at 4 Mbit/s it never runs ahead of the rate; on a loaded machine it
// may fall behind, so the lower bound is a generous one.
TEST(RecorderDouble, PacedAtFourMegabitsItNeverRunsAhead) {
    std::uint16_t port = 0;
    const int fd = localSocket(SOCK_DGRAM, &port);
    Config c = streaming(4e6);
    // Repeats the source so that it cannot run out inside the measured window.
    c.data.loop = true;
    c.data.keepSent = true;
    RecorderDouble d(c);
    ASSERT_TRUE(d.start());
    d.startStream(30, "127.0.0.1", port);
    // Longer than the 3 s measured, as the window opens only at the first write.
    std::this_thread::sleep_for(std::chrono::milliseconds(3300));
    d.stop();
    ::close(fd);
    const auto sent = d.sent();
    ASSERT_FALSE(sent.empty());
    const std::uint64_t from = sent.front().timeUs, to = from + 3000000;
    std::uint64_t bytes = 0;
    for (const auto& w : sent)
        if (w.timeUs < to) bytes += w.bytes.size();
    // At exactly 4 Mbit/s the window holds 1,500,000 bytes; the bounds below accept 750,000 to
    // 1,575,000.
    const double rate = static_cast<double>(bytes) * 8 / 3.0;
    EXPECT_LE(rate, 4e6 * 1.05);
    EXPECT_GE(rate, 4e6 * 0.5);
}

// tshark, capturing on the loopback device of a network of the test's own,
// decodes the datagrams as RTP: version 2, consecutive sequence numbers, a
// random source and the inner header at byte 12.
void decodedByTshark() {
    zt_test::TempDir dir;
    const std::string capture = dir.file("rtp.pcap"), log = dir.file("tshark.log");
    std::uint16_t port = 0;
    const int fd = localSocket(SOCK_DGRAM, &port);
    const std::string start = "tshark -i lo -f 'udp port " + std::to_string(port) + "' -c 40 -a duration:20 -w " +
                              capture + " >" + log + " 2>&1 &";
    // The trailing ampersand puts tshark in the background, so 0 says only that the shell launched
    // it; the log shows when it is capturing.
    ASSERT_EQ(std::system(start.c_str()), 0);
    // Waits up to 10 s. Streaming earlier would lose the first datagrams and leave the capture
    // short of 40.
    for (int i = 0; i < 200 && zt_test::readFile(log).find("Capturing on") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_NE(zt_test::readFile(log).find("Capturing on"), std::string::npos) << zt_test::readFile(log);
    Config c = streaming(8e6);
    // The seventh datagram carries 0.
    c.data.rtpFirstSequence = 65530;  // across the wrap
    // Equals the capture's own packet limit, so tshark stops by itself after the last datagram.
    c.packetBudget = 40;
    RecorderDouble d(c);
    ASSERT_TRUE(d.start());
    d.startStream(30, "127.0.0.1", port);
    for (int i = 0; i < 400 && zt_test::readFile(log).find("40 packets captured") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    d.stop();
    ::close(fd);
    // The port is a random one, so tshark has to be told to decode it as RTP.
    const auto decoded =
        zt_test::runTool("tshark", {"-r", capture, "-d", "udp.port==" + std::to_string(port) + ",rtp", "-T", "fields",
                                    "-e", "rtp.version", "-e", "rtp.seq", "-e", "rtp.ssrc", "-e", "rtp.payload"});
    std::istringstream lines(decoded.out);
    std::string line;
    int count = 0, previous = -1;
    std::set<std::string> sources;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string version, seq, ssrc, payload;
        f >> version >> seq >> ssrc >> payload;
        EXPECT_EQ(version, "2") << line;
        const int s = std::stoi(seq);
        // The first line has no predecessor to compare with.
        if (previous >= 0) {
            EXPECT_EQ(s, (previous + 1) % 65536) << line;
        }
        previous = s;
        sources.insert(ssrc);
        // The inner header begins the RTP payload: FF FF, kind 1, a chunk
        // header, chunk data or an end of chunk.
        payload.erase(std::remove(payload.begin(), payload.end(), ':'), payload.end());
        EXPECT_EQ(payload.substr(0, 6), "ffff01") << line;
        // Two hex digits per byte: characters 6 and 7 are the payload's fourth byte, the one the
        // tests above read at offset 15.
        const std::string subKind = payload.substr(6, 2);
        EXPECT_TRUE(subKind == "08" || subKind == "02" || subKind == "09") << line;
        ++count;
    }
    EXPECT_EQ(count, 40) << decoded.describe();
    EXPECT_EQ(sources.size(), 1u);
    EXPECT_NE(sources.count("0xcafef00d"), 1u);
}

TEST(RecorderDouble, DatagramsDecodeAsRtpInTshark) {
    // Runs twice: the outer run starts this same test again in a private network, where this
    // branch does the checking. The name passed below must stay equal to the test's own.
    if (zt_test::inPrivateNetwork()) {
        decodedByTshark();
        return;
    }
    if (std::system("command -v tshark >/dev/null") != 0) GTEST_SKIP() << "tshark is not installed";
    zt_test::rerunInPrivateNetwork("RecorderDouble.DatagramsDecodeAsRtpInTshark", "");
}

}  // namespace
