// Device contexts: until GDI exists, no DC can be made.
#include "platform/graphics/surface_internal.h"

namespace ztproc {

HDC createWindowDc(HWND, BOOL) { return nullptr; }
int releaseWindowDc(HWND, HDC) { return 0; }
int fillRect(HDC, const RECT*, HBRUSH) { return 0; }

}  // namespace ztproc
