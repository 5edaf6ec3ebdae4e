// What the dialog manager, the menus and the controls share: window calls
// in short, control state and fonts, colours, the classic edges and glyphs,
// window drags, and the UI part of DefWindowProcA.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <shared_mutex>

#include "platform/process_wide/gdi_state.h"
#include "platform/process_wide/state.h"
#include "platform/process_wide/ui_internal.h"
#include "platform/process_wide/window_tree.h"

namespace ztproc::ui {

// Wraps the window layer's calls for code that works with plain handles; many wrappers drop the
// thread's error, so a failed lookup shows up only as a zero, null or empty answer. The tree
// helpers hold windowsLock shared just long enough to copy out what they need, because no window
// procedure may run under it. Drawing is built up from fillColour, where frame, the two-pixel
// edges, arrow and disc all end. Messages that the general default handling leaves over reach
// defWindowProcUi, which answers colour requests, hands wheel and context-menu messages up to
// parents and starts dragWindow for a press on a caption.
LRESULT send(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    BOOL answered = FALSE;
    const LRESULT r = sendMessage(window, message, wParam, lParam, SMTO_NORMAL, INFINITE, &answered);
    takeError();
    return r;
}

void post(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    postMessage(window, message, wParam, lParam);
    takeError();
}

// A stale handle reads as style 0, so enabled answers true for it and a WS_CHILD test false. The
// cast drops the sign extension that getWindowLong adds to a style with its top bit set, such as
// WS_POPUP.
DWORD styleOf(HWND window) {
    const LONG_PTR v = getWindowLong(window, GWL_STYLE);
    takeError();
    return static_cast<DWORD>(v);
}

DWORD exStyleOf(HWND window) {
    const LONG_PTR v = getWindowLong(window, GWL_EXSTYLE);
    takeError();
    return static_cast<DWORD>(v);
}

void setStyle(HWND window, DWORD style) {
    // The cast through LONG gives the sign-extended form that getWindowLong returns. A change of
    // WS_VISIBLE or WS_CHILD makes setWindowLong bring the surfaces up to date as well.
    setWindowLong(window, GWL_STYLE, static_cast<LONG_PTR>(static_cast<LONG>(style)));
    takeError();
}

int idOf(HWND window) {
    const LONG_PTR v = getWindowLong(window, GWLP_ID);
    takeError();
    return static_cast<int>(v);
}

// Reads the record instead of calling getParent, which answers null for an owned window that has
// neither WS_CHILD nor WS_POPUP.
HWND parentOf(HWND window) {
    std::shared_lock<std::shared_mutex> g(windowsLock());
    const Window* w = lookupLocked(window);
    return w ? w->parent : nullptr;
}

// The handle is copied out under the lock because the pointer from topLevelLocked may not outlive
// it.
HWND topLevelOf(HWND window) {
    std::shared_lock<std::shared_mutex> g(windowsLock());
    Window* w = topLevelLocked(lookupLocked(window));
    return w ? w->handle : nullptr;
}

// Climbs from window towards the top and stops at the first window without WS_CHILD, so an owner
// does not count as an ancestor and a window is not its own descendant. For a button in a panel in
// a dialog, the first step compares the panel and the second the dialog.
bool isDescendant(HWND ancestor, HWND window) {
    std::shared_lock<std::shared_mutex> g(windowsLock());
    const Window* w = lookupLocked(window);
    for (int depth = 0; w && depth < 1000; ++depth) {
        if (!isChild(*w)) return false;
        if (w->parent == ancestor) return true;
        w = lookupLocked(w->parent);
    }
    return false;
}

RECT clientOf(HWND window) {
    RECT r{0, 0, 0, 0};
    getClientRect(window, &r);
    takeError();
    return r;
}

RECT screenRectOf(HWND window) {
    RECT r{0, 0, 0, 0};
    getWindowRect(window, &r);
    takeError();
    return r;
}

std::string textOf(HWND window) {
    std::shared_lock<std::shared_mutex> g(windowsLock());
    const Window* w = lookupLocked(window);
    return w ? w->title : std::string();
}

// Returns handles, not records, so the caller can send messages while going through them; a window
// in the list may be gone by the time its turn comes.
std::vector<HWND> childrenOf(HWND window) {
    std::vector<HWND> out;
    std::shared_lock<std::shared_mutex> g(windowsLock());
    for (const Window* c : childrenLocked(window)) out.push_back(c->handle);
    return out;
}

bool enabled(HWND window) { return (styleOf(window) & WS_DISABLED) == 0; }
bool visible(HWND window) { return isWindowVisible(window) != FALSE; }

void notifyParent(HWND control, WORD code) {
    const HWND parent = parentOf(control);
    if (!parent) return;
    // The id fills the low word and the code the high one: id 5 with code 2 gives 0x00020005.
    // Without the WORD cast an id of -1 would also fill the code's half.
    send(parent, WM_COMMAND, static_cast<WPARAM>(static_cast<WORD>(idOf(control))) | (static_cast<WPARAM>(code) << 16),
         reinterpret_cast<LPARAM>(control));
}

void invalidate(HWND window) {
    invalidateRect(window, nullptr, TRUE);
    takeError();
}

// The macros read each half as a signed 16-bit number, so 0xFFFF becomes -1, as happens when a
// captured pointer is left of or above the window.
POINT pointOf(LPARAM lParam) { return POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}; }

