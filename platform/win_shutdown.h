// Shutting down, restarting and logging off. This layer never stops or
// restarts the machine and never ends a session: each accepted request is
// recorded (pf::recordedShutdownRequests) and left to whoever watches for
// it; the appliance's hardware watchdog restarts a board whose software
// stops answering. What the "system" does after accepting a request is a
// per-call response that a test or a host can choose: by default nothing
// follows, as nothing shuts down; a response can instead announce the
// shutdown (or a log-off) to the console control handlers (win_console.h),
// as the system does once it has begun, or refuse the request with an error.
// Shutdown and restart need SeShutdownPrivilege enabled in the process token
// (win_privilege.h), else ERROR_PRIVILEGE_NOT_HELD.
#pragma once

#include <string>
#include <vector>

#include "platform/win_types.h"

inline constexpr UINT EWX_LOGOFF = 0x00;
inline constexpr UINT EWX_SHUTDOWN = 0x01;
inline constexpr UINT EWX_REBOOT = 0x02;
inline constexpr UINT EWX_FORCE = 0x04;
inline constexpr UINT EWX_POWEROFF = 0x08;
inline constexpr UINT EWX_FORCEIFHUNG = 0x10;

// Parts of a shutdown reason code.
inline constexpr DWORD SHTDN_REASON_FLAG_PLANNED = 0x80000000u;
inline constexpr DWORD SHTDN_REASON_MAJOR_HARDWARE = 0x00010000u;
inline constexpr DWORD SHTDN_REASON_MAJOR_APPLICATION = 0x00040000u;
inline constexpr DWORD SHTDN_REASON_MINOR_INSTALLATION = 0x00000002u;
inline constexpr DWORD SHTDN_REASON_MINOR_UNSTABLE = 0x00000006u;

// flags: one of EWX_LOGOFF, EWX_SHUTDOWN, EWX_REBOOT, EWX_POWEROFF, with
// EWX_FORCE or EWX_FORCEIFHUNG; anything else is ERROR_INVALID_PARAMETER.
BOOL ExitWindowsEx(UINT flags, DWORD reason);

// Only the local machine (null or empty name), else ERROR_NOT_SUPPORTED.
BOOL InitiateSystemShutdownExA(const char* machineName, const char* message, DWORD timeoutSeconds, BOOL forceAppsClosed,
                               BOOL rebootAfterShutdown, DWORD reason);

namespace pf {

enum class ShutdownCall { ExitWindows, InitiateSystemShutdown };

struct ShutdownRequest {
    ShutdownCall call;
    UINT flags;  // ExitWindowsEx: as given; InitiateSystemShutdownEx: 0
    DWORD reason;
    DWORD timeoutSeconds;  // InitiateSystemShutdownEx only
    bool forceAppsClosed;  // InitiateSystemShutdownEx only
    bool reboot;           // InitiateSystemShutdownEx only
    std::string message;   // InitiateSystemShutdownEx only
    DWORD processId;       // the process that asked
};

// The requests accepted in this module, oldest first.
std::vector<ShutdownRequest> recordedShutdownRequests();
void clearRecordedShutdownRequests();

enum class ShutdownResponse {
    None,              // record only
    AnnounceShutdown,  // record, then deliver CTRL_SHUTDOWN_EVENT
    AnnounceLogoff,    // record, then deliver CTRL_LOGOFF_EVENT
    Refuse,            // record nothing, fail with the error given
};

// What follows an accepted request of this call; None for both at start.
// The announcement is delivered before the call returns.
void setShutdownResponse(ShutdownCall call, ShutdownResponse response, DWORD error = 0);

}  // namespace pf
