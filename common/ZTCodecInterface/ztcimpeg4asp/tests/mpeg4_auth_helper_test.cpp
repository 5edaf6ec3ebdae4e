// The authentication helper through the module's tables: which bytes of a
// picture an authentication covers (from the VOP start code to the end; the
// headers in front stay outside, as the recorder signs them), its one node,
// its states, and the records it refuses to read.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "AuthenticationSegments.h"
#include "ScalabilityNodes.h"
#include "ScalabilityRange.h"
#include "extractor_support.h"

using namespace ext_test;

namespace {

// Runs the helper through its C function tables and checks what it writes back for pictures the
// tests build in memory. Each test starts with a module loaded in SetUp. It then takes a bare
// instance from made(), or one from ready() that has also been through initVideo and setup, the
// order the helper insists on before it accepts pictures. A linear picture record goes into
// processPicture, and the segment record that comes back is read through the
// AuthenticationSegments wrapper. Refused input must give an error code and leave the caller's
// record pointer null.
class AuthHelper : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m.complete()) << dlerror(); }

    // The helper's record as the factory hands it out, read in its
    // six-slot layout.
    struct Helper {
        pkt_test::Instance instance;
        // The common functions and the authentication functions are two views of one instance
        // pointer, so a state change made through common() is seen by calls made through fn().
        ZTCIAuthInstance* auth() const { return reinterpret_cast<ZTCIAuthInstance*>(instance.get()); }
        const ZTCIAuthHelperFunctions* fn() const { return auth()->psFunctions; }
        const ZTCICommonFunctions* common() const { return instance.common(); }
    };

    Helper made() {
        Helper h;
        // EXPECT rather than ASSERT, because a gtest ASSERT returns from the function without a
        // value and so cannot be used where a Helper is returned.
        EXPECT_EQ(m.auth(kMime, ZTCI_API_VERSION, h.instance.out()), ZTCI_RET_OK);
        return h;
    }
    Helper ready(const m4v_test::Stream& s) {
        Helper h = made();
        // The description is a temporary that lives until the end of this statement, which covers
        // the initVideo call.
        EXPECT_EQ(h.common()->initVideo(h.instance.get(), describeStream(s, StreamFacts{})->getZTCIVideoInfoPtr()),
                  ZTCI_RET_OK);
        EXPECT_EQ(h.common()->setup(h.instance.get(), ""), ZTCI_RET_OK);
        return h;
    }

    Module m;
};

