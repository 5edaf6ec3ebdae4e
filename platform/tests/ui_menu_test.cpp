// Menus and accelerators: menus from a template and built by calls, their
// entries' states, pop-ups tracked through the chooser and for real with
// the mouse and keys, and the clip player's accelerator table.
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/graphics/win_resource.h"
#include "ui_fixture.h"
#include "ui_test_resources.h"

namespace {

using namespace uitest;

// Drives menus and accelerators through Win32 calls and checks what the calls return and what a
// recording parent window receives. A tracked pop-up is answered in one of two ways: by a chooser
// callback that returns a command at once, or by mouse and key input injected from a second thread
// while the tracking call blocks. Posted commands reach the parent's notes only after pump(),
// whereas accelerator commands are there as soon as the translating call returns. The chooser
// outlasts a single tracking, so teardown takes it away before the shared input reset.
class Menus : public UiTest {
protected:
    // The chooser captures a test's locals by reference, so it has to go before the next test
    // tracks a menu. GoogleTest runs TearDown even when an ASSERT leaves the body early.
    void TearDown() override {
        zt_platform::setMenuChooser({});
        UiTest::TearDown();
    }
};

TEST_F(Menus, ATemplateBecomesMenusWhoseEntriesKeepTheirStates) {
    const HMENU bar = LoadMenuA(nullptr, MAKEINTRESOURCEA(kPlayerMenu));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(GetMenuItemCount(bar), 2);
    const HMENU file = GetSubMenu(bar, 0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(GetMenuItemCount(file), 5);
    EXPECT_EQ(GetMenuItemID(file, 0), kFileOpen);
    EXPECT_EQ(GetMenuItemID(file, 4), kAppExit);
    EXPECT_EQ(GetMenuItemID(file, 3), static_cast<UINT>(-1));  // the pop-up
    const HMENU recent = GetSubMenu(file, 3);
    ASSERT_NE(recent, nullptr);
    EXPECT_EQ(GetMenuState(file, 2, MF_BYPOSITION), MF_SEPARATOR);
    // For a pop-up the low byte holds the flags and the next byte the number of its entries: two
    // recent files give 0x10 | 0x200 = 0x210.
    EXPECT_EQ(GetMenuState(file, 3, MF_BYPOSITION), MF_POPUP | (2u << 8));
    // By command, through the pop-ups.
    EXPECT_EQ(GetMenuState(bar, kFileSave, MF_BYCOMMAND), MF_GRAYED);
    EXPECT_EQ(GetMenuState(bar, kRecentTwo, MF_BYCOMMAND), MF_CHECKED);
    // CheckMenuItem and EnableMenuItem return the state before the change, so the expected value
    // here is the old mark. The new state is read back separately.
    EXPECT_EQ(CheckMenuItem(bar, kRecentTwo, MF_BYCOMMAND | MF_UNCHECKED), MF_CHECKED);
    EXPECT_EQ(CheckMenuItem(bar, kRecentOne, MF_BYCOMMAND | MF_CHECKED), MF_UNCHECKED);
    // Position 0 of the pop-up is kRecentOne: the mark set by command through the bar shows
    // through the pop-up's own handle.
    EXPECT_EQ(GetMenuState(recent, 0, MF_BYPOSITION), MF_CHECKED);
    EXPECT_EQ(EnableMenuItem(bar, kFileSave, MF_BYCOMMAND | MF_ENABLED), static_cast<BOOL>(MF_GRAYED));
    EXPECT_EQ(GetMenuState(bar, kFileSave, MF_BYCOMMAND), 0u);
    // An unknown command gives -1 rather than 0, because 0 is a real state: enabled and unchecked.
    EXPECT_EQ(CheckMenuItem(bar, 4242, MF_BYCOMMAND | MF_CHECKED), static_cast<DWORD>(-1));
    EXPECT_EQ(GetMenuState(bar, 4242, MF_BYCOMMAND), static_cast<UINT>(-1));
    char text[32] = {};
    // The length counts the ampersand and the tab but not the closing null: 8 for "&Open...", 1
    // for the tab and 6 for "Ctrl+O".
    EXPECT_EQ(GetMenuStringA(bar, kFileOpen, text, sizeof text, MF_BYCOMMAND), 15);
    EXPECT_STREQ(text, "&Open...\tCtrl+O");

    // Built by calls; DeleteMenu takes a pop-up with it, RemoveMenu does not.
    const HMENU popup = CreatePopupMenu();
    const HMENU sub = CreatePopupMenu();
    EXPECT_TRUE(AppendMenuA(popup, MF_STRING, 10, "&Play"));
    EXPECT_TRUE(AppendMenuA(popup, MF_SEPARATOR, 0, nullptr));
    EXPECT_TRUE(AppendMenuA(popup, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), "&Speed"));
    // Inserting at 0 moves the others down: Stop 0, Play 1, separator 2, Speed 3. The removals
    // below rely on Speed being at 3.
    EXPECT_TRUE(InsertMenuA(popup, 0, MF_BYPOSITION | MF_STRING, 11, "&Stop"));
    EXPECT_EQ(GetMenuItemID(popup, 0), 11u);
    // Only the entry goes. The handle stays valid and belongs to the test again, which is why it
    // can be appended a second time.
    EXPECT_TRUE(RemoveMenu(popup, 3, MF_BYPOSITION));
    EXPECT_TRUE(IsMenu(sub));
    EXPECT_TRUE(AppendMenuA(popup, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), "&Speed"));
    EXPECT_TRUE(DeleteMenu(popup, 3, MF_BYPOSITION));
    EXPECT_FALSE(IsMenu(sub));
    EXPECT_FALSE(DeleteMenu(popup, 99, MF_BYCOMMAND));
    EXPECT_EQ(GetLastError(), ERROR_MENU_ITEM_NOT_FOUND);
    EXPECT_TRUE(DestroyMenu(popup));
    // A destroyed handle is refused with an error, and counting its entries gives -1, not 0 as for
    // an empty menu.
    EXPECT_FALSE(DestroyMenu(popup));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_MENU_HANDLE);
    EXPECT_EQ(GetMenuItemCount(popup), -1);

    // A window's menu is kept, and goes with the window.
    Parent frame;
    EXPECT_EQ(GetMenu(frame.window), nullptr);
    EXPECT_TRUE(SetMenu(frame.window, bar));
    EXPECT_EQ(GetMenu(frame.window), bar);
    EXPECT_TRUE(SetMenu(frame.window, nullptr));  // the frame takes its menu away
    EXPECT_TRUE(IsMenu(bar));
    // The menu is attached again so that destroying the window takes it along; while detached it
    // would have outlived the window.
    EXPECT_TRUE(SetMenu(frame.window, bar));
    DestroyWindow(frame.window);
    // Parent's destructor calls DestroyWindow on this field, so the handle already destroyed is
    // cleared first.
    frame.window = nullptr;
    EXPECT_FALSE(IsMenu(bar));
}

