// The skinned control kit on small surfaces: the colour-key cache pixel by
// pixel, the button's picture choice, the slider's values, thumb and
// notifications, the list's right click and the label's font and picture.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "OrvPlayer/skin/cool_button.h"
#include "OrvPlayer/skin/cool_listbox.h"
#include "OrvPlayer/skin/cool_slider.h"
#include "OrvPlayer/skin/cool_static.h"
#include "OrvPlayer/skin/transparent_drawer.h"
#include "platform/graphics/presenter.h"
#include "platform/graphics/win_controls.h"
#include "platform/graphics/win_input.h"
#include "platform/graphics/win_msgbox.h"
#include "platform/graphics/win_paint.h"
#include "platform/tests/test_windows.h"

namespace {

constexpr COLORREF kKey = RGB(255, 0, 0);  // the player's transparent colour

// A 32-bit top-down DIB section of w x h with pixels given as COLORREFs,
// row by row (its handle is the caller's).
HBITMAP picture(int w, int h, const std::vector<COLORREF>& pixels) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    // The negative height makes the rows run from the top down, so index y * w + x is the pixel at
    // (x, y).
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP b = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    auto* p = static_cast<std::uint32_t*>(bits);
    for (int i = 0; i < w * h; ++i) {
        // The list repeats when it is shorter than the bitmap, so one colour fills it all; an
        // empty list gives black.
        const COLORREF c = pixels.empty() ? 0 : pixels[static_cast<std::size_t>(i) % pixels.size()];
        // A COLORREF has red in its low byte, a 32-bit DIB has blue there, so the two are swapped:
        // RGB(10, 20, 30) is stored as 0x0A141E.
        p[i] = (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
    }
    return b;
}

HBITMAP solid(int w, int h, COLORREF c) { return picture(w, h, {c}); }

// A memory DC over a bitmap of its own, filled with one colour.
struct Target {
    Target(int w, int h, COLORREF fill) : bitmap(solid(w, h, fill)), dc(CreateCompatibleDC(nullptr)) {
        old = SelectObject(dc, bitmap);
    }
    ~Target() {
        // The DC's first bitmap goes back before the deletions, because a bitmap still selected
        // into a DC cannot be deleted.
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
    COLORREF at(int x, int y) const { return GetPixel(dc, x, y); }
    HBITMAP bitmap;
    HDC dc;
    HGDIOBJ old;
};

// Draws one 4 x 4 source whole, in part, with another key and with no key, and counts the cache
// entries after each step. A pair of source and key that was seen before must not add one.
TEST(TransparentDrawer, KeyPixelsKeepTheTargetAndTheOthersShowTheSource) {
    const COLORREF a = RGB(10, 20, 30), b = RGB(200, 100, 50), K = kKey;
    // Key pixels in each corner.
    const HBITMAP source = picture(4, 4, {K, a, b, K, a, b, a, b, b, a, b, a, K, b, a, K});
    const COLORREF ground = RGB(0, 128, 0);
    CTransParentDrawer drawer;
    // Two pixels larger each way than the source, so that drawing at (1, 1) leaves a border which
    // shows any pixel written outside.
    Target t(6, 6, ground);
    EXPECT_TRUE(drawer.Draw(t.dc, source, kKey, 0, 0, 0, 0, 1, 1));  // 0 x 0: the whole bitmap
    const COLORREF expected[4][4] = {{ground, a, b, ground}, {a, b, a, b}, {b, a, b, a}, {ground, b, a, ground}};
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) {
            const bool inside = x >= 1 && x < 5 && y >= 1 && y < 5;
            EXPECT_EQ(t.at(x, y), inside ? expected[y - 1][x - 1] : ground) << x << "," << y;
        }
    ASSERT_EQ(drawer.EntryCount(), 1u);
    EXPECT_TRUE(drawer.Entry(0)->m_bPrepared);
    // A part: the second column of rows 1 and 2, at (0, 0).
    Target part(2, 3, ground);
    // Source column 1, rows 1 and 2, hold b and then a. The target is a pixel wider and taller
    // than this part, so a wrong width or height would show.
    drawer.Draw(part.dc, source, kKey, 1, 1, 1, 2, 0, 0);
    EXPECT_EQ(part.at(0, 0), b);
    EXPECT_EQ(part.at(0, 1), a);
    EXPECT_EQ(part.at(1, 0), ground);
    EXPECT_EQ(part.at(0, 2), ground);
    EXPECT_EQ(drawer.EntryCount(), 1u);  // the same pair: the same entry

