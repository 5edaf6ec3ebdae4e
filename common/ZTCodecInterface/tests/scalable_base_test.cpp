// Node negotiation of the scalable base, driven through a scalability
// extractor's table as a host drives it, with NodeCollection and Params
// texts made by the scalability classes.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "ScalabilityNodes.h"
#include "ScalabilityRange.h"
#include "tests/support/jlog_capture.h"

using zt_test::JLogCapture;
#include "private_registry.h"
#include "recording_kinds.h"
#include "scal_node.h"
#include "xml_test_support.h"

using zt_ci::ScalabilityRange;
using zt_ci::ScalNode;
using zt_ci::ScalNodesCollection;

namespace {

using S = ZTCIScalabilityExtractorFunctions;

using scaltest::node;

// The text comes from the same class that the extractor's reader is built on, so layout and
// version attribute match what it expects. One test below edits that version attribute in place
// and depends on its exact spelling.
std::string nodesText(std::initializer_list<ScalNode> nodes) {
    ScalNodesCollection c;
    for (const ScalNode& n : nodes) c.addNode(n);
    return c.getXMLDesc();
}

// A null or empty answer counts as 0 nodes, so an entry that delivered nothing fails a count check
// and does not crash the test.
unsigned nodeCount(const char* text) {
    ScalNodesCollection c;
    if (text && *text) c.setXMLDesc(text);
    return c.getNodeCount();
}

// Holds one extractor per test behind a raw pointer. make() must be called at most once in a test,
// since a second call would overwrite the pointer and the first extractor would never be released.
class ScalableBase : public XmlLibraryTest {
protected:
    void TearDown() override {
        // The extractor goes first, while the XML library set-up of the base fixture is still in
        // place, and the base class is torn down after it.
        if (m_poExtractor) release();
        XmlLibraryTest::TearDown();
    }

    // A set-up extractor of a 352 x 288 input at the given rate, supporting
    // the given nodes.
    RecScalExtractor& make(unsigned num, unsigned den, std::initializer_list<ScalNode> supported) {
        // This new has no matching delete here: the instance is given up through release() in its
        // function table, as a host would do it.
        m_poExtractor = new RecScalExtractor;
        m_poExtractor->setName("scal");
        // The ready state is needed because the node entries refuse to work before set-up. Tests
        // of the refusals change the state afterwards.
        m_poExtractor->describe(352, 288, num, den, ZTCI_ST_READY);
        for (const ScalNode& n : supported) m_poExtractor->supportedNodes().addNode(n);
        return *m_poExtractor;
    }
    ZTCIInstance* p() { return m_poExtractor->getInstance(); }
    // The instance stores its table without the specific type, so this cast is right just for a
    // scalability extractor.
    const S* t() { return static_cast<const S*>(p()->psFunctions); }
    int setNodes(const std::string& text) { return t()->setNodes(p(), text.c_str()); }
    // Returns a copy, so a test can keep an earlier answer and compare it after further calls on
    // the instance. A null text shows up as "(null)" and stays distinct from an empty one.
    std::string nodesSet() {
        const char* text = nullptr;
        EXPECT_EQ(t()->getNodesSet(p(), &text), ZTCI_RET_OK);
        return text ? text : "(null)";
    }
    // The pointer is cleared so that TearDown() does not release the instance twice. If the call
    // fails, the assertion leaves this function early and the pointer stays set.
    void release() {
        ASSERT_EQ(p()->psCommon->release(p()), ZTCI_RET_OK);
        m_poExtractor = nullptr;
    }

