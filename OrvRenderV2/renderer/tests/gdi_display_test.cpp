// The GDI display: raw frames in, window pixels out, against pixman's
// picture of the same stretch; its frames' layouts against ffmpeg's weave;
// the duplicated field; the capture of the displayed picture; the factory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "fake_display.h"
#include "gdi_test_support.h"
#include "gdidisplay.h"
#include "platform/d3d9/d3d9.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

using namespace renderer_test;

namespace {

// Given both to the display and to expectedWindow, so a letterbox band of another colour counts as
// a difference. It is not black, so an unpainted black band cannot pass for a painted one.
constexpr COLORREF kBands = RGB(10, 20, 30);

// Each test drives the display from its own thread: open() builds window and display, start() sets
// the format and gets the display thread running, show() writes a picture and steps one tick. The
// members are destroyed in reverse order of declaration, so the display goes before the window,
// ticks, recipient and clock that it was given or that its ticks use; keep that order when adding
// members.
class GdiDisplayTest : public ::testing::Test {
protected:
    // Assigning the new window destroys the former one while the former display still exists. A
    // test that opens more than once in a loop therefore resets the display, then the window,
    // before the next call.
    void open(int windowWidth, int windowHeight, int aspect = AR_STRETCH, int deinterlacing = DEM_WEAVE_OR_HYBRID,
              int gdiMode = GM_FAST) {
        window = std::make_unique<TestWindow>(windowWidth, windowHeight);
        display = std::make_unique<GDIDisplay>(&recipient, window->handle(), 1.0, 0, 0, 100, 100, kBands, aspect,
                                               deinterlacing, gdiMode);
        // Set before start(), so that the display thread waits on the test's ticks from its first
        // wait on.
        display->setTickSource(&ticks);
        display->setJitterControlAlgorithm(kVideoKindBestEffort);
    }
    void start(unsigned colour, int width, int height, unsigned nbBuffers, int interlace, double rate = 25) {
        display->setFrameFormatAndFrequency(gdiFormat(colour, width, height, nbBuffers), interlace, rate, nullptr);
        // A failed ASSERT in a helper leaves only the helper, not the test that called it; the
        // test goes on and its later checks may fail in turn.
        ASSERT_TRUE(display->isRunning());
    }
    // One picture written through the fields and shown on the next tick.
    template <class Write>
    void show(Write write) {
        zt_ci::RawVideoFrame *top = nullptr, *bottom = nullptr;
        int width = 0, rows = 0;
        bool noFrame = false;
        ASSERT_TRUE(display->lockFields(top, bottom, width, rows, noFrame));
        write(top, bottom);
        // Timestamps run 40000, 80000, 120000 and so on, the spacing in microseconds of 25
        // pictures a second. The counter is not reset by open(), so they keep rising over the
        // cases of a loop.
        display->unlockFields(FrameDescriptor(40000 * ++shown, 0, 0, 0, 10, 0, 0), true);
        // The recipient outlives the displays of a loop and keeps counting, so the check is for
        // one more than before, not for one. tick() returns when the display thread has finished
        // the tick, so the count can be read at once.
        const std::size_t before = recipient.displayedTimestamps().size();
        ASSERT_TRUE(ticks.tick(clock, 20000));
        ASSERT_EQ(recipient.displayedTimestamps().size(), before + 1);
    }

    ManualClock clock;
    RecordingRecipient recipient;
    ManualTicks ticks;
    std::unique_ptr<TestWindow> window;
    std::unique_ptr<GDIDisplay> display;
    int shown = 0;
};

}  // namespace

