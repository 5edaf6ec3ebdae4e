// The flat audio description: packing, copying, wave formats, comparison.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "AudioInfoNoXml.h"

using zt_ci::ZTAudioInfoNoXml;

namespace {
// Checks the flat audio record, a 36-byte header followed by three zero-terminated texts that are
// found through offsets from the record's start. The tests fill a description through setters, a
// foreign record or a wave format, then compare what comes back through the getters or by
// following the raw offsets. Asking for the record pointer packs the record first, so the loose
// layout left by a reset has to be read through a derived class that reaches the member pointer
// directly.
const char* textAt(const ZTCIAudioInfo* info, uint32_t off) { return reinterpret_cast<const char*>(info) + off; }
}  // namespace

namespace {
// Reads the record as the last operation left it, without packing it.
struct RecordPeek : ZTAudioInfoNoXml {
    const ZTCIAudioInfo* raw() const { return m_psCIInfo; }
};
}  // namespace

TEST(AudioInfo, ResetGivesThe136ByteRecordWithEmptyTexts) {
    RecordPeek ai;
    ai.reset();
    const ZTCIAudioInfo* raw = ai.raw();
    EXPECT_EQ(raw->dwAudioInfoSize, 136u);
    EXPECT_EQ(raw->dwVersion, ZTCI_API_VERSION);
    // The offsets leave 70 bytes for the MIME type (36 to 106), 29 for the packetized format (106
    // to 135) and one for the terminator of the empty stream parameters, which makes 136.
    EXPECT_EQ(raw->dwMIMETypeOff, 36u);
    EXPECT_EQ(raw->dwPacketizedFormatOff, 106u);
    EXPECT_EQ(raw->dwXMLStreamParamsOff, 135u);
    for (uint32_t off : {36u, 106u, 135u}) EXPECT_STREQ(textAt(raw, off), "");
    EXPECT_EQ(ai.getAllocatedSize(), 136);
    // This call packs the record and changes its size field, so it has to follow the checks of the
    // loose layout.
    EXPECT_EQ(ai.getZTCIAudioInfoPtr()->dwAudioInfoSize, 39u);  // packed: header and three terminators
}

TEST(AudioInfo, InitGrowsByTheLongerOverride) {
    // A 60-byte record whose MIME type has 6 characters.
    std::vector<unsigned char> block(60, 0);
    auto* info = reinterpret_cast<ZTCIAudioInfo*>(block.data());
    info->dwAudioInfoSize = 60;
    info->dwVersion = ZTCI_API_VERSION;
    info->dwSamplingRate = 8000;
    info->dwMIMETypeOff = 36;
    std::memcpy(block.data() + 36, "audio/", 7);
    // The texts are laid out by hand: "audio/" with its terminator fills 36 to 42, "linear" 43 to
    // 49, and the stream parameters end at 54, which leaves five spare bytes.
    info->dwPacketizedFormatOff = 43;
    std::memcpy(block.data() + 43, "linear", 7);
    info->dwXMLStreamParamsOff = 50;
    std::memcpy(block.data() + 50, "<a/>", 5);

    ZTAudioInfoNoXml ai(info, "audio/x-UmQ-PCM", nullptr, 0);
    // The new MIME type has 15 characters against 6 in the record, so the block grows by the
    // difference: 60 + 9 = 69. The null override adds nothing and keeps the record's own "linear".
    EXPECT_EQ(ai.getAllocatedSize(), 69);
    EXPECT_STREQ(ai.getMIMEType(), "audio/x-UmQ-PCM");
    EXPECT_EQ(ai.getMIMESubtype(), "x-UmQ-PCM");
    EXPECT_EQ(ai.getXMLStreamParams(), "<a/>");
    EXPECT_EQ(ai.getSamplingRate(), 8000u);
    const ZTCIAudioInfo* packed = ai.getZTCIAudioInfoPtr();
    EXPECT_STREQ(textAt(packed, packed->dwPacketizedFormatOff), "linear");
    EXPECT_EQ(ZTAudioInfoNoXml::getXMLStreamParams(*packed), "<a/>");
}

