// The scalability range: format names, bounds from tolerances, the
// admission and size tests, and the Params text both ways.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "ScalabilityNodes.h"
#include "ScalabilityRange.h"
#include "log_capture.h"
#include "xml_check.h"
#include "scal_node.h"
#include "xml_test_support.h"

using zt_ci::ScalabilityRange;
using zt_ci::ScalNode;

namespace {

using scaltest::node;

// The Params text as a host and a plug-in exchange it: every part optional.
const char kParamsGrammar[] =
    "<grammar xmlns=\"http://relaxng.org/ns/structure/1.0\" "
    "datatypeLibrary=\"http://www.w3.org/2001/XMLSchema-datatypes\"><start><element name=\"Params\">"
    "<optional><element name=\"Size\"><element name=\"Resolution\"><element name=\"Min\"><data type=\"int\"/></element>"
    "<element name=\"Max\"><data type=\"int\"/></element></element></element></optional>"
    "<optional><element name=\"Framerate\"><element name=\"Numerator\"><element name=\"Min\"><data type=\"int\"/>"
    "</element><element name=\"Max\"><data type=\"int\"/></element></element>"
    "<element name=\"Denominator\"><data type=\"positiveInteger\"/></element></element></optional>"
    "</element></start></grammar>";

}  // namespace

// The two lookups are not inverses. A name gives one count, while several counts share a name:
// FULL gives 414720, yet 345600, 414720 and 442368 are all named FULL. HD and VGA are names that
// getFormatName() returns but getFormatPixelCount() answers with 1, the same value as for an
// unknown name.
TEST(PictureFormats, NamesAndCounts) {
    // The match is exact in case and length, so "qcif" and "CIF " with a trailing blank both fall
    // to 1. ScalabilityRange uses that same 1 to mean no resolution bound.
    const struct {
        const char* name;
        unsigned count;
    } counts[] = {{"FULL", 414720}, {"2CIF", 207360}, {"CIF", 103680},  {"QCIF", 25920},
                  {"QQCIF", 6480},  {"QQQCIF", 1620}, {"QQQQCIF", 396}, {"HD", 1},
                  {"VGA", 1},       {"", 1},          {"qcif", 1},      {"CIF ", 1}};
    for (const auto& c : counts) EXPECT_EQ(c.count, zt_ci::getFormatPixelCount(c.name)) << '"' << c.name << '"';

    // Counts are matched exactly, not by nearness: 101376, which is 352 x 288, has no name
    // although 103680 is CIF. The rows flagged as NTSC hold five sixths of the count that
    // getFormatPixelCount() gives for the same name, for example 414720 * 5 / 6 = 345600.
    const struct {
        unsigned count;
        const char* name;
        bool ntsc;
    } names[] = {{1228800, "HD", false},    {1382400, "HD", false},    {1658880, "HD", false},
                 {345600, "FULL", true},    {414720, "FULL", false},   {442368, "FULL", false},
                 {307200, "VGA", false},    {172800, "2CIF", true},    {207360, "2CIF", false},
                 {76800, "CIF", false},     {86400, "CIF", true},      {103680, "CIF", false},
                 {110592, "CIF", false},    {19200, "QCIF", false},    {21600, "QCIF", true},
                 {25920, "QCIF", false},    {27648, "QCIF", false},    {4800, "QQCIF", false},
                 {5400, "QQCIF", true},     {6480, "QQCIF", false},    {1200, "QQQCIF", false},
                 {1350, "QQQCIF", true},    {1620, "QQQCIF", false},   {300, "QQQQCIF", false},
                 {330, "QQQQCIF", true},    {396, "QQQQCIF", false},   {101376, "Unspecified", false},
                 {0, "Unspecified", false}, {1, "Unspecified", false}, {UINT_MAX, "Unspecified", false}};
    for (const auto& n : names) {
        EXPECT_EQ(n.name, zt_ci::getFormatName(n.count)) << n.count;
        EXPECT_EQ(n.ntsc, zt_ci::isNtscPixelCount(n.count)) << n.count;
    }
}

