// Bitstream records: creators, packet and substream lists, padded linear
// data, network order and presentation times.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "Bitstream.h"
#include "jerror.h"
#include "log_capture.h"

using zt_ci::Bitstream;
using zt_ci::Buffer;
using zt_ci::ConstBitstream;

namespace {
// Checks bitstream records, single blocks with a 48-byte header followed by linear data or by a
// packet or substream list. The tests change a record through its wrapper, or spoil its raw
// fields, and then compare sizes and positions. A packet descriptor holds a pointer, which may
// lead outside the block, while a substream descriptor holds an offset that must stay inside it. A
// wrapper either allocates its record or works on one it was given, which the test then frees. The
// helper turns a pointer into a distance from the record's start, which has a meaning only for
// data inside the block.
ptrdiff_t offsetIn(const Bitstream& b, const void* p) {
    return static_cast<const uint8_t*>(p) - reinterpret_cast<const uint8_t*>(b.getZTCIBitstreamPtr());
}
}  // namespace

TEST(BitstreamCreators, SizesFollowTheRecordLayout) {
    struct Case {
        ZTCIBitstream* (*create)(unsigned);
        unsigned n;
        unsigned size;
        unsigned format;
    };
    const Case cases[] = {
        {Bitstream::createPaddedLinear, 1000, 1064, ZTCI_FMT_PADDEDLINEAR},
        {Bitstream::createChunked, 1000, 1080, ZTCI_FMT_CHUNKED},
    };
    for (const Case& c : cases) {
        ZTCIBitstream* bs = c.create(c.n);
        EXPECT_EQ(bs->dwAllocatedSize, c.size);
        EXPECT_EQ(bs->dwFormat, c.format);
        EXPECT_EQ(bs->dwVersion, ZTCI_API_VERSION);
        EXPECT_EQ(bs->dwRate, 1u);
        EXPECT_EQ(bs->dwDataOffset, 48u);
        ConstBitstream view(bs);
        // The room for data is everything behind the header, so 1064 - 48 = 1016 for the first
        // row, more than the 1000 bytes asked for.
        EXPECT_EQ(view.getMaxDataSize(), c.size - 48);
        // The view does not own the record, so the test must free what the creator allocated.
        std::free(bs);
    }
    ZTCIBitstream* packets = Bitstream::createPacketBitstream(100, 3);
    // The creator adds three full descriptors although the record already contains one, so the
    // block has one descriptor more than the minimum size needs.
    EXPECT_EQ(packets->dwAllocatedSize, 100 + 3 * sizeof(ZTCIPacketDescriptor) + sizeof(ZTCIBitstream));
    std::free(packets);
    ZTCIBitstream* subs = Bitstream::createSubstreamBitstream(100, 3);
    EXPECT_EQ(subs->dwAllocatedSize, 100u + 3 * 8 + 64);
    std::free(subs);
    EXPECT_EQ(Bitstream::getPacketBitstreamMinSize(1), sizeof(ZTCIBitstream));
    EXPECT_EQ(Bitstream::getPacketBitstreamMinSize(4), sizeof(ZTCIBitstream) + 3 * sizeof(ZTCIPacketDescriptor));
}

TEST(BitstreamCreators, AllocateRefusesUnknownFormatsAndShortHeaders) {
    Bitstream b;
    // Both rows ask for 20 bytes, too few for the header, yet the first is refused for its format:
    // the format is checked before the size.
    const std::pair<unsigned, const char*> cases[] = {
        {ZTCI_FOURCC('a', 'b', 'c', 'd'), "unknwon format"},
        {ZTCI_FMT_NONE, "allocated size smaller than header"},
    };
    for (const auto& [format, text] : cases) {
        try {
            b.allocate(20, format, 0);
            FAIL() << text;
        } catch (JTextError* e) {
            EXPECT_STREQ(e->getText(), text);
            EXPECT_EQ(e->getTag(), 100);
            // The error is thrown as a pointer, so whoever catches it has to delete it.
            delete e;
        }
    }
    // For this format the number is the size of the whole block, so 64 bytes are allocated, not 64
    // behind a header, and the header length reads 0.
    b.allocate(64, ZTCI_FMT_NONE, 0);
    EXPECT_EQ(b.getHeaderLength(), 0u);
    EXPECT_EQ(b.getAllocatedSize(), 64u);
    EXPECT_EQ(b.getFormat(), ZTCI_FMT_NONE);
}

