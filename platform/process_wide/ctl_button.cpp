// The BUTTON class: push buttons (plain and default), group boxes and
// owner-drawn buttons. A press takes the capture and shows the button
// pushed while the pointer is over it; a release over it, Space or
// BM_CLICK sends BN_CLICKED to the parent.
#include "platform/process_wide/ui_internal.h"

namespace ztproc {
namespace {

using namespace ui;

// Runs BUTTON windows from a ButtonState that is attached at WM_NCCREATE and dropped at
// WM_NCDESTROY. Mouse, key and focus messages change its flags and invalidate the window; WM_PAINT
// later draws from the flags and the current style. A mouse press ends in WM_CAPTURECHANGED,
// whether the button was released or the capture was taken away, while a Space press is tracked on
// its own. Mouse, Space and BM_CLICK clicks all reach the parent through click, which ignores a
// disabled button.
struct ButtonState : ControlState {
    bool pushed = false;     // drawn pushed (BST_PUSHED)
    bool capturing = false;  // a mouse press is held
    bool spaceDown = false;  // a Space press is held
    bool focused = false;
    LRESULT check = BST_UNCHECKED;
};

// Read from the style at each use, because BM_SETSTYLE can change the type of a living button.
DWORD kindOf(HWND window) { return styleOf(window) & BS_TYPEMASK; }

void paintGroupBox(HWND window, HDC dc, ButtonState* s) {
    const RECT client = clientOf(window);
    HBRUSH background = controlBrush(window, dc, WM_CTLCOLORSTATIC);
    fillRect(dc, &client, background);
    const HGDIOBJ oldFont = select(dc, fontOf(s));
    TEXTMETRICW metrics{};
    getTextMetricsW(dc, &metrics);
    const std::string title = textOf(window);
    RECT box = client;
    // Lowers the frame's top edge to the middle of the title's line: text 16 high moves it down by
    // 8.
    box.top += metrics.tmHeight / 2;
    etchedFrame(dc, box);
    if (!title.empty()) {
        RECT label{client.left + 8, client.top, client.right - 8, client.top + metrics.tmHeight};
        RECT extent = label;
        // Only measures: DT_CALCRECT changes extent and draws nothing.
        drawTextA(dc, title.data(), static_cast<int>(title.size()), &extent, DT_SINGLELINE | DT_CALCRECT);
        // Clears a gap in the frame 2 pixels wider than the text on both sides. For a title 40
        // wide in a client area starting at 0, the gap runs from 6 to 50; a long title is cut 8
        // short of the right edge.
        label.right = std::min(label.right, extent.right + 2);
        label.left -= 2;
        fillRect(dc, &label, background);
        label.left += 2;
        text(dc, title, label, DT_SINGLELINE | DT_LEFT, !enabled(window));
    }
    select(dc, oldFont);
    takeError();
}

// The parent does the drawing, inside send, with the button's font already selected. The item
// lives on this stack frame, so it is valid only during that call, and without a parent nothing is
// drawn.
void paintOwnerDrawn(HWND window, HDC dc, ButtonState* s, UINT action) {
    DRAWITEMSTRUCT item{};
    item.CtlType = ODT_BUTTON;
    item.CtlID = static_cast<UINT>(idOf(window));
    item.itemAction = action;
    item.itemState =
        (s->pushed ? ODS_SELECTED : 0) | (s->focused ? ODS_FOCUS : 0) | (enabled(window) ? 0 : ODS_DISABLED);
    item.hwndItem = window;
    item.hDC = dc;
    item.rcItem = clientOf(window);
    const HGDIOBJ oldFont = select(dc, fontOf(s));
    if (const HWND parent = parentOf(window))
        send(parent, WM_DRAWITEM, static_cast<WPARAM>(item.CtlID), reinterpret_cast<LPARAM>(&item));
    select(dc, oldFont);
}

void paintPushButton(HWND window, HDC dc, ButtonState* s) {
    RECT r = clientOf(window);
    // The parent's brush goes round the button; the face is the system's.
    fillRect(dc, &r, controlBrush(window, dc, WM_CTLCOLORBTN));
    const bool isDefault = kindOf(window) == BS_DEFPUSHBUTTON;
    if (isDefault) {
        frame(dc, r, getSysColor(COLOR_WINDOWFRAME), getSysColor(COLOR_WINDOWFRAME));
        // The default button's frame takes one pixel on each side, so the face, edge, label and
        // focus rectangle all move inwards with r.
        r = inset(r, 1);
    }
    fillSystem(dc, r, COLOR_BTNFACE);
    if (s->pushed)
        pushedEdge(dc, r);
    else
        raisedEdge(dc, r);
    const HGDIOBJ oldFont = select(dc, fontOf(s));
    const COLORREF oldInk = setTextColor(dc, getSysColor(COLOR_BTNTEXT));
    RECT label = inset(r, 2);
    // The label moves one pixel right and down with the pushed face, keeping its size.
    if (s->pushed) {
        label.left += 1;
        label.top += 1;
        label.right += 1;
        label.bottom += 1;
    }
    text(dc, textOf(window), label, DT_CENTER | DT_VCENTER | DT_SINGLELINE, !enabled(window));
    setTextColor(dc, oldInk);
    select(dc, oldFont);
    if (s->focused) {
        const RECT focus = inset(r, 3);
        drawFocusRect(dc, &focus);
    }
    takeError();
}

void paint(HWND window, HDC dc, ButtonState* s) {
    switch (kindOf(window)) {
        case BS_GROUPBOX: paintGroupBox(window, dc, s); break;
        case BS_OWNERDRAW: paintOwnerDrawn(window, dc, s, ODA_DRAWENTIRE); break;
        default: paintPushButton(window, dc, s); break;
    }
}

void setPushed(HWND window, ButtonState* s, bool pushed) {
    // Pointer moves call this over and over during a press; only a real change causes a repaint.
    if (s->pushed == pushed) return;
    s->pushed = pushed;
    invalidate(window);
}

void click(HWND window) {
    if (enabled(window)) notifyParent(window, BN_CLICKED);
}

LRESULT buttonProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null while no state is attached, which is why the cases below test s before using it.
    ButtonState* s = stateOf<ButtonState>(window);
    LRESULT result = 0;
    if (fontMessage(window, s, message, wParam, lParam, &result)) return result;
    const bool groupBox = kindOf(window) == BS_GROUPBOX;
    switch (message) {
        // Goes on to defWindowProc as well, whose result decides whether creation continues.
        case WM_NCCREATE: attachState(window, new ButtonState); break;
        case WM_NCDESTROY: dropState<ButtonState>(window); break;
        case WM_GETDLGCODE:
            switch (kindOf(window)) {
                case BS_GROUPBOX: return DLGC_STATIC;
                case BS_DEFPUSHBUTTON: return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
                default: return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
            }
        // Claims the background as erased; the group box and push button painters fill the whole
        // client area themselves, which avoids flicker.
        case WM_ERASEBKGND: return 1;
        case WM_PAINT:
        case WM_PRINTCLIENT: {
            Painting painting(window, message, wParam);
            if (s && painting.dc()) paint(window, painting.dc(), s);
            return 0;
        }
        // The class has CS_DBLCLKS, so the second of two quick presses arrives as a double click
        // and must count as a press too.
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            if (!s || groupBox) return 0;
            setFocus(window);
            setCapture(window);
            takeError();
            // Read back rather than assumed, so that later moves and releases are followed only if
            // the capture was really obtained.
            s->capturing = getCapture() == window;
            setPushed(window, s, true);
            return 0;
        case WM_MOUSEMOVE:
            // Leaving the button lets it up but keeps the press; coming back pushes it again.
            if (s && s->capturing) setPushed(window, s, contains(clientOf(window), pointOf(lParam)));
            return 0;
        case WM_LBUTTONUP: {
            if (!s || !s->capturing) return 0;
            const bool inside = contains(clientOf(window), pointOf(lParam));
            releaseCapture();  // WM_CAPTURECHANGED lets the button up
            takeError();
            // Comes last, when the press is fully over, because the parent may do anything in
            // answer, even destroy this window; s is not used after it.
            if (inside) click(window);
            return 0;
        }
        case WM_CAPTURECHANGED:
            if (s && s->capturing) {
                s->capturing = false;
                // A Space press still held keeps the button down when the mouse press ends.
                setPushed(window, s, s->spaceDown);
            }
            return 0;
        case WM_KEYDOWN:
            if (s && wParam == VK_SPACE && !groupBox) {
                // Skips the repeats of a held key, and a Space pressed during a mouse press.
                if (!s->spaceDown && !s->capturing) {
                    s->spaceDown = true;
                    setPushed(window, s, true);
                }
                return 0;
            }
            break;
        case WM_KEYUP:
            if (s && wParam == VK_SPACE && s->spaceDown) {
                s->spaceDown = false;
                // Taken before the button is let up. If a mouse drag had already let it up while
                // Space was held, no click is sent.
                const bool wasPushed = s->pushed;
                setPushed(window, s, false);
                if (wasPushed) click(window);
                return 0;
            }
            break;
        case WM_CHAR:
            // The Space key's character is swallowed, as the key messages have already dealt with
            // it.
            if (wParam == ' ') return 0;
            break;
        case WM_SETFOCUS:
            if (s) {
                s->focused = true;
                invalidate(window);
            }
            return 0;
        case WM_KILLFOCUS:
            if (s) {
                s->focused = false;
                // Losing the focus cancels a Space press without a click; the later key release
                // finds spaceDown false. Setting pushed directly is enough, since the window is
                // invalidated below anyway.
                if (s->spaceDown) {
                    s->spaceDown = false;
                    s->pushed = false;
                }
                invalidate(window);
            }
            return 0;
        case WM_ENABLE: invalidate(window); return 0;
        case WM_SETTEXT: {
            // The default handling stores the new text first, so the repaint shows it.
            const LRESULT r = defWindowProc(window, message, wParam, lParam);
            invalidate(window);
            return r;
        }
        case BM_GETSTATE: return s ? (s->pushed ? BST_PUSHED : 0) | (s->focused ? BST_FOCUS : 0) | s->check : 0;
        case BM_SETSTATE:
            if (s) setPushed(window, s, wParam != 0);
            return 0;
        case BM_GETCHECK: return s ? s->check : 0;
        case BM_SETCHECK:
            // Keeps only the checked bit, so a value of 2 is stored as 0. The painters here do not
            // use check, so nothing is redrawn.
            if (s) s->check = static_cast<LRESULT>(wParam) & BST_CHECKED;
            return 0;
        case BM_SETSTYLE:
            // Replaces the type bits alone; other style bits in wParam are ignored.
            setStyle(window, (styleOf(window) & ~BS_TYPEMASK) | (static_cast<DWORD>(wParam) & BS_TYPEMASK));
            if (lParam) invalidate(window);
            return 0;
        case BM_CLICK:
            // Sends the click at once, without showing the button pushed.
            if (!groupBox) click(window);
            return 0;
        default: break;
    }
    return defWindowProc(window, message, wParam, lParam);
}

}  // namespace

void registerButtonClass() {
    // The redraw styles repaint the whole button on a change of size, which the centred label and
    // the edges need.
    ui::registerStateClass(WC_BUTTON, CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW, &buttonProcedure);
}

}  // namespace ztproc
