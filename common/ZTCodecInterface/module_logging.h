// The module's own logging, as the plug-in bases set it up: the first
// plug-in instance of a module starts it, the last one stops it. The utility
// library is linked into every module with hidden visibility, so the log
// service reached here is this module's alone: stopping it leaves the
// logging of the host and of every other module untouched.
//
// Both are called under the module's instance lock (ZTCommonGeneric) and
// never throw.
#pragma once

namespace zt_ci {

// The registry key the module's log configuration is read from (under
// HKEY_LOCAL_MACHINE).
inline constexpr const char* kModuleLogRegistryPath = "SOFTWARE\\Velarion\\Log";

// Configures the module's log service from the registry.
void startModuleLogging() noexcept;

// Removes every log input and output of the module.
void stopModuleLogging() noexcept;

}  // namespace zt_ci
