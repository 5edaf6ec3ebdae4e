// Message boxes: a modal dialog laid out around its text, with an icon
// glyph and a row of push buttons; the handler that may answer a box
// without showing it.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/process_wide/rect_list.h"
#include "platform/process_wide/state.h"
#include "platform/process_wide/ui_internal.h"

namespace ztproc {
namespace {

using namespace ui;

constexpr int kMargin = 12;
constexpr int kIcon = 32;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
constexpr int kButtonGap = 6;
constexpr int kWidestText = 420;
const char* const kIconClass = "ZtMessageBoxIcon";

// The mutex is never destroyed, so a box raised while static objects are torn down at exit can
// still lock it.
std::mutex& handlerLock() {
    static auto* m = new std::mutex;
    return *m;
}
// Both uses, in setMessageBoxHandler and in messageBox, hold handlerLock(). An empty function
// means no handler is set.
zt_platform::MessageBoxHandler& handler() {
    static auto* h = new zt_platform::MessageBoxHandler;
    return *h;
}

struct Button {
    int id;
    const char* text;
};

// The order is the left-to-right order on screen and also what the default button index counts.
// boxProcedure calls this once to lay the buttons out and again to check a click, so both see the
// same set. A type not listed gets a single OK.
std::vector<Button> buttonsOf(UINT type) {
    switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL: return {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
        case MB_ABORTRETRYIGNORE: return {{IDABORT, "&Abort"}, {IDRETRY, "&Retry"}, {IDIGNORE, "&Ignore"}};
        case MB_YESNOCANCEL: return {{IDYES, "&Yes"}, {IDNO, "&No"}, {IDCANCEL, "Cancel"}};
        case MB_YESNO: return {{IDYES, "&Yes"}, {IDNO, "&No"}};
        case MB_RETRYCANCEL: return {{IDRETRY, "&Retry"}, {IDCANCEL, "Cancel"}};
        default: return {{IDOK, "OK"}};
    }
}

// 1 error, 2 information, 0 none.
int iconOf(UINT type) {
    // Question and exclamation icons fall into the default, so such a box has no glyph and its
    // text starts at the left margin.
    switch (type & MB_ICONMASK) {
        case MB_ICONHAND: return 1;
        case MB_ICONASTERISK: return 2;
        default: return 0;
    }
}

// Lives on messageBox's stack. The dialog keeps just a pointer to it, which holds good because the
// call is modal.
struct Box {
    std::string text;
    std::string caption;
    UINT type;
};

LRESULT iconProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_PAINT && message != WM_PRINTCLIENT) return defWindowProc(window, message, wParam, lParam);
    Painting p(window, message, wParam);
    const RECT c = clientOf(window);
    const LONG_PTR kind = getWindowLong(window, GWLP_USERDATA);
    takeError();
    const COLORREF white = RGB(255, 255, 255);
    if (kind == 1) {
        disc(p.dc(), c, RGB(255, 0, 0));
        // A white cross of two diagonals, three pixels wide.
        const int a = c.right / 4, b = c.right - c.right / 4;
        // For a 32-pixel client a is 8 and b is 24, so i covers rows 8 to 23. The first stroke
        // starts at x 7 to 9 and moves right, the second at x 22 to 24 and moves left.
        for (int i = 0; a + i < b; ++i) {
            fillColour(p.dc(), RECT{a + i - 1, a + i, a + i + 2, a + i + 1}, white);
            fillColour(p.dc(), RECT{b - i - 2, a + i, b - i + 1, a + i + 1}, white);
        }
    } else if (kind == 2) {
        disc(p.dc(), c, RGB(0, 0, 255));
        const int cx = c.right / 2;
        // A letter i: at 32 pixels the dot covers rows 6 to 9 and the stem rows 12 to 24, both
        // four pixels wide around the centre.
        fillColour(p.dc(), RECT{cx - 2, c.bottom / 5, cx + 2, c.bottom / 5 + 4}, white);
        fillColour(p.dc(), RECT{cx - 2, c.bottom * 2 / 5, cx + 2, c.bottom * 4 / 5}, white);
    }
    return 0;
}

