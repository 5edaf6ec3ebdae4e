// The host video decoder over the synthetic decoder plug-in and the tests'
// raw converter plug-in: native pictures, every colour the converter
// offers, field handling, stream changes, the fatal state, and the frames
// the plug-in writes into never being freed under it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "CodecInterfaceLoader.h"
#include "tests/support/jlog_capture.h"

using zt_test::JLogCapture;
#include "plugin_folder.h"
#include "private_registry.h"
#include "synth_picture.h"

using namespace cihost_test;
using zt_ci::RawFrameFormat;
using zt_ci::RawVideoFrame;

namespace {

// Output frames for a format, allocated as a display would.
struct Frames {
    // Two slots match the two arguments of setOutputRawFrame(): a whole picture uses the first, a
    // pair of fields uses both.
    std::unique_ptr<RawVideoFrame> frame[2];

    explicit Frames(const RawFrameFormat& format) {
        // The number of buffers decides how many slots are filled. For a progressive format
        // second() therefore returns null, which is what the decoder expects there.
        for (unsigned i = 0; i < std::min(format.getNbBuffers(), 2u); ++i)
            frame[i] = std::make_unique<RawVideoFrame>(format, true);
    }
    // Both accessors lend the pointer; the Frames object has to live as long as the decoder may
    // write into it.
    RawVideoFrame* first() const { return frame[0].get(); }
    RawVideoFrame* second() const { return frame[1].get(); }
};

// A coded picture for the synth decoder, whose sequence number seeds it.
std::unique_ptr<zt_ci::Bitstream> picture(unsigned seed, uint16_t flags = ZTCI_PICFLAG_KEY, uint32_t type = 0) {
    auto b = std::make_unique<zt_ci::Bitstream>(ZTCI_PADDED_LINEAR_BITSTREAM_SIZE(8), ZTCI_FMT_PADDEDLINEAR, 0);
    // A VOP start code followed by a few bytes. The content is the same for every picture; what
    // tells pictures apart is the sequence number, the flags and the type.
    const uint8_t bytes[8] = {0, 0, 1, 0xB6, 0x10, 0x20, 0x30, 0x40};
    b->setLinearData(bytes, sizeof bytes);
    b->setSequenceNumber(seed);
    // Derived from the seed so that a test can recognise the picture by its time: picture(5) must
    // come out with 1000005.
    b->setTimestamp(1000000u + seed);
    b->setFlags(flags);
    // A type such as synth::kPrerollPicture makes the synth decoder answer with something other
    // than a picture.
    b->setPictureType(type);
    return b;
}

// Clamps before rounding, so the narrowing cast cannot wrap: -20 becomes 0 and 300 becomes 255.
uint8_t clamp255(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); }

// What the converted picture must hold at (x, y) of the whole picture, in
// the output colour: bytes in memory order (B, G, R for the BGR colours).
std::vector<int> expectedAt(unsigned color, unsigned x, unsigned y, unsigned seed) {
    const int Y = synth::luma(x, y, seed);
    // In IYUV one chroma sample covers a block of 2 x 2 pixels, so pixel (5, 3) takes the sample
    // at (2, 1). No interpolation between neighbours is expected of the converter.
    const int U = synth::chromaU(x / 2, y / 2, seed);
    const int V = synth::chromaV(x / 2, y / 2, seed);
    switch (color) {
        case ZTCI_Y800: return {Y};
        // YUY2 stores Y U Y V for two pixels, so an even pixel is followed by U and an odd one by
        // V. Both come from the same chroma position, x / 2.
        case ZTCI_YUY2: return {Y, x & 1 ? V : U};
        default: {
            // ITU-R BT.601, video range.
            const double c = 1.164 * (Y - 16);
            // With U and V at 128 the chroma terms vanish and all three bytes are equal: Y 16
            // gives 0, and Y 235 gives 254.9, rounded to 255.
            return {clamp255(c + 2.018 * (U - 128)), clamp255(c - 0.813 * (V - 128) - 0.391 * (U - 128)),
                    clamp255(c + 1.596 * (V - 128))};
        }
    }
}

