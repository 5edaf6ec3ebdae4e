// Input: the mouse capture, the keyboard focus, the pointer's place and
// confinement, and the virtual-key codes of the keyboard messages.
//
// Mouse messages go to the capture window when there is one, else to the
// deepest visible child under the pointer of the topmost visible top-level
// window there, with the point in that window's client coordinates (for
// WM_MOUSEWHEEL in screen coordinates, as on Windows) and MK_ flags in
// wParam. A second press of a button within 500 ms and 4 pixels of the
// first, on the same window of a class with CS_DBLCLKS, gives
// WM_xBUTTONDBLCLK instead of WM_xBUTTONDOWN. Keys and characters go to the
// focus window, else to the window holding the capture (a menu being
// tracked), else to the window the presenter got them for. Input is
// posted to the window's thread; the presenter (presenter.h) produces it, and
// tests produce it with zt_platform::injectMouse and injectKey.
#pragma once

#include <cstdint>

#include "platform/graphics/gdi_handles.h"

inline constexpr UINT WM_SETFOCUS = 0x0007;   // wParam: the window that lost the focus
inline constexpr UINT WM_KILLFOCUS = 0x0008;  // wParam: the window that gets it
inline constexpr UINT WM_KEYDOWN = 0x0100;    // wParam: VK_*; lParam: repeat 1, scan code in bits 16-23
inline constexpr UINT WM_KEYUP = 0x0101;      // lParam bits 30 and 31 set
inline constexpr UINT WM_CHAR = 0x0102;       // wParam: the character (UTF-16 code unit)
inline constexpr UINT WM_MOUSEMOVE = 0x0200;  // lParam: x, y (signed words); wParam: MK_*
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
inline constexpr UINT WM_MBUTTONDOWN = 0x0207;
inline constexpr UINT WM_MBUTTONUP = 0x0208;
inline constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
inline constexpr UINT WM_MOUSEWHEEL = 0x020A;      // wParam: MK_* low, the delta (multiples of 120) high
inline constexpr UINT WM_CAPTURECHANGED = 0x0215;  // to the window losing the capture
inline constexpr int WHEEL_DELTA = 120;

inline constexpr WPARAM MK_LBUTTON = 0x0001;
inline constexpr WPARAM MK_RBUTTON = 0x0002;
inline constexpr WPARAM MK_SHIFT = 0x0004;
inline constexpr WPARAM MK_CONTROL = 0x0008;
inline constexpr WPARAM MK_MBUTTON = 0x0010;

inline constexpr int GET_X_LPARAM(LPARAM l) { return static_cast<short>(LOWORD(static_cast<std::uintptr_t>(l))); }
inline constexpr int GET_Y_LPARAM(LPARAM l) { return static_cast<short>(HIWORD(static_cast<std::uintptr_t>(l))); }
inline constexpr short GET_WHEEL_DELTA_WPARAM(WPARAM w) { return static_cast<short>(HIWORD(w)); }