// The right and bottom edges are outside: a rectangle from 0 to 10 holds 9 but not 10, so
// neighbours that share an edge never both claim a point.
bool contains(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

HFONT fontOf(const ControlState* state) {
    if (state && state->font) return state->font;
    return static_cast<HFONT>(getStockObject(DEFAULT_GUI_FONT));
}

// WM_GETFONT reports null while the default font is in use; only fontOf puts the stock font in its
// place. WM_SETFONT stores the handle alone, so the font must live as long as the control uses it.
bool fontMessage(HWND window, ControlState* state, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    if (message == WM_GETFONT) {
        *result = reinterpret_cast<LRESULT>(state ? state->font : nullptr);
        return true;
    }
    if (message != WM_SETFONT) return false;
    if (state) state->font = reinterpret_cast<HFONT>(wParam);
    if (lParam) invalidate(window);
    *result = 0;
    return true;
}

// Only a DC that came from beginPaint may be handed to endPaint, so m_began stays false for
// WM_PRINTCLIENT and the destructor leaves the caller's DC alone.
Painting::Painting(HWND window, UINT message, WPARAM wParam) : m_window(window) {
    if (message == WM_PRINTCLIENT) {
        m_dc = reinterpret_cast<HDC>(wParam);
        return;
    }
    m_dc = beginPaint(window, &m_paint);
    m_began = true;
    takeError();
}

Painting::~Painting() {
    if (m_began) endPaint(m_window, &m_paint);
    takeError();
}

LRESULT defaultControlColours(UINT message, HDC dc) {
    setTextColor(dc, getSysColor(COLOR_WINDOWTEXT));
    const bool window = message == WM_CTLCOLOREDIT || message == WM_CTLCOLORLISTBOX;
    setBkColor(dc, getSysColor(window ? COLOR_WINDOW : COLOR_BTNFACE));
    takeError();
    return reinterpret_cast<LRESULT>(getSysColorBrush(window ? COLOR_WINDOW : COLOR_BTNFACE));
}

// The clip state must be copied before intersectClipRect changes it. Nested guards on one DC have
// to end in reverse order, which scopes give by themselves.
ClipGuard::ClipGuard(HDC dc, const RECT& r) : m_dc(dc) {
    {
        std::lock_guard lock(gdi::gdiLock());
        if (auto d = gdi::findDc(dc)) {
            m_clipped = d->clipped;
            m_region = d->clipRegion;
        }
    }
    intersectClipRect(dc, r.left, r.top, r.right, r.bottom);
    takeError();
}

ClipGuard::~ClipGuard() {
    std::lock_guard lock(gdi::gdiLock());
    // The DC may have been deleted in the meantime; then there is nothing to put back.
    if (auto d = gdi::findDc(m_dc)) {
        d->clipped = m_clipped;
        d->clipRegion = std::move(m_region);
    }
}

HBRUSH controlBrush(HWND control, HDC dc, UINT ctlColorMessage) {
    const HWND parent = parentOf(control);
    LRESULT r = 0;
    if (parent) r = send(parent, ctlColorMessage, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(control));
    // Covers both a control without a parent and a parent that answered 0. The returned brush
    // belongs to the parent or the system, so the control must not delete it.
    if (!r) r = defaultControlColours(ctlColorMessage, dc);
    return reinterpret_cast<HBRUSH>(r);
}

void fillColour(HDC dc, const RECT& r, COLORREF colour) {
    HBRUSH b = createSolidBrush(colour);
    fillRect(dc, &r, b);
    deleteObject(b);
    takeError();
}

void fillSystem(HDC dc, const RECT& r, int colourIndex) {
    // GDI takes a small number in place of a brush handle as a system colour index plus one; the
    // one keeps index 0 apart from a null brush.
    fillRect(dc, &r, reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(colourIndex + 1)));
    takeError();
}

