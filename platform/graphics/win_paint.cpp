// The Win32 names of painting, over the process-wide library; each moves
// the library's error into this module's last error.
#include "platform/graphics/win_paint.h"

#include "platform/process_wide/graphics_api.h"

using ztproc::pass;

// FALSE asks the library for a client DC, TRUE (GetWindowDC) for a window DC; both go back through
// ReleaseDC.
HDC GetDC(HWND window) { return pass(ztproc::getDc(window, FALSE)); }
HDC GetWindowDC(HWND window) { return pass(ztproc::getDc(window, TRUE)); }
int ReleaseDC(HWND window, HDC dc) { return pass(ztproc::releaseDc(window, dc)); }
// Keep the filled record unchanged until EndPaint, which is given no DC of its own and has only
// the window and this record to go by.
HDC BeginPaint(HWND window, PAINTSTRUCT* paint) { return pass(ztproc::beginPaint(window, paint)); }
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint) { return pass(ztproc::endPaint(window, paint)); }
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase) {
    return pass(ztproc::invalidateRect(window, rect, erase));
}
BOOL ValidateRect(HWND window, const RECT* rect) { return pass(ztproc::validateRect(window, rect)); }
BOOL GetUpdateRect(HWND window, RECT* rect, BOOL erase) { return pass(ztproc::getUpdateRect(window, rect, erase)); }
// The window's WM_PAINT handler runs inside this call, so pass moves the error only once the
// handler has returned.
BOOL UpdateWindow(HWND window) { return pass(ztproc::updateWindow(window)); }
BOOL RedrawWindow(HWND window, const RECT* rect, HRGN region, UINT flags) {
    // The region is forwarded unchecked, since refusing one is left to the library.
    return pass(ztproc::redrawWindow(window, rect, region, flags));
}
