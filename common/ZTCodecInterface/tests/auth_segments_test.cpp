// Authentication segments: the flat record both ways.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "AuthenticationSegments.h"
#include "log_capture.h"

using zt_ci::AuthenticationSegments;

namespace {

// Checks the authentication record, a flat block of 32-bit words, against the object that builds
// and reads it. Five header words hold size, version, segment count, node count and the maximum of
// segments per node; offset and length pairs follow, then the nodes. A node takes two words plus
// one index slot for each segment up to the maximum, used or not. The helper copies as many bytes
// as the size word states, so it suits only records whose size is right.
std::vector<uint32_t> words(const ZTCIAuthSegments* r) {
    std::vector<uint32_t> w(r->dwSize / 4);
    std::memcpy(w.data(), r, r->dwSize);
    return w;
}

}  // namespace

TEST(AuthSegments, OnePictureOfTheMpeg4Helper) {
    AuthenticationSegments s(1);
    s.addSegment(48, 1000);
    s.addNode(1, 1);
    EXPECT_TRUE(s.addSegmentToNode(0, 1));
    // There is no node 7, so the assignment is refused and leaves no trace in the words below.
    EXPECT_FALSE(s.addSegmentToNode(0, 7));
    EXPECT_EQ((std::vector<uint32_t>{40, 1, 1, 1, 1, 48, 1000, 1, 1, 0}), words(s.getCIAuthSegments()));
    // Without segments and nodes the five header words remain, 20 bytes.
    EXPECT_EQ(20u, AuthenticationSegments(0).getCIAuthSegments()->dwSize);
}

TEST(AuthSegments, RoundTripKeepsOrderAndMaximum) {
    AuthenticationSegments s(2);
    for (unsigned i = 0; i < 3; ++i) s.addSegment(10 * i, 5 + i);
    s.addNode(4, 3);
    s.addNode(9, 3);
    s.addSegmentToNode(2, 9);
    s.addSegmentToNode(0, 9);
    s.addSegmentToNode(1, 4);
    const ZTCIAuthSegments* r = s.getCIAuthSegments();
    // Header 20, three segments of 8 and two nodes of 8 + 3 * 4 make 20 + 24 + 40 = 84. Packing
    // again below must not add to it.
    EXPECT_EQ(84u, r->dwSize);
    EXPECT_EQ(3, r->iMaxNumSegments);
    EXPECT_EQ(84u, s.getCIAuthSegments()->dwSize);

    std::vector<uint32_t> copy = words(s.getCIAuthSegments());
    AuthenticationSegments back(reinterpret_cast<const ZTCIAuthSegments*>(copy.data()));
    EXPECT_EQ(2, back.getSegmentationVersion());
    ASSERT_NE(nullptr, back.findNode(9));
    EXPECT_EQ(2, back.findNode(9)->getNumSegments());
    // A node keeps its indexes in the order they were added, 2 before 0, not sorted.
    EXPECT_EQ(2u, back.findNode(9)->getSegmentIndex(0));
    EXPECT_EQ(0u, back.findNode(9)->getSegmentIndex(1));
    // An index past the node's two entries also gives 0, which is a valid segment number, so
    // callers have to check getNumSegments first.
    EXPECT_EQ(0u, back.findNode(9)->getSegmentIndex(5));
    EXPECT_EQ(20u, back.getSegment(2)->dwOffset);
    EXPECT_EQ(7u, back.getSegment(2)->dwLength);
    EXPECT_EQ(nullptr, back.getSegment(3));
    EXPECT_EQ(copy, words(back.getCIAuthSegments()));
}

TEST(AuthSegments, NodesBeyondTheMaximumGrowTheRecord) {
    AuthenticationSegments s(1);
    s.addSegment(0, 1);
    s.addNode(1, 1);
    s.getCIAuthSegments();  // fixes the maximum at 1
    s.addSegment(1, 1);
    s.addSegmentToNode(0, 1);
    s.addSegmentToNode(1, 1);
    const ZTCIAuthSegments* r = s.getCIAuthSegments();
    EXPECT_EQ(2, r->iMaxNumSegments);
    // Two segments take 16 bytes, and the node now has two index slots: 8 + 2 * 4 = 16.
    EXPECT_EQ(20u + 16u + 16u, r->dwSize);
}

TEST(AuthSegments, RecordsThatClaimMoreThanTheyHoldAreRefused) {
    struct Bad {
        uint32_t size;
        int32_t segments, nodes, maximum;
    };
    // In the third row two segments would fit into the 40 bytes (20 + 16), so only the comparison
    // with the maximum can refuse it.
    const Bad cases[] = {
        {20, 1000000, 0, 1000000},  // segment table far beyond the block
        {40, 1, 0x10000000, 1},     // node table beyond the block
        {40, 2, 0, 1},              // more segments than the maximum
        {40, 0, 0, -1},             // negative maximum
    };
    for (const Bad& b : cases) {
        uint32_t block[10] = {b.size, 1, uint32_t(b.segments), uint32_t(b.nodes), uint32_t(b.maximum)};
        LogCapture log;
        AuthenticationSegments s(reinterpret_cast<const ZTCIAuthSegments*>(block));
        // A refused record leaves an empty object and a logged assertion; the constructor does not
        // throw.
        EXPECT_EQ(0, s.getNumSegments());
        EXPECT_EQ(0, s.getNumNodes());
        EXPECT_TRUE(log.contains(zt_utils::DIAG_ERROR, "ASSERTION FAILED (")) << b.segments;
    }
}
