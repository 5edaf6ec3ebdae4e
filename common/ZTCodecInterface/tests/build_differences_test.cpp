// What the renderer's build of the codec-interface and XML libraries does
// differently from the plug-ins' build. This source is compiled once and
// linked into one program per build; every case reads what its build must
// give from one table, so a difference that lands in the wrong build fails.
#include <gtest/gtest.h>

#include <string>

#include "Bitstream.h"
#include "ScalabilityNodes.h"
#include "VideoInfo.h"
#include "ZTXml.h"
#include "ZTXmlParams.h"
#include "ci_build_flavour.h"
#include "library_build.h"
#include "log_capture.h"
#include "tests/support/expected_build.h"
#include "tests/support/thrown_error.h"

using zt_ci::Bitstream;
using zt_ci::ScalNodesCollection;
using zt_ci::ZTVideoInfo;
using zt_ci::ZTVideoInfoNoXml;

namespace {

// One value per build.
template <class T>
struct PerBuild {
    T plugin;
    T renderer;
    // The choice is a call made at run time, not a macro, because one compiled object serves both
    // programs. Entries in the table give the plug-in value first and the renderer value second.
    const T& get() const { return zt_test::expectRendererBuild() ? renderer : plugin; }
};

// The case puts in 100 bytes, so the table expects 8 bytes on top of them from the plug-ins' build
// and 12 from the renderer's.
const PerBuild<unsigned> kPaddedLinear100Size{108u, 112u};
const PerBuild<std::string> kStoredUntrimmed{"\n  <Profile>main</Profile>  ", "<Profile>main</Profile>"};
const PerBuild<std::string> kTypeSixName{"string", "long"};
const PerBuild<bool> kAuthenticableRead{false, true};
const PerBuild<int> kAuthIdRead{-1, 7};
// Read together with the line above: the plug-in column is -1 whether or not the attribute is
// there, while the renderer column is 7 when it says 7 and 0 when it is absent.
const PerBuild<int> kAuthIdAbsent{-1, 0};
const PerBuild<bool> kMissingContentThrows{false, true};
const PerBuild<bool> kSetAgainWarnsExisting{false, true};
// This is the text expected after the elements already present, so the empty string means that the
// description must not change.
const PerBuild<std::string> kEmptyBinaryOnMissing{"<CodingParams/>", ""};

// The XML library is up for the whole body of a case. Objects local to the body are destroyed
// before TearDown() runs, so none of them outlives the library.
class BuildDifferences : public ::testing::Test {
protected:
    void SetUp() override { ZTXml::initialize(); }
    void TearDown() override { ZTXml::shutdown(); }

    // The caller passes only the opening tag and the closing one is added here, so a self-closing
    // nodeTag would break the document. With one spatial level, one temporal level and one layer,
    // the top layer node can only be the node under test.
    static std::string nodeCollection(const std::string& nodeTag) {
        return "<NodeCollection version=\"1.0\"><SpatialLevel><Size><Width>352</Width><Height>288</Height></Size>"
               "<TemporalLevel><PictureRate><Numerator>25</Numerator><Denominator>1</Denominator></PictureRate>" +
               nodeTag + "<SNRLayer>0</SNRLayer></Node></TemporalLevel></SpatialLevel></NodeCollection>";
    }
};

}  // namespace

// The two libraries are linked separately, so each must name its own build. If one came from the
// other build, the cases below would read the wrong column of the table.
TEST_F(BuildDifferences, TheProgramLinkedTheLibrariesOfItsBuild) {
    EXPECT_STREQ(zt_utils::libraryBuildName(), zt_test::expectedBuildName());
    EXPECT_STREQ(zt_ci::codecInterfaceBuildName(), zt_test::expectedBuildName());
}

TEST_F(BuildDifferences, PaddedLinearDataSize) {
    Bitstream b(1000, ZTCI_FMT_PADDEDLINEAR, 0);
    const std::string picture(100, 'Z');
    ASSERT_TRUE(b.setLinearData(picture.data(), 100));
    EXPECT_EQ(b.getDataSize(), kPaddedLinear100Size.get());
}