TEST(BitstreamLinear, PictureBytesCountWithTheirPaddingAndStayInside) {
    Bitstream b(1000, ZTCI_FMT_PADDEDLINEAR, 0);
    std::vector<uint8_t> picture(100, 0x5A);
    ASSERT_TRUE(b.setLinearData(picture.data(), 100));
    // The data size includes the 8 padding bytes but not the 4-byte count in front; the linear
    // size is the picture alone.
    EXPECT_EQ(b.getDataSize(), 108u);
    EXPECT_EQ(b.getLinearSize(), 100u);
    EXPECT_EQ(std::memcmp(b.getLinearData(), picture.data(), 100), 0);

    // Room for the count, the bytes and the 8 padding bytes, no more.
    const int room = b.getMaxPacketBufferSize(0);
    EXPECT_EQ(room, 1064 - 48 - 4 - 8);
    std::vector<uint8_t> big(room + 1, 1);
    // One byte above the room of 1004 is refused, since the padding would no longer fit.
    EXPECT_FALSE(b.setLinearData(big.data(), room + 1));
    ASSERT_TRUE(b.setLinearData(big.data(), room));
    const uint8_t* end = reinterpret_cast<const uint8_t*>(b.getZTCIBitstreamPtr()) + b.getAllocatedSize();
    // A picture that uses the full room puts its padding in the last 8 bytes of the block, and
    // these must be zero.
    EXPECT_EQ(b.getLinearData() + room + ZTCI_PADDED_LINEAR_PADDING_SIZE, end);
    for (int k = 0; k < ZTCI_PADDED_LINEAR_PADDING_SIZE; ++k) EXPECT_EQ(end[-1 - k], 0);
}

TEST(BitstreamPackets, SetFormatNeedsRoomForTheDescriptorsButWritesTheFormat) {
    const unsigned needed = Bitstream::getPacketBitstreamMinSize(4);
    auto* raw = static_cast<ZTCIBitstream*>(std::calloc(1, needed));
    // One byte less than four descriptors need is enough to fail.
    raw->dwAllocatedSize = needed - 1;
    Bitstream b(raw);
    EXPECT_FALSE(b.setFormat(ZTCI_FMT_PACKET, 4));
    // The format is written before the room is checked, so after a false result the record is
    // already marked as a packet list.
    EXPECT_EQ(raw->dwFormat, ZTCI_FMT_PACKET);
    raw->dwAllocatedSize = needed;
    EXPECT_TRUE(b.setFormat(ZTCI_FMT_PACKET, 4));
    EXPECT_EQ(b.getNbPackets(), 0);
    EXPECT_EQ(b.getAllocatedPackets(), 4u);
    std::free(raw);
}