// The denominator is 1 even without rate bounds, so a rate computed from a default range has a
// valid divisor.
TEST(ScalabilityRange, DefaultsHaveNoBound) {
    ScalabilityRange range;
    EXPECT_FALSE(range.hasResolutionRange());
    EXPECT_FALSE(range.hasPictureRateRange());
    EXPECT_FALSE(range.hasBandwidthRange());
    EXPECT_FALSE(range.hasQualityRange());
    EXPECT_EQ(1, range.getPictureRateDenom());
    // The node lies far from the usual sizes and rates and has the lowest quality, 0, so a stray
    // default bound on either side would show up as a refusal.
    ScalNode anything(4000, 3000, 1000, 1, false, 5, false, false, -1);
    anything.setQuality(0, false);
    EXPECT_TRUE(range.contains(anything));
    EXPECT_TRUE(range.contains(ScalNode()));
}

// Without snapping, the bounds are the count times (100 + plus) / 100 and (100 - minus) / 100, cut
// to whole pixels: 25920 with 30/30 gives 18144 and 33696. With snapping, a recognised size takes
// the smallest and largest count of its format instead, here 19200 and 27648. A negative tolerance
// leaves its side at 1, which means no bound.
TEST(ScalabilityRange, SetResolutionTable) {
    // Snapping does not follow the names of getFormatName(): 172800 is named 2CIF there but keeps
    // its plain products here. In the clamped rows 4000000000 * 1.3 = 5200000000 exceeds UINT_MAX
    // and stops there, and 103680 less 150 percent is negative and becomes 0.
    const struct {
        unsigned count;
        double plus, minus;
        bool snap;
        unsigned min, max;
    } cases[] = {
        {1, 30, 30, true, 1, 1},
        {25920, 30, 30, true, 19200, 27648},
        {25920, 30, 30, false, 18144, 33696},
        {172800, 30, 30, true, 120959, 224640},  // no class; 120959.99... truncated
        {76800, -1, 30, true, 76800, 1},         // class lower bound, no upper bound
        {414720, 30, -1, true, 1, 442368},
        {1658880, 30, 30, true, 1228800, 1658880},
        {1620, 0, 0, false, 1620, 1620},
        {0, 30, 30, true, 0, 0},
        // Products beyond the field are clamped, not converted out of range.
        {4000000000u, 30, 10, false, 3600000000u, UINT_MAX},
        {103680, 30, 150, false, 0, 134784},
    };
    for (const auto& c : cases) {
        // A fresh range for each row, so that a 1 expected for an open side cannot be confused
        // with what an earlier row left behind.
        ScalabilityRange range;
        range.setResolution(c.count, c.plus, c.minus, c.snap);
        EXPECT_EQ(c.min, range.getResolutionMin()) << c.count << " " << c.plus << "/" << c.minus;
        EXPECT_EQ(c.max, range.getResolutionMax()) << c.count << " " << c.plus << "/" << c.minus;
    }
}

// The tolerances move the numerator and the denominator is stored as given, so 30000/1001 with 5
// percent becomes 28500 to 31500 over 1001. Rounding goes outwards, down for the minimum and up
// for the maximum, so the range is never narrower than asked. This differs from the resolution
// bounds, which are truncated on both sides.
TEST(ScalabilityRange, SetPictureRateTable) {
    // In the last row, doubling INT_MAX would not fit the field, so the maximum stays at INT_MAX.
    // A lower tolerance of 150 percent would give a negative numerator and is held at 0.
    const struct {
        int num, den;
        double plus, minus;
        int min, max;
    } cases[] = {
        {25, 1, 5, 5, 23, 27},  // floor of 23.75, ceiling of 26.25
        {25, 1, -1, 150, 0, 0},
        {25, 1, 0, 100, 0, 25},
        {30000, 1001, 5, 5, 28500, 31500},
        {INT_MAX, 1, 100, 0, INT_MAX, INT_MAX},
    };
    for (const auto& c : cases) {
        ScalabilityRange range;
        range.setPictureRate(c.num, c.den, c.plus, c.minus);
        EXPECT_EQ(c.min, range.getPictureRateNumMin()) << c.num << "/" << c.den;
        EXPECT_EQ(c.max, range.getPictureRateNumMax()) << c.num << "/" << c.den;
        EXPECT_EQ(c.den, range.getPictureRateDenom());
    }
    // A numerator bound of 0 means no bound. The open upper side gives 0 and the lower side, 25
    // less 150 percent, is clamped to 0, so the result counts as no range at all.
    ScalabilityRange none;
    none.setPictureRate(25, 1, -1, 150);
    EXPECT_FALSE(none.hasPictureRateRange());
}

