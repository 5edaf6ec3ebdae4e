// The system's control classes with injected input: buttons, list boxes
// (strings, owner drawing, scrolling), single-line edit fields, tooltips
// and progress bars; and what goes with them: mouse tracking, enabled and
// active windows, window drags, superclassing.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/graphics/presenter.h"
#include "ui_fixture.h"

namespace {

using namespace uitest;

// Controls are created inside a parent window, fed with injected mouse and key input, and checked
// through their own messages, the notifications the parent collected and, in places, the pixels
// drawn. Input helpers act on the window under the pointer or the one with the focus, so the order
// of steps in a test is part of its meaning, and the collected notes are cleared between steps. A
// hook on the parent lets a test answer or record the parent's messages. Tests that depend on
// hover times use a second fixture, whose clock moves only when told to.
class Controls : public UiTest {};

// Follows one button through a press dragged away, a full click, the Space key and a click by
// message, then disables first the button and then its parent.
TEST_F(Controls, AButtonClicksOnAReleaseOverItAndOnSpace) {
    Parent p;
    const HWND b = p.control(WC_BUTTON, "Play", BS_PUSHBUTTON, 7, RECT{10, 10, 85, 33});
    ASSERT_NE(b, nullptr);
    // The button covers x 10 to 85 and y 10 to 33, so the first point is on it and the second well
    // off.
    const POINT inside = p.at(20, 20), outside = p.at(200, 200);
    // The press takes the capture, which is why the button still hears of the move and the release
    // outside it and can drop its pushed look.
    mouse(WM_LBUTTONDOWN, inside);
    EXPECT_EQ(GetCapture(), b);
    EXPECT_EQ(GetFocus(), b);
    EXPECT_EQ(SendMessageA(b, BM_GETSTATE, 0, 0), BST_PUSHED | BST_FOCUS);
    mouse(WM_MOUSEMOVE, outside);
    EXPECT_EQ(SendMessageA(b, BM_GETSTATE, 0, 0), BST_FOCUS);  // pushed only over it
    mouse(WM_LBUTTONUP, outside);
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_TRUE(p.notes.empty());  // released elsewhere: no click
    click(inside);
    EXPECT_EQ(p.notes, (std::vector<Note>{{WM_COMMAND, 7, BN_CLICKED}}));
    p.notes.clear();
    // Space pushes on the way down and clicks only on the way up, like the mouse button.
    key(VK_SPACE, true);
    EXPECT_EQ(SendMessageA(b, BM_GETSTATE, 0, 0), BST_PUSHED | BST_FOCUS);
    EXPECT_TRUE(p.notes.empty());
    key(VK_SPACE, false);
    EXPECT_EQ(p.notes, (std::vector<Note>{{WM_COMMAND, 7, BN_CLICKED}}));
    p.notes.clear();
    SendMessageA(b, BM_CLICK, 0, 0);
    EXPECT_EQ(p.notes.size(), 1u);
    EXPECT_EQ(SendMessageA(b, WM_GETDLGCODE, 0, 0), DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON);
    // The dialog code follows the style, so a dialog can tell which button is its default.
    SendMessageA(b, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
    EXPECT_EQ(SendMessageA(b, WM_GETDLGCODE, 0, 0), DLGC_BUTTON | DLGC_DEFPUSHBUTTON);

    // Disabled: WM_ENABLE, no focus, no clicks; the look changes.
    p.notes.clear();
    zt_platform::SurfacePixels before, after;
    // Outstanding painting is done first, so that the two pictures differ by the disabling alone.
    pump();
    ASSERT_TRUE(zt_platform::readWindowSurface(p.window, &before));
    // The result tells whether the window was disabled before the call, not whether the call
    // worked: FALSE the first time, TRUE the second.
    EXPECT_FALSE(EnableWindow(b, FALSE));  // it was enabled
    EXPECT_TRUE(EnableWindow(b, FALSE));
    EXPECT_FALSE(IsWindowEnabled(b));
    EXPECT_EQ(GetFocus(), nullptr);
    click(inside);
    EXPECT_TRUE(p.notes.empty());
    pump();
    ASSERT_TRUE(zt_platform::readWindowSurface(p.window, &after));
    EXPECT_NE(before.pixels, after.pixels);
    EnableWindow(b, TRUE);
    // A disabled top-level window takes no input for its children either.
    EnableWindow(p.window, FALSE);
    // A null result means that no window took the input; the button itself is enabled again by
    // now, so it is the parent that blocks it.
    EXPECT_EQ(zt_platform::injectMouse(WM_LBUTTONDOWN, inside), nullptr);
    EXPECT_EQ(zt_platform::injectMouse(WM_LBUTTONUP, inside), nullptr);
    EXPECT_EQ(WindowFromPoint(inside), nullptr);
    EnableWindow(p.window, TRUE);
    EXPECT_EQ(WindowFromPoint(inside), b);
    // Delivers whatever may still be queued, so that a late click would show up in the notes.
    pump();
    EXPECT_TRUE(p.notes.empty());
}

TEST_F(Controls, EnableAndActivateTellTheWindows) {
    // Each window records its own messages and passes them on, so the default handling still takes
    // place.
    std::vector<std::pair<UINT, WPARAM>> first, second;
    testwin::Handler h1 = [&](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == WM_ENABLE || m == WM_ACTIVATE) first.push_back({m, wp});
        return DefWindowProcA(w, m, wp, lp);
    };
    testwin::Handler h2 = [&](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == WM_ENABLE || m == WM_ACTIVATE) second.push_back({m, wp});
        return DefWindowProcA(w, m, wp, lp);
    };
    const HWND a = testwin::makeAt(&h1, WS_POPUP | WS_VISIBLE, 0, 0, 50, 50);
    const HWND b = testwin::makeAt(&h2, WS_POPUP | WS_VISIBLE, 60, 0, 50, 50, a);  // owned by a
    // Returns the window that was active before, which is none at this point.
    EXPECT_EQ(SetActiveWindow(a), nullptr);
    EXPECT_EQ(GetActiveWindow(), a);
    EXPECT_EQ(SetActiveWindow(b), a);
    // The first window was activated by the first call and deactivated by the second, while the
    // owned one has only been activated.
    EXPECT_EQ(first, (std::vector<std::pair<UINT, WPARAM>>{{WM_ACTIVATE, WA_ACTIVE}, {WM_ACTIVATE, WA_INACTIVE}}));
    EXPECT_EQ(second, (std::vector<std::pair<UINT, WPARAM>>{{WM_ACTIVATE, WA_ACTIVE}}));
    first.clear();
    DestroyWindow(b);  // the owner takes over
    EXPECT_EQ(GetActiveWindow(), a);
    EXPECT_EQ(first, (std::vector<std::pair<UINT, WPARAM>>{{WM_ACTIVATE, WA_ACTIVE}}));
    first.clear();
    EnableWindow(a, FALSE);
    // Disabling a disabled window changes nothing and sends nothing: three calls, two messages.
    EnableWindow(a, FALSE);
    EnableWindow(a, TRUE);
    EXPECT_EQ(first, (std::vector<std::pair<UINT, WPARAM>>{{WM_ENABLE, FALSE}, {WM_ENABLE, TRUE}}));
    DestroyWindow(a);
    EXPECT_EQ(GetActiveWindow(), nullptr);
}