// Virtual-key codes; letters and digits are their upper-case ASCII codes.
inline constexpr UINT VK_LBUTTON = 0x01;
inline constexpr UINT VK_RBUTTON = 0x02;
inline constexpr UINT VK_CANCEL = 0x03;
inline constexpr UINT VK_MBUTTON = 0x04;
inline constexpr UINT VK_BACK = 0x08;
inline constexpr UINT VK_TAB = 0x09;
inline constexpr UINT VK_CLEAR = 0x0C;
inline constexpr UINT VK_RETURN = 0x0D;
inline constexpr UINT VK_SHIFT = 0x10;
inline constexpr UINT VK_CONTROL = 0x11;
inline constexpr UINT VK_MENU = 0x12;
inline constexpr UINT VK_PAUSE = 0x13;
inline constexpr UINT VK_CAPITAL = 0x14;
inline constexpr UINT VK_ESCAPE = 0x1B;
inline constexpr UINT VK_SPACE = 0x20;
inline constexpr UINT VK_PRIOR = 0x21;
inline constexpr UINT VK_NEXT = 0x22;
inline constexpr UINT VK_END = 0x23;
inline constexpr UINT VK_HOME = 0x24;
inline constexpr UINT VK_LEFT = 0x25;
inline constexpr UINT VK_UP = 0x26;
inline constexpr UINT VK_RIGHT = 0x27;
inline constexpr UINT VK_DOWN = 0x28;
inline constexpr UINT VK_SNAPSHOT = 0x2C;
inline constexpr UINT VK_INSERT = 0x2D;
inline constexpr UINT VK_DELETE = 0x2E;
inline constexpr UINT VK_NUMPAD0 = 0x60;  // to VK_NUMPAD9 = 0x69
inline constexpr UINT VK_MULTIPLY = 0x6A;
inline constexpr UINT VK_ADD = 0x6B;
inline constexpr UINT VK_SEPARATOR = 0x6C;
inline constexpr UINT VK_SUBTRACT = 0x6D;
inline constexpr UINT VK_DECIMAL = 0x6E;
inline constexpr UINT VK_DIVIDE = 0x6F;
inline constexpr UINT VK_F1 = 0x70;  // to VK_F24 = 0x87
inline constexpr UINT VK_F2 = 0x71;
inline constexpr UINT VK_F3 = 0x72;
inline constexpr UINT VK_F4 = 0x73;
inline constexpr UINT VK_F5 = 0x74;
inline constexpr UINT VK_F6 = 0x75;
inline constexpr UINT VK_F7 = 0x76;
inline constexpr UINT VK_F8 = 0x77;
inline constexpr UINT VK_F9 = 0x78;
inline constexpr UINT VK_F10 = 0x79;
inline constexpr UINT VK_F11 = 0x7A;
inline constexpr UINT VK_F12 = 0x7B;
inline constexpr UINT VK_NUMLOCK = 0x90;
inline constexpr UINT VK_SCROLL = 0x91;
inline constexpr UINT VK_LSHIFT = 0xA0;
inline constexpr UINT VK_RSHIFT = 0xA1;
inline constexpr UINT VK_LCONTROL = 0xA2;
inline constexpr UINT VK_RCONTROL = 0xA3;
inline constexpr UINT VK_LMENU = 0xA4;
inline constexpr UINT VK_RMENU = 0xA5;

// The capture: every mouse message goes to it until released. SetCapture
// answers the previous capture window; the one losing it gets
// WM_CAPTURECHANGED. Process-wide here.
HWND SetCapture(HWND window);
BOOL ReleaseCapture();
HWND GetCapture();

// The focus: SetFocus answers the previous focus window (null with the
// error for an unknown window); the one losing it gets WM_KILLFOCUS, the new
// one WM_SETFOCUS (sent). Process-wide here. A destroyed focus window leaves
// no focus.
HWND SetFocus(HWND window);
HWND GetFocus();

// The pointer in screen coordinates, as the presenter last reported it
// (or SetCursorPos set it).
BOOL GetCursorPos(POINT* point);
BOOL SetCursorPos(int x, int y);
// Confines the pointer to a screen rectangle (null: free). Recorded
// (GetClipCursor); the sdl presenter confines the pointer to the window
// under it where SDL can (a grab), the headless one has no pointer.
BOOL ClipCursor(const RECT* rect);
BOOL GetClipCursor(RECT* rect);
// Whether a key or button is down now (high bit), by the input this layer
// saw; the low bit toggles with each press.
short GetKeyState(int virtualKey);
short GetAsyncKeyState(int virtualKey);

namespace zt_platform {

// What the presenter produces, for tests without a display. `message` is
// WM_MOUSEMOVE, a button's WM_xBUTTONDOWN or WM_xBUTTONUP, or WM_MOUSEWHEEL
// (wheelDelta in multiples of WHEEL_DELTA); the point is in screen
// coordinates; timeMs is the event's time for double clicks (0: the message
// clock now). Answers the window the message was posted to (null: none).
HWND injectMouse(UINT message, POINT screen, int wheelDelta = 0, DWORD timeMs = 0);
// A key going down or up: WM_KEYDOWN or WM_KEYUP to the focus window (else
// the capture's, else `fallback`). Answers the window it was posted to.
HWND injectKey(UINT virtualKey, bool down, UINT scanCode = 0, HWND fallback = nullptr);
// A character typed: WM_CHAR to the same window as a key.
HWND injectChar(char16_t character, HWND fallback = nullptr);

}  // namespace zt_platform
