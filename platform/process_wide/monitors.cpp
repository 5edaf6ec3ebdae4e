// Monitors: the layout (read once, or set by a test), the monitor of a
// rectangle, a window or a point, their information, display settings and
// the screen's system metrics.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/graphics/presenter.h"
#include "platform/process_wide/graphics_api.h"
#include "platform/process_wide/graphics_internal.h"
#include "platform/process_wide/rect_list.h"
#include "platform/process_wide/window_tree.h"

namespace ztproc {
namespace {

// Stands in when a layout item has no "@card", and for monitors reported by the presenter.
constexpr const char* kDefaultCard = "ZT Display Adapter";
// Handles are small numbers from here, the index after it; a layout set
// anew keeps handles of the same index good.
constexpr std::uintptr_t kHandleBase = 0x4D0000;

// Right and bottom lie one past the last pixel, and positions may be negative. card is reported by
// enumDisplaySettings, device by getMonitorInfo.
struct Monitor {
    RECT rect;
    std::string card;
    std::string device;  // "\\.\DISPLAYn"
};

// Allocated once and never freed, so the lock and the layout outlive static destruction and can
// still be used while the process exits.
std::mutex& layoutLock() {
    static auto* m = new std::mutex;
    return *m;
}
// The caller must hold layoutLock(), which also guards g_layoutRead.
std::vector<Monitor>& layoutLocked() {
    static auto* v = new std::vector<Monitor>;
    return *v;
}
bool g_layoutRead = false;

// "WxH+X+Y[@card]" items, comma-separated; X and Y may be negative.
bool parseLayout(const std::string& text, std::vector<Monitor>* out) {
    // Collected here first, so a bad item anywhere leaves *out untouched.
    // "1920x1080+0+0,1280x1024-1280+0" gives a second monitor from x = -1280 to 0 and y = 0 to
    // 1024, named DISPLAY2.
    std::vector<Monitor> monitors;
    std::size_t at = 0;
    // at may equal the size: a trailing comma then yields an empty last item, which is refused.
    // Without one, at ends up one past the size and the loop stops.
    while (at <= text.size()) {
        std::size_t end = text.find(',', at);
        if (end == std::string::npos) end = text.size();
        std::string item = text.substr(at, end - at);
        std::string card = kDefaultCard;
        const std::size_t sign = item.find('@');
        if (sign != std::string::npos) {
            card = item.substr(sign + 1);
            item.resize(sign);
            // The name has to fit a device name field together with its terminating zero.
            if (card.empty() || card.size() >= CCHDEVICENAME) return false;
        }
        long w = 0, h = 0, x = 0, y = 0;
        char sx = 0, sy = 0;
        int used = 0;
        // %n is not counted in the 6, and comparing used with the length refuses trailing text.
        // The sign is read as a character of its own, so "+-5" fails on x < 0. The bounds keep x +
        // w at 1065536 or less, well inside a LONG.
        if (std::sscanf(item.c_str(), "%ldx%ld%c%ld%c%ld%n", &w, &h, &sx, &x, &sy, &y, &used) != 6 ||
            used != static_cast<int>(item.size()) || (sx != '+' && sx != '-') || (sy != '+' && sy != '-') || w <= 0 ||
            h <= 0 || w > 65536 || h > 65536 || x < 0 || y < 0 || x > 1000000 || y > 1000000)
            return false;
        if (sx == '-') x = -x;
        if (sy == '-') y = -y;
        Monitor m;
        m.rect = RECT{static_cast<LONG>(x), static_cast<LONG>(y), static_cast<LONG>(x + w), static_cast<LONG>(y + h)};
        m.card = card;
        m.device = "\\\\.\\DISPLAY" + std::to_string(monitors.size() + 1);
        monitors.push_back(m);
        at = end + 1;
    }
    if (monitors.empty()) return false;
    *out = std::move(monitors);
    return true;
}

// Tries the environment, then the presenter's displays, then one fixed monitor. The result is
// never empty, and neither is a layout from parseLayout, which is why other functions may use
// monitors[0] unchecked.
std::vector<Monitor> readLayout() {
    std::vector<Monitor> monitors;
    if (const char* text = std::getenv("ZT_MONITORS"); text && *text) {
        if (parseLayout(text, &monitors)) return monitors;
        std::fprintf(stderr,
                     "monitors: ZT_MONITORS \"%s\" is not of the form WxH+X+Y[@card],...; one monitor instead\n", text);
    }
    std::vector<RECT> displays;
    if (presenter().displays(&displays) && !displays.empty()) {
        for (const RECT& r : displays)
            monitors.push_back(Monitor{r, kDefaultCard, "\\\\.\\DISPLAY" + std::to_string(monitors.size() + 1)});
        return monitors;
    }
    monitors.push_back(Monitor{RECT{0, 0, 1920, 1080}, kDefaultCard, "\\\\.\\DISPLAY1"});
    return monitors;
}

// A copy of the layout, read on first need.
std::vector<Monitor> layout() {
    {
        std::lock_guard<std::mutex> g(layoutLock());
        if (g_layoutRead) return layoutLocked();
    }
    // Read outside the lock: the presenter may start on the way.
    std::vector<Monitor> read = readLayout();
    std::lock_guard<std::mutex> g(layoutLock());
    // Another thread may have stored a layout, or setMonitorLayout set one, during the unlocked
    // read. What is already there is kept and this reading dropped.
    if (!g_layoutRead) {
        layoutLocked() = std::move(read);
        g_layoutRead = true;
    }
    return layoutLocked();
}

// The primary monitor is the first one that covers the point (0, 0). If none does, the first in
// the layout stands in.
std::size_t primaryOf(const std::vector<Monitor>& monitors) {
    for (std::size_t i = 0; i < monitors.size(); ++i)
        if (monitors[i].rect.left <= 0 && 0 < monitors[i].rect.right && monitors[i].rect.top <= 0 &&
            0 < monitors[i].rect.bottom)
            return i;
    return 0;
}

HMONITOR handleOf(std::size_t index) { return reinterpret_cast<HMONITOR>(kHandleBase + index); }

bool indexOf(HMONITOR h, const std::vector<Monitor>& monitors, std::size_t* index) {
    const auto v = reinterpret_cast<std::uintptr_t>(h);
    // The lower bound is tested first, because the unsigned subtraction would wrap for smaller
    // values. With two monitors 0x4D0001 is index 1, and 0x4D0002 is refused.
    if (v < kHandleBase || v - kHandleBase >= monitors.size()) return false;
    *index = v - kHandleBase;
    return true;
}

long long area(const RECT& r) {
    // The width is widened before the multiplication, so the product is computed in 64 bits.
    return emptyRect(r) ? 0 : static_cast<long long>(r.right - r.left) * (r.bottom - r.top);
}

// The squared distance between two rectangles (0 when they touch).
long long distance2(const RECT& a, const RECT& b) {
    // The gap counts from the last pixel of one to the first of the other, hence the + 1. With
    // a.right = 100, b.left = 150 gives 51, b.left = 100 gives 1, and b.left = 99, an overlap of
    // one column, gives 0.
    const long long dx = std::max<long long>(
        {0, static_cast<long long>(b.left) - a.right + 1, static_cast<long long>(a.left) - b.right + 1});
    const long long dy = std::max<long long>(
        {0, static_cast<long long>(b.top) - a.bottom + 1, static_cast<long long>(a.top) - b.bottom + 1});
    return dx * dx + dy * dy;
}

// The largest intersection, else by the flag.
HMONITOR fromRect(RECT r, DWORD flags) {
    const std::vector<Monitor> monitors = layout();
    // An empty rectangle has no area to intersect, so it becomes one pixel at its top left corner.
    if (emptyRect(r)) r = RECT{r.left, r.top, r.left + 1, r.top + 1};  // a point
    long long best = 0;
    std::size_t bestIndex = 0;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const long long a = area(intersect(monitors[i].rect, r));
        // Strictly greater, so with equal shares the monitor of lower index wins.
        if (a > best) {
            best = a;
            bestIndex = i;
        }
    }
    if (best > 0) return handleOf(bestIndex);
    if (flags == MONITOR_DEFAULTTOPRIMARY) return handleOf(primaryOf(monitors));
    if (flags == MONITOR_DEFAULTTONEAREST) {
        // -1 means nothing measured yet, as real distances are 0 or more.
        long long nearest = -1;
        for (std::size_t i = 0; i < monitors.size(); ++i) {
            const long long d = distance2(monitors[i].rect, r);
            if (nearest < 0 || d < nearest) {
                nearest = d;
                bestIndex = i;
            }
        }
        return handleOf(bestIndex);
    }
    // Reached for any other flag: off every monitor means no monitor, and no error is set.
    return nullptr;
}

}  // namespace

