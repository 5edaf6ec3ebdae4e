// The Win32 names of monitors, over the process-wide library; each moves
// the library's error into this module's last error.
#include "platform/graphics/win_monitor.h"

#include "platform/process_wide/graphics_api.h"

using ztproc::pass;

HMONITOR MonitorFromWindow(HWND window, DWORD flags) { return pass(ztproc::monitorFromWindow(window, flags)); }
HMONITOR MonitorFromPoint(POINT point, DWORD flags) { return pass(ztproc::monitorFromPoint(point, flags)); }
HMONITOR MonitorFromRect(const RECT* rect, DWORD flags) { return pass(ztproc::monitorFromRect(rect, flags)); }
// The caller fills in cbSize before the call. A MONITORINFOEXA arrives as its MONITORINFO base, so
// only cbSize (72 rather than 40) tells the library that szDevice follows.
BOOL GetMonitorInfoA(HMONITOR monitor, MONITORINFO* info) { return pass(ztproc::getMonitorInfo(monitor, info)); }
// The procedure runs inside the library's call, so pass moves the error only after the last
// callback has returned.
BOOL EnumDisplayMonitors(HDC dc, const RECT* clip, MONITORENUMPROC procedure, LPARAM data) {
    return pass(ztproc::enumDisplayMonitors(dc, clip, procedure, data));
}
BOOL EnumDisplaySettingsA(const char* deviceName, DWORD modeNumber, DEVMODEA* mode) {
    return pass(ztproc::enumDisplaySettings(deviceName, modeNumber, mode));
}
// An answer of 0 need not mean failure: SM_XVIRTUALSCREEN is 0 when the leftmost monitor starts at
// x = 0.
int GetSystemMetrics(int index) { return pass(ztproc::getSystemMetrics(index)); }

// c_str() hands over the text only up to its first zero byte.
bool zt_platform::setMonitorLayout(const std::string& layout) {
    return pass(ztproc::setMonitorLayout(layout.c_str())) != FALSE;
}
