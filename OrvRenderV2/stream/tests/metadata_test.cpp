// Text sectors and the walk over a text block, built by the independent
// writer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Common.h"
#include "MetaData.h"
#include "tests/media/stream_writer.h"
#include "trace_capture.h"

namespace {

using zt_media::Bytes;

TEST(StreamMetaData, Sectors) {
    struct Case {
        Bytes sector;
        std::uint64_t timestamp;
        std::string text;
        bool unsupportedLine;
    };
    const Case cases[] = {
        {zt_media::textSector(84, 1, 500, "HELLO"), 1500000, "HELLO", false},
        {zt_media::textSector(84, 7, 0, ""), 7000000, "", false},
        {zt_media::textSector(86, 1, 500, "HELLO"), 0, "", true},
        {zt_media::textSector(84, 2, 1, std::string("A\0B", 3)), 2001000, "A", false},
        {zt_media::textSector(84, 4294967295u, 999, "x"), 4294967295999000ull, "x", false},
    };
    for (const Case& c : cases) {
        stream_test::TraceCapture traces;
        kt::OrvMetaSector sector(c.sector.data(), c.sector.size());
        EXPECT_EQ(sector.getTimestamp(), c.timestamp);
        EXPECT_EQ(sector.getText(), c.text);
        EXPECT_EQ(traces.contains("ID:0 UNSUPPORTED META DATA***"), c.unsupportedLine);
    }
    // A sector whose text runs past what was received keeps nothing.
    const Bytes s = zt_media::textSector(84, 1, 500, "HELLO");
    kt::OrvMetaSector cut(s.data(), s.size() - 1);
    EXPECT_FALSE(cut.valid());
    EXPECT_EQ(cut.getTimestamp(), 0u);
    EXPECT_EQ(cut.getText(), "");
    kt::OrvMetaSector head(s.data(), 11);
    EXPECT_FALSE(head.valid());
    // Deleted through the base, as every receiver does.
    std::unique_ptr<kt::MetaData> owned(new kt::OrvMetaSector(s.data(), s.size()));
    EXPECT_EQ(owned->getTimestamp(), 1500000u);
}

struct Walk {
    std::vector<std::string> texts;
    std::vector<std::string> traces;
};

Walk walk(const Bytes& block, std::size_t size) {
    kt::TraceHelper helper;
    helper.setTraceLevel(1);
    helper.setTraceId(5);
    stream_test::TraceCapture capture;
    Walk w;
    // The walk reads only what it is given: a copy of exactly size bytes
    // lets the sanitizer see any read beyond.
    std::vector<std::uint8_t> exact(block.begin(), block.begin() + size);
    kt::forEachTextSector(
        exact.data(), exact.size(),
        [&](kt::OrvMetaSector* s) {
            w.texts.push_back(s->getText());
            delete s;
        },
        &helper);
    for (const std::string& line : capture.lines()) w.traces.push_back(line.substr(line.find("] ") + 2));
    return w;
}

TEST(StreamMetaData, WalkOverBlocks) {
    const Bytes a = zt_media::textSector(84, 1, 0, "one");
    const Bytes b = zt_media::textSector(84, 2, 0, "two");
    const Bytes v = zt_media::textSector(86, 3, 0, "vee");
    const Bytes other = zt_media::textSector(70, 3, 0, "eff");

    Bytes block = zt_media::textBlock({a, b});
    Walk w = walk(block, block.size());
    EXPECT_EQ(w.texts, (std::vector<std::string>{"one", "two"}));
    EXPECT_TRUE(w.traces.empty());

    // A sector running past the block: the text that fits is handed on, the
    // walk ends with its trace.
    block = zt_media::textBlock({a, b});
    w = walk(block, block.size() - 1);
    EXPECT_EQ(w.texts, std::vector<std::string>{"one"});
    EXPECT_EQ(w.traces, std::vector<std::string>{"text len bigger than rcvd data\n"});
    // Only part of a sector head left.
    w = walk(block, 8 + a.size() + 5);
    EXPECT_EQ(w.texts, std::vector<std::string>{"one"});
    EXPECT_EQ(w.traces, std::vector<std::string>{"text len bigger than rcvd data\n"});

    // A type-86 sector in the middle ends the walk.
    block = zt_media::textBlock({a, v, b});
    w = walk(block, block.size());
    EXPECT_EQ(w.texts, std::vector<std::string>{"one"});
    EXPECT_EQ(w.traces, std::vector<std::string>{"Unknown meta data\n"});
    // Any other type ends it silently.
    block = zt_media::textBlock({a, other, b});
    w = walk(block, block.size());
    EXPECT_EQ(w.texts, std::vector<std::string>{"one"});
    EXPECT_TRUE(w.traces.empty());

    // A count larger than the sectors present stops at L.
    block = zt_media::textBlock({a, b}, 9);
    w = walk(block, block.size());
    EXPECT_EQ(w.texts, (std::vector<std::string>{"one", "two"}));
    EXPECT_TRUE(w.traces.empty());
    // A smaller count stops at the count.
    block = zt_media::textBlock({a, b}, 1);
    EXPECT_EQ(walk(block, block.size()).texts, std::vector<std::string>{"one"});

    // L larger than the array: the array's end holds.
    block = zt_media::textBlock({a, b}, -1, 1000);
    w = walk(block, block.size());
    EXPECT_EQ(w.texts, (std::vector<std::string>{"one", "two"}));
    // L shorter than the sectors: L holds, even inside a larger array.
    block = zt_media::textBlock({a, b}, -1, static_cast<int>(a.size() + 4));
    w = walk(block, block.size());
    EXPECT_EQ(w.texts, std::vector<std::string>{"one"});
    EXPECT_EQ(w.traces, std::vector<std::string>{"text len bigger than rcvd data\n"});
}

}  // namespace
