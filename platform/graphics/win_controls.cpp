// The Win32 names of the control classes' companions (colours, drawing,
// enabled and active windows, mouse tracking), over the process-wide
// library; each moves the library's error into this module's last error.
#include "platform/graphics/win_controls.h"

#include "platform/process_wide/ui_api.h"

using ztproc::pass;

DWORD GetSysColor(int index) { return ztproc::getSysColor(index); }
HBRUSH GetSysColorBrush(int index) { return pass(ztproc::getSysColorBrush(index)); }
BOOL DrawFocusRect(HDC dc, const RECT* rect) { return pass(ztproc::drawFocusRect(dc, rect)); }
int DrawTextA(HDC dc, const char* text, int count, RECT* rect, UINT format) {
    return pass(ztproc::drawTextA(dc, text, count, rect, format));
}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
    if (!init || init->dwSize != sizeof(INITCOMMONCONTROLSEX)) return FALSE;
    ztproc::registerControlClasses();
    return TRUE;
}
void InitCommonControls() { ztproc::registerControlClasses(); }

BOOL TrackMouseEvent(TRACKMOUSEEVENT* track) { return pass(ztproc::trackMouseEvent(track)); }

BOOL EnableWindow(HWND window, BOOL enable) { return pass(ztproc::enableWindow(window, enable)); }
BOOL IsWindowEnabled(HWND window) { return pass(ztproc::isWindowEnabled(window)); }
HWND GetActiveWindow() { return ztproc::getActiveWindow(); }
HWND SetActiveWindow(HWND window) { return pass(ztproc::setActiveWindow(window)); }
HWND WindowFromPoint(POINT point) { return ztproc::windowFromPoint(point); }