TEST(BitstreamPackets, AppendedBufferTakesTheRoomAndShrinks) {
    Bitstream b(1000, ZTCI_FMT_PACKET, 4);
    // Data starts behind the room for all four descriptors, used or not, so adding a packet never
    // has to move the bytes of earlier ones.
    const unsigned firstByte = ZTCI_PACKET_DESCRIPTORS_OFFSET + 4 * sizeof(ZTCIPacketDescriptor);
    EXPECT_EQ(b.getAllocatedSize(), 1000 + 4 * sizeof(ZTCIPacketDescriptor) + sizeof(ZTCIBitstream));
    EXPECT_EQ(offsetIn(b, b.getNextFreeData()), firstByte);
    Buffer buf = b.appendPacketBuffer();
    EXPECT_EQ(offsetIn(b, buf.pData), firstByte);
    // The offered buffer is all the free room: the 1000 bytes plus what the record structure has
    // beyond offset 56, here 16 bytes.
    EXPECT_EQ(buf.uSize, 1016u);
    // Index -1 names the last packet. Setting its real size gives the rest of the buffer back, so
    // the next free byte moves to 200 behind the start.
    ASSERT_TRUE(b.setPacketSize(-1, 200));
    EXPECT_EQ(offsetIn(b, b.getNextFreeData()), firstByte + 200);
    EXPECT_EQ(b.getPacketSize(-1), 200);
    // The limit is the room the packet can grow into, 1016 bytes, not its present size of 200.
    EXPECT_FALSE(b.setPacketSize(0, 1017));

    const char text[] = "copied";
    ASSERT_TRUE(b.setPacketCopy(text, sizeof text, 1));
    EXPECT_EQ(b.getNbPackets(), 2);
    EXPECT_EQ(offsetIn(b, b.getPacketData(1)), firstByte + 200);
    EXPECT_STREQ(reinterpret_cast<const char*>(b.getPacketData(1)), "copied");
    // The copied text counts with its terminator: 200 + 7 = 207.
    EXPECT_EQ(b.getDataSize(), 200 + sizeof text);

    std::vector<uint8_t> outside(10, 7);
    // This packet is stored as a pointer, without a copy, so the memory must outlive its use in
    // the list. As it lies outside the block there is no room to report, hence -1.
    ASSERT_TRUE(b.addPacket(outside.data(), 10, 1));
    EXPECT_EQ(b.getPacketData(2), outside.data());
    EXPECT_EQ(b.getMaxPacketBufferSize(2), -1);
    // Removing the outside packet leaves the free position in the record.
    b.removeLastPacket();
    EXPECT_EQ(offsetIn(b, b.getNextFreeData()), firstByte + 200 + sizeof text);
    // With both inner packets gone, the free position returns to the first byte behind the
    // descriptors.
    b.removeLastPackets(2);
    EXPECT_EQ(b.getNbPackets(), 0);
    EXPECT_EQ(offsetIn(b, b.getNextFreeData()), firstByte);
}

TEST(BitstreamPackets, FullListsAndOutOfRangeIndexesAreRefused) {
    LogCapture log;
    Bitstream b(64, ZTCI_FMT_PACKET, 2);
    uint8_t outside[4] = {};
    EXPECT_TRUE(b.addPacket(outside, 4, 0));
    EXPECT_TRUE(b.addPacket(outside, 4, 0));
    EXPECT_FALSE(b.addPacket(outside, 4, 0));
    // A full list refuses an appended buffer as well, with a null pointer instead of an exception.
    EXPECT_EQ(b.appendPacketBuffer().pData, nullptr);
    EXPECT_TRUE(log.contains(zt_utils::DIAG_ERROR, "ASSERTION FAILED (pPacketData->dwNumPackets<m_dwAllocatedPacket)"));
    EXPECT_FALSE(b.setPacketExternal(outside, 4, 2));
    EXPECT_EQ(b.getPacketSize(2), -1);
    EXPECT_EQ(b.getPacketData(2), nullptr);
    // Negative indexes count from the end, so with two packets -3 would lie in front of the first.
    EXPECT_EQ(b.getPacketData(-3), nullptr);
    EXPECT_EQ(b.getPacket(1000000), nullptr);

    // A record whose count claims more descriptors than it holds.
    ZTCIBitstream* bs = b.getZTCIBitstreamPtr();
    // The count is overwritten in the raw record, and getNbPackets must limit it to the
    // descriptors that fit between offset 56 and the end of the block.
    bs->sData.sPacket.dwNumPackets = 1000;
    EXPECT_LE(b.getNbPackets(),
              static_cast<int>((bs->dwAllocatedSize - ZTCI_PACKET_DESCRIPTORS_OFFSET) / sizeof(ZTCIPacketDescriptor)));
}

