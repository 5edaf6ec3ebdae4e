// Internal to the log service: the pieces of its configuration that the
// service itself and the tests need to name.
#pragma once

#include <string>

namespace zt_utils {
namespace logconfig {

constexpr const char* kDefaultPath = "SOFTWARE\\Velarion\\Log";

// The fixed forwarding endpoints of the two roles.
constexpr int kForwardingPort = 16161;
constexpr int kForwardingBufferSize = 16400;
constexpr const char* kMasterInputName = "master-input";
constexpr const char* kSlaveOutputName = "slave-output";
constexpr const char* kConsoleName = "console";

// The log service's first-use hook: JLog::init with mode 1 and
// HKEY_LOCAL_MACHINE "SOFTWARE\Velarion\Log".
void configureOnFirstUse();

enum class OutputKind { None, Syslog, RotatingFile, Console, Telnet, InProcess };

// What a subkey gives, from its type (compared without regard to case), its
// "AllowMultiple" and the process-wide allow flag: a file output only with
// one of the two, a telnet output only with the flag, nothing for an empty
// or unknown type.
OutputKind outputKindFor(const std::string& type, bool allowMultiple, bool allowFlag);

// The mode a configuration applies when asked for mode: 1 keeps the
// current one (10 the first time); the master role excludes the slave role.
// bothRoles tells whether the slave role was dropped for that reason.
int effectiveMode(int requested, int current, bool* bothRoles);

}  // namespace logconfig
}  // namespace zt_utils