// The id is fixed at 20, the number the tests below expect in notifications and owner-draw
// messages.
HWND listOf(const Parent& p, DWORD style, RECT r = RECT{10, 10, 130, 90}) {
    return p.control(WC_LISTBOX, "", style, 20, r);
}

std::vector<std::string> entries(HWND list) {
    std::vector<std::string> out;
    const int n = static_cast<int>(SendMessageA(list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
        // Sized to the bare length. LB_GETTEXT also writes a terminator, which lands on the null
        // that std::string keeps behind its last character.
        std::string s(static_cast<std::size_t>(SendMessageA(list, LB_GETTEXTLEN, i, 0)), '\0');
        SendMessageA(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(s.data()));
        out.push_back(s);
    }
    return out;
}

TEST_F(Controls, ASortedListKeepsCaseBlindOrderAndFindsWholeNamesWhateverTheirCase) {
    Parent p;
    const HWND list = listOf(p, LBS_SORT | LBS_HASSTRINGS | LBS_NOTIFY | WS_VSCROLL);
    // Returns the index at which the list put the entry, so each expectation below holds only for
    // the entries added before it.
    auto add = [&](const char* s) { return SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s)); };
    EXPECT_EQ(add("beta.mp4"), 0);
    EXPECT_EQ(add("Alpha.mp4"), 0);
    EXPECT_EQ(add("gamma.MP4"), 2);
    // Between the two others: after the common "alpha", the dot of "Alpha.mp4" sorts before the
    // digit 2.
    EXPECT_EQ(add("alpha2.mp4"), 1);
    EXPECT_EQ(add("Beta.mp4"), 3);       // after the equal one
    EXPECT_EQ(add("\xC9t\xE9.mp4"), 5);  // "Été": past the ASCII letters, as its folded bytes are
    // An underscore sorts before lower-case letters but after capitals, so index 0 shows that
    // names are compared folded to lower case.
    EXPECT_EQ(add("_first"), 0);
    EXPECT_EQ(entries(list), (std::vector<std::string>{"_first", "Alpha.mp4", "alpha2.mp4", "beta.mp4", "Beta.mp4",
                                                       "gamma.MP4", "\xC9t\xE9.mp4"}));
    // Each row is one search in the seven entries listed above. A start of -1 begins at the top,
    // any other start at the entry after it. The whole-name search for "alpha" fails because no
    // entry is just that, while the prefix search finds index 1, and index 2 when started from 1.
    struct Find {
        UINT message;
        int start;
        const char* text;
        LRESULT found;
    } finds[] = {
        {LB_FINDSTRINGEXACT, -1, "BETA.MP4", 3},
        {LB_FINDSTRINGEXACT, 3, "beta.mp4", 4},  // searched after the start, wrapping
        {LB_FINDSTRINGEXACT, 4, "beta.mp4", 3},
        {LB_FINDSTRINGEXACT, -1, "alpha", LB_ERR},
        {LB_FINDSTRINGEXACT, -1, "\xE9T\xC9.MP4", 6},
        {LB_FINDSTRING, -1, "ALPHA", 1},
        {LB_FINDSTRING, 1, "alpha", 2},
        {LB_FINDSTRING, -1, "delta", LB_ERR},
    };
    for (const Find& f : finds) {
        SCOPED_TRACE(f.text);
        EXPECT_EQ(SendMessageA(list, f.message, static_cast<WPARAM>(f.start), reinterpret_cast<LPARAM>(f.text)),
                  f.found);
    }
    EXPECT_EQ(SendMessageA(list, LB_SETCURSEL, 3, 0), 3);
    EXPECT_EQ(SendMessageA(list, LB_GETCURSEL, 0, 0), 3);
    // Returns the number of entries left, 6 of 7.
    EXPECT_EQ(SendMessageA(list, LB_DELETESTRING, 1, 0), 6);
    EXPECT_EQ(SendMessageA(list, LB_GETCURSEL, 0, 0), 2);  // the selection moved with its entry
    // Clearing the selection answers LB_ERR although it worked.
    EXPECT_EQ(SendMessageA(list, LB_SETCURSEL, static_cast<WPARAM>(-1), 0), LB_ERR);
    EXPECT_EQ(SendMessageA(list, LB_GETCURSEL, 0, 0), LB_ERR);
    EXPECT_EQ(SendMessageA(list, LB_GETTEXTLEN, 99, 0), LB_ERR);
    EXPECT_TRUE(p.notes.empty());  // changes by the program are not notified
    SendMessageA(list, LB_RESETCONTENT, 0, 0);
    EXPECT_EQ(SendMessageA(list, LB_GETCOUNT, 0, 0), 0);
}

