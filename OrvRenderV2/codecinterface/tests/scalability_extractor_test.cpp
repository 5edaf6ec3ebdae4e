// The host's road to a scalability extractor, as the renderer's video
// manager takes it: the loader creates one for the MPEG-4 MIME type from the
// plug-in it found, and the wrapper with its controls drives it over a
// stream made by ffmpeg, thinned to its intra pictures.
#include <gtest/gtest.h>

#include "CodecInterfaceLoader.h"
#include "ScalabilityExtractorControl.h"
#include "ScalabilityNodes.h"
#include "m4v_stream.h"
#include "plugin_folder.h"

using namespace cihost_test;

namespace {

TEST(HostScalabilityExtractor, CreatedByMimeTypeAndDriven) {
    TempFolder folder;
    folder.link("ZTCIMpeg4ASP.so", CIHOST_MPEG4_PLUGIN);
    CodecInterfaceLoader loader;
    // The search has to come first: createScalabilityExtractor picks among the plug-ins that
    // load() found.
    loader.load(folder.str());
    EXPECT_EQ(loader.createScalabilityExtractor("video/mp4v-es"), nullptr) << "not a type the plug-in thins";
    auto extractor = loader.createScalabilityExtractor(kMpeg4Mime);
    ASSERT_NE(extractor, nullptr);
    EXPECT_STREQ(extractor->getName(), "MPEG4ASP CI Scalability Extractor");

    m4v_test::Stream s;
    s.name = "cif_progressive_short";
    m4v_test::split(m4v_test::readFile(m4v_test::streamsDir() + "/cif_progressive_short.m4v"), s);
    zt_ci::ZTVideoInfo info = synthDescription(352, 288, ZTCI_PROGRESSIVE, kMpeg4Mime);
    info.setStreamIndexStep(1);
    // The stream's configuration bytes travel with the description, apart from the pictures. All
    // stream parameters are set before init(), which takes the finished description.
    info.setBinaryStreamParam(s.config.data(), static_cast<unsigned>(s.config.size()), "CodingParams", "", 0);
    // The GOP length of 12 is what the later numbers rest on: the output rate, the kept pictures 0
    // and 12, and the hint of 24.
    info.setIntegerStreamParam(12, "FixedGOPSize", "");
    info.setBoolStreamParam(true, "GOVHeaderInEachGOP", "");
    ASSERT_EQ(extractor->init(info), ZTCI_RET_OK);
    ASSERT_EQ(extractor->setup(""), ZTCI_RET_OK);

    std::string supported;
    ASSERT_EQ(extractor->getNodesSupported("", supported), ZTCI_RET_OK);
    // The plug-in reports its nodes as XML text; the collection parses it into spatial levels,
    // which hold temporal levels, which hold nodes.
    zt_ci::ScalNodesCollection all(supported);
    zt_ci::ScalNodesCollection intra;
    for (const zt_ci::ScalSpatialLevel& sl : all.getSpatialLevels())
        for (const zt_ci::ScalTemporalLevel& tl : sl.getTemporalLevels())
            for (const zt_ci::ScalNode& n : tl.getNodes())
                if (n.isAllIntra()) intra.addNode(n);
    // Exactly one node may match, since the selection handed to setNodes() below is meant to name
    // a single operating point.
    ASSERT_EQ(intra.getNodeCount(), 1u) << supported;
    // Starts as true so that the false expected below must have been written by the call.
    bool reduced = true;
    ASSERT_EQ(zt_ci::isRateReduced(*extractor, reduced), ZTCI_RET_OK);
    EXPECT_FALSE(reduced);
    // Selecting the intra node lowers the picture rate, so success is reported as a change of the
    // output description and not as plain OK.
    ASSERT_EQ(extractor->setNodes(intra.getXMLDesc()), ZTCI_RET_VIDEO_INFO_CHANGE);
    ASSERT_EQ(zt_ci::isRateReduced(*extractor, reduced), ZTCI_RET_OK);
    EXPECT_TRUE(reduced);
    unsigned level = 99;
    ASSERT_EQ(zt_ci::getMaxAccessLevel(*extractor, level), ZTCI_RET_OK);
    EXPECT_EQ(level, 0u);
    zt_ci::ZTVideoInfo out;
    ASSERT_EQ(extractor->getOutputVideoInfo(out), ZTCI_RET_OK);
    // One picture in 12 of a 25 per second stream gives 25/12. Cross-multiplying compares the
    // fractions however the plug-in reduces them.
    EXPECT_EQ(out.getPictureRateNum() * 12, 25 * out.getPictureRateDen());

    ASSERT_EQ(zt_ci::startExtractor(*extractor), ZTCI_RET_OK);
    uint64_t next = 99;
    // No picture has gone through yet, so there is nothing to predict from; the call fails and
    // still overwrites the 99 with 0.
    EXPECT_EQ(zt_ci::getNextPictureHint(*extractor, next), ZTCI_ERROR_LOCAL);
    EXPECT_EQ(next, 0u);
    std::vector<uint64_t> kept;
    for (std::size_t i = 0; i < s.pictures.size(); ++i) {
        const std::vector<uint8_t>& bytes = s.pictures[i];
        zt_ci::Bitstream in(ZTCI_PADDED_LINEAR_BITSTREAM_SIZE(static_cast<unsigned>(bytes.size())),
                            ZTCI_FMT_PADDEDLINEAR, 0);
        in.setLinearData(bytes.data(), static_cast<unsigned>(bytes.size()));
        // The index serves as sequence number, so the hint read after the loop counts in the same
        // units as kept.
        in.setSequenceNumber(i);
        // An intra VOP is a key picture, as the stream engine marks it.
        for (std::size_t k = 0; k + 4 < bytes.size(); ++k)
            if (!bytes[k] && !bytes[k + 1] && bytes[k + 2] == 1 && bytes[k + 3] == 0xB6) {
                // The top two bits after the VOP start code are the coding type, 0 for intra: 0x10
                // >> 6 is 0 and marks a key picture, 0x50 >> 6 is 1 and does not. The loop bound
                // of k + 4 keeps this byte inside the picture.
                in.setFlags((bytes[k + 4] >> 6) == 0 ? ZTCI_PICFLAG_KEY : 0);
                break;
            }
        zt_ci::Bitstream output(ZTCI_PADDED_LINEAR_BITSTREAM_SIZE(static_cast<unsigned>(bytes.size())),
                                ZTCI_FMT_PADDEDLINEAR, 0);
        const int rc = extractor->extractStream(in, output);
        // A skip is the normal answer for a picture outside the chosen node, so both codes let the
        // loop go on.
        ASSERT_TRUE(rc == ZTCI_RET_STREAM || rc == ZTCI_RET_SKIP) << i << ": " << rc;
        if (rc == ZTCI_RET_STREAM) kept.push_back(i);
    }
    EXPECT_EQ(kept, (std::vector<uint64_t>{0, 12}));
    ASSERT_EQ(zt_ci::getNextPictureHint(*extractor, next), ZTCI_RET_OK);
    // The last kept picture is 12 and the GOP is 12 long, so the next one is due at 24, past the
    // end of this clip.
    EXPECT_EQ(next, 24u);
    EXPECT_EQ(zt_ci::stopExtractor(*extractor), ZTCI_RET_OK);
    EXPECT_EQ(zt_ci::stopExtractor(*extractor), ZTCI_ERROR_NOT_AVAILABLE) << "not running any more";

    extractor->release();
    // The wrapper object outlives release(); its controls then answer with an error of their own.
    EXPECT_EQ(zt_ci::startExtractor(*extractor), ZTCI_ERROR_LOCAL);
    EXPECT_EQ(zt_ci::getMaxAccessLevel(*extractor, level), ZTCI_ERROR_LOCAL);
    EXPECT_EQ(level, 0u);
}

}  // namespace