TEST_F(GdiDisplayTest, RawFramesReachTheWindowAsPixmanDrawsThem) {
    // How the case fills the buffers: a single field, two fields that are alternate rows of one
    // picture, or two separate pictures of which only one is to be shown.
    enum Layout { kOneField, kWoven, kFieldsApart };
    struct Case {
        const char* name;
        unsigned colour;
        int width, height;  // of a field
        Layout layout;
        int deinterlacing, interlace;
        int windowWidth, windowHeight;
        int aspect, gdiMode;
        // The letterbox rectangles follow from the picture's size, with both fields counted. A
        // 90x72 picture in 160x100 becomes 100 * 90 / 72 = 125 wide, and (160 - 125) / 2 rounds
        // down to 17, which gives 17 to 142. Fields of 120x48 make 120x96, so 240x192 in a 240x240
        // window, with 24 rows of band above and below.
        RECT destination;  // where the picture must land
    } cases[] = {
        {"bgr4 one field stretched",
         ZTCI_WINDOWS_BGR32,
         160,
         120,
         kOneField,
         DEM_WEAVE_OR_HYBRID,
         ZTCI_PROGRESSIVE,
         203,
         151,
         AR_STRETCH,
         GM_FAST,
         {0, 0, 203, 151}},
        {"bgr3 of 90 pixels in a letterbox",
         ZTCI_WINDOWS_BGR24,
         90,
         72,
         kOneField,
         DEM_WEAVE_OR_HYBRID,
         ZTCI_PROGRESSIVE,
         160,
         100,
         AR_LETTERBOX,
         GM_FAST,
         {17, 0, 142, 100}},
        {"bgr3 of 90 pixels, halftone",
         ZTCI_WINDOWS_BGR24,
         90,
         72,
         kOneField,
         DEM_WEAVE_OR_HYBRID,
         ZTCI_PROGRESSIVE,
         160,
         100,
         AR_LETTERBOX,
         GM_SLOW,
         {17, 0, 142, 100}},
        {"bgr4 halftone",
         ZTCI_WINDOWS_BGR32,
         160,
         120,
         kOneField,
         DEM_WEAVE_OR_HYBRID,
         ZTCI_PROGRESSIVE,
         203,
         151,
         AR_STRETCH,
         GM_SLOW,
         {0, 0, 203, 151}},
        {"two fields woven",
         ZTCI_WINDOWS_BGR32,
         120,
         48,
         kWoven,
         DEM_WEAVE_OR_HYBRID,
         ZTCI_TWO_FIELDS_TOP_FIRST,
         240,
         240,
         AR_LETTERBOX,
         GM_FAST,
         {0, 24, 240, 216}},
        {"two fields bob",
         ZTCI_WINDOWS_BGR24,
         90,
         36,
         kWoven,
         DEM_BOB_OR_HYBRID,
         ZTCI_TWO_FIELDS_TOP_FIRST,
         180,
         180,
         AR_LETTERBOX,
         GM_FAST,
         {0, 18, 180, 162}},
        {"top fields only, stretched by 2",
         ZTCI_WINDOWS_BGR32,
         120,
         48,
         kFieldsApart,
         DEM_TOP_FIELDS_ONLY,
         ZTCI_TWO_FIELDS_TOP_FIRST,
         240,
         240,
         AR_LETTERBOX,
         GM_FAST,
         {0, 24, 240, 216}},
        {"bottom fields only, stretched by 2",
         ZTCI_WINDOWS_BGR24,
         90,
         36,
         kFieldsApart,
         DEM_BOTTOM_FIELDS_ONLY,
         ZTCI_TWO_FIELDS_BOTTOM_FIRST,
         180,
         180,
         AR_LETTERBOX,
         GM_SLOW,
         {0, 18, 180, 162}},
    };
    // Window and display are made anew for each case, while clock, ticks and recipient carry on
    // from the case before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.windowWidth, c.windowHeight, c.aspect, c.deinterlacing, c.gdiMode);
        const int bitCount = c.colour == ZTCI_WINDOWS_BGR24 ? 24 : 32;
        const unsigned buffers = c.layout == kOneField ? 1 : 2;
        start(c.colour, c.width, c.height, buffers, c.interlace);
        // What the window must show: the woven picture, or the one field the
        // mode shows.
        const Picture woven = testPicture(c.width, c.height * 2, 11);
        // The two fields must differ, or showing the wrong one would go unnoticed.
        const Picture first = testPicture(c.width, c.height, 12), second = testPicture(c.width, c.height, 13);
        // Right as it stands for one field and for top fields only. The other cases replace it
        // inside the lambda, which show() runs before the expected window is worked out.
        Picture shownPicture = first;
        show([&](zt_ci::RawVideoFrame* top, zt_ci::RawVideoFrame* bottom) {
            switch (c.layout) {
                case kOneField:
                    EXPECT_EQ(bottom, nullptr);
                    writeBottomUp(first, top, bitCount);
                    break;
                case kWoven:
                    // The bottom-up colours cross the fields: the first
                    // field's rows lie in the second buffer.
                    writeBottomUp(woven.field(0), bottom, bitCount);
                    // With two fields of 48 rows the picture has 96. Stored bottom-up, its row 0
                    // lies in memory row 95, an odd row and so one of the second buffer, and its
                    // row 1 lies in memory row 94, one of the first.
                    writeBottomUp(woven.field(1), top, bitCount);
                    shownPicture = woven;
                    break;
                case kFieldsApart:
                    // No crossing here: each buffer holds a whole bottom-up picture of its own.
                    writeBottomUp(first, top, bitCount);
                    writeBottomUp(second, bottom, bitCount);
                    if (c.deinterlacing == DEM_BOTTOM_FIELDS_ONLY) shownPicture = second;
                    break;
            }
        });
        const RECT& dst = display->destinationRect();
        EXPECT_EQ(dst.left, c.destination.left);
        EXPECT_EQ(dst.top, c.destination.top);
        EXPECT_EQ(dst.right, c.destination.right);
        EXPECT_EQ(dst.bottom, c.destination.bottom);
        // The source and destination rectangles come from the display itself, so this checks the
        // pixels within them; the destination was checked against the case's own numbers above.
        // GM_SLOW is held against bilinear filtering, GM_FAST against nearest neighbour.
        const std::vector<std::uint32_t> expected = expectedWindow(
            shownPicture, bitCount, display->sourceRect(), dst, c.windowWidth, c.windowHeight, c.aspect == AR_LETTERBOX,
            kBands, c.gdiMode == GM_SLOW ? PIXMAN_FILTER_BILINEAR : PIXMAN_FILTER_NEAREST);
        // An index into the window's pixels row by row, turned into x,y for the message: in a
        // window 203 wide, index 411 is 5,2.
        std::size_t firstDifference = 0;
        // Nearest neighbour only copies source pixels and is compared with an allowance of 0;
        // bilinear blends them and gets an allowance of 1.
        EXPECT_EQ(countDifferences(window->pixels(), expected, c.gdiMode == GM_SLOW ? 1 : 0, &firstDifference), 0)
            << "first at " << firstDifference % c.windowWidth << "," << firstDifference / c.windowWidth;
        // The display goes first, as it was given the window's handle.
        display.reset();
        window.reset();
    }
}

