// The host's converter path over the system's raw converter plug-in: a
// converter for a pair of formats, made ready for a stream's description,
// converting RawVideoFrame records.
#include <gtest/gtest.h>

#include <cstring>

#include "CodecInterfaceLoader.h"
#include "RawFrameConverter.h"
#include "plugin_folder.h"

using namespace cihost_test;
using zt_ci::RawFrameConverter;
using zt_ci::RawVideoFrame;

namespace {

// Sets the size and the interlace and leaves every other field as ZTVideoInfo builds it.
// RawFrameConverter::create compares the interlace given here with its own input interlace
// argument, so the two have to agree for a converter to come back.
zt_ci::ZTVideoInfo description(unsigned w, unsigned h, int interlace) {
    zt_ci::ZTVideoInfo info;
    info.setWidth(w);
    info.setHeight(h);
    info.setInterlace(interlace);
    return info;
}

// A loader over a folder that holds the plug-in alone.
struct ProductLoader {
    // The folder is made first because the loader reads its path in the constructor body.
    ProductLoader() : folder(pluginFolder({{"ZTCIRawConverterProduct.so", CIHOST_RAW_CONVERTER_PRODUCT}})) {
        loader.loadDirectory(folder->str());
    }
    // Declared before the loader, so it is destroyed after it and the folder outlives the loader
    // that searched it.
    std::unique_ptr<TempFolder> folder;
    CodecInterfaceLoader loader;
};

// Fills a frame's plane with one value over its rows.
void fillPlane(RawVideoFrame& f, int plane, unsigned rows, uint8_t value) {
    // Writes the full pitch of each row, padding included, so rows must not exceed the height of
    // that plane.
    for (unsigned r = 0; r < rows; ++r)
        std::memset(f.getPlane(plane) + static_cast<ptrdiff_t>(r) * f.getPitch(plane), value,
                    static_cast<size_t>(f.getPitch(plane)));
}

}  // namespace

TEST(RawFrameConverter, ConvertsOnePictureIntoBgr32) {
    ProductLoader p;
    auto input = description(64, 48, ZTCI_PROGRESSIVE);
    int code = 1;
    auto conv =
        RawFrameConverter::create(p.loader, ZTCI_IYUV, ZTCI_PROGRESSIVE, ZTCI_BGR32, ZTCI_PROGRESSIVE, input, &code);
    ASSERT_TRUE(conv);
    EXPECT_EQ(code, ZTCI_RET_OK);
    EXPECT_EQ(conv->inputFormat().getColor(), ZTCI_IYUV);
    EXPECT_EQ(conv->outputFormat().getHeight(), 48u);

    RawVideoFrame in(conv->inputFormat(), true);
    // By the BT.601 video range formula, 1.164 * (235 - 16) is 254.9, which rounds to 255 in B, G
    // and R alike.
    fillPlane(in, 0, 48, 235);  // white: Y 235, chroma 128 as allocated
    std::unique_ptr<RawVideoFrame> out[2];
    ASSERT_TRUE(conv->allocateOutput(out));
    // A progressive output has one buffer, so the second slot stays empty and convert() gets null
    // for it.
    ASSERT_FALSE(out[1]);
    ASSERT_EQ(conv->convert(&in, nullptr, out[0].get(), nullptr), ZTCI_RET_OK);
    // Row 47, column 63 at 4 bytes a pixel is the last pixel of the 64 x 48 picture, so a
    // conversion that stops short shows here. The fourth byte is left out of the comparison.
    const uint8_t* px = out[0]->getPlane(0) + 47 * out[0]->getPitch(0) + 4 * 63;
    EXPECT_EQ(std::vector<uint8_t>(px, px + 3), (std::vector<uint8_t>{255, 255, 255}));

    // A frame of another size is refused with the plug-in's code.
    RawVideoFrame small(ZTCI_IYUV, 32, 48, nullptr, 0);
    // Just the width differs, 32 against 64; the output frame is still the right one, so the
    // refusal comes from the input.
    EXPECT_EQ(conv->convert(&small, nullptr, out[0].get(), nullptr), ZTCI_ERROR_WRONG_PARAM);

    // A new stream size: the formats follow.
    auto larger = description(128, 96, ZTCI_PROGRESSIVE);
    // The frames made above keep the old size, so both sides are allocated anew from the formats
    // read after this call.
    EXPECT_EQ(conv->setInputVideoInfo(larger), ZTCI_RET_VIDEO_INFO_CHANGE);
    EXPECT_EQ(conv->outputFormat().getWidth(), 128u);
    RawVideoFrame bigger(conv->inputFormat(), true);
    std::unique_ptr<RawVideoFrame> bigOut[2];
    ASSERT_TRUE(conv->allocateOutput(bigOut));
    EXPECT_EQ(conv->convert(&bigger, nullptr, bigOut[0].get(), nullptr), ZTCI_RET_OK);
}

