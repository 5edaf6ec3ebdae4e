// The conversions: libswscale (same size, one thread) and ffmpeg's own
// frames and weave filter as the reference, every write bounded by the
// output record (the pictures' buffers are sized exactly, so a row written
// past one is a heap overflow under the address sanitizer).
#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/child_process.h"
#include "raw_host.h"
#include "raw_test_kit.h"

using namespace raw_test;

namespace {

std::string ffmpegFrames(unsigned w, unsigned h, int frames, const std::string& filter = "") {
    std::vector<std::string> args = {"-nostdin",
                                     "-v",
                                     "error",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) + ":rate=25"};
    if (!filter.empty()) args.insert(args.end(), {"-vf", filter});
    args.insert(args.end(), {"-frames:v", std::to_string(frames), "-pix_fmt", "yuv420p", "-f", "rawvideo", "-"});
    const auto r = zt_test::runTool("ffmpeg", args);
    EXPECT_TRUE(r.exitedWith(0)) << r.describe();
    return r.out;
}

// How far a byte is from the matrix's value; a value within 0.005 of a half
// may go either way in 16-bit fixed point.
int offMatrix(int byte, double value) {
    const double f = value - std::floor(value);
    if (std::abs(f - 0.5) < 0.005 && (byte == nearestByte(value - 0.01) || byte == nearestByte(value + 0.01))) return 0;
    return std::abs(byte - nearestByte(value));
}

bool bottomUp(unsigned fourCC) { return fourCC == ZTCI_WINDOWS_BGR24 || fourCC == ZTCI_WINDOWS_BGR32; }

// The worst difference of a converted picture from libswscale's over the
// colour bytes of each pixel (a bottom-up picture's rows reversed), and
// from the matrix in real arithmetic (BGR only); -1 when the fourth byte of
// a 32-bit pixel was not left as it was (`fill`).
struct Worst {
    int swscale = 0;
    int matrix = 0;
};
Worst worstDifferences(const Picture& in, const Picture& out, unsigned fourCC, uint8_t fill) {
    const unsigned w = in.frame.dwWidth, h = in.frame.dwHeight;
    const int bpp = bytesPerPixel(fourCC);
    const int pitch = static_cast<int>(w) * bpp;
    std::vector<uint8_t> ref(static_cast<size_t>(pitch) * h);
    // Point sampling: libswscale's chroma replicated, as the converter does.
    Swscale sws(w, h, swsFormatOf(fourCC), SWS_POINT);
    EXPECT_TRUE(sws.ok());
    sws.convert(in.frame, ref.data(), pitch);
    Worst worst;
    for (unsigned r = 0; r < h; ++r) {
        const uint8_t* ours = out.row(0, bottomUp(fourCC) ? h - 1 - r : r);
        const uint8_t* theirs = ref.data() + static_cast<size_t>(r) * pitch;
        const unsigned bytes = fourCC == ZTCI_YUY2 ? 2 * (w & ~1u) : w * bpp;
        for (unsigned i = 0; i < bytes; ++i) {
            if (bpp == 4 && i % 4 == 3) {
                if (ours[i] != fill) return {-1, -1};
                continue;
            }
            worst.swscale = std::max(worst.swscale, std::abs(ours[i] - theirs[i]));
            if (bpp < 3) continue;
            const unsigned x = i / bpp;
            const auto want = bt601Real(in.row(0, r)[x], in.row(1, r / 2)[x / 2], in.row(2, r / 2)[x / 2]);
            worst.matrix = std::max(worst.matrix, offMatrix(ours[i], want[i % bpp]));
        }
    }
    return worst;
}

}  // namespace

