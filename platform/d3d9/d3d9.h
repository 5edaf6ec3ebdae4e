// Direct3D 9, the subset the renderer calls: this far the adapters and what
// they can do (identifier, display mode, capabilities, formats), for the
// machine inventory. A software device comes later; until then CreateDevice
// answers D3DERR_NOTAVAILABLE.
//
// One adapter per monitor of the layout (win_monitor.h), in the layout's
// order: adapter i drives the i-th monitor that EnumDisplayMonitors lists.
// Every adapter is the same software adapter; its traits (below) can be
// changed per adapter by a test through zt_platform::d3d9::setAdapterTraits.
//
// Reference counts are real: the object Direct3DCreate9 answers starts at 1
// and goes when Release answers 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/com/unknown.h"
#include "platform/graphics/win_monitor.h"
#include "platform/win_types.h"
#include "platform/win_window.h"

inline constexpr UINT D3D_SDK_VERSION = 32;
inline constexpr UINT D3DADAPTER_DEFAULT = 0;

constexpr std::uint32_t D3D_MAKEFOURCC(char a, char b, char c, char d) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(d)) << 24);
}

constexpr HRESULT MAKE_D3DHRESULT(unsigned code) { return static_cast<HRESULT>(0x88760000u | code); }
inline constexpr HRESULT D3DERR_NOTFOUND = MAKE_D3DHRESULT(2150);
inline constexpr HRESULT D3DERR_NOTAVAILABLE = MAKE_D3DHRESULT(2154);
inline constexpr HRESULT D3DERR_INVALIDCALL = MAKE_D3DHRESULT(2156);

enum D3DDEVTYPE : std::uint32_t {
    D3DDEVTYPE_HAL = 1,
    D3DDEVTYPE_REF = 2,
    D3DDEVTYPE_SW = 3,
    D3DDEVTYPE_NULLREF = 4,
};

enum D3DFORMAT : std::uint32_t {
    D3DFMT_UNKNOWN = 0,
    D3DFMT_R8G8B8 = 20,
    D3DFMT_A8R8G8B8 = 21,
    D3DFMT_X8R8G8B8 = 22,
    D3DFMT_R5G6B5 = 23,
    D3DFMT_X1R5G5B5 = 24,
    D3DFMT_A1R5G5B5 = 25,
    D3DFMT_X8B8G8R8 = 33,
    D3DFMT_L8 = 50,
    D3DFMT_UYVY = D3D_MAKEFOURCC('U', 'Y', 'V', 'Y'),
    D3DFMT_YUY2 = D3D_MAKEFOURCC('Y', 'U', 'Y', '2'),
};

enum D3DRESOURCETYPE : std::uint32_t {
    D3DRTYPE_SURFACE = 1,
    D3DRTYPE_VOLUME = 2,
    D3DRTYPE_TEXTURE = 3,
    D3DRTYPE_VOLUMETEXTURE = 4,
    D3DRTYPE_CUBETEXTURE = 5,
    D3DRTYPE_VERTEXBUFFER = 6,
    D3DRTYPE_INDEXBUFFER = 7,
};

inline constexpr DWORD D3DUSAGE_RENDERTARGET = 0x00000001;

constexpr DWORD D3DPS_VERSION(unsigned major, unsigned minor) { return 0xFFFF0000u | (major << 8) | minor; }
constexpr unsigned D3DSHADER_VERSION_MAJOR(DWORD version) { return (version >> 8) & 0xFF; }
constexpr unsigned D3DSHADER_VERSION_MINOR(DWORD version) { return version & 0xFF; }

inline constexpr DWORD D3DPTFILTERCAPS_MINFPOINT = 0x00000100;
inline constexpr DWORD D3DPTFILTERCAPS_MINFLINEAR = 0x00000200;
inline constexpr DWORD D3DPTFILTERCAPS_MAGFPOINT = 0x01000000;
inline constexpr DWORD D3DPTFILTERCAPS_MAGFLINEAR = 0x02000000;

inline constexpr int MAX_DEVICE_IDENTIFIER_STRING = 512;

struct D3DADAPTER_IDENTIFIER9 {
    char Driver[MAX_DEVICE_IDENTIFIER_STRING];
    char Description[MAX_DEVICE_IDENTIFIER_STRING];
    char DeviceName[32];  // the monitor's device name
    LARGE_INTEGER DriverVersion;
    DWORD VendorId;
    DWORD DeviceId;
    DWORD SubSysId;
    DWORD Revision;
    GUID DeviceIdentifier;
    DWORD WHQLLevel;
};

struct D3DDISPLAYMODE {
    UINT Width;
    UINT Height;
    UINT RefreshRate;
    D3DFORMAT Format;
};