TEST(ScalabilityRange, PictureRateFromADoubleIsScaledBy100) {
    ScalabilityRange range;
    range.setPictureRate(25.0, 5, 5);
    EXPECT_EQ(2375, range.getPictureRateNumMin());
    EXPECT_EQ(2625, range.getPictureRateNumMax());
    EXPECT_EQ(100, range.getPictureRateDenom());
    EXPECT_DOUBLE_EQ(23.75, range.getMinPictureRate());
    EXPECT_DOUBLE_EQ(26.25, range.getMaxPictureRate());

    // With zero tolerances the minimum is the scaled rate itself, which shows the scaling without
    // rounding.
    range.setPictureRate(12.5, 0, 0);
    EXPECT_EQ(2500, range.getPictureRateNumMin());
    EXPECT_EQ(200, range.getPictureRateDenom());

    // A rate no fraction can carry leaves the bounds and says why.
    LogCapture log;
    // The call returns without touching the range, so the 2500 checked below is still the bound
    // from the 12.5 call above.
    range.setPictureRate(5000.0, 5, 5);
    EXPECT_TRUE(log.contains(zt_utils::DIAG_WARNING, "setPictureRate(): picture rate not taken"));
    EXPECT_EQ(2500, range.getPictureRateNumMin());
}

// A failed assertion is logged and the call carries on with the value it was given, so the setters
// must cope with such values without overflowing or dividing. The capture has to exist before the
// first setter runs to see the messages.
TEST(ScalabilityRange, OutOfRangeArgumentsAreReportedAndUsed) {
    LogCapture log;
    ScalabilityRange range;
    range.setPictureRate(-25, 0, 5, 5);
    EXPECT_TRUE(log.contains(zt_utils::DIAG_ERROR, "ASSERTION FAILED (iPictureRateNum >= 0)"));
    EXPECT_TRUE(log.contains(zt_utils::DIAG_ERROR, "ASSERTION FAILED (iPictureRateDenom > 0)"));
    // The 0 is really stored. Reading it as rate 0 is left to the getters that compute a rate.
    EXPECT_EQ(0, range.getPictureRateDenom());
    // A zero denominator is rate 0 wherever a value is needed, never a division.
    EXPECT_EQ(0.0, range.getMaxPictureRate());
    // Quality tolerances are points, not percent: 150 - 10 = 140 below, and 150 + 10 = 160 above,
    // which is held to 100.
    range.setQuality(150, 10, 10);
    EXPECT_TRUE(log.contains(zt_utils::DIAG_ERROR, "ASSERTION FAILED (iQuality >= -1 && iQuality <= 100)"));
    EXPECT_EQ(140, range.getQualityMin());
    EXPECT_EQ(100, range.getQualityMax());
    // INT_MAX + INT_MAX does not fit an int, so the upper bound must be limited without forming
    // that sum in int. The lower bound is INT_MAX - INT_MAX = 0.
    range.setQuality(INT_MAX, INT_MAX, INT_MAX);
    EXPECT_EQ(0, range.getQualityMin());
    EXPECT_EQ(100, range.getQualityMax());
}

// Quality marks an open side with -1 because 0 is a real quality: 5 with 10 points below gives 0,
// which is a bound. A quality of -1 leaves both sides open whatever the tolerances are. Bandwidth
// takes percent instead, so 1000000 with 20 above and 10 below gives 1200000 and 900000.
TEST(ScalabilityRange, QualityAndBandwidthTables) {
    const struct {
        int quality, plus, minus, min, max;
    } qualities[] = {
        {95, 10, 10, 85, 100}, {5, 10, 10, 0, 15}, {-1, 10, 10, -1, -1}, {50, -1, 10, 40, -1}, {50, 10, -1, -1, 60}};
    for (const auto& q : qualities) {
        ScalabilityRange range;
        range.setQuality(q.quality, q.plus, q.minus);
        EXPECT_EQ(q.min, range.getQualityMin()) << q.quality;
        EXPECT_EQ(q.max, range.getQualityMax()) << q.quality;
    }
    ScalabilityRange range;
    range.setBandwidth(1000000, 20, 10);
    EXPECT_EQ(900000u, range.getBandwidthMin());
    EXPECT_EQ(1200000u, range.getBandwidthMax());
    // The same object held bounds a moment ago, so this also shows that negative tolerances clear
    // old bounds and do not merely skip the update.
    range.setBandwidth(1000000, -1, -1);
    EXPECT_FALSE(range.hasBandwidthRange());
    // Half as much again as UINT_MAX is clamped to UINT_MAX, and 200 percent below is negative and
    // becomes 0.
    range.setBandwidth(UINT_MAX, 50, 200);
    EXPECT_EQ(UINT_MAX, range.getBandwidthMax());
    EXPECT_EQ(0u, range.getBandwidthMin());
}