TEST(RawConversion, OneBufferAgainstSwscale) {
    const std::string source = ffmpegFrames(720, 576, 1);
    struct Frame {
        const char* name;
        unsigned w, h;
    };
    for (const Frame f : {Frame{"testsrc2 720x576", 720, 576}, Frame{"random 352x288", 352, 288},
                          Frame{"random odd 123x67", 123, 67}}) {
        Picture in(ZTCI_IYUV, f.w, f.h, 5);
        if (f.w == 720)
            in.load420(source);
        else
            in.randomFlatChroma(f.w * f.h);
        for (unsigned fourCC : {ZTCI_YUY2, ZTCI_BGR24, ZTCI_WINDOWS_BGR24, ZTCI_BGR32, ZTCI_WINDOWS_BGR32}) {
            if (fourCC == ZTCI_YUY2 && (f.w & 1)) continue;
            const uint8_t fill = 0x5A;
            Picture out(fourCC, f.w, f.h, 3, fill);
            auto c = ready(ZTCI_IYUV, ZTCI_PROGRESSIVE, fourCC, ZTCI_PROGRESSIVE, f.w, f.h);
            ASSERT_EQ(c->setInput(&in.frame), ZTCI_RET_OK);
            ASSERT_EQ(c->setOutput(&out.frame), ZTCI_RET_OK);
            ASSERT_EQ(c->convert(), ZTCI_RET_OK) << c->lastError();
            const Worst worst = worstDifferences(in, out, fourCC, fill);
            EXPECT_GE(worst.swscale, 0) << f.name << ": the fourth byte was written";
            // libswscale's own table arithmetic strays up to 3 from the
            // matrix at saturated colours; the converter keeps to it.
            // Odd sizes: libswscale's own unscaled path leaves rows of them
            // wrong, so only the matrix judges those.
            if (f.w % 2 == 0 && f.h % 2 == 0) {
                EXPECT_LE(worst.swscale, fourCC == ZTCI_YUY2 ? 0 : 3) << f.name << " into " << std::hex << fourCC;
            }
            EXPECT_EQ(worst.matrix, 0) << f.name << " into " << std::hex << fourCC;
        }
        // Y800 is the luma plane.
        Picture grey(ZTCI_Y800, f.w, f.h, 1);
        auto c = ready(ZTCI_IYUV, ZTCI_TOP_FIELD, ZTCI_Y800, ZTCI_TOP_FIELD, f.w, f.h);
        ASSERT_EQ(c->setInput(&in.frame), ZTCI_RET_OK);
        ASSERT_EQ(c->setOutput(&grey.frame), ZTCI_RET_OK);
        ASSERT_EQ(c->convert(), ZTCI_RET_OK);
        for (unsigned r = 0; r < f.h; ++r) ASSERT_EQ(std::memcmp(grey.row(0, r), in.row(0, r), f.w), 0) << r;
    }
}

TEST(RawConversion, MatrixAtTheCornersOfTheColourSpace) {
    const std::vector<int> lumas = {0, 16, 17, 100, 128, 234, 235, 255};
    const std::vector<int> chromas = {0, 16, 64, 127, 128, 129, 200, 240, 255};
    for (unsigned fourCC : {ZTCI_BGR24, ZTCI_BGR32}) {
        auto c = ready(ZTCI_IYUV, 100, fourCC, 100, 2, 2);
        Picture in(ZTCI_IYUV, 2, 2), out(fourCC, 2, 2);
        ASSERT_EQ(c->setInput(&in.frame), ZTCI_RET_OK);
        ASSERT_EQ(c->setOutput(&out.frame), ZTCI_RET_OK);
        for (int y : lumas)
            for (int cb : chromas)
                for (int cr : chromas) {
                    std::fill(in.planes[0].begin(), in.planes[0].end(), static_cast<uint8_t>(y));
                    in.planes[1][0] = static_cast<uint8_t>(cb);
                    in.planes[2][0] = static_cast<uint8_t>(cr);
                    ASSERT_EQ(c->convert(), ZTCI_RET_OK);
                    const auto want = bt601(y, cb, cr);
                    const uint8_t* px = out.row(0, 1) + bytesPerPixel(fourCC);
                    ASSERT_EQ((std::array<int, 3>{px[0], px[1], px[2]}), want) << y << " " << cb << " " << cr;
                }
    }
    EXPECT_EQ(bt601(235, 128, 128), (std::array<int, 3>{255, 255, 255}));
    EXPECT_EQ(bt601(16, 128, 128), (std::array<int, 3>{0, 0, 0}));
}