// Callers read descriptors where the record holds them: a data offset that
// puts them off their alignment leaves a list with none to read.
TEST(BitstreamPackets, ListsOffTheirAlignmentHoldNoDescriptors) {
    for (const uint32_t format : {ZTCI_FMT_PACKET, ZTCI_FMT_SUBSTREAM}) {
        // The block itself is aligned, so the data offset alone decides whether the descriptors
        // are.
        alignas(16) uint8_t block[256] = {};
        auto* bs = reinterpret_cast<ZTCIBitstream*>(block);
        bs->dwAllocatedSize = sizeof block;
        bs->dwFormat = format;
        bs->dwDataOffset = 50;  // the descriptors at 58
        const uint32_t one = 1;
        // The count is copied bytewise because offset 50 is not a multiple of four.
        std::memcpy(block + 50, &one, sizeof one);
        const ConstBitstream r(bs);
        EXPECT_EQ(r.getNbPackets(), 0) << format;
        EXPECT_EQ(r.getPacketSize(0), -1) << format;
        EXPECT_EQ(r.getPacketData(0), nullptr) << format;
        EXPECT_EQ(r.getMaxPacketBufferSize(0), -1) << format;
        // The two calls return different pointer types; the cast gives the conditional a common
        // one.
        EXPECT_EQ(format == ZTCI_FMT_PACKET ? static_cast<const void*>(r.getPacket(0)) : r.getSubstream(0), nullptr);
        bs->dwDataOffset = 48;  // aligned: the same count is read
        std::memcpy(block + 48, &one, sizeof one);
        EXPECT_EQ(ConstBitstream(bs).getNbPackets(), 1) << format;
    }
}

TEST(BitstreamSubstreams, OffsetsOutsideTheRecordGiveNoData) {
    Bitstream b(100, ZTCI_FMT_SUBSTREAM, 3);
    ZTCIBitstream* bs = b.getZTCIBitstreamPtr();
    const uint32_t first = ZTCI_SUBSTREAM_DESCRIPTORS_OFFSET + 3 * 8;
    // The list is written straight into the record, so the entries can hold offsets that lead out
    // of it.
    bs->sData.sSubstream.dwNumPackets = 3;
    ZTCISubstreamDescriptor* d = b.getSubstreamDescriptor(0);
    d[0] = {first, 10};
    d[1] = {first + 10, 20};
    d[2] = {bs->dwAllocatedSize - 5, 50};  // runs past the end
    EXPECT_EQ(offsetIn(b, b.getPacketData(0)), first);
    EXPECT_EQ(b.getPacketSize(1), 20);
    EXPECT_EQ(b.getPacketData(2), nullptr);
    // The room of an entry reaches to the start of the next one, here (first + 10) - first = 10.
    EXPECT_EQ(b.getMaxPacketBufferSize(0), 10);
    // The room of an entry ends at the record's end, also when the next
    // entry claims to start beyond it.
    d[2] = {bs->dwAllocatedSize + 1000, 4};
    EXPECT_EQ(b.getMaxPacketBufferSize(1), static_cast<int>(bs->dwAllocatedSize - (first + 10)));
    EXPECT_EQ(b.getSubstreamDescriptor(100), nullptr);
    // Asking a substream record for packet descriptors gives null, so the two layouts cannot be
    // mixed up.
    EXPECT_EQ(b.getPacketDescriptor(0), nullptr);
}