TEST(RawFrameConverter, WeavesTwoFieldsIntoYuy2) {
    ProductLoader p;
    auto input = description(32, 16, ZTCI_TWO_FIELDS_TOP_FIRST);
    auto conv =
        RawFrameConverter::create(p.loader, ZTCI_IYUV, ZTCI_TWO_FIELDS_TOP_FIRST, ZTCI_YUY2, ZTCI_PROGRESSIVE, input);
    ASSERT_TRUE(conv);
    // A 32 x 16 picture of two fields is held as two buffers of 8 rows each.
    EXPECT_EQ(conv->inputFormat().getNbBuffers(), 2u);
    EXPECT_EQ(conv->inputFormat().getHeight(), 8u);
    RawVideoFrame top(conv->inputFormat(), true), bottom(conv->inputFormat(), true);
    // Two distinct values let each output row tell which field it came from.
    fillPlane(top, 0, 8, 200);
    fillPlane(bottom, 0, 8, 50);
    std::unique_ptr<RawVideoFrame> out[2];
    ASSERT_TRUE(conv->allocateOutput(out));
    ASSERT_EQ(conv->convert(&top, &bottom, out[0].get(), nullptr), ZTCI_RET_OK);
    // The first byte of a YUY2 row is a luma sample. Row 4 must hold 200 from the top field and
    // row 5 must hold 50 from the bottom field.
    for (unsigned r = 0; r < 16; ++r) EXPECT_EQ(out[0]->getPlane(0)[r * out[0]->getPitch(0)], r & 1 ? 50 : 200) << r;
    // With two-field input both fields are required, so a null second one is refused.
    EXPECT_EQ(conv->convert(&top, nullptr, out[0].get(), nullptr), ZTCI_ERROR_WRONG_PARAM);
}

TEST(RawFrameConverter, PairsWithoutAConversionAreRefused) {
    ProductLoader p;
    auto input = description(32, 16, ZTCI_TWO_FIELDS_TOP_FIRST);
    int code = 0;
    // The same weave works for YUY2 in the test above, so it is the output colour that is refused.
    // The caller gets an empty pointer and finds the reason in code.
    EXPECT_FALSE(RawFrameConverter::create(p.loader, ZTCI_IYUV, ZTCI_TWO_FIELDS_TOP_FIRST, ZTCI_Y800, ZTCI_PROGRESSIVE,
                                           input, &code));
    EXPECT_EQ(code, ZTCI_ERROR_NOT_SUPPORTED);
    // The description must be the input's.
    auto progressive = description(32, 16, ZTCI_PROGRESSIVE);
    // This pair is convertible, but a progressive description contradicts the two-field input. The
    // different code lets a caller tell a wrong description from an unsupported pair.
    EXPECT_FALSE(RawFrameConverter::create(p.loader, ZTCI_IYUV, ZTCI_TWO_FIELDS_TOP_FIRST, ZTCI_YUY2, ZTCI_PROGRESSIVE,
                                           progressive, &code));
    EXPECT_EQ(code, ZTCI_ERROR_WRONG_PARAM);
}
