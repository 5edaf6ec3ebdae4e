// The ABI header as C and C++ see it, and the byte order of its FourCC words.
#include <gtest/gtest.h>

#include <cstring>

#include "ZTCodecInterface.h"

extern "C" size_t ztci_c99_layout(int which);
extern "C" int ztci_c99_release_through_table(void);

TEST(CodecInterfaceAbi, StrictC99SeesTheSameLayoutAsCxx) {
    const size_t cxx[] = {sizeof(ZTCIInstance),
                          sizeof(ZTCIAuthInstance),
                          sizeof(ZTCICommonFunctions),
                          sizeof(ZTCIVideoInfo),
                          sizeof(ZTCIAudioInfo),
                          sizeof(ZTCIRawFrameFormat),
                          sizeof(ZTCIRawFrame),
                          sizeof(ZTCIBitstream),
                          sizeof(ZTCIPacketDescriptor),
                          offsetof(ZTCIRawFrame, aiPitches),
                          offsetof(ZTCIInstance, pvOwner),
                          ZTCI_PACKET_DESCRIPTORS_OFFSET};
    for (int i = 0; i < static_cast<int>(sizeof(cxx) / sizeof(cxx[0])); ++i)
        EXPECT_EQ(ztci_c99_layout(i), cxx[i]) << "layout item " << i;
    EXPECT_EQ(ztci_c99_release_through_table(), ZTCI_RET_OK);
}

TEST(CodecInterfaceAbi, FourCCWordsLieInMemoryInTextOrder) {
    struct Case {
        uint32_t word;
        const char* text;
        uint32_t value;
    };
    const Case cases[] = {
        {ZTCI_FMT_PACKET, "PKT_", 0x5F544B50u},       {ZTCI_FMT_SUBSTREAM, "subs", 0x73627573u},
        {ZTCI_FMT_PADDEDLINEAR, "linp", 0x706E696Cu}, {ZTCI_FMT_CHUNKED, "chnk", 0x6B6E6863u},
        {ZTCI_FMT_NONE, "NON_", 0x5F4E4F4Eu},         {ZTCI_IYUV, "IYUV", 0x56555949u},
        {ZTCI_WINDOWS_BGR24, "bgr3", 0x33726762u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.word, c.value) << c.text;
        EXPECT_EQ(std::memcmp(&c.word, c.text, 4), 0) << c.text;
    }
}

TEST(CodecInterfaceAbi, PacketDescriptorsFollowTheListHeadAfterTheHeader) {
    // The bitstream header is 48 bytes whatever the pointer width; the packet
    // list head (count, total) follows it, then the descriptors.
    EXPECT_EQ(ZTCI_BITSTREAM_HEADER_SIZE, 48u);
    EXPECT_EQ(ZTCI_PACKET_DESCRIPTORS_OFFSET, 56u);
    EXPECT_EQ(ZTCI_SUBSTREAM_DESCRIPTORS_OFFSET, 56u);
    // One descriptor lives inside the record's union, so a list of n needs
    // n - 1 more behind sizeof(ZTCIBitstream).
    EXPECT_EQ(ZTCI_PACKET_BITSTREAM_MIN_SIZE(1), sizeof(ZTCIBitstream));
    EXPECT_GE(ZTCI_PACKET_BITSTREAM_MIN_SIZE(3), ZTCI_PACKET_DESCRIPTORS_OFFSET + 3 * sizeof(ZTCIPacketDescriptor));
}
