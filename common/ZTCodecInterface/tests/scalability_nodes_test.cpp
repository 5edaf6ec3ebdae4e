// Scalability nodes and the node collection: placement, queries, the top
// node, rate adaptation, equality, the NodeCollection text both ways with
// its grammar checked by xmllint and jing, and hostile texts.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ScalabilityNodes.h"
#include "jerror.h"
#include "log_capture.h"
#include "xml_check.h"
#include "scal_node.h"
#include "xml_test_support.h"

using zt_ci::ScalabilityRange;
using zt_ci::ScalNode;
using zt_ci::ScalNodesCollection;
using zt_ci::ScalSpatialLevel;
using zt_ci::ScalTemporalLevel;

namespace {

using scaltest::node;

// Takes the node by value, so the one passed in keeps its own quality. The quality set is an exact
// one, not a minimum.
ScalNode withQuality(ScalNode n, int quality) {
    n.setQuality(quality, false);
    return n;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A null version leaves the attribute out, while "" writes an empty one; the reader tests need
// both.
std::string collectionText(const std::string& body, const char* version = "1.0") {
    std::string root = version ? std::string("<NodeCollection version=\"") + version + "\">" : "<NodeCollection>";
    return root + body + "</NodeCollection>";
}

// The temporal part goes in as it stands, so a test can pass the output of temporal(),
// hand-written text or something broken. The numbers are not checked either.
std::string level(int width, int height, const std::string& temporal) {
    return "<SpatialLevel><Size><Width>" + std::to_string(width) + "</Width><Height>" + std::to_string(height) +
           "</Height></Size>" + temporal + "</SpatialLevel>";
}

// The attribute appears only for an all-intra level. Zero or negative rates are written as given,
// which the failure tests rely on.
std::string temporal(int num, int den, const std::string& nodes, bool allIntra = false) {
    return std::string("<TemporalLevel") + (allIntra ? " allintra=\"true\"" : "") + "><PictureRate><Numerator>" +
           std::to_string(num) + "</Numerator><Denominator>" + std::to_string(den) + "</Denominator></PictureRate>" +
           nodes + "</TemporalLevel>";
}

// True when xmllint and jing each refuse the document.
bool refusedByBoth(const std::string& grammar, const std::string& document, const std::string& tag) {
    // The tag names the two files, so each call needs its own tag if its files are to be kept
    // apart from another's.
    const std::string dir = ::testing::TempDir();
    const std::string rng = dir + "/" + tag + ".rng";
    const std::string xml = dir + "/" + tag + ".xml";
    // The unnamed stream is closed at the end of the statement, so the file is complete before the
    // tools read it.
    std::ofstream(rng) << grammar;
    std::ofstream(xml) << document;
    const std::string xmllint = "xmllint --noout --relaxng '" + rng + "' '" + xml + "' >/dev/null 2>&1";
    const std::string jing = "jing '" + rng + "' '" + xml + "' >/dev/null 2>&1";
    // Each tool has to end with a nonzero status. If xmllint accepts the document, the answer is
    // already false and jing is not run.
    return std::system(xmllint.c_str()) != 0 && std::system(jing.c_str()) != 0;
}

class NodesXml : public XmlLibraryTest {
protected:
    // The collection's text and grammar, both accepted by xmllint and jing.
    static ::testing::AssertionResult valid(ScalNodesCollection& c, const std::string& tag) {
        // The grammar is asked from the same collection that wrote the text, so the two are
        // checked against each other.
        std::string schema;
        c.getSchema(schema);
        return acceptedByValidators(schema, c.getXMLDesc(), tag);
    }
    static bool refused(ScalNodesCollection& c, const std::string& tag) {
        std::string schema;
        c.getSchema(schema);
        return refusedByBoth(schema, c.getXMLDesc(), tag);
    }
};

}  // namespace

// ---- nodes ----------------------------------------------------------------------

TEST(ScalNode, DefaultsAndBandwidthOrQuality) {
    ScalNode n;
    EXPECT_EQ(-1, n.getWidth());
    EXPECT_EQ(1u, n.getPixelCount());  // -1 × -1 in 32 bits
    EXPECT_EQ(-1, n.getQuality());
    EXPECT_EQ(-1, n.getAuthId());

    // Bandwidth and quality exclude each other. Setting a quality of 70 clears the SBR to 0 but
    // leaves the MBS at 8000, and setting a bandwidth afterwards puts the quality back to -1.
    n.setBandwidth(64000, true, 8000);
    n.setQuality(70, true);
    EXPECT_EQ(0u, n.getBandwidthSBR());
    EXPECT_EQ(8000u, n.getBandwidthMBS());
    EXPECT_TRUE(n.isQualityMinimum());
    n.setBandwidth(64000, true, 0);
    EXPECT_EQ(-1, n.getQuality());
    // A quality of -1 means none, so it does not push out the bandwidth that is already there.
    n.setQuality(-1, false);
    EXPECT_EQ(64000u, n.getBandwidthSBR());

    // The last argument asks for the reduced fraction: 60000/2002 divided by 2 is 30000/1001.
    n.setPictureRate(60000, 2002, true);
    int num = 0;
    int den = 0;
    EXPECT_TRUE(n.getPictureRate(num, den));
    EXPECT_EQ(30000, num);
    EXPECT_EQ(1001, den);

    EXPECT_EQ(0u, node(65536, 65536, 25, 1).getPixelCount());  // wraps, never overflows a signed product
    LogCapture log;
    // Authenticable without an id breaks the constructor's own check. That is logged, but the node
    // is still built with the flag set.
    ScalNode unnamed(352, 288, 25, 1, false, 0, false, true, -1);
    EXPECT_TRUE(log.contains(zt_utils::DIAG_ERROR, "ASSERTION FAILED (!m_bAuthenticable || iAuthId != -1)"));
    EXPECT_TRUE(unnamed.isAuthenticable());
}

TEST(ScalNode, BandwidthFromPictureSize) {
    ScalNode n = withQuality(node(352, 288, 25, 1), 50);
    // The size is in bytes for one picture: 5000 * 8 bits * 25 pictures = 1000000 bits per second.
    // As with setBandwidth, the quality is cleared.
    n.setBandwidthFromPictureSize(5000.0);
    EXPECT_EQ(1000000u, n.getBandwidthSBR());
    EXPECT_EQ(-1, n.getQuality());
    ScalNode ntsc = node(352, 240, 30000, 1001);
    // 1001 * 8 * 30000 / 1001 is exactly 240000, so the fractional rate brings no rounding error.
    ntsc.setBandwidthFromPictureSize(1001.0);
    EXPECT_EQ(240000u, ntsc.getBandwidthSBR());
    ScalNode huge = node(352, 288, INT_MAX, 1);
    // About 2.1 billion pictures of 8 billion bits each are far beyond 32 bits; the result stops
    // at the largest value and does not wrap.
    huge.setBandwidthFromPictureSize(1e9);
    EXPECT_EQ(UINT_MAX, huge.getBandwidthSBR());

    // A numerator of 0 and a denominator of 0 both count as no rate.
    for (ScalNode unspecified : {node(352, 288, 0, 1), node(352, 288, 25, 0)}) {
        try {
            unspecified.setBandwidthFromPictureSize(100.0);
            ADD_FAILURE() << "no error thrown";
        } catch (JError* e) {
            // Errors are thrown as pointers to JError. Whoever catches one has to delete it, and
            // needs the cast to reach the text and the tag.
            auto* text = dynamic_cast<JTextError*>(e);
            ASSERT_NE(nullptr, text);
            EXPECT_STREQ("Picture rate is unspecified", text->getText());
            EXPECT_EQ(100, text->getTag());
            delete e;
        }
    }
}

TEST(ScalNode, MatchingTable) {
    ScalNode sbrTarget = node(352, 288, 25, 1);
    sbrTarget.setBandwidth(1000, true, 0);
    ScalNode sbrPlain = node(352, 288, 25, 1);
    sbrPlain.setBandwidth(1000, false, 0);
    ScalNode mbs = node(352, 288, 25, 1);
    mbs.setBandwidth(1000, false, 10);
    ScalNode otherMbs = node(352, 288, 25, 1);
    otherMbs.setBandwidth(1000, false, 20);
    const struct {
        const char* what;
        // The sides are not alike: the collected node offers a rate and the query asks for one. An
        // all-intra node also serves its rate divided by a whole k, so 30 gives 10 with k = 3, but
        // 25 does not give 10 because k would be 2.5.
        ScalNode collected, query;
        bool matches;
    } cases[] = {
        {"same", node(352, 288, 25, 1), node(352, 288, 25, 1), true},
        {"wildcard query", sbrTarget, ScalNode(), true},
        {"wildcard node size", node(-1, -1, 25, 1), node(176, 144, 25, 1), true},
        {"other width", node(352, 288, 25, 1), node(176, 288, 25, 1), false},
        {"other height", node(352, 288, 25, 1), node(352, 144, 25, 1), false},
        {"equal rates as other fractions", node(352, 288, 50, 2), node(352, 288, 25, 1), true},
        {"other rate", node(352, 288, 25, 1), node(352, 288, 30, 1), false},
        {"half rate of all-intra", node(352, 288, 25, 1, true), node(352, 288, 25, 2), true},
        {"third of all-intra", node(352, 288, 30, 1, true), node(352, 288, 10, 1), true},
        {"not a fraction of all-intra", node(352, 288, 25, 1, true), node(352, 288, 10, 1), false},
        {"faster than all-intra (k = 0)", node(352, 288, 25, 1, true), node(352, 288, 50, 1), false},
        {"half rate of predicted", node(352, 288, 25, 1), node(352, 288, 25, 2), false},
        {"target flags differ", sbrTarget, sbrPlain, false},
        {"MBS only on one side", sbrPlain, mbs, true},
        {"MBS differ", mbs, otherMbs, false},
        {"quality differs", withQuality(node(352, 288, 25, 1), 50), withQuality(node(352, 288, 25, 1), 60), false},
        {"quality on one side", withQuality(node(352, 288, 25, 1), 50), node(352, 288, 25, 1), true},
        {"SNR layer does not count", node(352, 288, 25, 1, false, 3), node(352, 288, 25, 1), true},
        {"zero denominator matches nothing", node(352, 288, 25, 0, true), node(352, 288, 25, 1), false},
        {"zero query denominator", node(352, 288, 25, 1, true), node(352, 288, 25, 0), false},
        // 64-bit products: 65537 × 65537 and 3 × 43691 agree in 32 bits.
        {"unequal fractions equal modulo 2^32", node(1, 1, 65537, 3), node(1, 1, 43691, 65537), false},
        {"large unequal fractions", node(1, 1, 2147483647, 2147483646), node(1, 1, 2147483646, 2147483645), false},
        {"large all-intra fraction", node(1, 1, 2147483646, 1, true), node(1, 1, 1073741823, 1), true},
    };
    for (const auto& c : cases) EXPECT_EQ(c.matches, c.collected.matches(c.query)) << c.what;
}

TEST(ScalNode, EqualityAndReachability) {
    // Equality takes the rates by value, as 50 * 1 = 25 * 2, but the all-intra flag and the
    // quality must agree. This is stricter than matches(), where a quality on one side alone is
    // accepted.
    EXPECT_TRUE(node(352, 288, 50, 2) == node(352, 288, 25, 1));
    EXPECT_FALSE(node(352, 288, 25, 1) == node(352, 288, 25, 1, true));
    EXPECT_FALSE(node(352, 288, 25, 1) == withQuality(node(352, 288, 25, 1), 1));
    // The cross products are n * n - 1 and n * n with n = 2147483646. They differ by one in about
    // 4.6 * 10^18, which a comparison in double would lose.
    EXPECT_FALSE(node(1, 1, 2147483647, 2147483646) == node(1, 1, 2147483646, 2147483645));
    // 65537 * 65537 = 4295098369 is 2^32 + 131073, and 3 * 43691 is 131073. Cut to 32 bits, the
    // two would look equal.
    EXPECT_FALSE(node(1, 1, 65537, 3) == node(1, 1, 43691, 65537));
    // 0/0 is not every rate.
    EXPECT_FALSE(node(1, 1, 0, 0) == node(1, 1, 25, 1));
    // With a denominator of 0 both cross products are 0 and would make 25/0 equal to 50/0. Such
    // rates are equal only when the fractions are the same.
    EXPECT_TRUE(node(1, 1, 25, 0) == node(1, 1, 25, 0));
    EXPECT_FALSE(node(1, 1, 25, 0) == node(1, 1, 50, 0));

    ScalTemporalLevel intra(node(352, 288, 25, 1, true));
    ScalTemporalLevel predicted(node(352, 288, 25, 1));
    const struct {
        // Sizes of -1 leave the rate alone to decide, and a numerator of 0 asks for no certain
        // rate. From all-intra 25 the query 25/2 is reached with k = 2 and 5 with k = 5, while 10
        // would need k = 2.5. Predicted pictures cannot be left out, so there only 25 itself is
        // reached.
        ScalNode query;
        bool fromIntra, fromPredicted;
    } cases[] = {
        {node(-1, -1, 0, 1), true, true},    {node(-1, -1, 25, 1), true, true},   {node(-1, -1, 50, 2), true, true},
        {node(-1, -1, 25, 2), true, false},  {node(-1, -1, 5, 1), true, false},   {node(-1, -1, 10, 1), false, false},
        {node(-1, -1, 50, 1), false, false}, {node(-1, -1, 25, 0), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.fromIntra, c.query.isRateReachableFrom(intra))
            << c.query.getPictureRateNum() << "/" << c.query.getPictureRateDenom();
        EXPECT_EQ(c.fromPredicted, c.query.isRateReachableFrom(predicted)) << c.query.getPictureRateNum();
    }
    // A level without a valid denominator offers no rate, not even 25 to a query for 25.
    ScalTemporalLevel broken(node(352, 288, 25, 0, true));
    EXPECT_FALSE(node(-1, -1, 25, 1).isRateReachableFrom(broken));
}

// ---- levels and placement ---------------------------------------------------------

TEST(ScalLevels, PlacementGroupsBySizeThenExactRate) {
    ScalNodesCollection c;
    c.addNode(node(352, 288, 25, 1));
    c.addNode(node(352, 288, 50, 2));  // another fraction: its own level
    c.addNode(node(352, 288, 25, 1, true));
    c.addNode(node(352, 288, 25, 1, false, 1));
    c.addNode(node(352, 288, 25, 1, false, 1));  // no duplicate check
    c.addNode(node(176, 144, 25, 1));
    // Six nodes in two sizes. 352x288 has three temporal levels: 25/1, 50/2 and 25/1 all-intra,
    // since a level is found by its exact numbers and the flag, not by the value of its rate.
    ASSERT_EQ(2u, c.getSpatialLevelCount());
    EXPECT_EQ(6u, c.getNodeCount());
    const ScalSpatialLevel& cif = c.getSpatialLevels()[0];
    ASSERT_EQ(3u, cif.getTemporalLevels().size());
    // The first node and the two with SNR layer 1; the second of those is a plain duplicate and is
    // kept.
    EXPECT_EQ(3u, cif.getTemporalLevels()[0].getNodeCount());
    EXPECT_TRUE(cif.getTemporalLevels()[1].hasPictureRate(50, 2, false));
    EXPECT_TRUE(cif.getTemporalLevels()[2].isAllIntra());

    EXPECT_EQ(176, c.getSpatialLevel(176, 144).getWidth());
    EXPECT_EQ(176, c.getSpatialLevel(1, 1).getWidth());  // none of that size: the last
    // An empty collection has no last level to fall back on and gives a default one with width -1.
    EXPECT_EQ(-1, ScalNodesCollection().getSpatialLevel(352, 288).getWidth());
    LogCapture log;
    // An index past the end logs an assertion and gives an empty level, so the caller still gets
    // something it can ask.
    EXPECT_EQ(0u, c.getSpatialLevelAt(7).getNodeCount());
    EXPECT_EQ(0u, cif.getTemporalLevelAt(3).getNodeCount());
    EXPECT_TRUE(log.contains(zt_utils::DIAG_ERROR, "ASSERTION FAILED (index < m_vecSpatialLevels.size())"));

    ScalNodesCollection copies;
    // Unlike addNode(), this does not look for a level of the same size: two equal nodes make two
    // spatial levels.
    copies.addNodeCopy(node(352, 288, 25, 1));
    copies.addNodeCopy(node(352, 288, 25, 1));
    EXPECT_EQ(2u, copies.getSpatialLevelCount());
}

TEST(ScalLevels, TopLayerNode) {
    ScalNodesCollection c;
    EXPECT_EQ(nullptr, c.getTopLayerNode());
    c.addNode(node(176, 144, 50, 1, false, 4));
    c.addNode(node(352, 288, 25, 1, false, 0));
    c.addNode(node(352, 288, 25, 1, false, 2));
    c.addNode(node(352, 288, 30, 1, false, 1));
    c.addNode(node(352, 288, 30, 1, false, 2));
    c.addNode(withQuality(node(352, 288, 30, 1, false, 2), 7));  // a tie keeps the first
    c.addNode(node(288, 352, 60, 1, false, 9));                  // same count, later
    // The size is settled first, by pixel count, and then the rate and the SNR layer within that
    // size. 176x144 loses in spite of its 50 pictures and layer 4. 288x352 has the same 101376
    // pixels but comes later, so its rate of 60 is not considered.
    const ScalNode* top = c.getTopLayerNode();
    ASSERT_NE(nullptr, top);
    EXPECT_EQ(352, top->getWidth());
    EXPECT_EQ(30, top->getPictureRateNum());
    EXPECT_EQ(2, top->getSNRLayer());
    EXPECT_EQ(-1, top->getQuality());

    LogCapture log;
    ScalNodesCollection noRate;
    noRate.addNode(node(352, 288, 0, 1));
    // A rate of 0 is not enough to become the top node, so a collection that is not empty can
    // still answer null. Callers have to check for that.
    EXPECT_EQ(nullptr, noRate.getTopLayerNode());
    EXPECT_TRUE(log.contains(zt_utils::DIAG_ERROR, "ASSERTION FAILED (pTopLayerNode)"));
    EXPECT_EQ(nullptr, ScalSpatialLevel().getTopLayerNode());
}

TEST(ScalLevels, EqualityInclusionAndTopNodes) {
    ScalNodesCollection a;
    ScalNodesCollection b;
    EXPECT_FALSE(a == b);  // empty collections are never equal
    // Two empty collections agree here although operator== has just called them unequal.
    EXPECT_TRUE(a.hasSameTopNodes(b));
    a.addNode(node(352, 288, 25, 1));
    a.addNode(node(176, 144, 25, 1));
    a.addNode(node(176, 144, 25, 1, false, 1));
    EXPECT_FALSE(a.hasSameTopNodes(b));
    ScalNodesCollection copy(a);
    EXPECT_TRUE(copy == a);
    EXPECT_EQ(std::string(a.getXMLDesc()), std::string(copy.getXMLDesc()));
    b.addNode(node(176, 144, 25, 1, false, 1));
    // With this node the three in b pair up by value with the three in a. The collections still
    // differ, because 50/2 stands on a level of its own beside 25/1.
    b.addNode(node(176, 144, 50, 2));  // equal rates by value, but another level
    b.addNode(node(352, 288, 25, 1));
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a.hasSameTopNodes(b));