TEST_F(Menus, TheChooserAnswersATrackingWithAPostedCommandOrAReturnedOne) {
    Parent owner;
    std::vector<UINT> seen;
    // Returning 0 lets Parent's handler go on to record the message. Only the number of elements
    // in seen is compared later.
    owner.also = [&](HWND, UINT m, WPARAM wp, LPARAM) -> LRESULT {
        if (m == WM_INITMENUPOPUP) seen.push_back(static_cast<UINT>(wp != 0));
        return 0;
    };
    const HMENU menu = CreatePopupMenu();
    AppendMenuA(menu, MF_STRING, 10, "&Play");
    AppendMenuA(menu, MF_STRING, 11, "&Stop");
    std::vector<zt_platform::MenuTracking> trackings;
    // Captured by reference, so changing it between calls changes what the chooser answers next.
    UINT answer = 11;
    zt_platform::setMenuChooser([&](const zt_platform::MenuTracking& t) {
        trackings.push_back(t);
        // On the nth tracking, seen must already hold n elements. That holds because the one call
        // with TPM_NONOTIFY comes last; an earlier one would put the two counts out of step.
        if (!(t.flags & TPM_NONOTIFY)) {
            EXPECT_EQ(seen.size(), trackings.size());  // WM_INITMENUPOPUP came first
        }
        return answer;
    });
    EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, 300, 200, 0, owner.window, nullptr), 11);
    // The queue is run before looking, since a command posted by mistake would otherwise go
    // unnoticed here.
    pump();
    EXPECT_TRUE(owner.notes.empty());  // nothing posted
    // Without TPM_RETURNCMD the result says only whether something was chosen; the command itself
    // travels as WM_COMMAND, with code 0 for a menu.
    EXPECT_EQ(TrackPopupMenu(menu, TPM_LEFTALIGN, 310, 210, 0, owner.window, nullptr), TRUE);
    EXPECT_TRUE(owner.notes.empty());  // posted, not sent
    pump();
    EXPECT_EQ(owner.notes, (std::vector<Note>{{WM_COMMAND, 11, 0}}));
    answer = 0;  // cancelled
    // A cancelled menu gives 0 with or without TPM_RETURNCMD and posts nothing, so the notes keep
    // the single command from the second tracking.
    EXPECT_EQ(TrackPopupMenuEx(menu, TPM_RETURNCMD, 0, 0, owner.window, nullptr), 0);
    EXPECT_EQ(TrackPopupMenu(menu, 0, 0, 0, 0, owner.window, nullptr), FALSE);
    EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY, 0, 0, 0, owner.window, nullptr), 0);
    pump();
    EXPECT_EQ(owner.notes.size(), 1u);
    ASSERT_EQ(trackings.size(), 5u);
    EXPECT_EQ(seen.size(), 4u);  // TPM_NONOTIFY: none
    EXPECT_EQ(trackings[1].menu, menu);
    EXPECT_EQ(trackings[1].owner, owner.window);
    EXPECT_EQ(trackings[1].at.x, 310);
    EXPECT_EQ(trackings[1].at.y, 210);
    EXPECT_EQ(trackings[0].flags, TPM_RETURNCMD | TPM_RIGHTBUTTON);
    DestroyMenu(menu);
}

