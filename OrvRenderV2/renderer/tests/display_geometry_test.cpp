// The picture's geometry: the vertical factor of field and half-height
// pictures, and the source and destination rectangles of every aspect-ratio
// mode with zoom and visible region, their fallbacks and log lines.
#include <gtest/gtest.h>

#include "idisplay.h"
#include "renderer_test_support.h"

using namespace renderer_test;

namespace {

// Puts the four edges into one string, so that a single comparison covers the whole rectangle and
// a failure prints both rectangles in full.
std::string rectText(const RECT& r) {
    return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
           std::to_string(r.bottom) + ")";
}

}  // namespace

TEST(DisplayGeometry, VerticalFactorOfFieldsAndHalfHeightPictures) {
    struct Case {
        const char* name;
        // The height is that of the picture handed to the display, so it is 288 for 4CIF when one
        // field is shown and 576 when both are woven.
        int width, height, fields, mode, interlace;
        double rate;
        double factor;
    } cases[] = {
        {"4CIF woven at 25", 704, 576, 2, DEM_WEAVE_OR_HYBRID, ZTCI_TWO_FIELDS_TOP_FIRST, 25, 1},
        {"4CIF top fields only", 704, 288, 2, DEM_TOP_FIELDS_ONLY, ZTCI_TWO_FIELDS_TOP_FIRST, 25, 2},
        {"4CIF bottom fields only", 704, 288, 2, DEM_BOTTOM_FIELDS_ONLY, ZTCI_TWO_FIELDS_BOTTOM_FIRST, 25, 2},
        {"CIF two fields at 50 woven", 352, 576, 2, DEM_WEAVE_OR_HYBRID, ZTCI_TWO_FIELDS_TOP_FIRST, 50, 0.5},
        {"CIF two fields at 50, one shown", 352, 288, 2, DEM_TOP_FIELDS_ONLY, ZTCI_TWO_FIELDS_TOP_FIRST, 50, 1},
        {"CIF separate fields", 352, 288, 2, DEM_BOB_OR_HYBRID, ZTCI_SEPARATE_FIELDS, 25, 0.5},
        {"704 x 288 progressive", 704, 288, 1, DEM_WEAVE_OR_HYBRID, ZTCI_PROGRESSIVE, 25, 2},
        {"4CIF progressive", 704, 576, 1, DEM_WEAVE_OR_HYBRID, ZTCI_PROGRESSIVE, 25, 1},
        {"CIF progressive", 352, 288, 1, DEM_WEAVE_OR_HYBRID, ZTCI_PROGRESSIVE, 25, 1},
        {"720 x 480 progressive", 720, 480, 1, DEM_WEAVE_OR_HYBRID, ZTCI_PROGRESSIVE, 30, 1},
    };
    // The factors 0.5, 1 and 2 have exact binary values, so the doubles can be compared without a
    // tolerance.
    for (const Case& c : cases)
        EXPECT_EQ(verticalFactor(c.width, c.height, c.fields, c.mode, c.interlace, c.rate), c.factor) << c.name;
}

