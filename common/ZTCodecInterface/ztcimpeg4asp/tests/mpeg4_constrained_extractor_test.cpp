// The constrained extractor through the module's tables: the output the
// constraints make (full stream, or one intra picture every k GOPs), the
// grid forward and in reverse play with its renumbering, and the leaky
// bucket; real streams made by ffmpeg, whose kept pictures must decode
// cleanly in ffmpeg.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Mpeg4ASPConstrainedExtractor.h"
#include "extractor_support.h"

using namespace ext_test;

namespace {

struct Constraints {
    int bandwidth = 0;
    int burstBits = 0;
    int rateNum = 0;
    int rateDen = 1;
    int speed = 1;
};

class ConstrainedExtractor : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m.complete()) << dlerror(); }

    Extractor ready(const zt_ci::ZTVideoInfo& info) {
        Extractor x;
        EXPECT_EQ(m.constrained(kMime, ZTCI_API_VERSION, x.out()), ZTCI_RET_OK);
        zt_ci::ZTVideoInfo copy(info);
        EXPECT_EQ(x.common()->initVideo(x.get(), copy.getZTCIVideoInfoPtr()), ZTCI_RET_OK) << x.lastError();
        EXPECT_EQ(x.common()->setup(x.get(), ""), ZTCI_RET_OK) << x.lastError();
        return x;
    }
    static int constrain(const Extractor& x, const Constraints& c) {
        return x.cons()->setConstraints(x.get(), c.bandwidth, c.burstBits, c.rateNum, c.rateDen, c.speed);
    }
    static unsigned accessLevel(const Extractor& x) {
        unsigned level = 99;
        EXPECT_EQ(x.cons()->getMaxAccessLevel(x.get(), &level), ZTCI_RET_OK);
        return level;
    }

    Module m;
};