// Counts the samples of a converted progressive picture that are off (by
// more than 1 for the RGB colours) and describes the first.
std::string checkConverted(const RawVideoFrame& f, unsigned color, unsigned seed) {
    // The two Windows colours keep the bottom row of the picture first in memory, the others the
    // top row.
    const bool bottomUp = color == ZTCI_WINDOWS_BGR24 || color == ZTCI_WINDOWS_BGR32;
    // Bytes per pixel, used to step along a row; the remaining case of 3 covers both 24-bit
    // colours.
    const unsigned size = color == ZTCI_Y800                                   ? 1
                          : color == ZTCI_YUY2                                 ? 2
                          : color == ZTCI_BGR32 || color == ZTCI_WINDOWS_BGR32 ? 4
                                                                               : 3;
    // Y800 and YUY2 carry the decoded samples over unchanged, so they must match exactly. The RGB
    // colours go through arithmetic that may round differently from the doubles in expectedAt().
    const int tolerance = color == ZTCI_Y800 || color == ZTCI_YUY2 ? 0 : 1;
    unsigned bad = 0;
    std::ostringstream first;
    for (unsigned y = 0; y < f.getHeight(); ++y)
        for (unsigned x = 0; x < f.getWidth(); ++x) {
            // In a bottom-up picture of 48 rows, y = 0 is found in memory row 47.
            const unsigned row = bottomUp ? f.getHeight() - 1 - y : y;
            const uint8_t* p = f.getPlane(0) + row * f.getPitch(0) + size * x;
            const std::vector<int> want = expectedAt(color, x, y, seed);
            for (std::size_t i = 0; i < want.size(); ++i)
                if (std::abs(p[i] - want[i]) > tolerance) {
                    // The post-increment counts every bad sample but lets the first alone write
                    // its position, so a wholly wrong picture still gives a short message.
                    if (!bad++) first << "(" << x << "," << y << ")[" << i << "] " << int(p[i]) << " != " << want[i];
                }
            // In the 32-bit colours the fourth byte must be 255. The counter comes last in the
            // condition, so it moves when the alpha is really wrong and not for every pixel.
            if (size == 4 && p[3] != 255 && !bad++) first << "alpha at (" << x << "," << y << ")";
        }
    // An empty string means the picture matches. Callers compare with "" so that a failure prints
    // the count and the first bad sample.
    return bad ? std::to_string(bad) + " off, first " + first.str() : "";
}

// A native IYUV picture, or one field of it (field 0 or 1 of two).
std::string checkNative(const RawVideoFrame& f, unsigned seed, int field = -1) {
    unsigned bad = 0;
    for (unsigned r = 0; r < f.getHeight(); ++r)
        for (unsigned x = 0; x < f.getWidth(); ++x) {
            // A row of a field is every second row of the picture: row 3 of field 1 is picture row
            // 7. Without a field the row is taken as it is.
            const unsigned y = field < 0 ? r : 2 * r + static_cast<unsigned>(field);
            bad += f.getPlane(0)[r * f.getPitch(0) + x] != synth::luma(x, y, seed);
        }
    for (unsigned r = 0; r < f.getHeight() / 2; ++r)
        for (unsigned x = 0; x < f.getWidth() / 2; ++x) {
            // The chroma rows are split between the fields as the luma rows are. A field of 24
            // rows has 12 chroma rows, and row 11 of field 1 is chroma row 23 of the whole
            // picture.
            const unsigned cy = field < 0 ? r : 2 * r + static_cast<unsigned>(field);
            bad += f.getPlane(1)[r * f.getPitch(1) + x] != synth::chromaU(x, cy, seed);
            bad += f.getPlane(2)[r * f.getPitch(2) + x] != synth::chromaV(x, cy, seed);
        }
    return bad ? std::to_string(bad) + " samples off" : "";
}

// Y800 rows of one field of the picture.
std::string checkLumaField(const RawVideoFrame& f, unsigned seed, unsigned field) {
    unsigned bad = 0;
    // Y800 has no chroma planes, so the luma of plane 0 is the whole check; row 5 of field 1 is
    // compared with picture row 11.
    for (unsigned r = 0; r < f.getHeight(); ++r)
        for (unsigned x = 0; x < f.getWidth(); ++x)
            bad += f.getPlane(0)[r * f.getPitch(0) + x] != synth::luma(x, 2 * r + field, seed);
    return bad ? std::to_string(bad) + " samples off" : "";
}

// Gives each test its own folder with the two plug-ins and a loader that has searched it. Tests
// get a started decoder from running(), choose a colour, ask formatOf() for the frame layout, hand
// over frames of that layout and then decode.
class VideoDecoding : public ::testing::Test {
protected:
    VideoDecoding()
        : m_poFolder(pluginFolder({{"ZTCIHostSynth.so", kSynth}, {"ZTCIHostRawConverter.so", kRawConverter}})),
          m_oLoader(m_poFolder->str()) {}

    // A decoder of the synth type, initialised, set up and started.
    std::unique_ptr<zt_ci::VideoDecoder> running(unsigned width, unsigned height, int interlace,
                                                 CodecInterfaceLoader* loader = nullptr) {
        // A null loader means the fixture's own; a test passes another to get a decoder without a
        // converter plug-in in reach.
        auto decoder = (loader ? loader : &m_oLoader)->createVideoDecoder(kSynthMime);
        EXPECT_NE(decoder, nullptr);
        // EXPECT_NE does not end the function, and the ASSERT forms cannot be used in one that
        // returns a value, so the null pointer is passed back here before it is used.
        if (!decoder) return decoder;
        zt_ci::ZTVideoInfo info = synthDescription(width, height, interlace);
        // The order matters: setup() follows init(), and start() comes before the first picture.
        EXPECT_EQ(decoder->init(info), ZTCI_RET_OK);
        EXPECT_EQ(decoder->setup(""), ZTCI_RET_OK);
        EXPECT_EQ(decoder->start(), ZTCI_RET_OK);
        return decoder;
    }
    static RawFrameFormat formatOf(zt_ci::VideoDecoder& decoder, bool native = false) {
        RawFrameFormat format;
        // Accepts any code that is not negative. With native set, the answer is the plug-in's own
        // format even while a converter is in place.
        EXPECT_GE(decoder.getFrameFormat(format, native), 0);
        return format;
    }