// The part of a draw request worth comparing; the equality operator lets whole sequences be
// checked at once, order included.
struct Drawn {
    UINT item;
    UINT action;
    UINT state;
    bool operator==(const Drawn&) const = default;
};

TEST_F(Controls, AnOwnerDrawnListIsMeasuredOnceAndDrawnPerEntryAndChange) {
    Parent p;
    int measured = 0;
    std::vector<Drawn> drawn;
    // Set before the list is created, because the list asks for its row height during creation and
    // would otherwise keep its own.
    p.also = [&](HWND, UINT m, WPARAM, LPARAM lp) -> LRESULT {
        if (m == WM_MEASUREITEM) {
            auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
            EXPECT_EQ(mi->CtlType, ODT_LISTBOX);
            EXPECT_EQ(mi->CtlID, 20u);
            EXPECT_GT(mi->itemHeight, 0u);
            // Replaces the height the list proposed; the row positions further down follow from
            // this 20.
            mi->itemHeight = 20;
            ++measured;
            return TRUE;
        }
        if (m == WM_DRAWITEM) {
            auto* di = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
            EXPECT_EQ(di->CtlType, ODT_LISTBOX);
            EXPECT_NE(di->hDC, nullptr);
            EXPECT_EQ(di->rcItem.bottom - di->rcItem.top, 20);
            drawn.push_back(Drawn{di->itemID, di->itemAction, di->itemState});
            return TRUE;
        }
        return 0;
    };
    const HWND list = listOf(p, LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | LBS_NOTIFY, RECT{10, 10, 130, 90});
    EXPECT_EQ(measured, 1);
    for (const char* s : {"one", "two", "three"}) SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    EXPECT_EQ(SendMessageA(list, LB_GETITEMHEIGHT, 0, 0), 20);
    UpdateWindow(list);
    // Three rows of 20 fit in the 80 pixels of the list, so each entry is drawn once.
    EXPECT_EQ(drawn, (std::vector<Drawn>{{0, ODA_DRAWENTIRE, 0}, {1, ODA_DRAWENTIRE, 0}, {2, ODA_DRAWENTIRE, 0}}));
    drawn.clear();
    SetFocus(list);
    // With nothing selected the focus goes to the first entry, and only the focus mark is drawn.
    EXPECT_EQ(drawn, (std::vector<Drawn>{{0, ODA_FOCUS, ODS_FOCUS}}));
    drawn.clear();
    // 25 pixels below the list's top, and 25 / 20 gives index 1.
    click(p.at(20, 10 + 20 + 5));  // the second entry
    // The focus mark leaves the old entry before the new one is selected and then marked. The
    // state describes the entry as it is after that step, hence the 0 in the first row.
    EXPECT_EQ(drawn, (std::vector<Drawn>{{0, ODA_FOCUS, 0},
                                         {1, ODA_SELECT, ODS_SELECTED | ODS_FOCUS},
                                         {1, ODA_FOCUS, ODS_SELECTED | ODS_FOCUS}}));
    EXPECT_EQ(p.notes, (std::vector<Note>{{WM_COMMAND, 20, LBN_SETFOCUS}, {WM_COMMAND, 20, LBN_SELCHANGE}}));
    drawn.clear();
    press(VK_DOWN);
    // Here the old entry was selected as well, so it is drawn twice: without the focus mark, then
    // without the selection.
    EXPECT_EQ(drawn, (std::vector<Drawn>{{1, ODA_FOCUS, ODS_SELECTED},
                                         {1, ODA_SELECT, 0},
                                         {2, ODA_SELECT, ODS_SELECTED | ODS_FOCUS},
                                         {2, ODA_FOCUS, ODS_SELECTED | ODS_FOCUS}}));
    EXPECT_EQ(measured, 1);
    RECT r{};
    EXPECT_EQ(SendMessageA(list, LB_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&r)), 1);
    EXPECT_EQ(r.top, 40);
    // The low word is the entry and the high word tells whether the point missed: y 45 lies in row
    // 2, while y 75 is past the end of the rows at 60, so the nearest entry comes back with a 1.
    EXPECT_EQ(SendMessageA(list, LB_ITEMFROMPOINT, 0, MAKELPARAM(5, 45)), MAKELPARAM(2, 0));
    EXPECT_EQ(SendMessageA(list, LB_ITEMFROMPOINT, 0, MAKELPARAM(5, 75)), MAKELPARAM(2, 1));  // below the last
}

