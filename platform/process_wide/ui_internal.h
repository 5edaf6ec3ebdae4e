// Internal to libztprocess.so: what the dialog manager, the menus and the
// control classes share: short forms of the window calls they make all the
// time, the per-window state of a control, and the drawing of edges, frames
// and glyphs in the classic look. Nothing here is exported.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/process_wide/gdi_api.h"
#include "platform/process_wide/graphics_api.h"
#include "platform/process_wide/ui_api.h"

namespace ztproc::ui {

// --- windows ---
// SendMessageA without a limit; errors are dropped (a control's messages
// to a window that went away answer 0).
LRESULT send(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
void post(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
DWORD styleOf(HWND window);
DWORD exStyleOf(HWND window);
void setStyle(HWND window, DWORD style);
int idOf(HWND window);
// A child's parent, a pop-up's owner.
HWND parentOf(HWND window);
HWND topLevelOf(HWND window);
bool isDescendant(HWND ancestor, HWND window);
RECT clientOf(HWND window);
RECT screenRectOf(HWND window);
std::string textOf(HWND window);
// The window's children in z-order, lowest (earliest made) first.
std::vector<HWND> childrenOf(HWND window);
bool enabled(HWND window);
bool visible(HWND window);
// WM_COMMAND (id, code) from a control to its parent, sent.
void notifyParent(HWND control, WORD code);
void invalidate(HWND window);
// POINT from a mouse message's lParam.
POINT pointOf(LPARAM lParam);
bool contains(const RECT& r, POINT p);

// --- per-window state ---
// A control keeps a pointer to its state in the first word of its window
// data (the class's cbWndExtra is kStateBytes); made at WM_NCCREATE,
// deleted at WM_NCDESTROY.
inline constexpr int kStateBytes = static_cast<int>(sizeof(LONG_PTR));
// Registers a class of the layer whose windows keep such a state.
void registerStateClass(const char* name, UINT style, WNDPROC procedure);
template <class T>
T* stateOf(HWND window) {
    return reinterpret_cast<T*>(getWindowLong(window, 0));
}
template <class T>
void attachState(HWND window, T* state) {
    setWindowLong(window, 0, reinterpret_cast<LONG_PTR>(state));
}
template <class T>
void dropState(HWND window) {
    delete stateOf<T>(window);
    setWindowLong(window, 0, 0);
    takeError();
}

// What every control keeps: its font (WM_SETFONT; null: DEFAULT_GUI_FONT).
struct ControlState {
    virtual ~ControlState() = default;
    HFONT font = nullptr;
};
HFONT fontOf(const ControlState* state);
// WM_SETFONT and WM_GETFONT for a control; false for other messages.
bool fontMessage(HWND window, ControlState* state, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

// A paint of a control: BeginPaint's DC for WM_PAINT, the DC given with
// WM_PRINTCLIENT (the caller's: painters restore what they select).
class Painting {
public:
    Painting(HWND window, UINT message, WPARAM wParam);
    ~Painting();
    Painting(const Painting&) = delete;
    Painting& operator=(const Painting&) = delete;
    HDC dc() const { return m_dc; }

private:
    HWND m_window;
    HDC m_dc = nullptr;
    bool m_began = false;
    PAINTSTRUCT m_paint{};
};

// Narrows a DC's clipping to a rectangle (DC coordinates) for as long as
// it lives, then puts back what the DC had.
class ClipGuard {
public:
    ClipGuard(HDC dc, const RECT& r);
    ~ClipGuard();
    ClipGuard(const ClipGuard&) = delete;
    ClipGuard& operator=(const ClipGuard&) = delete;

private:
    HDC m_dc;
    bool m_clipped = false;
    std::vector<RECT> m_region;
};

// The brush a control paints its background with: the parent's answer to
// WM_CTLCOLOR* (which may also set the DC's colours), else the default
// handling's.
HBRUSH controlBrush(HWND control, HDC dc, UINT ctlColorMessage);
// DefWindowProcA's WM_CTLCOLOR*: window colours for edit and list
// controls, the button face for the rest; text in the window text colour.
LRESULT defaultControlColours(UINT message, HDC dc);

// --- drawing ---
void fillColour(HDC dc, const RECT& r, COLORREF colour);
void fillSystem(HDC dc, const RECT& r, int colourIndex);
// A one-pixel frame: the top and left edges in one colour, the others in
// another.
void frame(HDC dc, const RECT& r, COLORREF topLeft, COLORREF bottomRight);
// The classic two-pixel edges: raised (buttons), sunken (client edges,
// pushed buttons) and etched (group boxes).
void raisedEdge(HDC dc, const RECT& r);
void sunkenEdge(HDC dc, const RECT& r);
void pushedEdge(HDC dc, const RECT& r);
void etchedFrame(HDC dc, const RECT& r);
RECT inset(const RECT& r, int by);
// A filled triangle pointing left, right, up or down, centred in r.
enum class Arrow { left, right, up, down };
void arrow(HDC dc, const RECT& r, Arrow direction, COLORREF colour);
// A disc of a colour inside r (the message boxes' icons).
void disc(HDC dc, const RECT& r, COLORREF colour);
// Text with the DC's attributes through DrawTextA; a disabled control's
// text is embossed (highlight, then the grey text colour over it).
void text(HDC dc, const std::string& s, RECT r, UINT format, bool disabled = false);
HGDIOBJ select(HDC dc, HGDIOBJ object);

// --- window drags (the caption of a dialog, WM_NCLBUTTONDOWN HTCAPTION) ---
// Moves the top-level window of `window` with the pointer from `start` (a
// screen point) until the left button is released, in the modal loop.
void dragWindow(HWND window, POINT start);

// --- dialogs (dialogs.cpp) ---
// Sizes a top-level dialog to hold a content area of w x h pixels inside
// its caption and frame, and centres it again where it was placed.
void resizeDialogContent(HWND dialog, int w, int h);
// Where a dialog's content area begins in its client area (below the
// caption, inside the frame that the layer draws there).
POINT dialogContentOrigin(HWND dialog);

// --- the UI part of DefWindowProcA (windows.cpp's default case) ---
bool defWindowProcUi(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

}  // namespace ztproc::ui

namespace ztproc {

// The classes of the layer, each registered by its own source, all of them
// once by registerControlClasses (controls.cpp).
void registerDialogClass();
void registerButtonClass();
void registerStaticClass();
void registerEditClass();
void registerListBoxClass();
void registerTooltipClass();
void registerProgressClass();
void registerMenuClass();
void registerMessageBoxClasses();

}  // namespace ztproc
