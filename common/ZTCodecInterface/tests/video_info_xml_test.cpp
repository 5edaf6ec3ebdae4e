// The video description with XML: the VideoInfo document both ways, stream
// parameters and bitmap headers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "VideoInfo.h"
#include "ZTXml.h"
#include "log_capture.h"
#include "tests/support/thrown_error.h"
#include "xml_check.h"

using zt_ci::Buffer;
using zt_ci::ZTVideoInfo;

namespace {

// Checks that a ZTVideoInfo survives being written as XML and read back, that documents it cannot
// use are refused with a matching warning, and that bitmap headers carry the expected sizes. The
// tests begin with one description filled in before each test body, change a few fields and turn
// it into a document, a record or a header. That output then goes to a second object, whose
// getters are compared with literals, so a mistake shared by writer and reader still shows. Where
// a test needs text the writer would not produce, it edits a small hand-written document instead.
class VideoInfoXml : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so changes to vi do not carry over into the
    // next one. The library is started before vi is filled. The visible region ends at 8 + 688 =
    // 696, inside the width of 704, and 704 by 288 is the size whose height the bitmap test
    // expects to see doubled.
    void SetUp() override {
        ZTXml::initialize();
        vi.reset();
        vi.setWidth(704);
        vi.setHeight(288);
        vi.setPictureRate(25u, 1u);
        vi.setNomMaxBitstreamSize(120000);
        vi.setInterlace(ZTCI_PROGRESSIVE);
        vi.setPixelAspectRatio(12, 11);
        vi.setVisibleRegion(8, 0, 688, 288);
        vi.setMaxNonDisposableAccLvl(3);
        vi.setGDRPeriod(-1);
        vi.setDecoderPipe(2);
        vi.setStreamIndexStep(1);
        vi.setMIMEType("video/mp4v-es");
        vi.setPacketizedFormat("ztsp");
    }
    // Runs after the test body has returned, so descriptions local to a test are destroyed while
    // the library is still up.
    void TearDown() override { ZTXml::shutdown(); }

    // Places body after VisibleRegion, where the writer puts its optional elements. The base text
    // has neither StreamIndexStep nor AccessInfo, which lets a test see what the reader gives when
    // they are absent. Callers edit the result by searching for exact pieces of it and replacing a
    // fixed number of characters, so a change of spacing or values here breaks those edits.
    static std::string document(const std::string& body) {
        return "<VideoInfo version=\"1.0\"><FrameSize><Width>352</Width><Height>288</Height></FrameSize>"
               "<PictureRate><Num>25</Num><Den>1</Den></PictureRate><NomMaxBitstreamSize>0</NomMaxBitstreamSize>"
               "<Interlace>PROGRESSIVE</Interlace><PixelAspectRatio><Num>1</Num><Den>1</Den></PixelAspectRatio>"
               "<VisibleRegion><Left>0</Left><Top>0</Top><Width>352</Width><Height>288</Height></VisibleRegion>" +
               body + "</VideoInfo>";
    }
    // Passes on the reader's own verdict, so a caller can assert success or expect a refusal. The
    // text travels as a C string and therefore ends at its first zero byte.
    bool read(ZTVideoInfo& out, const std::string& text) { return out.updateVideoInfoFromXMLDesc(text.c_str(), 0); }

    ZTVideoInfo vi;
};

// Ties a header to std::free, not delete, so what is passed in must come from the malloc family.
// The caller gives up ownership with the call.
std::unique_ptr<BITMAPINFOHEADER, decltype(&std::free)> owned(BITMAPINFOHEADER* b) { return {b, &std::free}; }

}  // namespace