// A 1080-line picture in a decoder's 1088-line buffer converts 1080 lines
// into a 1080-line output, for every one-buffer routine; bottom-up output
// places the picture by its own height, also in a 1088-line buffer.
TEST(RawConversion, PaddedPicturesConvertThePictureHeight) {
    Picture in(ZTCI_IYUV, 1920, 1088);
    in.randomFlatChroma(7);
    // The padding rows would show as white.
    for (unsigned r = 1080; r < 1088; ++r) std::memset(in.row(0, r), 235, 1920);
    for (unsigned fourCC : {ZTCI_Y800, ZTCI_YUY2, ZTCI_BGR24, ZTCI_WINDOWS_BGR24, ZTCI_BGR32, ZTCI_WINDOWS_BGR32}) {
        for (unsigned outHeight : {1080u, 1088u}) {
            Picture out(fourCC, 1920, outHeight, 0, 0x33);
            auto c = ready(ZTCI_IYUV, 100, fourCC, 100, 1920, 1080);
            ASSERT_EQ(c->setInput(&in.frame), ZTCI_RET_OK);
            ASSERT_EQ(c->setOutput(&out.frame), ZTCI_RET_OK);
            ASSERT_EQ(c->convert(), ZTCI_RET_OK) << c->lastError();
            const unsigned first = bottomUp(fourCC) ? 1079 : 0, last = bottomUp(fourCC) ? 0 : 1079;
            Picture one(fourCC, 1920, 1);
            // Row 0 and row 1079 of the picture, as a one-row conversion
            // of the same input rows gives them.
            auto row = [&](unsigned r) {
                Picture src(ZTCI_IYUV, 1920, 2);
                std::memcpy(src.row(0, 0), in.row(0, r), 1920);
                std::memcpy(src.row(0, 1), in.row(0, r), 1920);
                std::memcpy(src.row(1, 0), in.row(1, r / 2), 960);
                std::memcpy(src.row(2, 0), in.row(2, r / 2), 960);
                Picture dst(fourCC == ZTCI_WINDOWS_BGR24   ? ZTCI_BGR24
                            : fourCC == ZTCI_WINDOWS_BGR32 ? ZTCI_BGR32
                                                           : fourCC,
                            1920, 2, 0, 0x33);
                auto k = ready(ZTCI_IYUV, 100, dst.frame.dwFormat, 100, 1920, 2);
                EXPECT_EQ(k->setInput(&src.frame), ZTCI_RET_OK);
                EXPECT_EQ(k->setOutput(&dst.frame), ZTCI_RET_OK);
                EXPECT_EQ(k->convert(), ZTCI_RET_OK);
                return std::vector<uint8_t>(dst.row(0, 0), dst.row(0, 0) + dst.frame.aiPitches[0]);
            };
            const size_t bytes = static_cast<size_t>(out.frame.aiPitches[0]);
            EXPECT_EQ(std::vector<uint8_t>(out.row(0, first), out.row(0, first) + bytes), row(0))
                << std::hex << fourCC << std::dec << " in " << outHeight;
            EXPECT_EQ(std::vector<uint8_t>(out.row(0, last), out.row(0, last) + bytes), row(1079))
                << std::hex << fourCC << std::dec << " in " << outHeight;
            // Rows below the picture keep what they held.
            if (outHeight == 1088) {
                EXPECT_EQ(out.row(0, 1087)[0], 0x33);
            }
        }
    }
}