    // Another key on the same source: a second entry; a key of -1 draws the
    // part as it is and stays unprepared.
    Target other(4, 4, ground);
    drawer.Draw(other.dc, source, a, 0, 0, 0, 0, 0, 0);
    // With a as the key, the red corner is now an ordinary pixel and is drawn, while the pixel
    // next to it lets the ground through.
    EXPECT_EQ(other.at(0, 0), K);
    EXPECT_EQ(other.at(1, 0), ground);
    EXPECT_EQ(drawer.EntryCount(), 2u);
    Target opaque(4, 4, ground);
    drawer.Draw(opaque.dc, source, CLR_INVALID, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(opaque.at(0, 0), K);
    EXPECT_EQ(opaque.at(1, 0), a);
    ASSERT_EQ(drawer.EntryCount(), 3u);
    EXPECT_FALSE(drawer.Entry(2)->m_bPrepared);

    // A null source draws nothing; a null target only prepares.
    Target untouched(4, 4, ground);
    EXPECT_TRUE(drawer.Draw(untouched.dc, nullptr, kKey, 0, 0, 4, 4, 0, 0));
    EXPECT_EQ(untouched.at(1, 1), ground);
    const HBITMAP fresh = solid(2, 2, a);
    EXPECT_TRUE(drawer.Draw(nullptr, fresh, kKey, 0, 0, 0, 0, 0, 0));
    // The new pair is looked for at the end of the entries, where a fresh one is added.
    EXPECT_TRUE(drawer.Entry(drawer.EntryCount() - 1)->m_bPrepared);
    DeleteObject(fresh);
    DeleteObject(source);
}

// A parent window for the kit's controls, at (100, 100) of the screen.
class Kit : public ::testing::Test {
protected:
    void SetUp() override {
        // Capture and focus belong to the thread and not to one window, so they are reset before
        // each test.
        ReleaseCapture();
        SetFocus(nullptr);
        // A popup without a border: its client area starts at (100, 100), so a client point
        // becomes a screen point by adding 100 to both parts.
        parent = testwin::makeAt(&handler, WS_POPUP | WS_VISIBLE, 100, 100, 400, 200);
        ASSERT_NE(parent, nullptr);
    }
    void TearDown() override {
        DestroyWindow(parent);
        // Must be cleared, because a handler set by a test may refer to that test's locals.
        zt_platform::setMessageBoxHandler({});
        // A test that stops between press and release would leave the button down for the next
        // one. The release is made far away from the windows.
        for (UINT vk : {VK_LBUTTON, VK_RBUTTON})
            if (GetKeyState(static_cast<int>(vk)) & 0x8000)
                zt_platform::injectMouse(vk == VK_LBUTTON ? WM_LBUTTONUP : WM_RBUTTONUP, POINT{5000, 5000});
        pump();
    }
    static void pump() { zt_platform::runPendingMessages(); }
    static void mouse(UINT message, POINT screen) {
        zt_platform::injectMouse(message, screen);
        // Runs the queue, so posted notifications such as the slider's have reached the parent
        // when this returns.
        pump();
    }
    // The parent's surface at a point of its client area.
    COLORREF shown(int x, int y) {
        // Pending paints run first, so the surface shows the state the test has just set.
        pump();
        zt_platform::SurfacePixels s;
        if (!zt_platform::readWindowSurface(parent, &s)) return CLR_INVALID;
        const std::uint32_t p = s.pixels[static_cast<std::size_t>(y) * s.width + x];
        // Surface pixels have red in the high byte, so they are turned back into COLORREF order. A
        // failed read gives CLR_INVALID, which equals no RGB colour.
        return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
    }

