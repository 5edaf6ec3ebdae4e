// The dialog manager: dialogs made from templates, their modal loop, the
// keyboard interface between their controls, their caption and frame
// (drawn inside the window: there is no non-client area), and the dialog
// class's procedure.
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "platform/process_wide/rect_list.h"
#include "platform/process_wide/state.h"
#include "platform/process_wide/ui_internal.h"

namespace ztproc {
namespace {

using namespace ui;

// Builds dialogs from templates and runs them, keeping a DialogState per dialog window in a map
// under a mutex. makeDialog measures the template, creates the hidden window, stores its state,
// creates the controls and then sends WM_INITDIALOG. createDialog shows the outcome if the
// template asks for it, while dialogBox disables the owner and loops until endDialog sets the
// ended flag or the window is gone. Window messages go through defDlgProc, which asks the DLGPROC
// first and hands what it declines to defaultDialog; WM_NCDESTROY there removes the state. Keys
// take another path: isDialogMessage turns them into focus moves and WM_COMMAND before they are
// dispatched.
constexpr int kCaptionHeight = 18;
constexpr int kFrameWidth = 3;
constexpr int kCloseBox = 14;

// Held by shared_ptr because dialogBox still reads ended and result after WM_NCDESTROY has taken
// the entry out of the map. The mutex guards the map, not these fields.
struct DialogState {
    // Pixels in 4 horizontal and 8 vertical dialog units. Fixed when the dialog is made: a later
    // WM_SETFONT changes font but not this.
    SIZE baseUnits{0, 0};
    HFONT font = nullptr;     // the dialog's font (WM_SETFONT)
    HFONT ownFont = nullptr;  // made for DS_SETFONT, deleted with the dialog
    HFONT captionFont = nullptr;
    POINT content{0, 0};  // where dialog unit (0, 0) lies in the window
    bool caption = false;
    int frame = 0;
    bool modal = false;
    // Stops the modal loop. Set by endDialog, and by WM_NCDESTROY when the window goes without it;
    // result then keeps its initial 0.
    bool ended = false;
    INT_PTR result = 0;
    HWND ownerDisabled = nullptr;  // the owner this dialog disabled
    // May name a control that has since been destroyed, so restoreFocus checks it before use.
    HWND lastFocus = nullptr;
    int defId = 0;  // DM_SETDEFID's, 0: the first default push button's
    // True from a press on the close box until the button is released or the capture is lost.
    bool closePressed = false;
    bool centred = false;     // DS_CENTER: kept centred over `around`
    RECT around{0, 0, 0, 0};  // the owner's rectangle or the work area
};

// Allocated once and not freed, so that the lock can still be taken while static objects are
// destroyed at exit. The map below is kept the same way.
std::mutex& dialogsLock() {
    static auto* m = new std::mutex;
    return *m;
}
std::map<HWND, std::shared_ptr<DialogState>>& dialogs() {
    static auto* t = new std::map<HWND, std::shared_ptr<DialogState>>;
    return *t;
}

// Hands out a counted reference and drops the lock before the caller uses it. Null for a window
// without an entry, which includes a dialog still inside createWindow and one past WM_NCDESTROY.
std::shared_ptr<DialogState> stateOfDialog(HWND dialog) {
    std::lock_guard<std::mutex> g(dialogsLock());
    auto it = dialogs().find(dialog);
    return it == dialogs().end() ? nullptr : it->second;
}

// Base units of a font: the average width of the 52 letters, rounded, and
// the character height.
SIZE baseUnitsOf(HFONT font) {
    HDC dc = createCompatibleDC(nullptr);
    HGDIOBJ old = selectObject(dc, font);
    static const char16_t letters[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    SIZE s{0, 0};
    getTextExtentPoint32W(dc, letters, 52, &s);
    TEXTMETRICW tm{};
    getTextMetricsW(dc, &tm);
    selectObject(dc, old);
    deleteDC(dc);
    // Drops an error left by the measuring, so that it is not taken for one of the caller's.
    takeError();
    // Dividing by 26 gives twice the average, and adding 1 before halving rounds it: an extent of
    // 390 gives 15, then 8; 372 gives 14, then 7.
    return SIZE{(s.cx / 26 + 1) / 2, tm.tmHeight};
}

// Measured on the first call and kept. Used for templates that bring no font of their own.
SIZE systemBaseUnits() {
    static const SIZE units = baseUnitsOf(static_cast<HFONT>(getStockObject(SYSTEM_FONT)));
    return units;
}

// Scales the size apart from the position, so equal controls stay equal wherever they lie. With
// units.cx 6, x 1 and cx 1, left is 2 and right is 2 + 2 = 4, whereas scaling the right edge 2
// directly gives 3.
RECT mapped(const SIZE& units, int x, int y, int cx, int cy) {
    const int left = mulDiv(x, units.cx, 4), top = mulDiv(y, units.cy, 8);
    return RECT{left, top, left + mulDiv(cx, units.cx, 4), top + mulDiv(cy, units.cy, 8)};
}

bool framedStyle(DWORD style) { return (style & (WS_CAPTION | WS_DLGFRAME)) || (style & DS_MODALFRAME); }

// In window client coordinates: with a frame of 3 and a client width of 200 it is (3, 3) to (197,
// 21).
RECT captionRect(HWND dialog, const DialogState& s) {
    const RECT c = clientOf(dialog);
    return RECT{s.frame, s.frame, c.right - s.frame, s.frame + kCaptionHeight};
}

// Shared by the painting and the mouse tests, so that the box drawn is the box hit. For a caption
// from (3, 3) to (197, 21) it is (181, 5) to (195, 19).
RECT closeBoxRect(HWND dialog, const DialogState& s) {
    const RECT cap = captionRect(dialog, s);
    const int top = cap.top + (kCaptionHeight - kCloseBox) / 2;
    return RECT{cap.right - kCloseBox - 2, top, cap.right - 2, top + kCloseBox};
}

// Draws over a face that is already filled: both callers fill the client area first, which would
// otherwise wipe out the frame and caption.
void paintFrame(HWND dialog, HDC dc, const DialogState& s) {
    const RECT c = clientOf(dialog);
    if (s.frame >= 3) {
        raisedEdge(dc, c);
        frame(dc, inset(c, 2), getSysColor(COLOR_BTNFACE), getSysColor(COLOR_BTNFACE));
    } else if (s.frame == 1) {
        frame(dc, c, 0, 0);
    }
    if (!s.caption) return;
    const RECT cap = captionRect(dialog, s);
    // The colours depend on activation, which is why WM_ACTIVATE invalidates the caption.
    const bool active = getActiveWindow() == dialog;
    fillSystem(dc, cap, active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION);
    HGDIOBJ old = select(dc, s.captionFont);
    const COLORREF ink = setTextColor(dc, getSysColor(active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT));
    // Stops two pixels short of the close box, and keeps that room free even when there is no
    // WS_SYSMENU and so no box.
    RECT title{cap.left + 3, cap.top, cap.right - kCloseBox - 4, cap.bottom};
    text(dc, textOf(dialog), title, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    // The device context came with the message, so its text colour and font are put back as they
    // were.
    setTextColor(dc, ink);
    select(dc, old);
    if (styleOf(dialog) & WS_SYSMENU) {
        const RECT box = closeBoxRect(dialog, s);
        fillSystem(dc, box, COLOR_BTNFACE);
        if (s.closePressed)
            pushedEdge(dc, box);
        else
            raisedEdge(dc, box);
        // A cross of two diagonals, two pixels wide.
        const int size = 6, x0 = box.left + (kCloseBox - size) / 2 + (s.closePressed ? 1 : 0),
                  y0 = box.top + (kCloseBox - size) / 2 + (s.closePressed ? 1 : 0);
        // Row 0 paints columns 0-1 and 5-6, row 5 paints 5-6 and 0-1, which makes the cross 7 wide
        // and 6 high. A pressed box shifts it one pixel right and down.
        for (int i = 0; i < size; ++i) {
            fillColour(dc, RECT{x0 + i, y0 + i, x0 + i + 2, y0 + i + 1}, 0);
            fillColour(dc, RECT{x0 + size - 1 - i, y0 + i, x0 + size + 1 - i, y0 + i + 1}, 0);
        }
    }
}

// What a pop-up dialog is placed relative to: its owner when shown, else
// the primary monitor's work area.
RECT aroundOf(HWND owner) {
    if (owner && isWindowVisible(owner)) return screenRectOf(owner);
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    getMonitorInfo(monitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &mi);
    takeError();
    return mi.rcWork;
}

// A dialog larger than the area sticks out equally on both sides: for an area from 100 to 500 and
// a width of 500, x is 100 + (400 - 500) / 2 = 50.
int centredX(const RECT& around, int width) { return around.left + ((around.right - around.left) - width) / 2; }
int centredY(const RECT& around, int height) { return around.top + ((around.bottom - around.top) - height) / 2; }

// The WS_TABSTOP controls of a dialog in tab order (the order they were
// made in), the children of WS_EX_CONTROLPARENT controls among them.
void tabItems(HWND parent, std::vector<HWND>* out) {
    for (HWND c : childrenOf(parent)) {
        // The controls' own styles: the dialog may not be shown yet.
        if (!(styleOf(c) & WS_VISIBLE) || !enabled(c)) continue;
        // The container itself does not become a tab stop, even with WS_TABSTOP. A hidden or
        // disabled container was skipped above, and its children with it.
        if (exStyleOf(c) & WS_EX_CONTROLPARENT) {
            tabItems(c, out);
            continue;
        }
        if (styleOf(c) & WS_TABSTOP) out->push_back(c);
    }
}

void focusControl(HWND control) {
    setFocus(control);
    takeError();
    // A control that reports DLGC_HASSETSEL, such as an edit control, gets its whole text
    // selected, so that typing replaces it.
    if (send(control, WM_GETDLGCODE) & DLGC_HASSETSEL) send(control, EM_SETSEL, 0, -1);
}

void restoreFocus(HWND dialog, DialogState& s) {
    HWND target = s.lastFocus;
    // Falls back to the first tab item when nothing is remembered, or when the remembered control
    // is gone or no longer inside this dialog. Without tab items the focus stays where it is.
    if (!target || !isWindow(target) || !isDescendant(dialog, target))
        target = getNextDlgTabItem(dialog, nullptr, FALSE);
    if (target) {
        focusControl(target);
    }
}

// The id and window of the default push button.
int defaultId(HWND dialog) {
    // Asked by message rather than read from the state, so that a DLGPROC can answer DM_GETDEFID
    // itself. Without the DC_HASDEFID mark in the high word, the default is IDOK.
    const LRESULT def = send(dialog, DM_GETDEFID);
    return HIWORD(static_cast<std::uintptr_t>(def)) == DC_HASDEFID ? LOWORD(static_cast<std::uintptr_t>(def)) : IDOK;
}

// Acts as if the control had been clicked. A disabled control blocks the command, but a missing
// one does not: Escape still sends IDCANCEL, with a null handle, in a dialog that has no such
// button.
void click(HWND dialog, int id) {
    const HWND control = getDlgItem(dialog, id);
    takeError();
    if (control && !enabled(control)) return;
    send(dialog, WM_COMMAND, static_cast<WPARAM>(static_cast<WORD>(id)) | (static_cast<WPARAM>(BN_CLICKED) << 16),
         reinterpret_cast<LPARAM>(control));
}

LRESULT dialogClassProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    return defDlgProc(dialog, message, wParam, lParam);
}

// What the dialog manager does with a message its DLGPROC left alone.
LRESULT defaultDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // This reference keeps the state alive if a message sent below destroys the dialog. It can be
    // null, hence the checks in the cases.
    std::shared_ptr<DialogState> s = stateOfDialog(dialog);
    switch (message) {
        case WM_ERASEBKGND: {
            const HDC dc = reinterpret_cast<HDC>(wParam);
            // Sent to the dialog itself so that its DLGPROC can choose the brush; a null answer
            // means the button face colour.
            HBRUSH brush =
                reinterpret_cast<HBRUSH>(send(dialog, WM_CTLCOLORDLG, wParam, reinterpret_cast<LPARAM>(dialog)));
            const RECT c = clientOf(dialog);
            fillRect(dc, &c, brush ? brush : getSysColorBrush(COLOR_BTNFACE));
            takeError();
            if (s) paintFrame(dialog, dc, *s);
            return 1;
        }
        case WM_PAINT: {
            // Nothing is drawn here, because WM_ERASEBKGND has already put down the face, frame
            // and caption.
            Painting p(dialog, message, wParam);
            return 0;
        }
        case WM_PRINTCLIENT: {
            const HDC dc = reinterpret_cast<HDC>(wParam);
            const RECT c = clientOf(dialog);
            fillRect(dc, &c, getSysColorBrush(COLOR_BTNFACE));
            if (s) paintFrame(dialog, dc, *s);
            return 0;
        }
        case WM_ACTIVATE:
            if (s) {
                if (LOWORD(wParam) == WA_INACTIVE) {
                    // A focus outside the dialog is not recorded, so the control remembered
                    // earlier is kept.
                    const HWND f = getFocus();
                    if (f && isDescendant(dialog, f)) s->lastFocus = f;
                } else {
                    restoreFocus(dialog, *s);
                }
                if (s->caption) {
                    RECT cap = captionRect(dialog, *s);
                    invalidateRect(dialog, &cap, TRUE);
                    takeError();
                }
            }
            return 0;
        case WM_SETFOCUS:
            if (s) restoreFocus(dialog, *s);
            return 0;
        case WM_CLOSE: {
            const HWND cancel = getDlgItem(dialog, IDCANCEL);
            takeError();
            // The window is not destroyed here. The DLGPROC gets IDCANCEL as if from a button and
            // decides; being posted, it arrives after the present message is done.
            post(dialog, WM_COMMAND, static_cast<WPARAM>(IDCANCEL) | (static_cast<WPARAM>(BN_CLICKED) << 16),
                 reinterpret_cast<LPARAM>(cancel));
            return 0;
        }
        case WM_LBUTTONDOWN:
            if (s && s->caption) {
                const POINT p = pointOf(lParam);
                // Tested before the caption, since the box lies inside the caption rectangle and a
                // press on it would otherwise start a drag.
                if ((styleOf(dialog) & WS_SYSMENU) && contains(closeBoxRect(dialog, *s), p)) {
                    s->closePressed = true;
                    // With the capture, the release arrives here even when the pointer has left
                    // the dialog.
                    setCapture(dialog);
                    invalidate(dialog);
                    return 0;
                }
                if (contains(captionRect(dialog, *s), p)) {
                    POINT screen = p;
                    // Client coordinates shift as the window moves, so the drag starts from a
                    // screen position.
                    clientToScreen(dialog, &screen);
                    takeError();
                    dragWindow(dialog, screen);
                }
            }
            return 0;
        case WM_LBUTTONUP:
            if (s && s->closePressed) {
                // Cleared before the capture is released, so that the WM_CAPTURECHANGED this
                // causes finds nothing to undo.
                s->closePressed = false;
                releaseCapture();
                invalidate(dialog);
                // Sliding off the box before letting go cancels the close.
                if (contains(closeBoxRect(dialog, *s), pointOf(lParam))) send(dialog, WM_CLOSE);
            }
            return 0;
        case WM_CAPTURECHANGED:
            // The capture went elsewhere before the button came up: the box pops out and nothing
            // is closed.
            if (s && s->closePressed) {
                s->closePressed = false;
                invalidate(dialog);
            }
            return 0;
        case DM_GETDEFID: {
            if (!s) return 0;
            // An id set by DM_SETDEFID wins. Otherwise the direct children are asked in turn, and
            // if none is a default push button the answer is 0, which defaultId reads as IDOK.
            int id = s->defId;
            if (!id)
                for (HWND c : childrenOf(dialog))
                    if (send(c, WM_GETDLGCODE) & DLGC_DEFPUSHBUTTON) {
                        id = idOf(c);
                        break;
                    }
            return id ? static_cast<LRESULT>(MAKELPARAM(static_cast<WORD>(id), DC_HASDEFID)) : 0;
        }
        case DM_SETDEFID: {
            if (!s) return FALSE;
            // Has to be found before defId changes, or the former default button would keep its
            // heavy border.
            const int old = defaultId(dialog);
            if (const HWND was = getDlgItem(dialog, old)) send(was, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
            s->defId = static_cast<int>(wParam);
            if (const HWND now = getDlgItem(dialog, s->defId)) send(now, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
            takeError();
            return TRUE;
        }
        case WM_NEXTDLGCTL: {
            // A nonzero lParam makes wParam the control to focus; with lParam 0, wParam is a
            // direction, nonzero meaning backwards.
            HWND target = lParam ? reinterpret_cast<HWND>(wParam) : getNextDlgTabItem(dialog, getFocus(), wParam != 0);
            if (target) focusControl(target);
            return 0;
        }
        case WM_GETFONT: return s ? reinterpret_cast<LRESULT>(s->font) : 0;
        case WM_SETFONT:
            // The new font is not owned here: WM_NCDESTROY deletes ownFont, whatever font holds by
            // then.
            if (s) s->font = reinterpret_cast<HFONT>(wParam);
            return 0;
        case WM_NCDESTROY: {
            std::shared_ptr<DialogState> gone;
            {
                // The lock covers just the removal. The window calls below can send messages that
                // lead back to stateOfDialog, which would block on this mutex.
                std::lock_guard<std::mutex> g(dialogsLock());
                auto it = dialogs().find(dialog);
                if (it != dialogs().end()) {
                    gone = it->second;
                    dialogs().erase(it);
                }
            }
            if (gone) {
                // Reached with an owner still disabled when a modal dialog is destroyed without
                // endDialog; the owner would otherwise stay dead to input.
                if (gone->ownerDisabled) enableWindow(gone->ownerDisabled, TRUE);
                if (gone->ownFont) deleteObject(gone->ownFont);
                if (gone->captionFont) deleteObject(gone->captionFont);
                gone->ended = true;
                takeError();
            }
            return defWindowProc(dialog, message, wParam, lParam);
        }
        default: return defWindowProc(dialog, message, wParam, lParam);
    }
}

HWND makeDialog(HMODULE instance, const zt_platform::DialogResource* t, HWND parent, DLGPROC procedure, LPARAM param,
                bool modal) {
    if (!t) {
        setError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    // Has to come before the items are created, as they name these classes.
    registerControlClasses();
    const bool child = (t->style & WS_CHILD) != 0;
    // A pop-up dialog is owned by the top-level window of the one it is for.
    HWND owner = parent;
    if (!child && parent) owner = topLevelOf(parent);
    auto s = std::make_shared<DialogState>();
    s->modal = modal;
    if ((t->style & DS_SETFONT) && t->fontFace) {
        LOGFONTW f{};
        // Points to pixels at 96 dots per inch: 8 points give 8 * 96 / 72, rounded to 11. The
        // minus sign asks for that character height rather than cell height.
        f.lfHeight = -mulDiv(t->pointSize, 96, 72);
        f.lfWeight = FW_NORMAL;
        // Stops one short of the array, so that the zeroed last element ends the name. The
        // unsigned cast keeps bytes above 0x7F from being sign-extended.
        for (int i = 0; i < LF_FACESIZE - 1 && t->fontFace[i]; ++i)
            f.lfFaceName[i] = static_cast<unsigned char>(t->fontFace[i]);
        // The same handle twice: font is the one in use and can be replaced, ownFont is the one to
        // delete.
        s->ownFont = s->font = createFontIndirectW(&f);
        s->baseUnits = baseUnitsOf(s->font);
    } else {
        s->baseUnits = systemBaseUnits();
    }
    // WS_CAPTION consists of two bits, WS_BORDER and WS_DLGFRAME, so both have to be present.
    s->caption = (t->style & WS_CAPTION) == WS_CAPTION;
    s->frame = framedStyle(t->style) ? kFrameWidth : (t->style & WS_BORDER) ? 1 : 0;
    // With a frame of 3 this is (3, 21) under a caption and (3, 3) without one.
    s->content = POINT{s->frame, s->frame + (s->caption ? kCaptionHeight : 0)};
    if (s->caption) {
        LOGFONTW f{};
        f.lfHeight = -11;
        f.lfWeight = FW_BOLD;
        s->captionFont = createFontIndirectW(&f);
    }
    RECT r = mapped(s->baseUnits, t->x, t->y, t->cx, t->cy);
    // The template gives the size of the content, and frame and caption are added around it: 200
    // by 100 becomes 206 by 124 with a frame of 3 and a caption.
    const int width = (r.right - r.left) + 2 * s->frame, height = (r.bottom - r.top) + s->content.y + s->frame;
    int x = r.left, y = r.top;
    if (!child) {
        s->around = aroundOf(owner);
        s->centred = (t->style & DS_CENTER) != 0;
        // Centring ignores the template's position. Otherwise an owned pop-up counts it from the
        // corner of around, while DS_ABSALIGN or no owner leaves it in screen coordinates. A child
        // dialog keeps it relative to its parent.
        if (s->centred) {
            x = centredX(s->around, width);
            y = centredY(s->around, height);
        } else if (!(t->style & DS_ABSALIGN) && owner) {
            x += s->around.left;
            y += s->around.top;
        }
    }
    const char* className = t->className ? t->className : WC_DIALOG;
    // Created hidden whatever the template says, so that the dialog is not seen before its
    // controls exist and WM_INITDIALOG has run.
    const HWND dialog = createWindow(t->exStyle, className, t->caption ? t->caption : "", t->style & ~WS_VISIBLE, x, y,
                                     width, height, owner, nullptr, instance, nullptr);
    if (!dialog) {
        // The state is not in the map yet, so WM_NCDESTROY cannot have freed these fonts.
        if (s->ownFont) deleteObject(s->ownFont);
        if (s->captionFont) deleteObject(s->captionFont);
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> g(dialogsLock());
        dialogs()[dialog] = s;
    }
    // Set after creation, so the DLGPROC does not see the messages sent while the window was being
    // created.
    setWindowLong(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(procedure));
    takeError();
    if (s->font) send(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(s->font), FALSE);
    for (const zt_platform::DialogItemResource& item : t->items) {
        RECT c = mapped(s->baseUnits, item.x, item.y, item.cx, item.cy);
        // Template positions count from the content's corner, window positions from the outer one.
        c = offsetRect(c, s->content.x, s->content.y);
        const HWND control =
            createWindow(item.exStyle, item.className, item.text ? item.text : "",
                         item.hidden ? (item.style | WS_CHILD) & ~WS_VISIBLE : item.style | WS_CHILD | WS_VISIBLE,
                         c.left, c.top, c.right - c.left, c.bottom - c.top, dialog,
                         reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(item.id)), instance, nullptr);
        if (!control) {
            // Saved first because destroyWindow can leave an error of its own. Destroying the
            // dialog also removes the controls made so far and, through WM_NCDESTROY, the fonts.
            const DWORD e = takeError();
            destroyWindow(dialog);
            takeError();
            setError(e ? e : ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        if (s->font) send(control, WM_SETFONT, reinterpret_cast<WPARAM>(s->font), FALSE);
    }
    const HWND first = getNextDlgTabItem(dialog, nullptr, FALSE);
    const LRESULT focusIt = send(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param);
    // The DLGPROC may have destroyed its own dialog while initialising it.
    if (!isWindow(dialog)) {
        setError(ERROR_CANCELLED);
        return nullptr;
    }
    if (focusIt && first && isWindow(first)) {
        focusControl(first);
        s->lastFocus = first;
    } else if (const HWND f = getFocus(); f && isDescendant(dialog, f)) {
        s->lastFocus = f;  // where the procedure put it
    }
    return dialog;
}

void showDialog(HWND dialog) {
    showWindow(dialog, SW_SHOWNORMAL);
    // Activation leads to WM_ACTIVATE, which moves the focus to a control. A child dialog leaves
    // the activation with its top-level window.
    if (!(styleOf(dialog) & WS_CHILD)) setActiveWindow(dialog);
    updateWindow(dialog);
    takeError();
}

}  // namespace

namespace ui {

void resizeDialogContent(HWND dialog, int w, int h) {
    std::shared_ptr<DialogState> s = stateOfDialog(dialog);
    if (!s) return;
    // w and h are the content's size, as in a template.
    const int width = w + 2 * s->frame, height = h + s->content.y + s->frame;
    // Centres again over the rectangle saved at creation, even if the owner has moved since. Other
    // dialogs keep their top left corner.
    if (s->centred && !(styleOf(dialog) & WS_CHILD))
        setWindowPos(dialog, nullptr, centredX(s->around, width), centredY(s->around, height), width, height,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    else
        setWindowPos(dialog, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    takeError();
}

POINT dialogContentOrigin(HWND dialog) {
    std::shared_ptr<DialogState> s = stateOfDialog(dialog);
    return s ? s->content : POINT{0, 0};
}

}  // namespace ui

void registerDialogClass() {
    WNDCLASSEXA c{};
    c.cbSize = sizeof c;
    c.style = CS_DBLCLKS;
    c.lpfnWndProc = &dialogClassProcedure;
    // Room for the DWLP_ values, where defDlgProc finds the DLGPROC and its message result.
    c.cbWndExtra = DLGWINDOWEXTRA;
    c.hbrBackground = reinterpret_cast<void*>(static_cast<std::uintptr_t>(COLOR_BTNFACE + 1));
    c.lpszClassName = WC_DIALOG;
    registerClass(c);
    takeError();
}

// Returns without waiting, so the caller's own message loop has to pass messages to
// isDialogMessage for the keyboard interface to work.
HWND createDialog(HMODULE instance, const zt_platform::DialogResource* dialog, HWND parent, DLGPROC procedure,
                  LPARAM param) {
    const HWND d = makeDialog(instance, dialog, parent, procedure, param, false);
    if (d && (dialog->style & WS_VISIBLE)) showDialog(d);
    return d;
}

// Returns endDialog's result, -1 if the dialog could not be made, or 0 if it was destroyed without
// endDialog.
INT_PTR dialogBox(HMODULE instance, const zt_platform::DialogResource* dialog, HWND parent, DLGPROC procedure,
                  LPARAM param) {
    const HWND d = makeDialog(instance, dialog, parent, procedure, param, true);
    if (!d) return -1;
    std::shared_ptr<DialogState> s = stateOfDialog(d);
    if (!s) return -1;
    const HWND owner = (styleOf(d) & WS_CHILD) ? nullptr : parentOf(d);
    // EndDialog inside WM_INITDIALOG: the dialog never shows.
    if (!s->ended) {
        // An owner that was already disabled is not recorded, so it is not enabled by mistake
        // afterwards.
        if (owner && enabled(owner)) {
            enableWindow(owner, FALSE);
            s->ownerDisabled = owner;
        }
        showDialog(d);
        runModalLoop([&] { return s->ended || !isWindow(d); }, [d](MSG& m) { return isDialogMessage(d, &m) != FALSE; });
    }
    // The owner has to be enabled before it is activated and before the dialog is destroyed, since
    // a disabled window is passed over for activation.
    if (s->ownerDisabled) {
        enableWindow(s->ownerDisabled, TRUE);
        s->ownerDisabled = nullptr;
    }
    // Skipped when another window has become active in the meantime, so as not to take the
    // activation from it.
    if (owner && isWindow(owner) && getActiveWindow() == d) setActiveWindow(owner);
    if (isWindow(d)) destroyWindow(d);
    takeError();
    return s->ended ? s->result : 0;
}

// Hides the dialog but does not destroy it: dialogBox does that once its loop has stopped, and a
// modeless dialog remains for its maker to destroy.
BOOL endDialog(HWND dialog, INT_PTR result) {
    std::shared_ptr<DialogState> s = stateOfDialog(dialog);
    if (!s) {
        setError(isWindow(dialog) ? ERROR_WINDOW_NOT_DIALOG : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    s->ended = true;
    s->result = result;
    if (s->ownerDisabled) {
        enableWindow(s->ownerDisabled, TRUE);
        s->ownerDisabled = nullptr;
    }
    showWindow(dialog, SW_HIDE);
    // Wakes the modal loop, which may be waiting for a message.
    post(dialog, WM_NULL);
    takeError();
    return TRUE;
}

// Calls the DLGPROC, so a DLGPROC that passed its own messages back here would be called again
// without end.
LRESULT defDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    const auto procedure = reinterpret_cast<DLGPROC>(getWindowLong(dialog, DWLP_DLGPROC));
    takeError();
    if (procedure) {
        const INT_PTR r = procedure(dialog, message, wParam, lParam);
        if (r) {
            // For these messages the DLGPROC's return value is itself the answer, such as a brush.
            // For the rest it just says "handled", and the answer is what the DLGPROC stored in
            // DWLP_MSGRESULT.
            switch (message) {
                case WM_INITDIALOG:
                case WM_CTLCOLORMSGBOX:
                case WM_CTLCOLOREDIT:
                case WM_CTLCOLORLISTBOX:
                case WM_CTLCOLORBTN:
                case WM_CTLCOLORDLG:
                case WM_CTLCOLORSCROLLBAR:
                case WM_CTLCOLORSTATIC:
                case 0x0039:  // WM_COMPAREITEM
                case 0x002E:  // WM_VKEYTOITEM
                case 0x002F:  // WM_CHARTOITEM
                case 0x0037:  // WM_QUERYDRAGICON
                    return r;
                default: {
                    const LRESULT answer = getWindowLong(dialog, DWLP_MSGRESULT);
                    takeError();
                    return answer;
                }
            }
        }
        // The DLGPROC may have destroyed the dialog, which leaves nothing for the default handling
        // to act on.
        if (!isWindow(dialog)) return 0;
    }
    if (message == WM_INITDIALOG) return TRUE;
    return defaultDialog(dialog, message, wParam, lParam);
}

// TRUE means the message has been used up or dispatched here, so the caller must not dispatch it
// again. FALSE leaves it to the caller.
BOOL isDialogMessage(HWND dialog, MSG* msg) {
    if (!msg || !dialog || !isWindow(dialog)) return FALSE;
    if (msg->hwnd != dialog && !isDescendant(dialog, msg->hwnd)) return FALSE;
    const bool shift = (getKeyState(VK_SHIFT) & 0x8000) != 0;
    switch (msg->message) {
        case WM_KEYDOWN: {
            // The key and the message go along, so that a control can answer differently for
            // different keys.
            const LRESULT code = send(msg->hwnd, WM_GETDLGCODE, msg->wParam, reinterpret_cast<LPARAM>(msg));
            if (code & DLGC_WANTALLKEYS) break;
            switch (msg->wParam) {
                case VK_TAB:
                    // Leaves the inner switch, and the key is then dispatched to the control like
                    // any other.
                    if (code & DLGC_WANTTAB) break;
                    if (const HWND next = getNextDlgTabItem(dialog, getFocus(), shift)) focusControl(next);
                    return TRUE;
                case VK_RETURN: {
                    const HWND f = getFocus();
                    // A focused push button is clicked itself, whether or not it is the default;
                    // from other controls Enter goes to the default button.
                    if (f && isDescendant(dialog, f) &&
                        (send(f, WM_GETDLGCODE) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)))
                        click(dialog, idOf(f));
                    else
                        click(dialog, defaultId(dialog));
                    return TRUE;
                }
                case VK_ESCAPE: click(dialog, IDCANCEL); return TRUE;
                default: break;
            }
            break;
        }
        case WM_CHAR: {
            // The characters of the keys taken above go nowhere.
            const LRESULT code = send(msg->hwnd, WM_GETDLGCODE, msg->wParam, reinterpret_cast<LPARAM>(msg));
            if (code & DLGC_WANTALLKEYS) break;
            if (msg->wParam == '\t' && !(code & DLGC_WANTTAB)) return TRUE;
            if (msg->wParam == '\r' || msg->wParam == 0x1B) return TRUE;
            break;
        }
        default: break;
    }
    dispatchMessage(msg);
    takeError();
    return TRUE;
}

HWND getDlgItem(HWND dialog, int id) {
    if (!isWindow(dialog)) {
        setError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // Looks at direct children and stops at the first match, so a duplicate id hides the later
    // control.
    for (HWND c : childrenOf(dialog))
        if (idOf(c) == id) return c;
    setError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
}

HWND getNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
    std::vector<HWND> items;
    tabItems(dialog, &items);
    if (items.empty()) return nullptr;
    auto it = std::find(items.begin(), items.end(), control);
    // A control that is not in the list, null included, starts from the first item, or from the
    // last when going backwards.
    if (it == items.end()) return previous ? items.back() : items.front();
    const std::size_t at = static_cast<std::size_t>(it - items.begin());
    // Wraps at both ends. Adding the size keeps the unsigned index from dropping below zero: from
    // 0 of 3 backwards, (0 + 3 - 1) % 3 = 2.
    return previous ? items[(at + items.size() - 1) % items.size()] : items[(at + 1) % items.size()];
}

BOOL mapDialogRect(HWND dialog, RECT* rect) {
    if (!rect) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::shared_ptr<DialogState> s = stateOfDialog(dialog);
    if (!s) {
        setError(isWindow(dialog) ? ERROR_WINDOW_NOT_DIALOG : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const RECT r = *rect;
    // Each edge is scaled from zero and the content origin is not added. With base units 8 by 16,
    // (4, 8, 54, 22) becomes (8, 16, 108, 44).
    rect->left = mulDiv(r.left, s->baseUnits.cx, 4);
    rect->right = mulDiv(r.right, s->baseUnits.cx, 4);
    rect->top = mulDiv(r.top, s->baseUnits.cy, 8);
    rect->bottom = mulDiv(r.bottom, s->baseUnits.cy, 8);
    return TRUE;
}

LONG getDialogBaseUnits() {
    const SIZE u = systemBaseUnits();
    // Width in the low word, height in the high one: 8 by 16 gives 0x00100008. These are the
    // system font's units, even for dialogs that have their own font.
    return static_cast<LONG>(MAKELPARAM(static_cast<WORD>(u.cx), static_cast<WORD>(u.cy)));
}

}  // namespace ztproc
