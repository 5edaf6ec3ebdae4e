// The service control manager.
//
// The database, read only: the services of this machine are the service
// units of its service manager (systemd), found in the control-group tree
// (ZT_CGROUP_ROOT, else /sys/fs/cgroup: its "systemd" hierarchy when there
// is one, else "unified", else the root itself). Every directory
// "<name>.service" there is the service <name> (display name
// "<name>.service"), of type SERVICE_WIN32_OWN_PROCESS; it runs while its
// group holds a process, and its process is the one the service manager
// started: the group's process whose parent is outside the group (the lowest
// such id). A machine without a service manager has no services. Drivers
// are not listed. Handles are per module.
//
// Control (creating, deleting, starting, controlling, querying and
// configuring services, and a program running as one) goes to one of two
// back ends, chosen in one place (service_manager.cpp) by ZT_SERVICE_MANAGER:
// "systemd" (the default: units reached over the manager's D-Bus interface,
// service_systemd.cpp) or "simulated" (an in-process manager whose services
// follow a script, for tests: service_simulated.h). A machine whose service
// manager cannot be reached fails OpenSCManagerA with
// RPC_S_SERVER_UNAVAILABLE, never with success.
#pragma once

#include <cstddef>

#include "platform/win_types.h"

// A handle on the manager or on one service.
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
inline constexpr DWORD SERVICE_START_PENDING = 2;
inline constexpr DWORD SERVICE_STOP_PENDING = 3;
inline constexpr DWORD SERVICE_RUNNING = 4;
inline constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
inline constexpr DWORD SERVICE_PAUSE_PENDING = 6;
inline constexpr DWORD SERVICE_PAUSED = 7;

// Controls a service is sent, and which it accepts.
inline constexpr DWORD SERVICE_CONTROL_STOP = 1;
inline constexpr DWORD SERVICE_CONTROL_PAUSE = 2;
inline constexpr DWORD SERVICE_CONTROL_CONTINUE = 3;
inline constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
inline constexpr DWORD SERVICE_CONTROL_SHUTDOWN = 5;
inline constexpr DWORD SERVICE_ACCEPT_STOP = 1;
inline constexpr DWORD SERVICE_ACCEPT_PAUSE_CONTINUE = 2;
inline constexpr DWORD SERVICE_ACCEPT_SHUTDOWN = 4;

// Start types and error control.
inline constexpr DWORD SERVICE_BOOT_START = 0;
inline constexpr DWORD SERVICE_SYSTEM_START = 1;
inline constexpr DWORD SERVICE_AUTO_START = 2;
inline constexpr DWORD SERVICE_DEMAND_START = 3;
inline constexpr DWORD SERVICE_DISABLED = 4;
inline constexpr DWORD SERVICE_ERROR_IGNORE = 0;
inline constexpr DWORD SERVICE_ERROR_NORMAL = 1;

// Access rights of a service handle.
inline constexpr DWORD SERVICE_QUERY_CONFIG = 0x0001;
inline constexpr DWORD SERVICE_CHANGE_CONFIG = 0x0002;
inline constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
inline constexpr DWORD SERVICE_START = 0x0010;
inline constexpr DWORD SERVICE_STOP = 0x0020;
inline constexpr DWORD SERVICE_PAUSE_CONTINUE = 0x0040;
inline constexpr DWORD SERVICE_INTERROGATE = 0x0080;
inline constexpr DWORD SERVICE_USER_DEFINED_CONTROL = 0x0100;
inline constexpr DWORD DELETE_ACCESS = 0x00010000;
inline constexpr DWORD SERVICE_ALL_ACCESS = 0x000F01FF;

// Errors of the service manager.
inline constexpr DWORD ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
inline constexpr DWORD ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063;
inline constexpr DWORD ERROR_INVALID_SERVICE_CONTROL = 1052;
inline constexpr DWORD ERROR_SERVICE_ALREADY_RUNNING = 1056;
inline constexpr DWORD ERROR_SERVICE_DISABLED = 1058;
inline constexpr DWORD ERROR_SERVICE_DOES_NOT_EXIST = 1060;
inline constexpr DWORD ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;
inline constexpr DWORD ERROR_SERVICE_NOT_ACTIVE = 1062;
inline constexpr DWORD ERROR_SERVICE_MARKED_FOR_DELETE = 1072;
inline constexpr DWORD ERROR_SERVICE_EXISTS = 1073;
inline constexpr DWORD ERROR_INVALID_NAME = 123;
inline constexpr DWORD ERROR_SERVICE_UNAVAILABLE_MANAGER = 1722;  // RPC_S_SERVER_UNAVAILABLE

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

