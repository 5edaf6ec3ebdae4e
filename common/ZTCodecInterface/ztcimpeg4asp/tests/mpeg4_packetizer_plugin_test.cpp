// The packetizer and unpacketizer as a host meets them in the plug-in module:
// made by its factories and driven through their tables between the
// recorder's stream and the module's own decoder, each object initialised
// with the description the one before it puts out. What the decoder makes of
// the rebuilt pictures must be what ffmpeg makes of the stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packetizer_support.h"
#include "plugin_host.h"

using namespace pkt_test;
using namespace m4v_test;

namespace {

TEST(PluginPacketization, RebuiltPicturesDecodeAsFfmpegDecodesTheStream) {
    PluginModule module(ZT_MPEG4_PLUGIN_PATH);
    ASSERT_TRUE(module.loaded()) << dlerror();
    auto packetizerFactory = module.get<ZTCIPacketizerFactoryFn>(ZTCI_EXPORT_PACKETIZER_FACTORY);
    auto unpacketizerFactory = module.get<ZTCIUnpacketizerFactoryFn>(ZTCI_EXPORT_UNPACKETIZER_FACTORY);
    auto decoderFactory = module.get<ZTCIVideoDecoderFactoryFn>(ZTCI_EXPORT_VIDEO_DECODER_FACTORY);
    ASSERT_TRUE(packetizerFactory && unpacketizerFactory && decoderFactory);

    struct Case {
        const char* stream;
        const char* mode;
        unsigned mtu;
    } cases[] = {{"cif_progressive_bframes", "ztsp", 1500},
                 {"4cif_interlaced", "ztsp", 1500},
                 {"4cif_interlaced_bframes", "linear", 65000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stream) + " " + c.mode);
        const Stream s = load(c.stream);

        auto source = describe(s, ZTCI_PROGRESSIVE);
        source->setNomMaxBitstreamSize(400000);
        Instance p = newPacketizer(c.mode, packetizerFactory);
        ASSERT_EQ(p.common()->initVideo(p.get(), source->getZTCIVideoInfoPtr()), ZTCI_RET_OK);
        ASSERT_EQ(p.common()->setup(p.get(), mtuSetup(c.mtu).c_str()), ZTCI_RET_OK);
        const ZTCIVideoInfo* packetized = nullptr;
        ASSERT_EQ(p.info()->getOutputVideoInfo(p.get(), &packetized), ZTCI_RET_OK);

        Instance u = newUnpacketizer(c.mode, unpacketizerFactory);
        ASSERT_EQ(u.common()->initVideo(u.get(), packetized), ZTCI_RET_OK) << u.lastError();
        ASSERT_EQ(u.common()->setup(u.get(), ""), ZTCI_RET_OK);
        const ZTCIVideoInfo* rebuilt = nullptr;
        ASSERT_EQ(u.info()->getOutputVideoInfo(u.get(), &rebuilt), ZTCI_RET_OK);

        ZTCIInstance* instance = nullptr;
        ASSERT_EQ(decoderFactory("video/x-zt-mp4v-es", ZTCI_API_VERSION, &instance), ZTCI_RET_OK);
        Decoder d(instance);
        ASSERT_EQ(d.common().initVideo(d.get(), rebuilt), ZTCI_RET_OK) << d.lastError();
        ASSERT_EQ(d.common().setup(d.get(), ""), ZTCI_RET_OK);
        ZTCIRawFrameFormat format{};
        ASSERT_EQ(d.fn().getFrameFormat(d.get(), &format), ZTCI_RET_OK);
        Frames frames(format);
        ASSERT_EQ(d.fn().setOutputRawFrame(d.get(), frames.first.get(), frames.second.get()), ZTCI_RET_OK);
        ASSERT_EQ(d.fn().start(d.get()), ZTCI_RET_OK);

        std::vector<std::string> decoded;
        for (size_t i = 0; i < s.pictures.size(); ++i) {
            auto in = linearPicture(s.pictures[i], 1000000 + 40000 * i, i + 1);
            auto packets = packetizerOutput(p);
            ASSERT_EQ(p.packetizer()->packetize(p.get(), in->bs, packets->bs), ZTCI_RET_OK) << i;
            Received received(networkPackets(packets->bs), Layout::Scattered);
            // What "linear" does not carry, the receiver knows by itself.
            received.get()->qwTimestamp = 1000000 + 40000 * i;
            received.get()->qwSequenceNumber = i + 1;
            auto out = unpacketizerOutput(s.pictures[i].size());
            ASSERT_EQ(u.unpacketizer()->unpacketize(u.get(), received.get(), out->bs), ZTCI_RET_OK) << i;

            const int r = d.fn().decodePicture(d.get(), out->bs);
            if (s.bFrames && i == 0) {
                EXPECT_EQ(r, ZTCI_RET_MISS_DATA) << "held back until the next reference picture";
                continue;
            }
            ASSERT_EQ(r, ZTCI_RET_PICTURE) << "picture " << i << ": " << d.lastError();
            decoded.push_back(frames.md5(s.width, s.height));
        }
        // With B-pictures the last one stays in the decoder.
        EXPECT_EQ(decoded, std::vector<std::string>(s.md5.begin(), s.md5.end() - (s.bFrames ? 1 : 0)));
        EXPECT_EQ(d.probe("wKAR_ztci_Nr_Corrupted_Pics"), 0u);
    }
}

}  // namespace