// Picture and window are both 64x64 and the mode is open()'s GM_FAST, so a quadrant is doubled
// without blending at its edges and every window pixel must have exactly its colour.
TEST_F(GdiDisplayTest, AZoomShowsThePartOfThePictureItNames) {
    open(64, 64);
    start(ZTCI_WINDOWS_BGR32, 64, 64, 1, ZTCI_PROGRESSIVE);
    // Four quadrants of four colours.
    Picture p{64, 64, {}};
    // Filled row by row: red and green in the upper half, blue and white in the lower.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            p.pixels.push_back(y < 32 ? (x < 32 ? 0xFF0000u : 0x00FF00u) : (x < 32 ? 0x0000FFu : 0xFFFFFFu));
    // The numbers are percentages of the picture: 0,0 to 50,50 is its upper left 32x32 pixels, the
    // red quadrant.
    display->setZoom(0, 0, 50, 50);
    show([&](zt_ci::RawVideoFrame* top, zt_ci::RawVideoFrame*) { writeBottomUp(p, top, 32); });
    for (std::uint32_t v : window->pixels()) ASSERT_EQ(v, 0xFF0000u);
    display->setZoom(50, 50, 100, 100);
    // The new zoom takes effect on the picture already shown, with no new frame and no tick.
    ASSERT_TRUE(display->drawLastImage());
    for (std::uint32_t v : window->pixels()) ASSERT_EQ(v, 0xFFFFFFu);
}