RECT monitorRectFor(const RECT& screen) {
    const std::vector<Monitor> monitors = layout();
    // fromRect reads the layout again by itself. If it was replaced in between, the handle may lie
    // outside this copy; indexOf then leaves 0 and the first monitor is used.
    std::size_t index = 0;
    indexOf(fromRect(screen, MONITOR_DEFAULTTONEAREST), monitors, &index);
    return monitors[index].rect;
}

HMONITOR monitorFromWindow(HWND window, DWORD flags) {
    if (failingNow("MonitorFromWindow")) return nullptr;
    RECT r{};
    {
        std::shared_lock<std::shared_mutex> g(windowsLock());
        Window* w = lookupLocked(window);
        if (!w) {
            setError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        // A minimised window is judged by the place it will go back to.
        r = w->iconic ? w->restored : screenRectLocked(*w);
    }
    // Called after the windows lock is released, since reading the layout for the first time may
    // start the presenter.
    return fromRect(r, flags);
}

HMONITOR monitorFromPoint(POINT point, DWORD flags) {
    if (failingNow("MonitorFromPoint")) return nullptr;
    return fromRect(RECT{point.x, point.y, point.x + 1, point.y + 1}, flags);
}

HMONITOR monitorFromRect(const RECT* rect, DWORD flags) {
    if (!rect) {
        setError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return fromRect(*rect, flags);
}

BOOL getMonitorInfo(HMONITOR monitor, MONITORINFO* info) {
    if (failingNow("GetMonitorInfoA")) return FALSE;
    const std::vector<Monitor> monitors = layout();
    std::size_t i = 0;
    if (!indexOf(monitor, monitors, &i)) {
        setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The caller must fill in cbSize beforehand; it alone tells whether the larger structure with
    // the device name was passed.
    if (!info || (info->cbSize != sizeof(MONITORINFO) && info->cbSize != sizeof(MONITORINFOEXA))) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    info->rcMonitor = monitors[i].rect;
    // No part of the screen is set aside, so the work area is the whole monitor.
    info->rcWork = monitors[i].rect;
    info->dwFlags = i == primaryOf(monitors) ? MONITORINFOF_PRIMARY : 0;
    if (info->cbSize == sizeof(MONITORINFOEXA)) {
        auto* ex = static_cast<MONITORINFOEXA*>(info);
        // Cleared first and copied one short of the field, so the name always ends in a zero.
        std::memset(ex->szDevice, 0, sizeof ex->szDevice);
        std::memcpy(ex->szDevice, monitors[i].device.c_str(),
                    std::min<std::size_t>(monitors[i].device.size(), CCHDEVICENAME - 1));
    }
    return TRUE;
}

BOOL enumDisplayMonitors(HDC dc, const RECT* clip, MONITORENUMPROC procedure, LPARAM data) {
    if (failingNow("EnumDisplayMonitors")) return FALSE;
    if (!procedure) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The loop runs over a copy with no lock held, so the procedure may call back into these
    // functions, even to change the layout.
    const std::vector<Monitor> monitors = layout();
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        RECT r = monitors[i].rect;
        if (clip) {
            // The procedure receives only the part inside clip, and monitors entirely outside it
            // are skipped.
            r = intersect(r, *clip);
            if (emptyRect(r)) continue;
        }
        // A zero from the procedure ends the enumeration early, but the result is still TRUE.
        if (!procedure(handleOf(i), dc, &r, data)) break;
    }
    return TRUE;
}

BOOL enumDisplaySettings(const char* deviceName, DWORD modeNumber, DEVMODEA* mode) {
    if (failingNow("EnumDisplaySettingsA")) return FALSE;
    const std::vector<Monitor> monitors = layout();
    // A null or empty device name means the primary monitor.
    std::size_t i = primaryOf(monitors);
    if (deviceName && *deviceName) {
        bool found = false;
        for (std::size_t k = 0; k < monitors.size() && !found; ++k)
            if (monitors[k].device == deviceName) {
                i = k;
                found = true;
            }
        if (!found) {
            setError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
    }
    if (!mode) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Each monitor has a single mode, so 0, current and registry settings all describe the same
    // one. A caller counting up from 0 gets one mode and is stopped at 1.
    if (modeNumber != ENUM_CURRENT_SETTINGS && modeNumber != ENUM_REGISTRY_SETTINGS && modeNumber != 0) {
        setError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    const WORD driverExtra = mode->dmDriverExtra;
    std::memset(mode, 0, sizeof *mode);
    // This field gets the card's name, not the "\\.\DISPLAYn" name the caller passed in.
    std::memcpy(mode->dmDeviceName, monitors[i].card.c_str(),
                std::min<std::size_t>(monitors[i].card.size(), CCHDEVICENAME - 1));
    mode->dmSpecVersion = 0x0401;
    mode->dmSize = sizeof(DEVMODEA);
    mode->dmDriverExtra = 0;
    (void)driverExtra;
    mode->dmFields = DM_POSITION | DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY;
    mode->dmPosition = POINTL{monitors[i].rect.left, monitors[i].rect.top};
    mode->dmBitsPerPel = 32;
    mode->dmPelsWidth = static_cast<DWORD>(monitors[i].rect.right - monitors[i].rect.left);
    mode->dmPelsHeight = static_cast<DWORD>(monitors[i].rect.bottom - monitors[i].rect.top);
    mode->dmDisplayFrequency = 60;
    return TRUE;
}

int getSystemMetrics(int index) {
    const std::vector<Monitor> monitors = layout();
    const RECT primary = monitors[primaryOf(monitors)].rect;
    // Grows to the box around all monitors. With 1920x1080 at 0,0 and 1280x1024 at -1280,0 it
    // starts at x = -1280 and measures 3200 by 1080, while SM_CXSCREEN stays 1920.
    RECT all = monitors[0].rect;
    for (const Monitor& m : monitors) {
        all.left = std::min(all.left, m.rect.left);
        all.top = std::min(all.top, m.rect.top);
        all.right = std::max(all.right, m.rect.right);
        all.bottom = std::max(all.bottom, m.rect.bottom);
    }
    switch (index) {
        case SM_CXSCREEN: return primary.right - primary.left;
        case SM_CYSCREEN: return primary.bottom - primary.top;
        case SM_XVIRTUALSCREEN: return all.left;
        case SM_YVIRTUALSCREEN: return all.top;
        case SM_CXVIRTUALSCREEN: return all.right - all.left;
        case SM_CYVIRTUALSCREEN: return all.bottom - all.top;
        case SM_CMONITORS: return static_cast<int>(monitors.size());
        // An index not handled here gives 0 and sets no error.
        default: return 0;
    }
}

}  // namespace ztproc

namespace ztproc {

BOOL setMonitorLayout(const char* layoutText) {
    const std::string text = layoutText ? layoutText : "";
    // Null counts as empty. Only the flag is cleared, so the next call of layout() reads the
    // environment and the presenter afresh.
    if (text.empty()) {
        std::lock_guard<std::mutex> g(layoutLock());
        g_layoutRead = false;
        return TRUE;
    }
    std::vector<Monitor> monitors;
    // Parsed before the lock is taken; text that does not parse leaves the current layout in
    // force.
    if (!parseLayout(text, &monitors)) return FALSE;
    std::lock_guard<std::mutex> g(layoutLock());
    layoutLocked() = std::move(monitors);
    g_layoutRead = true;
    return TRUE;
}

}  // namespace ztproc
