// Dialogs and message boxes: dialog units from the template font's
// metrics (FreeType's own figures of the face as the oracle), the modal
// loop and its owner, the keyboard interface, the dialog procedure's
// answers, child dialogs, and message boxes seen by the handler or shown
// and answered with keys.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/graphics/win_dialog.h"
#include "platform/graphics/win_msgbox.h"
#include "ui_fixture.h"
#include "ui_test_resources.h"

namespace {

using namespace uitest;

// What FreeType says of a DejaVu face at a pixel size: the dialog base
// units (the rounded average advance of the 52 letters, and the height of
// ascender plus descender).
SIZE freetypeUnits(const char* file, int ppem) {
    // An empty ZT_FONT_DIR counts as unset, so the default directory serves both when the variable
    // is missing and when it is blank.
    const char* dir = std::getenv("ZT_FONT_DIR");
    const std::string path = std::string(dir && *dir ? dir : "/usr/share/fonts/truetype/dejavu") + "/" + file;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    EXPECT_EQ(FT_Init_FreeType(&library), 0);
    EXPECT_EQ(FT_New_Face(library, path.c_str(), 0, &face), 0) << path;
    // The failed open has already been reported by the expectation above; returning zero units
    // keeps the lines below from going through a null face.
    if (!face) return SIZE{0, 0};
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(ppem));
    long sum = 0;
    for (const char* c = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"; *c; ++c) {
        // The monochrome target selects hinting for one-bit glyphs, which can change the advances
        // summed here.
        FT_Load_Char(face, static_cast<FT_ULong>(*c), FT_LOAD_TARGET_MONO);
        // Advances are in 64ths of a pixel. Adding 32 rounds each letter to whole pixels before it
        // is summed: 416 (6.5 pixels) becomes 448 >> 6 = 7.
        sum += (face->glyph->advance.x + 32) >> 6;
    }
    const FT_Size_Metrics& m = face->size->metrics;
    // The sum covers 52 letters, so sum / 26 is twice the average, and (n + 1) / 2 rounds it: 338
    // gives 13, then 7. Ascender and descender are rounded up separately, the negative descender
    // after its sign is turned: 650 and -150 give 11 + 3 = 14.
    const SIZE units{static_cast<LONG>((sum / 26 + 1) / 2),
                     static_cast<LONG>(((m.ascender + 63) >> 6) + ((-m.descender + 63) >> 6))};
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return units;
}

// Runs a modeless dialog's messages as a program's loop would.
void pumpDialog(HWND dialog) {
    MSG m;
    // PeekMessageA does not wait, so the function returns as soon as the queue is empty and the
    // test can check what the messages did.
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message == WM_QUIT) {
            // PM_REMOVE has already taken the quit message out, so it is posted again with its
            // exit code for whichever loop runs next.
            PostQuitMessage(static_cast<int>(m.wParam));
            return;
        }
        // The dialog manager gets first refusal, which is how Tab, Enter and Escape come to act. A
        // message it has handled must not be dispatched as well, or it would be processed twice.
        if (!IsDialogMessageA(dialog, &m)) DispatchMessageA(&m);
    }
}

// A dialog procedure that keeps the commands it got and its WM_INITDIALOG
// parameter.
struct Recorder {
    // Control ids in the order of their clicks, without those that `also` has claimed.
    std::vector<int> commands;
    LPARAM initParam = 0;
    HWND initFocus = nullptr;
    // Runs inside the call that creates the dialog, so a message posted from here waits until a
    // loop fetches it.
    std::function<void(HWND)> onInit;
    // Asked before a click is recorded; true ends the message there and leaves `commands` as it
    // was. It is not asked about WM_INITDIALOG or anything that arrives earlier.
    std::function<bool(HWND, UINT, WPARAM, LPARAM)> also;
};

// Ties one dialog to one Recorder: the creation parameter must point to a Recorder, is kept in
// DWLP_USER and is read back for each later message. The Recorder therefore has to outlive the
// dialog.
INT_PTR recordingProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        // Stored before onInit is called, so that messages sent to the dialog from within onInit
        // already find their Recorder.
        SetWindowLongPtrA(dialog, DWLP_USER, lParam);
        auto* r = reinterpret_cast<Recorder*>(lParam);
        r->initParam = lParam;
        r->initFocus = reinterpret_cast<HWND>(wParam);
        if (r->onInit) r->onInit(dialog);
        // TRUE lets the dialog manager give the focus to the control named in wParam; FALSE would
        // say that the procedure had set the focus itself.
        return TRUE;
    }
    auto* r = reinterpret_cast<Recorder*>(GetWindowLongPtrA(dialog, DWLP_USER));
    // Some messages, WM_SETFONT for one, reach a dialog before WM_INITDIALOG, while DWLP_USER is
    // still zero. They are left to the default handling.
    if (!r) return FALSE;
    if (r->also && r->also(dialog, message, wParam, lParam)) return TRUE;
    // The high word carries the notification code, so an edit field's change notices, which also
    // come as WM_COMMAND, are not recorded as clicks.
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
        r->commands.push_back(LOWORD(wParam));
        return TRUE;
    }
    return FALSE;
}

