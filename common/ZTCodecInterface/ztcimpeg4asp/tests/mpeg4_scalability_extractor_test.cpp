// The scalability extractor as a host drives it: made by the module's
// factory and reached only through its tables. Real streams made by ffmpeg
// (GOPs of 12 and 25 pictures, with and without B-pictures) are cut into
// pictures by the module's own unpacketizer and thinned; what is kept must
// decode cleanly in ffmpeg, as intra pictures where the intra-only node was
// chosen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extractor_support.h"

using namespace ext_test;

namespace {

class ScalabilityExtractor : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m.complete()) << dlerror(); }

    // An extractor initialised and set up for the stream.
    Extractor ready(const zt_ci::ZTVideoInfo& info) {
        Extractor x;
        EXPECT_EQ(m.scalability(kMime, ZTCI_API_VERSION, x.out()), ZTCI_RET_OK);
        zt_ci::ZTVideoInfo copy(info);
        EXPECT_EQ(x.common()->initVideo(x.get(), copy.getZTCIVideoInfoPtr()), ZTCI_RET_OK) << x.lastError();
        EXPECT_EQ(x.common()->setup(x.get(), ""), ZTCI_RET_OK) << x.lastError();
        return x;
    }

    // The supported node at the given index of the answer (0: full rate, 1:
    // intra only), chosen.
    static int choose(const Extractor& x, bool intraOnly) {
        const char* nodes = nullptr;
        EXPECT_EQ(x.scal()->getNodesSupported(x.get(), "", &nodes), ZTCI_RET_OK);
        zt_ci::ScalNodesCollection all{std::string(nodes ? nodes : "")};
        zt_ci::ScalNodesCollection chosen;
        for (const zt_ci::ScalSpatialLevel& sl : all.getSpatialLevels())
            for (const zt_ci::ScalTemporalLevel& tl : sl.getTemporalLevels())
                for (const zt_ci::ScalNode& n : tl.getNodes())
                    if (n.isAllIntra() == intraOnly) chosen.addNode(n);
        EXPECT_EQ(chosen.getNodeCount(), 1u);
        return x.scal()->setNodes(x.get(), chosen.getXMLDesc());
    }

    static uint64_t hint(const Extractor& x) {
        uint64_t next = 0;
        EXPECT_EQ(x.scal()->getNextPictureHint(x.get(), &next), ZTCI_RET_OK);
        return next;
    }

    Module m;
};