// setAroundNode() widens each known property of the node and setToNode() takes it as it is. The
// bounds around the node equal those of 5 percent either way for the rate and of 20 percent above
// and 10 below for the bandwidth.
TEST(ScalabilityRange, AroundAndToANode) {
    ScalNode cif = node(352, 288, 25, 1);
    cif.setBandwidth(1000000, false, 0);
    ScalabilityRange around;
    around.setAroundNode(cif);
    // The node has 352 * 288 = 101376 pixels. getFormatName() has no name for that count, yet the
    // bounds are snapped to the smallest and largest CIF counts, not left as percentages of
    // 101376.
    EXPECT_EQ(76800u, around.getResolutionMin());
    EXPECT_EQ(110592u, around.getResolutionMax());
    EXPECT_EQ(23, around.getPictureRateNumMin());
    EXPECT_EQ(27, around.getPictureRateNumMax());
    EXPECT_EQ(900000u, around.getBandwidthMin());
    EXPECT_EQ(1200000u, around.getBandwidthMax());
    // The node carries no quality, so the range must not gain a quality bound that would then turn
    // nodes away.
    EXPECT_FALSE(around.hasQualityRange());
    EXPECT_TRUE(around.contains(cif));

    ScalabilityRange exact;
    exact.setToNode(cif);
    // No snapping and no tolerance here: both bounds are the node's own count, so 176 x 144 with
    // 25344 pixels is refused below.
    EXPECT_EQ(101376u, exact.getResolutionMin());
    EXPECT_EQ(101376u, exact.getResolutionMax());
    EXPECT_EQ(25, exact.getPictureRateNumMax());
    EXPECT_EQ(1000000u, exact.getBandwidthMin());
    EXPECT_EQ(-1, exact.getQualityMax());
    EXPECT_TRUE(exact.contains(cif));
    EXPECT_FALSE(exact.contains(node(176, 144, 25, 1)));
}