TEST(BitstreamPackets, LayersGroupTheFirstRuns) {
    // No data bytes are requested, since the packets all point to the array outside the record.
    Bitstream b(0, ZTCI_FMT_PACKET, 5);
    uint8_t bytes[5][3] = {};
    const unsigned layers[] = {0, 0, 1, 1, 1};
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(b.addPacket(bytes[i], 3, layers[i]));
    EXPECT_EQ(b.countPacketsOfLayer(1), 3u);
    EXPECT_EQ(b.countPacketsOfLayer(0), 2u);
    // The argument is the number of empty buffers put in front of each group, so two and three
    // packets give groups of 3 and 4 with a null first entry.
    auto groups = b.getPacketBuffersByLayer(1);
    ASSERT_EQ(groups.size(), 2u);
    ASSERT_EQ(groups[0].size(), 3u);
    ASSERT_EQ(groups[1].size(), 4u);
    EXPECT_EQ(groups[0][0].pData, nullptr);
    EXPECT_EQ(groups[1][0].pData, nullptr);
    EXPECT_EQ(groups[0][1].pData, bytes[0]);
    EXPECT_EQ(groups[1][1].pData, bytes[2]);
    EXPECT_EQ(groups[1][3].pData, bytes[4]);

    Buffer out[5];
    // The last two arguments are the first packet and the step: from 1 in steps of 2 the packets 1
    // and 3 are taken. A step of 0, tried below, returns nothing instead of repeating one packet
    // forever.
    EXPECT_EQ(b.getPacketBuffers(out, 5, 1, 2), 2);
    EXPECT_EQ(out[0].pData, bytes[1]);
    EXPECT_EQ(out[1].pData, bytes[3]);
    EXPECT_EQ(b.getPacketBuffers(out, 5, 0, 0), 0);
    EXPECT_EQ(b.getPacketBuffers().size(), 5u);
}

TEST(BitstreamHeader, NetworkOrderIsBigEndianExceptTheAllocation) {
    Bitstream b(16, ZTCI_FMT_PADDEDLINEAR, 0);
    // Every byte has a different value, so a wrong order shows at once in the comparison.
    b.setTimestamp(0x0102030405060708ull);
    b.setSystemFlags(0x1122);
    b.setFlags(0x0003);
    b.setSequenceNumber(42);
    b.setReference(1);
    b.setPictureType(2);
    ZTCIBitstream* bs = b.getZTCIBitstreamPtr();
    bs->dwVersion = 0x00010002;
    const uint32_t allocation = bs->dwAllocatedSize;
    ASSERT_TRUE(b.headerToNetworkOrder());
    const uint8_t* h = reinterpret_cast<const uint8_t*>(bs);
    const uint8_t expectTimestamp[] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(std::memcmp(h, expectTimestamp, 8), 0);
    // The system flags 0x1122 come first, at 8, and the flags follow at 10, so 0x03 is the last
    // byte of the four.
    EXPECT_EQ(h[8], 0x11);
    EXPECT_EQ(h[11], 0x03);
    EXPECT_EQ(std::memcmp(h + 12, "pnil", 4), 0);  // "linp" as a big-endian word
    // The record said 0x00010002, but its low half is not sent: the wire carries 00 01 00 00.
    const uint8_t version[] = {0, 1, 0, 0};
    EXPECT_EQ(std::memcmp(h + 16, version, 4), 0);
    // The allocated size stays in host order, as it describes the local block and not the
    // transmitted data.
    EXPECT_EQ(bs->dwAllocatedSize, allocation);
    // In the fields below the low byte comes last: the data offset 48 lies in the word at 28, the
    // sequence number in eight bytes at 32, the reference at 40 and the picture type at 44.
    EXPECT_EQ(h[28 + 3], 48);
    EXPECT_EQ(h[32 + 7], 42);
    EXPECT_EQ(h[40 + 3], 1);
    EXPECT_EQ(h[44 + 3], 2);

    uint8_t* w = reinterpret_cast<uint8_t*>(bs);
    w[19] = 2;  // version 00 01 00 02 on the wire
    ASSERT_TRUE(b.headerFromNetworkOrder());
    EXPECT_EQ(b.getVersion(), ZTCI_API_VERSION);
    EXPECT_EQ(b.getTimestamp(), 0x0102030405060708ull);
    EXPECT_EQ(b.getFormat(), ZTCI_FMT_PADDEDLINEAR);
    EXPECT_EQ(b.getSequenceNumber(), 42u);
    EXPECT_EQ(b.getAllocatedSize(), allocation);

    bs->dwVersion = 0x00020000;
    // Another major version is refused before anything is converted, so the version word stays as
    // it was.
    EXPECT_FALSE(b.headerToNetworkOrder());
    EXPECT_EQ(bs->dwVersion, 0x00020000u);
    // The refused call left the header in host order, so major version 2 is written by hand as the
    // bytes of a network word.
    w[16] = 0;
    w[17] = 2;
    w[18] = 0;
    w[19] = 0;
    EXPECT_FALSE(b.headerFromNetworkOrder());
}