TEST_F(AuthHelper, SegmentRunsFromTheVopToTheEnd) {
    const m4v_test::Stream s = m4v_test::load("cif_progressive");
    Helper h = ready(s);
    const Bytes vop = s.pictures[1];  // a predicted picture: VOP first
    ASSERT_EQ(Bytes(vop.begin(), vop.begin() + 4), (Bytes{0, 0, 1, 0xB6}));
    const Bytes withGov = s.pictures[0];  // GOV header, then the VOP
    ASSERT_EQ(Bytes(withGov.begin(), withGov.begin() + 4), (Bytes{0, 0, 1, 0xB3}));
    // The offset is measured in the stream itself, so the expectation does not depend on how long
    // the GOV header happens to be. The comparison is by memcmp because the start code contains
    // zero bytes.
    size_t vopAt = 0;
    while (std::memcmp(withGov.data() + vopAt, "\x00\x00\x01\xB6", 4) != 0) ++vopAt;

    struct Case {
        const char* what;
        // A reference to one of the local copies above, which outlive the loop.
        const Bytes& bytes;
        size_t skipped;  // bytes before the VOP start code
    } cases[] = {{"VOP first", vop, 0}, {"GOV then VOP", withGov, vopAt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto picture = pkt_test::linearPicture(c.bytes, kFirstTime, 3, 0);
        ZTCIAuthSegments* record = nullptr;
        ASSERT_EQ(h.fn()->processPicture(h.auth(), picture->bs, &record), ZTCI_RET_OK);
        ASSERT_NE(record, nullptr);
        zt_ci::AuthenticationSegments segments(record);
        EXPECT_EQ(segments.getSegmentationVersion(), 1);
        ASSERT_EQ(segments.getNumSegments(), 1);
        // The record is laid out as header, a 4-byte byte count, then the picture bytes. With the
        // VOP start code 7 bytes into the picture, the offset would be the header size + 4 + 7.
        EXPECT_EQ(segments.getSegment(0)->dwOffset, ZTCI_BITSTREAM_HEADER_SIZE + 4 + c.skipped)
            << "counted from the record's first byte";
        // Offset and length move together: a 1000-byte picture with 7 bytes skipped gives 993, so
        // the segment still ends at the picture's last byte.
        EXPECT_EQ(segments.getSegment(0)->dwLength, c.bytes.size() - c.skipped);
        ASSERT_EQ(segments.getNumNodes(), 1);
        zt_ci::AuthSegmentNode* node = segments.findNode(1);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->getNumSegments(), 1);
        // The node refers to segments by their index in the record's segment list, and the only
        // segment has index 0.
        EXPECT_EQ(node->getSegmentIndex(0), 0u);
    }
    unsigned version = 0;
    EXPECT_EQ(h.fn()->getSegmentationVersion(h.auth(), &version), ZTCI_RET_OK);
    EXPECT_EQ(version, 1u);

    // Probes are read while ready: the helper never runs.
    int64_t count = -1;
    unsigned size = 0;
    EXPECT_EQ(h.common()->getProbeValue(h.instance.get(), ZTCI_PROBE_NR_INPUT_PICS, sizeof count, &size, &count),
              ZTCI_RET_OK);
    // One for each picture of the loop above. The variable starts at -1, so a call that wrote
    // nothing would not pass.
    EXPECT_EQ(count, 2);
}

TEST_F(AuthHelper, RefusesWhatItCannotRead) {
    const m4v_test::Stream s = m4v_test::load("cif_progressive");
    Helper h = ready(s);
    // Stays null through the refusals below, which shows that a failed call hands out no record.
    ZTCIAuthSegments* record = nullptr;
    // The configuration alone: a VOL header, no VOP.
    auto volOnly = pkt_test::linearPicture(s.config, kFirstTime, 0, 0);
    EXPECT_EQ(h.fn()->processPicture(h.auth(), volOnly->bs, &record), ZTCI_ERROR_ILL_DATA);
    EXPECT_EQ(record, nullptr);
    // A start code cut by the end of the picture.
    auto cut = pkt_test::linearPicture(Bytes{0x12, 0x00, 0x00, 0x01}, kFirstTime, 0, 0);
    EXPECT_EQ(h.fn()->processPicture(h.auth(), cut->bs, &record), ZTCI_ERROR_ILL_DATA);

    // A packet list is not a picture, however its words read.
    auto packets = std::make_unique<Record>(256, ZTCI_FMT_PACKET);
    std::memcpy(reinterpret_cast<uint8_t*>(packets->bs) + ZTCI_BITSTREAM_HEADER_SIZE + 4, "\x00\x00\x01\xB6", 4);
    // With a count of 20 and a VOP start code behind it, the data would pass as a 20-byte linear
    // picture. Only the record's format tells them apart, so the helper has to check the format
    // before it reads these words.
    reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(packets->bs) + ZTCI_BITSTREAM_HEADER_SIZE)[0] = 20;
    EXPECT_EQ(h.fn()->processPicture(h.auth(), packets->bs, &record), ZTCI_ERROR_ILL_DATA);
    EXPECT_EQ(record, nullptr);
    // A byte count beyond the record.
    auto overlong = pkt_test::linearPicture(s.pictures[1], kFirstTime, 0, 0);
    // The count covers only the bytes behind the header and the count word itself. A count equal
    // to the size of the whole record therefore reaches past its end.
    reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(overlong->bs) + ZTCI_BITSTREAM_HEADER_SIZE)[0] =
        overlong->size;
    EXPECT_EQ(h.fn()->processPicture(h.auth(), overlong->bs, &record), ZTCI_ERROR_ILL_DATA);
    EXPECT_EQ(record, nullptr);
}

