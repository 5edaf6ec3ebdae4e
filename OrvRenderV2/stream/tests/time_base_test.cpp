// The stream time base: a scripted table over its rules (reference set by
// the first frame, small steps back, drift limits at and just past 3 s and
// 5 s, bit 32 restored, roll-over, encoder restart), then the PTS of a real
// program stream that rolls over 2^33, fed with chunk headers every 64 KB.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ChunkHeader.h"
#include "Common.h"
#include "StreamTimeBase.h"
#include "tests/media/stream_writer.h"
#include "trace_capture.h"
#include "media_bytes.h"

namespace {

constexpr std::uint64_t kBit32 = 1ull << 32;
constexpr std::uint64_t kBit33 = 1ull << 33;
constexpr std::uint64_t T0 = 2000000000ull * 1000000;

kt::OrvHeader header(std::uint64_t time, std::uint32_t pts, bool shortForm = false) {
    zt_media::ChunkHeaderFields f;
    f.pts = pts;
    const zt_media::Bytes bytes = zt_media::chunkHeader(f);
    kt::OrvHeader h(bytes.data(), false, shortForm);
    h.setTimestamp(time);
    return h;
}

struct Step {
    bool isHeader;
    std::uint64_t time;               // header time (header steps)
    std::uint64_t pts;                // header PTS field, or the frame's PTS
    std::uint64_t expected;           // the frame's timestamp
    std::vector<std::string> traces;  // level 1 and 2 lines, by a part of each
};

Step H(std::uint64_t time, std::uint64_t pts, std::vector<std::string> traces = {}) {
    return {true, time, pts, 0, std::move(traces)};
}
Step F(std::uint64_t pts, std::uint64_t expected, std::vector<std::string> traces = {}) {
    return {false, 0, pts, expected, std::move(traces)};
}

void runScript(const char* name, const std::vector<Step>& steps) {
    kt::TraceHelper owner;
    owner.setTraceLevel(2);
    kt::StreamTimeBase base(&owner);
    stream_test::TraceCapture capture;
    int index = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(name) + " step " + std::to_string(++index));
        capture.clear();
        if (s.isHeader) {
            const kt::OrvHeader h = header(s.time, static_cast<std::uint32_t>(s.pts));
            base.updateTimestampReference(&h, false);
        } else {
            EXPECT_EQ(base.getTimestamp(s.pts, true), s.expected);
        }
        const std::vector<std::string> lines = capture.lines();
        ASSERT_EQ(lines.size(), s.traces.size()) << (lines.empty() ? "" : lines[0]);
        for (std::size_t i = 0; i < lines.size(); ++i)
            EXPECT_NE(lines[i].find(s.traces[i]), std::string::npos) << lines[i];
    }
}

TEST(StreamTimeBase, ScriptedRules) {
    const std::string resync = "CIMpeg4Translator::updateTimestampReference(): Time resync: Timestamp = ";
    runScript("drift",
              {
                  F(900000, 0),  // no reference yet: not timestamped
                  H(T0, 900000, {resync + std::to_string(T0) + " (05/18/23 03:33:20.000) <-> PTS = 900000"}),
                  F(900000, T0),
                  F(903600, T0 + 40000),
                  F(936000, T0 + 400000),
                  F(927000, T0 + 300000),  // 100 ms back: earlier, no resync
                  H(T0 + 1000000, 990000),
                  // 3,000,000 from the previous header, then 5,000,000 from the
                  // reference: both within the limits.
                  H(T0 + 5000000, 1080000),
                  H(T0 + 8000000, 1170000),
                  F(1170000, T0 + 3000000),
                  // One microsecond more than 5 s from the reference.
                  H(T0 + 9000001, 1260000,
                    {"Drift limits exceeded: 1 / 5000001, resync time", resync + std::to_string(T0 + 9000001)}),
                  F(1260000, T0 + 9000001),
                  // One microsecond more than 3 s from the previous header.
                  H(T0 + 13000002, 1350000, {"Drift limits exceeded: 3000001 / 3000001, resync time", resync}),
                  F(1359000, T0 + 13000002 + 100000),
              });

    // The header's PTS lacks bit 32; the first frame restores it, later
    // headers are compared with it; then the 33-bit roll-over, which the
    // next streamed header resynchronises.
    const std::uint64_t T2 = T0 + 7777000;
    runScript("roll-over",
              {
                  H(T2, (kBit33 - 90000) & 0xFFFFFFFFu, {resync}),
                  F(kBit33 - 90000, T2,
                    {"getTimestamp(Video): Reference PTS high-order bit adjusted from 4294877296 to 8589844592 on "
                     "frame PTS 8589844592"}),
                  F(kBit33 - 3600, T2 + 960000),
                  H(T2 + 500000, (kBit33 - 45000) & 0xFFFFFFFFu),  // no drift once bit 32 is restored
                  F(10800, T2 + 1120000,
                    {"getTimestamp(Video): PTS rolled over from 8589844592 to 10800: adjusting to 8589945392 -> "}),
                  // Each later frame lies below the adjusted last PTS: it is adjusted
                  // (and traced) again, until the next streamed header.
                  F(14400, T2 + 1160000, {"PTS rolled over"}),
                  F(kBit33 - 1800, T2 + 980000),  // audio from before the wrap, interleaved
                  F(18000, T2 + 1200000, {"PTS rolled over"}),
                  H(T2 + 1300000, 27000, {resync + std::to_string(T2 + 1300000)}),
                  F(27000, T2 + 1300000),
                  F(30600, T2 + 1340000),
                  // Audio from before the wrap after the reference moved past it.
                  F(kBit33 - 900, T2 + 1300000 - 310000),
                  F(34200, T2 + 1380000),
              });

    // A drop of ten seconds is an encoder restart.
    const std::uint64_t T3 = T0 + 100000000;
    const std::uint64_t restart = T3 + 1000000 + 91000000;
    runScript("restart", {
                             H(T3, 9000000, {resync}),
                             F(9000000, T3),
                             F(9090000, T3 + 1000000),
                             F(8190000, restart,
                               {"getTimestamp(Video): Encoder restart (9090000 -> 8190000, difference 900000): Time "
                                "resync: Timestamp = " +
                                std::to_string(restart)}),
                             F(8193600, restart + 40000),
                             H(T3 + 2000000, 9180000, {resync}),
                             F(9180000, T3 + 2000000),
                         });
}