TEST_F(GdiDisplayTest, FramesWeaveTheirFieldsAsFfmpegDoes) {
    // 704 * 4 * 288 * 2 = 1622016 bytes for a picture of two fields. Each file holds two such
    // pictures.
    const int w = 704, fieldRows = 288, frameBytes = w * 4 * fieldRows * 2;
    const std::string fields = zt_test::readFile(ZT_MEDIA_DIR "/renderer/4cif_bgr0.fields");
    const std::string woven = zt_test::readFile(ZT_MEDIA_DIR "/renderer/4cif_bgr0.woven");
    ASSERT_EQ(fields.size(), 2u * frameBytes);
    ASSERT_EQ(woven.size(), 2u * frameBytes);
    open(320, 240);
    start(ZTCI_WINDOWS_BGR32, w, fieldRows, 2, ZTCI_TWO_FIELDS_TOP_FIRST);
    for (int picture = 0; picture < 2; ++picture) {
        SCOPED_TRACE(picture);
        zt_ci::RawVideoFrame *top = nullptr, *bottom = nullptr;
        int width = 0, rows = 0;
        bool noFrame = false;
        ASSERT_TRUE(display->lockFields(top, bottom, width, rows, noFrame));
        EXPECT_EQ(width, w);
        EXPECT_EQ(rows, 2 * fieldRows);
        // In the fields file a picture is its first field's 288 rows followed by the second's,
        // without padding.
        const char* pair = fields.data() + static_cast<std::size_t>(picture) * frameBytes;
        for (int i = 0; i < 2; ++i) {
            zt_ci::RawVideoFrame* f = i == 0 ? top : bottom;
            // Copied row by row because the fields interleave: the next row of the same field lies
            // two rows of memory further on. Rows of 704 * 4 bytes need no padding, so the
            // finished frame can be compared with the woven file in one piece.
            for (int y = 0; y < fieldRows; ++y)
                std::memcpy(f->getPlane(0) + static_cast<std::ptrdiff_t>(y) * f->getPitch(0),
                            pair + static_cast<std::size_t>(i) * frameBytes / 2 + static_cast<std::size_t>(y) * w * 4,
                            static_cast<std::size_t>(w) * 4);
        }
        // The DIB begins at the top field's first row.
        EXPECT_EQ(std::memcmp(top->getPlane(0), woven.data() + static_cast<std::size_t>(picture) * frameBytes,
                              static_cast<std::size_t>(frameBytes)),
                  0);
        // Gives the locked frame back undisplayed, so that the next round can lock one; no tick
        // runs in this test.
        display->cancelFrame();
    }
}

