// The flat video description: packing, copying, adaptation, comparison and
// the bitmap header conversions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "VideoInfoNoXml.h"
#include "log_capture.h"

using zt_ci::ZTVideoInfoNoXml;

namespace {

// Offsets count from the start of the record, not from the end of its fixed fields.
const char* textAt(const ZTCIVideoInfo* info, uint32_t off) { return reinterpret_cast<const char*>(info) + off; }

// Builds a complete description with square pixels and a visible region covering the whole frame,
// so a test states just what it changes. The XML stream parameters are left unset.
ZTVideoInfoNoXml described(unsigned w, unsigned h, const char* mime) {
    ZTVideoInfoNoXml vi;
    vi.reset();
    vi.setWidth(w);
    vi.setHeight(h);
    vi.setVisibleRegion(0, 0, w, h);
    vi.setPixelAspectRatio(1, 1);
    // The u suffixes choose the integer overload, as there is another one that takes doubles.
    vi.setPictureRate(25u, 1u);
    vi.setInterlace(ZTCI_PROGRESSIVE);
    vi.setMIMEType(mime);
    vi.setPacketizedFormat("linear");
    return vi;
}

}  // namespace

// The fixed fields take 88 bytes and the three empty texts one terminator each, at 88, 89 and 90,
// which makes 91. The block itself holds 188 bytes, so short texts can be packed later without a
// new allocation.
TEST(VideoInfo, ResetThenPackGivesTheMinimalRecord) {
    ZTVideoInfoNoXml vi;
    vi.reset();
    EXPECT_EQ(vi.getAllocatedSize(), 188);
    const ZTCIVideoInfo* info = vi.getZTCIVideoInfoPtr();
    EXPECT_EQ(info->dwVideoInfoSize, 91u);
    EXPECT_EQ(info->dwVersion, ZTCI_API_VERSION);
    EXPECT_EQ(info->dwMIMETypeOff, 88u);
    EXPECT_EQ(info->dwPacketizedFormatOff, 89u);
    EXPECT_EQ(info->dwXMLStreamParamsOff, 90u);
    EXPECT_EQ(info->dwOrigPARNum, 99u);
    EXPECT_EQ(info->dwOrigPARDen, 99u);
    EXPECT_EQ(info->iGDRPeriod, -1);
    EXPECT_EQ(info->dwStreamIndexStep, 1u);
}

TEST(VideoInfo, InitCopiesTextsAndGrowsForALongerOverride) {
    ZTVideoInfoNoXml source = described(352, 288, "video/x-zt-mp4v-es");
    source.setXMLStreamParams(std::string("<p/>"));
    // The record belongs to source, which must stay alive and unchanged while the copies are made
    // from it.
    const ZTCIVideoInfo* record = source.getZTCIVideoInfoPtr();

    ZTVideoInfoNoXml copy(record, nullptr, nullptr, 0);
    EXPECT_EQ(copy.getCompressionName(), "x-zt-mp4v-es");
    EXPECT_EQ(copy.getPacketizedFormat(), "linear");
    EXPECT_EQ(copy.getXMLStreamParams(), "<p/>");
    // A copy is allocated to fit exactly, without spare room: 88 + 19 + 7 + 5 = 119 bytes for the
    // fixed fields and the three texts with their terminators.
    EXPECT_EQ(copy.getAllocatedSize(), static_cast<int>(record->dwVideoInfoSize));

    ZTVideoInfoNoXml longer(record, "video/x-zt-mp4v-es-longer", nullptr, 0);
    // The override is 7 characters longer than the MIME type in the record, "-longer", and the
    // allocation grows by just that. The texts behind it move, so their offsets must be those of
    // the new record.
    EXPECT_EQ(longer.getAllocatedSize(), static_cast<int>(record->dwVideoInfoSize) + 7);
    const ZTCIVideoInfo* packed = longer.getZTCIVideoInfoPtr();
    EXPECT_STREQ(textAt(packed, packed->dwMIMETypeOff), "video/x-zt-mp4v-es-longer");
    EXPECT_STREQ(textAt(packed, packed->dwXMLStreamParamsOff), "<p/>");
    EXPECT_TRUE(longer.isSameAs(packed, true));
}