TEST_F(Controls, AListIsChosenFromAndScrolledWithTheMouseAndKeys) {
    Parent p;
    // A subclass of the list sees the scroll messages its bars send it.
    WNDCLASSEXA base{};
    base.cbSize = sizeof base;
    ASSERT_TRUE(GetClassInfoExA(nullptr, "LISTBOX", &base));
    // A window procedure cannot capture, so what the lambda needs is kept in statics.
    static WNDPROC baseProcedure = base.lpfnWndProc;
    static std::vector<WORD>* scrolls = nullptr;
    std::vector<WORD> seen;
    scrolls = &seen;
    WNDCLASSEXA mine = base;
    mine.lpszClassName = "ZtTestList";
    mine.lpfnWndProc = [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        // The low word is the scroll code. The message goes on to the original procedure, which
        // does the scrolling.
        if ((m == WM_VSCROLL || m == WM_HSCROLL) && scrolls) scrolls->push_back(LOWORD(wp));
        return CallWindowProcA(baseProcedure, w, m, wp, lp);
    };
    ASSERT_NE(RegisterClassExA(&mine), 0);
    const HWND list =
        p.control("ZtTestList", "", LBS_HASSTRINGS | LBS_NOTIFY | WS_VSCROLL | WS_HSCROLL, 20, RECT{10, 10, 130, 110});
    ASSERT_NE(list, nullptr);
    for (int i = 0; i < 30; ++i) {
        const std::string s = "clip " + std::to_string(i);
        SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s.c_str()));
    }
    const int height = static_cast<int>(SendMessageA(list, LB_GETITEMHEIGHT, 0, 0));
    const auto top = [&] { return SendMessageA(list, LB_GETTOPINDEX, 0, 0); };
    // The vertical bar's down arrow is its last 17 pixels.
    const POINT down = p.at(10 + 120 - 8, 10 + 100 - 8);
    click(down);
    EXPECT_EQ(top(), 1);
    EXPECT_EQ(seen, (std::vector<WORD>{SB_LINEDOWN, SB_ENDSCROLL}));
    seen.clear();
    // One notch towards the user scrolls three lines, from 1 to 4.
    zt_platform::injectMouse(WM_MOUSEWHEEL, p.at(50, 50), -WHEEL_DELTA);
    pump();
    EXPECT_EQ(top(), 4);
    // The thumb dragged to the bar's end: the last page.
    SendMessageA(list, LB_SETTOPINDEX, 0, 0);
    // With the top entry at 0 the thumb sits right under the 17-pixel up arrow, so 3 pixels
    // further down is on it.
    mouse(WM_LBUTTONDOWN, p.at(10 + 120 - 8, 10 + 17 + 3));
    // Far below the list: the drag goes on outside the bar and stops at its end.
    mouse(WM_MOUSEMOVE, p.at(10 + 120 - 8, 10 + 400));
    mouse(WM_LBUTTONUP, p.at(10 + 120 - 8, 10 + 400));
    const LRESULT last = top();
    EXPECT_GT(last, 20);
    // An exact match also shows that neither the wheel nor LB_SETTOPINDEX sent the list a scroll
    // message, as nothing was cleared after the first click.
    EXPECT_EQ(seen, (std::vector<WORD>{SB_THUMBTRACK, SB_THUMBPOSITION, SB_ENDSCROLL}));
    SendMessageA(list, LB_SETTOPINDEX, 29, 0);
    EXPECT_EQ(top(), last);  // no further than the last page
    // No horizontal bar until the extent passes the width.
    seen.clear();
    click(p.at(15, 10 + 100 - 8));
    EXPECT_TRUE(seen.empty() || seen.front() != SB_LINELEFT);
    // 400 is wider than the list's 120 pixels, which brings up the horizontal bar.
    SendMessageA(list, LB_SETHORIZONTALEXTENT, 400, 0);
    seen.clear();
    // The vertical bar takes the last 17 pixels of the bottom row's width, so the right arrow ends
    // where that bar begins.
    click(p.at(10 + 120 - 17 - 8, 10 + 100 - 8));  // its right arrow, left of the corner
    EXPECT_EQ(seen, (std::vector<WORD>{SB_LINERIGHT, SB_ENDSCROLL}));

    // Choosing: a click selects, a double click tells, keys move, the
    // right button asks the parent for its menu.
    SendMessageA(list, LB_SETTOPINDEX, 0, 0);
    p.notes.clear();
    // Two pixels into the third row, index 2. This click carries the time 1000 and the next one
    // 1100, close enough for a double click.
    click(p.at(20, 10 + height * 2 + 2), 1000);
    EXPECT_EQ(SendMessageA(list, LB_GETCURSEL, 0, 0), 2);
    click(p.at(20, 10 + height * 2 + 2), 1100);
    EXPECT_EQ(p.notes, (std::vector<Note>{{WM_COMMAND, 20, LBN_SELCHANGE}, {WM_COMMAND, 20, LBN_DBLCLK}}));
    p.notes.clear();
    press(VK_END);
    EXPECT_EQ(SendMessageA(list, LB_GETCURSEL, 0, 0), 29);
    // The horizontal bar leaves 83 of the 100 pixels, and only whole rows count: a row height of
    // 16, for example, would give 5 rows and a top entry of 25.
    EXPECT_EQ(top(), 30 - (100 - 17) / height);  // the last page, above the horizontal bar
    press(VK_HOME);
    EXPECT_EQ(SendMessageA(list, LB_GETCURSEL, 0, 0), 0);
    // Every entry starts with this letter; the search begins after the selected entry 0, so it
    // moves on to 1 and does not stay.
    type(u'c');
    EXPECT_EQ(SendMessageA(list, LB_GETCURSEL, 0, 0), 1);  // the next entry that starts so
    // One for each of End, Home and the letter.
    EXPECT_EQ(p.notes.size(), 3u);
    p.notes.clear();
    mouse(WM_RBUTTONDOWN, p.at(20, 20));
    mouse(WM_RBUTTONUP, p.at(20, 20));
    EXPECT_EQ(p.notes, (std::vector<Note>{{WM_CONTEXTMENU, 0, 0}}));
    // The window goes before its class, since a class with a window left cannot be unregistered.
    // The static pointer is cleared last because it points at a local vector.
    DestroyWindow(list);
    UnregisterClassA("ZtTestList", nullptr);
    scrolls = nullptr;
}