TEST_F(GdiDisplayTest, ALostFieldIsCopiedFromTheOtherInBothLayouts) {
    // The first mode interleaves the fields in one picture, the second keeps them apart, so the
    // copy has to respect two different pitches.
    for (int mode : {DEM_WEAVE_OR_HYBRID, DEM_TOP_FIELDS_ONLY}) {
        SCOPED_TRACE(mode);
        open(100, 100, AR_STRETCH, mode);
        start(ZTCI_WINDOWS_BGR24, 90, 20, 2, ZTCI_TWO_FIELDS_TOP_FIRST);
        zt_ci::RawVideoFrame *top = nullptr, *bottom = nullptr;
        int width = 0, rows = 0;
        bool noFrame = false;
        ASSERT_TRUE(display->lockFields(top, bottom, width, rows, noFrame));
        // 90 pixels of 3 bytes are 270, padded to 272 for the DIB's 4-byte rows. In a woven frame
        // a field's pitch skips the other field's row as well, hence 544.
        EXPECT_EQ(top->getPitch(0), mode == DEM_WEAVE_OR_HYBRID ? 2 * 272 : 272);
        const Picture a = testPicture(90, 20, 1), b = testPicture(90, 20, 2);
        // Both fields are written afresh for each direction. After the first copy they are equal,
        // and without the rewrite the second check would pass even if nothing were copied.
        for (int direction = 0; direction < 2; ++direction) {
            writeBottomUp(a, top, 24);
            writeBottomUp(b, bottom, 24);
            zt_ci::RawVideoFrame* to = direction == 0 ? bottom : top;
            zt_ci::RawVideoFrame* from = direction == 0 ? top : bottom;
            display->duplicateField(to, from);
            // Only the 270 bytes of pixels are compared, not the 2 of padding.
            for (int y = 0; y < 20; ++y)
                EXPECT_EQ(
                    std::memcmp(to->getPlane(0) + y * to->getPitch(0), from->getPlane(0) + y * from->getPitch(0), 270),
                    0)
                    << y;
        }
        // Rows of the other field are untouched by the copy of a woven one.
        display->cancelFrame();
        display.reset();
        window.reset();
    }
}

TEST_F(GdiDisplayTest, FramesAreTheirFormatsDibsAndTheColoursAreBgr4ThenBgr3) {
    open(100, 100);
    std::vector<std::uint32_t> colours;
    display->retrieveSupportedColors(colours);
    EXPECT_EQ(colours, (std::vector<std::uint32_t>{ZTCI_WINDOWS_BGR32, ZTCI_WINDOWS_BGR24}));
    struct Case {
        unsigned colour;
        int bitCount;
    } cases[] = {{ZTCI_WINDOWS_BGR24, 24}, {ZTCI_WINDOWS_BGR32, 32}, {ZTCI_BGR32, 32}};
    // The third colour is not among the two the display offers, yet its frame must be the same
    // 32-bit DIB.
    for (const Case& c : cases) {
        GDIDisplay::GDIFrame frame(gdiFormat(c.colour, 90, 30, 2), ZTCI_TWO_FIELDS_TOP_FIRST, DEM_BOB_OR_HYBRID);
        ASSERT_TRUE(frame.isValid());
        const BITMAPINFOHEADER& h = frame.header()->bmiHeader;
        // 12 bytes more than the 40 of a plain BITMAPINFOHEADER.
        EXPECT_EQ(h.biSize, 52u);
        EXPECT_EQ(h.biBitCount, c.bitCount);
        // Two fields of 30 rows; a negative height marks a DIB whose first row in memory is the
        // top one.
        EXPECT_EQ(h.biHeight, -60);
        EXPECT_EQ(frame.getRows(), 60);
        int width = 0, height = 0, rowBytes = 0, bitCount = 0;
        std::uint8_t* bits = nullptr;
        // Starts as true so that the call has to clear it. The bits belong to the frame and are
        // valid only as long as it lives.
        bool owns = true;
        ASSERT_TRUE(display->getFrameInfo(&frame, width, height, bits, rowBytes, bitCount, owns));
        EXPECT_EQ(rowBytes, c.bitCount == 24 ? 272 : 360);
        EXPECT_EQ(height, -60);
        EXPECT_FALSE(owns);
        EXPECT_EQ(bits, frame.getTopField()->getPlane(0));
    }
}