// 88 fixed bytes, 150 characters and 3 terminators make 241, more than the 188 allocated by
// reset(). Packing therefore allocates a new block with 20 bytes to spare, 261 in all.
TEST(VideoInfo, PackingALongerTextMovesTheRecordWithSlack) {
    ZTVideoInfoNoXml vi;
    vi.reset();
    // This pointer is no longer valid once the longer text has been packed. Callers have to fetch
    // the record again after changing a text.
    const ZTCIVideoInfo* before = vi.getZTCIVideoInfoPtr();
    const std::string mime(150, 'm');
    vi.setMIMEType(mime);
    const ZTCIVideoInfo* after = vi.getZTCIVideoInfoPtr();
    (void)before;
    EXPECT_EQ(after->dwVideoInfoSize, 88u + 150u + 3u);
    EXPECT_EQ(vi.getAllocatedSize(), 88 + 150 + 3 + 20);
    EXPECT_EQ(std::string(textAt(after, 88)), mime);
}

TEST(VideoInfo, InitNeverReadsAForeignRecordPastItsSize) {
    // A peer's record whose size field claims less than its texts and whose
    // last text has no terminator inside the claimed size.
    const uint32_t claimed = 92;
    // The block is exactly as long as the claimed size, so reading one byte too many would leave
    // the allocation, which a memory checker can see.
    auto* foreign = static_cast<ZTCIVideoInfo*>(std::calloc(1, claimed));
    foreign->dwVideoInfoSize = claimed;
    foreign->dwMIMETypeOff = 88;
    foreign->dwPacketizedFormatOff = 90;
    foreign->dwXMLStreamParamsOff = 4000;                            // outside the record
    // Copies 4 bytes and leaves out the literal's own terminator. They fill offsets 88 to 91, so
    // "li" ends where the record ends.
    std::memcpy(reinterpret_cast<char*>(foreign) + 88, "v\0li", 4);  // "li" runs to the end unterminated
    LogCapture log;
    ZTVideoInfoNoXml vi(foreign, nullptr, nullptr, 0);
    EXPECT_EQ(vi.getMIMEType(), "v");
    EXPECT_EQ(vi.getPacketizedFormat(), "li");
    EXPECT_EQ(vi.getXMLStreamParams(), "");
    // The object's own record is packed anew with a valid offset for the missing text, so the
    // static reader finds an empty text there and not the offset 4000 of the source.
    const ZTCIVideoInfo* packed = vi.getZTCIVideoInfoPtr();
    EXPECT_EQ(ZTVideoInfoNoXml::getXMLStreamParams(*packed), "");
    std::free(foreign);

    ZTCIVideoInfo bad{};
    bad.dwVideoInfoSize = 88;
    // The offset 200 lies past the record's 88 bytes. The static getter logs the failed assertion
    // and returns an empty text without following the offset.
    bad.dwPacketizedFormatOff = 200;
    EXPECT_EQ(ZTVideoInfoNoXml::getPacketizedFormat(bad), "");
    EXPECT_TRUE(log.contains(zt_utils::DIAG_ERROR,
                             "ASSERTION FAILED (sCIInfo.dwPacketizedFormatOff < sCIInfo.dwVideoInfoSize)"));
}

// The visible region scales with the frame: halving 704 x 576 turns left 8 into 4 and width 688
// into 344. The pixel aspect changes when the two axes scale differently, so that the shown
// picture keeps its shape: 640 x 480 at 1:1 and 640 x 240 at 1:2 are both 4:3.
TEST(VideoInfo, AdaptToFrameSizeScalesTheVisibleRegionAndAspect) {
    struct Case {
        unsigned refW, refH, visL, visT, visW, visH, parN, parD, newW, newH;
        unsigned expL, expT, expW, expH, expParN, expParD;
    };
    const Case cases[] = {
        {704, 576, 8, 0, 688, 576, 12, 11, 352, 288, 4, 0, 344, 288, 12, 11},
        // 704 x 288 counts as a field of 704 x 576: same shape, aspect kept,
        // the visible region stays in frame lines.
        {704, 576, 8, 0, 688, 576, 12, 11, 704, 288, 8, 0, 688, 576, 12, 11},
        {720, 576, 0, 0, 720, 576, 16, 15, 720, 288, 0, 0, 720, 576, 16, 15},
        // 640 x 240 is no field size: the aspect follows the shape change.
        {640, 480, 0, 0, 640, 480, 1, 1, 640, 240, 0, 0, 640, 240, 1, 2},
        // 722 is outside 690 to 720.
        {722, 576, 0, 0, 722, 576, 1, 1, 722, 288, 0, 0, 722, 288, 1, 2},
    };
    for (const Case& c : cases) {
        ZTVideoInfoNoXml ref = described(c.refW, c.refH, "video/x-zt-mp4v-es");
        ref.setVisibleRegion(c.visL, c.visT, c.visW, c.visH);
        ref.setPixelAspectRatio(c.parN, c.parD);
        ZTVideoInfoNoXml out;
        // The target starts from a default record, so the region and aspect checked below must
        // come from the reference and the new size.
        out.reset();
        ASSERT_TRUE(out.adaptToFrameSize(c.newW, c.newH, ref));
        EXPECT_EQ(out.getWidth(), c.newW);
        EXPECT_EQ(out.getHeight(), c.newH);
        EXPECT_EQ(out.getVisibleLeft(), c.expL) << c.newW << "x" << c.newH;
        EXPECT_EQ(out.getVisibleTop(), c.expT) << c.newW << "x" << c.newH;
        EXPECT_EQ(out.getVisibleWidth(), c.expW) << c.newW << "x" << c.newH;
        EXPECT_EQ(out.getVisibleHeight(), c.expH) << c.newW << "x" << c.newH;
        EXPECT_EQ(out.getPARNum(), c.expParN) << c.newW << "x" << c.newH;
        EXPECT_EQ(out.getPARDen(), c.expParD) << c.newW << "x" << c.newH;
    }
}

