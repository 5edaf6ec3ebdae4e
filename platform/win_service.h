// The service control manager's database, read only: the services of this
// machine are the service units of its service manager (systemd), found in
// the control-group tree (ZT_CGROUP_ROOT, else /sys/fs/cgroup: its "systemd"
// hierarchy when there is one, else "unified", else the root itself). Every
// directory "<name>.service" there is the service <name> (display name
// "<name>.service"), of type SERVICE_WIN32_OWN_PROCESS; it runs while its
// group holds a process, and its process is the one the service manager
// started: the group's process whose parent is outside the group (the lowest
// such id). A machine without a service manager has no services. Drivers
// are not listed. Handles are per module.
#pragma once

#include "platform/win_types.h"

struct ServiceManagerObject;
using SC_HANDLE = ServiceManagerObject*;

inline constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
inline constexpr DWORD SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
inline constexpr DWORD SC_MANAGER_ALL_ACCESS = 0x000F003F;

inline constexpr DWORD SERVICE_KERNEL_DRIVER = 0x01;
inline constexpr DWORD SERVICE_FILE_SYSTEM_DRIVER = 0x02;
inline constexpr DWORD SERVICE_DRIVER = 0x0B;
inline constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;
inline constexpr DWORD SERVICE_WIN32_SHARE_PROCESS = 0x20;
inline constexpr DWORD SERVICE_WIN32 = 0x30;

// Which states an enumeration lists.
inline constexpr DWORD SERVICE_ACTIVE = 1;
inline constexpr DWORD SERVICE_INACTIVE = 2;
inline constexpr DWORD SERVICE_STATE_ALL = 3;

// A service's current state.
inline constexpr DWORD SERVICE_STOPPED = 1;
inline constexpr DWORD SERVICE_RUNNING = 4;

enum SC_ENUM_TYPE { SC_ENUM_PROCESS_INFO = 0 };

struct SERVICE_STATUS_PROCESS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
    DWORD dwProcessId;  // 0 while stopped
    DWORD dwServiceFlags;
};
static_assert(sizeof(SERVICE_STATUS_PROCESS) == 36, "the service status is nine words");

// The names point into the same buffer, behind the records.
struct ENUM_SERVICE_STATUS_PROCESSA {
    char* lpServiceName;
    char* lpDisplayName;
    SERVICE_STATUS_PROCESS ServiceStatusProcess;
};

// Only the local machine (null or empty name, else ERROR_NOT_SUPPORTED) and
// its active database (null or "ServicesActive", else
// ERROR_DATABASE_DOES_NOT_EXIST).
SC_HANDLE OpenSCManagerA(const char* machineName, const char* databaseName, DWORD desiredAccess);
BOOL CloseServiceHandle(SC_HANDLE handle);

// Lists the services of the given types and states in name order, as many
// as fit in bufSize bytes from *resumeHandle (0: the first) on. TRUE when
// the list is complete (*resumeHandle is then 0); FALSE with ERROR_MORE_DATA
// when more remain: *resumeHandle tells where the next call goes on and
// *bytesNeeded what the rest takes. Needs SC_MANAGER_ENUMERATE_SERVICE, else
// ERROR_ACCESS_DENIED; infoLevel other than SC_ENUM_PROCESS_INFO is
// ERROR_INVALID_LEVEL. No service belongs to a load-order group, so a
// non-empty groupName lists none. The buffer must be aligned for the
// records (ERROR_INVALID_PARAMETER otherwise).
BOOL EnumServicesStatusExA(SC_HANDLE manager, SC_ENUM_TYPE infoLevel, DWORD serviceType, DWORD serviceState,
                           BYTE* services, DWORD bufSize, DWORD* bytesNeeded, DWORD* servicesReturned,
                           DWORD* resumeHandle, const char* groupName);