TEST_F(ScalabilityExtractor, AnnouncedAndMadeByMimeTypeOnly) {
    const char** types = nullptr;
    ASSERT_EQ(m.supportedTypes(&types), ZTCI_RET_OK);
    std::vector<std::string> listed;
    for (const char** t = types; *t; ++t) listed.push_back(*t);
    for (const char* kind : {"scalabilityextractor/", "constrainedextractor/", "authhelper/"})
        EXPECT_NE(std::find(listed.begin(), listed.end(), std::string(kind) + kMime), listed.end()) << kind;

    Extractor x;
    EXPECT_EQ(m.scalability("video/mp4v-es", ZTCI_API_VERSION, x.out()), ZTCI_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(x.get(), nullptr);
    EXPECT_EQ(m.scalability(kMime, 0x00020000, x.out()), ZTCI_ERROR_WRONG_VERSION);
    ASSERT_EQ(m.scalability(kMime, ZTCI_API_VERSION, x.out()), ZTCI_RET_OK);
    EXPECT_STREQ(x.get()->szName, "MPEG4ASP CI Scalability Extractor");
    EXPECT_EQ(x.state(), ZTCI_ST_NOT_INITIALIZED);
}

// Each stream through the intra-only node and through the full-rate node.
TEST_F(ScalabilityExtractor, ThinnedStreamsDecodeInFfmpeg) {
    struct Case {
        const char* stream;
        int gop;
        std::vector<uint64_t> intraKept;  // coding-order numbers of the kept intra pictures
    } cases[] = {
        {"cif_progressive", 12, {0, 12, 24, 36}},
        // The intra picture at 10 falls in the first window, which picture 0
        // has served already; windows 12 and 24 take the first intra picture
        // at or after their start.
        {"cif_progressive_bframes", 12, {0, 22, 34}},
        {"cif_gop25", 25, {0, 25, 50}},
        {"cif_gop25_bframes", 25, {0, 25, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stream);
        const m4v_test::Stream s = m4v_test::load(c.stream);
        StreamFacts facts;
        facts.gop = c.gop;
        const auto info = describeStream(s, facts);
        const auto pictures = unpacketized(m, s);

        for (const bool intraOnly : {true, false}) {
            SCOPED_TRACE(intraOnly ? "intra only" : "full rate");
            Extractor x = ready(*info);
            ASSERT_EQ(choose(x, intraOnly), intraOnly ? ZTCI_RET_VIDEO_INFO_CHANGE : ZTCI_RET_OK) << x.lastError();
            zt_ci::ZTVideoInfo out = x.output();
            if (intraOnly) {
                EXPECT_EQ(out.getPictureRateNum() * unsigned(c.gop), 25u * out.getPictureRateDen());
                EXPECT_EQ(out.getStreamIndexStep(), unsigned(c.gop));
                int gop = 0;
                EXPECT_TRUE(out.getIntegerStreamParam(&gop, "FixedGOPSize", ""));
                EXPECT_EQ(gop, 1);
                EXPECT_EQ(out.getGDRPeriod(), 0);
            }
            const zt_ci::Buffer config = out.getBinaryStreamParam("CodingParams", "");
            const uint8_t* cp = static_cast<const uint8_t*>(config.pData);
            const Bytes outConfig(cp, cp + config.uSize);

            ASSERT_EQ(x.scal()->start(x.get()), ZTCI_RET_OK);
            std::vector<uint64_t> kept;
            std::vector<Bytes> keptBytes;
            auto output = outputFor(s);
            for (size_t i = 0; i < pictures.size(); ++i) {
                const int r = x.scal()->extractStream(x.get(), pictures[i]->bs, output->bs);
                ASSERT_TRUE(r == ZTCI_RET_STREAM || r == ZTCI_RET_SKIP) << i << ": " << r << " " << x.lastError();
                if (r != ZTCI_RET_STREAM) continue;
                kept.push_back(i);
                keptBytes.push_back(picturesBytes(output->bs));
                EXPECT_EQ(keptBytes.back(), s.pictures[i]) << "passed through unchanged";
                EXPECT_EQ(output->bs->qwSequenceNumber, i);
            }
            if (intraOnly) {
                EXPECT_EQ(kept, c.intraKept);
            } else {
                EXPECT_EQ(kept.size(), s.pictures.size());
            }
            EXPECT_EQ(x.probe(ZTCI_PROBE_NR_INPUT_PICS), int64_t(s.pictures.size()));
            EXPECT_EQ(x.probe(ZTCI_PROBE_NR_SKIPPED_PICS), int64_t(s.pictures.size() - kept.size()));

            const Judged j = judge(outConfig, keptBytes);
            EXPECT_TRUE(j.decodedCleanly) << j.errors;
            ASSERT_EQ(j.key.size(), kept.size()) << "ffprobe sees every kept picture";
            if (intraOnly) {
                for (size_t k = 0; k < j.key.size(); ++k) EXPECT_TRUE(j.key[k]) << k;
            } else {
                EXPECT_EQ(j.key, s.key) << "the full stream keeps its key pictures";
            }
        }
    }
}

// The grid on a GOP-12 stream, with sequence numbers set by the test: the
// pictures of cif_progressive give a key picture (0) and a predicted one (1).
TEST_F(ScalabilityExtractor, GridOfKeyPictures) {
    const m4v_test::Stream s = m4v_test::load("cif_progressive");
    const auto info = describeStream(s, StreamFacts{});
    const Bytes& intra = s.pictures[0];
    const Bytes& predicted = s.pictures[1];
    auto out = outputFor(s);
    auto feed = [&](Extractor& x, const Bytes& bytes, uint64_t sequence, uint16_t flags) {
        auto in = pkt_test::linearPicture(bytes, kFirstTime + kPeriod * sequence, sequence, flags);
        return x.scal()->extractStream(x.get(), in->bs, out->bs);
    };

    Extractor x = ready(*info);
    unsigned level = 0, reduced = 9;
    ASSERT_EQ(x.scal()->getMaxAccessLevel(x.get(), &level), ZTCI_RET_OK);
    EXPECT_EQ(level, 255u) << "full rate, GOP above 1: every picture";
    ASSERT_EQ(x.scal()->isRateReduced(x.get(), &reduced), ZTCI_RET_OK);
    EXPECT_EQ(reduced, 0u);
    ASSERT_EQ(choose(x, true), ZTCI_RET_VIDEO_INFO_CHANGE);
    ASSERT_EQ(x.scal()->getMaxAccessLevel(x.get(), &level), ZTCI_RET_OK);
    EXPECT_EQ(level, 0u) << "intra only";
    ASSERT_EQ(x.scal()->isRateReduced(x.get(), &reduced), ZTCI_RET_OK);
    EXPECT_EQ(reduced, 1u);

    ASSERT_EQ(x.scal()->start(x.get()), ZTCI_RET_OK);
    uint64_t next = 0;
    EXPECT_EQ(x.scal()->getNextPictureHint(x.get(), &next), ZTCI_ERROR_LOCAL) << "before the first picture";
    EXPECT_EQ(feed(x, intra, 0, ZTCI_PICFLAG_KEY), ZTCI_RET_STREAM);
    EXPECT_EQ(hint(x), 12u);
    for (uint64_t i = 1; i < 12; ++i) EXPECT_EQ(feed(x, predicted, i, 0), ZTCI_RET_SKIP) << i;
    EXPECT_EQ(feed(x, predicted, 12, 0), ZTCI_RET_SKIP) << "12 is not a key picture";
    EXPECT_EQ(hint(x), 13u) << "so 13 is tried next";
    EXPECT_EQ(feed(x, intra, 13, ZTCI_PICFLAG_KEY), ZTCI_RET_STREAM);
    EXPECT_EQ(hint(x), 24u);
    const int64_t skipped = x.probe(ZTCI_PROBE_NR_SKIPPED_PICS);
    EXPECT_EQ(feed(x, intra, 13, ZTCI_PICFLAG_KEY), ZTCI_ERROR_WRONG_PICTURE) << "not after the last one";
    EXPECT_EQ(feed(x, intra, 7, ZTCI_PICFLAG_KEY), ZTCI_ERROR_WRONG_PICTURE);
    EXPECT_EQ(x.probe(ZTCI_PROBE_NR_SKIPPED_PICS), skipped) << "-19 is not a skip";
    EXPECT_EQ(feed(x, intra, 24, ZTCI_PICFLAG_EMPTY), ZTCI_RET_MISS_DATA);
    EXPECT_EQ(hint(x), 36u) << "an empty picture moves the window on";
    EXPECT_EQ(x.probe(ZTCI_PROBE_NR_IN_EMPTY_PICS), 1);
    EXPECT_EQ(feed(x, intra, 36, ZTCI_PICFLAG_KEY), ZTCI_RET_STREAM);

    // Anchored anew after start: the first picture, 30, anchors the grid at
    // 24 and is left out (30 mod 12 is not 0).
    ASSERT_EQ(x.scal()->stop(x.get()), ZTCI_RET_OK);
    ASSERT_EQ(x.scal()->start(x.get()), ZTCI_RET_OK);
    EXPECT_EQ(feed(x, intra, 30, ZTCI_PICFLAG_KEY), ZTCI_RET_SKIP);
    EXPECT_EQ(hint(x), 24u);
    EXPECT_EQ(feed(x, intra, 36, ZTCI_PICFLAG_KEY), ZTCI_RET_STREAM);
    EXPECT_EQ(x.probe(ZTCI_PROBE_NR_RESTART_PICS), 2);

    // A picture in another format is refused and the output marked empty.
    auto packet = std::make_unique<Record>(256, ZTCI_FMT_PACKET);
    packet->bs->qwSequenceNumber = 48;
    packet->bs->wFlags = ZTCI_PICFLAG_KEY;
    EXPECT_EQ(x.scal()->extractStream(x.get(), packet->bs, out->bs), ZTCI_ERROR_ILL_DATA);
    EXPECT_EQ(out->bs->wFlags, ZTCI_PICFLAG_EMPTY);
    EXPECT_EQ(x.probe(ZTCI_PROBE_NR_CORRUPTED_PICS), 1);

    // An output record just the size of the input picture's takes it.
    auto exact = pkt_test::linearPicture(intra, 0, 60, ZTCI_PICFLAG_KEY);
    auto same = pkt_test::unpacketizerOutput(intra.size());
    EXPECT_EQ(x.scal()->extractStream(x.get(), exact->bs, same->bs), ZTCI_RET_STREAM) << x.lastError();
    auto small = pkt_test::unpacketizerOutput(intra.size(), -1);
    auto next72 = pkt_test::linearPicture(intra, 0, 72, ZTCI_PICFLAG_KEY);
    EXPECT_EQ(x.scal()->extractStream(x.get(), next72->bs, small->bs), ZTCI_ERROR_NO_SPACE);
}

// With a maximum GOP size the GOPs may be shorter: a key picture is kept
// once its time has reached the next output period (12 x 40 ms here).
TEST_F(ScalabilityExtractor, MaximumGopKeepsByTime) {
    const m4v_test::Stream s = m4v_test::load("cif_progressive");
    StreamFacts facts;
    facts.maxGop = true;
    Extractor x = ready(*describeStream(s, facts));
    ASSERT_EQ(choose(x, true), ZTCI_RET_VIDEO_INFO_CHANGE);
    int gop = 0;
    EXPECT_TRUE(x.output().getIntegerStreamParam(&gop, "MaxGOPSize", ""));
    EXPECT_EQ(gop, 1);
    ASSERT_EQ(x.scal()->start(x.get()), ZTCI_RET_OK);
    auto out = outputFor(s);
    std::vector<uint64_t> kept;
    for (uint64_t i = 0; i < 30; ++i) {
        // A key picture every 6 pictures: GOPs of half the maximum.
        const bool key = i % 6 == 0;
        auto in = pkt_test::linearPicture(key ? s.pictures[0] : s.pictures[1], kFirstTime + kPeriod * i, i,
                                          key ? ZTCI_PICFLAG_KEY : 0);
        const int r = x.scal()->extractStream(x.get(), in->bs, out->bs);
        ASSERT_TRUE(r == ZTCI_RET_STREAM || r == ZTCI_RET_SKIP) << i << ": " << r;
        if (r == ZTCI_RET_STREAM) kept.push_back(i);
    }
    EXPECT_EQ(kept, (std::vector<uint64_t>{0, 12, 24}));
    EXPECT_EQ(x.probe(ZTCI_PROBE_NR_SKIPPED_PICS), 0) << "the time rule does not count skips";
}

// Descriptions that give no grid: a sequence-number step of 0 or a GOP size
// below 1 cannot be divided by; the picture is refused, never divided.
TEST_F(ScalabilityExtractor, NoGridRefusesPictures) {
    const m4v_test::Stream s = m4v_test::load("cif_progressive");
    struct Case {
        const char* what;
        unsigned step;
        int gop;
        unsigned nodes;
    } cases[] = {{"step 0", 0, 12, 2}, {"GOP 0", 1, 0, 1}, {"GOP -3", 1, -3, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StreamFacts facts;
        facts.step = c.step;
        facts.gop = c.gop;
        Extractor x = ready(*describeStream(s, facts));
        const char* nodes = nullptr;
        ASSERT_EQ(x.scal()->getNodesSupported(x.get(), "", &nodes), ZTCI_RET_OK);
        EXPECT_EQ(zt_ci::ScalNodesCollection(std::string(nodes)).getNodeCount(), c.nodes)
            << "no intra-only rate without a GOP size";
        ASSERT_EQ(x.scal()->start(x.get()), ZTCI_RET_OK);
        auto in = pkt_test::linearPicture(s.pictures[0], kFirstTime, 5, ZTCI_PICFLAG_KEY);
        auto out = outputFor(s);
        EXPECT_EQ(x.scal()->extractStream(x.get(), in->bs, out->bs), ZTCI_ERROR_WRONG_PARAM);
        EXPECT_NE(x.lastError().find("no output grid"), std::string::npos) << x.lastError();
        EXPECT_EQ(out->bs->wFlags, ZTCI_PICFLAG_EMPTY);
    }
}

// A new description takes its GOP size from itself, never from the one it
// replaces.
TEST_F(ScalabilityExtractor, NewDescriptionBringsItsOwnGopSize) {
    const m4v_test::Stream s = m4v_test::load("cif_progressive");
    Extractor x = ready(*describeStream(s, StreamFacts{}));
    StreamFacts maxGop;
    maxGop.maxGop = true;
    maxGop.gop = 12;
    EXPECT_EQ(x.scal()->setInputVideoInfo(x.get(), describeStream(s, maxGop)->getZTCIVideoInfoPtr()),
              ZTCI_RET_VIDEO_INFO_CHANGE)
        << x.lastError();
    unsigned level = 0;
    ASSERT_EQ(x.scal()->getMaxAccessLevel(x.get(), &level), ZTCI_RET_OK);
    EXPECT_EQ(level, 255u);
    maxGop.gop = 1;  // the recorder now sends intra pictures only
    EXPECT_GE(x.scal()->setInputVideoInfo(x.get(), describeStream(s, maxGop)->getZTCIVideoInfoPtr()), 0)
        << x.lastError();
    ASSERT_EQ(x.scal()->getMaxAccessLevel(x.get(), &level), ZTCI_RET_OK);
    EXPECT_EQ(level, 0u) << "GOP size 1 from the new description";

    StreamFacts other;
    other.gov = false;
    EXPECT_EQ(x.scal()->setInputVideoInfo(x.get(), describeStream(s, other)->getZTCIVideoInfoPtr()),
              ZTCI_ERROR_WRONG_PARAM);
}

}  // namespace
