// End to end: the loader finds the MPEG-4 plug-in, with the FFmpeg library
// it loads beside it, in the folder that CODECINTERFACE names, and the host
// video decoder decodes streams that ffmpeg made into frames of the colour
// the display asks for, each frame compared with ffmpeg's own decode of the
// stream into that colour.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "CodecInterfaceLoader.h"
#include "m4v_pictures.h"
#include "m4v_stream.h"
#include "plugin_folder.h"
#include "private_registry.h"

using namespace cihost_test;

namespace {

// ffmpeg's decode of a stream into one colour: raw frames back to back.
struct Reference {
    std::vector<uint8_t> bytes;
    std::size_t frameSize;
    const uint8_t* frame(std::size_t i) const { return bytes.data() + i * frameSize; }
};

// Rows of the frame against the reference frame (rows of `rowBytes`, then
// for IYUV the two chroma planes): how many bytes differ by more than the
// tolerance, and the largest difference.
struct Difference {
    unsigned off = 0;
    int largest = 0;
};

void compareRows(const uint8_t* plane, int pitch, const uint8_t* expected, unsigned rowBytes, unsigned rows,
                 unsigned skipEvery, int tolerance, Difference& d) {
    for (unsigned r = 0; r < rows; ++r)
        for (unsigned x = 0; x < rowBytes; ++x) {
            if (skipEvery && x % skipEvery == skipEvery - 1) continue;  // the alpha byte ffmpeg sets its own way
            const int diff = std::abs(plane[static_cast<long>(r) * pitch + x] - expected[r * rowBytes + x]);
            d.largest = std::max(d.largest, diff);
            d.off += diff > tolerance;
        }
}

Difference compareFrame(const zt_ci::RawVideoFrame& f, const uint8_t* expected, int tolerance) {
    const unsigned w = f.getWidth(), h = f.getHeight();
    Difference d;
    switch (f.getColor()) {
        case ZTCI_IYUV:
            compareRows(f.getPlane(0), f.getPitch(0), expected, w, h, 0, tolerance, d);
            compareRows(f.getPlane(1), f.getPitch(1), expected + w * h, w / 2, h / 2, 0, tolerance, d);
            compareRows(f.getPlane(2), f.getPitch(2), expected + w * h * 5 / 4, w / 2, h / 2, 0, tolerance, d);
            break;
        case ZTCI_Y800: compareRows(f.getPlane(0), f.getPitch(0), expected, w, h, 0, tolerance, d); break;
        case ZTCI_YUY2: compareRows(f.getPlane(0), f.getPitch(0), expected, 2 * w, h, 0, tolerance, d); break;
        case ZTCI_BGR32: compareRows(f.getPlane(0), f.getPitch(0), expected, 4 * w, h, 4, tolerance, d); break;
        default: ADD_FAILURE() << "no reference for this colour";
    }
    return d;
}

class EndToEnd : public ::testing::Test {
protected:
    // One folder for the whole program: a module stays mapped once loaded
    // (its library state lives as long as its image), and the plug-in looks
    // for its FFmpeg library in the folder it was first loaded from.
    static void SetUpTestSuite() {
        s_poFolder = new TempFolder;
        s_poFolder->link("ZTCIMpeg4ASP.so", CIHOST_MPEG4_PLUGIN);
        s_poFolder->link("avcodec.so", CIHOST_AVCODEC);  // the FFmpeg library the plug-in loads from its folder
        s_poFolder->link("ZTCIHostRawConverter.so", kRawConverter);
    }
    static void TearDownTestSuite() {
        delete s_poFolder;
        s_poFolder = nullptr;
    }
    void SetUp() override {
        SearchSettings::environment(s_poFolder->str());
        m_oLoader.load("");
    }