    struct Scroll {
        UINT message;
        WORD code;
        int position;
        bool operator==(const Scroll&) const = default;
    };
    std::vector<Scroll> scrolls;
    std::vector<UINT> seen;  // WM_COMMAND codes and WM_CONTEXTMENU
    // Starts at -2 because LB_GETCURSEL answers -1 for no selection: -2 therefore means that no
    // menu message came.
    int selectedAtMenu = -2;
    HWND list = nullptr;
    testwin::Handler handler = [this](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        // The position is read back as an unsigned 16-bit number from the high word.
        if (m == WM_HSCROLL || m == WM_VSCROLL) scrolls.push_back(Scroll{m, LOWORD(wp), HIWORD(wp)});
        if (m == WM_COMMAND) seen.push_back(HIWORD(wp));
        if (m == WM_CONTEXTMENU) {
            seen.push_back(m);
            // Asked while the menu message is being handled, which shows that the selection was
            // made before the menu and not after it.
            if (list) selectedAtMenu = static_cast<int>(SendMessageA(list, LB_GETCURSEL, 0, 0));
        }
        return DefWindowProcA(w, m, wp, lp);
    };
    HWND parent = nullptr;
};

// Four pictures of 10 x 8: normal red-free blue, hover green, pushed
// yellow, disabled grey, each with a key-coloured first column.
HBITMAP buttonStrip(int cells = 4) {
    const COLORREF colours[4] = {RGB(0, 0, 200), RGB(0, 200, 0), RGB(200, 200, 0), RGB(128, 128, 128)};
    std::vector<COLORREF> px;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10 * cells; ++x) px.push_back(x % 10 == 0 ? kKey : colours[(x / 10) % 4]);
    return picture(10 * cells, 8, px);
}

// Runs PictureIndex through its priorities and checks each answer twice, as an index and as a
// pixel on the parent. After the table it follows real pointer movement, a click and a paint into
// a DC of the test's own.
TEST_F(Kit, TheButtonShowsThePictureItsStateAsksFor) {
    CCoolButton button;
    const COLORREF background = RGB(40, 40, 40);
    // The button takes over both bitmaps, so the test does not delete them.
    ASSERT_TRUE(button.SetBitmaps(buttonStrip(), solid(10, 8, background), 10, kKey));
    EXPECT_EQ(button.PictureCount(), 4);
    // Asks for 40 x 40; the checks below expect the size of one cell instead.
    ASSERT_NE(button.Create(parent, RECT{20, 20, 60, 60}, "Play", WS_CHILD | WS_VISIBLE, 0, 202), nullptr);
    RECT r{};
    GetWindowRect(button, &r);
    EXPECT_EQ(r.right - r.left, 10);  // auto-size: one cell
    EXPECT_EQ(r.bottom - r.top, 8);
    // Each row sets all the inputs, so no case depends on the row before it. The pairs with and
    // without tracking show that pointer and focus swap roles.
    struct Case {
        const char* what;
        bool hoverTracking, pressed, latched, over, focus, disabled;
        int picture;
    } cases[] = {
        {"normal", true, false, false, false, false, false, CCoolButton::kPictureNormal},
        {"pressed", true, true, false, false, false, false, CCoolButton::kPicturePushed},
        {"latched", true, false, true, false, false, false, CCoolButton::kPicturePushed},
        {"latched and disabled", true, false, true, false, false, true, CCoolButton::kPicturePushed},
        {"tracking, pointer over", true, false, false, true, false, false, CCoolButton::kPictureHover},
        {"tracking, focus only", true, false, false, false, true, false, CCoolButton::kPictureNormal},
        {"no tracking, focus", false, false, false, false, true, false, CCoolButton::kPictureHover},
        {"no tracking, pointer over", false, false, false, true, false, false, CCoolButton::kPictureNormal},
        {"disabled", true, false, false, false, false, true, CCoolButton::kPictureDisabled},
    };
    const COLORREF pictureColour[4] = {RGB(0, 0, 200), RGB(0, 200, 0), RGB(200, 200, 0), RGB(128, 128, 128)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears any hover left by the last case. The button covers (120, 120) to (130, 128) of
        // the screen.
        mouse(WM_MOUSEMOVE, POINT{300, 300});  // off it
        EnableWindow(button, TRUE);
        button.SetBitmapButtonExtendedStyle(c.hoverTracking ? (BMPBTN_HOVER | BMPBTN_AUTOSIZE) : BMPBTN_AUTOSIZE);
        if (c.over) mouse(WM_MOUSEMOVE, POINT{100 + 25, 100 + 24});
        // Set before the window may be disabled, since a disabled window cannot take the focus.
        SetFocus(c.focus ? static_cast<HWND>(button) : nullptr);
        EnableWindow(button, c.disabled ? FALSE : TRUE);
        // Sets the pushed state directly, with no mouse message and no click.
        SendMessageA(button, BM_SETSTATE, c.pressed ? TRUE : FALSE, 0);
        button.SetLatched(c.latched);
        // SetLatched does not repaint, so the window is invalidated by hand before its pixels are
        // read.
        InvalidateRect(button, nullptr, FALSE);
        EXPECT_EQ(button.PictureIndex(), c.picture);
        EXPECT_EQ(shown(20 + 5, 20 + 4), pictureColour[c.picture]);
        EXPECT_EQ(shown(20, 20 + 4), background);  // the key column shows the background
    }
    // Hover comes and goes with the pointer.
    EnableWindow(button, TRUE);
    SendMessageA(button, BM_SETSTATE, FALSE, 0);
    button.SetLatched(false);
    SetFocus(nullptr);
    button.SetBitmapButtonExtendedStyle(BMPBTN_HOVER | BMPBTN_AUTOSIZE);
    mouse(WM_MOUSEMOVE, POINT{125, 124});
    EXPECT_TRUE(button.IsHot());
    mouse(WM_MOUSEMOVE, POINT{300, 300});
    EXPECT_FALSE(button.IsHot());
    // A click: pushed while pressed, BN_CLICKED to the parent.
    seen.clear();
    mouse(WM_LBUTTONDOWN, POINT{125, 124});
    EXPECT_EQ(button.PictureIndex(), CCoolButton::kPicturePushed);
    EXPECT_EQ(GetCapture(), static_cast<HWND>(button));
    mouse(WM_LBUTTONUP, POINT{125, 124});
    EXPECT_EQ(seen, std::vector<UINT>{BN_CLICKED});
    // Painted into a DC of the caller's too.
    mouse(WM_MOUSEMOVE, POINT{126, 124});
    // Filled with a colour found in none of the pictures, so a match at (5, 4) can come only from
    // the paint.
    Target printed(10, 8, RGB(1, 2, 3));
    SendMessageA(button, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(printed.dc), 0);
    // The hover picture, because the pointer was left over the button and tracking is on.
    EXPECT_EQ(printed.at(5, 4), pictureColour[CCoolButton::kPictureHover]);
}

// A strip of 9 pixels cannot hold a 10-pixel cell. The button must then show its image list, and
// must still take a good strip afterwards.
TEST_F(Kit, AStripNarrowerThanACellIsRefusedAndTheImageListDrawnInstead) {
    CCoolButton button;
    const COLORREF background = RGB(40, 40, 40);
    EXPECT_FALSE(button.SetBitmaps(solid(9, 8, RGB(0, 0, 200)), solid(10, 8, background), 10, kKey));
    EXPECT_EQ(button.PictureCount(), 0);
    // The image list (empty) is what it draws: only what lies beneath.
    const HWND w = button.Create(parent, RECT{20, 20, 30, 28}, "Play", WS_CHILD | WS_VISIBLE, 0, 202);
    ASSERT_NE(w, nullptr);
    const COLORREF beneath = shown(25, 24);
    // The refused strip's blue must not appear.
    EXPECT_NE(beneath, RGB(0, 0, 200));
    // Both 10-pixel halves have the same colour, so the check holds whichever of them is drawn.
    const HBITMAP images = solid(20, 8, RGB(0, 150, 0));
    button.SetImageList(images, 10);
    InvalidateRect(button, nullptr, FALSE);
    EXPECT_EQ(shown(25, 24), RGB(0, 150, 0));
    // A later strip of three cells is taken.
    EXPECT_TRUE(button.SetBitmaps(buttonStrip(3), solid(10, 8, background), 10, kKey));
    EXPECT_EQ(button.PictureCount(), 3);
    // The window goes before the image list it draws from, which the test deletes itself.
    button.DestroyWindow();
    DeleteObject(images);
}

// Checks the arithmetic first, then a drag with its notifications, then a vertical slider. At 320
// pixels for 0..100 one unit is 3.2 pixels.
TEST_F(Kit, TheSliderTakesValuesFromThePointerAndKeepsTheThumbInside) {
    CCoolSlider slider;
    ASSERT_TRUE(slider.SetBitmaps(solid(320, 15, RGB(30, 30, 30)), solid(17, 15, RGB(0, 0, 250)), kKey));
    slider.SetRange(0, 100);
    ASSERT_NE(slider.Create(parent, RECT{6, 15, 326, 30}, "MYSLIDER", WS_CHILD | WS_VISIBLE, 0, 215), nullptr);
    RECT client{};
    GetClientRect(slider, &client);
    ASSERT_EQ(client.right, 320);
    EXPECT_EQ(slider.ValueAt(POINT{0, 5}), 0);
    EXPECT_EQ(slider.ValueAt(POINT{319, 5}), 99);  // 319 x 100 / 320, truncated: never the maximum
    EXPECT_EQ(slider.ValueAt(POINT{160, 5}), 50);
    slider.SetPos(0);
    EXPECT_EQ(slider.ThumbOffset(), 0);
    slider.SetPos(100);
    // Centred on 100 the 17-pixel thumb would start at 312; it is held at 303 and so ends exactly
    // at the edge.
    EXPECT_EQ(slider.ThumbOffset() + 17, 320);
    slider.SetPos(150);  // clamped
    EXPECT_EQ(slider.GetPos(), 100);
    slider.SetPos(40);
    EXPECT_EQ(slider.GetPos(), 40);
    // 128 - 8 = 120: centred on the value, with no edge to hold it back.
    EXPECT_EQ(slider.ThumbOffset(), 40 * 320 / 100 - 17 / 2);
    // Near the middle of the thumb, at 6 + 120 + 8 = 134 across the parent.
    EXPECT_EQ(shown(6 + slider.ThumbOffset() + 8, 15 + 7), RGB(0, 0, 250));

    // A drag: a press at x = 80, a move out of the slider (the thumb stays),
    // back in, and a release far left of it: clamped to the minimum.
    scrolls.clear();
    // Halfway down the slider on the screen: 100 for the parent, 15 for the slider's top and 7
    // into its height.
    const int y = 100 + 15 + 7;
    // 80 x 100 / 320 = 25. This differs from the 40 set above, so the press itself posts an
    // SB_THUMBTRACK.
    mouse(WM_LBUTTONDOWN, POINT{100 + 6 + 80, y});
    EXPECT_EQ(slider.GetPos(), 25);
    EXPECT_TRUE(slider.IsDragging());
    mouse(WM_MOUSEMOVE, POINT{100 + 6 + 160, y + 50});  // below it: ignored
    EXPECT_EQ(slider.GetPos(), 25);
    mouse(WM_MOUSEMOVE, POINT{100 + 6 + 160, y});
    EXPECT_EQ(slider.GetPos(), 50);
    // The captured slider still gets this release. x = -90 works out as -28, which is clamped to
    // 0.
    mouse(WM_LBUTTONUP, POINT{100 + 6 - 90, y});
    EXPECT_EQ(slider.GetPos(), 0);
    EXPECT_FALSE(slider.IsDragging());
    // The ignored move has left no entry, and the release gives its position before SB_ENDSCROLL.
    EXPECT_EQ(scrolls, (std::vector<Scroll>{{WM_HSCROLL, SB_THUMBTRACK, 25},
                                            {WM_HSCROLL, SB_THUMBTRACK, 50},
                                            {WM_HSCROLL, SB_THUMBPOSITION, 0},
                                            {WM_HSCROLL, SB_ENDSCROLL, 0}}));
    // Released far right: the maximum, never more.
    scrolls.clear();
    // The press gives 93 and posts a track message; the release works out as 281 and is clamped to
    // 100.
    mouse(WM_LBUTTONDOWN, POINT{100 + 6 + 300, y});
    mouse(WM_LBUTTONUP, POINT{100 + 6 + 900, y});
    EXPECT_EQ(slider.GetPos(), 100);
    ASSERT_EQ(scrolls.size(), 3u);
    EXPECT_EQ(scrolls[1], (Scroll{WM_HSCROLL, SB_THUMBPOSITION, 100}));

    // A vertical slider grows upwards.
    CCoolSlider volume;
    volume.SetHorizontal(false);
    volume.SetBitmaps(solid(15, 100, RGB(30, 30, 30)), solid(15, 10, RGB(0, 0, 250)), kKey);
    volume.SetRange(0, 100);
    ASSERT_NE(volume.Create(parent, RECT{350, 0, 365, 100}, "MYSLIDER", WS_CHILD | WS_VISIBLE, 0, 216), nullptr);
    volume.SetPos(100);
    // 100 is stored as 0; centring gives -5, which is raised to 0.
    EXPECT_EQ(volume.ThumbOffset(), 0);  // at the top
    volume.SetPos(0);
    // 0 is stored as 100; centring gives 95, and the 10-pixel thumb is pulled back to 90.
    EXPECT_EQ(volume.ThumbOffset() + 10, 100);
    scrolls.clear();
    mouse(WM_LBUTTONDOWN, POINT{100 + 357, 100 + 20});
    mouse(WM_LBUTTONUP, POINT{100 + 357, 100 + 20});
    // 20 pixels from the top is stored as 20 and read back as 100 - 20.
    EXPECT_EQ(volume.GetPos(), 80);
    ASSERT_FALSE(scrolls.empty());
    // The parent must be told the mirrored value, in WM_VSCROLL rather than WM_HSCROLL.
    EXPECT_EQ(scrolls.front(), (Scroll{WM_VSCROLL, SB_THUMBTRACK, 80}));
}

TEST_F(Kit, TheListsRightClickSelectsTheEntryBeforeTheParentsMenu) {
    CCoolListBox files;
    list =
        files.Create(parent, RECT{10, 10, 200, 150}, "FILELIST",
                     WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | LBS_NOTIFY | LBS_SORT | LBS_HASSTRINGS, 0, 1003);
    ASSERT_NE(list, nullptr);
    // Added out of order: LBS_SORT makes c.qvx the third entry, index 2.
    for (const char* s : {"b.qvx", "a.qvx", "c.qvx"}) SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    SendMessageA(list, LB_SETCURSEL, 0, 0);
    const int height = static_cast<int>(SendMessageA(list, LB_GETITEMHEIGHT, 0, 0));
    // Parent, list origin and 1 pixel of border, then two entry heights and 2 pixels more, which
    // lands inside the third entry.
    const POINT third{100 + 10 + 20, 100 + 10 + 1 + height * 2 + 2};
    mouse(WM_RBUTTONDOWN, third);
    mouse(WM_RBUTTONUP, third);
    // No WM_COMMAND is among them: LB_SETCURSEL changes the selection without sending
    // LBN_SELCHANGE.
    EXPECT_EQ(seen, std::vector<UINT>{WM_CONTEXTMENU});
    EXPECT_EQ(selectedAtMenu, 2);
    // Below the last entry: the selection stays.
    const POINT below{100 + 10 + 20, 100 + 10 + height * 6};
    mouse(WM_RBUTTONDOWN, below);
    mouse(WM_RBUTTONUP, below);
    EXPECT_EQ(selectedAtMenu, 2);
    // The parent outlives this list box, so its handler must not ask the old window for a
    // selection.
    list = nullptr;
}

// Writes a small bitmap file, shows it under a label and counts the loads over several paints.
// Then it sets a missing file and reads the message box's text.
TEST_F(Kit, TheLabelDrawsWithItsFontOverAPictureLoadedOnce) {
    const std::string file = testing::TempDir() + "label_background.bmp";
    {
        // A 40 x 20 BMP of one colour.
        std::vector<unsigned char> bmp(54 + 40 * 20 * 3);
        auto put32 = [&](std::size_t at, std::uint32_t v) {
            // Lowest byte first, as the format stores its numbers: the file size 2454 becomes 96
            // 09 00 00 in hex.
            for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<unsigned char>(v >> (8 * i));
        };
        bmp[0] = 'B';
        bmp[1] = 'M';
        put32(2, static_cast<std::uint32_t>(bmp.size()));
        // The pixels start at byte 54. A header size of 40 follows, then the width 40 and the
        // height 20.
        put32(10, 54);
        put32(14, 40);
        put32(18, 40);
        put32(22, 20);
        // One plane and 24 bits a pixel; both fields are 16 bits wide, and their upper bytes are
        // already zero.
        bmp[26] = 1;
        bmp[28] = 24;
        for (std::size_t i = 54; i < bmp.size(); i += 3) {
            // Pixels are stored blue, green, red, so this one reads back as RGB(30, 60, 90).
            bmp[i] = 90;  // blue
            bmp[i + 1] = 60;
            bmp[i + 2] = 30;
        }
        FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bmp.data(), 1, bmp.size(), f);
        std::fclose(f);
    }
    CCoolStatic label;
    ASSERT_NE(label.Create(parent, RECT{10, 10, 50, 30}, "AB", WS_CHILD | WS_VISIBLE, 0, 300), nullptr);
    LOGFONTA font{};
    ASSERT_TRUE(GetObjectA(label.Font(), sizeof font, &font));
    EXPECT_STREQ(font.lfFaceName, "Arial");
    EXPECT_EQ(font.lfHeight, -MulDiv(10, 96, 72));
    EXPECT_EQ(font.lfWeight, 700);
    // Lends only its dimensions; the pixels shown come from the file. The test keeps the handle
    // and deletes it at the end.
    const HBITMAP size = solid(40, 20, 0);
    label.SetBackground(size, file.c_str());
    // Repaints alone must not load the file again; the count is checked below.
    for (int i = 0; i < 5; ++i) {
        InvalidateRect(label, nullptr, FALSE);
        pump();
    }
    label.SetBackground(size, file.c_str());  // the same file: kept
    EXPECT_EQ(label.PictureLoads(), 1);
    // The bottom right corner, well away from the text at the top left.
    EXPECT_EQ(shown(10 + 39, 10 + 19), RGB(30, 60, 90));  // the picture
    bool white = false;                                   // the text, in white, at the top left
    // Searches an area instead of one point, since the exact pixels of the letters depend on the
    // font.
    for (int y = 0; y < 14 && !white; ++y)
        for (int x = 0; x < 20 && !white; ++x) white = shown(10 + x, 10 + y) == RGB(255, 255, 255);
    EXPECT_TRUE(white);
    // A file that is not there: told, with its name.
    std::string told;
    // Answers in place of a real box and keeps text and caption, joined by a bar.
    zt_platform::setMessageBoxHandler([&](const zt_platform::MessageBoxRequest& r) {
        told = r.text + "|" + r.caption;
        return IDOK;
    });
    label.SetBackground(size, "/nonexistent/label.bmp");
    EXPECT_EQ(told, "Unable to load label bkgnd:/nonexistent/label.bmp|");
    // Attempts are counted, so the failed load makes it 2.
    EXPECT_EQ(label.PictureLoads(), 2);
    DeleteObject(size);
    std::remove(file.c_str());
}

}  // namespace