    // Has to stay ahead of the loader: the loader's initialiser reads this folder's path, and
    // members are initialised in the order they are declared.
    std::unique_ptr<TempFolder> m_poFolder;
    // Switches failures on in the synth plug-in by function name, and gives access to the frames
    // it currently holds.
    SynthFaults m_oFaults;
    CodecInterfaceLoader m_oLoader;
};

TEST_F(VideoDecoding, NativePicturesAndTheFormatChoiceBeforeSetup) {
    auto decoder = m_oLoader.createVideoDecoder(kSynthMime);
    ASSERT_NE(decoder, nullptr);
    zt_ci::ZTVideoInfo info = synthDescription(64, 48, ZTCI_PROGRESSIVE);
    ASSERT_EQ(decoder->init(info), ZTCI_RET_OK);
    // The choice is refused until setup() has run; from then on the desired colour and interlace
    // read as the native ones.
    EXPECT_EQ(decoder->setDesiredFormat(ZTCI_Y800, 0), ZTCI_ERROR_NOT_AVAILABLE) << "before setup";
    ASSERT_EQ(decoder->setup(""), ZTCI_RET_OK);
    EXPECT_EQ(decoder->getDesiredColor(), ZTCI_IYUV);
    EXPECT_EQ(decoder->getDesiredInterlace(), ZTCI_PROGRESSIVE);
    ASSERT_EQ(decoder->start(), ZTCI_RET_OK);

    const RawFrameFormat format = formatOf(*decoder);
    EXPECT_TRUE(format == RawFrameFormat(ZTCI_IYUV, 1, 64, 48, 1, 32, 1, 32, 1, 32));
    Frames out(format);
    // A progressive picture goes into one frame, so the second argument is null.
    ASSERT_EQ(decoder->setOutputRawFrame(out.first(), nullptr), ZTCI_RET_OK);
    // The temporary bitstream lives until the end of this statement, which is long enough for the
    // decoder to read it.
    ASSERT_EQ(decoder->decodePicture(*picture(5)), ZTCI_RET_PICTURE);
    EXPECT_EQ(checkNative(*out.first(), 5), "");
    EXPECT_EQ(out.first()->getTimestamp(), 1000005u);
    // A preroll result delivers no picture, so the frame must still show seed 5 and not 6.
    EXPECT_EQ(decoder->decodePicture(*picture(6, ZTCI_PICFLAG_KEY, synth::kPrerollPicture)), ZTCI_RET_PREROLL);
    EXPECT_EQ(checkNative(*out.first(), 5), "") << "nothing written";
    // The native format again: nothing to convert.
    EXPECT_EQ(decoder->setDesiredFormat(ZTCI_NOT_INITIALIZED_COLOR, 0), ZTCI_RET_OK);
    EXPECT_FALSE(decoder->hasConverter());
    int l = 0, t = 0, w = 0, h = 0;
    EXPECT_EQ(decoder->getRegion(&l, &t, &w, &h), ZTCI_ERROR_NOT_AVAILABLE);
}

TEST_F(VideoDecoding, ConvertsIntoEveryColourTheConverterOffers) {
    for (unsigned color : {ZTCI_Y800, ZTCI_YUY2, ZTCI_BGR24, ZTCI_WINDOWS_BGR24, ZTCI_BGR32, ZTCI_WINDOWS_BGR32}) {
        // The colour code is four characters packed with the first in the lowest byte. Unpacking
        // them gives a readable name for the trace of a failing round.
        const char name[5] = {char(color), char(color >> 8), char(color >> 16), char(color >> 24), 0};
        SCOPED_TRACE(name);
        // A fresh decoder for each colour keeps one round's converter from affecting the next.
        auto decoder = running(64, 48, ZTCI_PROGRESSIVE);
        ASSERT_NE(decoder, nullptr);
        ASSERT_EQ(decoder->setDesiredFormat(color, 0), ZTCI_RET_OK);
        EXPECT_TRUE(decoder->hasConverter());
        EXPECT_EQ(decoder->getDesiredColor(), color);
        EXPECT_EQ(decoder->getDesiredInterlace(), ZTCI_PROGRESSIVE);
        const RawFrameFormat format = formatOf(*decoder);
        EXPECT_EQ(format.getColor(), color);
        EXPECT_EQ(format.getWidth(), 64u);
        EXPECT_EQ(format.getHeight(), 48u);
        // Choosing a colour changes what the caller receives, while the plug-in goes on decoding
        // into its native layout.
        EXPECT_EQ(formatOf(*decoder, true).getColor(), ZTCI_IYUV) << "the plug-in's own";
        zt_ci::ZTVideoInfo output;
        EXPECT_EQ(decoder->getOutputVideoInfo(output), ZTCI_RET_OK);
        EXPECT_EQ(output.getWidth(), 64u);

        Frames out(format);
        ASSERT_EQ(decoder->setOutputRawFrame(out.first(), nullptr), ZTCI_RET_OK);
        ASSERT_EQ(decoder->decodePicture(*picture(9)), ZTCI_RET_PICTURE);
        EXPECT_EQ(checkConverted(*out.first(), color, 9), "");
        EXPECT_EQ(out.first()->getTimestamp(), 1000009u);
        // The frame is handed over once and used for both pictures. The new seed shows that the
        // second picture was decoded and converted, and not left over from the first.
        ASSERT_EQ(decoder->decodePicture(*picture(10)), ZTCI_RET_PICTURE);
        EXPECT_EQ(checkConverted(*out.first(), color, 10), "");
    }
}