// The bottom and right strips run the full length and the other two stop one pixel short, so the
// top-right and bottom-left corners take the bottomRight colour. In a 10 x 10 rectangle the top
// strip covers x 0 to 8 and the bottom strip x 0 to 9.
void frame(HDC dc, const RECT& r, COLORREF topLeft, COLORREF bottomRight) {
    if (r.right <= r.left || r.bottom <= r.top) return;
    fillColour(dc, RECT{r.left, r.top, r.right - 1, r.top + 1}, topLeft);
    fillColour(dc, RECT{r.left, r.top, r.left + 1, r.bottom - 1}, topLeft);
    fillColour(dc, RECT{r.left, r.bottom - 1, r.right, r.bottom}, bottomRight);
    fillColour(dc, RECT{r.right - 1, r.top, r.right, r.bottom}, bottomRight);
}

// There is no lower limit: a rectangle 1 pixel wide inset by 1 has its right edge left of its left
// one, which frame then ignores.
RECT inset(const RECT& r, int by) { return RECT{r.left + by, r.top + by, r.right - by, r.bottom - by}; }

void raisedEdge(HDC dc, const RECT& r) {
    frame(dc, r, getSysColor(COLOR_3DLIGHT), getSysColor(COLOR_3DDKSHADOW));
    frame(dc, inset(r, 1), getSysColor(COLOR_BTNHIGHLIGHT), getSysColor(COLOR_BTNSHADOW));
}

void sunkenEdge(HDC dc, const RECT& r) {
    frame(dc, r, getSysColor(COLOR_BTNSHADOW), getSysColor(COLOR_BTNHIGHLIGHT));
    frame(dc, inset(r, 1), getSysColor(COLOR_3DDKSHADOW), getSysColor(COLOR_3DLIGHT));
}

// Both rings have one colour all round, so unlike sunkenEdge this gives a flat dark outline
// without a lit side.
void pushedEdge(HDC dc, const RECT& r) {
    frame(dc, r, getSysColor(COLOR_3DDKSHADOW), getSysColor(COLOR_3DDKSHADOW));
    frame(dc, inset(r, 1), getSysColor(COLOR_BTNSHADOW), getSysColor(COLOR_BTNSHADOW));
}

// The inner ring swaps the two colours of the outer one, which makes the pair look like a groove.
void etchedFrame(HDC dc, const RECT& r) {
    frame(dc, r, getSysColor(COLOR_BTNSHADOW), getSysColor(COLOR_BTNHIGHLIGHT));
    frame(dc, inset(r, 1), getSysColor(COLOR_BTNHIGHLIGHT), getSysColor(COLOR_BTNSHADOW));
}