class Dialogs : public UiTest {};

TEST_F(Dialogs, DialogUnitsComeFromTheTemplateFontsMetrics) {
    struct Case {
        const char* face;
        WORD points;
        const char* file;  // the DejaVu face it stands for
    } cases[] = {
        {"MS Sans Serif", 8, "DejaVuSans.ttf"},
        {"MS Shell Dlg", 8, "DejaVuSans.ttf"},
        {"Arial", 10, "DejaVuSans.ttf"},
        {"Courier New Mono", 9, "DejaVuSansMono.ttf"},
    };
    const zt_platform::DialogItemResource items[] = {
        {WC_BUTTON, IDOK, "OK", 129, 7, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.face);
        const zt_platform::DialogResource t{1, 0,       0,      186,      95,   DS_SETFONT | WS_POPUP,
                                            0, "units", c.face, c.points, items};
        const HWND d = CreateDialogIndirectParamA(nullptr, &t, nullptr, nullptr, 0);
        ASSERT_NE(d, nullptr);
        // Points become pixels at 96 dots per inch, rounded by MulDiv: 8 points give 10.67, so 11
        // pixels; 9 give 12 and 10 give 13.
        const SIZE units = freetypeUnits(c.file, MulDiv(c.points, 96, 72));
        // Four horizontal and eight vertical dialog units make exactly one base unit each way, so
        // the mapped right and bottom edges are the base units themselves.
        RECT r{0, 0, 4, 8};
        ASSERT_TRUE(MapDialogRect(d, &r));
        EXPECT_EQ(r.right, units.cx);
        EXPECT_EQ(r.bottom, units.cy);
        r = RECT{129, 7, 129 + 50, 7 + 14};
        MapDialogRect(d, &r);
        EXPECT_EQ(r.left, MulDiv(129, units.cx, 4));
        EXPECT_EQ(r.top, MulDiv(7, units.cy, 8));
        // The control was made at the mapped size; the dialog holds the
        // template's size (no caption or frame here).
        RECT button{}, client{};
        GetWindowRect(GetDlgItem(d, IDOK), &button);
        GetClientRect(d, &client);
        // The width is mapped from 50 itself and not taken from two mapped edges, since rounding
        // can make these differ. With a base width of 7, 50 gives 87.5, so 88, while the edges 129
        // and 179 map to 226 and 313, only 87 apart.
        EXPECT_EQ(button.right - button.left, MulDiv(50, units.cx, 4));
        EXPECT_EQ(button.bottom - button.top, MulDiv(14, units.cy, 8));
        EXPECT_EQ(client.right, MulDiv(186, units.cx, 4));
        EXPECT_EQ(client.bottom, MulDiv(95, units.cy, 8));
        DestroyWindow(d);
    }
    // The system font's units, for dialogs without DS_SETFONT.
    HDC dc = CreateCompatibleDC(nullptr);
    // A memory DC is enough for measuring. The previous font goes back in before the DC is
    // deleted.
    HGDIOBJ old = SelectObject(dc, GetStockObject(SYSTEM_FONT));
    SIZE letters{};
    GetTextExtentPoint32A(dc, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52, &letters);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    DeleteDC(dc);
    // One value holds both units, the width in the low word and the height in the high word. The
    // expected width is rounded in the same way as in freetypeUnits.
    const LONG base = GetDialogBaseUnits();
    EXPECT_EQ(LOWORD(base), (letters.cx / 26 + 1) / 2);
    EXPECT_EQ(HIWORD(base), tm.tmHeight);
}