TEST_F(GdiDisplayTest, CaptureOfTheDisplayedPicture) {
    open(90, 72);
    BITMAPINFO header{};
    int size = 0;
    // Room for the larger of the two captures: 90 * 4 * 72 = 25920 bytes in 32 bits, against 272 *
    // 72 = 19584 in 24.
    std::vector<std::uint8_t> buffer(90 * 4 * 72);
    // Nothing shown: 15 while stopped, 19 while running.
    EXPECT_EQ(display->getCurrentImage(buffer.data(), size, header), 15);
    start(ZTCI_WINDOWS_BGR24, 90, 72, 1, ZTCI_PROGRESSIVE);
    EXPECT_EQ(display->getCurrentImage(buffer.data(), size, header), 19);

    const Picture p = testPicture(90, 72, 21);
    show([&](zt_ci::RawVideoFrame* top, zt_ci::RawVideoFrame*) { writeBottomUp(p, top, 24); });
    // A null buffer asks only for the size needed. With a buffer, size goes in as its capacity and
    // comes back as the bytes written, so it is set again before the next call.
    ASSERT_EQ(display->getCurrentImage(nullptr, size, header), 0);
    EXPECT_EQ(size, 272 * 72);
    size = static_cast<int>(buffer.size());
    ASSERT_EQ(display->getCurrentImage(buffer.data(), size, header), 0);
    EXPECT_EQ(size, 272 * 72);
    EXPECT_EQ(header.bmiHeader.biBitCount, 24);
    EXPECT_EQ(header.bmiHeader.biWidth, 90);
    EXPECT_EQ(header.bmiHeader.biHeight, 72);  // bottom-up, as the rows lie
    const std::vector<std::uint8_t> written = bottomUpMemory(p, 24);
    EXPECT_EQ(std::memcmp(buffer.data(), written.data(), written.size()), 0);

    // With OSD data the capture is the composed picture, in 32 bits.
    OsdTextItem text;
    text.text = u"12:00";
    text.fontSize = 9;
    display->setOsdTexts({text});
    // The texts reach the displayed picture only with a draw, so the last one is drawn again
    // before the capture.
    ASSERT_TRUE(display->drawLastImage());
    ASSERT_EQ(display->getCurrentImage(nullptr, size, header), 0);
    EXPECT_EQ(size, 90 * 4 * 72);
    ASSERT_EQ(display->getCurrentImage(buffer.data(), size, header), 0);
    EXPECT_EQ(size, 90 * 4 * 72);
    EXPECT_EQ(header.bmiHeader.biBitCount, 32);
    EXPECT_EQ(header.bmiHeader.biHeight, 72);
    const std::vector<std::uint32_t> shownPixels = window->pixels();
    bool textFound = false;
    for (int y = 0; y < 72; ++y)
        for (int x = 0; x < 90; ++x) {
            std::uint32_t v;
            // The capture is bottom-up while the window's pixels run from the top, so window row 0
            // is read from row 71, at byte 71 * 90 * 4 = 25560.
            std::memcpy(&v, buffer.data() + (static_cast<std::size_t>(71 - y) * 90 + x) * 4, 4);
            ASSERT_EQ(v & 0xFFFFFF, shownPixels[static_cast<std::size_t>(y) * 90 + x]) << x << "," << y;
            // The window has the picture's size, so pixels compare one to one, and one that
            // differs from the source must come from the text. Without this check a capture that
            // lacked the text would pass if the window lacked it too.
            if ((v & 0xFFFFFF) != (p.at(x, y) & 0xFFFFFF)) textFound = true;
        }
    EXPECT_TRUE(textFound);

    // A buffer too small takes what fits.
    size = 100;
    ASSERT_EQ(display->getCurrentImage(buffer.data(), size, header), 0);
    EXPECT_EQ(size, 100);
}