    ScalNodesCollection other;
    other = a;
    EXPECT_TRUE(other == a);
    // The overall bandwidth belongs to the collection's identity: the nodes are still the same,
    // but both equality and inclusion now fail.
    other.setOverallBandwidth(100, false, 0);
    EXPECT_FALSE(other == a);
    EXPECT_FALSE(a.isIncludedIn(other));  // overall SBR differs
    ScalNodesCollection part;
    part.addNode(node(176, 144, 25, 1));
    // Inclusion goes one way: the single node is found in a, but the larger collection does not
    // fit into the smaller.
    EXPECT_TRUE(part.isIncludedIn(a));
    EXPECT_FALSE(a.isIncludedIn(part));
}

TEST(ScalLevels, ContainsAndFindNode) {
    ScalNodesCollection c;
    c.addNode(node(352, 288, 25, 1, true));
    c.addNode(withQuality(node(176, 144, 25, 1), 60));
    EXPECT_TRUE(c.contains(ScalNode()));
    EXPECT_TRUE(c.contains(node(-1, 144, 0, 1)));               // a width of -1 makes the size a wildcard
    const ScalNode* found = c.findNode(node(352, 288, 25, 2));  // 12.5 from the all-intra 25
    ASSERT_NE(nullptr, found);
    // The result points at the stored node and not at a copy, so it should not be kept across
    // changes to the collection.
    EXPECT_EQ(&c.getSpatialLevels()[0].getTemporalLevels()[0].getNodes()[0], found);
    // This level holds predicted pictures, so half of its rate cannot be had, unlike the 25/2
    // found above.
    EXPECT_FALSE(c.contains(node(176, 144, 25, 2)));
    EXPECT_FALSE(c.contains(withQuality(node(176, 144, 25, 1), 61)));
    EXPECT_TRUE(c.contains(withQuality(node(176, 144, 25, 1), 60)));
    EXPECT_EQ(nullptr, c.findNode(node(720, 576, 25, 1)));
}