TEST_F(Dialogs, AModalDialogAnswersEndDialogsValueAndKeepsItsOwnerDisabledUntilThen) {
    Parent owner;
    Recorder r;
    // Starts as true, the opposite of what is expected, so the check after the dialog fails if the
    // WM_APP branch did not run.
    bool ownerEnabledDuring = true;
    bool initSawParam = false;
    r.onInit = [&](HWND d) {
        initSawParam = true;
        PostMessageA(d, WM_APP, 0, 0);  // runs once the modal loop does
    };
    // Drives the dialog from inside its own loop. WM_APP checks the state and injects Enter, the
    // loop turns that into the default button's WM_COMMAND, and the second branch ends the dialog
    // with 42. Without this chain nothing would end the modal loop.
    r.also = [&](HWND d, UINT m, WPARAM wp, LPARAM) {
        if (m == WM_APP) {
            ownerEnabledDuring = IsWindowEnabled(owner.window) != FALSE;
            EXPECT_EQ(GetActiveWindow(), d);
            zt_platform::injectKey(VK_RETURN, true);  // the edit field has the focus: the default button
            zt_platform::injectKey(VK_RETURN, false);
            return true;
        }
        if (m == WM_COMMAND && LOWORD(wp) == IDOK) {
            EXPECT_FALSE(IsWindowEnabled(owner.window));
            EndDialog(d, 42);
            EXPECT_TRUE(IsWindowEnabled(owner.window));  // at once, before the loop ends
            return true;
        }
        return false;
    };
    // Blocks until EndDialog has been called, so both callbacks run within this call while the
    // locals they capture by reference are still alive.
    const INT_PTR answer = DialogBoxParamA(nullptr, MAKEINTRESOURCEA(kAboutDialog), owner.window, &recordingProcedure,
                                           reinterpret_cast<LPARAM>(&r));
    EXPECT_EQ(answer, 42);
    EXPECT_TRUE(initSawParam);
    EXPECT_EQ(r.initParam, reinterpret_cast<LPARAM>(&r));
    EXPECT_FALSE(ownerEnabledDuring);
    EXPECT_TRUE(IsWindowEnabled(owner.window));
    EXPECT_EQ(GetActiveWindow(), owner.window);
    // A template that is not there: -1 and the error.
    SetLastError(0);
    // The null parameter is usable because no dialog comes into being: recordingProcedure would go
    // through it at WM_INITDIALOG. The error was cleared first, so an older value cannot satisfy
    // the next check.
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(999), owner.window, &recordingProcedure, 0), -1);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
}

TEST_F(Dialogs, TheKeyboardInterfaceMovesTheFocusAndClicksButtons) {
    Recorder r;
    const HWND d = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(kAboutDialog), nullptr, &recordingProcedure,
                                      reinterpret_cast<LPARAM>(&r));
    ASSERT_NE(d, nullptr);
    ShowWindow(d, SW_SHOW);
    // The cases rest on the tab order of these three: edit field, OK, Cancel, and round to the
    // edit field again.
    const HWND edit = GetDlgItem(d, kNameEdit), ok = GetDlgItem(d, IDOK), cancel = GetDlgItem(d, IDCANCEL);
    EXPECT_EQ(r.initFocus, edit);  // the first WS_TABSTOP control
    EXPECT_EQ(GetFocus(), edit);
    struct Case {
        const char* what;
        HWND focusBefore;
        std::vector<UINT> keys;  // pressed and released in turn; VK_SHIFT is held while the next key goes
        HWND focusAfter;
        std::vector<int> commands;
    } cases[] = {
        {"Tab", edit, {VK_TAB}, ok, {}},
        {"Tab twice", edit, {VK_TAB, VK_TAB}, cancel, {}},
        {"Tab wraps", cancel, {VK_TAB}, edit, {}},
        {"Shift+Tab", edit, {VK_SHIFT, VK_TAB}, cancel, {}},
        {"Enter in the edit field", edit, {VK_RETURN}, edit, {IDOK}},
        {"Enter on Cancel", cancel, {VK_RETURN}, cancel, {IDCANCEL}},
        {"Escape", edit, {VK_ESCAPE}, edit, {IDCANCEL}},
        {"Space on Cancel", cancel, {VK_SPACE}, cancel, {IDCANCEL}},
        {"Space on OK", ok, {VK_SPACE}, ok, {IDOK}},
        {"Space in the edit field", edit, {VK_SPACE}, edit, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case sets its own starting focus. The queue is drained before the commands are
        // cleared, so nothing left over from the previous case is counted in this one.
        SetFocus(c.focusBefore);
        pumpDialog(d);
        r.commands.clear();
        // Remembers that Shift is down, so that it is released after the last key; otherwise the
        // next case would start with Shift held and its Tab would go backwards.
        bool shift = false;
        for (UINT vk : c.keys) {
            if (vk == VK_SHIFT) {
                zt_platform::injectKey(VK_SHIFT, true);
                shift = true;
                continue;
            }
            zt_platform::injectKey(vk, true);
            // An edit field takes its text from characters and not from key presses, so Space
            // needs its character injected too. On a button it must have no further effect: the
            // cases expect a single command.
            if (vk == VK_SPACE) zt_platform::injectChar(u' ');
            // Press and release are pumped separately, so the control has dealt with the first
            // before the second arrives. A button pressed with Space clicks on the release.
            pumpDialog(d);
            zt_platform::injectKey(vk, false);
            pumpDialog(d);
        }
        if (shift) zt_platform::injectKey(VK_SHIFT, false);
        pumpDialog(d);
        EXPECT_EQ(GetFocus(), c.focusAfter);
        EXPECT_EQ(r.commands, c.commands);
    }
    // What Space typed into the edit field stays there.
    char text[16] = {};
    GetDlgItemTextA(d, kNameEdit, text, sizeof text);
    EXPECT_STREQ(text, " ");
    DestroyWindow(d);
}