TEST_F(VideoDecoding, AFormatNoConverterOffersLeavesThePreviousOneInForce) {
    auto decoder = running(64, 48, ZTCI_PROGRESSIVE);
    ASSERT_EQ(decoder->setDesiredFormat(ZTCI_Y800, 0), ZTCI_RET_OK);
    // The refused request must not disturb the working one: colour, frame format and converter all
    // stay at Y800, which the decoded picture then proves.
    EXPECT_EQ(decoder->setDesiredFormat(ZTCI_RGB24, 0), ZTCI_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(decoder->getDesiredColor(), ZTCI_Y800);
    Frames gray(formatOf(*decoder));
    EXPECT_EQ(gray.first()->getColor(), ZTCI_Y800);
    ASSERT_EQ(decoder->setOutputRawFrame(gray.first(), nullptr), ZTCI_RET_OK);
    ASSERT_EQ(decoder->decodePicture(*picture(3)), ZTCI_RET_PICTURE);
    EXPECT_EQ(checkConverted(*gray.first(), ZTCI_Y800, 3), "");

    // Back to the native format: the converter goes.
    ASSERT_EQ(decoder->setDesiredFormat(ZTCI_NOT_INITIALIZED_COLOR, 0), ZTCI_RET_OK);
    EXPECT_FALSE(decoder->hasConverter());
    Frames native(formatOf(*decoder));
    EXPECT_EQ(native.first()->getColor(), ZTCI_IYUV);
    ASSERT_EQ(decoder->setOutputRawFrame(native.first(), nullptr), ZTCI_RET_OK);
    ASSERT_EQ(decoder->decodePicture(*picture(4)), ZTCI_RET_PICTURE);
    EXPECT_EQ(checkNative(*native.first(), 4), "");

    // Without a converter plug-in only the native format can be had.
    auto alone = pluginFolder({{"ZTCIHostSynth.so", kSynth}});
    // Searches a folder with the synth decoder alone. It is declared ahead of the decoders made
    // from it and so is destroyed after them.
    CodecInterfaceLoader decodersOnly(alone->str());
    auto plain = running(64, 48, ZTCI_PROGRESSIVE, &decodersOnly);
    EXPECT_EQ(plain->setDesiredFormat(ZTCI_Y800, 0), ZTCI_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(formatOf(*plain).getColor(), ZTCI_IYUV);
    // Nor from a decoder made by hand, without a loader.
    ZTCIInstance* instance = nullptr;
    // Calls the plug-in's factory directly. The wrapper built from the bare instance knows no
    // loader, so it has nowhere to look for a converter even though it decodes normally.
    ASSERT_EQ(decodersOnly.getDll(0).decoderFactory(kSynthMime.c_str(), ZTCI_API_VERSION, &instance), ZTCI_RET_OK);
    zt_ci::VideoDecoder byHand(instance);
    zt_ci::ZTVideoInfo info = synthDescription(64, 48, ZTCI_PROGRESSIVE);
    ASSERT_EQ(byHand.init(info), ZTCI_RET_OK);
    ASSERT_EQ(byHand.setup(""), ZTCI_RET_OK);
    EXPECT_EQ(byHand.setDesiredFormat(ZTCI_Y800, 0), ZTCI_ERROR_NOT_SUPPORTED);
}

TEST_F(VideoDecoding, OnlyPicturesAndEmptyPicturesAreConverted) {
    auto decoder = running(64, 48, ZTCI_PROGRESSIVE);
    ASSERT_EQ(decoder->setDesiredFormat(ZTCI_Y800, 0), ZTCI_RET_OK);
    Frames out(formatOf(*decoder));
    ASSERT_EQ(decoder->setOutputRawFrame(out.first(), nullptr), ZTCI_RET_OK);
    // Marks the whole gray plane, so that any run of the converter over it shows in the first
    // byte.
    std::memset(out.first()->getPlane(0), 0x11, out.first()->getPitch(0) * 48);
    EXPECT_EQ(decoder->decodePicture(*picture(2, ZTCI_PICFLAG_KEY, synth::kPrerollPicture)), ZTCI_RET_PREROLL);
    EXPECT_EQ(out.first()->getPlane(0)[0], 0x11) << "the converter did not run";
    // An empty picture is no full success, but the converter runs all the same and the caller's
    // frame no longer holds the mark.
    EXPECT_EQ(decoder->decodePicture(*picture(2, ZTCI_PICFLAG_EMPTY)), ZTCI_RET_MISS_DATA);
    EXPECT_EQ(out.first()->getFlags(), ZTCI_PICFLAG_EMPTY) << "the empty mark is converted along";
    EXPECT_NE(out.first()->getPlane(0)[0], 0x11);
}

TEST_F(VideoDecoding, TwoFieldsAreWovenOrKeptAsFields) {
    auto decoder = running(64, 48, ZTCI_TWO_FIELDS_TOP_FIRST);
    const RawFrameFormat native = formatOf(*decoder);
    EXPECT_EQ(native.getNbBuffers(), 2u);
    // The 48 rows are split over two buffers of 24 each.
    EXPECT_EQ(native.getHeight(), 24u);

    // Asking for progressive output from a two-field stream makes the converter weave: two native
    // buffers of 24 rows become one of 48.
    ASSERT_EQ(decoder->setDesiredFormat(ZTCI_Y800, ZTCI_PROGRESSIVE), ZTCI_RET_OK);
    const RawFrameFormat woven = formatOf(*decoder);
    EXPECT_EQ(woven.getNbBuffers(), 1u);
    EXPECT_EQ(woven.getHeight(), 48u);
    Frames frame(woven);
    // The woven picture needs one output frame, although the plug-in itself is decoding into two.
    ASSERT_EQ(decoder->setOutputRawFrame(frame.first(), nullptr), ZTCI_RET_OK);
    ASSERT_EQ(decoder->decodePicture(*picture(12)), ZTCI_RET_PICTURE);
    EXPECT_EQ(checkConverted(*frame.first(), ZTCI_Y800, 12), "");

    ASSERT_EQ(decoder->setDesiredFormat(ZTCI_Y800, 0), ZTCI_RET_OK);  // 0: the native two fields
    const RawFrameFormat fields = formatOf(*decoder);
    EXPECT_EQ(fields.getNbBuffers(), 2u);
    EXPECT_EQ(fields.getHeight(), 24u);
    Frames pair(fields);
    // Output kept as fields needs both frames, the first for the even picture rows and the second
    // for the odd ones.
    ASSERT_EQ(decoder->setOutputRawFrame(pair.first(), pair.second()), ZTCI_RET_OK);
    ASSERT_EQ(decoder->decodePicture(*picture(13)), ZTCI_RET_PICTURE);
    // Row 5 of the first frame must be picture row 10, and row 5 of the second must be row 11.
    EXPECT_EQ(checkLumaField(*pair.first(), 13, 0), "");
    EXPECT_EQ(checkLumaField(*pair.second(), 13, 1), "");

    // A single field is no output the converter offers for this stream. The refusal leaves the
    // pair of fields chosen above in force.
    EXPECT_EQ(decoder->setDesiredFormat(ZTCI_Y800, ZTCI_TOP_FIELD), ZTCI_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(formatOf(*decoder).getNbBuffers(), 2u);
}

TEST_F(VideoDecoding, AnInterlaceChangeDropsTheConverterUntilTheNextChoice) {
    auto decoder = running(64, 48, ZTCI_PROGRESSIVE);
    ASSERT_EQ(decoder->setDesiredFormat(ZTCI_Y800, 0), ZTCI_RET_OK);
    Frames gray(formatOf(*decoder));
    ASSERT_EQ(decoder->setOutputRawFrame(gray.first(), nullptr), ZTCI_RET_OK);

    JLogCapture log;
    // Attached just before the change, so the messages of the earlier steps are not among those
    // searched.
    log.attach();
    zt_ci::ZTVideoInfo fields = synthDescription(64, 48, ZTCI_TWO_FIELDS_TOP_FIRST);
    // A converter is made for one pair of interlaces, so it cannot follow this change as it
    // follows a new size. The call still succeeds; the loss shows in the log and in
    // hasConverter().
    EXPECT_EQ(decoder->setInputVideoInfo(fields), ZTCI_RET_VIDEO_INFO_CHANGE);
    EXPECT_TRUE(log.has(JLOG_WARNING,
                        "VideoDecoder::setInputVideoInfo(): Interlacing changed, new call to setDesiredFormat needed"));
    EXPECT_FALSE(decoder->hasConverter());
    // With the converter gone, the desired values fall back to what the plug-in delivers now,
    // including the new interlace.
    EXPECT_EQ(decoder->getDesiredColor(), ZTCI_IYUV);
    EXPECT_EQ(decoder->getDesiredInterlace(), ZTCI_TWO_FIELDS_TOP_FIRST);
    EXPECT_EQ(formatOf(*decoder).getNbBuffers(), 2u);

    // Choosing again builds a converter for the new pair, here from two fields to a progressive
    // picture.
    ASSERT_EQ(decoder->setDesiredFormat(ZTCI_Y800, ZTCI_PROGRESSIVE), ZTCI_RET_OK);
    Frames woven(formatOf(*decoder));
    ASSERT_EQ(decoder->setOutputRawFrame(woven.first(), nullptr), ZTCI_RET_OK);
    ASSERT_EQ(decoder->decodePicture(*picture(21)), ZTCI_RET_PICTURE);
    EXPECT_EQ(checkConverted(*woven.first(), ZTCI_Y800, 21), "");
}

TEST_F(VideoDecoding, AStreamChangeResizesTheConverterAndItsFrames) {
    auto decoder = running(64, 48, ZTCI_PROGRESSIVE);
    ASSERT_EQ(decoder->setDesiredFormat(ZTCI_BGR32, 0), ZTCI_RET_OK);
    Frames small(formatOf(*decoder));
    ASSERT_EQ(decoder->setOutputRawFrame(small.first(), nullptr), ZTCI_RET_OK);
    ASSERT_EQ(decoder->decodePicture(*picture(1)), ZTCI_RET_PICTURE);

    zt_ci::ZTVideoInfo larger = synthDescription(128, 96, ZTCI_PROGRESSIVE);
    // The interlace is unchanged, so the converter stays and takes the new size. The 64 x 48 frame
    // no longer fits, hence the format is read again and a new frame handed over before decoding.
    EXPECT_EQ(decoder->setInputVideoInfo(larger), ZTCI_RET_VIDEO_INFO_CHANGE);
    EXPECT_TRUE(decoder->hasConverter());
    const RawFrameFormat format = formatOf(*decoder);
    EXPECT_EQ(format.getColor(), ZTCI_BGR32);
    EXPECT_EQ(format.getWidth(), 128u);
    EXPECT_EQ(format.getHeight(), 96u);
    Frames big(format);
    ASSERT_EQ(decoder->setOutputRawFrame(big.first(), nullptr), ZTCI_RET_OK);
    ASSERT_EQ(decoder->decodePicture(*picture(2)), ZTCI_RET_PICTURE);
    EXPECT_EQ(checkConverted(*big.first(), ZTCI_BGR32, 2), "");
    // The same description again changes nothing.
    EXPECT_EQ(decoder->setInputVideoInfo(larger), ZTCI_RET_OK);
}

// The plug-in keeps writing into the frames it was given last. Whenever the
// wrapper replaces or drops its intermediate frames, the plug-in is handed
// the new ones first, or the old ones stay until it is given others; the
// sanitizer build turns any write into freed frames into a failure.
TEST_F(VideoDecoding, FramesThePlugInHoldsAreNeverFreedUnderIt) {
    // Reports which frames the plug-in was handed last, which the wrapper itself does not reveal.
    const Hooks& hooks = m_oFaults.hooks();
    auto decoder = running(64, 48, ZTCI_PROGRESSIVE);
    ASSERT_EQ(decoder->setDesiredFormat(ZTCI_Y800, 0), ZTCI_RET_OK);
    Frames gray(formatOf(*decoder));
    ASSERT_EQ(decoder->setOutputRawFrame(gray.first(), nullptr), ZTCI_RET_OK);
    // With a converter in place the plug-in decodes into a frame owned by the wrapper, and the
    // conversion then fills the caller's gray frame.
    const void* intermediate = hooks.heldFrames().first;
    ASSERT_NE(intermediate, nullptr);
    EXPECT_NE(intermediate, gray.first()) << "the decoder writes into the wrapper's frame";

    // A change of picture rate alone: the caller's frames still fit, so it
    // decodes on without handing them again.
    zt_ci::ZTVideoInfo faster = synthDescription(64, 48, ZTCI_PROGRESSIVE);
    faster.setPictureRate(30u, 1u);
    ASSERT_EQ(decoder->setInputVideoInfo(faster), ZTCI_RET_VIDEO_INFO_CHANGE);
    // Just the address is compared; the old frame may already be gone and must not be read through
    // this pointer.
    EXPECT_NE(hooks.heldFrames().first, intermediate) << "handed the new intermediate frame";
    // The gray frame was not handed over again, so the wrapper must have remembered it across the
    // change.
    ASSERT_EQ(decoder->decodePicture(*picture(31)), ZTCI_RET_PICTURE);
    EXPECT_EQ(checkConverted(*gray.first(), ZTCI_Y800, 31), "");

    // Another colour: the new intermediate frame is handed over at once.
    intermediate = hooks.heldFrames().first;
    ASSERT_EQ(decoder->setDesiredFormat(ZTCI_YUY2, 0), ZTCI_RET_OK);
    // The exchange happens inside setDesiredFormat(), before the caller has frames of the new
    // colour to hand over.
    EXPECT_NE(hooks.heldFrames().first, intermediate);
    Frames yuy2(formatOf(*decoder));
    ASSERT_EQ(decoder->setOutputRawFrame(yuy2.first(), nullptr), ZTCI_RET_OK);
    ASSERT_EQ(decoder->decodePicture(*picture(32)), ZTCI_RET_PICTURE);
    EXPECT_EQ(checkConverted(*yuy2.first(), ZTCI_YUY2, 32), "");

    // Back to the native format: the plug-in still holds the intermediate
    // frame, which stays until the caller hands frames of its own.
    intermediate = hooks.heldFrames().first;
    ASSERT_EQ(decoder->setDesiredFormat(ZTCI_NOT_INITIALIZED_COLOR, 0), ZTCI_RET_OK);
    // No converter is left, yet the plug-in still points at the old intermediate frame. Freeing it
    // inside setDesiredFormat() would leave the next decode writing into released memory.
    EXPECT_EQ(hooks.heldFrames().first, intermediate);
    // The picture goes into that kept frame, where the caller does not see it; the result code
    // alone is checked.
    EXPECT_EQ(decoder->decodePicture(*picture(33)), ZTCI_RET_PICTURE);
    Frames native(formatOf(*decoder));
    ASSERT_EQ(decoder->setOutputRawFrame(native.first(), nullptr), ZTCI_RET_OK);
    // From here on the plug-in writes straight into the caller's frame, with no intermediate
    // between them.
    EXPECT_EQ(hooks.heldFrames().first, native.first());
    ASSERT_EQ(decoder->decodePicture(*picture(34)), ZTCI_RET_PICTURE);
    EXPECT_EQ(checkNative(*native.first(), 34), "");
}

// Once the caller has handed other frames it may free the earlier ones: a
// converter embedded afterwards writes only into the caller's latest frames
// (and refuses them while they are of the old format).
TEST_F(VideoDecoding, AConverterNeverWritesIntoFramesTheCallerHasReplaced) {
    auto decoder = running(64, 48, ZTCI_PROGRESSIVE);
    ASSERT_EQ(decoder->setDesiredFormat(ZTCI_Y800, 0), ZTCI_RET_OK);
    Frames gray(formatOf(*decoder));
    ASSERT_EQ(decoder->setOutputRawFrame(gray.first(), nullptr), ZTCI_RET_OK);
    ASSERT_EQ(decoder->setDesiredFormat(ZTCI_NOT_INITIALIZED_COLOR, 0), ZTCI_RET_OK);
    Frames native(formatOf(*decoder));
    ASSERT_EQ(decoder->setOutputRawFrame(native.first(), nullptr), ZTCI_RET_OK);
    // The gray frame is kept alive here so that a stray write can be seen as a lost mark instead
    // of touching freed memory.
    std::memset(gray.first()->getPlane(0), 0x11, gray.first()->getPitch(0) * 48);

    // Gray again, decoding before frames of the new format are handed.
    ASSERT_EQ(decoder->setDesiredFormat(ZTCI_Y800, 0), ZTCI_RET_OK);
    // The latest frame handed over is the native one, so the converter has to reject it and may
    // not fall back on the older gray frame.
    EXPECT_EQ(decoder->decodePicture(*picture(7)), ZTCI_ERROR_WRONG_PARAM) << "the native frame is no Y800 frame";
    EXPECT_EQ(gray.first()->getPlane(0)[0], 0x11) << "a frame the caller replaced is never written";

    Frames again(formatOf(*decoder));
    // Handing over a frame of the current format is enough to recover; the converter does not have
    // to be chosen again.
    ASSERT_EQ(decoder->setOutputRawFrame(again.first(), nullptr), ZTCI_RET_OK);
    ASSERT_EQ(decoder->decodePicture(*picture(8)), ZTCI_RET_PICTURE);
    EXPECT_EQ(checkConverted(*again.first(), ZTCI_Y800, 8), "");
}

TEST_F(VideoDecoding, AFormatThatCannotBeReadMakesTheDecoderFatal) {
    {
        // Set before setup(), because that is where the wrapper first reads the frame format from
        // the plug-in.
        m_oFaults.set("getFrameFormat");
        auto decoder = m_oLoader.createVideoDecoder(kSynthMime);
        zt_ci::ZTVideoInfo info = synthDescription(64, 48, ZTCI_PROGRESSIVE);
        ASSERT_EQ(decoder->init(info), ZTCI_RET_OK);
        EXPECT_EQ(decoder->setup(""), ZTCI_ERROR_FATAL);
        EXPECT_TRUE(decoder->isFatal());
        // Cleared before the checks that follow, so the errors below come from the remembered
        // fatal state and not from the injected failure.
        m_oFaults.set("getFrameFormat", false);

        unsigned state = 0;
        // The state and the last error stay readable in the fatal state, so a caller can still
        // find out what happened.
        EXPECT_EQ(decoder->getState(&state), ZTCI_RET_OK);
        EXPECT_EQ(state, ZTCI_ST_ERROR);
        std::string text;
        EXPECT_EQ(decoder->getLastError(text), ZTCI_RET_OK);
        EXPECT_EQ(text, "fatal error related to embedded raw converter");
        // Known values go in so that the test can see that the refused calls leave their output
        // arguments untouched.
        std::string xml = "kept";
        EXPECT_EQ(decoder->getSetup(xml), ZTCI_ERROR_FATAL);
        EXPECT_EQ(decoder->getSetupSchema(xml), ZTCI_ERROR_FATAL);
        EXPECT_EQ(xml, "kept");
        std::vector<std::string> names{"kept"};
        EXPECT_EQ(decoder->getProbeList(names), ZTCI_ERROR_FATAL);
        EXPECT_EQ(names, std::vector<std::string>{"kept"});
        unsigned size = 7;
        EXPECT_EQ(decoder->getProbeSize(ZTCI_PROBE_NR_INPUT_PICS, &size), ZTCI_ERROR_FATAL);
        EXPECT_EQ(size, 7u);
        EXPECT_EQ(decoder->setup(""), ZTCI_ERROR_FATAL);
        EXPECT_EQ(decoder->start(), ZTCI_ERROR_FATAL);
        EXPECT_EQ(decoder->decodePicture(*picture(1)), ZTCI_ERROR_FATAL);
        RawFrameFormat format;
        EXPECT_EQ(decoder->getFrameFormat(format), ZTCI_ERROR_FATAL);
        // The earlier condition wins: without a completed setup() the answer is not available,
        // where a decoder that was set up before it failed answers fatal, as the end of this test
        // shows.
        EXPECT_EQ(decoder->setDesiredFormat(ZTCI_Y800, 0), ZTCI_ERROR_NOT_AVAILABLE) << "never configured";
        EXPECT_STREQ(decoder->getName(), "Synth CI Decoder");
        // The name and the release still work, so a fatal decoder can be identified and disposed
        // of in the usual way.
        EXPECT_EQ(decoder->release(), ZTCI_RET_OK);
    }
    // After a stream change.
    auto decoder = running(64, 48, ZTCI_PROGRESSIVE);
    ASSERT_EQ(decoder->setDesiredFormat(ZTCI_Y800, 0), ZTCI_RET_OK);
    m_oFaults.set("getFrameFormat");
    zt_ci::ZTVideoInfo larger = synthDescription(128, 96, ZTCI_PROGRESSIVE);
    // The new size makes the wrapper read the format again, and the failed read turns a running
    // decoder fatal as well.
    EXPECT_EQ(decoder->setInputVideoInfo(larger), ZTCI_ERROR_FATAL);
    m_oFaults.set("getFrameFormat", false);
    EXPECT_EQ(decoder->setDesiredFormat(ZTCI_Y800, 0), ZTCI_ERROR_FATAL);
    // A fatal decoder does not recover by itself: the same call fails again although the fault has
    // been cleared.
    EXPECT_EQ(decoder->setInputVideoInfo(larger), ZTCI_ERROR_FATAL);
    zt_ci::ZTVideoInfo output;
    EXPECT_EQ(decoder->getOutputVideoInfo(output), ZTCI_ERROR_FATAL);
}

TEST_F(VideoDecoding, AConverterStepThatFailsIsLoggedAndTheConverterStays) {
    auto decoder = running(64, 48, ZTCI_PROGRESSIVE);
    ASSERT_EQ(decoder->setDesiredFormat(ZTCI_Y800, 0), ZTCI_RET_OK);
    // The right colour with the wrong size, so the frame is refused for its size alone.
    RawFrameFormat wrong(ZTCI_Y800, 1, 32, 32, 1, 1, 1, 1, 1, 1);
    Frames small(wrong);
    // Accepted here without complaint; the mismatch comes to light when the converter is given the
    // frame during decoding.
    ASSERT_EQ(decoder->setOutputRawFrame(small.first(), nullptr), ZTCI_RET_OK);
    JLogCapture log;
    log.attach();
    EXPECT_EQ(decoder->decodePicture(*picture(1)), ZTCI_ERROR_WRONG_PARAM);
    // The message names the failing converter step and both sizes, which tells more than the bare
    // result code returned to the caller.
    EXPECT_TRUE(log.has(JLOG_WARNING,
                        "VideoDecoder::decodePicture(): RawConverter failed in setOutputRawFrame(): "
                        "'incorrect raw buffer size: 32 x 32, VI: 64 x 48'"));
    Frames right(formatOf(*decoder));
    ASSERT_EQ(decoder->setOutputRawFrame(right.first(), nullptr), ZTCI_RET_OK);
    // No new setDesiredFormat() call stands between the failure and this success, so the same
    // converter carried on once it had a fitting frame.
    ASSERT_EQ(decoder->decodePicture(*picture(2)), ZTCI_RET_PICTURE);
    EXPECT_EQ(checkConverted(*right.first(), ZTCI_Y800, 2), "");
}

TEST_F(VideoDecoding, SixteenConvertingDecodersShareTheLoadersOneSearch) {
    JLogCapture log;
    // The fixture's loader did its search in the constructor, before this point. Any "Loaded DLL"
    // message caught from here on would mean a second search.
    log.attach();
    std::vector<std::unique_ptr<zt_ci::VideoDecoder>> panes;
    std::vector<std::unique_ptr<Frames>> frames;
    for (int i = 0; i < 16; ++i) {
        panes.push_back(running(32, 16, ZTCI_PROGRESSIVE));
        // Each decoder gets a converter of its own, found through the loader they share.
        ASSERT_EQ(panes.back()->setDesiredFormat(ZTCI_WINDOWS_BGR32, 0), ZTCI_RET_OK);
        frames.push_back(std::make_unique<Frames>(formatOf(*panes.back())));
        ASSERT_EQ(panes.back()->setOutputRawFrame(frames.back()->first(), nullptr), ZTCI_RET_OK);
    }
    for (int i = 0; i < 16; ++i) {
        // Each pane decodes a different seed, from 40 to 55, so a picture that ends up in another
        // pane's frame fails its check.
        ASSERT_EQ(panes[i]->decodePicture(*picture(40 + i)), ZTCI_RET_PICTURE);
        EXPECT_EQ(checkConverted(*frames[i]->first(), ZTCI_WINDOWS_BGR32, 40 + i), "") << i;
    }
    for (const JLogMsg& m : log.messages()) EXPECT_EQ(m.text.find("Loaded DLL"), std::string::npos) << m.text;
    // The count is still the synth decoder and the raw converter, however many decoders were made
    // from them.
    EXPECT_EQ(m_oLoader.getDllCount(), 2u);
}

}  // namespace
