/*
 * Keeps an inventory of video cards, monitors and renderer clients, and decides from it which
 * clients may display and with which shader and GDI settings. Adding or removing a client,
 * registering a window or changing the shader switch leads to computeOptimalConfiguration, which
 * lists the monitors again, locates each client's window, counts the videos per card and pushes
 * changed settings to the clients. Clients are called back while m_mutex is held. The same
 * inventory, together with descriptions of the system and its processors, is written out by
 * processParameters.
 */
#include "configmanager.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "JLog.h"
#include "debug_switches.h"
#include "jregistryw.h"
#include "platform/d3d9/d3d9.h"
#include "wmmovehook.h"
#include "ztstring.h"

#ifndef ZT_RENDERER_VERSION
#define ZT_RENDERER_VERSION "0.0.0"
#endif

using zt_renderer::RankedLock;

namespace {

// Indexes for GetSystemMetrics, which answers nonzero when the edition applies. describeOs uses
// the first three for version 5.1 and the last for 5.2.
inline constexpr int SM_TABLETPC = 86;
inline constexpr int SM_MEDIACENTER = 87;
inline constexpr int SM_STARTER = 88;
inline constexpr int SM_SERVERR2 = 89;

std::string dotted(unsigned a, unsigned b) { return std::to_string(a) + "." + std::to_string(b); }

// Builds indexed parameter names: base "configCPU" with 2 gives "configCPU[2]", and the overload
// below turns "configMonitorX" with 0 and 1 into "configMonitorX[0][1]". Text beyond 95 characters
// is cut off.
std::string keyName(const char* base, unsigned i) {
    char text[96];
    std::snprintf(text, sizeof text, "%s[%u]", base, i);
    return text;
}

std::string keyName(const char* base, unsigned i, unsigned j) {
    char text[96];
    std::snprintf(text, sizeof text, "%s[%u][%u]", base, i, j);
    return text;
}

}  // namespace

// Called by EnumDisplayMonitors once per monitor, during updateVideoCards, with the ConfigManager
// passed through data. Every path returns TRUE, because FALSE would end the enumeration and one
// unreadable monitor would hide those after it.
BOOL ConfigManagerMonitorEnumProc(HMONITOR monitor, HDC, RECT*, LPARAM data) {
    MONITORINFOEXA info{};
    // The size must be set before the call: it is how GetMonitorInfoA knows that the larger
    // structure, the one with szDevice, was passed.
    info.cbSize = sizeof info;
    if (!GetMonitorInfoA(monitor, &info)) {
        ZT_LOG_FREE(JLOG_ERROR, "ConfigManagerMonitorEnumProc - GetMonitorInfo error (%u)",
                    static_cast<unsigned>(GetLastError()));
        return TRUE;
    }
    DEVMODEA settings{};
    settings.dmSize = sizeof settings;
    if (!EnumDisplaySettingsA(info.szDevice, ENUM_CURRENT_SETTINGS, &settings)) {
        ZT_LOG_FREE(JLOG_ERROR, "ConfigManagerMonitorEnumProc - EnumDisplaySettings error (%u)",
                    static_cast<unsigned>(GetLastError()));
        return TRUE;
    }
    auto* inventory = reinterpret_cast<ConfigManager*>(data);
    if (!inventory) {
        ZT_LOG_FREE(JLOG_ERROR, "ConfigManagerMonitorEnumProc - Null dwData");
        return TRUE;
    }
    // Monitors whose settings report the same dmDeviceName are grouped as one card, while szDevice
    // identifies the monitor inside that group.
    inventory->addMonitor(settings.dmDeviceName, info.szDevice, settings.dmPosition.x, settings.dmPosition.y,
                          settings.dmPelsWidth, settings.dmPelsHeight);
    return TRUE;
}

ConfigManager& ConfigManager::getInstance() {
    // Built on the first call, and the language guarantees that threads racing for that first call
    // get one fully constructed object.
    static ConfigManager manager;
    return manager;
}

ConfigManager::ConfigManager() {
    // May be null when Direct3D 9 is not available. The methods that use the pointer test it
    // first, so monitors are then still listed, with adapter -1.
    m_direct3D = Direct3DCreate9(D3D_SDK_VERSION);
    // The switches are read here for the whole process.
    (void)zt_renderer::fullTraceEnabled();
    (void)zt_renderer::pixelShaderDisabled();
}

ConfigManager::~ConfigManager() {
    if (m_direct3D) m_direct3D->Release();
    m_direct3D = nullptr;
}