TEST_F(VideoInfoXml, WrittenDocumentReadsBackAndPassesTheGrammar) {
    vi.setStringStreamParam("abc", "Profile", nullptr);
    vi.setIntegerStreamParam(12, "FixedGOPSize", nullptr);
    // The bytes start with a zero and end with two values above 0x7F, so a conversion that stops
    // at zero or extends the sign would change the size or the content.
    const unsigned char coding[] = {0, 1, 2, 0xFF, 0x80};
    Buffer data{const_cast<unsigned char*>(coding), sizeof coding};
    vi.setBinaryStreamParam(&data, "CodingParams", "", 0);
    vi.setTimeReversed(1);

    const std::string xml = vi.createXMLDesc();
    EXPECT_EQ(0u,
              xml.find("<?xml version=\"1.0\"?>\n<VideoInfo version=\"1.0\">\n<FrameSize>\n\t<Width>704</Width>\n"));
    EXPECT_NE(
        std::string::npos,
        xml.find("\t<GDRPeriod>-1</GDRPeriod>\n\t<DecoderPipe>2</DecoderPipe>\n\t<TimeReversed>1</TimeReversed>\n"));
    // The closing tag is 12 characters long, so this also proves that no newline follows it.
    EXPECT_EQ("</VideoInfo>", xml.substr(xml.size() - 12));
    EXPECT_TRUE(acceptedByValidators(vi.getVideoInfoSchema(), xml, "videoinfo"));

    ZTVideoInfo back;
    ASSERT_TRUE(read(back, xml));
    EXPECT_TRUE(back.isSameAs(vi.getZTCIVideoInfoPtr(), true));
    EXPECT_EQ(704u, back.getWidth());
    EXPECT_EQ(688u, back.getVisibleWidth());
    EXPECT_EQ(1u, back.getTimeReversed());
    EXPECT_EQ(-1, back.getGDRPeriod());
    EXPECT_EQ("video/mp4v-es", back.getMIMEType());
    EXPECT_EQ("ztsp", back.getPacketizedFormat());
    // Starts at a value other than the expected 12, so a getter that reports success without
    // storing anything is noticed.
    int gop = 0;
    EXPECT_TRUE(back.getIntegerStreamParam(&gop, "FixedGOPSize", nullptr));
    EXPECT_EQ(12, gop);
    Buffer decoded = back.getBinaryStreamParam("CodingParams", "");
    // Has to stop the test on a mismatch, because the memcmp below reads sizeof coding bytes, here
    // 5, from the decoded buffer.
    ASSERT_EQ(sizeof coding, decoded.uSize);
    EXPECT_EQ(0, std::memcmp(coding, decoded.pData, sizeof coding));
    // Writing what was read must give the identical text, which also covers fields that have no
    // getter check above.
    EXPECT_EQ(xml, back.createXMLDesc());
    const ZTCIVideoInfo* record = back.getZTCIVideoInfoPtr();
    EXPECT_EQ(88u, record->dwMIMETypeOff);
}