// A short-form header sets the time without a PTS: the first frame gets
// exactly that time and fixes the PTS; a forced header resets silently.
TEST(StreamTimeBase, ReferenceWithoutPtsAndForcedHeaders) {
    kt::TraceHelper owner;
    owner.setTraceLevel(3);
    kt::StreamTimeBase base(&owner);
    stream_test::TraceCapture capture;
    const kt::OrvHeader shortHeader = header(T0, 0, true);
    base.updateTimestampReference(&shortHeader, false);
    EXPECT_EQ(base.getReferenceTime(), T0);
    EXPECT_EQ(base.getReferencePts(), 0u);
    EXPECT_TRUE(capture.contains("CIMpeg4Translator::updateTimestampReference(): Timestamp = " + std::to_string(T0)));
    EXPECT_FALSE(capture.contains("Time resync: Timestamp = " + std::to_string(T0) + " (") &&
                 capture.contains("updateTimestampReference(): Time resync"));
    capture.clear();
    EXPECT_EQ(base.getTimestamp(5000000, false), T0);
    EXPECT_TRUE(
        capture.contains("CIMpeg4Translator::getTimestamp(Audio): Time resync: Timestamp = " + std::to_string(T0)));
    EXPECT_TRUE(capture.contains("<-> PTS = 5000000"));
    EXPECT_EQ(base.getTimestamp(5003600, true), T0 + 40000);

    capture.clear();
    const kt::OrvHeader forced = header(T0 + 5000, 777);
    base.updateTimestampReference(&forced, true);
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_EQ(base.getReferenceTime(), T0 + 5000);
    EXPECT_EQ(base.getReferencePts(), 777u);
    EXPECT_EQ(base.getLastFramePts(), 0u);
    EXPECT_EQ(base.getTimestamp(777 + 90, true), T0 + 6000);
    base.reset();
    EXPECT_EQ(base.getTimestamp(777 + 180, true), 0u);
}

struct PositionedPacket {
    std::string type;
    std::int64_t pts;  // as ffprobe gives it: continuous
    std::int64_t pos;
};

std::vector<PositionedPacket> readPacketPositions(const std::string& path) {
    std::ifstream in(path);
    std::vector<PositionedPacket> out;
    std::string line;
    while (std::getline(in, line)) {
        std::stringstream s(line);
        PositionedPacket p;
        std::string pts, pos;
        std::getline(s, p.type, ',');
        std::getline(s, pts, ',');
        std::getline(s, pos, ',');
        if (pts == "N/A") continue;
        p.pts = std::stoll(pts);
        // A packet without a position follows the previous one.
        p.pos = pos == "N/A" ? (out.empty() ? 0 : out.back().pos) : std::stoll(pos);
        out.push_back(p);
    }
    return out;
}

using stream_test::modulo33;

// The roll-over stream as ffprobe lists it: the parser sees PTS modulo
// 2^33, the chunk headers every 64 KB carry the low 32 bits of the chunk's
// first PTS. The timestamps follow ffprobe's continuous PTS across bit 32
// and across the wrap.
TEST(StreamTimeBase, RealPtsAcrossTheRollOver) {
    const std::vector<PositionedPacket> packets = readPacketPositions(ZT_MEDIA_DIR "/ps/rollover_cif.packets");
    ASSERT_GT(packets.size(), 300u);
    ASSERT_LT(packets.front().pts, 0);  // ffprobe counts back from the wrap
    ASSERT_GT(packets.back().pts, 0);
    kt::TraceHelper owner;
    owner.setTraceLevel(2);
    kt::StreamTimeBase base(&owner);
    stream_test::TraceCapture capture;
    const std::int64_t pts0 = packets.front().pts;
    const auto expected = [&](std::int64_t pts) {
        return T0 + static_cast<std::uint64_t>((pts - pts0) * 1000000 / 90000);
    };
    std::int64_t nextChunk = 0;
    int headers = 0;
    bool crossedBit32 = false;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const PositionedPacket& p = packets[i];
        if (p.pos >= nextChunk) {
            const kt::OrvHeader h = header(expected(p.pts), static_cast<std::uint32_t>(modulo33(p.pts)));
            base.updateTimestampReference(&h, false);
            ++headers;
            while (nextChunk <= p.pos) nextChunk += 65536;
        }
        crossedBit32 = crossedBit32 || (modulo33(p.pts) & kBit32) == 0;
        const std::uint64_t ts = base.getTimestamp(modulo33(p.pts), p.type == "video");
        const std::uint64_t want = expected(p.pts);
        ASSERT_LE(ts > want ? ts - want : want - ts, 1u) << "packet " << i << " " << p.type << " pts " << p.pts;
    }
    EXPECT_GT(headers, 10);
    EXPECT_TRUE(crossedBit32);
    EXPECT_TRUE(capture.contains("Reference PTS high-order bit adjusted"));
    EXPECT_TRUE(capture.contains("PTS rolled over"));
}

}  // namespace