// ---- renderers and windows ----

void ConfigManager::addRenderer(ConfigClient* renderer) {
    if (!renderer) return;
    RankedLock lock(m_mutex);
    RendererInfo info;
    info.renderer = renderer;
    // Clients are held as raw pointers and called during later recomputations, so one must be
    // removed before it is destroyed. Adding a client again replaces its entry with a new one.
    m_renderers[renderer] = info;
    // This call locks m_mutex a second time on the same thread, so the mutex has to allow that.
    computeOptimalConfiguration();
}

void ConfigManager::removeRenderer(ConfigClient* renderer) {
    if (!renderer) return;
    RankedLock lock(m_mutex);
    m_renderers.erase(renderer);
    // The client being removed has already left the map, so only the remaining ones are told to
    // drop their master.
    for (auto& entry : m_renderers)
        if (entry.second.renderer) entry.second.renderer->setMasterRenderer(nullptr, false);
    unregisterWindowsLocked(renderer);
    computeOptimalConfiguration();
}

void ConfigManager::registerWindow(ConfigClient* renderer, HWND window) {
    if (!renderer) return;
    RankedLock lock(m_mutex);
    // The client's earlier window goes first, which keeps it to one window at most and lets it
    // register the same handle again. A null window thus means unregistering only.
    unregisterWindowsLocked(renderer);
    if (window) {
        if (m_windows.count(window)) {
            ZT_LOG(JLOG_ERROR, "ConfigManager::registerWindow - Window handle already in use (0x%x)",
                   static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(window)));
            return;
        }
        m_windows[window] = renderer;
        WmMoveHook::registerWindow(window);
    }
    computeOptimalConfiguration();
}

void ConfigManager::unregisterWindows(ConfigClient* renderer) {
    RankedLock lock(m_mutex);
    unregisterWindowsLocked(renderer);
}

// The caller must hold m_mutex. The move hook is released for each window before its entry goes,
// and erase supplies the next iterator because the erased one is no longer valid.
void ConfigManager::unregisterWindowsLocked(ConfigClient* renderer) {
    for (auto it = m_windows.begin(); it != m_windows.end();) {
        if (it->second == renderer) {
            WmMoveHook::unregisterWindow(it->first);
            it = m_windows.erase(it);
        } else {
            ++it;
        }
    }
}

HWND ConfigManager::windowOf(ConfigClient* renderer) {
    RankedLock lock(m_mutex);
    for (const auto& entry : m_windows)
        if (entry.second == renderer) return entry.first;
    return nullptr;
}

void ConfigManager::setPixelShaderDisabled(bool disabled) {
    RankedLock lock(m_mutex);
    zt_renderer::setPixelShaderDisabled(disabled);
    // Recomputed at once, so clients whose settings change learn of the new switch without waiting
    // for another event.
    computeOptimalConfiguration();
}

std::map<std::string, VideoCardInfo> ConfigManager::videoCards() {
    RankedLock lock(m_mutex);
    // The inventory is refreshed first, and the caller gets a copy that later refreshes do not
    // alter.
    updateVideoCards();
    return m_videoCards;
}

bool ConfigManager::rendererInfo(ConfigClient* renderer, RendererInfo& out) {
    RankedLock lock(m_mutex);
    auto it = m_renderers.find(renderer);
    if (it == m_renderers.end()) return false;
    out = it->second;
    return true;
}

// ---- the inventory ----

void ConfigManager::updateVideoCards() {
    // The map is emptied and filled again through addMonitor, so references or iterators into
    // m_videoCards do not survive this call. If the enumeration fails, the map holds just what was
    // added before the failure.
    m_videoCards.clear();
    if (!EnumDisplayMonitors(nullptr, nullptr, &ConfigManagerMonitorEnumProc, reinterpret_cast<LPARAM>(this)))
        ZT_LOG(JLOG_ERROR, "ConfigManager::updateVideoCards - EnumDisplayMonitors error (%u)",
               static_cast<unsigned>(GetLastError()));
}

void ConfigManager::addMonitor(const std::string& cardId, const std::string& monitorId, int x, int y, unsigned width,
                               unsigned height) {
    int adapter = -1;
    // A monitor without a matching Direct3D adapter is still recorded, with adapter -1.
    if (!getAdapterFromMonitorId(monitorId, adapter)) adapter = -1;
    // The card is built once, from the first of its monitors to be listed; further monitors are
    // added to it without asking Direct3D for the capabilities again.
    if (!m_videoCards.count(cardId)) m_videoCards[cardId] = buildVideoCard(adapter, cardId);
    MonitorInfo monitor;
    monitor.id = monitorId;
    monitor.adapter = adapter;
    monitor.x = x;
    monitor.y = y;
    monitor.width = width;
    monitor.height = height;
    m_videoCards[cardId].monitors[monitorId] = monitor;
}