    RecScalExtractor* m_poExtractor = nullptr;
};

// A null and an empty range text both ask for the whole list. A Params text filters it with the
// range rules, here to the two nodes of 176 x 144, whose rates differ.
TEST_F(ScalableBase, SupportedNodesWholeOrWithinARange) {
    RecScalExtractor& x = make(25, 1, {node(352, 288, 25, 1), node(176, 144, 25, 1), node(176, 144, 25, 2)});
    const char* text = nullptr;
    ASSERT_EQ(t()->getNodesSupported(p(), nullptr, &text), ZTCI_RET_OK);
    EXPECT_EQ(nodeCount(text), 3u);
    ASSERT_EQ(t()->getNodesSupported(p(), "", &text), ZTCI_RET_OK);
    EXPECT_EQ(std::string(text), x.supportedNodes().getXMLDesc());

    ScalabilityRange small;
    small.setResolutionBounds(176 * 144, 176 * 144);
    std::string range;
    small.getXMLDesc(range);
    ASSERT_EQ(t()->getNodesSupported(p(), range.c_str(), &text), ZTCI_RET_OK);
    EXPECT_EQ(nodeCount(text), 2u);

    ScalabilityRange none;
    // Bounds of 2 and 3 match no node. A bound of 1 would not do, because it means no bound and
    // would let nodes through.
    none.setResolutionBounds(2, 3);
    none.getXMLDesc(range);
    const char* untouched = "untouched";
    // The output pointer is preset to a known text to prove that a failing call does not write to
    // it.
    text = untouched;
    EXPECT_EQ(t()->getNodesSupported(p(), range.c_str(), &text), ZTCI_ERROR_NODES_NO_MATCH);
    EXPECT_EQ(text, untouched);
}

// The state is checked before the argument counts: the set is valid and supported, so nothing but
// the state can cause the refusal. Before set-up the answer is ZTCI_ERROR_NOT_AVAILABLE and in the
// error state ZTCI_ERROR_FATAL.
TEST_F(ScalableBase, NodeEntriesAreRefusedBeforeSetupAndInError) {
    RecScalExtractor& x = make(25, 1, {node(352, 288, 25, 1)});
    const std::string set = nodesText({node(352, 288, 25, 1)});
    const char* text = nullptr;
    x.setState(ZTCI_ST_NOT_SETUP);
    EXPECT_EQ(t()->getNodesSupported(p(), nullptr, &text), ZTCI_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(x.getLastErrorText(),
              "ZTScalableGeneric::getNodesSupported(): : function not available in the "
              "current state: ZTCI_ST_NOT_SETUP");
    EXPECT_EQ(setNodes(set), ZTCI_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(x.getLastErrorText(),
              "ZTScalableGeneric::setNodes(): : function not available in the current state: ZTCI_ST_NOT_SETUP");
    EXPECT_EQ(t()->getNodesSet(p(), &text), ZTCI_ERROR_NOT_AVAILABLE);
    // The extractor stays in the error state to the end of the test, and TearDown() still expects
    // release() to succeed from there.
    x.setState(ZTCI_ST_ERROR);
    EXPECT_EQ(setNodes(set), ZTCI_ERROR_FATAL);
    EXPECT_EQ(x.getLastErrorText(),
              "ZTScalableGeneric::setNodes():  - Interface in erroneous irrecoverable state, release it");
    EXPECT_EQ(x.nodesSet().getSpatialLevelCount(), 0u) << "a refused call takes no nodes";
}

// The chosen node equals the input in size and rate, so the answer is plain ZTCI_RET_OK.
// ZTCI_RET_VIDEO_INFO_CHANGE is kept for choices that alter the output description.
TEST_F(ScalableBase, ChoosingTheCurrentNodeChangesNothing) {
    RecScalExtractor& x = make(25, 1, {node(352, 288, 25, 1), node(352, 288, 25, 2)});
    EXPECT_EQ(nodesSet(), "") << "nothing chosen yet";
    const std::string set = nodesText({node(352, 288, 25, 1)});
    EXPECT_EQ(setNodes(set), ZTCI_RET_OK);
    EXPECT_EQ(nodeCount(nodesSet().c_str()), 1u);
    EXPECT_EQ(x.getRateDivisor(), 1);
    EXPECT_EQ(x.output().getStreamIndexStep(), 1u);
}

TEST_F(ScalableBase, HalfTheRateAndAnotherSizeChangeTheOutput) {
    RecScalExtractor& x = make(25, 1, {node(352, 288, 25, 1), node(352, 288, 25, 2), node(176, 144, 25, 1)});
    // The step starts at 3 and not 1, so that multiplying by the divisor can be told from simply
    // storing it.
    x.input().setStreamIndexStep(3);
    x.output().setStreamIndexStep(3);
    // The input runs at 25 and the node at 25/2 = 12.5, which gives a divisor of 2. The output
    // step is the input step times the divisor, 3 * 2 = 6.
    EXPECT_EQ(setNodes(nodesText({node(352, 288, 25, 2)})), ZTCI_RET_VIDEO_INFO_CHANGE);
    EXPECT_EQ(x.getRateDivisor(), 2);
    EXPECT_EQ(x.output().getStreamIndexStep(), 6u);
    EXPECT_EQ(x.output().getPictureRateNum(), 25u);
    EXPECT_EQ(x.output().getPictureRateDen(), 2u);

    // The step must return to 3. It is computed from the input again on each choice; built on the
    // previous output it would stay at 6.
    EXPECT_EQ(setNodes(nodesText({node(176, 144, 25, 1)})), ZTCI_RET_VIDEO_INFO_CHANGE);
    EXPECT_EQ(x.output().getWidth(), 176u);
    EXPECT_EQ(x.output().getHeight(), 144u);
    EXPECT_EQ(x.getRateDivisor(), 1);
    EXPECT_EQ(x.output().getStreamIndexStep(), 3u);
}

// The input rate is unsigned like the fields of the record it is written to, and the chosen rate
// is signed like the arguments of a node.
struct DivisorCase {
    const char* title;
    unsigned inNum, inDen;
    int num, den;
    int divisor;
};

// Without this overload GoogleTest prints the raw bytes of the struct, including a pointer value.
// It has to sit in the namespace of DivisorCase to be found.
void PrintTo(const DivisorCase& c, std::ostream* os) { *os << c.title; }

class RateDivisor : public ScalableBase, public ::testing::WithParamInterface<DivisorCase> {};

// The divisor is input rate / chosen rate + 0.1, truncated, and at least 1. The tenth keeps a
// quotient that comes out just under a whole number from losing one: 25 / 6.25 + 0.1 = 4.1 gives
// 4. A chosen rate of 50 gives 0.5 + 0.1 = 0.6, which truncates to 0 and is raised to 1.
TEST_P(RateDivisor, InputRateOverChosenRatePlusATenthTruncated) {
    const DivisorCase& c = GetParam();
    RecScalExtractor& x = make(25, 1, {node(352, 288, c.num, c.den)});
    // The input as a foreign record may carry it: the whole record, texts
    // included, with the rate replaced.
    const ZTCIVideoInfo* own = x.input().getZTCIVideoInfoPtr();
    // The copy covers dwVideoInfoSize bytes and not just the struct, because the texts lie behind
    // the fixed fields and are reached by offsets from the start of the record.
    std::vector<unsigned char> bytes(reinterpret_cast<const unsigned char*>(own),
                                     reinterpret_cast<const unsigned char*>(own) + own->dwVideoInfoSize);
    auto* record = reinterpret_cast<ZTCIVideoInfo*>(bytes.data());
    // The rate is written straight into the bytes because setPictureRate() refuses a denominator
    // of 0, and that is one of the cases to be tested.
    record->dwPictureRateNum = c.inNum;
    record->dwPictureRateDen = c.inDen;
    x.input().init(record);
    // Makes sure init() took the denominator over unchanged, as otherwise the zero case would test
    // an ordinary rate.
    ASSERT_EQ(x.input().getPictureRateDen(), c.inDen);
    x.input().setStreamIndexStep(2);
    const int result = setNodes(nodesText({node(352, 288, c.num, c.den)}));
    // Which of the two answers comes depends on whether the row's choice changes the output
    // description, and that is not the subject here.
    EXPECT_TRUE(result == ZTCI_RET_OK || result == ZTCI_RET_VIDEO_INFO_CHANGE) << result;
    EXPECT_EQ(x.getRateDivisor(), c.divisor);
    EXPECT_EQ(x.output().getStreamIndexStep(), 2u * unsigned(c.divisor));
}

// The titles become part of the test names, so they must be unique and use letters, digits and
// underscores only.
INSTANTIATE_TEST_SUITE_P(ScalableBase, RateDivisor,
                         ::testing::Values(DivisorCase{"ntsc_third", 30000, 1001, 10000, 1001, 3},
                                           DivisorCase{"pal_to_12", 25, 1, 12, 1, 2},  // 25 / 12 + 0.1 = 2.18
                                           DivisorCase{"same_rate", 25, 1, 25, 1, 1},
                                           DivisorCase{"quarter", 25, 1, 25, 4, 4},
                                           // Mended: a zero input denominator gives no infinite
                                           // divisor, and a faster chosen rate no divisor 0.
                                           DivisorCase{"zero_input_denominator", 25, 0, 25, 2, 1},
                                           DivisorCase{"zero_input_rate", 0, 1, 25, 2, 1},
                                           DivisorCase{"faster_than_input", 25, 1, 50, 1, 1}),
                         [](const ::testing::TestParamInfo<DivisorCase>& i) { return std::string(i.param.title); });

TEST_F(ScalableBase, RefusedSetsLeaveThePreviousSet) {
    JLogCapture log;
    RecScalExtractor& x = make(25, 1, {node(352, 288, 25, 1), node(352, 288, 25, 2)});
    log.attach();
    // Starts from a choice with divisor 2, not the initial 1, so that a refusal which reset the
    // state would be noticed by the checks at the end.
    ASSERT_EQ(setNodes(nodesText({node(352, 288, 25, 2)})), ZTCI_RET_VIDEO_INFO_CHANGE);
    const std::string chosen = nodesSet();

    // The size 704 x 576 is not among the supported nodes. The last error text gives the general
    // reason, while the log names the offending node.
    EXPECT_EQ(setNodes(nodesText({node(704, 576, 25, 1)})), ZTCI_ERROR_WRONG_PARAM);
    EXPECT_EQ(x.getLastErrorText(), "setNodes(): One or more nodes not supported");
    EXPECT_TRUE(log.has(JLOG_WARNING,
                        "setNodes(): ZTCI_ERROR_WRONG_PARAM: Bad node configuration: unsupported "
                        "node! (704x576, 25 fps, idx 0)"));
    EXPECT_EQ(nodesSet(), chosen);

    // A text that breaks off and one with a foreign root end in the same answer, because both
    // leave a collection without a top node.
    for (const std::string& text : {std::string(""), std::string("<NodeCollection"), std::string("<Other/>")}) {
        EXPECT_EQ(setNodes(text), ZTCI_ERROR_WRONG_PARAM) << text;
        EXPECT_EQ(x.getLastErrorText(), "setNodes(): No top node -> ZTCI_ERROR_WRONG_PARAM") << text;
        EXPECT_EQ(nodesSet(), chosen) << text;
    }
    EXPECT_EQ(t()->setNodes(p(), nullptr), ZTCI_ERROR_WRONG_PARAM);

    // A collection of another major version: the reader's error stays
    // inside the entry, which answers its code.
    std::string foreign = nodesText({node(352, 288, 25, 1)});
    const std::string::size_type at = foreign.find("<NodeCollection version=\"1.0\"");
    // If the writer ever spelled the attribute differently, replace() would throw on npos. The
    // assertion reports that plainly instead. The 29 in the next line is the length of the
    // searched text.
    ASSERT_NE(at, std::string::npos);
    foreign.replace(at, 29, "<NodeCollection version=\"2.0\"");
    // Empties the capture so that the message found below must come from this call.
    log.clear();
    EXPECT_EQ(setNodes(foreign), ZTCI_ERROR_WRONG_PARAM);
    EXPECT_TRUE(log.contains("ScalNodesCollection::updateNodeVector(): file API_VERSION cannot be read"));
    EXPECT_EQ(nodesSet(), chosen);
    EXPECT_EQ(x.getRateDivisor(), 2) << "refusals keep the divisor";
}

// Unlike the refusals above, this answer comes after the new set has been stored, so getNodesSet()
// returns it. The fatal code also does not move the instance into the error state: it stays ready.
TEST_F(ScalableBase, ACodecWithoutNodesIsAFatalAnswer) {
    RecScalExtractor& x = make(25, 1, {});
    EXPECT_EQ(setNodes(nodesText({node(352, 288, 25, 1)})), ZTCI_ERROR_FATAL);
    EXPECT_EQ(x.getLastErrorText(), "setNodes(): ZTCI_ERROR_FATAL: No Node supported by the codec!");
    EXPECT_EQ(nodeCount(nodesSet().c_str()), 1u) << "the new set stays";
    unsigned state = 0;
    p()->psCommon->getState(p(), &state);
    EXPECT_EQ(state, ZTCI_ST_READY);
}

}  // namespace