TEST(RawConversion, TwoFieldsIntoTwoFieldsCrossBottomUp) {
    Picture top(ZTCI_IYUV, 64, 24, 0, 128), bottom(ZTCI_IYUV, 64, 24, 0, 128);
    std::fill(top.planes[0].begin(), top.planes[0].end(), 235);
    std::fill(bottom.planes[0].begin(), bottom.planes[0].end(), 16);
    top.row(0, 0)[0] = 16;  // the first row of the first field, marked
    for (unsigned fourCC : {ZTCI_BGR24, ZTCI_WINDOWS_BGR24, ZTCI_WINDOWS_BGR32, ZTCI_Y800, ZTCI_YUY2}) {
        Picture o1(fourCC, 64, 24), o2(fourCC, 64, 24);
        auto c = ready(ZTCI_IYUV, 20, fourCC, 20, 64, 48);
        ASSERT_EQ(c->setInput(&top.frame, &bottom.frame), ZTCI_RET_OK);
        ASSERT_EQ(c->setOutput(&o1.frame, &o2.frame), ZTCI_RET_OK);
        ASSERT_EQ(c->convert(), ZTCI_RET_OK);
        Picture& first = bottomUp(fourCC) ? o2 : o1;
        Picture& second = bottomUp(fourCC) ? o1 : o2;
        const unsigned markRow = bottomUp(fourCC) ? 23 : 0;
        EXPECT_EQ(first.row(0, markRow)[0], fourCC == ZTCI_Y800 || fourCC == ZTCI_YUY2 ? 16 : 0) << std::hex << fourCC;
        EXPECT_EQ(first.row(0, markRow)[bytesPerPixel(fourCC)], fourCC == ZTCI_Y800 || fourCC == ZTCI_YUY2 ? 235 : 255);
        EXPECT_EQ(second.row(0, 5)[0], fourCC == ZTCI_Y800 || fourCC == ZTCI_YUY2 ? 16 : 0);
    }
}

// Two fields woven into one frame: the luma rows alternate exactly as
// ffmpeg's weave filter puts them.
TEST(RawConversion, WeaveRowParityAgainstFfmpeg) {
    const std::string fields = ffmpegFrames(720, 288, 2);
    const std::string woven = ffmpegFrames(720, 288, 1, "weave=first_field=top");
    ASSERT_EQ(fields.size(), 2 * 720 * 288 * 3 / 2);
    ASSERT_EQ(woven.size(), 720 * 576 * 3 / 2);
    Picture top(ZTCI_IYUV, 720, 288), bottom(ZTCI_IYUV, 720, 288);
    top.load420(fields);
    bottom.load420(fields, fields.size() / 2);
    Picture out(ZTCI_YUY2, 720, 576);
    auto c = ready(ZTCI_IYUV, 20, ZTCI_YUY2, 100, 720, 576);
    ASSERT_EQ(c->setInput(&top.frame, &bottom.frame), ZTCI_RET_OK);
    ASSERT_EQ(c->setOutput(&out.frame), ZTCI_RET_OK);
    ASSERT_EQ(c->convert(), ZTCI_RET_OK) << c->lastError();
    for (unsigned r = 0; r < 576; ++r)
        for (unsigned x = 0; x < 720; ++x)
            ASSERT_EQ(out.row(0, r)[2 * x], static_cast<uint8_t>(woven[r * 720 + x])) << r << " " << x;
}