bool ConfigManager::getAdapterFromMonitorId(const std::string& monitorId, int& adapter) {
    if (!m_direct3D) return false;
    const UINT count = m_direct3D->GetAdapterCount();
    for (UINT i = 0; i < count; ++i) {
        MONITORINFOEXA info{};
        info.cbSize = sizeof info;
        HMONITOR monitor = m_direct3D->GetAdapterMonitor(i);
        // Direct3D numbers its adapters itself, so the link to a monitor is made by comparing
        // device names.
        if (monitor && GetMonitorInfoA(monitor, &info) && monitorId == info.szDevice) {
            adapter = static_cast<int>(i);
            return true;
        }
    }
    ZT_LOG(JLOG_ERROR, "ConfigManager::getAdapterFromMonitorId - No Direct3D adapter found for device '%s'",
           monitorId.c_str());
    return false;
}

VideoCardInfo ConfigManager::buildVideoCard(int adapter, const std::string& cardId) {
    VideoCardInfo card;
    card.id = cardId;
    // Without an adapter there is nothing to ask, so the card keeps its defaults apart from the
    // id.
    if (!m_direct3D || adapter < 0) return card;
    D3DCAPS9 caps{};
    if (FAILED(m_direct3D->GetDeviceCaps(static_cast<UINT>(adapter), D3DDEVTYPE_HAL, &caps))) {
        card.d3dAvailable = false;
    } else {
        card.d3dAvailable = true;
        // The larger slot count decides the version, and a tie goes to 3.0. Counts of 96 and 0
        // give PSV_2_0 with 96 slots; 512 and 512 give PSV_3_0 with 512; two zeros mean no
        // shaders.
        const int s2 = caps.PS20Caps.NumInstructionSlots;
        const int s3 = static_cast<int>(caps.MaxPixelShader30InstructionSlots);
        if (s2 == 0 && s3 == 0) {
            card.pixelShaderVersion = PSV_DISABLED;
            card.pixelShaderSlots = 0;
        } else if (s3 < s2) {
            card.pixelShaderVersion = PSV_2_0;
            card.pixelShaderSlots = s2;
        } else {
            card.pixelShaderVersion = PSV_3_0;
            card.pixelShaderSlots = s3;
        }
    }
    D3DADAPTER_IDENTIFIER9 identifier;
    if (SUCCEEDED(m_direct3D->GetAdapterIdentifier(static_cast<UINT>(adapter), 0, &identifier))) {
        card.description = identifier.Description;
        const auto version = static_cast<std::uint64_t>(identifier.DriverVersion.QuadPart);
        char text[64];
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", static_cast<unsigned>((version >> 48) & 0xFFFF),
                      static_cast<unsigned>((version >> 32) & 0xFFFF), static_cast<unsigned>((version >> 16) & 0xFFFF),
                      static_cast<unsigned>(version & 0xFFFF));
        card.driverVersion = text;
    }
    return card;
}

// Needs an up-to-date m_videoCards, since the card is found by searching it for the window's
// monitor. When it returns false some outputs may already be written, so the caller must ignore
// them all.
bool ConfigManager::getWindowInfo(HWND window, std::string& cardId, std::string& monitorId, int& width, int& height,
                                  bool& fullScreen, bool& visible) {
    RECT rect{};
    if (!GetWindowRect(window, &rect)) return false;
    width = rect.right - rect.left;
    height = rect.bottom - rect.top;
    // A window narrower or lower than 3 pixels counts as not visible: 2 x 600 is hidden, 3 x 3 is
    // shown.
    visible = width >= 3 && height >= 3;
    HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST);
    MONITORINFOEXA info{};
    info.cbSize = sizeof info;
    if (!monitor || !GetMonitorInfoA(monitor, &info)) return false;
    // All four edges must match the monitor exactly, so a maximised window that leaves room for a
    // task bar is not full screen.
    fullScreen = rect.left == info.rcMonitor.left && rect.top == info.rcMonitor.top &&
                 rect.right == info.rcMonitor.right && rect.bottom == info.rcMonitor.bottom;
    for (const auto& card : m_videoCards) {
        for (const auto& entry : card.second.monitors) {
            if (strcasecmp(entry.first.c_str(), info.szDevice) == 0) {
                cardId = card.first;
                monitorId = entry.first;
                return true;
            }
        }
    }
    return false;
}

