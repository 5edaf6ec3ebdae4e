// The Win32 names of input, over the process-wide library; each moves the
// library's error into this module's last error.
#include "platform/graphics/win_input.h"

#include "platform/process_wide/graphics_api.h"

using ztproc::pass;

// Forwards capture, focus, pointer and key-state calls to the process-wide library and keeps no
// input state here, so what one module sets another can read. Injected mouse, key and character
// events enter that same library. The getters of capture, focus and key state return its answer
// without going through pass, so they report no error of their own.
HWND SetCapture(HWND window) { return pass(ztproc::setCapture(window)); }
BOOL ReleaseCapture() { return pass(ztproc::releaseCapture()); }
HWND GetCapture() { return ztproc::getCapture(); }
HWND SetFocus(HWND window) { return pass(ztproc::setFocus(window)); }
HWND GetFocus() { return ztproc::getFocus(); }
BOOL GetCursorPos(POINT* point) { return pass(ztproc::getCursorPos(point)); }
BOOL SetCursorPos(int x, int y) { return pass(ztproc::setCursorPos(x, y)); }
BOOL ClipCursor(const RECT* rect) { return pass(ztproc::clipCursor(rect)); }
BOOL GetClipCursor(RECT* rect) { return pass(ztproc::getClipCursor(rect)); }
short GetKeyState(int virtualKey) { return ztproc::getKeyState(virtualKey); }
// Asks the same library function as GetKeyState, so the two agree here, whereas Windows ties
// GetKeyState to the messages the thread has retrieved.
short GetAsyncKeyState(int virtualKey) { return ztproc::getKeyState(virtualKey); }

namespace zt_platform {

HWND injectMouse(UINT message, POINT screen, int wheelDelta, DWORD timeMs) {
    return pass(ztproc::injectMouse(message, screen, wheelDelta, timeMs));
}
HWND injectKey(UINT virtualKey, bool down, UINT scanCode, HWND fallback) {
    return pass(ztproc::injectKey(virtualKey, down, scanCode, fallback));
}
HWND injectChar(char16_t character, HWND fallback) { return pass(ztproc::injectChar(character, fallback)); }

}  // namespace zt_platform