TEST_F(Controls, AnEditFieldTakesTypingAndItsKeys) {
    Parent p;
    const HWND edit = p.control(WC_EDIT, "", WS_BORDER | ES_AUTOHSCROLL, 30, RECT{10, 10, 110, 30});
    SetFocus(edit);
    // Drops what gaining the focus reported, so that the count below is of typing alone.
    p.notes.clear();
    auto text = [&] {
        char s[64] = {};
        GetWindowTextA(edit, s, sizeof s);
        return std::string(s);
    };
    auto selection = [&] {
        DWORD from = 0, to = 0;
        SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
        return std::make_pair(from, to);
    };
    for (char16_t c : std::u16string(u"hello")) type(c);
    EXPECT_EQ(text(), "hello");
    EXPECT_EQ(p.notes.size(), 5u);  // EN_CHANGE each
    // The rows build on each other: each starts with the text and caret the one before left. In
    // the third, for example, two steps left from the end of "ell" put the caret at 1, and the x
    // makes "exll" with the caret at 2.
    struct Case {
        std::vector<UINT> keys;  // VK_SHIFT / VK_CONTROL: held for the rest of the row
        std::u16string typed;
        std::string text;
        std::pair<DWORD, DWORD> selection;
    } cases[] = {
        {{VK_HOME, VK_DELETE}, u"", "ello", {0, 0}},
        {{VK_END, VK_BACK}, u"", "ell", {3, 3}},
        {{VK_LEFT, VK_LEFT}, u"x", "exll", {2, 2}},
        {{VK_RIGHT, VK_SHIFT, VK_RIGHT}, u"", "exll", {3, 4}},
        {{VK_LEFT}, u"", "exll", {3, 3}},  // a selection collapses to its start
        {{VK_CONTROL, 'A'}, u"", "exll", {0, 4}},
        {{}, u"new", "new", {3, 3}},
        {{VK_HOME, VK_SHIFT, VK_END}, u"\u00e9", "\xE9", {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<UINT> held;
        for (UINT vk : c.keys) {
            if (vk == VK_SHIFT || vk == VK_CONTROL) {
                key(vk, true);
                held.push_back(vk);
                continue;
            }
            // The field deletes on the backspace character rather than on the key, so the
            // character is typed between key down and key up.
            if (vk == VK_BACK) {
                key(vk, true);
                type(u'\b');
                key(vk, false);
                continue;
            }
            press(vk);
        }
        // Held keys are released before typing, so that Control or Shift does not alter the
        // characters that follow.
        for (UINT vk : held) key(vk, false);
        for (char16_t ch : c.typed) type(ch);
        EXPECT_EQ(text(), c.text);
        EXPECT_EQ(selection(), c.selection);
    }
    SendMessageA(edit, EM_LIMITTEXT, 3, 0);
    // Selects everything, so the first letter replaces the old text. The field is then full after
    // "abc", and the d is refused with EN_MAXTEXT as the last notification.
    SendMessageA(edit, EM_SETSEL, 0, -1);
    p.notes.clear();
    for (char16_t ch : std::u16string(u"abcd")) type(ch);
    EXPECT_EQ(text(), "abc");
    EXPECT_EQ(p.notes.back(), (Note{WM_COMMAND, 30, EN_MAXTEXT}));
    // Masked, because other bits of the dialog code are of no interest here.
    EXPECT_EQ(SendMessageA(edit, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL, DLGC_HASSETSEL);
}

// Replaces the message clock with one that stands still until advanced, which makes a delay of 500
// ms exact and costs no waiting.
class Timed : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        zt_platform::setMessageClock(&clock);
    }
    void TearDown() override {
        // The base cleans up while the manual clock is still in place; the pointer to it is then
        // taken back before the fixture, which owns the clock, is destroyed.
        UiTest::TearDown();
        zt_platform::setMessageClock(nullptr);
    }
    // Moving the clock alone delivers nothing; the pump afterwards lets the timers that have come
    // due run.
    void advance(std::uint64_t ms) {
        clock.advance(ms);
        pump();
    }
    zt_platform::ManualMessageClock clock{1000};
};

TEST_F(Timed, ATooltipShowsAfterHalfASecondOfHoverAndGoesOnLeaveOrAPress) {
    Parent p;
    const HWND tip = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASS, nullptr, WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0,
                                     p.window, nullptr, nullptr, nullptr);
    ASSERT_NE(tip, nullptr);
    TOOLINFOA tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = p.window;
    tool.uId = 1;
    // Without flags the tool is a rectangle in the client area of its window, not a window of its
    // own.
    tool.rect = RECT{10, 10, 60, 40};
    tool.lpszText = const_cast<char*>("Play");
    EXPECT_TRUE(SendMessageA(tip, TTM_ADDTOOL, 0, reinterpret_cast<LPARAM>(&tool)));
    EXPECT_EQ(SendMessageA(tip, TTM_GETTOOLCOUNT, 0, 0), 1);
    // The tooltip learns of the mouse only through the messages relayed here; 0 is returned so
    // that the parent goes on handling them itself.
    p.also = [&](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == WM_MOUSEMOVE || m == WM_LBUTTONDOWN || m == WM_LBUTTONUP) {
            MSG msg{w, m, wp, lp, 0, {0, 0}};
            SendMessageA(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&msg));
        }
        return 0;
    };
    mouse(WM_MOUSEMOVE, p.at(20, 20));
    // 499 ms is still too early, and the single millisecond after it reaches the half second.
    advance(499);
    EXPECT_FALSE(IsWindowVisible(tip));
    advance(1);
    EXPECT_TRUE(IsWindowVisible(tip));
    RECT r{};
    GetWindowRect(tip, &r);
    EXPECT_GE(r.top, p.at(20, 20).y);     // below the pointer
    mouse(WM_MOUSEMOVE, p.at(100, 100));  // off the tool
    EXPECT_FALSE(IsWindowVisible(tip));
    mouse(WM_MOUSEMOVE, p.at(30, 30));
    advance(500);
    EXPECT_TRUE(IsWindowVisible(tip));
    mouse(WM_LBUTTONDOWN, p.at(30, 30));
    EXPECT_FALSE(IsWindowVisible(tip));
    mouse(WM_LBUTTONUP, p.at(30, 30));
    // Twice the delay passes with the pointer still on the tool, and the press keeps the tip away.
    advance(1000);
    EXPECT_FALSE(IsWindowVisible(tip));  // not again until the tool is left
    // The pointer leaves the owner's window without a message to relay:
    // the poll sees it.
    mouse(WM_MOUSEMOVE, p.at(100, 100));
    // The move off the tool just before this one makes the tip available again.
    mouse(WM_MOUSEMOVE, p.at(20, 20));
    advance(500);
    EXPECT_TRUE(IsWindowVisible(tip));
    // Outside the parent, so its hook sees no move and relays nothing; the tip has to notice by
    // itself within the next 100 ms.
    zt_platform::injectMouse(WM_MOUSEMOVE, POINT{2000, 2000});
    advance(100);
    EXPECT_FALSE(IsWindowVisible(tip));
    DestroyWindow(tip);
}