TEST_F(VideoInfoXml, TheDocumentLineByLine) {
    // Every line, with all optional ones present, then without them.
    vi.setTimeReversed(1);
    vi.setStringStreamParam("abc", "Profile", nullptr);
    // The parameters are taken from the object as it stores them, so this test pins the layout
    // around them and not how the string is encoded. They must not be empty, since the writer
    // leaves out the whole StreamParams block when there is nothing to put in it, as the second
    // half shows.
    const std::string params = vi.getXMLStreamParams();
    ASSERT_FALSE(params.empty());
    EXPECT_EQ(vi.createXMLDesc(),
              "<?xml version=\"1.0\"?>\n"
              "<VideoInfo version=\"1.0\">\n"
              "<FrameSize>\n\t<Width>704</Width>\n\t<Height>288</Height>\n</FrameSize>\n"
              "<PictureRate>\n\t<Num>25</Num>\n\t<Den>1</Den>\n</PictureRate>\n"
              "<StreamIndexStep>1</StreamIndexStep>\n"
              "<NomMaxBitstreamSize>120000</NomMaxBitstreamSize>\n"
              "<Interlace>PROGRESSIVE</Interlace>\n"
              "<PixelAspectRatio>\n\t<Num>12</Num>\n\t<Den>11</Den>\n</PixelAspectRatio>\n"
              "<VisibleRegion>\n\t<Left>8</Left>\n\t<Top>0</Top>\n\t<Width>688</Width>\n\t<Height>288</Height>\n"
              "</VisibleRegion>\n"
              "<AccessInfo>\n"
              "\t<MaxNonDisposableAccLvl>3</MaxNonDisposableAccLvl>\n"
              "\t<GDRPeriod>-1</GDRPeriod>\n"
              "\t<DecoderPipe>2</DecoderPipe>\n"
              "\t<TimeReversed>1</TimeReversed>\n"
              "</AccessInfo>\n"
              "<MIMEType>video/mp4v-es</MIMEType>\n"
              "<PacketizedFormat>ztsp</PacketizedFormat>\n"
              "<StreamParams>\n\t" +
                  params +
                  "\n</StreamParams>\n"
                  "</VideoInfo>");

    // Only the fields set here differ from the state after reset. The level of 0, the period of -1
    // and the pipe of 0 in the expected text come from reset itself. A step of 0 and a
    // time-reversed value of 2 have no written form, so their lines are missing, just like those
    // of the unset MIME type and packetized format.
    ZTVideoInfo bare;
    bare.reset();
    bare.setWidth(352);
    bare.setHeight(288);
    bare.setPictureRate(30000u, 1001u);
    bare.setInterlace(ZTCI_PROGRESSIVE);
    bare.setPixelAspectRatio(1, 1);
    bare.setVisibleRegion(0, 0, 352, 288);
    bare.setStreamIndexStep(0);
    bare.setTimeReversed(2);
    EXPECT_EQ(bare.createXMLDesc(),
              "<?xml version=\"1.0\"?>\n"
              "<VideoInfo version=\"1.0\">\n"
              "<FrameSize>\n\t<Width>352</Width>\n\t<Height>288</Height>\n</FrameSize>\n"
              "<PictureRate>\n\t<Num>30000</Num>\n\t<Den>1001</Den>\n</PictureRate>\n"
              "<NomMaxBitstreamSize>0</NomMaxBitstreamSize>\n"
              "<Interlace>PROGRESSIVE</Interlace>\n"
              "<PixelAspectRatio>\n\t<Num>1</Num>\n\t<Den>1</Den>\n</PixelAspectRatio>\n"
              "<VisibleRegion>\n\t<Left>0</Left>\n\t<Top>0</Top>\n\t<Width>352</Width>\n\t<Height>288</Height>\n"
              "</VisibleRegion>\n"
              "<AccessInfo>\n"
              "\t<MaxNonDisposableAccLvl>0</MaxNonDisposableAccLvl>\n"
              "\t<GDRPeriod>-1</GDRPeriod>\n"
              "\t<DecoderPipe>0</DecoderPipe>\n"
              "</AccessInfo>\n"
              "</VideoInfo>");
}