// The reference width and the new height both take part in the scaling, so a 0 in either is
// refused. The second call also shows that the target is left alone: its height is still 288 and
// not 0.
TEST(VideoInfo, AdaptToFrameSizeRefusesZeroSizesInsteadOfDividing) {
    LogCapture log;
    ZTVideoInfoNoXml ref = described(0, 576, "video/x-zt-mp4v-es");
    ZTVideoInfoNoXml out = described(352, 288, "video/x-zt-mp4v-es");
    EXPECT_FALSE(out.adaptToFrameSize(352, 288, ref));
    ZTVideoInfoNoXml good = described(704, 576, "video/x-zt-mp4v-es");
    EXPECT_FALSE(out.adaptToFrameSize(352, 0, good));
    EXPECT_EQ(out.getWidth(), 352u);
    EXPECT_EQ(out.getHeight(), 288u);
    EXPECT_FALSE(log.empty());
}

TEST(VideoInfo, IsSameAsComparesRatesByValueAndMimeWithoutCase) {
    ZTVideoInfoNoXml a = described(352, 288, "video/x-zt-mp4v-es");
    ZTVideoInfoNoXml b = described(352, 288, "VIDEO/X-ZT-MP4V-ES");
    a.setPictureRate(30000u, 1001u);
    b.setPictureRate(60000u, 2002u);
    // setPictureRate() stores the reduced fraction: 60000/2002 divided by 2 is 30000/1001.
    EXPECT_EQ(b.getPictureRateNum(), 30000u);
    EXPECT_TRUE(a.isSameAs(b.getZTCIVideoInfoPtr(), false));
    // The packetized format is compared with case, unlike the MIME type, so one capital letter
    // makes the descriptions differ.
    b.setPacketizedFormat("Linear");
    EXPECT_FALSE(a.isSameAs(b.getZTCIVideoInfoPtr(), false));
    b.setPacketizedFormat("linear");
    b.setStreamIndexStep(2);
    b.setXMLStreamParams(std::string("<x/>"));
    // With false the stream index step and the XML parameters are ignored. With true they count as
    // well, which is why the same pair differs in the next check.
    EXPECT_TRUE(a.isSameAs(b.getZTCIVideoInfoPtr(), false));
    EXPECT_FALSE(a.isSameAs(b.getZTCIVideoInfoPtr(), true));
}

TEST(VideoInfo, PictureRateFromADoubleAndItsRefusals) {
    LogCapture log;
    ZTVideoInfoNoXml vi = described(352, 288, "video/x-zt-mp4v-es");
    // The second argument is the allowed error: 29.97 becomes 2997/100, not the NTSC fraction
    // 30000/1001.
    EXPECT_TRUE(vi.setPictureRate(29.97, 5e-05));
    EXPECT_EQ(vi.getPictureRateNum(), 2997u);
    EXPECT_EQ(vi.getPictureRateDen(), 100u);
    // A refused rate returns false and leaves the stored one alone, whether it is a double out of
    // range or a fraction with denominator 0.
    EXPECT_FALSE(vi.setPictureRate(2000.0, 1e-3));
    EXPECT_FALSE(vi.setPictureRate(7u, 0u));
    EXPECT_EQ(vi.getPictureRateNum(), 2997u);
    EXPECT_EQ(vi.getPictureRateDen(), 100u);
    EXPECT_TRUE(log.contains(zt_utils::DIAG_WARNING, "float value out of representable range"));
}

