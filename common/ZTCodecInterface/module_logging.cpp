#include "module_logging.h"

#include "JLog.h"
#include "jregistryw.h"

namespace zt_ci {

void startModuleLogging() noexcept {
    try {
        // Mode 1 keeps a mode configured before; the first time it gives the
        // outputs named under the key, and a console output when there are
        // none.
        JLog::init(JLOG_MODE_KEEP, kModuleLogRegistryPath, JREG_LOCAL_MACHINE);
    } catch (...) {
        // Logging that cannot be set up must not stop an instance.
    }
}

void stopModuleLogging() noexcept {
    try {
        JLog::shutdown();
    } catch (...) {
    }
}

}  // namespace zt_ci
