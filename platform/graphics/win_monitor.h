// Monitors: the layout of the screens, the monitor of a window or a point,
// their information and display settings, and the system metrics of the
// screen.
//
// The layout is read once per process, at the first call: from
// ZT_MONITORS, a comma-separated list of "WxH+X+Y[@card]" (for example
// "1920x1080+0+0,1280x1024+1920+0@Second card"); else, under the sdl
// presenter, from SDL's displays; else one 1920 x 1080 monitor at 0, 0.
// Monitors are named "\\.\DISPLAY1", "\\.\DISPLAY2", ... in the order given;
// the card (what EnumDisplaySettingsA reports as dmDeviceName) is
// "ZT Display Adapter" unless named, so unnamed monitors share one card.
// The primary monitor is the one holding the point 0, 0 (else the first).
// There is no taskbar: the work area is the whole monitor.
#pragma once

#include <string>

#include "platform/graphics/gdi_handles.h"

struct HMONITOR__;
using HMONITOR = HMONITOR__*;

inline constexpr DWORD MONITOR_DEFAULTTONULL = 0x00000000;
inline constexpr DWORD MONITOR_DEFAULTTOPRIMARY = 0x00000001;
inline constexpr DWORD MONITOR_DEFAULTTONEAREST = 0x00000002;
inline constexpr DWORD MONITORINFOF_PRIMARY = 0x00000001;
inline constexpr int CCHDEVICENAME = 32;
inline constexpr int CCHFORMNAME = 32;

struct MONITORINFO {
    DWORD cbSize;
    RECT rcMonitor;
    RECT rcWork;
    DWORD dwFlags;
};
static_assert(sizeof(MONITORINFO) == 40);

struct MONITORINFOEXA : MONITORINFO {
    char szDevice[CCHDEVICENAME];
};
static_assert(sizeof(MONITORINFOEXA) == 72);

// The monitor a window's rectangle overlaps most (a minimized window: the
// rectangle it is restored to); with no overlap, as the flag says: null,
// the primary monitor, or the nearest one. A window without area counts as
// its top-left point.
HMONITOR MonitorFromWindow(HWND window, DWORD flags);
HMONITOR MonitorFromPoint(POINT point, DWORD flags);
HMONITOR MonitorFromRect(const RECT* rect, DWORD flags);
// cbSize says which record: sizeof(MONITORINFO) or sizeof(MONITORINFOEXA)
// (then szDevice too); anything else is ERROR_INVALID_PARAMETER.
BOOL GetMonitorInfoA(HMONITOR monitor, MONITORINFO* info);

using MONITORENUMPROC = BOOL (*)(HMONITOR monitor, HDC dc, RECT* rect, LPARAM data);
// Calls the procedure for each monitor in order (those meeting `clip`, in
// screen coordinates, when given) until it answers FALSE. The DC is passed
// through as given (no DC clipping: a DC's monitors are all monitors).
BOOL EnumDisplayMonitors(HDC dc, const RECT* clip, MONITORENUMPROC procedure, LPARAM data);

struct POINTL {
    LONG x;
    LONG y;
};

// The display part of the record only is meaningful here.
struct DEVMODEA {
    char dmDeviceName[CCHDEVICENAME];
    WORD dmSpecVersion;
    WORD dmDriverVersion;
    WORD dmSize;
    WORD dmDriverExtra;
    DWORD dmFields;
    POINTL dmPosition;
    DWORD dmDisplayOrientation;
    DWORD dmDisplayFixedOutput;
    short dmColor;
    short dmDuplex;
    short dmYResolution;
    short dmTTOption;
    short dmCollate;
    char dmFormName[CCHFORMNAME];
    WORD dmLogPixels;
    DWORD dmBitsPerPel;
    DWORD dmPelsWidth;
    DWORD dmPelsHeight;
    DWORD dmDisplayFlags;
    DWORD dmDisplayFrequency;
    DWORD dmICMMethod;
    DWORD dmICMIntent;
    DWORD dmMediaType;
    DWORD dmDitherType;
    DWORD dmReserved1;
    DWORD dmReserved2;
    DWORD dmPanningWidth;
    DWORD dmPanningHeight;
};
static_assert(sizeof(DEVMODEA) == 156);

inline constexpr DWORD ENUM_CURRENT_SETTINGS = static_cast<DWORD>(-1);
inline constexpr DWORD ENUM_REGISTRY_SETTINGS = static_cast<DWORD>(-2);
inline constexpr DWORD DM_POSITION = 0x00000020;
inline constexpr DWORD DM_BITSPERPEL = 0x00040000;
inline constexpr DWORD DM_PELSWIDTH = 0x00080000;
inline constexpr DWORD DM_PELSHEIGHT = 0x00100000;
inline constexpr DWORD DM_DISPLAYFREQUENCY = 0x00400000;

// The settings of a monitor by device name (null: the primary one): mode
// ENUM_CURRENT_SETTINGS, ENUM_REGISTRY_SETTINGS or 0 give the one mode there
// is (the card's name, size, position, 32 bits, 60 Hz); any other mode
// number answers FALSE. An unknown name is ERROR_INVALID_PARAMETER.
BOOL EnumDisplaySettingsA(const char* deviceName, DWORD modeNumber, DEVMODEA* mode);

inline constexpr int SM_CXSCREEN = 0;  // the primary monitor
inline constexpr int SM_CYSCREEN = 1;
inline constexpr int SM_XVIRTUALSCREEN = 76;  // the rectangle bounding every monitor
inline constexpr int SM_YVIRTUALSCREEN = 77;
inline constexpr int SM_CXVIRTUALSCREEN = 78;
inline constexpr int SM_CYVIRTUALSCREEN = 79;
inline constexpr int SM_CMONITORS = 80;
// The metrics above; any other index answers 0.
int GetSystemMetrics(int index);

namespace zt_platform {

// Replaces the layout for the whole process, in ZT_MONITORS's form; false
// (the layout unchanged) when the text is not of that form. An empty text
// goes back to what the process would read by itself.
bool setMonitorLayout(const std::string& layout);

}  // namespace zt_platform