// The range admits 19200 to 27648 pixels, 10 to 25 pictures per second, a bandwidth of exactly
// 100000 and a quality of 40 to 60. Most rows step outside one of these while the other properties
// stay acceptable, so a wrong answer points at one check.
TEST(ScalabilityRange, AdmissionAndSizeTests) {
    ScalabilityRange range;
    range.setResolutionBounds(19200, 27648);
    range.setPictureRateBounds(10, 25, 1);
    range.setBandwidth(100000, 0, 0);
    range.setQuality(50, 10, 10);

    // Qualities 39 and 40 sit on either side of the lower bound 50 - 10 = 40, which shows that the
    // bound itself is admitted. The bandwidth of 99999 below misses its bound by one in the same
    // way.
    ScalNode quality39 = node(176, 144, 25, 1);
    quality39.setQuality(39, false);
    ScalNode quality40 = node(176, 144, 25, 1);
    quality40.setQuality(40, false);
    ScalNode bandwidthLow = node(176, 144, 25, 1);
    bandwidthLow.setBandwidth(99999, false, 0);
    // Sizes behind the rows: 176 x 144 is 25344 pixels and fits, 352 x 288 is 101376 and 88 x 72
    // is 6336. A size of -1 x -1 counts as 1 pixel, meaning unspecified. The rate 15/2 is 7.5 and
    // falls below 10, so rates are compared as values and not by numerator.
    const struct {
        const char* what;
        ScalNode n;
        bool admitted;
    } cases[] = {
        {"inside", node(176, 144, 25, 1), true},
        {"too large", node(352, 288, 25, 1), false},
        {"too small", node(88, 72, 25, 1), false},
        {"count 1 passes any size bound", node(-1, -1, 25, 1), true},
        {"rate 0 passes any rate bound", node(176, 144, 0, 1), true},
        {"too fast", node(176, 144, 50, 1), false},
        {"all-intra passes the upper rate bound", node(176, 144, 50, 1, true), true},
        {"all-intra still meets the lower one", node(176, 144, 5, 1, true), false},
        {"too slow", node(176, 144, 15, 2), false},
        {"quality below", quality39, false},
        {"quality at the lower bound", quality40, true},
        {"bandwidth below", bandwidthLow, false},
    };
    for (const auto& c : cases) {
        // The question can be put to the range or to the node, and both must answer alike for each
        // row.
        EXPECT_EQ(c.admitted, range.contains(c.n)) << c.what;
        EXPECT_EQ(c.admitted, c.n.isInRange(range)) << c.what;
    }

    // A single bound of 1 is ignored by the admission test but taken
    // literally by the size test.
    ScalabilityRange minimumOnly;
    // This leaves a minimum of 76800 and a maximum of 1. contains() skips the 1, so 1920 x 1080
    // passes and 176 x 144 fails on the minimum alone. isSizeInRange() would need a size of at
    // least 76800 and at most 1, so no size can pass.
    minimumOnly.setResolution(76800, -1, 30, true);
    EXPECT_TRUE(minimumOnly.contains(node(1920, 1080, 25, 1)));
    EXPECT_FALSE(minimumOnly.contains(node(176, 144, 25, 1)));
    EXPECT_FALSE(node(1920, 1080, 25, 1).isSizeInRange(minimumOnly));
    EXPECT_FALSE(node(352, 288, 25, 1).isSizeInRange(minimumOnly));
    EXPECT_FALSE(node(-1, -1, 25, 1).isSizeInRange(minimumOnly));  // literally, even a count of 1
    // With both bounds at 1 there is no resolution range, and the size test then accepts the node.
    // The literal reading applies once one of the bounds is set.
    EXPECT_TRUE(node(1920, 1080, 25, 1).isSizeInRange(ScalabilityRange()));
}

// Writes ranges as Params text, checks the text against the grammar and reads it back. The reader
// and the writer must agree on what is left out, because a missing part stands for the defaults.
TEST_F(XmlLibraryTest, ParamsTextWrittenReadBackAndValidated) {
    ScalabilityRange empty;
    std::string xml;
    empty.getXMLDesc(xml);
    // A range without bounds writes no empty Size or Framerate elements, just the root.
    EXPECT_EQ("<?xml version=\"1.0\"?>\n<Params/>\n", xml);
    // The grammar is ordered: Size comes before Framerate, Min before Max, and a Size must hold
    // both bounds. Reordering the writer's elements would fail here even where the reader still
    // finds them.
    EXPECT_TRUE(acceptedByValidators(kParamsGrammar, xml, "params-empty"));

    ScalabilityRange range;
    range.setResolution(25920, 30, 30, true);
    range.setPictureRate(25.0, 5, 5);
    range.setBandwidth(500000, 10, 10);  // not part of the text
    range.getXMLDesc(xml);
    EXPECT_NE(std::string::npos, xml.find("<Min>19200</Min>"));
    // The rate was given as a double, so the text carries it scaled by 100, as 2375 to 2625 over
    // 100.
    EXPECT_NE(std::string::npos, xml.find("<Denominator>100</Denominator>"));
    EXPECT_TRUE(acceptedByValidators(kParamsGrammar, xml, "params-full"));

    ScalabilityRange back(xml);
    EXPECT_EQ(19200u, back.getResolutionMin());
    EXPECT_EQ(27648u, back.getResolutionMax());
    EXPECT_EQ(2375, back.getPictureRateNumMin());
    EXPECT_EQ(2625, back.getPictureRateNumMax());
    EXPECT_EQ(100, back.getPictureRateDenom());
    // Bandwidth bounds do not survive the trip through the text. A caller that needs them has to
    // pass them another way.
    EXPECT_FALSE(back.hasBandwidthRange());
    std::string again;
    back.getXMLDesc(again);
    // Writing what was read gives the identical text, so repeated exchanges do not drift.
    EXPECT_EQ(xml, again);

    // Only one side of a range in the text: the other keeps its default.
    ScalabilityRange rateOnly;
    // A minimum of 0 is an open side, so this range has an upper rate bound alone and no Size
    // part.
    rateOnly.setPictureRateBounds(0, 30, 1);
    rateOnly.getXMLDesc(xml);
    EXPECT_EQ(std::string::npos, xml.find("<Size>"));
    ScalabilityRange rateBack(xml);
    EXPECT_FALSE(rateBack.hasResolutionRange());
    EXPECT_EQ(30, rateBack.getPictureRateNumMax());

    // A denominator without numerator bounds, which the writer leaves out,
    // reads as the default.
    ScalabilityRange denominatorOnly("<Params><Framerate><Denominator>5</Denominator></Framerate></Params>");
    EXPECT_EQ(1, denominatorOnly.getPictureRateDenom());
    // The second trip shows that the default also holds after the range has been written out and
    // read again.
    denominatorOnly.getXMLDesc(xml);
    EXPECT_EQ(1, ScalabilityRange(xml).getPictureRateDenom());
}