void ConfigManager::refreshRendererWindows() {
    for (auto& entry : m_renderers) {
        RendererInfo& info = entry.second;
        if (!info.renderer) continue;
        // The handle comes from the client itself, not from m_windows. The call is made under
        // m_mutex, so a client must not wait here for another thread that needs the manager.
        HWND window = info.renderer->getWindow();
        std::string card, monitor;
        int width = 0, height = 0;
        bool fullScreen = false, visible = true;
        if (!window || !getWindowInfo(window, card, monitor, width, height, fullScreen, visible)) {
            // Values from an earlier refresh are wiped, so a client that lost its window is not
            // counted on its old monitor. It is then grouped under an empty card id, and if no
            // card has that id, computeOptimalConfiguration logs it and leaves its settings
            // unchanged.
            info.cardId.clear();
            info.monitorId.clear();
            info.width = info.height = 0;
            info.fullScreen = false;
            info.visible = true;
        } else {
            info.cardId = card;
            info.monitorId = monitor;
            info.width = width;
            info.height = height;
            info.fullScreen = fullScreen;
            info.visible = visible;
        }
    }
}

RendererConfiguration ConfigManager::computeRendererConfiguration(const VideoCardInfo& card, int videos) {
    int largest = 0;
    // The dearest shader sets the price for every video, whichever one a client ends up using.
    for (int cost : kShaderSlotCosts) largest = cost > largest ? cost : largest;
    // The slots must exceed that price times the number of videos, plus a tenth. If the dearest
    // shader cost 100 slots, two videos would need more than 220: a card with 256 passes, one with
    // 200 falls back to no shaders. All videos on a card share this one decision.
    const bool shaders = card.d3dAvailable && !zt_renderer::pixelShaderDisabled() && card.pixelShaderSlots != 0 &&
                         static_cast<double>(card.pixelShaderSlots) > static_cast<double>(largest) * videos * 1.1;
    RendererConfiguration c;
    c.displayEnabled = true;
    c.gdiMode = GM_FAST;
    c.useGdi = !card.d3dAvailable;
    if (shaders) {
        c.pixelShaderVersion = card.pixelShaderVersion;
        c.deinterlacingMode = 0;
    } else {
        c.pixelShaderVersion = PSV_DISABLED;
        c.deinterlacingMode = 2;
    }
    return c;
}

void ConfigManager::computeOptimalConfiguration() {
    RankedLock lock(m_mutex);
    // The order matters: refreshRendererWindows looks windows up in the inventory that
    // updateVideoCards has just rebuilt, and the groups below use the ids it stores.
    updateVideoCards();
    refreshRendererWindows();
    // card -> monitor -> renderers
    std::map<std::string, std::map<std::string, std::vector<ConfigClient*>>> groups;
    for (const auto& entry : m_renderers) groups[entry.second.cardId][entry.second.monitorId].push_back(entry.first);
    for (const auto& cardGroup : groups) {
        auto card = m_videoCards.find(cardGroup.first);
        if (card == m_videoCards.end()) {
            ZT_LOG(JLOG_ERROR, "ConfigManager::computeOptimalConfiguration - Video card not found (%s)",
                   cardGroup.first.c_str());
            continue;
        }
        int videos = 0;
        std::map<std::string, bool> monitorHasFullScreen;
        for (const auto& monitorGroup : cardGroup.second) {
            bool fullScreen = false;
            int visible = 0;
            for (ConfigClient* r : monitorGroup.second) {
                auto it = m_renderers.find(r);
                if (it == m_renderers.end()) {
                    ZT_LOG(JLOG_ERROR, "ConfigManager::computeOptimalConfiguration - Renderer not found (0x%p)",
                           static_cast<void*>(r));
                    continue;
                }
                fullScreen = fullScreen || it->second.fullScreen;
                visible += it->second.visible ? 1 : 0;
            }
            monitorHasFullScreen[monitorGroup.first] = fullScreen;
            // A full-screen window hides the others on its monitor, so that monitor counts as one
            // video. One monitor with a full-screen client and two more windows, next to another
            // with three visible windows, gives 1 + 3 = 4 videos for the card.
            videos += fullScreen ? 1 : visible;
        }
        const RendererConfiguration optimal = computeRendererConfiguration(card->second, videos);
        RendererConfiguration fallback = optimal;
        // Clients that are not to be shown get the same settings as the rest, with the display
        // turned off.
        fallback.displayEnabled = false;
        for (const auto& monitorGroup : cardGroup.second) {
            for (ConfigClient* r : monitorGroup.second) {
                auto it = m_renderers.find(r);
                if (it == m_renderers.end()) continue;
                RendererInfo& info = it->second;
                // A client displays if it is visible and either is full screen itself or shares
                // its monitor with no full-screen client.
                const bool best = info.visible && (info.fullScreen || !monitorHasFullScreen[monitorGroup.first]);
                const RendererConfiguration& chosen = best ? optimal : fallback;
                // Clients are called only when something changed. The configured flag makes sure
                // that a new client gets its first settings even if they equal the defaults.
                if (info.configured && chosen == info.configuration) continue;
                info.configuration = chosen;
                info.configured = true;
                if (!info.renderer) continue;
                info.renderer->enableRenderer(chosen.displayEnabled);
                if (chosen.useGdi) info.renderer->useGdiMode();
                info.renderer->setGdiMode(chosen.gdiMode);
                info.renderer->setPixelShaderVersion(chosen.pixelShaderVersion);
                info.renderer->setDeinterlacingMode(chosen.deinterlacingMode);
            }
        }
    }
}