// The subclass answers TTM_WINDOWFROMPOINT itself, and the tip must follow that answer rather than
// the real pointer position.
TEST_F(Timed, ATooltipAsksItselfWhichWindowIsUnderThePointer) {
    Parent p;
    const HWND other = p.control(WC_STATIC, "", 0, 40, RECT{200, 10, 260, 40});
    WNDCLASSEXA base{};
    base.cbSize = sizeof base;
    ASSERT_TRUE(GetClassInfoExA(nullptr, TOOLTIPS_CLASS, &base));
    static WNDPROC baseProcedure = base.lpfnWndProc;
    static HWND answer = nullptr;
    // Assigned separately because a static initializer runs only once, while the window is new on
    // each run of the test.
    answer = other;
    WNDCLASSEXA mine = base;
    mine.lpszClassName = "ZtTestTip";
    mine.lpfnWndProc = [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == TTM_WINDOWFROMPOINT) return reinterpret_cast<LRESULT>(answer);
        return CallWindowProcA(baseProcedure, w, m, wp, lp);
    };
    ASSERT_NE(RegisterClassExA(&mine), 0);
    const HWND tip =
        CreateWindowExA(0, "ZtTestTip", nullptr, WS_POPUP, 0, 0, 0, 0, p.window, nullptr, nullptr, nullptr);
    TOOLINFOA tool{};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_IDISHWND;
    tool.hwnd = p.window;
    // With TTF_IDISHWND the id is the window that forms the tool, so no rectangle is given.
    tool.uId = reinterpret_cast<UINT_PTR>(other);
    tool.lpszText = const_cast<char*>("Other");
    SendMessageA(tip, TTM_ADDTOOL, 0, reinterpret_cast<LPARAM>(&tool));
    // The pointer is over the parent, but the subclass says `other`.
    zt_platform::injectMouse(WM_MOUSEMOVE, p.at(20, 20));
    MSG msg{p.window, WM_MOUSEMOVE, 0, MAKELPARAM(20, 20), 0, {0, 0}};
    SendMessageA(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&msg));
    advance(500);
    EXPECT_TRUE(IsWindowVisible(tip));
    DestroyWindow(tip);
    UnregisterClassA("ZtTestTip", nullptr);
}

