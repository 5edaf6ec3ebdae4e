// Internal to the platform layer: the graphics part of libztprocess.so's
// interface (painting, monitors, input), called by the layer's own wrappers
// (graphics/win_paint.cpp, win_monitor.cpp, win_input.cpp), which give the
// calls their Win32 names. Errors as in process_api.h: a failing call leaves
// its code for takeError().
#pragma once

#include "platform/graphics/win_input.h"
#include "platform/graphics/win_monitor.h"
#include "platform/graphics/win_paint.h"
#include "platform/process_wide/process_api.h"

namespace ztproc {

ZTPROC_API HDC getDc(HWND window, BOOL wholeWindow);
ZTPROC_API int releaseDc(HWND window, HDC dc);
ZTPROC_API HDC beginPaint(HWND window, PAINTSTRUCT* paint);
ZTPROC_API BOOL endPaint(HWND window, const PAINTSTRUCT* paint);
ZTPROC_API BOOL invalidateRect(HWND window, const RECT* rect, BOOL erase);
ZTPROC_API BOOL validateRect(HWND window, const RECT* rect);
ZTPROC_API BOOL getUpdateRect(HWND window, RECT* rect, BOOL erase);
ZTPROC_API BOOL updateWindow(HWND window);
ZTPROC_API BOOL redrawWindow(HWND window, const RECT* rect, HRGN region, UINT flags);

ZTPROC_API HMONITOR monitorFromWindow(HWND window, DWORD flags);
ZTPROC_API HMONITOR monitorFromPoint(POINT point, DWORD flags);
ZTPROC_API HMONITOR monitorFromRect(const RECT* rect, DWORD flags);
ZTPROC_API BOOL getMonitorInfo(HMONITOR monitor, MONITORINFO* info);
ZTPROC_API BOOL enumDisplayMonitors(HDC dc, const RECT* clip, MONITORENUMPROC procedure, LPARAM data);
ZTPROC_API BOOL enumDisplaySettings(const char* deviceName, DWORD modeNumber, DEVMODEA* mode);
ZTPROC_API int getSystemMetrics(int index);
ZTPROC_API HWND setCapture(HWND window);
ZTPROC_API BOOL releaseCapture();
ZTPROC_API HWND getCapture();
ZTPROC_API HWND setFocus(HWND window);
ZTPROC_API HWND getFocus();
ZTPROC_API BOOL getCursorPos(POINT* point);
ZTPROC_API BOOL setCursorPos(int x, int y);
ZTPROC_API BOOL clipCursor(const RECT* rect);
ZTPROC_API BOOL getClipCursor(RECT* rect);
ZTPROC_API short getKeyState(int virtualKey);
ZTPROC_API HWND injectMouse(UINT message, POINT screen, int wheelDelta, DWORD timeMs);
ZTPROC_API HWND injectKey(UINT virtualKey, bool down, UINT scanCode, HWND fallback);
ZTPROC_API HWND injectChar(char16_t character, HWND fallback);

// Null or empty: the layout is read again as at the start.
ZTPROC_API BOOL setMonitorLayout(const char* layout);

}  // namespace ztproc