// ---- parameters and the system ----

void ConfigManager::processParameters(const JParams&, JParams& result) {
    RankedLock lock(m_mutex);
    // Listed afresh, so the answer reflects the monitors attached now. The indexes in the key
    // names follow the sorted order of the maps, so they can shift when a card or monitor comes or
    // goes; the ids are what identifies an entry.
    updateVideoCards();
    unsigned i = 0;
    for (const auto& card : m_videoCards) {
        const VideoCardInfo& c = card.second;
        result.setString(keyName("configVideoCardId", i).c_str(), c.id.c_str());
        result.setString(keyName("configVideoCardDesc", i).c_str(), c.description.c_str());
        result.setString(keyName("configVideoCardDriverVersion", i).c_str(), c.driverVersion.c_str());
        result.setBool(keyName("configVideoCardD3DAvailable", i).c_str(), c.d3dAvailable);
        result.setInt64(keyName("configVideoCardPSInstSlotCount", i).c_str(), c.pixelShaderSlots);
        unsigned j = 0;
        for (const auto& entry : c.monitors) {
            const MonitorInfo& m = entry.second;
            result.setString(keyName("configMonitorId", i, j).c_str(), m.id.c_str());
            result.setInt64(keyName("configMonitorAdapter", i, j).c_str(), m.adapter);
            result.setInt64(keyName("configMonitorX", i, j).c_str(), m.x);
            result.setInt64(keyName("configMonitorY", i, j).c_str(), m.y);
            result.setInt64(keyName("configMonitorWidth", i, j).c_str(), m.width);
            result.setInt64(keyName("configMonitorHeight", i, j).c_str(), m.height);
            ++j;
        }
        ++i;
    }
    result.setInt64("configRendererCount", static_cast<std::int64_t>(m_renderers.size()));
    std::string os;
    // The key is left out when the system version cannot be read.
    if (getOsDescription(os)) result.setString("configOS", os.c_str());
    const std::vector<std::string> cpus = getCpuNames();
    result.setInt64("configCPUCount", static_cast<std::int64_t>(cpus.size()));
    for (unsigned n = 0; n < cpus.size(); ++n) result.setString(keyName("configCPU", n).c_str(), cpus[n].c_str());
    result.setString("configVersion", ZT_RENDERER_VERSION);
    result.setBool("configEnableFullJLog", zt_renderer::fullTraceEnabled());
}

bool ConfigManager::getOsDescription(std::string& text) {
    OSVERSIONINFOEXA version{};
    // GetVersionExA needs the size beforehand; it tells the call that the extended structure, with
    // service pack, suite and product type, is wanted.
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExA(&version)) return false;
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    return describeOs(version, system.wProcessorArchitecture, text);
}

