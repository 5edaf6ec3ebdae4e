// The modal loop: the one place where a call runs the thread's messages
// before it returns (modal dialogs, message boxes, menus, window drags).
#include "platform/process_wide/state.h"
#include "platform/process_wide/ui_api.h"

namespace ztproc {

bool runModalLoop(const std::function<bool()>& ended, const std::function<bool(MSG&)>& filter) {
    for (;;) {
        if (ended()) return true;
        MSG m;
        const int r = getMessage(&m, nullptr, 0, 0);
        if (r < 0) {
            takeError();
            return false;
        }
        if (r == 0) {
            // The quit request ends every loop on its way out.
            postQuitMessage(static_cast<int>(m.wParam));
            return false;
        }
        if (filter && filter(m)) continue;
        dispatchMessage(&m);
        takeError();
    }
}

}  // namespace ztproc