// Chroma that is flat down each field comes through the interlaced filter
// unchanged, each frame row taking its own field's.
TEST(RawConversion, WeaveKeepsEachFieldsChroma) {
    Picture top(ZTCI_IYUV, 32, 16, 0, 100), bottom(ZTCI_IYUV, 32, 16, 0, 100);
    std::fill(top.planes[1].begin(), top.planes[1].end(), 60);
    std::fill(top.planes[2].begin(), top.planes[2].end(), 200);
    std::fill(bottom.planes[1].begin(), bottom.planes[1].end(), 180);
    std::fill(bottom.planes[2].begin(), bottom.planes[2].end(), 90);
    Picture out(ZTCI_YUY2, 32, 32);
    auto c = ready(ZTCI_IYUV, 20, ZTCI_YUY2, 100, 32, 32);
    ASSERT_EQ(c->setInput(&top.frame, &bottom.frame), ZTCI_RET_OK);
    ASSERT_EQ(c->setOutput(&out.frame), ZTCI_RET_OK);
    ASSERT_EQ(c->convert(), ZTCI_RET_OK);
    for (unsigned r = 0; r < 32; ++r) {
        EXPECT_EQ(out.row(0, r)[1], r & 1 ? 180 : 60) << r;
        EXPECT_EQ(out.row(0, r)[3], r & 1 ? 90 : 200) << r;
    }

    // A chroma step between two chroma rows of the top field: the luma rows
    // next to it blend by distance (7/8 + 1/8, 5/8 + 3/8).
    for (unsigned r = 4; r < 8; ++r) std::memset(top.row(1, r), 140, 16);
    ASSERT_EQ(c->convert(), ZTCI_RET_OK);
    // Field row 6 (frame row 12) takes chroma rows 3 and 2 (both 60), row 7
    // (frame 14) rows 3 and 4, row 8 (frame 16) rows 4 and 3, row 9 (frame
    // 18) rows 4 and 5 (both 140).
    EXPECT_EQ(out.row(0, 12)[1], 60);
    EXPECT_EQ(out.row(0, 14)[1], (5 * 60 + 3 * 140 + 4) / 8);
    EXPECT_EQ(out.row(0, 16)[1], (7 * 140 + 60 + 4) / 8);
    EXPECT_EQ(out.row(0, 18)[1], 140);
    // The bottom field's chroma sits lower: its row 7 (frame 15) takes 7/8
    // of its chroma row 3 and 1/8 of row 4.
    for (unsigned r = 4; r < 8; ++r) std::memset(bottom.row(1, r), 20, 16);
    ASSERT_EQ(c->convert(), ZTCI_RET_OK);
    EXPECT_EQ(out.row(0, 15)[1], (7 * 180 + 20 + 4) / 8);
    EXPECT_EQ(out.row(0, 13)[1], (5 * 180 + 3 * 180 + 4) / 8);
    EXPECT_EQ(out.row(0, 17)[1], (5 * 20 + 3 * 180 + 4) / 8);
}

TEST(RawConversion, WeaveIntoBgr) {
    Picture top(ZTCI_IYUV, 64, 24, 0, 128), bottom(ZTCI_IYUV, 64, 24, 0, 128);
    std::fill(top.planes[0].begin(), top.planes[0].end(), 235);
    std::fill(bottom.planes[0].begin(), bottom.planes[0].end(), 16);
    for (unsigned fourCC : {ZTCI_BGR24, ZTCI_WINDOWS_BGR24, ZTCI_BGR32, ZTCI_WINDOWS_BGR32}) {
        Picture out(fourCC, 64, 48, 0, 0x77);
        auto c = ready(ZTCI_IYUV, 20, fourCC, 100, 64, 48);
        ASSERT_EQ(c->setInput(&top.frame, &bottom.frame), ZTCI_RET_OK);
        ASSERT_EQ(c->setOutput(&out.frame), ZTCI_RET_OK);
        ASSERT_EQ(c->convert(), ZTCI_RET_OK);
        for (unsigned r = 0; r < 48; ++r) {
            const unsigned frameRow = bottomUp(fourCC) ? 47 - r : r;
            const uint8_t* px = out.row(0, r);
            EXPECT_EQ(px[0], frameRow & 1 ? 0 : 255) << std::hex << fourCC << std::dec << " row " << r;
            if (bytesPerPixel(fourCC) == 4) {
                EXPECT_EQ(px[3], 0) << "the fourth byte is 0 in a weave";
            }
        }
    }
}

