#include "module_logging.h"

#include "JLog.h"

namespace zt_ci {

void startModuleLogging() noexcept {
    try {
        // The service reads its configuration from kModuleLogRegistryPath
        // when it is not marked initialised: marking it so here makes the
        // module's next message load the registry configuration afresh,
        // also after an earlier stopModuleLogging.
        JLog::setInitialised(false);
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