TEST_F(GdiDisplayTest, TheGdiModeChoosesTheStretchAndDisabledRenderingDrawsNothing) {
    open(200, 150, AR_STRETCH, DEM_WEAVE_OR_HYBRID, GM_FAST);
    start(ZTCI_WINDOWS_BGR32, 64, 48, 1, ZTCI_PROGRESSIVE);
    const Picture p = testPicture(64, 48, 31);
    show([&](zt_ci::RawVideoFrame* top, zt_ci::RawVideoFrame*) { writeBottomUp(p, top, 32); });
    // Copied, since later draws may change the display's own rectangles.
    const RECT src = display->sourceRect(), dst = display->destinationRect();
    const auto nearest = expectedWindow(p, 32, src, dst, 200, 150, false, 0, PIXMAN_FILTER_NEAREST);
    const auto bilinear = expectedWindow(p, 32, src, dst, 200, 150, false, 0, PIXMAN_FILTER_BILINEAR);
    EXPECT_EQ(countDifferences(window->pixels(), nearest, 0), 0);
    display->setGdiMode(GM_SLOW);
    ASSERT_TRUE(display->drawLastImage());
    EXPECT_EQ(countDifferences(window->pixels(), bilinear, 1), 0);
    // Guards the check above: if both filters gave nearly the same picture, matching bilinear
    // would not show that the mode had changed. The window has 200 * 150 = 30000 pixels.
    EXPECT_GT(countDifferences(window->pixels(), nearest, 1), 1000);

    // A known colour that a draw would overwrite. A COLORREF keeps red in its low byte, while the
    // window's pixels read as 0xRRGGBB, hence 0x010203 below.
    window->fill(RGB(1, 2, 3));
    display->setRenderingDisabled(true);
    // Disabled rendering still answers true; only the window's pixels tell that nothing was drawn.
    EXPECT_TRUE(display->drawLastImage());
    for (std::uint32_t v : window->pixels()) ASSERT_EQ(v, 0x010203u);
    display->setRenderingDisabled(false);
    display->stopRendering();
    EXPECT_FALSE(display->drawLastImage());  // the thread's end forgets the last frame
}

TEST_F(GdiDisplayTest, AResizedWindowIsFollowedWithoutWaitingForTheThread) {
    open(100, 80, AR_STRETCH);
    start(ZTCI_WINDOWS_BGR32, 50, 40, 1, ZTCI_PROGRESSIVE);
    const Picture p = testPicture(50, 40, 41);
    show([&](zt_ci::RawVideoFrame* top, zt_ci::RawVideoFrame*) { writeBottomUp(p, top, 32); });
    EXPECT_EQ(display->destinationRect().right, 100);
    window->resize(160, 120);
    // Read before the size change, so that exactly one new request for a redraw can be told apart
    // from earlier ones.
    const int redraws = recipient.redraws();
    display->onWindowSizeChanged();  // returns at once: no tick has run
    // The reset is left to the display thread, which stands waiting for a tick; it can be done
    // only once the test gives it one.
    EXPECT_FALSE(display->waitResetDone(0));
    ASSERT_TRUE(ticks.tick(clock, 20000));
    EXPECT_TRUE(display->waitResetDone(1000));
    EXPECT_EQ(recipient.redraws(), redraws + 1);
    // The destination follows the new window size with this draw.
    ASSERT_TRUE(display->drawLastImage());
    EXPECT_EQ(display->destinationRect().right, 160);
    EXPECT_EQ(display->destinationRect().bottom, 120);
    // A stopped display only follows the size.
    display->stopRendering();
    window->resize(80, 60);
    // No display thread is left to carry out a reset, so the call has to return by itself.
    display->onWindowSizeChanged();
}