TEST_F(Dialogs, TheProceduresAnswersFontsAndChildDialogs) {
    Parent frame;
    Recorder r;
    r.also = [](HWND d, UINT m, WPARAM, LPARAM) {
        if (m != WM_APP + 1) return false;
        // A dialog procedure's return value just says whether it handled the message; the result
        // for the sender goes through this slot. It is set right before returning true, because
        // other messages handled in between could overwrite it.
        SetWindowLongPtrA(d, DWLP_MSGRESULT, 77);
        return true;
    };
    const HWND d = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(kAboutDialog), frame.window, &recordingProcedure,
                                      reinterpret_cast<LPARAM>(&r));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(SendMessageA(d, WM_APP + 1, 0, 0), 77);  // DWLP_MSGRESULT's, not the TRUE of the procedure
    // Neither `also` nor the recorder claims this message, so the sender gets the default result,
    // 0.
    EXPECT_EQ(SendMessageA(d, WM_APP + 2, 0, 0), 0);
    // The handle itself is compared with each control's below, so the controls must share the
    // dialog's font and not merely have one that looks the same.
    const auto font = SendMessageA(d, WM_GETFONT, 0, 0);
    EXPECT_NE(font, 0);
    for (int id : {kAboutText, kNameEdit, IDOK, IDCANCEL})
        EXPECT_EQ(SendDlgItemMessageA(d, id, WM_GETFONT, 0, 0), font);
    EXPECT_EQ(GetParent(d), frame.window);  // a pop-up, owned
    // The low word is the default button's id, and the high word is a flag saying that there is
    // one.
    EXPECT_EQ(SendMessageA(d, DM_GETDEFID, 0, 0), MAKELPARAM(IDOK, DC_HASDEFID));
    EXPECT_TRUE(SetDlgItemTextA(d, kAboutText, "Version 2"));
    char text[32] = {};
    // The count leaves out the terminating zero: "Version 2" has nine characters.
    EXPECT_EQ(GetDlgItemTextA(d, kAboutText, text, sizeof text), 9u);
    EXPECT_STREQ(text, "Version 2");
    EXPECT_EQ(GetDlgCtrlID(GetDlgItem(d, IDCANCEL)), IDCANCEL);
    SetLastError(0);
    EXPECT_EQ(GetDlgItem(d, 4242), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CONTROL_ID_NOT_FOUND);
    DestroyWindow(d);

    // A child dialog lies in its parent at the template's place.
    const HWND view = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(kViewDialog), frame.window, nullptr, 0);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(GetParent(view), frame.window);
    EXPECT_TRUE(GetWindowLongPtrA(view, GWL_STYLE) & WS_CHILD);
    EXPECT_TRUE(IsWindowVisible(view));
    // Written as corners, since MapDialogRect converts edges: position 10, 20 and size 120 by 60
    // give 130 and 80.
    RECT place{10, 20, 130, 80};
    MapDialogRect(view, &place);
    RECT r2{};
    GetWindowRect(view, &r2);
    // GetWindowRect answers in screen coordinates, so the 100 taken off is where the parent's
    // client area begins.
    EXPECT_EQ(r2.left - 100, place.left);
    EXPECT_EQ(r2.top - 100, place.top);
    EXPECT_EQ(r2.right - r2.left, place.right - place.left);
    // The frame is an ordinary window, so EndDialog refuses it and says why through the last
    // error.
    EXPECT_EQ(EndDialog(frame.window, 1), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_WINDOW_NOT_DIALOG);
    DestroyWindow(view);
}

class MessageBoxes : public UiTest {
protected:
    void TearDown() override {
        // The handler outlives a test unless it is removed, and it may capture the test body's
        // locals by reference. Clearing it also lets the next test show real boxes.
        zt_platform::setMessageBoxHandler({});
        UiTest::TearDown();
    }
};