TEST(AudioInfo, WaveFormatBothWaysKeepsTheCodingBytes) {
    ZTAudioInfoNoXml ai;
    ai.reset();
    ai.setNumberOfChannels(2);
    ai.setBitsPerSample(16);
    ai.setSamplingRate(8000);
    WAVEFORMATEX* wf = ai.createWaveFormatEx();
    ASSERT_NE(wf, nullptr);
    EXPECT_EQ(wf->wFormatTag, WAVE_FORMAT_PCM);
    // Two channels of 16 bits make 4 bytes a sampling, and 4 * 8000 gives the 32000 bytes a second
    // below.
    EXPECT_EQ(wf->nBlockAlign, 4);
    EXPECT_EQ(wf->nAvgBytesPerSec, 32000u);
    EXPECT_EQ(wf->cbSize, 0);
    std::free(wf);

    // A format with 3 coding bytes, whose memory the caller frees at once.
    auto* given = static_cast<unsigned char*>(std::malloc(sizeof(WAVEFORMATEX) + 3));
    WAVEFORMATEX header{};
    header.nChannels = 1;
    header.nSamplesPerSec = 16000;
    header.wBitsPerSample = 8;
    header.cbSize = 3;
    std::memcpy(given, &header, sizeof header);
    std::memcpy(given + sizeof header, "\x0A\x0B\x0C", 3);
    ZTAudioInfoNoXml fromWave;
    ASSERT_TRUE(fromWave.initFromWaveFormatEx(reinterpret_cast<WAVEFORMATEX*>(given)));
    std::free(given);
    // These reads come after the free, so they hold only if the description made its own copy. The
    // format tag was left zero, and the PCM type is still chosen.
    EXPECT_STREQ(fromWave.getMIMEType(), "audio/x-UmQ-PCM");
    EXPECT_STREQ(fromWave.getPacketizedFormat(), "linear");
    EXPECT_EQ(fromWave.getSamplingRate(), 16000u);
    ASSERT_EQ(fromWave.getBinaryStreamParam().uSize, 3u);
    wf = fromWave.createWaveFormatEx();
    ASSERT_NE(wf, nullptr);
    EXPECT_EQ(wf->cbSize, 3);
    EXPECT_EQ(std::memcmp(reinterpret_cast<unsigned char*>(wf) + sizeof(WAVEFORMATEX), "\x0A\x0B\x0C", 3), 0);
    std::free(wf);

    // The same object is used again on purpose: a format without coding bytes must drop the three
    // kept from the previous one.
    header.cbSize = 0;
    ASSERT_TRUE(fromWave.initFromWaveFormatEx(&header));
    EXPECT_EQ(fromWave.getBinaryStreamParam().pData, nullptr);
    EXPECT_EQ(fromWave.getBinaryStreamParam().uSize, 0u);
}

TEST(AudioInfo, IsSameAsIgnoresMimeCaseButNotFormatCase) {
    ZTAudioInfoNoXml a, b;
    for (ZTAudioInfoNoXml* ai : {&a, &b}) {
        ai->reset();
        ai->setSamplingRate(8000);
        ai->setNumberOfChannels(1);
        ai->setBitsPerSample(16);
        ai->setPacketizedFormat("linear");
    }
    a.setMIMEType("audio/x-UmQ-PCM");
    b.setMIMEType("AUDIO/X-UMQ-PCM");
    // Only b gets stream parameters, and with false as the second argument that difference must
    // not count.
    b.setXMLStreamParams(std::string("<ignored/>"));
    EXPECT_TRUE(a.isSameAs(*b.getZTCIAudioInfoPtr(), false));
    b.setPacketizedFormat("Linear");
    EXPECT_FALSE(a.isSameAs(*b.getZTCIAudioInfoPtr(), false));
}

// The text is stored while there is no record yet, so the default record that the first number
// needs must not clear it.
TEST(AudioInfo, TextsSetBeforeTheFirstFieldSurviveTheDefaultRecord) {
    ZTAudioInfoNoXml ai;  // no init or reset yet
    ai.setMIMEType("audio/x-zt-pcm");
    ai.setSamplingRate(8000);
    const ZTCIAudioInfo* info = ai.getZTCIAudioInfoPtr();
    EXPECT_EQ(info->dwSamplingRate, 8000u);
    EXPECT_STREQ(textAt(info, info->dwMIMETypeOff), "audio/x-zt-pcm");
}