TEST_F(BuildDifferences, StreamParameterTextIsStoredTrimmedInTheRecordToo) {
    ZTVideoInfoNoXml source;
    source.setXMLStreamParams("\n  <Profile>main</Profile>  ");
    // The text travels through the flat record: the second object is built from the first one's
    // record pointer, as happens when a description crosses the codec interface.
    ZTVideoInfo vi(source.getZTCIVideoInfoPtr(), nullptr, nullptr, 0);
    EXPECT_EQ(vi.getXMLStreamParams(), kStoredUntrimmed.get());
    // The static reader looks at the record itself, which shows that object and record hold the
    // same text, white space included.
    EXPECT_EQ(ZTVideoInfoNoXml::getXMLStreamParams(*vi.getZTCIVideoInfoPtr()), kStoredUntrimmed.get());
    // Both builds read the parameter from the document.
    std::string profile;
    EXPECT_TRUE(vi.getStringStreamParam(profile, "Profile", nullptr));
    EXPECT_EQ(profile, "main");
}

TEST_F(BuildDifferences, SchemaNameOfTypeSix) {
    // The same enumerator has two schema names, so a schema text written by one build can name
    // this type differently from one written by the other.
    EXPECT_EQ(ZTXmlParams::schemaTypeName(ZTXmlParams::TypeLong), kTypeSixName.get());
}

TEST_F(BuildDifferences, NodeAuthenticationAttributes) {
    ScalNodesCollection with(nodeCollection("<Node authenticable=\"true\" authid=\"7\">"));
    ASSERT_NE(with.getTopLayerNode(), nullptr);
    EXPECT_EQ(with.getTopLayerNode()->isAuthenticable(), kAuthenticableRead.get());
    EXPECT_EQ(with.getTopLayerNode()->getAuthId(), kAuthIdRead.get());
    const std::string written = with.getXMLDesc();
    // Both sides are booleans: the attributes must come back out exactly in the build that reads
    // them, and must be gone in the other.
    EXPECT_EQ(written.find("<Node authenticable=\"true\" authid=\"7\">") != std::string::npos, kAuthenticableRead.get())
        << written;

    ScalNodesCollection without(nodeCollection("<Node>"));
    ASSERT_NE(without.getTopLayerNode(), nullptr);
    EXPECT_FALSE(without.getTopLayerNode()->isAuthenticable());
    EXPECT_EQ(without.getTopLayerNode()->getAuthId(), kAuthIdAbsent.get());
    // The bare tag shows that the values given for absent attributes, -1 or 0, are not written out
    // as attributes.
    EXPECT_NE(std::string(without.getXMLDesc()).find("<Node>"), std::string::npos);
}

TEST_F(BuildDifferences, MissingElementOnTheConfigPath) {
    ZTXmlParams p(false, "AdditionalParams", nullptr);
    ASSERT_EQ(p.setConfig("<AdditionalParams><Other>1</Other></AdditionalParams>", false), 0);
    // The capture starts after setConfig(), so only what getConfig() reports can count.
    LogCapture log;
    std::unique_ptr<JError> error = zt_test::thrown([&] { p.getConfig("StreamParams"); });
    // The exception and the warning go together: one build gives both for the missing element, the
    // other gives neither. The unique_ptr owns the caught error and is null when nothing was
    // thrown.
    EXPECT_EQ(error != nullptr, kMissingContentThrows.get());
    EXPECT_EQ(log.contains(zt_utils::DIAG_WARNING, "getContent(): No content node"), kMissingContentThrows.get());
}