TEST_F(VideoInfoXml, OptionalLinesAndTheirDefaults) {
    vi.setStreamIndexStep(0);
    vi.setTimeReversed(2);
    vi.setMIMEType("");
    std::string xml = vi.createXMLDesc();
    EXPECT_EQ(std::string::npos, xml.find("StreamIndexStep"));
    EXPECT_EQ(std::string::npos, xml.find("TimeReversed"));
    EXPECT_EQ(std::string::npos, xml.find("MIMEType"));
    EXPECT_TRUE(acceptedByValidators(vi.getVideoInfoSchema(), xml, "videoinfo_bare"));
    ZTVideoInfo back;
    ASSERT_TRUE(read(back, xml));
    // The step was 0 when written, but its line was left out, and a missing line reads as 1. The
    // round trip therefore does not keep a step of 0.
    EXPECT_EQ(1u, back.getStreamIndexStep());
    EXPECT_EQ("", back.getMIMEType());

    // The same object is read into again, and it still holds a level of 3 and a period of -1 from
    // the document before. Getting 0 for both shows that a read replaces old values. A missing
    // AccessInfo gives 0 and 0, while an empty one gives 255 and -1, so the two are not
    // interchangeable.
    ASSERT_TRUE(read(back, document("")));
    EXPECT_EQ(0u, back.getMaxNonDisposableAccLvl());
    EXPECT_EQ(0, back.getGDRPeriod());
    ASSERT_TRUE(read(back, document("<AccessInfo/>")));
    EXPECT_EQ(255u, back.getMaxNonDisposableAccLvl());
    EXPECT_EQ(-1, back.getGDRPeriod());
    // Values the writer has no form for read as what it would write, so
    // that a description's own text reads back to it.
    for (const char* body : {"<StreamIndexStep>0</StreamIndexStep>", "<StreamIndexStep>-3</StreamIndexStep>",
                             "<AccessInfo><TimeReversed>2</TimeReversed></AccessInfo>"}) {
        std::string text = document("");
        // The insertion point lies before NomMaxBitstreamSize, so the AccessInfo case appears
        // earlier than the writer would put it and must still be read. Each body sets one of the
        // two values, and the other has to come out at its default, which is why one pair of
        // expectations fits all three.
        text.insert(text.find("<NomMaxBitstreamSize>"), body);
        ZTVideoInfo odd;
        ASSERT_TRUE(read(odd, text)) << body;
        EXPECT_EQ(1u, odd.getStreamIndexStep()) << body;
        EXPECT_EQ(0u, odd.getTimeReversed()) << body;
        ZTVideoInfo again;
        ASSERT_TRUE(read(again, odd.createXMLDesc())) << body;
        EXPECT_EQ(odd.getStreamIndexStep(), again.getStreamIndexStep()) << body;
        EXPECT_EQ(odd.getTimeReversed(), again.getTimeReversed()) << body;
    }
    // Unsigned fields read what the writer writes for them, and a negative
    // text as before, in two's complement.
    std::string wideText = document("<AccessInfo><DecoderPipe>4294967295</DecoderPipe></AccessInfo>");
    // The searched text is 13 characters long and occurs in PictureRate. As an unsigned 32-bit
    // number, -5 becomes 4294967296 - 5 = 4294967291, and the writer then prints that positive
    // form, so the second read arrives at the same number by the ordinary route.
    wideText.replace(wideText.find("<Num>25</Num>"), 13, "<Num>-5</Num>");
    ZTVideoInfo wideInfo;
    ASSERT_TRUE(read(wideInfo, wideText));
    EXPECT_EQ(4294967291u, wideInfo.getZTCIVideoInfoPtr()->dwPictureRateNum);
    EXPECT_EQ(4294967295u, wideInfo.getDecoderPipe());
    ZTVideoInfo wideBack;
    ASSERT_TRUE(read(wideBack, wideInfo.createXMLDesc()));
    EXPECT_EQ(4294967291u, wideBack.getZTCIVideoInfoPtr()->dwPictureRateNum);
    EXPECT_EQ(4294967295u, wideBack.getDecoderPipe());
    // The limit lies between 4294967295, accepted above, and 4294967296, refused here and not
    // wrapped to 0. The search finds the Width in FrameSize, because it comes before the one in
    // VisibleRegion.
    EXPECT_FALSE(
        read(wideBack, document("").replace(document("").find("<Width>352</Width>"), 18, "<Width>4294967296</Width>")));

    // Text among the stream parameters keeps its bytes across the writer's
    // layout.
    ZTVideoInfo mixed;
    // The writer puts a newline and a tab before the parameters and a newline after them. Those
    // must be dropped on reading without touching the word that stands directly beside them.
    ASSERT_TRUE(read(mixed, document("<StreamParams>note<Level>3</Level></StreamParams>")));
    EXPECT_EQ("note<Level>3</Level>", mixed.getXMLStreamParams());
    ZTVideoInfo mixedBack;
    ASSERT_TRUE(read(mixedBack, mixed.createXMLDesc()));
    EXPECT_EQ("note<Level>3</Level>", mixedBack.getXMLStreamParams());
    // A root without a version attribute is accepted, unlike one with a foreign major version.
    std::string noVersion = document("");
    noVersion.replace(0, std::string("<VideoInfo version=\"1.0\">").size(), "<VideoInfo>");
    EXPECT_TRUE(read(back, noVersion));
}

