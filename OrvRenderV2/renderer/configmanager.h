// The renderer's process-wide view of the machine and of its renderers: the
// video cards and monitors (through Direct3D 9 and the monitor functions),
// the system and its processors, every renderer with the window it draws
// into, and from these each renderer's display configuration (draw or not,
// Direct3D or GDI, pixel-shader version, deinterlacing). It answers the
// config* keys of the parameter exchange.
//
// Threads: one mutex guards everything; every public operation takes it,
// and computeOptimalConfiguration calls the renderers while holding it, so a
// renderer's own locks are always taken after it. Windows are registered
// with the window-move hook of the calling thread, which must be the thread
// that owns them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "display_modes.h"
#include "jparams.h"
#include "platform/graphics/win_monitor.h"
#include "platform/win_sysinfo.h"
#include "platform/win_window.h"
#include "ranked_mutex.h"

struct IDirect3D9;

// What the inventory calls on a renderer. Called with the inventory's mutex
// held: an implementation may take its own locks, never the inventory's.
class ConfigClient {
public:
    // The window the renderer draws into, or null.
    virtual HWND getWindow() = 0;
    virtual void enableRenderer(bool enabled) = 0;
    // Switches the renderer to GDI output.
    virtual void useGdiMode() = 0;
    virtual void setGdiMode(int mode) = 0;
    virtual void setPixelShaderVersion(int version) = 0;
    virtual void setDeinterlacingMode(int mode) = 0;
    // master null: no master renderer.
    virtual void setMasterRenderer(ConfigClient* master, bool applicationMaster) = 0;

protected:
    ~ConfigClient() = default;
};

struct RendererConfiguration {
    bool displayEnabled = true;
    int deinterlacingMode = 2;  // DEM_TOP_FIELDS_ONLY
    bool useGdi = false;
    int pixelShaderVersion = PSV_DISABLED;
    int gdiMode = GM_FAST;
    bool operator==(const RendererConfiguration&) const = default;
};

struct MonitorInfo {
    std::string id;
    int adapter = -1;
    int x = 0, y = 0;
    unsigned width = 0, height = 0;
};

struct VideoCardInfo {
    std::string id;
    std::string description;
    std::string driverVersion;
    bool d3dAvailable = false;
    int pixelShaderVersion = PSV_DISABLED;
    int pixelShaderSlots = 0;
    std::map<std::string, MonitorInfo> monitors;
};

struct RendererInfo {
    ConfigClient* renderer = nullptr;
    std::string cardId, monitorId;
    int width = 0, height = 0;
    bool fullScreen = false;
    bool visible = true;
    RendererConfiguration configuration;
    bool configured = false;
};

class ConfigManager {
public:
    // The process's inventory, built on first use.
    static ConfigManager& getInstance();

    // Makes the Direct3D object and reads the debug switches; a separate
    // inventory for tests, the process uses getInstance.
    ConfigManager();
    ~ConfigManager();
    ConfigManager(const ConfigManager&) = delete;
    ConfigManager& operator=(const ConfigManager&) = delete;

    void addRenderer(ConfigClient* renderer);
    void removeRenderer(ConfigClient* renderer);
    // Forgets the renderer's windows; then binds window (null: none) unless
    // another renderer has it, and recomputes.
    void registerWindow(ConfigClient* renderer, HWND window);
    void unregisterWindows(ConfigClient* renderer);
    void setPixelShaderDisabled(bool disabled);
    void computeOptimalConfiguration();
    void processParameters(const JParams& request, JParams& result);
    bool getAdapterFromMonitorId(const std::string& monitorId, int& adapter);

    // What the tests read.
    std::map<std::string, VideoCardInfo> videoCards();
    bool rendererInfo(ConfigClient* renderer, RendererInfo& out);
    HWND windowOf(ConfigClient* renderer);

    // "Windows " with the product and service-pack parts for the Windows
    // platforms, "Linux " and the kernel's release for this one. False when
    // the version cannot be read.
    static bool getOsDescription(std::string& text);
    static bool describeOs(const OSVERSIONINFOEXA& version, WORD processorArchitecture, std::string& text);
    // Each processor's name from the registry, trimmed.
    static std::vector<std::string> getCpuNames();

    // The instruction-slot costs of the shaders; the rule uses the largest.
    static constexpr int kShaderSlotCosts[4] = {8, 33, 41, 7};

private:
    void updateVideoCards();
    void addMonitor(const std::string& cardId, const std::string& monitorId, int x, int y, unsigned width,
                    unsigned height);
    VideoCardInfo buildVideoCard(int adapter, const std::string& cardId);
    bool getWindowInfo(HWND window, std::string& cardId, std::string& monitorId, int& width, int& height,
                       bool& fullScreen, bool& visible);
    void refreshRendererWindows();
    RendererConfiguration computeRendererConfiguration(const VideoCardInfo& card, int videos);
    void unregisterWindowsLocked(ConfigClient* renderer);
    friend BOOL ConfigManagerMonitorEnumProc(HMONITOR monitor, HDC, RECT*, LPARAM data);

    IDirect3D9* m_direct3D = nullptr;
    zt_renderer::RankedMutex m_mutex{zt_renderer::LockRank::Inventory, "machine inventory"};
    std::map<std::string, VideoCardInfo> m_videoCards;
    std::map<ConfigClient*, RendererInfo> m_renderers;
    std::map<HWND, ConfigClient*> m_windows;
};