TEST_F(Timed, TrackingTellsOfTheLeaveAndOfAHoverAtRest) {
    Parent p;
    std::vector<UINT> got;
    p.also = [&](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
        if (m == WM_MOUSELEAVE || m == WM_MOUSEHOVER) got.push_back(m);
        return 0;
    };
    const HWND child = p.control(WC_STATIC, "", 0, 41, RECT{200, 200, 250, 250});
    mouse(WM_MOUSEMOVE, p.at(20, 20));
    // Asks for both messages at once, with the system's default hover time.
    TRACKMOUSEEVENT t{sizeof t, TME_LEAVE | TME_HOVER, p.window, HOVER_DEFAULT};
    EXPECT_TRUE(TrackMouseEvent(&t));
    // A query fills in the same structure with what is being tracked at the moment.
    TRACKMOUSEEVENT q{sizeof q, TME_QUERY, nullptr, 0};
    EXPECT_TRUE(TrackMouseEvent(&q));
    EXPECT_EQ(q.hwndTrack, p.window);
    EXPECT_EQ(q.dwFlags, TME_LEAVE | TME_HOVER);
    advance(300);
    mouse(WM_MOUSEMOVE, p.at(30, 20));  // moved more than 4 pixels: the rest starts again
    advance(100);
    // 400 ms after the move the hover is still not due, and 100 ms later it is. This fits a rest
    // measured anew from the check at 400 ms, when the pointer was found to have moved, and not
    // from the move itself.
    advance(300);
    EXPECT_TRUE(got.empty());
    advance(100);
    EXPECT_EQ(got, std::vector<UINT>{WM_MOUSEHOVER});
    advance(1000);
    EXPECT_EQ(got.size(), 1u);            // once
    mouse(WM_MOUSEMOVE, p.at(210, 210));  // onto a child: off the window itself
    EXPECT_EQ(got, (std::vector<UINT>{WM_MOUSEHOVER, WM_MOUSELEAVE}));
    mouse(WM_MOUSEMOVE, p.at(20, 20));
    // A leave ends the tracking, so returning to the window and moving there reports nothing more.
    EXPECT_EQ(got.size(), 2u);  // tracked again only when asked
    // While the window holds the capture, the leave waits for its end.
    got.clear();
    t.dwFlags = TME_LEAVE;
    TrackMouseEvent(&t);
    SetCapture(p.window);
    // The pointer is far outside the window, but the capture still ties it to the window.
    mouse(WM_MOUSEMOVE, p.at(1000, 1000));
    EXPECT_TRUE(got.empty());
    ReleaseCapture();
    pump();
    EXPECT_EQ(got, std::vector<UINT>{WM_MOUSELEAVE});
    // Asked for when the pointer is elsewhere: at once.
    got.clear();
    // The pointer still stands at the far point, so the leave does not wait for another move.
    TrackMouseEvent(&t);
    pump();
    EXPECT_EQ(got, std::vector<UINT>{WM_MOUSELEAVE});
    (void)child;
}