TEST_F(VideoInfoXml, RefusedDocuments) {
    std::string v2 = document("");
    v2.replace(v2.find("1.0"), 3, "2.0");
    // A major part beyond int is not 1 by wrapping round.
    std::string wide = document("");
    // 4294967297 is 2 to the power of 32 plus 1, so cutting it to 32 bits would leave 1 and let
    // the document pass. The expected warning shows it held at 2147483647 instead.
    wide.replace(wide.find("1.0"), 3, "4294967297.0");
    // Each text fails at a different check, and the warning tells which one was reached. The bare
    // VideoInfo element gets as far as the size check because a missing version is no obstacle. In
    // the last entry the first Den is replaced, the one in PictureRate.
    const std::pair<std::string, const char*> cases[] = {
        {v2, "ZTVideoInfo: (2.0 major version incompatible with 1.0)"},
        {wide, "ZTVideoInfo: (2147483647.0 major version incompatible with 1.0)"},
        {"<Other/>", "updateVideoInfoFromXMLDesc(): FALSE: Root node is not 'VideoInfo'!"},
        {"<VideoInfo>", "updateVideoInfoFromXMLDesc(): xml setConfig failed"},
        {"<VideoInfo/>", "updateVideoInfoFromXMLDesc(): FALSE: No Size given !"},
        {"<VideoInfo><FrameSize><Width>1</Width></FrameSize></VideoInfo>",
         "updateVideoInfoFromXMLDesc(): FALSE: Size: no Height given !"},
        {document("").replace(document("").find("<Den>1</Den>"), 12, "<Den>0</Den>"),
         "updateVideoInfoFromXMLDesc(): FALSE: zero PictureRate or PixelAspectRatio term !"},
    };
    for (const auto& [text, warning] : cases) {
        // A new target and a new capture per case keep a warning from an earlier document from
        // satisfying a later one.
        ZTVideoInfo out;
        LogCapture log;
        EXPECT_FALSE(read(out, text)) << text;
        EXPECT_TRUE(log.contains(zt_utils::DIAG_WARNING, warning)) << warning;
    }
}

TEST_F(VideoInfoXml, TextsAreEscapedAndOutsideTextIsNotExpanded) {
    vi.setMIMEType("video/x<y>&\"z\"");
    std::string xml = vi.createXMLDesc();
    // The quotes are escaped as well, although XML does not require that in element content.
    EXPECT_NE(std::string::npos, xml.find("<MIMEType>video/x&lt;y&gt;&amp;&quot;z&quot;</MIMEType>"));
    ZTVideoInfo back;
    ASSERT_TRUE(read(back, xml));
    EXPECT_EQ("video/x<y>&\"z\"", back.getMIMEType());

    std::string hostile =
        "<!DOCTYPE VideoInfo [<!ENTITY e SYSTEM \"file:///etc/hostname\">]>" + document("<MIMEType>&e;</MIMEType>");
    // The document as a whole is accepted, and the reference simply yields no text. Since back
    // held a MIME type from the read before, the empty result also shows that the old one was
    // replaced.
    ASSERT_TRUE(read(back, hostile));
    EXPECT_EQ("", back.getMIMEType());
}

TEST_F(VideoInfoXml, StreamParametersAndAssignment) {
    ZTVideoInfo copy;
    vi.setBoolStreamParam(true, "Flag", "Sub");
    vi.addStreamParamsXML("<Bandwidth_SBR>5</Bandwidth_SBR>");
    // Adding an element whose name is already there replaces it in place of adding a second, so 5
    // gives way to 6. The Sub element beside it stays.
    vi.addStreamParamsXML("<Bandwidth_SBR>6</Bandwidth_SBR>");
    EXPECT_EQ("<Sub><Flag>true</Flag></Sub><Bandwidth_SBR>6</Bandwidth_SBR>", vi.getXMLStreamParams());
    copy = vi;
    bool flag = false;
    EXPECT_TRUE(copy.getBoolStreamParam(&flag, "Flag", "Sub"));
    EXPECT_TRUE(flag);
    std::string sub;
    EXPECT_TRUE(copy.getStreamParamsXML(sub, "Sub"));
    // The text returned is what lies inside Sub, without the tags of Sub itself.
    EXPECT_EQ("<Flag>true</Flag>", sub);
    EXPECT_FALSE(copy.getStreamParamsXML(sub, "Nowhere"));

    // A one-character value carries no bytes.
    copy.setStringStreamParam("A", "One", nullptr);
    Buffer none = copy.getBinaryStreamParam("One", nullptr);
    EXPECT_EQ(nullptr, none.pData);
    EXPECT_EQ(0u, none.uSize);

    copy.clearCodingParams();
    EXPECT_EQ("", copy.getMIMEType());
    // Clearing leaves one empty CodingParams element, not an empty text, and the Sub and One
    // parameters are gone.
    EXPECT_EQ("<CodingParams/>", copy.getXMLStreamParams());
    EXPECT_EQ(1u, copy.getStreamIndexStep());

    // A record whose stream-parameter text does not parse.
    ZTVideoInfo broken;
    broken.reset();
    // The setter takes the text without parsing it, so the fault surfaces when another object is
    // initialised from the record. The record is reached through broken, which stays in scope for
    // the whole call.
    broken.setXMLStreamParams("<open>");
    const ZTCIVideoInfo* record = broken.getZTCIVideoInfoPtr();
    ZTVideoInfo target;
    EXPECT_EQ("ZTVideoInfo::init(): xml setConfig failed",
              zt_test::messageOf(zt_test::thrown([&] { target.init(record); })));
}