TEST_F(BuildDifferences, SettingAnIntegerThatExists) {
    ZTVideoInfo vi;
    vi.setIntegerStreamParam(12, "FixedGOPSize", nullptr);
    EXPECT_EQ(vi.getXMLStreamParams(), "<FixedGOPSize>12</FixedGOPSize>");
    // Starting the capture after the first set keeps messages about creating the element out of
    // the check. The value is replaced in both builds, and only the warning differs.
    LogCapture log;
    vi.setIntegerStreamParam(13, "FixedGOPSize", nullptr);
    EXPECT_EQ(vi.getXMLStreamParams(), "<FixedGOPSize>13</FixedGOPSize>");
    EXPECT_EQ(log.contains(zt_utils::DIAG_WARNING, "already exists"), kSetAgainWarnsExisting.get());
}

// Both builds take a parameter out, under a subpath too, leave the others,
// and keep the record's text in step.
TEST_F(BuildDifferences, RemovingAStreamParameter) {
    ZTVideoInfo vi;
    vi.setIntegerStreamParam(12, "MaxGOPSize", nullptr);
    vi.setIntegerStreamParam(4000000, "Bandwidth_SBR", "ActualBandwidth");
    vi.setIntegerStreamParam(1, "FixedGOPSize", nullptr);
    EXPECT_TRUE(vi.removeStreamParam("MaxGOPSize", nullptr));
    // The result tells whether something was taken out, so removing the same name again gives
    // false and is not an error.
    EXPECT_FALSE(vi.removeStreamParam("MaxGOPSize", nullptr));
    EXPECT_FALSE(vi.removeStreamParam("Bandwidth_SBR", nullptr)) << "only under its own subpath";
    int value = 0;
    EXPECT_FALSE(vi.getIntegerStreamParam(&value, "MaxGOPSize", nullptr));
    EXPECT_TRUE(vi.getIntegerStreamParam(&value, "FixedGOPSize", nullptr));
    EXPECT_EQ(value, 1);
    EXPECT_EQ(vi.getXMLStreamParams().find("MaxGOPSize"), std::string::npos);
    EXPECT_TRUE(vi.removeStreamParam("Bandwidth_SBR", "ActualBandwidth"));
    EXPECT_FALSE(vi.getIntegerStreamParam(&value, "Bandwidth_SBR", "ActualBandwidth"));
    // The text a decoder is given; the subpath's element stays.
    EXPECT_EQ(vi.getXMLStreamParams(), "<ActualBandwidth/><FixedGOPSize>1</FixedGOPSize>");
}

TEST_F(BuildDifferences, EmptyBinaryParameterOnADescriptionWithoutIt) {
    ZTVideoInfo vi;
    vi.setIntegerStreamParam(12, "FixedGOPSize", nullptr);
    // The cast gives the null pointer a type, so the overload taking a Buffer is chosen. With
    // FixedGOPSize already there, the plug-in column expects an empty CodingParams element after
    // it.
    vi.setBinaryStreamParam(static_cast<const zt_ci::Buffer*>(nullptr), "CodingParams", nullptr, 0);
    EXPECT_EQ(vi.getXMLStreamParams(), "<FixedGOPSize>12</FixedGOPSize>" + kEmptyBinaryOnMissing.get());
}

// Not a difference: texts loaded from memory never pull in other files,
// validated or not.
TEST_F(BuildDifferences, StreamParametersNeverIncludeFiles) {
    ZTVideoInfoNoXml source;
    source.setXMLStreamParams(
        "<Inc><xi:include xmlns:xi=\"http://www.w3.org/2001/XInclude\" href=\"/etc/passwd\" parse=\"text\"/></Inc>");
    ZTVideoInfo vi(source.getZTCIVideoInfoPtr(), nullptr, nullptr, 0);
    std::string included;
    // The result is ignored on purpose, since only the text that arrives matters here.
    vi.getStringStreamParam(included, "Inc", nullptr);
    EXPECT_EQ(included.find("root:"), std::string::npos);
    std::string xml;
    ASSERT_TRUE(vi.getStreamParamsXML(xml, nullptr));
    // This check does not depend on what the named file holds: the include element must still
    // stand in the text, unexpanded.
    EXPECT_NE(xml.find("xi:include"), std::string::npos) << xml;
}