// The texts are the constant names without the ZTCI_ prefix and are matched with case, so
// "progressive" is unknown and reads as not initialized.
TEST(VideoInfo, InterlaceTexts) {
    EXPECT_EQ(ZTVideoInfoNoXml::interlaceFromText("TWO_FIELDS_BOTTOM_FIRST"), ZTCI_TWO_FIELDS_BOTTOM_FIRST);
    EXPECT_EQ(ZTVideoInfoNoXml::interlaceFromText("progressive"), ZTCI_NOT_INITIALIZED_INTERLACE);
    ZTVideoInfoNoXml vi = described(1, 1, "a/b");
    vi.setInterlace(ZTCI_SEPARATE_FIELDS);
    EXPECT_EQ(vi.getInterlaceText(), "SEPARATE_FIELDS");
}

// In a bitmap header the sign of the height tells the row order, negative meaning top row first.
// The description keeps a positive height and records the order in the MIME type, as RGB24 or
// WINRGB24.
TEST(VideoInfo, BitmapHeadersBothWays) {
    BITMAPINFOHEADER bmi{};
    bmi.biSize = sizeof bmi;
    bmi.biWidth = 320;
    bmi.biHeight = -240;
    bmi.biBitCount = 24;
    bmi.biCompression = BI_RGB;
    ZTVideoInfoNoXml vi;
    ASSERT_TRUE(vi.updateVideoInfoFromBMI(&bmi, ZTCI_PROGRESSIVE));
    EXPECT_EQ(vi.getMIMEType(), "video/x-VfW-RGB24");
    EXPECT_EQ(vi.getHeight(), 240u);
    // The bound is the raw picture, 240 * 320 * 3 = 230400 bytes, plus 100. createBMInotZTCI()
    // takes the 100 off again, which gives the biSizeImage of 230400 below.
    EXPECT_EQ(vi.getNomMaxBitstreamSize(), 240u * 24 * 320 / 8 + 100);
    // A bitmap header carries no picture rate, so the description gets 1/1.
    EXPECT_EQ(vi.getPictureRateNum(), 1u);
    EXPECT_EQ(vi.getPictureRateDen(), 1u);
    // The header comes from malloc and belongs to the caller, who has to free() it.
    BITMAPINFOHEADER* back = vi.createBMInotZTCI();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->biBitCount, 24);
    EXPECT_EQ(back->biSizeImage, 230400u);
    EXPECT_EQ(back->biHeight, 240);
    EXPECT_EQ(back->biPlanes, 1);
    std::free(back);

    bmi.biHeight = 240;
    ASSERT_TRUE(vi.updateVideoInfoFromBMI(&bmi, ZTCI_PROGRESSIVE));
    EXPECT_EQ(vi.getMIMEType(), "video/x-VfW-WINRGB24");
    back = vi.createBMInotZTCI();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->biHeight, -240);
    std::free(back);
}

// Bytes behind the header, as counted by biSize, are codec parameters. They must be copied into
// the description and come back appended to the new header, with biSize covering them again.
TEST(VideoInfo, BitmapHeaderCodingParamsAreKeptAsACopy) {
    std::vector<unsigned char> block(sizeof(BITMAPINFOHEADER) + 5, 0);
    auto* bmi = reinterpret_cast<BITMAPINFOHEADER*>(block.data());
    bmi->biSize = static_cast<uint32_t>(block.size());
    bmi->biWidth = 352;
    bmi->biHeight = 288;
    bmi->biCompression = ZTCI_FOURCC('X', 'V', 'I', 'D');
    bmi->biSizeImage = 352 * 288 * 3 / 2;
    std::memcpy(block.data() + sizeof(BITMAPINFOHEADER), "\x01\x02\x03\x04\x05", 5);
    ZTVideoInfoNoXml vi;
    ASSERT_TRUE(vi.updateVideoInfoFromBMI(bmi, ZTCI_PROGRESSIVE));
    EXPECT_EQ(vi.getMIMEType(), "video/x-VfW-XVID");
    EXPECT_EQ(vi.getCompressionName(), "XVID");
    // Overwrites the caller's block before the header is rebuilt. A description that had kept a
    // pointer into it would return 0xEE bytes below.
    block.assign(block.size(), 0xEE);  // the caller reuses its memory

    BITMAPINFOHEADER* back = vi.createBMInotZTCI();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->biSize, sizeof(BITMAPINFOHEADER) + 5);
    EXPECT_EQ(std::memcmp(reinterpret_cast<unsigned char*>(back) + sizeof(BITMAPINFOHEADER), "\x01\x02\x03\x04\x05", 5),
              0);
    EXPECT_EQ(back->biCompression, ZTCI_FOURCC('X', 'V', 'I', 'D'));
    EXPECT_EQ(back->biSizeImage, 352u * 288 * 3 / 2);
    // The source left biBitCount at 0. The 12 follows from the picture size: 152064 bytes * 8 /
    // (352 * 288) = 12 bits per pixel.
    EXPECT_EQ(back->biBitCount, 12);
    std::free(back);
}

