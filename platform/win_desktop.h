// Window stations and desktops. There is one interactive window station,
// "WinSta0", with the desktops "Default", "Winlogon" and "Screen-saver"; it
// is every process's window station at start. A user is logged on while the
// login records (utmp: the file named by ZT_UTMP_FILE, else the system's)
// hold a user session whose process is alive, as `who` counts them. The
// input desktop is the one last made so with SwitchDesktop in this module;
// until then "Default" while a user is logged on and "Winlogon" (the logon
// screen) while none is. Handles are per module, each kind closed with its
// own call.
#pragma once

#include "platform/win_types.h"

struct WindowStationObject;
struct DesktopObject;
using HWINSTA = WindowStationObject*;
using HDESK = DesktopObject*;

inline constexpr DWORD MAXIMUM_ALLOWED = 0x02000000u;
inline constexpr DWORD DESKTOP_READOBJECTS = 0x0001;
inline constexpr DWORD DESKTOP_SWITCHDESKTOP = 0x0100;
inline constexpr DWORD WINSTA_ENUMDESKTOPS = 0x0001;
inline constexpr DWORD WINSTA_READATTRIBUTES = 0x0002;

// What GetUserObjectInformationA can tell.
inline constexpr int UOI_FLAGS = 1;
inline constexpr int UOI_NAME = 2;      // the object's name, zero-terminated
inline constexpr int UOI_TYPE = 3;      // "WindowStation" or "Desktop"
inline constexpr int UOI_USER_SID = 4;  // the logged-on user's SID; length 0 when none

// Not to be closed: the window station the process uses now (null when it
// has none).
HWINSTA GetProcessWindowStation();
BOOL SetProcessWindowStation(HWINSTA station);
// ERROR_FILE_NOT_FOUND for a window station that does not exist.
HWINSTA OpenWindowStationA(const char* name, BOOL inherit, DWORD desiredAccess);
// ERROR_BUSY for the process's own window station, as on the system.
BOOL CloseWindowStation(HWINSTA station);

// Desktops of the process's window station. ERROR_FILE_NOT_FOUND for a
// desktop that does not exist.
HDESK OpenDesktopA(const char* name, DWORD flags, BOOL inherit, DWORD desiredAccess);
HDESK OpenInputDesktop(DWORD flags, BOOL inherit, DWORD desiredAccess);
// Makes the desktop the input desktop; needs DESKTOP_SWITCHDESKTOP (or
// MAXIMUM_ALLOWED), else ERROR_ACCESS_DENIED.
BOOL SwitchDesktop(HDESK desktop);
BOOL CloseDesktop(HDESK desktop);

// object: a window station or desktop handle. *lengthNeeded receives the
// bytes the answer takes; a buffer too small is ERROR_INSUFFICIENT_BUFFER.
// UOI_FLAGS is answered with ERROR_NOT_SUPPORTED.
BOOL GetUserObjectInformationA(HANDLE object, int index, void* info, DWORD length, DWORD* lengthNeeded);
