/*
 * Implements the adapter side of a software Direct3D 9: it lists monitors as adapters, answers
 * questions about them and creates windowed devices. An adapter is just an index into the monitor
 * list, which is enumerated afresh at each use. What an adapter can do comes from a process-wide
 * table of traits, and an index without an entry gets the defaults. Queries check the index first,
 * then work on a private copy of the traits, so a concurrent change can't mix old and new values
 * within that copy. The table is guarded by a mutex; the availability flag and the live-object
 * count are atomics outside it.
 */
#include "platform/d3d9/d3d9.h"

#include "platform/d3d9/d3d9_internal.h"
#include "platform/d3d9/device.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

namespace {

// Not recursive: the trait functions below take it themselves, so none of them may be called while
// it is held.
std::mutex g_traitsMutex;
// The map is allocated once and never deleted, so it stays usable by code that runs during static
// destruction. Callers hold g_traitsMutex while they use the reference.
std::map<UINT, zt_platform::d3d9::AdapterTraits>& traitsMap() {
    static auto* map = new std::map<UINT, zt_platform::d3d9::AdapterTraits>;
    return *map;
}
std::atomic<bool> g_unavailable{false};
std::atomic<long> g_live{0};

// EnumDisplayMonitors callback; data carries the address of the vector to fill. Returning TRUE
// keeps the enumeration going, while FALSE would end it after the first monitor.
BOOL collectMonitor(HMONITOR monitor, HDC, RECT*, LPARAM data) {
    reinterpret_cast<std::vector<HMONITOR>*>(data)->push_back(monitor);
    return TRUE;
}

// The monitors in the layout's order, read at every call: a test may
// change the layout between two calls.
std::vector<HMONITOR> monitors() {
    std::vector<HMONITOR> out;
    EnumDisplayMonitors(nullptr, nullptr, &collectMonitor, reinterpret_cast<LPARAM>(&out));
    return out;
}

bool contains(const std::vector<D3DFORMAT>& list, D3DFORMAT format) {
    return std::find(list.begin(), list.end(), format) != list.end();
}

// Copies at most size - 1 bytes into a zeroed buffer, so the text always ends in a null and no old
// bytes remain: a 32-byte DeviceName keeps at most 31 characters. size must be at least 1, or size
// - 1 would wrap around.
void copyText(char* destination, std::size_t size, const std::string& text) {
    std::memset(destination, 0, size);
    std::memcpy(destination, text.data(), std::min(size - 1, text.size()));
}

class Direct3D9 : public zt_com::ComObject<IDirect3D9> {
public:
    Direct3D9() { ++g_live; }
    ~Direct3D9() override { --g_live; }
    Direct3D9(const Direct3D9&) = delete;
    Direct3D9& operator=(const Direct3D9&) = delete;

    UINT GetAdapterCount() override { return static_cast<UINT>(monitors().size()); }

    HRESULT GetAdapterIdentifier(UINT adapter, DWORD, D3DADAPTER_IDENTIFIER9* identifier) override {
        HMONITOR monitor = GetAdapterMonitor(adapter);
        if (!monitor || !identifier) return D3DERR_INVALIDCALL;
        const auto traits = zt_platform::d3d9::adapterTraits(adapter);
        if (!traits.identifierReadable) return D3DERR_NOTAVAILABLE;
        MONITORINFOEXA info{};
        // The size has to be set before the call: it tells GetMonitorInfoA that this is the
        // extended record, the one with szDevice.
        info.cbSize = sizeof info;
        if (!GetMonitorInfoA(monitor, &info)) return D3DERR_NOTAVAILABLE;
        // Reached only once nothing can fail any more, so an error leaves the caller's record
        // untouched. Fields not set below, such as VendorId, read as 0.
        std::memset(identifier, 0, sizeof *identifier);
        copyText(identifier->Driver, sizeof identifier->Driver, traits.driver);
        copyText(identifier->Description, sizeof identifier->Description, traits.description);
        copyText(identifier->DeviceName, sizeof identifier->DeviceName, info.szDevice);
        identifier->DriverVersion.QuadPart = static_cast<LONGLONG>(traits.driverVersion);
        identifier->DeviceId = adapter;
        return S_OK;
    }

    HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override {
        HMONITOR monitor = GetAdapterMonitor(adapter);
        if (!monitor || !mode) return D3DERR_INVALIDCALL;
        MONITORINFOEXA info{};
        info.cbSize = sizeof info;
        DEVMODEA settings{};
        settings.dmSize = sizeof settings;
        if (!GetMonitorInfoA(monitor, &info) || !EnumDisplaySettingsA(info.szDevice, ENUM_CURRENT_SETTINGS, &settings))
            return D3DERR_NOTAVAILABLE;
        mode->Width = settings.dmPelsWidth;
        mode->Height = settings.dmPelsHeight;
        mode->RefreshRate = settings.dmDisplayFrequency;
        mode->Format = zt_platform::d3d9::adapterTraits(adapter).displayFormat;
        return S_OK;
    }

    HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat, DWORD usage,
                              D3DRESOURCETYPE resourceType, D3DFORMAT checkFormat) override {
        if (adapter >= GetAdapterCount()) return D3DERR_INVALIDCALL;
        const auto traits = zt_platform::d3d9::adapterTraits(adapter);
        if (deviceType != traits.deviceType || adapterFormat != traits.displayFormat) return D3DERR_NOTAVAILABLE;
        // The render-target usage is decided before the resource type is looked at. With the
        // default traits an L8 texture is accepted for usage 0 but refused with
        // D3DUSAGE_RENDERTARGET.
        if (usage & D3DUSAGE_RENDERTARGET)
            return contains(traits.renderTargetFormats, checkFormat) ? S_OK : D3DERR_NOTAVAILABLE;
        if (resourceType == D3DRTYPE_TEXTURE || resourceType == D3DRTYPE_SURFACE)
            return contains(traits.textureFormats, checkFormat) ? S_OK : D3DERR_NOTAVAILABLE;
        return D3DERR_NOTAVAILABLE;
    }

    HRESULT CheckDeviceFormatConversion(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT source,
                                        D3DFORMAT target) override {
        if (adapter >= GetAdapterCount()) return D3DERR_INVALIDCALL;
        const auto traits = zt_platform::d3d9::adapterTraits(adapter);
        if (deviceType != traits.deviceType) return D3DERR_NOTAVAILABLE;
        // The check is one-way: with the default traits YUY2 to X8R8G8B8 passes, but the reverse
        // fails because YUY2 is neither a render-target format nor the display format.
        const bool from = contains(traits.textureFormats, source) || contains(traits.renderTargetFormats, source);
        const bool to = contains(traits.renderTargetFormats, target) || target == traits.displayFormat;
        return from && to ? S_OK : D3DERR_NOTAVAILABLE;
    }

    HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE deviceType, D3DCAPS9* caps) override {
        // The use is counted before the arguments are checked, so a planned fault takes precedence
        // over D3DERR_INVALIDCALL.
        if (const HRESULT hr = zt_platform::d3d9::countCall(zt_platform::d3d9::Call::GetDeviceCaps); FAILED(hr))
            return hr;
        return zt_platform::d3d9::adapterCaps(adapter, deviceType, caps);
    }

    // Doubles as the range check of the identifier and display-mode queries, which treat null as
    // an invalid adapter.
    HMONITOR GetAdapterMonitor(UINT adapter) override {
        const auto all = monitors();
        return adapter < all.size() ? all[adapter] : nullptr;
    }

    HRESULT CreateDevice(UINT adapter, D3DDEVTYPE deviceType, HWND focusWindow, DWORD behaviorFlags,
                         D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice9** device) override {
        using namespace zt_platform::d3d9;
        // Cleared before the first possible failure, a planned fault included, so the caller never
        // keeps a stale pointer.
        if (device) *device = nullptr;
        if (const HRESULT hr = countCall(Call::CreateDevice); FAILED(hr)) return hr;
        if (!device || !parameters || adapter >= GetAdapterCount()) return D3DERR_INVALIDCALL;
        const auto traits = adapterTraits(adapter);
        if (deviceType != traits.deviceType) return D3DERR_NOTAVAILABLE;
        // Exactly one of the three flags must remain after masking: none gives 0, software with
        // hardware gives 0x60, and both are refused. Other behaviour flags are ignored here.
        const DWORD processing =
            behaviorFlags & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING |
                             D3DCREATE_MIXED_VERTEXPROCESSING);
        if (processing != D3DCREATE_SOFTWARE_VERTEXPROCESSING && processing != D3DCREATE_HARDWARE_VERTEXPROCESSING &&
            processing != D3DCREATE_MIXED_VERTEXPROCESSING)
            return D3DERR_INVALIDCALL;
        HWND window = parameters->hDeviceWindow ? parameters->hDeviceWindow : focusWindow;
        if (!window || !IsWindow(window) || !presentParametersValid(*parameters, traits)) return D3DERR_INVALIDCALL;
        auto* made = new Device(this, adapter, deviceType, window);
        if (const HRESULT hr = made->makeBackBuffer(parameters); FAILED(hr)) {
            // Drops the new device's initial reference; the caller has not been given the pointer
            // yet.
            made->Release();
            return hr;
        }
        *device = made;
        return D3D_OK;
    }
};

}  // namespace