// Draws one strip per row, from the tip to the base. In a 16 x 16 rectangle size is 16 / 4 + 1 = 5
// and the centre is 8, so an up arrow has its tip at y 6 and its 9-pixel base at y 10.
void arrow(HDC dc, const RECT& r, Arrow direction, COLORREF colour) {
    const int w = r.right - r.left, h = r.bottom - r.top;
    const int size = std::max(1, std::min(w, h) / 4 + 1);  // rows of the triangle
    const int cx = r.left + w / 2, cy = r.top + h / 2;
    for (int i = 0; i < size; ++i) {
        const int half = i;  // the row i from the tip is 2i + 1 long
        switch (direction) {
            case Arrow::up: {
                const int y = cy - size / 2 + i;
                fillColour(dc, RECT{cx - half, y, cx + half + 1, y + 1}, colour);
                break;
            }
            case Arrow::down: {
                // Counts upwards from the tip at the bottom, which mirrors the up arrow about cy.
                const int y = cy + size / 2 - i;
                fillColour(dc, RECT{cx - half, y, cx + half + 1, y + 1}, colour);
                break;
            }
            case Arrow::left: {
                const int x = cx - size / 2 + i;
                fillColour(dc, RECT{x, cy - half, x + 1, cy + half + 1}, colour);
                break;
            }
            case Arrow::right: {
                const int x = cx + size / 2 - i;
                fillColour(dc, RECT{x, cy - half, x + 1, cy + half + 1}, colour);
                break;
            }
        }
    }
}

void disc(HDC dc, const RECT& r, COLORREF colour) {
    const int w = r.right - r.left, h = r.bottom - r.top;
    const double rx = w / 2.0, ry = h / 2.0;
    for (int y = 0; y < h; ++y) {
        // Measures at the middle of the pixel row, scaled so that -1 and 1 are the ellipse's top
        // and bottom. With a 4 x 4 rectangle row 0 gives -0.75, half is about 1.32, and the strip
        // runs from x 1 to 3; row 1 runs from 0 to 4. An empty height never gets here, so ry is
        // not zero.
        const double dy = (y + 0.5 - ry) / ry;
        if (dy * dy > 1) continue;
        const double half = rx * std::sqrt(1 - dy * dy);
        const int x0 = static_cast<int>(std::lround(rx - half)), x1 = static_cast<int>(std::lround(rx + half));
        if (x1 > x0) fillColour(dc, RECT{r.left + x0, r.top + y, r.left + x1, r.top + y + 1}, colour);
    }
}

HGDIOBJ select(HDC dc, HGDIOBJ object) {
    HGDIOBJ previous = selectObject(dc, object);
    takeError();
    return previous;
}

void text(HDC dc, const std::string& s, RECT r, UINT format, bool disabled) {
    // With an opaque background the second pass of embossed text would wipe out the highlight
    // under it.
    const int mode = setBkMode(dc, TRANSPARENT);
    if (disabled) {
        const COLORREF ink = setTextColor(dc, getSysColor(COLOR_BTNHIGHLIGHT));
        RECT shadow{r.left + 1, r.top + 1, r.right + 1, r.bottom + 1};
        drawTextA(dc, s.data(), static_cast<int>(s.size()), &shadow, format);
        setTextColor(dc, getSysColor(COLOR_GRAYTEXT));
        drawTextA(dc, s.data(), static_cast<int>(s.size()), &r, format);
        setTextColor(dc, ink);
    } else {
        drawTextA(dc, s.data(), static_cast<int>(s.size()), &r, format);
    }
    setBkMode(dc, mode);
    takeError();
}

void registerStateClass(const char* name, UINT style, WNDPROC procedure) {
    WNDCLASSEXA c{};
    c.cbSize = sizeof c;
    c.style = style;
    c.lpfnWndProc = procedure;
    // Without these extra bytes stateOf and attachState would fail with ERROR_INVALID_INDEX. The
    // class has no background brush, so the default WM_ERASEBKGND handling paints nothing for its
    // windows.
    c.cbWndExtra = kStateBytes;
    c.lpszClassName = name;
    registerClass(c);
    takeError();
}