TEST_F(MessageBoxes, TheHandlerSeesEveryBoxAndItsAnswerIsTheBoxs) {
    Parent owner;
    std::vector<zt_platform::MessageBoxRequest> seen;
    // The whole type is compared, so any flag added to MB_YESNO would lead to IDOK. Each request
    // is copied into `seen`, to be checked after the calls have returned.
    zt_platform::setMessageBoxHandler([&](const zt_platform::MessageBoxRequest& r) {
        seen.push_back(r);
        return r.type == MB_YESNO ? IDNO : IDOK;
    });
    EXPECT_EQ(
        MessageBoxA(owner.window, "Could not open the clip.\nThe file is damaged.", "OrvPlayer", MB_OK | MB_ICONERROR),
        IDOK);
    EXPECT_EQ(MessageBoxA(nullptr, "Save the changes?", "", MB_YESNO), IDNO);
    // A null caption is not the same as an empty one: the handler receives "Error" for it.
    EXPECT_EQ(MessageBoxA(nullptr, "No caption given", nullptr, MB_OK), IDOK);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].owner, owner.window);
    EXPECT_EQ(seen[0].text, "Could not open the clip.\nThe file is damaged.");
    EXPECT_EQ(seen[0].caption, "OrvPlayer");
    EXPECT_EQ(seen[0].type, MB_OK | MB_ICONERROR);
    EXPECT_EQ(seen[1].owner, nullptr);
    EXPECT_EQ(seen[1].caption, "");  // stays empty
    EXPECT_EQ(seen[2].caption, "Error");
}

// A box shown for real, answered by keys from another thread once it is up.
int answerShownBox(HWND owner, const char* text, UINT type, std::vector<UINT> keys, std::string* shownText) {
    // Ends the polling early when the box has returned without being noticed, so that the join
    // below need not wait for all the tries.
    std::atomic<bool> stop{false};
    // MessageBoxA holds the calling thread until the box is answered, so the keys have to come
    // from a second thread, started beforehand.
    std::thread person([&] {
        for (int i = 0; i < 2000 && !stop; ++i) {
            const HWND active = GetActiveWindow();
            // Until the box is up the owner may still be the active window, and keys sent then
            // would miss the box.
            if (active && active != owner) {
                char found[256] = {};
                GetDlgItemTextA(active, 0xFFFF, found, sizeof found);  // the text, as on Windows
                *shownText = found;
                // The text has been read by now; after these keys the box may be gone. All of them
                // are injected without waiting, so the box's loop takes them in order.
                for (UINT vk : keys) {
                    zt_platform::injectKey(vk, true);
                    zt_platform::injectKey(vk, false);
                }
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const int answer = MessageBoxA(owner, text, "Question", type);
    stop = true;
    // The thread uses this function's locals and the caller's string, so it must have finished
    // before either is touched again.
    person.join();
    return answer;
}

TEST_F(MessageBoxes, AShownBoxIsAModalDialogAnsweredByItsButtons) {
    Parent owner;
    struct Case {
        UINT type;
        // All the keys of a row go to one box. In the last row Escape has to leave the box
        // standing, or the Enter after it could not produce IDYES.
        std::vector<UINT> keys;
        int answer;
    } cases[] = {
        {MB_OK | MB_ICONINFORMATION, {VK_RETURN}, IDOK},
        {MB_OK, {VK_ESCAPE}, IDOK},
        {MB_OKCANCEL, {VK_ESCAPE}, IDCANCEL},
        {MB_YESNO, {VK_RETURN}, IDYES},
        {MB_YESNO | MB_DEFBUTTON2, {VK_RETURN}, IDNO},
        {MB_YESNO, {VK_TAB, VK_RETURN}, IDNO},
        {MB_YESNOCANCEL | MB_ICONERROR, {VK_ESCAPE}, IDCANCEL},
        {MB_YESNO, {VK_ESCAPE, VK_RETURN}, IDYES},  // no Cancel button: Escape does nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // Stays empty if the thread found no box, so the text comparison fails in that case as
        // well.
        std::string shown;
        EXPECT_EQ(answerShownBox(owner.window, "First line\nSecond line", c.type, c.keys, &shown), c.answer);
        EXPECT_EQ(shown, "First line\nSecond line");
        // Checked for each row, since every box has to give the owner back enabled before the next
        // one is shown.
        EXPECT_TRUE(IsWindowEnabled(owner.window));
    }
}

}  // namespace
