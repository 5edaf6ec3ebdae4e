// Raw frame formats and frames: plane layout, owned buffers, fields.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "RawVideoFrame.h"
#include "log_capture.h"

using zt_ci::RawFrameFormat;
using zt_ci::RawVideoFrame;

TEST(RawFrame, IyuvPlanesOverOneCallerBuffer) {
    // Room for 352 * 288 = 101376 luma bytes and two chroma planes of 176 * 144 = 25344 bytes,
    // 152064 in all.
    std::vector<uint8_t> buffer(352 * 288 * 3 / 2);
    RawVideoFrame frame(ZTCI_IYUV, 352, 288, buffer.data(), 352);
    EXPECT_EQ(frame.getPlane(0) - buffer.data(), 0);
    // The planes follow each other without gaps: the second starts after the 101376 luma bytes,
    // the third another 25344 bytes on, at 126720.
    EXPECT_EQ(frame.getPlane(1) - buffer.data(), 101376);
    EXPECT_EQ(frame.getPlane(2) - buffer.data(), 126720);
    EXPECT_EQ(frame.getPitch(0), 352);
    EXPECT_EQ(frame.getPitch(1), 176);
    EXPECT_EQ(frame.getPitch(2), 176);
    EXPECT_EQ(frame.getNbPlanes(), 3);
    // The frame is the flat record the ABI passes.
    const ZTCIRawFrame* record = &frame;
    EXPECT_EQ(static_cast<const void*>(record), static_cast<const void*>(&frame));
    EXPECT_EQ(record->dwReserved, 0u);
}

TEST(RawFrame, UnknownColourGetsOnePlaneAndAWarning) {
    LogCapture log;
    // 8 * 8 bytes, enough for plane 0 alone. With a colour the frame cannot lay out, the other
    // planes get a null pointer and pitch 0.
    uint8_t buffer[64];
    RawVideoFrame frame(ZTCI_YUV9, 8, 8, buffer, 8);
    EXPECT_EQ(frame.getPlane(1), nullptr);
    EXPECT_EQ(frame.getPitch(1), 0);
    EXPECT_TRUE(log.contains(zt_utils::DIAG_WARNING, "RawVideoFrame::RawVideoFrame(), color unknown"));
}

TEST(RawFrame, AllocatedBuffersAreAlignedFilledAndLocked) {
    LogCapture log;
    // After the size come three pairs, one for each plane: the minimum alignment and the one used
    // for allocation.
    RawFrameFormat format(ZTCI_IYUV, 1, 352, 288, 1, 32, 1, 32, 1, 32);
    RawVideoFrame frame(format, true);
    ASSERT_TRUE(frame.ownsBuffers());
    for (int i = 0; i < 3; ++i) {
        // 352 is 11 * 32, so the row needs no padding. The chroma planes get the full luma pitch
        // too, not 176.
        EXPECT_EQ(frame.getPitch(i), 352) << i;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(frame.getPlane(i)) % 32, 0u) << i;
        const uint8_t* p = frame.getPlane(i);
        bool all128 = true;
        // The whole 352 * 288 bytes are checked in the chroma planes as well.
        for (int b = 0; b < 352 * 288; ++b) all128 = all128 && p[b] == 128;
        EXPECT_TRUE(all128) << i;
    }
    uint8_t other[16];
    // A frame that owns its buffers refuses a new plane, buffer or height, because its pointers
    // and size have to keep describing what it allocated. The height therefore still reads 288
    // afterwards.
    EXPECT_FALSE(frame.setPlane(other, 16, 0));
    EXPECT_FALSE(frame.setBuffer(other, 16));
    EXPECT_FALSE(frame.setHeight(100));
    EXPECT_EQ(frame.getHeight(), 288u);
    EXPECT_TRUE(log.contains(zt_utils::DIAG_ERROR, "ASSERTION FAILED (m_ppAllocatedBuffers[0]==NULL)"));
}

TEST(RawFrame, PitchesAreExactRowSizes) {
    // Y41P packs 8 pixels into 12 bytes; 1.5 bytes a pixel exactly.
    RawFrameFormat y41p(ZTCI_Y41P, 1, 360, 10, 1, 1, 1, 1, 1, 1);
    // 360 pixels are 45 groups of 8, and 45 * 12 = 540 bytes.
    EXPECT_EQ(y41p.pitchOf(0, true), 540u);
    RawFrameFormat odd(ZTCI_Y41P, 1, 3, 10, 1, 1, 1, 1, 1, 1);
    EXPECT_EQ(odd.pitchOf(0, true), 5u);  // 4.5 bytes need 5
    RawFrameFormat bgr(ZTCI_WINDOWS_BGR24, 1, 351, 2, 4, 16, 1, 1, 1, 1);
    // 351 * 3 = 1053 bytes, rounded up to 1056. That is a multiple of both 4 and 16, so either
    // alignment gives the same pitch.
    EXPECT_EQ(bgr.pitchOf(0, true), 1056u);
    EXPECT_EQ(bgr.pitchOf(0, false), 1056u);
    RawFrameFormat iyuv(ZTCI_IYUV, 1, 352, 288, 1, 32, 1, 32, 1, 32);
    EXPECT_EQ(iyuv.chromaHeight(), 144u);
    // Both chroma planes count with the full pitch of 352 over 144 rows: 101376 + 2 * 50688 =
    // 202752 bytes.
    EXPECT_EQ(iyuv.frameSize(true), 352u * 288 + 2 * 352 * 144);
}