struct ServiceStatusObject;
using SERVICE_STATUS_HANDLE = ServiceStatusObject*;

struct SERVICE_STATUS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
};
static_assert(sizeof(SERVICE_STATUS) == 28, "the service status is seven words");

inline constexpr DWORD SC_ACTION_NONE = 0;
inline constexpr DWORD SC_ACTION_RESTART = 1;
inline constexpr DWORD SC_ACTION_REBOOT = 2;
inline constexpr DWORD SC_ACTION_RUN_COMMAND = 3;
inline constexpr DWORD INFINITE_RESET_PERIOD = 0xFFFFFFFF;

struct SC_ACTION {
    DWORD Type;
    DWORD Delay;  // milliseconds
};

// ChangeServiceConfig2A's two levels.
inline constexpr DWORD SERVICE_CONFIG_DESCRIPTION = 1;
inline constexpr DWORD SERVICE_CONFIG_FAILURE_ACTIONS = 2;
struct SERVICE_DESCRIPTIONA {
    char* lpDescription;
};
struct SERVICE_FAILURE_ACTIONSA {
    DWORD dwResetPeriod;  // seconds, INFINITE_RESET_PERIOD: never
    char* lpRebootMsg;
    char* lpCommand;
    DWORD cActions;
    SC_ACTION* lpsaActions;
};

// What QueryServiceConfigA fills: the record, then its strings behind it.
struct QUERY_SERVICE_CONFIGA {
    DWORD dwServiceType;
    DWORD dwStartType;
    DWORD dwErrorControl;
    char* lpBinaryPathName;
    char* lpLoadOrderGroup;
    DWORD dwTagId;
    char* lpDependencies;  // a list of names, each terminated, ending in an empty one
    char* lpServiceStartName;
    char* lpDisplayName;
};

// Opening a service that is not there: ERROR_SERVICE_DOES_NOT_EXIST. The
// service handle holds the rights asked for; a call needing another right
// answers ERROR_ACCESS_DENIED.
SC_HANDLE OpenServiceA(SC_HANDLE manager, const char* name, DWORD desiredAccess);
// The program path is the service's command line: a program path holding
// blanks must be quoted, or a program on the path's prefix could be run in
// its place. ERROR_SERVICE_EXISTS when the name is taken.
SC_HANDLE CreateServiceA(SC_HANDLE manager, const char* name, const char* displayName, DWORD desiredAccess,
                         DWORD serviceType, DWORD startType, DWORD errorControl, const char* binaryPathName,
                         const char* loadOrderGroup, DWORD* tagId, const char* dependencies,
                         const char* serviceStartName, const char* password);
BOOL DeleteService(SC_HANDLE service);
// ERROR_SERVICE_ALREADY_RUNNING when it runs.
BOOL StartServiceA(SC_HANDLE service, DWORD argc, const char** argv);
// Stop, pause, continue, interrogate, or a user-defined code 128 to 255; the
// status afterwards goes to *status.
BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status);
BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status);
BOOL ChangeServiceConfig2A(SC_HANDLE service, DWORD infoLevel, void* info);
// Too small a buffer: ERROR_INSUFFICIENT_BUFFER with *bytesNeeded set.
BOOL QueryServiceConfigA(SC_HANDLE service, QUERY_SERVICE_CONFIGA* config, DWORD bufSize, DWORD* bytesNeeded);

// ---- a program that is a service ----
using LPSERVICE_MAIN_FUNCTIONA = void (*)(DWORD argc, char** argv);
using LPHANDLER_FUNCTION = void (*)(DWORD control);
struct SERVICE_TABLE_ENTRYA {
    const char* lpServiceName;
    LPSERVICE_MAIN_FUNCTIONA lpServiceProc;
};
// Runs the first entry's service main on a thread of its own and answers
// once it reported SERVICE_STOPPED and returned. A program that the service
// manager did not start (under systemd: no NOTIFY_SOCKET) fails at once
// with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, as on a console.
BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* table);
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(const char* name, LPHANDLER_FUNCTION handler);
// Under systemd the state goes to the manager with sd_notify: READY=1 on
// SERVICE_RUNNING, STOPPING=1 on SERVICE_STOP_PENDING, and a STATUS= text
// for every state; stop requests arrive as SIGTERM and become
// SERVICE_CONTROL_STOP.
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS* status);