// The SDK version is ignored, so a mismatch is not a reason for null.
IDirect3D9* Direct3DCreate9(UINT) {
    if (g_unavailable) return nullptr;
    return new Direct3D9;
}

namespace zt_platform::d3d9 {

// Lets objects implemented elsewhere join the same count; delta is positive on creation and
// negative on destruction.
void countObject(int delta) { g_live += delta; }

// Does the work of GetDeviceCaps without counting a call, so using it directly doesn't consume a
// planned fault. caps is written only on success, and fields not assigned here stay 0.
HRESULT adapterCaps(UINT adapter, D3DDEVTYPE deviceType, D3DCAPS9* caps) {
    if (adapter >= monitors().size() || !caps) return D3DERR_INVALIDCALL;
    const auto traits = adapterTraits(adapter);
    if (!traits.capsReadable || deviceType != traits.deviceType) return D3DERR_NOTAVAILABLE;
    std::memset(caps, 0, sizeof *caps);
    caps->DeviceType = traits.deviceType;
    caps->AdapterOrdinal = adapter;
    caps->PixelShaderVersion = traits.pixelShaderVersion;
    caps->PS20Caps.NumInstructionSlots = traits.ps20InstructionSlots;
    caps->PS20Caps.NumTemps = 32;
    caps->MaxPixelShader30InstructionSlots = traits.ps30InstructionSlots;
    caps->StretchRectFilterCaps = traits.stretchRectFilterCaps;
    caps->TextureFilterCaps = traits.stretchRectFilterCaps;
    caps->MaxTextureWidth = 8192;
    caps->MaxTextureHeight = 8192;
    return S_OK;
}

// The display format of the adapter is tested as well as the requested one: an adapter set to
// R5G6B5 gets no device, even when the back buffer format is D3DFMT_UNKNOWN. The back buffer's
// size is not checked here.
bool presentParametersValid(const D3DPRESENT_PARAMETERS& p, const AdapterTraits& traits) {
    // Windowed, one back buffer of the display format, discarded at each
    // Present, no multisampling and no depth buffer.
    return p.Windowed && p.SwapEffect == D3DSWAPEFFECT_DISCARD && p.BackBufferCount <= 1 &&
           p.MultiSampleType == D3DMULTISAMPLE_NONE && !p.EnableAutoDepthStencil &&
           (p.BackBufferFormat == D3DFMT_UNKNOWN || p.BackBufferFormat == traits.displayFormat) &&
           (traits.displayFormat == D3DFMT_X8R8G8B8 || traits.displayFormat == D3DFMT_A8R8G8B8) &&
           (p.PresentationInterval == D3DPRESENT_INTERVAL_DEFAULT ||
            p.PresentationInterval == D3DPRESENT_INTERVAL_ONE ||
            p.PresentationInterval == D3DPRESENT_INTERVAL_IMMEDIATE);
}

// Replaces the whole entry rather than merging. The index is not compared with the monitors, so
// traits can be set for an adapter that doesn't exist yet.
void setAdapterTraits(UINT adapter, const AdapterTraits& traits) {
    std::lock_guard<std::mutex> lock(g_traitsMutex);
    traitsMap()[adapter] = traits;
}

// Returns a copy because a reference into the map could be changed or erased by another thread
// once the lock is gone. Looking up an unknown adapter adds no entry.
AdapterTraits adapterTraits(UINT adapter) {
    std::lock_guard<std::mutex> lock(g_traitsMutex);
    auto it = traitsMap().find(adapter);
    return it == traitsMap().end() ? AdapterTraits() : it->second;
}

void resetAdapterTraits() {
    {
        std::lock_guard<std::mutex> lock(g_traitsMutex);
        traitsMap().clear();
    }
    // Atomic, so it needs no lock; another thread may briefly see the traits reset while creation
    // is still unavailable.
    g_unavailable = false;
}

void setDirect3DUnavailable(bool unavailable) { g_unavailable = unavailable; }

long liveObjects() { return g_live.load(); }

}  // namespace zt_platform::d3d9