// Works on the version passed in, but for 5.1 and 5.2 it also asks the running system through
// GetSystemMetrics, so the text for those can depend on the machine as well as on the arguments.
bool ConfigManager::describeOs(const OSVERSIONINFOEXA& v, WORD architecture, std::string& text) {
    if (v.dwPlatformId == VER_PLATFORM_LINUX) {
        // The other platforms' row would give "Windows " and nothing more.
        text = std::string("Linux ") + v.szCSDVersion;
        return true;
    }
    std::string product;
    const unsigned major = v.dwMajorVersion, minor = v.dwMinorVersion;
    // Windows 95 and 98 report their release letter after a space, as in " B", so the second
    // character is the one that counts. An empty text gives '\0' and adds no suffix.
    const char second = v.szCSDVersion[0] ? v.szCSDVersion[1] : '\0';
    if (v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
        if (major == 4 && minor == 0) {
            product = "95";
            if (second == 'B' || second == 'C') product += " OSR2";
        } else if (major == 4 && minor == 10) {
            product = "98";
            if (second == 'A' || second == 'B') product += " SE";
        } else if (major == 4 && minor == 90) {
            product = "Me";
        } else {
            product = dotted(major, minor);
        }
    } else if (v.dwPlatformId == VER_PLATFORM_WIN32_NT) {
        if (major == 5 && minor == 0) {
            product = "2000";
            // The first match wins, so a suite mask with both the Datacenter and the Enterprise
            // bit is named Datacenter Server.
            if (v.wSuiteMask & VER_SUITE_DATACENTER)
                product += " Datacenter Server";
            else if (v.wSuiteMask & VER_SUITE_ENTERPRISE)
                product += " Advanced Server";
            else if (v.wProductType == VER_NT_WORKSTATION)
                product += " Professional";
            else
                product += " Server";
        } else if (major == 5 && minor == 1) {
            product = "XP";
            // The order is again the priority: an embedded or tablet system is named as such
            // before the Home and Professional test is reached.
            if (v.wSuiteMask & VER_SUITE_EMBEDDEDNT)
                product += " Embedded";
            else if (GetSystemMetrics(SM_TABLETPC))
                product += " Tablet PC Edition";
            else if (GetSystemMetrics(SM_MEDIACENTER))
                product += " Media Center Edition";
            else if (GetSystemMetrics(SM_STARTER))
                product += " Starter Edition";
            else if (v.wSuiteMask & VER_SUITE_PERSONAL)
                product += " Home Edition";
            else
                product += " Professional";
        } else if (major == 5 && minor == 2) {
            // Version 5.2 is shared by the 64-bit XP and Server 2003, so the product type and the
            // processor architecture have to tell them apart.
            if (v.wProductType == VER_NT_WORKSTATION && architecture == PROCESSOR_ARCHITECTURE_AMD64) {
                product = "XP Professional x64 Edition";
            } else {
                product = "Server 2003";
                if (GetSystemMetrics(SM_SERVERR2)) product += " R2";
            }
        } else if (major == 6 && minor == 0) {
            if (v.wProductType == VER_NT_WORKSTATION) {
                product = "Vista";
                if (v.wSuiteMask & VER_SUITE_PERSONAL) product += " Home Premium/Basic";
            } else {
                product = "Server Server \"Longhorn\"";
            }
        } else {
            // NT versions without a branch of their own keep their number: 6.1 becomes "Windows NT
            // 6.1".
            product = "NT " + dotted(major, minor);
        }
    }
    text = "Windows " + product;
    // A service pack of 0 adds nothing, and a minor number of 0 is left out: 2 and 0 give " SP 2",
    // 2 and 1 give " SP 2.1".
    if (v.wServicePackMajor != 0) {
        text += " SP " + std::to_string(v.wServicePackMajor);
        if (v.wServicePackMinor != 0) text += "." + std::to_string(v.wServicePackMinor);
    }
    return true;
}

std::vector<std::string> ConfigManager::getCpuNames() {
    std::vector<std::string> names;
    // The registry numbers processors from 0, so the loop has no count to go by and ends at the
    // first key that does not open. If that is already key 0, the list comes back empty.
    for (unsigned i = 0;; ++i) {
        char path[96];
        std::snprintf(path, sizeof path, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\%u", i);
        JSystemRegistryKey key;
        try {
            if (!key.open(JREG_LOCAL_MACHINE, path, JREG_KEY_ALL_ACCESS, true)) break;
            std::string name = key.readString("ProcessorNameString");
            // The processor name can be padded with spaces, which would otherwise end up in the
            // reported text.
            zt_utils::trimLeft(name);
            zt_utils::trimRight(name);
            names.push_back(name);
        } catch (JError* e) {
            // The error is thrown as a pointer, so it must be deleted here or it would leak. The
            // names read so far are still returned.
            delete e;
            break;
        }
    }
    return names;
}