TEST(BitstreamHeader, CopyAndResetKeepTheAllocation) {
    Bitstream source(100, ZTCI_FMT_PADDEDLINEAR, 0);
    source.setTimestamp(77);
    source.setFlags(3);
    Bitstream target(500, ZTCI_FMT_PADDEDLINEAR, 0);
    ASSERT_TRUE(target.copyHeaderFrom(source));
    EXPECT_EQ(target.getTimestamp(), 77u);
    EXPECT_TRUE(target.isKeyPicture());
    // The target keeps its own 500 + 64 bytes; taking over the source's size would misstate the
    // block that the bounds checks rely on.
    EXPECT_EQ(target.getAllocatedSize(), 564u);
    target.resetHeader();
    EXPECT_EQ(target.getFormat(), ZTCI_FMT_NONE);
    // The reset sequence number is 2^32 - 1 in a field of 64 bits, neither zero nor all bits set.
    EXPECT_EQ(target.getSequenceNumber(), 0xFFFFFFFFull);
    EXPECT_EQ(target.getAllocatedSize(), 564u);
}

TEST(BitstreamTime, PresentationTimeAndOffset) {
    Bitstream b(0, ZTCI_FMT_PADDEDLINEAR, 0);
    b.setTimestamp(1000000);
    b.setReference(0);
    // Pipe 2 at 25 pictures a second: 80 ms of delay.
    EXPECT_EQ(b.getPresentationTime(25, 1, 2, 500, 1.0f), 1000000u + 80000u + 500u);
    // The play rate multiplies the sum of timestamp and delay: 2 * (1000000 + 80000) = 2160000.
    EXPECT_EQ(b.getPresentationTime(25, 1, 2, 0, 2.0f), 2u * 1080000u);
    // The offset is what is missing from the presentation time to the given clock value: 2000000 -
    // 1080000 = 920000.
    EXPECT_EQ(b.getPresentationOffset(25, 1, 2, 2000000, 1.0f), 2000000u - 1080000u);
    // A reference past the pipe and a zero rate add no delay.
    b.setReference(5);
    // Reference 5 lies beyond pipe 2 and would give a negative count of pictures, so the delay
    // becomes 0 instead of moving the time back.
    EXPECT_EQ(b.getPresentationTime(25, 1, 2, 0, 1.0f), 1000000u);
    b.setReference(0);
    EXPECT_EQ(b.getPresentationTime(0, 1, 2, 0, 1.0f), 1000000u);
    // A positive rate can be refused too: 0.001 is already too small.
    for (float rate : {0.001f, 0.0f, -1.0f}) {
        try {
            b.getPresentationTime(25, 1, 2, 0, rate);
            FAIL() << rate;
        } catch (JTextError* e) {
            EXPECT_STREQ(e->getText(), "invalid play rate");
            delete e;
        }
    }
}

TEST(BitstreamOwnership, ReleaseHandsTheRecordOver) {
    Bitstream b(10, ZTCI_FMT_PADDEDLINEAR, 0);
    // After the release the caller owns the record and the wrapper holds a null pointer.
    ZTCIBitstream* bs = b.releaseStream();
    EXPECT_FALSE(b.isAllocated());
    EXPECT_EQ(b.getZTCIBitstreamPtr(), nullptr);
    Bitstream other;
    other.attachStream(bs);
    // Attaching does not take ownership, so freeStream below must only let go of the record;
    // otherwise the free at the end would release it a second time.
    EXPECT_FALSE(other.isAllocated());
    EXPECT_EQ(other.getFormat(), ZTCI_FMT_PADDEDLINEAR);
    other.freeStream();
    std::free(bs);
}