// Tracks a menu for real; `person` runs on another thread once the menu is
// up (its window holds the capture) and gives it input.
UINT trackWith(HMENU menu, HWND owner, UINT flags, POINT at, const std::function<void(HWND)>& person,
               RECT* shownAt = nullptr) {
    // Shared by both threads: the caller sets it once tracking has ended, and the helper thread
    // checks it in both of its waiting loops.
    std::atomic<bool> stop{false};
    std::thread t([&] {
        // Up to 2000 waits of 5 ms give the menu about ten seconds to appear. The capture marks
        // that moment, so this thread must be able to see a capture taken by the tracking thread.
        for (int i = 0; i < 2000 && !stop; ++i) {
            if (const HWND popup = GetCapture()) {
                // Read before the input is given, because that input may close the window.
                if (shownAt) GetWindowRect(popup, shownAt);
                person(popup);
                // A menu still up after two seconds did not take the input
                // as it should: it is cancelled, and the case fails.
                for (int k = 0; k < 400 && !stop; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                if (!stop) zt_platform::injectMouse(WM_LBUTTONDOWN, POINT{-1000, -1000});
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // Blocks in the menu's own message loop until something is chosen or the menu is cancelled,
    // hence the input from another thread.
    const UINT chosen = static_cast<UINT>(TrackPopupMenu(menu, flags, at.x, at.y, 0, owner, nullptr));
    // Set before the join. Otherwise the helper would wait out its two seconds and then inject a
    // press with no menu left to take it.
    stop = true;
    // The helper uses this function's locals and the caller's arguments by reference, so it must
    // end before they do.
    t.join();
    return chosen;
}

TEST_F(Menus, ATrackedMenuIsChosenFromWithKeysAndTheMouse) {
    Parent owner;
    const HMENU bar = LoadMenuA(nullptr, MAKEINTRESOURCEA(kPlayerMenu));
    const HMENU file = GetSubMenu(bar, 0);
    std::vector<HMENU> opened;
    owner.also = [&](HWND, UINT m, WPARAM wp, LPARAM) -> LRESULT {
        if (m == WM_INITMENUPOPUP) opened.push_back(reinterpret_cast<HMENU>(wp));
        return 0;
    };
    // The list is copied into the returned function, which outlives this call. The keys are
    // injected without pump(): the blocked tracking call takes them on its own thread.
    auto keys = [](std::vector<UINT> vks) {
        return [vks](HWND) {
            for (UINT vk : vks) {
                zt_platform::injectKey(vk, true);
                zt_platform::injectKey(vk, false);
            }
        };
    };
    // Open (0), Save (1, grayed), separator, Recent (3) > 1 first, 2 second, Exit (4).
    struct Case {
        // The keys walk the entries listed above. Four Downs go 0, 1, 3, 4: the grayed entry is
        // stopped at, the separator is not. After Left closes Recent, two Ups go from 3 to 1 to 0,
        // and Enter chooses Open.
        const char* what;
        std::vector<UINT> keys;
        UINT chosen;
    } cases[] = {
        {"Down, Enter", {VK_DOWN, VK_RETURN}, kFileOpen},
        {"Up wraps to Exit", {VK_UP, VK_RETURN}, kAppExit},
        {"a grayed entry is not chosen", {VK_DOWN, VK_DOWN, VK_RETURN, VK_ESCAPE}, 0},
        {"the separator is skipped", {VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN}, kAppExit},
        {"Right opens a pop-up, Enter chooses in it", {VK_UP, VK_UP, VK_RIGHT, VK_DOWN, VK_RETURN}, kRecentTwo},
        {"Left closes it again", {VK_UP, VK_UP, VK_RIGHT, VK_LEFT, VK_UP, VK_UP, VK_RETURN}, kFileOpen},
        {"Escape cancels", {VK_ESCAPE}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        opened.clear();
        EXPECT_EQ(trackWith(file, owner.window, TPM_RETURNCMD, POINT{300, 200}, keys(c.keys)), c.chosen);
        // Stops the test before front() is called on an empty vector. The menu itself must be
        // announced first, ahead of a pop-up opened from it.
        ASSERT_FALSE(opened.empty());
        EXPECT_EQ(opened.front(), file);
        // A capture left behind would also mislead the next trackWith, whose helper takes any
        // capture for the new menu.
        EXPECT_EQ(GetCapture(), nullptr);
    }
    // Mnemonics: "x" is Exit's; "r" opens Recent, whose "2" is chosen.
    auto typed = [](std::u16string chars) {
        return [chars](HWND) {
            for (char16_t ch : chars) zt_platform::injectChar(ch);
        };
    };
    EXPECT_EQ(trackWith(file, owner.window, TPM_RETURNCMD, POINT{300, 200}, typed(u"x")), kAppExit);
    // Both characters belong to one tracking: the second is looked up in the pop-up that the first
    // opened.
    EXPECT_EQ(trackWith(file, owner.window, TPM_RETURNCMD, POINT{300, 200}, typed(u"R2")), kRecentTwo);

    // The mouse: a release over an entry chooses it; a press outside
    // cancels; the choice is posted without TPM_RETURNCMD.
    RECT shown{};
    // Entries are 19 pixels high, separators 9, inside a 3-pixel frame.
    auto clickEntry = [&](int y, UINT up) {
        return [&, y, up](HWND popup) {
            RECT r{};
            // Heights are counted from the top of the window as it really stands, not from the
            // point asked for.
            GetWindowRect(popup, &r);
            const POINT p{r.left + 30, r.top + y};
            zt_platform::injectMouse(WM_MOUSEMOVE, p);
            zt_platform::injectMouse(up == WM_LBUTTONUP ? WM_LBUTTONDOWN : WM_RBUTTONDOWN, p);
            zt_platform::injectMouse(up, p);
        };
    };
    // 3 + 9 = 12 is the middle of the first entry: below the 3-pixel frame it covers rows 3 to 21.
    EXPECT_EQ(trackWith(file, owner.window, TPM_RETURNCMD, POINT{300, 200}, clickEntry(3 + 9, WM_LBUTTONUP), &shown),
              kFileOpen);
    EXPECT_EQ(shown.left, 300);
    EXPECT_EQ(shown.top, 200);
    // The right button chooses only with TPM_RIGHTBUTTON.
    EXPECT_EQ(trackWith(file, owner.window, TPM_RETURNCMD | TPM_RIGHTBUTTON, POINT{300, 200},
                        clickEntry(3 + 9, WM_RBUTTONUP)),
              kFileOpen);
    EXPECT_EQ(trackWith(file, owner.window, TPM_RETURNCMD, POINT{300, 200},
                        [](HWND popup) {
                            RECT r{};
                            GetWindowRect(popup, &r);
                            // Twenty pixels left of the window is outside the menu, so the press
                            // cancels it.
                            zt_platform::injectMouse(WM_LBUTTONDOWN, POINT{r.left - 20, r.top});
                            zt_platform::injectMouse(WM_LBUTTONUP, POINT{r.left - 20, r.top});
                        }),
              0u);
    owner.notes.clear();
    // Frame 3, Open 19, Save 19, separator 9 and Recent 19 put Exit's top at 69; 9 more reach its
    // middle at 78. The result is 1 for "chosen", not the command.
    EXPECT_EQ(trackWith(file, owner.window, 0, POINT{300, 200}, clickEntry(3 + 19 + 19 + 9 + 19 + 9, WM_LBUTTONUP)),
              1u);
    pump();
    EXPECT_EQ(owner.notes, (std::vector<Note>{{WM_COMMAND, static_cast<WORD>(kAppExit), 0}}));
    // Kept on the monitor: at the bottom right corner it opens to the
    // point's left and above it.
    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    EXPECT_EQ(trackWith(file, owner.window, TPM_RETURNCMD, POINT{width - 5, height - 5}, keys({VK_ESCAPE}), &shown),
              0u);
    // The menu's corner sits on the point itself. A menu merely pushed back onto the screen would
    // end at the screen's edge, 5 pixels further.
    EXPECT_EQ(shown.right, width - 5);
    EXPECT_EQ(shown.bottom, height - 5);
    DestroyMenu(bar);
}

TEST_F(Menus, ThePlayersAcceleratorsTurnKeysIntoCommands) {
    Parent frame;
    const HACCEL keys = LoadAcceleratorsA(nullptr, MAKEINTRESOURCEA(kPlayerKeys));
    ASSERT_NE(keys, nullptr);
    // Loading the same table twice gives the same handle, not a second copy.
    EXPECT_EQ(LoadAcceleratorsA(nullptr, MAKEINTRESOURCEA(kPlayerKeys)), keys);
    // With no destination the call copies nothing and returns the number of entries.
    EXPECT_EQ(CopyAcceleratorTableA(keys, nullptr, 0), 6);
    struct Case {
        std::vector<UINT> held;
        UINT message;
        WPARAM key;
        int command;  // 0: not translated
    } cases[] = {
        {{VK_CONTROL}, WM_KEYDOWN, 'O', 57601},
        {{VK_CONTROL}, WM_KEYDOWN, 'S', 57603},
        {{VK_CONTROL}, WM_KEYDOWN, 'P', 57607},
        {{VK_CONTROL}, WM_KEYDOWN, 'N', 57600},
        {{}, WM_KEYDOWN, VK_F6, 57680},
        {{VK_SHIFT}, WM_KEYDOWN, VK_F6, 57681},
        {{}, WM_KEYDOWN, 'O', 0},
        {{VK_CONTROL, VK_SHIFT}, WM_KEYDOWN, 'O', 0},  // the modifiers must match exactly
        {{VK_CONTROL}, WM_KEYUP, 'O', 0},
        {{VK_CONTROL}, WM_CHAR, 'O', 0},
        {{VK_MENU}, WM_SYSKEYDOWN, VK_F6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // GetKeyState follows the key messages a thread has taken from its queue, so the held keys
        // are drained before the message is translated.
        for (UINT vk : c.held) zt_platform::injectKey(vk, true);
        drain();
        frame.notes.clear();
        // Built by hand and passed straight to the translator; it does not go through the queue.
        MSG m{frame.window, c.message, c.key, 1, 0, {0, 0}};
        EXPECT_EQ(TranslateAcceleratorA(frame.window, keys, &m), c.command ? 1 : 0);
        // Released before the checks, so a failed expectation cannot leave a modifier held for the
        // next case. The command carries code 1, which tells an accelerator from a menu's 0.
        for (UINT vk : c.held) zt_platform::injectKey(vk, false);
        drain();
        if (c.command)
            EXPECT_EQ(frame.notes, (std::vector<Note>{{WM_COMMAND, static_cast<WORD>(c.command), 1}}));
        else
            EXPECT_TRUE(frame.notes.empty());
    }
    // A table of its own; a loaded one stays when destroyed.
    const ACCEL own[] = {{0, 'q', 7}};
    const HACCEL mine = CreateAcceleratorTableA(own, 1);
    MSG q{frame.window, WM_CHAR, 'q', 1, 0, {0, 0}};
    frame.notes.clear();
    EXPECT_EQ(TranslateAcceleratorA(frame.window, mine, &q), 1);
    // There is no pump() or drain() in between: the command is sent during the translation, not
    // posted.
    EXPECT_EQ(frame.notes, (std::vector<Note>{{WM_COMMAND, 7, 1}}));
    EXPECT_TRUE(DestroyAcceleratorTable(mine));
    EXPECT_EQ(TranslateAcceleratorA(frame.window, mine, &q), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_ACCEL_HANDLE);
    EXPECT_TRUE(DestroyAcceleratorTable(keys));
    // Destroying the loaded table succeeds, yet its six entries can still be counted through the
    // same handle.
    EXPECT_EQ(CopyAcceleratorTableA(keys, nullptr, 0), 6);
}

}  // namespace