INT_PTR boxProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        const Box& box = *reinterpret_cast<const Box*>(lParam);
        // WM_COMMAND arrives without the creation parameter, so the pointer is kept with the
        // dialog for it.
        setWindowLong(dialog, DWLP_USER, lParam);
        const HFONT font = reinterpret_cast<HFONT>(send(dialog, WM_GETFONT));
        // The text's extent in the dialog's font, words wrapped past the
        // widest a box grows to.
        HDC dc = createCompatibleDC(nullptr);
        // Measured in the font the label is given below; with another font the label's size would
        // not fit its text.
        HGDIOBJ old = selectObject(dc, font);
        RECT extent{0, 0, kWidestText, 0};
        // DT_NOPREFIX pairs with the label's SS_NOPREFIX: an ampersand in the text is measured and
        // drawn as itself.
        drawTextA(dc, box.text.data(), static_cast<int>(box.text.size()), &extent,
                  DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
        selectObject(dc, old);
        deleteDC(dc);
        takeError();
        const int icon = iconOf(box.type);
        const std::vector<Button> buttons = buttonsOf(box.type);
        const int textLeft = kMargin + (icon ? kIcon + kMargin : 0);
        // At least one pixel, so that an empty text still gives the label a height.
        const int textHeight = std::max<int>(extent.bottom, 1);
        const int upper = std::max(textHeight, icon ? kIcon : 0);
        // There is one gap fewer than there are buttons: three take 3 * 81 - 6 = 237 pixels.
        const int row = static_cast<int>(buttons.size()) * (kButtonWidth + kButtonGap) - kButtonGap;
        // The wider of text and button row decides. An icon with 40 pixels of text needs 56 + 40 +
        // 12 = 108, but three buttons need 237 + 24 = 261, so the width is 261.
        const int width = std::max(textLeft + static_cast<int>(extent.right) + kMargin, row + 2 * kMargin);
        const int height = kMargin + upper + kMargin + kButtonHeight + kMargin;
        resizeDialogContent(dialog, width, height);
        const POINT at = dialogContentOrigin(dialog);
        if (icon) {
            const HWND i = createWindow(0, kIconClass, "", WS_CHILD | WS_VISIBLE, at.x + kMargin, at.y + kMargin, kIcon,
                                        kIcon, dialog, reinterpret_cast<HMENU>(20), nullptr, nullptr);
            // iconProcedure reads this value to choose its glyph; with 0 it would draw neither.
            setWindowLong(i, GWLP_USERDATA, icon);
        }
        // The shorter of icon and text is centred on the taller: 13 pixels of text beside the icon
        // start (32 - 13) / 2 = 9 pixels lower.
        const HWND label =
            createWindow(0, WC_STATIC, box.text.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, at.x + textLeft,
                         at.y + kMargin + (upper - textHeight) / 2, static_cast<int>(extent.right) + 1, textHeight,
                         dialog, reinterpret_cast<HMENU>(0xFFFF), nullptr, nullptr);
        send(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        // MB_DEFBUTTON2 is 0x100 and so gives index 1. An index past the last button falls back to
        // the first.
        std::size_t defaultIndex = ((box.type & MB_DEFMASK) >> 8);
        if (defaultIndex >= buttons.size()) defaultIndex = 0;
        HWND focus = nullptr;
        int x = at.x + (width - row) / 2;
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            const DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | (i == defaultIndex ? BS_DEFPUSHBUTTON : 0);
            const HWND b =
                createWindow(0, WC_BUTTON, buttons[i].text, style, x, at.y + height - kMargin - kButtonHeight,
                             kButtonWidth, kButtonHeight, dialog,
                             reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(buttons[i].id)), nullptr, nullptr);
            send(b, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
            if (i == defaultIndex) focus = b;
            x += kButtonWidth + kButtonGap;
        }
        takeError();
        if (focus) {
            setFocus(focus);
            takeError();
        }
        return FALSE;  // the focus is set
    }
    // BN_CLICKED is 0, so this also takes the IDCANCEL command that Escape produces without any
    // Cancel button.
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
        const Box* box = reinterpret_cast<const Box*>(getWindowLong(dialog, DWLP_USER));
        const int id = LOWORD(wParam);
        const std::vector<Button> buttons = buttonsOf(box->type);
        // An id that is not among the buttons ends nothing, apart from the OK case below. Escape
        // therefore leaves a Yes/No box open.
        const bool known = std::any_of(buttons.begin(), buttons.end(), [id](const Button& b) { return b.id == id; });
        if (known)
            endDialog(dialog, id);
        else if (id == IDCANCEL && (box->type & MB_TYPEMASK) == MB_OK)
            endDialog(dialog, IDOK);  // Escape and the close box answer the only button
        return TRUE;
    }
    return FALSE;
}

}  // namespace

// Has to run before a box with an icon is shown, since boxProcedure creates the icon window by
// this class name.
void registerMessageBoxClasses() {
    WNDCLASSEXA c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = &iconProcedure;
    c.lpszClassName = kIconClass;
    registerClass(c);
    takeError();
}

void setMessageBoxHandler(zt_platform::MessageBoxHandler h) {
    std::lock_guard<std::mutex> g(handlerLock());
    handler() = std::move(h);
}

int messageBox(HWND owner, const char* text, const char* caption, UINT type) {
    Box box{text ? text : "", caption ? caption : "Error", type};
    zt_platform::MessageBoxHandler h;
    {
        // The handler is copied under the lock and called outside it, so it may replace itself or
        // raise another box without deadlock.
        std::lock_guard<std::mutex> g(handlerLock());
        h = handler();
    }
    // A handler answers with a button id; 0 means it declines, and the box is shown after all.
    if (h)
        if (const int answer = h(zt_platform::MessageBoxRequest{owner, box.text, box.caption, type})) return answer;
    // Yes/No and Abort/Retry/Ignore have no button that closing could stand for, so they get no
    // system menu.
    const bool closable = (type & MB_TYPEMASK) == MB_OK || (type & MB_TYPEMASK) == MB_OKCANCEL ||
                          (type & MB_TYPEMASK) == MB_YESNOCANCEL || (type & MB_TYPEMASK) == MB_RETRYCANCEL;
    const zt_platform::DialogResource t{
        0,
        0,
        0,
        0,
        0,
        WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT | DS_CENTER | (closable ? WS_SYSMENU : 0),
        WS_EX_TOPMOST,
        box.caption.c_str(),
        "MS Shell Dlg",
        8,
        {}};
    // The template brings the frame, caption and font; boxProcedure sets the size and creates the
    // controls on WM_INITDIALOG. A result of 0 or below is returned as 0, which is no button's id.
    const INT_PTR r = dialogBox(nullptr, &t, owner, &boxProcedure, reinterpret_cast<LPARAM>(&box));
    return r > 0 ? static_cast<int>(r) : 0;
}

}  // namespace ztproc
