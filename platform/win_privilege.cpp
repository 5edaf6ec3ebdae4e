// The process token: a fixed set of privileges held, each enabled or not,
// guarded by one lock. Token handles live in the kernel handle table so that
// CloseHandle releases them; each handle carries the access it was opened
// with.
#include "platform/win_privilege.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/kernel_object_internal.h"
#include "platform/win_error.h"
#include "platform/win_schedule.h"
#include "platform/win_thread.h"
#include "platform/case_blind.h"

namespace {

struct PrivilegeName {
    DWORD number;
    const char* name;
};

// Every privilege name the system knows, with its number.
constexpr PrivilegeName kPrivileges[] = {
    {2, "SeCreateTokenPrivilege"},
    {3, "SeAssignPrimaryTokenPrivilege"},
    {4, "SeLockMemoryPrivilege"},
    {5, "SeIncreaseQuotaPrivilege"},
    {6, "SeMachineAccountPrivilege"},
    {7, "SeTcbPrivilege"},
    {8, "SeSecurityPrivilege"},
    {9, "SeTakeOwnershipPrivilege"},
    {10, "SeLoadDriverPrivilege"},
    {11, "SeSystemProfilePrivilege"},
    {12, "SeSystemtimePrivilege"},
    {13, "SeProfileSingleProcessPrivilege"},
    {14, "SeIncreaseBasePriorityPrivilege"},
    {15, "SeCreatePagefilePrivilege"},
    {16, "SeCreatePermanentPrivilege"},
    {17, "SeBackupPrivilege"},
    {18, "SeRestorePrivilege"},
    {19, "SeShutdownPrivilege"},
    {20, "SeDebugPrivilege"},
    {21, "SeAuditPrivilege"},
    {22, "SeSystemEnvironmentPrivilege"},
    {23, "SeChangeNotifyPrivilege"},
    {24, "SeRemoteShutdownPrivilege"},
    {25, "SeUndockPrivilege"},
    {26, "SeSyncAgentPrivilege"},
    {27, "SeEnableDelegationPrivilege"},
    {28, "SeManageVolumePrivilege"},
    {29, "SeImpersonatePrivilege"},
    {30, "SeCreateGlobalPrivilege"},
    {31, "SeTrustedCredManAccessPrivilege"},
    {32, "SeRelabelPrivilege"},
    {33, "SeIncreaseWorkingSetPrivilege"},
    {34, "SeTimeZonePrivilege"},
    {35, "SeCreateSymbolicLinkPrivilege"},
};

// A privilege that is in the list with attributes 0 is held but off; one that was removed has no
// entry at all.
struct Held {
    DWORD number;
    DWORD attributes;
};

struct TokenState {
    std::mutex lock;
    // What an ordinary user's token holds, in number order.
    std::vector<Held> held = {
        {19, 0}, {23, SE_PRIVILEGE_ENABLED | SE_PRIVILEGE_ENABLED_BY_DEFAULT}, {25, 0}, {33, 0}, {34, 0},
    };
};

// Created on first use and never deleted, so it stays usable while other static objects are being
// destroyed. The language makes the first call thread-safe.
TokenState& token() {
    static TokenState* s = new TokenState;
    return *s;
}

// Carries only the access rights. The privileges are in token(), so a change made through one
// handle is seen through the others. It never reports itself signaled.
struct TokenHandle : pf::KernelObject {
    explicit TokenHandle(DWORD a) : KernelObject(pf::ObjectKind::Token), access(a) {}
    bool signaled(pf::SteadyClock::time_point) override { return false; }
    const DWORD access;
};

// The access of a token handle, or nothing (ERROR_INVALID_HANDLE).
bool accessOf(HANDLE handle, DWORD& access) {
    // This lock covers the handle lookup and is released on return, before the callers take the
    // token's own lock, so they do not hold both together.
    std::lock_guard<std::mutex> lock(pf::engineLock());
    auto t = pf::lookupKindLocked<TokenHandle>(handle, pf::ObjectKind::Token);
    if (!t) return false;
    access = t->access;
    return true;
}

// The caller must hold s.lock. The pointer leads into the vector and is good only until an entry
// is erased.
Held* findHeld(TokenState& s, DWORD number) {
    for (Held& h : s.held)
        if (h.number == number) return &h;
    return nullptr;
}

// TOKEN_PRIVILEGES already contains one entry, so only the further ones are added: five entries
// need room for four more. The test for zero stops count - 1 from wrapping; an empty list still
// takes the full structure.
DWORD listSize(std::size_t count) {
    return static_cast<DWORD>(sizeof(TOKEN_PRIVILEGES) + (count > 0 ? count - 1 : 0) * sizeof(LUID_AND_ATTRIBUTES));
}

}  // namespace

BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, HANDLE* tokenOut) {
    if (!tokenOut) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The process may be given as the current-process handle or as its id cast to a handle.
    if (process != GetCurrentProcess() && reinterpret_cast<std::uintptr_t>(process) != GetCurrentProcessId()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The requested access is stored as asked for; it is tested later, when the handle is used to
    // query or adjust.
    std::lock_guard<std::mutex> lock(pf::engineLock());
    *tokenOut = pf::insertHandleLocked(std::make_shared<TokenHandle>(desiredAccess));
    return TRUE;
}

// Consults the table of names, not the token, so success does not mean that the privilege is held.
BOOL LookupPrivilegeValueA(const char* systemName, const char* name, LUID* luid) {
    if (systemName && *systemName) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if (!name || !luid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    for (const PrivilegeName& p : kPrivileges)
        if (zt_platform::equalsNoCase(p.name, name)) {
            luid->LowPart = p.number;
            luid->HighPart = 0;
            return TRUE;
        }
    SetLastError(ERROR_NO_SUCH_PRIVILEGE);
    return FALSE;
}

// Works in stages under the token's lock: collect the changes, report the earlier state, then
// apply. The order matters, because the report reads attributes that the last stage overwrites.
BOOL AdjustTokenPrivileges(HANDLE handle, BOOL disableAll, const TOKEN_PRIVILEGES* newState, DWORD bufferLength,
                           TOKEN_PRIVILEGES* previousState, DWORD* returnLength) {
    DWORD access = 0;
    if (!accessOf(handle, access)) return FALSE;
    if (!(access & TOKEN_ADJUST_PRIVILEGES) || (previousState && !(access & TOKEN_QUERY))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (!disableAll && !newState) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    TokenState& s = token();
    std::lock_guard<std::mutex> lock(s.lock);

    // Work out every change first, so that a refused previous-state buffer
    // leaves the token as it was.
    struct Change {
        Held* held;
        DWORD attributes;  // SE_PRIVILEGE_REMOVED: take it out
    };
    // The entries point into s.held, so nothing may be added to or erased from that vector until
    // they have been used.
    std::vector<Change> changes;
    bool allAssigned = true;
    // newState is not read in this case. On a fresh token only number 23 is enabled, so its
    // attributes go from 3 to 1 and it is the single change.
    if (disableAll) {
        for (Held& h : s.held)
            if (h.attributes & SE_PRIVILEGE_ENABLED) changes.push_back({&h, h.attributes & ~SE_PRIVILEGE_ENABLED});
    } else {
        const LUID_AND_ATTRIBUTES* wanted = newState->Privileges;
        for (DWORD i = 0; i < newState->PrivilegeCount; ++i) {
            const LUID_AND_ATTRIBUTES& want = wanted[i];
            // The numbers given out have HighPart 0, so any other value cannot name a held
            // privilege.
            Held* h = want.Luid.HighPart == 0 ? findHeld(s, want.Luid.LowPart) : nullptr;
            if (!h) {
                allAssigned = false;
                continue;
            }
            // Removal wins when both bits are set. Enabling and disabling touch just the enabled
            // bit, so number 23 goes from 3 to 1 and back to 3, keeping its enabled-by-default
            // mark.
            DWORD attributes;
            if (want.Attributes & SE_PRIVILEGE_REMOVED)
                attributes = SE_PRIVILEGE_REMOVED;
            else if (want.Attributes & SE_PRIVILEGE_ENABLED)
                attributes = h->attributes | SE_PRIVILEGE_ENABLED;
            else
                attributes = h->attributes & ~SE_PRIVILEGE_ENABLED;
            // A request that matches the present state is no change and is not reported in
            // previousState, but it still counts as assigned.
            if (attributes != h->attributes) changes.push_back({h, attributes});
        }
    }
    if (previousState) {
        const DWORD need = listSize(changes.size());
        if (returnLength) *returnLength = need;
        if (bufferLength < need) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        // These are the attributes from before the call, so passing the list back as newState
        // undoes enabling and disabling. A removed privilege cannot be brought back that way.
        previousState->PrivilegeCount = static_cast<DWORD>(changes.size());
        LUID_AND_ATTRIBUTES* entries = previousState->Privileges;
        for (std::size_t i = 0; i < changes.size(); ++i)
            entries[i] = {{changes[i].held->number, 0}, changes[i].held->attributes};
    } else if (returnLength) {
        *returnLength = 0;
    }
    // Removals wait until the loop is done: erasing shifts the later entries, and the pointers in
    // the remaining changes would then lead to the wrong ones. Numbers stay valid where pointers
    // do not.
    std::vector<DWORD> removed;
    for (const Change& c : changes) {
        if (c.attributes == SE_PRIVILEGE_REMOVED)
            removed.push_back(c.held->number);
        else
            c.held->attributes = c.attributes;
    }
    // A number listed twice for removal is simply not found the second time. The break is needed
    // because erase invalidates the iterator.
    for (DWORD number : removed)
        for (auto it = s.held.begin(); it != s.held.end(); ++it)
            if (it->number == number) {
                s.held.erase(it);
                break;
            }
    // Set on success too, so a caller must read the last error to learn whether a listed privilege
    // was not held.
    SetLastError(allAssigned ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
    return TRUE;
}

BOOL GetTokenInformation(HANDLE handle, TOKEN_INFORMATION_CLASS infoClass, void* info, DWORD length,
                         DWORD* returnLength) {
    DWORD access = 0;
    if (!accessOf(handle, access)) return FALSE;
    if (!(access & TOKEN_QUERY)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Unlike in AdjustTokenPrivileges, returnLength is required here.
    if (infoClass != TokenPrivileges || !returnLength) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    TokenState& s = token();
    std::lock_guard<std::mutex> lock(s.lock);
    // The size is stored before the buffer is checked, so a caller can ask with a null buffer
    // first and then call again. The lock keeps the count and the entries in step within one call.
    const DWORD need = listSize(s.held.size());
    *returnLength = need;
    if (!info || length < need) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    auto* out = static_cast<TOKEN_PRIVILEGES*>(info);
    out->PrivilegeCount = static_cast<DWORD>(s.held.size());
    LUID_AND_ATTRIBUTES* entries = out->Privileges;
    for (std::size_t i = 0; i < s.held.size(); ++i) entries[i] = {{s.held[i].number, 0}, s.held[i].attributes};
    return TRUE;
}

// Reads the token directly, without a handle or an access check.
bool pf::isPrivilegeEnabled(const char* name) {
    LUID luid;
    // A failed name lookup sets the last error; putting the old value back keeps this check
    // invisible to the caller.
    const DWORD saved = GetLastError();
    const bool known = LookupPrivilegeValueA(nullptr, name, &luid) != 0;
    SetLastError(saved);
    if (!known) return false;
    TokenState& s = token();
    std::lock_guard<std::mutex> lock(s.lock);
    // An absent entry, never held or removed, counts as not enabled.
    const Held* h = findHeld(s, luid.LowPart);
    return h && (h->attributes & SE_PRIVILEGE_ENABLED);
}
