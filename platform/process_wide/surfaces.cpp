// Window surfaces: until windows carry pixels, no window has a surface.
#include "platform/graphics/surface_internal.h"

namespace ztproc {

BOOL lockWindowTarget(HWND, BOOL, DrawTarget*) { return FALSE; }
void unlockWindowTarget(HWND, BOOL) {}
void presentWindow(HWND) {}

}  // namespace ztproc