TEST(ScalLevels, AdaptToRange) {
    ScalabilityRange tenToFifteen;
    // The bounds are two numerators over one common denominator, here 10/1 to 15/1.
    tenToFifteen.setPictureRateBounds(10, 15, 1);
    ScalTemporalLevel intra(node(352, 288, 25, 1, true));
    intra.addNode(node(352, 288, 25, 1, true, 1));
    // Tries the rate divided by k = 1, 2 and so on: 25 is too fast, 25/2 = 12.5 lies inside, so
    // the level becomes 25/2.
    ASSERT_TRUE(intra.adaptToRange(tenToFifteen));
    int num = 0;
    int den = 0;
    EXPECT_TRUE(intra.getPictureRate(num, den));
    EXPECT_EQ(25, num);
    EXPECT_EQ(2, den);
    // The new rate has to reach the nodes as well as the level, while their size stays as it was.
    for (const ScalNode& n : intra.getNodes())
        EXPECT_TRUE(n.hasSameSize(node(352, 288, 0, 1)) && n.getPictureRateDenom() == 2);

    ScalTemporalLevel predicted(node(352, 288, 25, 1));
    // Without all-intra the only choice is k = 1, and 25 is above the range.
    EXPECT_FALSE(predicted.adaptToRange(tenToFifteen));

    ScalabilityRange noMaximum;
    // A maximum of 0 below a minimum of 10 leaves no rate that fits, so even the all-intra level
    // is refused. A range with no bounds set, used two checks further down, accepts the level as
    // it is.
    noMaximum.setPictureRateBounds(10, 0, 1);
    ScalTemporalLevel intra2(node(352, 288, 25, 1, true));
    EXPECT_FALSE(intra2.adaptToRange(noMaximum));
    EXPECT_FALSE(predicted.adaptToRange(noMaximum));
    EXPECT_TRUE(predicted.adaptToRange(ScalabilityRange()));

    // Inside already: k = 1, the rate is only reduced.
    ScalabilityRange wide;
    wide.setPictureRateBounds(1, 100, 1);
    ScalTemporalLevel fifty(node(352, 288, 50, 2, true));
    ASSERT_TRUE(fifty.adaptToRange(wide));
    EXPECT_TRUE(fifty.hasPictureRate(25, 1, true));

    // Table of all-intra levels: rate, range, expected rate (0 = refused).
    const struct {
        // The smallest k that enters the range wins. For 30 and 7 to 8 it is k = 4, giving 30/4 =
        // 15/2. For 30000/1001 and at most 12, k = 2 gives 14.99 and k = 3 gives 10000/1001. The
        // row 2375 to 2625 over 100 means 23.75 to 26.25, so 25 stays.
        int num, den, min, max, rangeDen, outNum, outDen;
    } cases[] = {
        {30, 1, 10, 10, 1, 10, 1},
        {30, 1, 7, 8, 1, 15, 2},
        {30, 1, 11, 12, 1, 0, 0},  // 10 is too slow, 15 too fast
        {30000, 1001, 1, 12, 1, 10000, 1001},
        {25, 1, 26, 30, 1, 0, 0},
        {1, 1, 0, 1, 4, 0, 0},  // k = 4 would fit, but k stops at 2r + 1 = 3
        {25, 1, 2375, 2625, 100, 25, 1},
        {0, 1, 0, 10, 1, 0, 1},
    };
    for (const auto& c : cases) {
        ScalabilityRange range;
        range.setPictureRateBounds(c.min, c.max, c.rangeDen);
        ScalTemporalLevel t(node(1, 1, c.num, c.den, true));
        bool ok = t.adaptToRange(range);
        // The expected denominator and not the numerator marks a refusal, because the last row is
        // accepted with a rate of 0/1.
        EXPECT_EQ(c.outDen != 0, ok) << c.num << "/" << c.den;
        if (ok) {
            t.getPictureRate(num, den);
            EXPECT_EQ(c.outNum, num) << c.num << "/" << c.den;
            EXPECT_EQ(c.outDen, den) << c.num << "/" << c.den;
        }
    }
}