TEST_F(VideoInfoXml, BitmapHeaders) {
    struct Case {
        unsigned width, height;
        int32_t biHeight;
    };
    // Only 704 by 288 is doubled, to 576. The entry with the same height but a width of 352 shows
    // that the height alone does not decide it, and 640 by 240 shows that a wide picture is not
    // enough either.
    const Case cases[] = {{704, 288, 576}, {352, 288, 288}, {640, 240, 240}, {720, 320, 320}};
    for (const Case& c : cases) {
        vi.setWidth(c.width);
        vi.setHeight(c.height);
        auto bmi = owned(vi.createBMIZTCI());
        EXPECT_EQ(c.biHeight, bmi->biHeight) << c.width << "x" << c.height;
        EXPECT_EQ(0u, bmi->biSize % 2);
        ZTVideoInfo back;
        ASSERT_TRUE(back.updateVideoInfoFromBMI(bmi.get(), 0));
        EXPECT_EQ(c.width, back.getWidth());
        // For the first case the header says 576, yet the reader has to return 288, so it must
        // undo the doubling.
        EXPECT_EQ(c.height, back.getHeight());
    }
    // Lower-case FourCC, and a header too small to hold one.
    vi.setWidth(352);
    vi.setHeight(288);
    auto bmi = owned(vi.createBMIZTCI());
    bmi->biCompression = ZTCI_FOURCC('z', 't', 'c', 'i');
    ZTVideoInfo back;
    EXPECT_TRUE(back.updateVideoInfoFromBMI(bmi.get(), 0));
    // In a BITMAPINFOHEADER the compression field begins at byte 16, so a stated size of 12 ends
    // before it. The rest of the header is as it was when accepted a moment ago, which leaves the
    // size as the reason for refusal.
    bmi->biSize = 12;
    EXPECT_FALSE(back.updateVideoInfoFromBMI(bmi.get(), 0));

    vi.setWidth(320);
    vi.setHeight(240);
    vi.setMIMEType("video/x-VfW-RGB24");
    auto rgb = owned(vi.createBMI());
    EXPECT_EQ(24, rgb->biBitCount);
    // 320 x 240 x 3 bytes gives 230400, although the nominal bitstream size is still 120000 from
    // the set-up.
    EXPECT_EQ(230400u, rgb->biSizeImage);
    EXPECT_EQ(240, rgb->biHeight);
    vi.setMIMEType("video/x-VfW-WINRGB32");
    // A negative height marks a bitmap stored from the top row down. The temporary owner lives
    // until the comparison is finished and then frees the header.
    EXPECT_EQ(-240, owned(vi.createBMI())->biHeight);
    vi.setMIMEType("video/x-VfW-YUY2");
    vi.setNomMaxBitstreamSize(153700);
    auto yuy2 = owned(vi.createBMI());
    // 320 x 240 x 2 bytes gives 153600. The nominal size was set to 153700, slightly above, to
    // show that the image size follows from the dimensions.
    EXPECT_EQ(153600u, yuy2->biSizeImage);
    EXPECT_EQ(16, yuy2->biBitCount);
    EXPECT_EQ(ZTCI_FOURCC('Y', 'U', 'Y', '2'), yuy2->biCompression);
    vi.setMIMEType("video/x-VfW-RGB");
    // An RGB type without a bit depth has no header form. Wrapping the call in owned frees the
    // header should one be returned after all.
    EXPECT_TRUE(throwsJError([&] { owned(vi.createBMI()); }));
}
