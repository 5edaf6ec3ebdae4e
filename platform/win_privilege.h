// Access tokens and their privileges. The calling process has one token,
// shaped like an ordinary user's: it holds SeChangeNotifyPrivilege (enabled)
// and SeShutdownPrivilege, SeUndockPrivilege, SeIncreaseWorkingSetPrivilege
// and SeTimeZonePrivilege (disabled until enabled), and nothing else. Broad
// rights such as SeDebugPrivilege, SeTcbPrivilege or SeBackupPrivilege are
// never granted here: enabling one leaves it off and answers
// ERROR_NOT_ALL_ASSIGNED. The token's state is per module.
#pragma once

#include "platform/win_types.h"

inline constexpr DWORD TOKEN_QUERY = 0x0008;
inline constexpr DWORD TOKEN_ADJUST_PRIVILEGES = 0x0020;
inline constexpr DWORD TOKEN_ALL_ACCESS = 0x000F01FF;

inline constexpr DWORD SE_PRIVILEGE_ENABLED_BY_DEFAULT = 0x1;
inline constexpr DWORD SE_PRIVILEGE_ENABLED = 0x2;
inline constexpr DWORD SE_PRIVILEGE_REMOVED = 0x4;

// A privilege's number on this machine.
struct LUID {
    DWORD LowPart;
    LONG HighPart;
};

struct LUID_AND_ATTRIBUTES {
    LUID Luid;
    DWORD Attributes;
};

// PrivilegeCount entries follow one another from Privileges[0].
struct TOKEN_PRIVILEGES {
    DWORD PrivilegeCount;
    LUID_AND_ATTRIBUTES Privileges[1];
};

enum TOKEN_INFORMATION_CLASS { TokenPrivileges = 3 };

// Only the calling process (GetCurrentProcess or its id) has a token here;
// any other process handle is ERROR_INVALID_HANDLE. Close the token handle
// with CloseHandle (win_sync.h). Tokens cannot be waited on.
BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, HANDLE* token);

// The number of a privilege by its name (ASCII case ignored). Only the local
// system (null or empty systemName) can be asked, else ERROR_NOT_SUPPORTED;
// a name that is no privilege is ERROR_NO_SUCH_PRIVILEGE.
BOOL LookupPrivilegeValueA(const char* systemName, const char* name, LUID* luid);

// Enables, disables (attribute 0) or removes (SE_PRIVILEGE_REMOVED: for the
// rest of the module's life) the listed privileges, or disables all of them
// when disableAll is set. Needs TOKEN_ADJUST_PRIVILEGES (and TOKEN_QUERY when
// previousState is asked for), else ERROR_ACCESS_DENIED. As on the system it
// stands for, a call that could change only some of the listed privileges
// (the token does not hold the others) succeeds with the last error
// ERROR_NOT_ALL_ASSIGNED; a call that changed all of them sets the last
// error to ERROR_SUCCESS. previousState, when given, receives the earlier
// state of each privilege changed; a bufferLength too small for it is
// ERROR_INSUFFICIENT_BUFFER with *returnLength the size needed, and then
// nothing changes.
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, const TOKEN_PRIVILEGES* newState, DWORD bufferLength,
                           TOKEN_PRIVILEGES* previousState, DWORD* returnLength);

// TokenPrivileges only (else ERROR_INVALID_PARAMETER): every privilege the
// token holds with its attributes. Needs TOKEN_QUERY. A buffer too small is
// ERROR_INSUFFICIENT_BUFFER with *returnLength the size needed.
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS infoClass, void* info, DWORD length,
                         DWORD* returnLength);

namespace pf {

// For the layer's own checks (shutdown): whether the process token holds
// the named privilege enabled now.
bool isPrivilegeEnabled(const char* name);

}  // namespace pf