TEST(RawFrame, EnlargeToTakesTheLargerAlignments) {
    RawFrameFormat a(ZTCI_IYUV, 1, 352, 288, 1, 32, 1, 32, 1, 32);
    RawFrameFormat b(ZTCI_IYUV, 1, 352, 288, 16, 16, 16, 16, 16, 16);
    // Merges the alignments plane by plane and keeps the larger of each: minimum 1 against 16
    // gives 16, allocation 32 against 16 stays 32.
    EXPECT_EQ(a.enlargeTo(b), 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(a.adwMinAlign[i], 16u);
        EXPECT_EQ(a.adwAllocAlign[i], 32u);
    }
    RawFrameFormat yuy2(ZTCI_YUY2, 1, 352, 288, 1, 1, 1, 1, 1, 1);
    // Kept to show that a refused merge, here with another colour, changes nothing in the target.
    RawFrameFormat before = a;
    EXPECT_EQ(a.enlargeTo(yuy2), ZTCI_ERROR_WRONG_PARAM);
    EXPECT_TRUE(a == before);
    RawFrameFormat unset;
    EXPECT_EQ(unset.getColor(), ZTCI_NOT_INITIALIZED_COLOR);
}

TEST(RawFrame, InterlaceBuffersAndFieldTypes) {
    EXPECT_EQ(RawVideoFrame::buffersForInterlace(ZTCI_TWO_FIELDS_TOP_FIRST), 2u);
    EXPECT_EQ(RawVideoFrame::buffersForInterlace(ZTCI_SEPARATE_FIELDS), 1u);
    EXPECT_EQ(RawVideoFrame::buffersForInterlace(ZTCI_DOUBLE_PROGRESSIVE), 2u);
    RawVideoFrame first, second;
    RawVideoFrame::setFieldTypes(&first, &second, ZTCI_TWO_FIELDS_BOTTOM_FIRST);
    // In dwFieldType 1 is the top field and 2 the bottom field, so bottom first gives 2 and then
    // 1.
    EXPECT_EQ(first.dwFieldType, 2u);
    EXPECT_EQ(second.dwFieldType, 1u);
    // The second frame may be null when the type describes a single field.
    RawVideoFrame::setFieldTypes(&first, nullptr, ZTCI_TOP_FIELD);
    EXPECT_EQ(first.dwFieldType, 1u);
}

TEST(RawFrame, FieldPairInterleavesAndSplitsBack) {
    RawFrameFormat format(ZTCI_IYUV, 2, 16, 8, 1, 16, 1, 16, 1, 16);
    RawVideoFrame* top = nullptr;
    RawVideoFrame* bottom = nullptr;
    // One allocation holds the lines of both fields in turn. The frames only point into it, so
    // three things have to be given back: the two frames with delete and the buffer with free.
    uint8_t* buffer = RawVideoFrame::allocateFieldPair(format, top, bottom);
    ASSERT_NE(buffer, nullptr);
    ASSERT_NE(top, nullptr);
    ASSERT_NE(bottom, nullptr);
    // The order of the arguments counts: the top field's lines must come first, so the swapped
    // pair is not accepted.
    EXPECT_TRUE(RawVideoFrame::areInterleavedFields(*top, *bottom));
    EXPECT_FALSE(RawVideoFrame::areInterleavedFields(*bottom, *top));

    // A progressive source of 16 lines, each line holding its own number.
    std::vector<uint8_t> picture(16 * 16 * 3 / 2);
    RawVideoFrame source(ZTCI_IYUV, 16, 16, picture.data(), 16);
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) source.getPlane(0)[r * 16 + c] = static_cast<uint8_t>(r);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) source.getPlane(1)[r * 8 + c] = static_cast<uint8_t>(100 + r);
    ASSERT_TRUE(RawVideoFrame::splitFields(source, *top, *bottom));
    for (int r = 0; r < 8; ++r) {
        EXPECT_EQ(top->getPlane(0)[r * top->getPitch(0)], 2 * r);
        // Column 15, the last of the row, is read here and column 0 in the top field, so between
        // them the checks reach both ends of a line.
        EXPECT_EQ(bottom->getPlane(0)[r * bottom->getPitch(0) + 15], 2 * r + 1);
    }
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(top->getPlane(1)[r * top->getPitch(1)], 100 + 2 * r);
        EXPECT_EQ(bottom->getPlane(1)[r * bottom->getPitch(1) + 7], 101 + 2 * r);
    }
    // A source too short for two fields is refused, not over-read.
    RawVideoFrame shortSource(ZTCI_IYUV, 16, 8, picture.data(), 16);
    // The fields have 8 lines each and need 16, but this source has 8 in all.
    EXPECT_FALSE(RawVideoFrame::splitFields(shortSource, *top, *bottom));

    // The frames go first, while the buffer their planes point into still exists.
    delete top;
    delete bottom;
    std::free(buffer);
}
