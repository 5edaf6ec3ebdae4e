// Monitors: the layout, read once.
#include "platform/process_wide/graphics_internal.h"
#include "platform/process_wide/rect_list.h"

namespace ztproc {

RECT monitorRectFor(const RECT&) { return RECT{0, 0, 1920, 1080}; }

}  // namespace ztproc