    static TempFolder* s_poFolder;
    SearchSettings m_oSettings;
    CodecInterfaceLoader m_oLoader;
};

TempFolder* EndToEnd::s_poFolder = nullptr;

TEST_F(EndToEnd, TheLoaderFindsTheMpeg4PlugInInTheFolderOfTheEnvironment) {
    EXPECT_EQ(loadedNames(m_oLoader), (std::vector<std::string>{"ZTCIHostRawConverter.so", "ZTCIMpeg4ASP.so"}));
    ASSERT_EQ(m_oLoader.getDllCount(), 2u);
    EXPECT_TRUE(m_oLoader.isTypeSupported("decoder/" + kMpeg4Mime, 1));
    EXPECT_TRUE(m_oLoader.isTypeSupported("scalabilityextractor/" + kMpeg4Mime, 1));
    auto decoder = m_oLoader.createVideoDecoder(kMpeg4Mime);
    ASSERT_NE(decoder, nullptr);
    EXPECT_STREQ(decoder->getName(), "MPEG4ASP CI Decoder");
}

TEST_F(EndToEnd, DecodesFfmpegStreamsIntoTheColourAskedFor) {
    struct Case {
        const char* stream;
        unsigned width, height;
        int interlace;     // what the stream description says
        unsigned color;    // asked for ('NONE': the decoder's own)
        int outInterlace;  // asked for (0: the decoder's own)
        const char* reference;
        unsigned bytesPerPixelTimes2;
        int tolerance;
    };
    // The RGB tolerance covers two fixed-point BT.601 conversions rounding
    // apart (the tests' raw converter and ffmpeg's). The interlaced stream's
    // two fields are woven back into frames (compared in luma: its chroma is
    // per field, which ffmpeg's conversion of whole frames does not know),
    // and decoded as whole frames for RGB.
    const Case cases[] = {
        {"cif_progressive_short", 352, 288, ZTCI_PROGRESSIVE, ZTCI_NOT_INITIALIZED_COLOR, 0, "yuv420p", 3, 0},
        {"cif_progressive_short", 352, 288, ZTCI_PROGRESSIVE, ZTCI_Y800, 0, "yuv420p", 3, 0},
        {"cif_progressive_short", 352, 288, ZTCI_PROGRESSIVE, ZTCI_YUY2, 0, "yuyv422", 4, 0},
        {"cif_progressive_short", 352, 288, ZTCI_PROGRESSIVE, ZTCI_BGR32, 0, "bgra", 8, 3},
        {"4cif_interlaced_short", 704, 576, ZTCI_TWO_FIELDS_TOP_FIRST, ZTCI_Y800, ZTCI_PROGRESSIVE, "yuv420p", 3, 0},
        {"4cif_interlaced_short", 704, 576, ZTCI_PROGRESSIVE, ZTCI_BGR32, 0, "bgra", 8, 3},
    };
    for (const Case& c : cases) {
        const char color[5] = {char(c.color), char(c.color >> 8), char(c.color >> 16), char(c.color >> 24), 0};
        SCOPED_TRACE(std::string(c.stream) + " as " + color + ", against ffmpeg's " + c.reference);
        m4v_test::Stream s;
        s.name = c.stream;
        m4v_test::split(m4v_test::readFile(m4v_test::streamsDir() + "/" + c.stream + ".m4v"), s);
        Reference ref{m4v_test::readFile(m4v_test::streamsDir() + "/" + c.stream + "." + c.reference),
                      std::size_t(c.width) * c.height * c.bytesPerPixelTimes2 / 2};
        ASSERT_EQ(ref.bytes.size(), ref.frameSize * s.pictures.size());

        auto decoder = m_oLoader.createVideoDecoder(kMpeg4Mime);
        ASSERT_NE(decoder, nullptr);
        zt_ci::ZTVideoInfo info = synthDescription(c.width, c.height, c.interlace, kMpeg4Mime);
        info.setStreamIndexStep(1);
        info.setBinaryStreamParam(s.config.data(), static_cast<unsigned>(s.config.size()), "CodingParams", "", 0);
        ASSERT_EQ(decoder->init(info), ZTCI_RET_OK);
        ASSERT_EQ(decoder->setup(""), ZTCI_RET_OK);
        ASSERT_EQ(decoder->setDesiredFormat(c.color, c.outInterlace), ZTCI_RET_OK);
        zt_ci::RawFrameFormat format;
        ASSERT_EQ(decoder->getFrameFormat(format), ZTCI_RET_OK);
        ASSERT_EQ(format.getNbBuffers(), 1u);
        ASSERT_EQ(format.getHeight(), c.height);
        zt_ci::RawVideoFrame frame(format, true);
        ASSERT_EQ(decoder->setOutputRawFrame(&frame, nullptr), ZTCI_RET_OK);
        ASSERT_EQ(decoder->start(), ZTCI_RET_OK);

        for (std::size_t i = 0; i < s.pictures.size(); ++i) {
            ASSERT_EQ(decoder->decodePicture(*m4v_test::codedPicture(s.pictures[i], i + 1, 40000 * (i + 1))),
                      ZTCI_RET_PICTURE)
                << "picture " << i;
            EXPECT_EQ(frame.getTimestamp(), 40000 * (i + 1));
            const Difference d = compareFrame(frame, ref.frame(i), c.tolerance);
            EXPECT_EQ(d.off, 0u) << "picture " << i << ": largest difference " << d.largest;
        }
        EXPECT_EQ(decoder->stop(), ZTCI_RET_OK);
    }
}

}  // namespace