TEST(ScalLevels, AdaptToRangeIsBoundedForHugeRates) {
    // Counting k up to 2r + 1 would take billions of steps for each of these.
    const auto start = std::chrono::steady_clock::now();
    ScalabilityRange one;
    one.setPictureRateBounds(1, 1, 1);
    ScalTemporalLevel toOne(node(1, 1, INT_MAX, 1, true));
    // Needs k = 2147483647, the only divisor that gives exactly 1/1, so k has to be computed and
    // not counted up to.
    ASSERT_TRUE(toOne.adaptToRange(one));
    EXPECT_TRUE(toOne.hasPictureRate(1, 1, true));

    // k = 306783379 fits, but 7k needs more than 32 bits and 2^31 - 1 is
    // prime: no fraction of ours carries the rate.
    ScalabilityRange upToOne;
    upToOne.setPictureRateBounds(0, 1, 1);
    ScalTemporalLevel sevenths(node(1, 1, INT_MAX, 7, true));
    // 2147483647 / 7 is a little above 306783378, so that k is one too small and the next must do.
    // But 7 * 306783379 = 2147483653 is past the largest int, 2147483647.
    EXPECT_FALSE(sevenths.adaptToRange(upToOne));
    // A refused change leaves the level's rate as it was.
    EXPECT_TRUE(sevenths.hasPictureRate(INT_MAX, 7, true));

    ScalabilityRange tiny;
    // Reaching 3/2147483647 from 2147483647 takes a k of about 1.5 * 10^18, far above the limit of
    // 2r + 1, which is about 4.3 * 10^9.
    tiny.setPictureRateBounds(2, 3, INT_MAX);  // far below one picture per second
    ScalTemporalLevel fast(node(1, 1, INT_MAX, 1, true));
    EXPECT_FALSE(fast.adaptToRange(tiny));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(ScalLevels, NodesInRange) {
    ScalNodesCollection supported;
    supported.addNode(node(352, 288, 25, 1, true));
    supported.addNode(node(352, 288, 50, 1));
    supported.addNode(node(176, 144, 25, 1, true));
    supported.addNode(node(720, 576, 25, 1));
    const std::string before = supported.getXMLDesc();

    ScalabilityRange range;
    // The bounds are pixel counts. 352 * 288 = 101376 lies inside, 176 * 144 = 25344 is too small
    // and 720 * 576 = 414720 too large.
    range.setResolutionBounds(76800, 110592);
    // Of the two levels left, the all-intra 25 can be halved to 12.5. The predicted 50 cannot be
    // changed and drops out.
    range.setPictureRateBounds(10, 15, 1);
    ScalNodesCollection out;
    // The result starts out with a bandwidth and a node of its own, to show what the call
    // replaces: the old node goes, the overall bandwidth stays.
    out.setOverallBandwidth(5000, true, 0);
    out.addNode(node(1, 1, 1, 1));
    supported.getNodesInRange(range, out);
    ASSERT_EQ(1u, out.getNodeCount());
    const ScalNode* only = out.getTopLayerNode();
    ASSERT_NE(nullptr, only);
    EXPECT_EQ(352, only->getWidth());
    EXPECT_EQ(25, only->getPictureRateNum());
    EXPECT_EQ(2, only->getPictureRateDenom());
    EXPECT_EQ(5000u, out.getOverallBandwidthSBR());
    // The rate was adapted in the result alone; the text of the source is the same as before.
    EXPECT_EQ(before, supported.getXMLDesc());

    ScalabilityRange none;
    // No picture has 2 or 3 pixels here, so the result is emptied again. Its text is then empty
    // too, although the overall bandwidth was set.
    none.setResolutionBounds(2, 3);
    supported.getNodesInRange(none, out);
    EXPECT_EQ(0u, out.getNodeCount());
    EXPECT_STREQ("", out.getXMLDesc());
}

// ---- the NodeCollection text --------------------------------------------------------

TEST_F(NodesXml, EmptyThenOneNodeWrittenAndValidated) {
    ScalNodesCollection c;
    EXPECT_STREQ("", c.getXMLDesc());
    std::string schema;
    c.getSchema(schema);
    EXPECT_TRUE(has(schema, "<element name=\"NodeCollection\">"));
    // The collection itself writes no text when it is empty, yet the grammar accepts a root
    // element without levels.
    EXPECT_TRUE(acceptedByValidators(schema, collectionText(""), "nodes-empty"));

    c.addNode(withQuality(node(352, 288, 25, 1), 80));
    const std::string xml = c.getXMLDesc();
    EXPECT_EQ(0u, xml.find("<?xml version=\"1.0\"?>\n<NodeCollection version=\"1.0\">"));
    EXPECT_TRUE(has(xml, "<Width>352</Width>"));
    EXPECT_TRUE(has(xml, "<SNRLayer>0</SNRLayer>"));
    EXPECT_TRUE(has(xml, "<QualityFactor>80</QualityFactor>"));
    // A node carries a quality or a bandwidth, so the text with the quality has no bandwidth
    // element at all.
    EXPECT_FALSE(has(xml, "Bandwidth"));
    EXPECT_TRUE(valid(c, "nodes-one"));
}

TEST_F(NodesXml, EveryPartWrittenAndReadBack) {
    ScalNodesCollection c;
    ScalNode target = node(352, 288, 25, 1, false, 1);
    // The nodes cover the forms a node can take in the text: target bandwidth with a buffer size,
    // bandwidth alone, neither bandwidth nor quality, a minimum quality, and an authentication id.
    target.setBandwidth(1000000, true, 65536);
    c.addNode(target);
    ScalNode sbrOnly = node(352, 288, 25, 1, false, 2);
    sbrOnly.setBandwidth(2000000, false, 0);
    c.addNode(sbrOnly);
    c.addNode(node(352, 288, 25, 2, true));  // SNRLayer only
    ScalNode minimum = node(176, 144, 25, 1);
    minimum.setQuality(40, true);
    c.addNode(minimum);
    c.addNode(ScalNode(176, 144, 25, 1, false, 0, false, true, 7));
    const std::string xml = c.getXMLDesc();
    EXPECT_TRUE(has(xml, "<Bandwidth istarget=\"true\">"));
    EXPECT_TRUE(has(xml, "<Bandwidth_MBS>65536</Bandwidth_MBS>"));
    EXPECT_TRUE(has(xml, "<TemporalLevel allintra=\"true\">"));
    EXPECT_TRUE(has(xml, "<Quality isminimum=\"true\">"));
    EXPECT_TRUE(has(xml, "<Node authenticable=\"true\" authid=\"7\">"));
    EXPECT_TRUE(valid(c, "nodes-all"));

    ScalNodesCollection back(xml);
    ASSERT_EQ(5u, back.getNodeCount());
    // The level order is kept on reading: index 0 is 25/1 with the two bandwidth nodes, index 1
    // the all-intra 25/2.
    const auto& cif = back.getSpatialLevels()[0].getTemporalLevels();
    EXPECT_TRUE(cif[0].getNodes()[0] == target);
    EXPECT_TRUE(cif[0].getNodes()[1] == sbrOnly);
    EXPECT_TRUE(cif[1].getNodes()[0] == node(352, 288, 25, 2, true));
    // The reader leaves out is-minimum and the authentication fields.
    const auto& qcif = back.getSpatialLevels()[1].getTemporalLevels()[0].getNodes();
    EXPECT_EQ(40, qcif[0].getQuality());
    EXPECT_FALSE(qcif[0].isQualityMinimum());
    EXPECT_FALSE(qcif[1].isAuthenticable());
    EXPECT_EQ(-1, qcif[1].getAuthId());
    // What the reader dropped cannot come back when the collection is written again, so a second
    // round trip loses these fields for good. The shorter text is still valid.
    EXPECT_FALSE(has(back.getXMLDesc(), "isminimum"));
    EXPECT_FALSE(has(back.getXMLDesc(), "authid"));
    EXPECT_TRUE(valid(back, "nodes-back"));
}

TEST_F(NodesXml, OverallBandwidthClearsQualitiesAndFollowsTheLevels) {
    ScalNodesCollection c;
    c.addNode(withQuality(node(352, 288, 25, 1), 80));
    c.addNode(withQuality(node(176, 144, 25, 1), 60));
    // An overall bandwidth and node qualities exclude each other, as they do within one node, so
    // this sets the quality of every node to -1.
    c.setOverallBandwidth(3000000, true, 0);
    EXPECT_EQ(-1, c.getTopLayerNode()->getQuality());
    const std::string xml = c.getXMLDesc();
    EXPECT_FALSE(has(xml, "Quality"));
    // The grammar wants the overall bandwidth after the last spatial level.
    EXPECT_LT(xml.rfind("</SpatialLevel>"), xml.find("<OverallBandwidth istarget=\"true\">"));
    EXPECT_TRUE(valid(c, "nodes-overall"));

    c.setOverallBandwidth(3000000, false, 4000);
    ScalNodesCollection back(c.getXMLDesc());
    EXPECT_EQ(3000000u, back.getOverallBandwidthSBR());
    EXPECT_EQ(4000u, back.getOverallBandwidthMBS());
    EXPECT_FALSE(back.isOverallBandwidthTarget());
    // SBR, MBS and the target flag are part of the comparison, so equality shows that all three
    // came through the text.
    EXPECT_TRUE(back == c);
}

// The writer has no form for a buffer size or target flag without an SBR:
// the reader takes none then, so that the text written reads back the same.
TEST_F(NodesXml, BandwidthWithoutSbrCarriesNothing) {
    // A plain zero, and a text that does not start with a digit and so reads as 0; both mean that
    // there is no SBR.
    for (const char* sbr : {"0", "x1000000"}) {
        const std::string text = std::string(
                                     "<NodeCollection version=\"1.0\"><SpatialLevel><Size><Width>352</Width>"
                                     "<Height>288</Height></Size><TemporalLevel><PictureRate><Numerator>25</Numerator>"
                                     "<Denominator>1</Denominator></PictureRate><Node><SNRLayer>1</SNRLayer>"
                                     "<Bandwidth istarget=\"true\"><Bandwidth_SBR>") +
                                 sbr +
                                 "</Bandwidth_SBR><Bandwidth_MBS>65536</Bandwidth_MBS></Bandwidth></Node>"
                                 "</TemporalLevel></SpatialLevel><OverallBandwidth istarget=\"true\"><Bandwidth_SBR>" +
                                 sbr +
                                 "</Bandwidth_SBR><Bandwidth_MBS>4000</Bandwidth_MBS></OverallBandwidth>"
                                 "</NodeCollection>";
        ScalNodesCollection c(text);
        ASSERT_EQ(1u, c.getNodeCount()) << sbr;
        const ScalNode& n = *c.getTopLayerNode();
        EXPECT_EQ(0u, n.getBandwidthSBR()) << sbr;
        EXPECT_EQ(0u, n.getBandwidthMBS()) << sbr;
        EXPECT_FALSE(n.isBandwidthTarget()) << sbr;
        EXPECT_EQ(0u, c.getOverallBandwidthMBS()) << sbr;
        EXPECT_FALSE(c.isOverallBandwidthTarget()) << sbr;
        // Had the reader kept the buffer size or the flag, the writer would drop them and this
        // second collection would differ from the first.
        ScalNodesCollection back(c.getXMLDesc());
        EXPECT_TRUE(back == c) << sbr;
    }
}

TEST_F(NodesXml, TextsOutsideTheGrammarAreKeptAndRefusedByBothValidators) {
    LogCapture log;
    ScalNodesCollection c;
    c.addNode(ScalNode(352, 288, 25, 1, false, 1, true, false, -1));  // truncatable: not in the grammar
    // A failed validation gives a warning and no more: the node stays in the collection and its
    // text can still be read.
    EXPECT_TRUE(log.contains(zt_utils::DIAG_WARNING, "validate(): Validation error"));
    const std::string xml = c.getXMLDesc();
    EXPECT_TRUE(has(xml, "<SNRLayer truncatable=\"true\">1</SNRLayer>"));
    EXPECT_TRUE(refused(c, "nodes-truncatable"));
    ScalNodesCollection back(xml);
    EXPECT_EQ(1u, back.getNodeCount());
    // The reader takes the layer number but not the flag, so the node comes back as one the
    // grammar accepts.
    EXPECT_FALSE(back.getTopLayerNode()->isTruncatable());

    ScalNodesCollection wildcard;
    // A size of -1 serves as a wildcard in queries. It can be held and written, but the grammar
    // refuses it.
    wildcard.addNode(node(-1, -1, 0, 1));
    EXPECT_TRUE(has(wildcard.getXMLDesc(), "<Width>-1</Width>"));
    EXPECT_TRUE(refused(wildcard, "nodes-wildcard"));
}

TEST_F(NodesXml, SetTemporalLevelRateAndQuality) {
    ScalNodesCollection c;
    c.addNode(node(352, 288, 25, 1, false, 0));
    const std::string before = c.getXMLDesc();
    // There is one spatial level with one temporal level, so index 1 in either place is out of
    // range. The call then returns false and leaves the text alone.
    EXPECT_FALSE(c.setTemporalLevelRate(1, 0, 30, 1));
    EXPECT_EQ(before, c.getXMLDesc());
    EXPECT_FALSE(c.setTemporalLevelRate(0, 1, 30, 1));
    // The rate is reduced before it is stored, 60/2 to 30/1, and the text is written anew.
    EXPECT_TRUE(c.setTemporalLevelRate(0, 0, 60, 2));
    EXPECT_TRUE(has(c.getXMLDesc(), "<Numerator>30</Numerator>"));
    // The level's nodes keep their own rate.
    EXPECT_EQ(25, c.getSpatialLevels()[0].getTemporalLevels()[0].getNodes()[0].getPictureRateNum());
    // Sets the quality of the nodes in the collection and brings the text up to date.
    c.setQuality(55);
    EXPECT_TRUE(has(c.getXMLDesc(), "<QualityFactor>55</QualityFactor>"));
    c.clear();
    EXPECT_STREQ("", c.getXMLDesc());
    EXPECT_EQ(0u, c.getNodeCount());
}

TEST_F(NodesXml, ReaderVersionsAndDefaults) {
    // The first node is empty and shows the defaults. The second has both a quality and a
    // bandwidth, of which only one can be kept.
    const std::string body =
        level(352, 288,
              temporal(25, 1,
                       "<Node/><Node><SNRLayer>2</SNRLayer><Quality><QualityFactor>70</QualityFactor></Quality>"
                       "<Bandwidth><Bandwidth_SBR>5000</Bandwidth_SBR></Bandwidth></Node>"));
    // A missing or empty version is taken as readable, and so is any minor number after the major
    // number 1.
    for (const char* version : {static_cast<const char*>(nullptr), "1.0", "1", "1.7", ""}) {
        ScalNodesCollection c(collectionText(body, version));
        ASSERT_EQ(2u, c.getNodeCount()) << (version ? version : "(none)");
        const auto& nodes = c.getSpatialLevels()[0].getTemporalLevels()[0].getNodes();
        EXPECT_EQ(0, nodes[0].getSNRLayer());
        EXPECT_EQ(-1, nodes[0].getQuality());
        EXPECT_EQ(2, nodes[1].getSNRLayer());
        EXPECT_EQ(70, nodes[1].getQuality());  // quality wins over bandwidth
        EXPECT_EQ(0u, nodes[1].getBandwidthSBR());
    }

    // Another major version throws; nothing is read.
    const char* const kUnreadable = "ScalNodesCollection::updateNodeVector(): file API_VERSION cannot be read\n";
    // Checks the text and the tag, then deletes the error, so each catch block hands its error
    // over and must not use it again.
    auto expectUnreadable = [&](JError* e, const char* version) {
        auto* text = dynamic_cast<JTextError*>(e);
        ASSERT_NE(nullptr, text) << version;
        EXPECT_STREQ(kUnreadable, text->getText()) << version;
        EXPECT_EQ(100, text->getTag()) << version;
        delete e;
    };
    // The major number decides: 2 and 0 are refused, ".5" and "abc" have none that could be 1, and
    // 99999999999 does not fit into an int.
    for (const char* version : {"2.0", "0.9", ".5", "abc", "99999999999.1"}) {
        LogCapture log;
        ScalNodesCollection c;
        try {
            // A wrong version is thrown, unlike the faults in the contents tested further down,
            // where setXMLDesc returns false.
            c.setXMLDesc(collectionText(body, version));
            ADD_FAILURE() << "no error thrown for " << version;
        } catch (JError* e) {
            expectUnreadable(e, version);
        }
        EXPECT_EQ(0u, c.getNodeCount()) << version;
        EXPECT_TRUE(log.contains(zt_utils::DIAG_DEBUG, "incompatible with 1.0)"));
    }
    LogCapture log;
    try {
        // The same error leaves the constructor, so no collection exists afterwards.
        ScalNodesCollection two(collectionText(body, "2.3"));
        ADD_FAILURE() << "no error thrown by the constructor";
    } catch (JError* e) {
        expectUnreadable(e, "2.3");
    }
    EXPECT_TRUE(log.contains(zt_utils::DIAG_DEBUG, "updateNodeVector(): (2.3 incompatible with 1.0)"));
}

TEST_F(NodesXml, ReaderFailuresKeepWhatWasRead) {
    const std::string good = level(352, 288, temporal(25, 1, "<Node/>"));
    const struct {
        std::string body;
        const char* message;
        // How many nodes are held after the failure. The good level comes first in all cases but
        // one, so it is kept; in the first case the faulty bandwidth stands before it and nothing
        // is held.
        unsigned nodesRead;
    } cases[] = {
        {"<OverallBandwidth><Bandwidth_MBS>5</Bandwidth_MBS></OverallBandwidth>" + good,
         "updateNodeVector(): FALSE: OverallBandwidth: No Bandwidth_SBR given !", 0},
        {good + "<SpatialLevel/>", "updateNodeVector(): FALSE: SpatialLevel: No Size given !", 1},
        {good + "<SpatialLevel><Size><Height>5</Height></Size></SpatialLevel>",
         "updateNodeVector(): FALSE: SpatialLevel: no Width given !", 1},
        {good + "<SpatialLevel><Size><Width>5</Width></Size></SpatialLevel>",
         "updateNodeVector(): FALSE: SpatialLevel: no Height given !", 1},
        {good + level(176, 144, "<TemporalLevel><Node/></TemporalLevel>"),
         "updateNodeVector(): FALSE: No Picturerate given !", 1},
        {good + level(176, 144, "<TemporalLevel><PictureRate/></TemporalLevel>"),
         "updateNodeVector(): FALSE: No PPS Configuration given !", 1},
        {good + level(176, 144, temporal(25, 0, "<Node/>")),
         "updateNodeVector(): FALSE: PictureRate: Denominator below 1 !", 1},
        {good + level(176, 144, temporal(25, -3, "<Node/>")),
         "updateNodeVector(): FALSE: PictureRate: Denominator below 1 !", 1},
    };
    for (const auto& c : cases) {
        LogCapture log;
        ScalNodesCollection collection;
        // The failure is told by the return value and a warning; nothing is thrown.
        EXPECT_FALSE(collection.setXMLDesc(collectionText(c.body))) << c.message;
        EXPECT_TRUE(log.contains(zt_utils::DIAG_WARNING, c.message)) << c.message;
        // The text describes what was read before the failure.
        EXPECT_EQ(c.nodesRead, collection.getNodeCount()) << c.message;
        // The text follows the nodes: it names the good level when that was read and is without it
        // otherwise.
        EXPECT_EQ(c.nodesRead != 0, has(collection.getXMLDesc(), "<Width>352</Width>")) << c.message;
    }

    LogCapture log;
    // Text that is not well-formed does not make the constructor throw. It logs two warnings and
    // leaves an empty collection, so a caller has to look at the node count.
    ScalNodesCollection broken("<NodeCollection><SpatialLevel>");
    EXPECT_TRUE(log.contains(zt_utils::DIAG_WARNING,
                             "ScalNodesCollection(szXMLNodeDesc): Syntax Error in Node configuration given !"));
    EXPECT_TRUE(log.contains(zt_utils::DIAG_WARNING, "updateNodeVector(): FALSE: Invalid configuration !"));
    EXPECT_EQ(0u, broken.getNodeCount());
    EXPECT_STREQ("", broken.getXMLDesc());

    // Missing required contents take their neutral values; levels without
    // nodes add nothing.
    ScalNodesCollection sparse(
        collectionText(level(352, 288,
                             "<TemporalLevel><PictureRate><Numerator>30</Numerator></PictureRate>"
                             "<Node><Quality/></Node><Node><Bandwidth istarget=\"true\"/></Node></TemporalLevel>") +
                       level(176, 144, temporal(25, 1, ""))));
    ASSERT_EQ(2u, sparse.getNodeCount());
    const auto& nodes = sparse.getSpatialLevels()[0].getTemporalLevels()[0].getNodes();
    // A missing denominator becomes 1, so the rate is 30/1. An explicit denominator of 0, by
    // contrast, is a failure in the table above.
    EXPECT_EQ(1, nodes[0].getPictureRateDenom());
    EXPECT_EQ(-1, nodes[0].getQuality());
    EXPECT_EQ(0u, nodes[1].getBandwidthSBR());
    EXPECT_FALSE(nodes[1].isBandwidthTarget());  // no SBR, no bandwidth: the text could not say it
    // The 176x144 level had a rate but no nodes, so it does not appear.
    EXPECT_EQ(1u, sparse.getSpatialLevelCount());
}

TEST_F(NodesXml, SetXMLDescAddsToWhatIsHeld) {
    ScalNodesCollection c;
    c.addNode(node(176, 144, 25, 1));
    ScalNodesCollection other;
    other.addNode(node(352, 288, 25, 1));
    // Reading adds to the nodes already held. A caller who wants to replace them has to call
    // clear() first.
    EXPECT_TRUE(c.setXMLDesc(other.getXMLDesc()));
    EXPECT_EQ(2u, c.getNodeCount());
    EXPECT_TRUE(valid(c, "nodes-added"));
}

// ---- hostile texts ---------------------------------------------------------------

TEST_F(NodesXml, EntitiesXIncludeAndTheNetworkAreNeverFollowed) {
    const std::string dir = ::testing::TempDir();
    const std::string secret = dir + "/scal_secret.txt";
    // These digits occur nowhere else in the document, so finding them in the collection's text
    // would prove that the file was read through the entity.
    std::ofstream(secret) << "4242";
    const std::string included = dir + "/scal_included.xml";
    // A complete, well-formed level. If the include were followed, the collection would hold a
    // node and the count of 0 below would fail.
    std::ofstream(included) << level(4242, 4242, temporal(25, 1, "<Node/>"));

    const std::string external =
        "<!DOCTYPE NodeCollection [<!ENTITY secret SYSTEM \"file://" + secret + "\">]>" +
        collectionText(level(352, 288, temporal(25, 1, "<Node><SNRLayer>&secret;</SNRLayer></Node>")));
    ScalNodesCollection fromEntity(external);
    EXPECT_FALSE(has(fromEntity.getXMLDesc(), "4242"));

    const std::string xinclude =
        "<NodeCollection xmlns:xi=\"http://www.w3.org/2001/XInclude\"><xi:include href=\"file://" + included +
        "\"/></NodeCollection>";
    ScalNodesCollection fromInclude(xinclude);
    EXPECT_EQ(0u, fromInclude.getNodeCount());

    const std::string network = "<!DOCTYPE NodeCollection SYSTEM \"http://127.0.0.1:9/nodes.dtd\">" +
                                collectionText(level(352, 288, temporal(25, 1, "<Node/>")));
    ScalNodesCollection fromNetwork(network);
    // The external grammar is not fetched, and its absence does not spoil the document: the node
    // is read as usual.
    EXPECT_EQ(1u, fromNetwork.getNodeCount());

    // Exponential entity expansion (10^10 copies) is refused before it grows.
    std::string laughs = "<!DOCTYPE NodeCollection [<!ENTITY a \"1234567890\">";
    // Each of the ten entities b to k names the one before it ten times, so k stands for 10^10
    // copies of a's ten characters.
    for (char e = 'b'; e <= 'k'; ++e) {
        laughs += std::string("<!ENTITY ") + e + " \"";
        // The subtraction gives an int, which has to be turned back into a character to name the
        // previous entity.
        for (int i = 0; i < 10; ++i) laughs += std::string("&") + static_cast<char>(e - 1) + ";";
        laughs += "\">";
    }
    laughs += "]>" + collectionText(level(352, 288, temporal(25, 1, "<Node><SNRLayer>&k;</SNRLayer></Node>")));
    const auto start = std::chrono::steady_clock::now();
    ScalNodesCollection fromLaughs(laughs);
    // Refusing the whole text and reading the node without its layer would both do; what counts is
    // that it ends quickly.
    EXPECT_LE(fromLaughs.getNodeCount(), 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // The folder belongs to the whole test run, so the two files are removed by hand.
    std::remove(secret.c_str());
    std::remove(included.c_str());
}

TEST_F(NodesXml, DeepNestingAndHugeNumbers) {
    std::string deep;
    for (int i = 0; i < 5000; ++i) deep += "<a>";
    for (int i = 0; i < 5000; ++i) deep += "</a>";
    // Nesting 5000 deep makes the parser give up the whole text, so even the node around it is
    // lost.
    ScalNodesCollection tooDeep(collectionText(level(352, 288, temporal(25, 1, "<Node>" + deep + "</Node>"))));
    EXPECT_EQ(0u, tooDeep.getNodeCount());

    std::string nested;
    for (int i = 0; i < 100; ++i) nested += "<a>";
    for (int i = 0; i < 100; ++i) nested += "</a>";
    // At a depth of 100 the unknown elements are just passed over, and the node that holds them
    // counts.
    ScalNodesCollection ignored(collectionText(level(352, 288, temporal(25, 1, "<Node>" + nested + "</Node>"))));
    EXPECT_EQ(1u, ignored.getNodeCount());

    ScalNodesCollection huge(
        collectionText(level(2147483647, 2147483647,
                             temporal(2147483647, 1, "<Node><SNRLayer>99999999999999999999</SNRLayer></Node>", true)) +
                       level(65536, 65536, temporal(-5, 1, "<Node/>"))));
    ASSERT_EQ(2u, huge.getNodeCount());
    // 2147483647 squared is 2^62 - 2^32 + 1, which leaves 1 in 32 bits; 65536 squared is 2^32 and
    // leaves 0.
    EXPECT_EQ(1u, huge.getSpatialLevels()[0].getPixelCount());
    EXPECT_EQ(0u, huge.getSpatialLevels()[1].getPixelCount());
    // A number too large for an int is read as 0 and not cut to the largest value.
    EXPECT_EQ(0, huge.getSpatialLevels()[0].getTemporalLevels()[0].getNodes()[0].getSNRLayer());

    const auto start = std::chrono::steady_clock::now();
    ScalabilityRange range;
    range.setPictureRateBounds(10, 15, 1);
    ScalNodesCollection out;
    // 2147483647 / 15 is about 143165576.5, so k = 143165577 is the first to bring the rate to 15
    // or below. The other level, with a rate of -5, does not fit.
    huge.getNodesInRange(range, out);
    ASSERT_EQ(1u, out.getNodeCount());  // the all-intra level divided by k = 143165577
    EXPECT_EQ(143165577, out.getTopLayerNode()->getPictureRateDenom());
    // The all-intra rate divided by k = 2147483646 is exactly this fraction. The next query would
    // need a k that is not a whole number, so it finds nothing.
    EXPECT_TRUE(huge.contains(node(-1, -1, 2147483647, 2147483646)));
    EXPECT_FALSE(huge.contains(node(-1, -1, 2147483646, 2147483647)));
    // Covers the search for k and both lookups, which would take far longer if they counted k up
    // step by step.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}