// The output description the constraints make of a 25/1, GOP-12 stream.
TEST_F(ConstrainedExtractor, OutputFromConstraints) {
    const m4v_test::Stream s = m4v_test::load("cif_progressive");
    struct Case {
        const char* what;
        StreamFacts facts;
        Constraints c;
        int result;
        unsigned num, den, step;  // the output picture rate and step
        bool intraOnly;
        unsigned reversed;
    };
    StreamFacts plain;
    StreamFacts rich;  // a stream that says how much it takes
    rich.sbr = 1000000;
    rich.avgIntra = 400000;
    StreamFacts onlyAvg;
    onlyAvg.avgIntra = 400000;
    // 30000/1001 pictures a second: rate x picture size exceeds 32 bits.
    StreamFacts ntsc = rich;
    ntsc.rateNum = 30000;
    ntsc.rateDen = 1001;
    ntsc.sbr = 2000000;
    const Case cases[] = {
        {"unconstrained", plain, {0, 0, 0, 1, 1}, ZTCI_RET_OK, 25, 1, 1, false, 0},
        {"speed 4", plain, {0, 0, 0, 1, 4}, ZTCI_RET_VIDEO_INFO_CHANGE, 25, 12, 12, true, 0},
        {"speed -4", plain, {0, 0, 0, 1, -4}, ZTCI_RET_VIDEO_INFO_CHANGE, 25, 12, 12, true, 1},
        {"speed 30: k = 3", plain, {0, 0, 0, 1, 30}, ZTCI_RET_VIDEO_INFO_CHANGE, 25, 36, 36, true, 0},
        {"at most 1 a second: k = 2", plain, {0, 0, 1, 1, 1}, ZTCI_RET_VIDEO_INFO_CHANGE, 25, 24, 24, true, 0},
        {"100 kbit/s: k = 9", rich, {100000, 0, 0, 1, 1}, ZTCI_RET_VIDEO_INFO_CHANGE, 25, 108, 108, true, 0},
        {"100 kbit/s without SBR or VOL bit rate", onlyAvg, {100000, 0, 0, 1, 1}, ZTCI_RET_OK, 25, 1, 1, false, 0},
        {"64-bit products: k = 10", ntsc, {100000, 0, 0, 1, 1}, ZTCI_RET_VIDEO_INFO_CHANGE, 250, 1001, 120, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto info = describeStream(s, c.facts);
        Extractor x = ready(*info);
        ASSERT_EQ(constrain(x, c.c), c.result) << x.lastError();
        zt_ci::ZTVideoInfo out = x.output();
        EXPECT_EQ(out.getPictureRateNum(), c.num);
        EXPECT_EQ(out.getPictureRateDen(), c.den);
        EXPECT_EQ(out.getStreamIndexStep(), c.step);
        EXPECT_EQ(out.getTimeReversed(), c.reversed);
        EXPECT_EQ(accessLevel(x), c.intraOnly ? 0u : 255u);
        int gop = 0;
        ASSERT_TRUE(out.getIntegerStreamParam(&gop, "FixedGOPSize", ""));
        EXPECT_EQ(gop, c.intraOnly ? 1 : 12);
        unsigned delay = 7;
        EXPECT_EQ(x.cons()->getPipeDelay(x.get(), &delay), ZTCI_RET_OK);
        EXPECT_EQ(delay, 0u);
    }
}

TEST_F(ConstrainedExtractor, InfeasibleConstraintsKeepTheOldOnes) {
    const m4v_test::Stream s = m4v_test::load("cif_progressive");
    StreamFacts f;
    f.sbr = 1000000;
    f.avgIntra = 96000;
    Extractor x = ready(*describeStream(s, f));
    ASSERT_EQ(constrain(x, {0, 0, 1, 1, 1}), ZTCI_RET_VIDEO_INFO_CHANGE);
    EXPECT_EQ(constrain(x, {500000, 80000, 0, 1, 1}), ZTCI_ERROR_WRONG_PARAM) << "80,000 bits hold no intra picture";
    EXPECT_EQ(x.output().getPictureRateDen(), 24u) << "the previous output stays";
    EXPECT_EQ(constrain(x, {0, 0, 1, 0, 1}), ZTCI_ERROR_WRONG_PARAM) << "a rate over 0";
    EXPECT_EQ(x.output().getPictureRateDen(), 24u);
    StreamFacts noAvg;
    Extractor y = ready(*describeStream(s, noAvg));
    EXPECT_EQ(constrain(y, {100000, 0, 0, 1, 1}), ZTCI_ERROR_WRONG_PARAM) << "a bandwidth needs the intra size";
}

// Before constraints are accepted there is no output step: pictures are
// refused, never divided by it.
TEST_F(ConstrainedExtractor, NoConstraintsNoPictures) {
    const m4v_test::Stream s = m4v_test::load("cif_progressive");
    Extractor x = ready(*describeStream(s, StreamFacts{}));
    ASSERT_EQ(x.cons()->start(x.get()), ZTCI_RET_OK);
    auto in = pkt_test::linearPicture(s.pictures[0], kFirstTime, 0, ZTCI_PICFLAG_KEY);
    auto out = outputFor(s);
    EXPECT_EQ(x.cons()->extractStream(x.get(), in->bs, out->bs), ZTCI_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(out->bs->wFlags, ZTCI_PICFLAG_EMPTY);
    uint64_t next = 0;
    EXPECT_EQ(x.cons()->getNextPictureHint(x.get(), &next), ZTCI_ERROR_LOCAL);
    ASSERT_EQ(constrain(x, {0, 0, 0, 1, 1}), ZTCI_RET_OK);
    EXPECT_EQ(x.cons()->extractStream(x.get(), in->bs, out->bs), ZTCI_RET_STREAM);

    StreamFacts noGop;
    noGop.gop = 0;
    Extractor y = ready(*describeStream(s, noGop));
    EXPECT_EQ(constrain(y, {0, 0, 1, 1, 1}), ZTCI_ERROR_WRONG_PARAM) << "no intra-only rate without a GOP size";
}

// Forward and reverse play over real streams; reverse play sends the key
// pictures from the end, and the output counts up from 0.
TEST_F(ConstrainedExtractor, ForwardAndReverseGrids) {
    struct Case {
        const char* stream;
        int gop;
        int speed;
        std::vector<uint64_t> fed;   // sequence numbers handed over, in order
        std::vector<uint64_t> kept;  // input sequence numbers kept
        std::vector<uint64_t> numbered;
    } cases[] = {
        {"cif_progressive", 12, 4, {}, {0, 12, 24, 36}, {0, 12, 24, 36}},
        {"cif_gop25_bframes", 25, 2, {}, {0, 25, 50}, {0, 25, 50}},
        {"cif_progressive", 12, -4, {36, 24, 12, 0}, {36, 24, 12, 0}, {0, 12, 24, 36}},
        {"cif_gop25", 25, -2, {50, 25, 0}, {50, 25, 0}, {0, 25, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stream) + " speed " + std::to_string(c.speed));
        const m4v_test::Stream s = m4v_test::load(c.stream);
        StreamFacts f;
        f.gop = c.gop;
        Extractor x = ready(*describeStream(s, f));
        ASSERT_EQ(constrain(x, {0, 0, 0, 1, c.speed}), ZTCI_RET_VIDEO_INFO_CHANGE);
        const zt_ci::ZTVideoInfo out = x.output();
        zt_ci::ZTVideoInfo outCopy(out);
        const zt_ci::Buffer config = outCopy.getBinaryStreamParam("CodingParams", "");
        const uint8_t* cp = static_cast<const uint8_t*>(config.pData);
        const Bytes outConfig(cp, cp + config.uSize);
        const auto pictures = unpacketized(m, s);
        std::vector<uint64_t> order = c.fed;
        if (order.empty())
            for (uint64_t i = 0; i < pictures.size(); ++i) order.push_back(i);

        ASSERT_EQ(x.cons()->start(x.get()), ZTCI_RET_OK);
        auto output = outputFor(s);
        std::vector<uint64_t> kept, numbered;
        std::vector<Bytes> keptBytes;
        for (uint64_t i : order) {
            const int r = x.cons()->extractStream(x.get(), pictures[i]->bs, output->bs);
            ASSERT_TRUE(r == ZTCI_RET_STREAM || r == ZTCI_RET_SKIP) << i << ": " << r << " " << x.lastError();
            if (r != ZTCI_RET_STREAM) continue;
            kept.push_back(i);
            numbered.push_back(output->bs->qwSequenceNumber);
            keptBytes.push_back(picturesBytes(output->bs));
        }
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(numbered, c.numbered);
        uint64_t next = 0;
        if (c.speed < 0) {
            EXPECT_EQ(x.cons()->getNextPictureHint(x.get(), &next), Mpeg4ASPConstrainedExtractor::kSequenceEnd)
                << "nothing before 0";
        }
        const Judged j = judge(outConfig, keptBytes);
        EXPECT_TRUE(j.decodedCleanly) << j.errors;
        ASSERT_EQ(j.key.size(), kept.size());
        for (size_t k = 0; k < j.key.size(); ++k) EXPECT_TRUE(j.key[k]) << k;
    }
}

// The bucket: a picture that would overflow it is dropped, and the next
// wanted picture is one output GOP on; what is refused never fills it.
TEST_F(ConstrainedExtractor, BucketDropsAndCountsOnlyWhatGoesOut) {
    const m4v_test::Stream s = m4v_test::load("cif_progressive");
    // Four GOPs of 12 whose intra pictures are all the same size.
    std::vector<std::unique_ptr<Record>> pictures;
    for (uint64_t i = 0; i < 48; ++i) {
        const bool intra = i % 12 == 0;
        pictures.push_back(pkt_test::linearPicture(intra ? s.pictures[0] : s.pictures[1], kFirstTime + kPeriod * i, i,
                                                   intra ? ZTCI_PICFLAG_KEY : 0));
    }
    const unsigned intraBytes = zt_ci::ConstBitstream(pictures[0]->bs).getDataSize();
    const int intraBits = int(intraBytes * 8);
    // The recorder underestimates its intra pictures (a quarter of their
    // size): one intra picture a GOP seems to fit a third of what they take.
    // The bucket, 1.5 pictures deep, drains 0.69 pictures a second.
    StreamFacts f;
    f.sbr = 4000000;
    f.avgIntra = intraBits / 4;
    const Constraints c{intraBits * 25 / 12 / 3, intraBits * 3 / 2, 0, 1, 1};
    Extractor x = ready(*describeStream(s, f));
    ASSERT_EQ(constrain(x, c), ZTCI_RET_VIDEO_INFO_CHANGE);
    const unsigned step = x.output().getStreamIndexStep();
    ASSERT_EQ(step, 12u);
    ASSERT_EQ(x.cons()->start(x.get()), ZTCI_RET_OK);
    auto out = outputFor(s);
    std::vector<int> results;
    for (uint64_t i = 0; i < pictures.size(); ++i) {
        const int r = x.cons()->extractStream(x.get(), pictures[i]->bs, out->bs);
        if (r == ZTCI_RET_SKIP) continue;
        results.push_back(r);
        if (r == ZTCI_RET_DROP) {
            EXPECT_EQ(out->bs->wFlags, ZTCI_PICFLAG_EMPTY);
            uint64_t next = 0;
            ASSERT_EQ(x.cons()->getNextPictureHint(x.get(), &next), ZTCI_RET_OK);
            EXPECT_EQ(next, i + step) << "the dropped picture's GOP is given up";
        }
    }
    // Levels before each intra picture: 0, 0.69 (+1 > 1.5), 0.36, 1.03.
    EXPECT_EQ(results, (std::vector<int>{ZTCI_RET_STREAM, ZTCI_RET_DROP, ZTCI_RET_STREAM, ZTCI_RET_DROP}));
    EXPECT_EQ(x.probe(ZTCI_PROBE_NR_DROPPED_PICS), 2);

    // A picture refused for not being a key picture leaves the bucket as it
    // was: an intra picture of the same size at the same time still fits.
    Extractor y = ready(*describeStream(s, f));
    ASSERT_EQ(constrain(y, c), ZTCI_RET_VIDEO_INFO_CHANGE);
    ASSERT_EQ(y.cons()->start(y.get()), ZTCI_RET_OK);
    auto notKey = pkt_test::linearPicture(s.pictures[0], kFirstTime, 0, 0);
    auto intra = pkt_test::linearPicture(s.pictures[0], kFirstTime, 12, ZTCI_PICFLAG_KEY);
    EXPECT_EQ(y.cons()->extractStream(y.get(), notKey->bs, out->bs), ZTCI_ERROR_LOCAL);
    EXPECT_EQ(y.cons()->extractStream(y.get(), intra->bs, out->bs), ZTCI_RET_STREAM) << y.lastError();

    auto empty = pkt_test::linearPicture({}, kFirstTime, 24, ZTCI_PICFLAG_EMPTY);
    EXPECT_EQ(y.cons()->extractStream(y.get(), empty->bs, out->bs), ZTCI_RET_MISS_DATA);
}

TEST_F(ConstrainedExtractor, NewDescriptionBringsItsOwnGopSize) {
    const m4v_test::Stream s = m4v_test::load("cif_progressive");
    Extractor x = ready(*describeStream(s, StreamFacts{}));
    ASSERT_EQ(constrain(x, {0, 0, 0, 1, 1}), ZTCI_RET_OK);
    EXPECT_EQ(accessLevel(x), 255u);
    StreamFacts maxGop;
    maxGop.maxGop = true;
    maxGop.gop = 1;
    EXPECT_GE(x.cons()->setInputVideoInfo(x.get(), describeStream(s, maxGop)->getZTCIVideoInfoPtr()), 0)
        << x.lastError();
    EXPECT_EQ(accessLevel(x), 0u) << "GOP size 1 from the new description";
}

}  // namespace