// Elements are found by their place in the tree. The Min inside Other must not be taken for the
// resolution minimum, and the root may have another name than Params.
TEST_F(XmlLibraryTest, ParamsReaderTakesAnyRootAndSkipsWhatDoesNotRead) {
    LogCapture log;
    ScalabilityRange range(
        "<Range><Other><Min>5</Min></Other><Size><Resolution><Min>abc</Min><Max>4000</Max></Resolution></Size>"
        "<Framerate><Numerator><Max>30</Max></Numerator></Framerate></Range>");
    // "abc" costs just its own field: the minimum keeps the default 1 while the Max beside it is
    // still taken as 4000. The missing denominator likewise stays at 1.
    EXPECT_EQ(1u, range.getResolutionMin());
    EXPECT_EQ(4000u, range.getResolutionMax());
    EXPECT_EQ(0, range.getPictureRateNumMin());
    EXPECT_EQ(30, range.getPictureRateNumMax());
    EXPECT_EQ(1, range.getPictureRateDenom());
    EXPECT_TRUE(log.contains(zt_utils::DIAG_WARNING,
                             "integerFromNode(): Could not convert content of a Node to integer value (abc)."));

    // Text that is not well formed gives a default range, and the constructor still completes.
    ScalabilityRange broken("<Params><Size>");
    EXPECT_FALSE(broken.hasResolutionRange());
    EXPECT_FALSE(broken.hasPictureRateRange());
    ScalabilityRange nothing("");
    EXPECT_FALSE(nothing.hasResolutionRange());
}

TEST_F(XmlLibraryTest, ParamsReaderRefusesHostileValues) {
    LogCapture log;
    // A zero denominator would divide every rate bound by zero.
    ScalabilityRange zero(
        "<Params><Framerate><Numerator><Min>10</Min><Max>15</Max></Numerator><Denominator>0</Denominator>"
        "</Framerate></Params>");
    EXPECT_TRUE(log.contains(zt_utils::DIAG_WARNING, "picture rate denominator 0 is not positive"));
    // The bad denominator discards the numerator bounds 10 and 15 as well. Kept with the default
    // denominator of 1, they would refuse the 50 pictures per second node that is admitted below.
    EXPECT_FALSE(zero.hasPictureRateRange());
    EXPECT_EQ(1, zero.getPictureRateDenom());
    EXPECT_TRUE(zero.contains(node(176, 144, 50, 1)));

    // Numbers past 32 bits do not read; those inside are taken as they are.
    ScalabilityRange huge(
        "<Params><Size><Resolution><Min>99999999999999999999</Min><Max>-1</Max></Resolution></Size>"
        "<Framerate><Numerator><Min>-2147483648</Min><Max>2147483647</Max></Numerator>"
        "<Denominator>2147483647</Denominator></Framerate></Params>");
    // The twenty-digit minimum does not fit 32 bits, so the field keeps its default of 1. The -1
    // does fit and becomes UINT_MAX in the unsigned field, which no larger count can exceed.
    EXPECT_EQ(1u, huge.getResolutionMin());
    EXPECT_EQ(UINT_MAX, huge.getResolutionMax());
    EXPECT_EQ(INT_MIN, huge.getPictureRateNumMin());
    // Numerator and denominator are both 2147483647, so the rate is 1. The extreme values must go
    // through the division without overflowing first.
    EXPECT_DOUBLE_EQ(1.0, huge.getMaxPictureRate());
}