TEST(VideoInfo, BitmapHeaderFromOddDescriptionsNeitherDividesNorWraps) {
    LogCapture log;
    ZTVideoInfoNoXml vi = described(0, 0, "video/x-VfW-MJPG");
    // The rebuilt image size is this value less 100. With 40 the unsigned subtraction would wrap
    // to a huge number, so the result is held at 0. The frame of 0 x 0 would likewise be the
    // divisor for the bits per pixel.
    vi.setNomMaxBitstreamSize(40);
    BITMAPINFOHEADER* bmi = vi.createBMInotZTCI();
    ASSERT_NE(bmi, nullptr);
    EXPECT_EQ(bmi->biSizeImage, 0u);
    EXPECT_EQ(bmi->biBitCount, 0);
    std::free(bmi);

    // The RGB type needs its bit depth in the name, as in RGB24. Without it no header can be
    // built, and the null result leaves nothing to free.
    ZTVideoInfoNoXml rgb = described(320, 240, "video/x-VfW-RGB");
    EXPECT_EQ(rgb.createBMInotZTCI(), nullptr);
    EXPECT_TRUE(log.contains(zt_utils::DIAG_WARNING, "createBMInotZTCI(): invalid video/x-VfW-RGB MIME type"));
}

// Separate fields of 288 lines make a frame of 576, so the height is doubled. For a single field
// the header gives the frame height and the description halves it, while the visible height stays
// in frame lines at 576.
TEST(VideoInfo, ZtvHeadersFollowTheFieldRules) {
    struct Case {
        int32_t w, h;
        int interlace;
        unsigned expH, expVisH;
    };
    const Case cases[] = {
        {720, 288, ZTCI_SEPARATE_FIELDS, 576, 576},
        {720, 576, ZTCI_TOP_FIELD, 288, 576},
        {720, 576, ZTCI_PROGRESSIVE, 576, 576},
    };
    for (const Case& c : cases) {
        BITMAPINFOHEADER bmi{};
        bmi.biSize = sizeof bmi;
        bmi.biWidth = c.w;
        bmi.biHeight = c.h;
        bmi.biCompression = ZTCI_FOURCC('Z', 'T', 'V', '1');
        ZTVideoInfoNoXml vi;
        ASSERT_TRUE(vi.updateVideoInfoFromBMI(&bmi, c.interlace));
        // This code gets its own lower-case MIME type without the VfW part that XVID receives
        // above. The maximum size is the same in the three rows, so it does not depend on the
        // height or the interlace mode.
        EXPECT_EQ(vi.getMIMEType(), "video/x-ztv1");
        EXPECT_EQ(vi.getNomMaxBitstreamSize(), 131140u);
        EXPECT_EQ(vi.getInterlace(), c.interlace);
        EXPECT_EQ(vi.getHeight(), c.expH) << c.w << "x" << c.h;
        EXPECT_EQ(vi.getVisibleHeight(), c.expVisH) << c.w << "x" << c.h;
    }
}

TEST(VideoInfo, TextsSetBeforeTheFirstFieldSurviveTheDefaultRecord) {
    ZTVideoInfoNoXml vi;  // no init or reset yet
    vi.setMIMEType("video/x-zt-mp4v-es");
    vi.setPacketizedFormat("linear");
    // The first numeric field creates the default record. The texts set earlier must be kept
    // through that step and not be replaced by the record's empty ones.
    vi.setWidth(352);
    const ZTCIVideoInfo* info = vi.getZTCIVideoInfoPtr();
    EXPECT_EQ(info->dwFrameWidth, 352u);
    EXPECT_STREQ(textAt(info, info->dwMIMETypeOff), "video/x-zt-mp4v-es");
    EXPECT_STREQ(textAt(info, info->dwPacketizedFormatOff), "linear");
}