struct D3DPSHADERCAPS2_0 {
    DWORD Caps;
    int DynamicFlowControlDepth;
    int NumTemps;
    int StaticFlowControlDepth;
    int NumInstructionSlots;
};

// The capabilities the renderer reads; the software device adds its own.
struct D3DCAPS9 {
    D3DDEVTYPE DeviceType;
    UINT AdapterOrdinal;
    DWORD PixelShaderVersion;
    D3DPSHADERCAPS2_0 PS20Caps;
    DWORD MaxPixelShader30InstructionSlots;
    DWORD StretchRectFilterCaps;
    DWORD TextureFilterCaps;
    DWORD MaxTextureWidth;
    DWORD MaxTextureHeight;
};

// The adapters of the machine.
struct IDirect3D9 : IUnknown {
    static constexpr IID iid = zt_com::guid("{6A3B1C2E-5D40-4F8B-9E21-7C3D0A9B4E15}");

    // One per monitor of the layout.
    virtual UINT GetAdapterCount() = 0;
    // D3DERR_INVALIDCALL for an adapter out of range or a null record; the
    // trait "identifier unreadable" answers D3DERR_NOTAVAILABLE.
    virtual HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier) = 0;
    // The monitor's current size, 60 Hz, the adapter's display format.
    virtual HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) = 0;
    // S_OK when a resource of checkFormat can be made for usage on an
    // adapter showing adapterFormat; D3DERR_NOTAVAILABLE when not. Render
    // targets (usage D3DUSAGE_RENDERTARGET) and textures have their lists.
    virtual HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat, DWORD usage,
                                      D3DRESOURCETYPE resourceType, D3DFORMAT checkFormat) = 0;
    // S_OK when StretchRect converts a texture format into a render-target format.
    virtual HRESULT CheckDeviceFormatConversion(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT source,
                                                D3DFORMAT target) = 0;
    // The capabilities of the adapter's device of that type: an adapter
    // whose device is a reference device has no HAL capabilities
    // (D3DERR_NOTAVAILABLE), and so has one whose capabilities cannot be read.
    virtual HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE deviceType, D3DCAPS9* caps) = 0;
    // Null for an adapter out of range.
    virtual HMONITOR GetAdapterMonitor(UINT adapter) = 0;
    // D3DERR_NOTAVAILABLE: there is no device yet.
    virtual HRESULT CreateDevice(UINT adapter, D3DDEVTYPE deviceType, HWND focusWindow, DWORD behaviorFlags,
                                 void* presentationParameters, void** device) = 0;

protected:
    ~IDirect3D9() = default;
};

// A new object with one reference; null when a test made Direct3D unavailable.
IDirect3D9* Direct3DCreate9(UINT sdkVersion);

namespace zt_platform::d3d9 {

// What one adapter is and can do.
struct AdapterTraits {
    D3DDEVTYPE deviceType = D3DDEVTYPE_HAL;
    DWORD pixelShaderVersion = D3DPS_VERSION(3, 0);
    int ps20InstructionSlots = 512;
    DWORD ps30InstructionSlots = 32768;
    DWORD stretchRectFilterCaps =
        D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR;
    std::vector<D3DFORMAT> textureFormats = {D3DFMT_L8,       D3DFMT_YUY2,     D3DFMT_UYVY,    D3DFMT_R8G8B8,
                                             D3DFMT_X8R8G8B8, D3DFMT_X8B8G8R8, D3DFMT_A8R8G8B8};
    std::vector<D3DFORMAT> renderTargetFormats = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_A1R5G5B5, D3DFMT_X1R5G5B5,
                                                  D3DFMT_R5G6B5};
    D3DFORMAT displayFormat = D3DFMT_X8R8G8B8;
    bool capsReadable = true;
    bool identifierReadable = true;
    std::string description = "ZT Software Display Adapter";
    std::string driver = "ztd3d9";
    // 1.0.0.0: the four 16-bit words from the high part's high word down.
    std::uint64_t driverVersion = 0x0001000000000000ull;
};

// Changes the traits of one adapter for the whole process (any thread, any
// time; objects already made see the change).
void setAdapterTraits(UINT adapter, const AdapterTraits& traits);
AdapterTraits adapterTraits(UINT adapter);
// Every adapter back to the software adapter's traits, and Direct3DCreate9
// available again.
void resetAdapterTraits();
// Direct3DCreate9 answers null while set.
void setDirect3DUnavailable(bool unavailable);
// Live objects made by Direct3DCreate9 (for reference-count checks).
long liveObjects();

}  // namespace zt_platform::d3d9
