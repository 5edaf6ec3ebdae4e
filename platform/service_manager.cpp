// Where the service control manager's back end is chosen.
#include <cstdlib>
#include <cstring>

#include "platform/service_backend_internal.h"

namespace zt_platform {

ServiceBackend& serviceBackend() {
    const char* chosen = std::getenv("ZT_SERVICE_MANAGER");
    if (chosen && std::strcmp(chosen, "simulated") == 0) return simulatedServiceBackend();
    return systemdServiceBackend();
}

}  // namespace zt_platform