TEST_F(Controls, AProgressBarKeepsItsPositionInItsRange) {
    Parent p;
    const HWND bar = p.control(PROGRESS_CLASS, "", 0, 50, RECT{10, 10, 210, 30});
    // Returns the old range, low limit in the low word and high limit in the high word; 0 to 100
    // is what a new bar starts with.
    EXPECT_EQ(SendMessageA(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 50)), MAKELPARAM(0, 100));
    EXPECT_EQ(SendMessageA(bar, PBM_SETPOS, 20, 0), 0);
    // The result is the position before the call, so the clamping of 80 to 50 shows only in the
    // query that follows.
    EXPECT_EQ(SendMessageA(bar, PBM_SETPOS, 80, 0), 20);
    EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 50);  // clamped
    SendMessageA(bar, PBM_SETPOS, 45, 0);
    SendMessageA(bar, PBM_SETSTEP, 10, 0);
    SendMessageA(bar, PBM_STEPIT, 0, 0);
    // 45 + 10 = 55 is 5 past the limit of 50, and that excess becomes the new position.
    EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 5);  // past the end it starts again
    PBRANGE range{};
    // TRUE asks for the low limit as the result; the structure receives both.
    EXPECT_EQ(SendMessageA(bar, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range)), 0);
    EXPECT_EQ(range.iHigh, 50);
    // Half full: the left half shows the highlight, the right half not.
    SendMessageA(bar, PBM_SETPOS, 25, 0);
    pump();
    zt_platform::SurfacePixels s;
    ASSERT_TRUE(zt_platform::readWindowSurface(p.window, &s));
    // Drops the top byte of the pixel, so that only the colour is compared.
    auto at = [&](int x, int y) { return s.pixels[static_cast<std::size_t>(y) * s.width + x] & 0xFFFFFF; };
    const std::uint32_t highlight = GetSysColor(COLOR_HIGHLIGHT);
    // GetSysColor keeps red in the lowest byte while the surface keeps blue there, so the outer
    // two bytes change places: 0x112233 becomes 0x332211.
    const std::uint32_t bgr = ((highlight & 0xFF) << 16) | (highlight & 0xFF00) | ((highlight >> 16) & 0xFF);
    // Position 25 of 50 fills 100 of the bar's 200 pixels, up to x 110: 14 lies in the filled part
    // and 160 beyond it.
    EXPECT_EQ(at(10 + 4, 20), bgr);
    EXPECT_NE(at(10 + 150, 20), bgr);
}

TEST_F(Controls, ACaptionPressDragsTheWindowUntilTheButtonIsReleased) {
    Parent p(200, 100);
    // Turns a press in the client area into one on the caption. That message carries screen
    // coordinates, hence the conversion first. The send does not return until the drag is over.
    p.also = [&](HWND w, UINT m, WPARAM, LPARAM lp) -> LRESULT {
        if (m != WM_LBUTTONDOWN) return 0;
        POINT at{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
        ClientToScreen(w, &at);
        SendMessageA(w, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(at.x, at.y));
        return 1;
    };
    std::atomic<bool> stop{false};
    // The drag keeps the calling thread busy until the release, so the moves and the release must
    // come from another thread.
    std::thread person([&] {
        // Capture on the window is the sign that the drag has begun; input sent earlier could miss
        // it. The wait gives up after about 4 seconds, 2000 turns of 2 ms.
        for (int i = 0; i < 2000 && !stop && GetCapture() != p.window; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        zt_platform::injectMouse(WM_MOUSEMOVE, POINT{150, 130});
        zt_platform::injectMouse(WM_MOUSEMOVE, POINT{250, 180});
        zt_platform::injectMouse(WM_LBUTTONUP, POINT{250, 180});
    });
    mouse(WM_LBUTTONDOWN, POINT{120, 110});  // returns once the drag ended
    stop = true;
    // The thread uses the parent and the flag by reference, so it must end before they go out of
    // scope.
    person.join();
    RECT r{};
    GetWindowRect(p.window, &r);
    // The window moves by the whole way of the pointer from press to release: 250 - 120 = 130
    // across and 180 - 110 = 70 down, from its start at 100, 100. The stop in between adds
    // nothing.
    EXPECT_EQ(r.left, 100 + 130);
    EXPECT_EQ(r.top, 100 + 70);
    EXPECT_EQ(GetCapture(), nullptr);
}

}  // namespace