// Each row is one full input to computeRatioRectangles with both rectangles it must return. Rows
// mostly differ from a neighbour in one input, which shows what that input changes: the letterbox
// of a 704 x 288 field picture with factor 2 must land on the same window rows, 112 to 688, as
// that of the 704 x 576 frame.
TEST(DisplayGeometry, RectanglesOfEveryModeWithZoomRegionAndFallbacks) {
    struct Case {
        const char* name;
        int W, H;
        // Rows times factor give the height used for proportions, while the source rectangle stays
        // in unscaled rows. With no resize, 144 rows at factor 2 fill 288 window rows, yet the
        // source still ends at 144.
        double factor;
        int winW, winH;
        // Left, top, right and bottom in percent of the picture: 50 of 704 columns is 352. An
        // empty range is widened to one column or row, 352 to 353, and at the far edge it is moved
        // back inside, 703 to 704, so the source is never empty or outside the picture.
        double zoom[4];
        bool region;
        // Left, top, width and height, counted in full-frame rows. {8, 2, 688, 572} ends at 8 +
        // 688 = 696 and 2 + 572 = 574; with factor 2 the rows are halved to 1 and 287. A region
        // that ends below the picture, 2 + 598 = 600 against 576, is dropped as a whole and not
        // clipped.
        int visible[4];  // as stored: the stream's height less 2
        // A plain int, so that a value outside the known modes can be passed; 7 must give the same
        // result as a stretch.
        int aspect;
        // Right and bottom are exclusive. Letterbox in 1280 x 720: 720 * 704 / 576 = 880 columns,
        // and (1280 - 880) / 2 = 200 on each side. Pan and scan in the same window: 704 * 720 /
        // 1280 = 396 rows, from (576 - 396) / 2 = 90 to 486. Fractions are cut: 576 * 800 / 1000 =
        // 460.8 becomes 460 columns, 122 to 582. A zoom from 25 to 75 percent is taken inside that
        // crop: 90 + 99 = 189 to 90 + 297 = 387.
        RECT source, destination;
        // The text after the function's prefix. The letterbox fallbacks come from sizes that round
        // down to nothing: 100 * 2 / 704 gives height 0, and 5 * 1 / 576 gives width 0.
        const char* log;  // a line that must be written, or null for none
    } cases[] = {
        {"stretch",
         704,
         576,
         1,
         1280,
         720,
         {0, 0, 100, 100},
         false,
         {},
         AR_STRETCH,
         {0, 0, 704, 576},
         {0, 0, 1280, 720},
         nullptr},
        {"visible region (8, 2, 688, 574)",
         704,
         576,
         1,
         1280,
         720,
         {0, 0, 100, 100},
         true,
         {8, 2, 688, 572},
         AR_STRETCH,
         {8, 2, 696, 574},
         {0, 0, 1280, 720},
         nullptr},
        {"visible region of a field picture",
         704,
         288,
         2,
         1280,
         720,
         {0, 0, 100, 100},
         true,
         {8, 2, 688, 572},
         AR_STRETCH,
         {8, 1, 696, 287},
         {0, 0, 1280, 720},
         nullptr},
        {"visible region taller than the picture",
         704,
         576,
         1,
         1280,
         720,
         {0, 0, 100, 100},
         true,
         {0, 2, 704, 598},
         AR_STRETCH,
         {0, 0, 704, 576},
         {0, 0, 1280, 720},
         "error with visible region (calculated top, height and factor 2 598 1.000000, real height 576). Ignore "
         "visible region."},
        {"zoom into the top-left quarter",
         704,
         576,
         1,
         1280,
         720,
         {0, 0, 50, 50},
         false,
         {},
         AR_STRETCH,
         {0, 0, 352, 288},
         {0, 0, 1280, 720},
         nullptr},
        {"zero-width zoom at 50",
         704,
         576,
         1,
         1280,
         720,
         {50, 0, 50, 100},
         false,
         {},
         AR_STRETCH,
         {352, 0, 353, 576},
         {0, 0, 1280, 720},
         nullptr},
        {"zero-width zoom at the right edge",
         704,
         576,
         1,
         1280,
         720,
         {100, 100, 100, 100},
         false,
         {},
         AR_STRETCH,
         {703, 575, 704, 576},
         {0, 0, 1280, 720},
         nullptr},
        {"letterbox: bands left and right",
         704,
         576,
         1,
         1280,
         720,
         {0, 0, 100, 100},
         false,
         {},
         AR_LETTERBOX,
         {0, 0, 704, 576},
         {200, 0, 1080, 720},
         nullptr},
        {"letterbox: bands above and below",
         704,
         576,
         1,
         704,
         800,
         {0, 0, 100, 100},
         false,
         {},
         AR_LETTERBOX,
         {0, 0, 704, 576},
         {0, 112, 704, 688},
         nullptr},
        {"letterbox of a field picture",
         704,
         288,
         2,
         704,
         800,
         {0, 0, 100, 100},
         false,
         {},
         AR_LETTERBOX,
         {0, 0, 704, 288},
         {0, 112, 704, 688},
         nullptr},
        {"letterbox: no height",
         704,
         2,
         1,
         100,
         50,
         {0, 0, 100, 100},
         false,
         {},
         AR_LETTERBOX,
         {0, 0, 704, 2},
         {0, 0, 100, 50},
         "letterbox: error with height 0; doing a stretch"},
        {"letterbox: no width",
         1,
         576,
         1,
         10,
         5,
         {0, 0, 100, 100},
         false,
         {},
         AR_LETTERBOX,
         {0, 0, 1, 576},
         {0, 0, 10, 5},
         "letterbox: error with width 0; doing a stretch"},
        {"pan and scan: a wide window crops rows",
         704,
         576,
         1,
         1280,
         720,
         {0, 0, 100, 100},
         false,
         {},
         AR_PAN_AND_SCAN,
         {0, 90, 704, 486},
         {0, 0, 1280, 720},
         nullptr},
        {"pan and scan: a tall window crops columns",
         704,
         288,
         2,
         400,
         720,
         {0, 0, 100, 100},
         false,
         {},
         AR_PAN_AND_SCAN,
         {192, 0, 512, 288},
         {0, 0, 400, 720},
         nullptr},
        // The picture is relatively wider (0.88 against 0.576) though the
        // window is wider than it: columns are cropped, no fallback.
        {"pan and scan: a window wider than a wider picture",
         704,
         576,
         1,
         800,
         1000,
         {0, 0, 100, 100},
         false,
         {},
         AR_PAN_AND_SCAN,
         {122, 0, 582, 576},
         {0, 0, 800, 1000},
         nullptr},
        {"pan and scan with a zoom",
         704,
         576,
         1,
         1280,
         720,
         {0, 25, 100, 75},
         false,
         {},
         AR_PAN_AND_SCAN,
         {0, 189, 704, 387},
         {0, 0, 1280, 720},
         nullptr},
        {"pan and scan: no window",
         704,
         576,
         1,
         0,
         0,
         {0, 0, 100, 100},
         false,
         {},
         AR_PAN_AND_SCAN,
         {0, 0, 704, 576},
         {0, 0, 0, 0},
         "window width or height (0x0) is zero"},
        {"no resize: centred",
         352,
         288,
         1,
         704,
         576,
         {0, 0, 100, 100},
         false,
         {},
         AR_NORESIZE,
         {0, 0, 352, 288},
         {176, 144, 528, 432},
         nullptr},
        {"no resize: a field picture at its height",
         352,
         144,
         2,
         704,
         576,
         {0, 0, 100, 100},
         false,
         {},
         AR_NORESIZE,
         {0, 0, 352, 144},
         {176, 144, 528, 432},
         nullptr},
        {"no resize: cropped",
         704,
         576,
         1,
         352,
         288,
         {0, 0, 100, 100},
         false,
         {},
         AR_NORESIZE,
         {176, 144, 528, 432},
         {0, 0, 352, 288},
         nullptr},
        {"no resize: cropped and zoomed",
         704,
         576,
         1,
         352,
         288,
         {0, 0, 50, 50},
         false,
         {},
         AR_NORESIZE,
         {88, 72, 264, 216},
         {0, 0, 352, 288},
         nullptr},
        {"an unknown mode stretches",
         704,
         576,
         1,
         640,
         480,
         {0, 0, 100, 100},
         false,
         {},
         7,
         {0, 0, 704, 576},
         {0, 0, 640, 480},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, made before the call, so that an error logged by an earlier
        // case cannot satisfy or fail this one.
        LogCapture log;
        PictureGeometry g;
        g.frameWidth = c.W;
        g.frameHeight = c.H;
        g.factor = c.factor;
        g.windowWidth = c.winW;
        g.windowHeight = c.winH;
        std::copy(c.zoom, c.zoom + 4, g.zoom);
        g.visibleRegionValid = c.region;
        std::copy(c.visible, c.visible + 4, g.visibleRegion);
        g.aspectRatio = c.aspect;
        const PictureRectangles r = computeRatioRectangles(g);
        EXPECT_EQ(rectText(r.source), rectText(c.source));
        EXPECT_EQ(rectText(r.destination), rectText(c.destination));
        // Only error lines with this function's prefix count; other output during the call does
        // not fail a case.
        bool errorLogged = false;
        for (const JLogMsg& m : log.lines())
            if (m.level == JLOG_ERROR && m.text.find("IDisplay::calculateRatioRectangles - ") != std::string::npos)
                errorLogged = true;
        // Checked both ways: a fallback has to leave its line in the log, and a case without one
        // must not log an error even when its rectangles are right.
        if (c.log)
            EXPECT_TRUE(hasLine(log, std::string("IDisplay::calculateRatioRectangles - ") + c.log));
        else
            EXPECT_FALSE(errorLogged);
    }
}