void dragWindow(HWND window, POINT start) {
    const HWND top = topLevelOf(window);
    // Once the button is up no release would arrive to end the loop, so a late call does nothing.
    if (!top || !(getKeyState(VK_LBUTTON) & 0x8000)) return;
    const RECT at = screenRectOf(top);
    setCapture(top);
    takeError();
    bool done = false;
    auto place = [&](POINT p) {
        // Each position is worked out from the rectangle at the start, so rounding or skipped
        // moves cannot add up. With the window at 100, 50 and start at 110, 60, a pointer at 130,
        // 55 puts it at 120, 45.
        setWindowPos(top, nullptr, at.left + p.x - start.x, at.top + p.y - start.y, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        takeError();
    };
    // Losing the capture to another window ends the drag too, where the window then stands.
    runModalLoop([&] { return done || getCapture() != top; },
                 [&](MSG& m) {
                     switch (m.message) {
                         case WM_MOUSEMOVE: place(cursorPoint()); return true;
                         case WM_LBUTTONUP:
                             place(cursorPoint());
                             done = true;
                             return true;
                         case WM_KEYDOWN:
                             if (m.wParam == VK_ESCAPE) {  // the window goes back
                                 place(start);
                                 done = true;
                             }
                             return true;
                         case WM_LBUTTONDOWN:
                         case WM_RBUTTONDOWN:
                         case WM_CHAR:
                         case WM_KEYUP: return true;
                         default: return false;
                     }
                 });
    // If another window has taken the capture, it keeps it.
    if (getCapture() == top) releaseCapture();
    takeError();
}

// The return value tells whether the message is one of those handled here; *result is 0 unless a
// case sets it.
bool defWindowProcUi(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    *result = 0;
    switch (message) {
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC: *result = defaultControlColours(message, reinterpret_cast<HDC>(wParam)); return true;
        case WM_NCLBUTTONDOWN:
            if (wParam == HTCAPTION) dragWindow(window, pointOf(lParam));
            return true;
        case WM_RBUTTONUP: {
            POINT p = pointOf(lParam);
            // WM_RBUTTONUP carries client coordinates but WM_CONTEXTMENU screen ones. The WORD
            // casts keep negative positions whole: -5 travels as 0xFFFB and pointOf reads it as -5
            // again.
            clientToScreen(window, &p);
            takeError();
            send(window, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(window),
                 MAKELPARAM(static_cast<WORD>(p.x), static_cast<WORD>(p.y)));
            return true;
        }
        // A parent that leaves the message to its default handling passes it on in turn, so it
        // climbs until a procedure takes it or a window without WS_CHILD is reached. The style
        // test matters because parentOf would give a pop-up's owner.
        case WM_CONTEXTMENU:
        case WM_MOUSEWHEEL:
            // A child passes them on to its parent.
            if (styleOf(window) & WS_CHILD)
                if (const HWND parent = parentOf(window)) *result = send(parent, message, wParam, lParam);
            return true;
        case WM_SYSCOMMAND:
            // The low four bits of a system command are not part of it: 0xF063 still means
            // SC_CLOSE, 0xF060.
            switch (wParam & 0xFFF0) {
                // Sent as WM_CLOSE so that the window's procedure can refuse; the default handling
                // destroys the window.
                case SC_CLOSE: send(window, WM_CLOSE); break;
                case SC_MINIMIZE: showWindow(window, SW_MINIMIZE); break;
                case SC_MAXIMIZE: showWindow(window, SW_MAXIMIZE); break;
                case SC_RESTORE: showWindow(window, SW_RESTORE); break;
                default: break;
            }
            takeError();
            return true;
        default: return false;
    }
}

}  // namespace ztproc::ui