TEST(GdiDisplayFactory, DirectXFallsBackToGdiAndGdiIsGdi) {
    // DirectX falls back when no IDirect3D9 can be made.
    zt_platform::d3d9::setDirect3DUnavailable(true);
    TestWindow window(64, 48);
    RecordingRecipient recipient;
    struct Case {
        int videoMode, after;
    } cases[] = {{VM_DIRECTX, VM_GDI}, {VM_GDI, VM_GDI}};
    for (const Case& c : cases) {
        // create() takes the mode as an in-out argument and writes back the one really used, so it
        // gets a copy of the case's value.
        int mode = c.videoMode;
        std::unique_ptr<IDisplay> d(IDisplay::create(&recipient, window.handle(), 1.0, 0, 0, 100, 100, 0, AR_STRETCH,
                                                     DEM_TOP_FIELDS_ONLY, mode, PSV_2_0, GM_SLOW));
        ASSERT_NE(dynamic_cast<GDIDisplay*>(d.get()), nullptr);
        EXPECT_EQ(mode, c.after);
        // The cast needs no check of its own, as the ASSERT above has established the type.
        EXPECT_EQ(static_cast<GDIDisplay*>(d.get())->getGdiMode(), GM_SLOW);
        EXPECT_TRUE(d->isOsdReady());
    }
    // Begun after the two valid modes, so the line found below can only come from the unknown one.
    LogCapture log;
    // Neither of the two modes the assertion names. The failed assertion is logged and does not
    // end the process, and a GDI display is made all the same.
    int unknown = 7;
    std::unique_ptr<IDisplay> d(IDisplay::create(&recipient, window.handle(), 1.0, 0, 0, 100, 100, 0, AR_STRETCH,
                                                 DEM_TOP_FIELDS_ONLY, unknown, PSV_2_0, GM_FAST));
    EXPECT_NE(dynamic_cast<GDIDisplay*>(d.get()), nullptr);
    EXPECT_TRUE(hasLine(log, "ASSERTION FAILED (eVideoMode == ZTDISP_VM_DIRECTX || eVideoMode == ZTDISP_VM_GDI)"));
    // The switch is global, so it is put back for the tests that run after this one in the same
    // process.
    zt_platform::d3d9::setDirect3DUnavailable(false);
}

TEST_F(GdiDisplayTest, AScreenshotOfAFrameWithOsdIsTheSurface) {
    zt_test::TempDir shots("zt_gdi_screenshot");
    // Set before the display is made and cleared only after show(), by which time the tick that
    // draws the picture has finished.
    ASSERT_EQ(setenv("ZT_SCREENSHOT_DIR", shots.path().c_str(), 1), 0);
    open(352, 288, AR_LETTERBOX);
    // 176x144 doubles exactly into 352x288, so the letterbox leaves no bands.
    start(ZTCI_WINDOWS_BGR32, 176, 144, 1, ZTCI_PROGRESSIVE);
    const OsdTextItem text = cameraCaption();
    OsdPolygonItem box;
    box.color = RGB(255, 200, 0);
    box.penWidth = 2;
    box.points = {{30, 40}, {70, 40}, {70, 80}, {30, 80}};
    display->setOsdTexts({text});
    display->setOsdPolygons({box});
    show([&](zt_ci::RawVideoFrame* top, zt_ci::RawVideoFrame*) { writeBottomUp(testPicture(176, 144, 51), top, 32); });
    unsetenv("ZT_SCREENSHOT_DIR");

    // The last picture written of the window.
    const std::string newest = newestScreenshot(shots.path());
    ASSERT_FALSE(newest.empty());
    // ffmpeg decodes the file to raw bgr0 on its standard output. The bytes blue, green, red and
    // filler, read as a little-endian 32-bit value, give 0xRRGGBB in the low 24 bits, which is the
    // form of the window's pixels.
    const zt_test::ProgramResult r =
        zt_test::runTool("ffmpeg", {"-v", "error", "-i", newest, "-f", "rawvideo", "-pix_fmt", "bgr0", "-"});
    ASSERT_TRUE(r.exitedWith(0)) << r.describe();
    const std::vector<std::uint32_t> surface = window->pixels();
    ASSERT_EQ(r.out.size(), surface.size() * 4);
    for (std::size_t i = 0; i < surface.size(); ++i) {
        std::uint32_t v;
        std::memcpy(&v, r.out.data() + 4 * i, 4);
        // Compared exactly, so the screenshot has to be in a lossless format.
        ASSERT_EQ(v & 0xFFFFFF, surface[i]) << i;
    }
    // Keeps a copy for a look by eye when the variable names a file. A failed ASSERT above returns
    // first, so only a matching screenshot is kept.
    if (const char* keep = std::getenv("ZT_KEEP_SCREENSHOT")) zt_test::writeFile(keep, zt_test::readFile(newest));
}
