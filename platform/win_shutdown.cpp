// Shutdown requests: checked, recorded, and answered as the chosen response
// says. Nothing here stops the machine.
#include "platform/win_shutdown.h"

#include <mutex>

#include "platform/win_console.h"
#include "platform/win_error.h"
#include "platform/win_privilege.h"
#include "platform/win_thread.h"

namespace {

// One configured answer to a call. The error is read just for Refuse, where 0 makes accept fall
// back to ERROR_ACCESS_DENIED.
struct Response {
    pf::ShutdownResponse response = pf::ShutdownResponse::None;
    DWORD error = 0;
};

// The lock guards both the list and the responses. There is one response slot per ShutdownCall,
// picked by indexOf.
struct ShutdownState {
    std::mutex lock;
    std::vector<pf::ShutdownRequest> requests;
    Response responses[2];
};

// Allocated on first use and not deleted, so a call during static destruction still finds a live
// mutex.
ShutdownState& state() {
    static ShutdownState* s = new ShutdownState;
    return *s;
}

// Whatever is not ExitWindows lands in slot 1, so a third ShutdownCall would need its own index
// and a larger responses array.
int indexOf(pf::ShutdownCall call) { return call == pf::ShutdownCall::ExitWindows ? 0 : 1; }

// Records the request unless the response refuses it; FALSE (last error
// set) on refusal. Then delivers the announcement, outside the lock.
BOOL accept(const pf::ShutdownRequest& request) {
    ShutdownState& s = state();
    Response r;
    {
        std::lock_guard<std::mutex> lock(s.lock);
        // Copied under the lock, so a response changed meanwhile affects later requests and not
        // this one.
        r = s.responses[indexOf(request.call)];
        if (r.response != pf::ShutdownResponse::Refuse) s.requests.push_back(request);
    }
    // The lock is free here because it is not recursive: a control handler that reads the recorded
    // requests would otherwise block on it.
    switch (r.response) {
        case pf::ShutdownResponse::Refuse: SetLastError(r.error ? r.error : ERROR_ACCESS_DENIED); return FALSE;
        case pf::ShutdownResponse::AnnounceShutdown: pf::dispatchConsoleCtrlEvent(CTRL_SHUTDOWN_EVENT); break;
        case pf::ShutdownResponse::AnnounceLogoff: pf::dispatchConsoleCtrlEvent(CTRL_LOGOFF_EVENT); break;
        case pf::ShutdownResponse::None: break;
    }
    return TRUE;
}

}  // namespace

BOOL ExitWindowsEx(UINT flags, DWORD reason) {
    // Drops the force modifiers before the comparison: EWX_REBOOT with EWX_FORCE is 0x06 and
    // leaves 0x02. EWX_LOGOFF is 0, so EWX_FORCE alone counts as a log-off.
    const UINT action = flags & ~(EWX_FORCE | EWX_FORCEIFHUNG);
    if ((action != EWX_LOGOFF && action != EWX_SHUTDOWN && action != EWX_REBOOT && action != EWX_POWEROFF &&
         action != (EWX_SHUTDOWN | EWX_POWEROFF)) ||
        ((flags & EWX_FORCE) && (flags & EWX_FORCEIFHUNG))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Log-off needs no privilege. Bad flags have already been rejected, so they win over a missing
    // privilege.
    if (action != EWX_LOGOFF && !pf::isPrivilegeEnabled("SeShutdownPrivilege")) {
        SetLastError(ERROR_PRIVILEGE_NOT_HELD);
        return FALSE;
    }
    return accept({pf::ShutdownCall::ExitWindows, flags, reason, 0, false, false, {}, GetCurrentProcessId()});
}

BOOL InitiateSystemShutdownExA(const char* machineName, const char* message, DWORD timeoutSeconds, BOOL forceAppsClosed,
                               BOOL rebootAfterShutdown, DWORD reason) {
    if (machineName && *machineName) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if (!pf::isPrivilegeEnabled("SeShutdownPrivilege")) {
        SetLastError(ERROR_PRIVILEGE_NOT_HELD);
        return FALSE;
    }
    // A null message becomes empty text, since a std::string must not be built from a null
    // pointer.
    return accept({pf::ShutdownCall::InitiateSystemShutdown, 0, reason, timeoutSeconds, forceAppsClosed != 0,
                   rebootAfterShutdown != 0, message ? message : "", GetCurrentProcessId()});
}

std::vector<pf::ShutdownRequest> pf::recordedShutdownRequests() {
    ShutdownState& s = state();
    std::lock_guard<std::mutex> lock(s.lock);
    // The copy is complete before the lock is released, so the caller can walk it freely.
    return s.requests;
}

void pf::clearRecordedShutdownRequests() {
    ShutdownState& s = state();
    std::lock_guard<std::mutex> lock(s.lock);
    s.requests.clear();
}

void pf::setShutdownResponse(ShutdownCall call, ShutdownResponse response, DWORD error) {
    ShutdownState& s = state();
    std::lock_guard<std::mutex> lock(s.lock);
    s.responses[indexOf(call)] = {response, error};
}
