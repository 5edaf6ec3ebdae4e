// The system's window classes, registered once per process as the layer
// loads, so that they can be superclassed before any window is made.
#include <mutex>

#include "platform/process_wide/ui_internal.h"

namespace ztproc {

void registerControlClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        registerDialogClass();
        registerButtonClass();
        registerStaticClass();
        registerEditClass();
        registerListBoxClass();
        registerTooltipClass();
        registerProgressClass();
        registerMenuClass();
        registerMessageBoxClasses();
    });
}

namespace {

[[maybe_unused]] const bool g_registered = (registerControlClasses(), true);

}  // namespace

}  // namespace ztproc
