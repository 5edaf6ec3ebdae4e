// Internal to the platform layer: the graphics part of libztprocess.so's
// interface (painting, monitors, input), called by the layer's own wrappers
// (graphics/win_paint.cpp, win_monitor.cpp, win_input.cpp), which give the
// calls their Win32 names. Errors as in process_api.h: a failing call leaves
// its code for takeError().
#pragma once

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

}  // namespace ztproc