// An odd frame height: two fields of 288 lines make a 575-line frame, whose
// buffer has 575 rows; the second field's last line has no row.
TEST(RawConversion, WeaveOfAnOddHeightStaysInTheBuffer) {
    Picture top(ZTCI_IYUV, 64, 288, 0, 128), bottom(ZTCI_IYUV, 64, 288, 0, 128);
    for (unsigned fourCC : {ZTCI_YUY2, ZTCI_BGR32, ZTCI_WINDOWS_BGR24}) {
        Picture out(fourCC, 64, 575);
        auto c = ready(ZTCI_IYUV, 20, fourCC, 100, 64, 575);
        ASSERT_EQ(c->setInput(&top.frame, &bottom.frame), ZTCI_RET_OK);
        ASSERT_EQ(c->setOutput(&out.frame), ZTCI_RET_OK);
        ASSERT_EQ(c->convert(), ZTCI_RET_OK);
    }
}

TEST(RawConversion, Bgr24ExpandAndFlip) {
    Picture in(ZTCI_BGR24, 5, 4, 2);
    for (unsigned r = 0; r < 4; ++r)
        for (unsigned x = 0; x < 5; ++x) {
            in.row(0, r)[3 * x] = 10;
            in.row(0, r)[3 * x + 1] = 20;
            in.row(0, r)[3 * x + 2] = static_cast<uint8_t>(30 + r);
        }
    Picture wide(ZTCI_BGR32, 5, 4, 0, 0xEE);
    auto e = ready(ZTCI_BGR24, 100, ZTCI_BGR32, 100, 5, 4);
    ASSERT_EQ(e->setInput(&in.frame), ZTCI_RET_OK);
    ASSERT_EQ(e->setOutput(&wide.frame), ZTCI_RET_OK);
    ASSERT_EQ(e->convert(), ZTCI_RET_OK);
    EXPECT_EQ(std::vector<uint8_t>(wide.row(0, 2) + 4, wide.row(0, 2) + 8), (std::vector<uint8_t>{10, 20, 32, 0}));

    // The flip copies whole rows in reverse order, also from a source whose
    // rows run upwards in memory (a negative pitch).
    for (bool upwards : {false, true}) {
        ZTCIRawFrame source = in.frame;
        if (upwards) {
            source.apPlanes[0] += 3 * source.aiPitches[0];
            source.aiPitches[0] = -source.aiPitches[0];
        }
        Picture flipped(ZTCI_WINDOWS_BGR24, 5, 4, 1, 0xEE);
        auto f = ready(ZTCI_BGR24, 100, ZTCI_WINDOWS_BGR24, 100, 5, 4);
        ASSERT_EQ(f->setInput(&source), ZTCI_RET_OK);
        ASSERT_EQ(f->setOutput(&flipped.frame), ZTCI_RET_OK);
        ASSERT_EQ(f->convert(), ZTCI_RET_OK);
        for (unsigned r = 0; r < 4; ++r) {
            const unsigned sourceRow = upwards ? 3 - r : r;
            EXPECT_EQ(flipped.row(0, 3 - r)[14], 30 + sourceRow) << upwards << " " << r;
            EXPECT_EQ(flipped.row(0, 3 - r)[15], 0xEE) << "the row's padding is left alone";
        }
    }

    // Two fields: expanded in place, flipped crossed.
    Picture a(ZTCI_BGR24, 5, 2, 0, 1), b(ZTCI_BGR24, 5, 2, 0, 2);
    Picture o1(ZTCI_WINDOWS_BGR24, 5, 2), o2(ZTCI_WINDOWS_BGR24, 5, 2);
    auto f = ready(ZTCI_BGR24, 20, ZTCI_WINDOWS_BGR24, 20, 5, 4);
    ASSERT_EQ(f->setInput(&a.frame, &b.frame), ZTCI_RET_OK);
    ASSERT_EQ(f->setOutput(&o1.frame, &o2.frame), ZTCI_RET_OK);
    ASSERT_EQ(f->convert(), ZTCI_RET_OK);
    EXPECT_EQ(o2.row(0, 0)[0], 1);
    EXPECT_EQ(o1.row(0, 1)[14], 2);
}