TEST_F(AuthHelper, StatesAndNodes) {
    const m4v_test::Stream s = m4v_test::load("cif_progressive");
    // Starts from made() instead of ready(), because the steps in between are what is tested here.
    Helper h = made();
    EXPECT_STREQ(h.auth()->szName, "MPEG4ASP CI Authentication Helper");
    // The same picture is refused before setup and accepted after it, so the state alone decides
    // the outcome.
    auto picture = pkt_test::linearPicture(s.pictures[1], kFirstTime, 0, 0);
    ZTCIAuthSegments* record = nullptr;
    const auto info = describeStream(s, StreamFacts{});
    ASSERT_EQ(h.common()->initVideo(h.instance.get(), info->getZTCIVideoInfoPtr()), ZTCI_RET_OK);
    // The refused second call does no harm to the first: setup still succeeds further down.
    EXPECT_EQ(h.common()->initVideo(h.instance.get(), info->getZTCIVideoInfoPtr()), ZTCI_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(h.instance.lastError(), "Mpeg4ASPAuthHelper::init(): Interface already initialized\n");
    // initVideo alone is not enough; pictures and probes are both refused until setup has
    // succeeded.
    EXPECT_EQ(h.fn()->processPicture(h.auth(), picture->bs, &record), ZTCI_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(h.instance.lastError(), "Mpeg4ASPAuthHelper::processPicture(): AuthHelper state is NOT INITIALIZED\n");
    int64_t count = -1;
    unsigned size = 0;
    EXPECT_EQ(h.common()->getProbeValue(h.instance.get(), ZTCI_PROBE_NR_INPUT_PICS, sizeof count, &size, &count),
              ZTCI_ERROR_NOT_AVAILABLE);
    ASSERT_EQ(h.common()->setup(h.instance.get(), ""), ZTCI_RET_OK);
    EXPECT_EQ(h.common()->setup(h.instance.get(), ""), ZTCI_RET_OK) << "repeatable";
    EXPECT_EQ(h.fn()->processPicture(h.auth(), picture->bs, &record), ZTCI_RET_OK);

    const char* nodes = nullptr;
    // A null range sets no limits, so the stream's single node is listed.
    ASSERT_EQ(h.fn()->getNodesSupported(h.auth(), nullptr, &nodes), ZTCI_RET_OK);
    zt_ci::ScalNodesCollection all{std::string(nodes)};
    ASSERT_EQ(all.getNodeCount(), 1u);
    const zt_ci::ScalNode* node = all.getTopLayerNode();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->getWidth(), 352);
    EXPECT_EQ(node->getHeight(), 288);
    EXPECT_EQ(node->getPictureRateValue(), 25.0);
    // The same id that findNode(1) looks up in a segment record, which ties the node list to the
    // segments.
    EXPECT_NE(std::string(nodes).find("authid=\"1\""), std::string::npos) << nodes;
    ASSERT_EQ(h.fn()->getNodesSupported(h.auth(), "", &nodes), ZTCI_RET_OK);
    EXPECT_EQ(zt_ci::ScalNodesCollection(std::string(nodes)).getNodeCount(), 1u);

    zt_ci::ScalabilityRange elsewhere;
    // Both bounds are equal, so the range admits pictures of exactly 405,504 pixels. The stream's
    // 352 x 288 = 101,376 lie outside it.
    elsewhere.setResolutionBounds(704 * 576, 704 * 576);
    std::string range;
    elsewhere.getXMLDesc(range);
    // A range that matches nothing is still a successful call; the result shows in the node text
    // and not in the return code.
    ASSERT_EQ(h.fn()->getNodesSupported(h.auth(), range.c_str(), &nodes), ZTCI_RET_OK);
    EXPECT_STREQ(nodes, "") << "no node of another size";
}

}  // namespace
