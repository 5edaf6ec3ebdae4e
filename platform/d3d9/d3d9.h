// Direct3D 9 in software, the subset the renderer calls: the adapters (one
// per monitor, their identifiers, display modes, capabilities and formats)
// and a windowed device drawing into the window surfaces of the layer
// (graphics/win_paint.h).
//
// One adapter per monitor of the layout (win_monitor.h), in the layout's
// order: adapter i drives the i-th monitor that EnumDisplayMonitors lists.
// Every adapter is the same software adapter; its traits (below) can be
// changed per adapter by a test through zt_platform::d3d9::setAdapterTraits.
//
// The device, as far as it departs from Direct3D 9:
// - windowed only, one implicit swap chain of one back buffer, swap effect
//   D3DSWAPEFFECT_DISCARD; Present copies the back buffer into the window's
//   client area (stretched to it by the nearest pixel when the sizes
//   differ) and never waits for a refresh, whatever the interval;
// - one primitive shape: DrawPrimitive(D3DPT_TRIANGLESTRIP, start, 2) of four
//   pre-transformed vertices (D3DFVF_XYZRHW with 1 to 8 texture-coordinate
//   sets) forming an axis-aligned rectangle whose coordinates run along its
//   axes (u along x, v along y); anything else answers D3DERR_INVALIDCALL;
// - pixel shaders are not executed: D3DXAssembleShader (d3dx9.h) checks a
//   program and tags it with its kind by its signature, and the device runs
//   a native kernel per kind (kernels.h) that computes what those programs
//   compute;
// - textures have one level; the render, sampler and blend states are the
//   values listed below, others answer D3DERR_INVALIDCALL where they are set.
//
// Reference counts are real. Every object starts at one public reference;
// Release answers the public count. A resource holds its device, and a
// device its IDirect3D9, while its public count is above 0. Objects bound
// to a device (SetTexture, SetStreamSource, SetRenderTarget,
// SetPixelShader) and the back buffer are held by the device besides: an
// object released to 0 while bound lives on until it is unbound or the
// device goes. Surface levels of a texture share the texture's count.
//
// Threads: every call of a device is serialised on the device (as under
// D3DCREATE_MULTITHREADED, which is accepted); drawing runs row-parallel on
// a small pool of the module (ZT_D3D_THREADS, default the online processors
// up to 4).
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
inline constexpr HRESULT D3D_OK = S_OK;
inline constexpr HRESULT D3DERR_WRONGTEXTUREFORMAT = MAKE_D3DHRESULT(2072);
inline constexpr HRESULT D3DERR_DRIVERINTERNALERROR = MAKE_D3DHRESULT(2087);
inline constexpr HRESULT D3DERR_NOTFOUND = MAKE_D3DHRESULT(2150);
inline constexpr HRESULT D3DERR_MOREDATA = MAKE_D3DHRESULT(2151);
inline constexpr HRESULT D3DERR_DEVICELOST = MAKE_D3DHRESULT(2152);
inline constexpr HRESULT D3DERR_DEVICENOTRESET = MAKE_D3DHRESULT(2153);
inline constexpr HRESULT D3DERR_NOTAVAILABLE = MAKE_D3DHRESULT(2154);
inline constexpr HRESULT D3DERR_OUTOFVIDEOMEMORY = MAKE_D3DHRESULT(380);
inline constexpr HRESULT D3DERR_INVALIDCALL = MAKE_D3DHRESULT(2156);

enum D3DDEVTYPE : std::uint32_t {
    D3DDEVTYPE_HAL = 1,
    D3DDEVTYPE_REF = 2,
    D3DDEVTYPE_SW = 3,
    D3DDEVTYPE_NULLREF = 4,
    D3DDEVTYPE_FORCE_DWORD = 0x7FFFFFFF,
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
    D3DFMT_A2R10G10B10 = 35,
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

enum D3DPOOL : std::uint32_t {
    D3DPOOL_DEFAULT = 0,
    D3DPOOL_MANAGED = 1,
    D3DPOOL_SYSTEMMEM = 2,
    D3DPOOL_SCRATCH = 3,
};

enum D3DMULTISAMPLE_TYPE : std::uint32_t { D3DMULTISAMPLE_NONE = 0 };

enum D3DSWAPEFFECT : std::uint32_t {
    D3DSWAPEFFECT_DISCARD = 1,
    D3DSWAPEFFECT_FLIP = 2,
    D3DSWAPEFFECT_COPY = 3,
};

enum D3DBACKBUFFER_TYPE : std::uint32_t { D3DBACKBUFFER_TYPE_MONO = 0 };

enum D3DPRIMITIVETYPE : std::uint32_t {
    D3DPT_POINTLIST = 1,
    D3DPT_LINELIST = 2,
    D3DPT_LINESTRIP = 3,
    D3DPT_TRIANGLELIST = 4,
    D3DPT_TRIANGLESTRIP = 5,
    D3DPT_TRIANGLEFAN = 6,
};

enum D3DRENDERSTATETYPE : std::uint32_t {
    D3DRS_ZENABLE = 7,
    D3DRS_SRCBLEND = 19,
    D3DRS_DESTBLEND = 20,
    D3DRS_CULLMODE = 22,
    D3DRS_ALPHABLENDENABLE = 27,
    D3DRS_LIGHTING = 137,
    D3DRS_BLENDOP = 171,
};

enum D3DCULL : std::uint32_t { D3DCULL_NONE = 1, D3DCULL_CW = 2, D3DCULL_CCW = 3 };
enum D3DBLEND : std::uint32_t {
    D3DBLEND_ZERO = 1,
    D3DBLEND_ONE = 2,
    D3DBLEND_SRCALPHA = 5,
    D3DBLEND_INVSRCALPHA = 6,
};
enum D3DBLENDOP : std::uint32_t { D3DBLENDOP_ADD = 1 };
enum D3DZBUFFERTYPE : std::uint32_t { D3DZB_FALSE = 0, D3DZB_TRUE = 1 };

enum D3DSAMPLERSTATETYPE : std::uint32_t {
    D3DSAMP_ADDRESSU = 1,
    D3DSAMP_ADDRESSV = 2,
    D3DSAMP_MAGFILTER = 5,
    D3DSAMP_MINFILTER = 6,
};

enum D3DTEXTUREADDRESS : std::uint32_t {
    D3DTADDRESS_WRAP = 1,
    D3DTADDRESS_MIRROR = 2,
    D3DTADDRESS_CLAMP = 3,
    D3DTADDRESS_BORDER = 4,
};

enum D3DTEXTUREFILTERTYPE : std::uint32_t {
    D3DTEXF_NONE = 0,
    D3DTEXF_POINT = 1,
    D3DTEXF_LINEAR = 2,
    D3DTEXF_ANISOTROPIC = 3,
    D3DTEXF_PYRAMIDALQUAD = 6,
    D3DTEXF_GAUSSIANQUAD = 7,
    D3DTEXF_FORCE_DWORD = 0x7FFFFFFF,
};

inline constexpr DWORD D3DUSAGE_RENDERTARGET = 0x00000001;
inline constexpr DWORD D3DUSAGE_WRITEONLY = 0x00000008;

inline constexpr DWORD D3DCREATE_MULTITHREADED = 0x00000004;
inline constexpr DWORD D3DCREATE_SOFTWARE_VERTEXPROCESSING = 0x00000020;
inline constexpr DWORD D3DCREATE_HARDWARE_VERTEXPROCESSING = 0x00000040;
inline constexpr DWORD D3DCREATE_MIXED_VERTEXPROCESSING = 0x00000080;

inline constexpr DWORD D3DPRESENTFLAG_VIDEO = 0x00000010;
inline constexpr UINT D3DPRESENT_INTERVAL_DEFAULT = 0x00000000;
inline constexpr UINT D3DPRESENT_INTERVAL_ONE = 0x00000001;
inline constexpr UINT D3DPRESENT_INTERVAL_IMMEDIATE = 0x80000000;

inline constexpr DWORD D3DCLEAR_TARGET = 0x00000001;
inline constexpr DWORD D3DCLEAR_ZBUFFER = 0x00000002;
inline constexpr DWORD D3DCLEAR_STENCIL = 0x00000004;

inline constexpr DWORD D3DFVF_XYZRHW = 0x004;
inline constexpr DWORD D3DFVF_POSITION_MASK = 0x400E;
inline constexpr DWORD D3DFVF_TEXCOUNT_MASK = 0xF00;
inline constexpr DWORD D3DFVF_TEXCOUNT_SHIFT = 8;
inline constexpr DWORD D3DFVF_TEX1 = 0x100;
inline constexpr DWORD D3DFVF_TEX2 = 0x200;
inline constexpr DWORD D3DFVF_TEX5 = 0x500;
inline constexpr DWORD D3DFVF_TEX8 = 0x800;

using D3DCOLOR = DWORD;
constexpr D3DCOLOR D3DCOLOR_ARGB(unsigned a, unsigned r, unsigned g, unsigned b) {
    return ((a & 0xFFu) << 24) | ((r & 0xFFu) << 16) | ((g & 0xFFu) << 8) | (b & 0xFFu);
}
constexpr D3DCOLOR D3DCOLOR_XRGB(unsigned r, unsigned g, unsigned b) { return D3DCOLOR_ARGB(0xFF, r, g, b); }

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

// The capabilities the renderer reads.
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

struct D3DPRESENT_PARAMETERS {
    UINT BackBufferWidth;  // 0: the window's client width (filled in by CreateDevice and Reset)
    UINT BackBufferHeight;
    D3DFORMAT BackBufferFormat;  // D3DFMT_UNKNOWN: the display format (filled in)
    UINT BackBufferCount;        // 0 or 1
    D3DMULTISAMPLE_TYPE MultiSampleType;
    DWORD MultiSampleQuality;
    D3DSWAPEFFECT SwapEffect;
    HWND hDeviceWindow;  // null: the focus window
    BOOL Windowed;
    BOOL EnableAutoDepthStencil;
    D3DFORMAT AutoDepthStencilFormat;
    DWORD Flags;
    UINT FullScreen_RefreshRateInHz;
    UINT PresentationInterval;
};

struct D3DSURFACE_DESC {
    D3DFORMAT Format;
    D3DRESOURCETYPE Type;
    DWORD Usage;
    D3DPOOL Pool;
    D3DMULTISAMPLE_TYPE MultiSampleType;
    DWORD MultiSampleQuality;
    UINT Width;
    UINT Height;
};

struct D3DLOCKED_RECT {
    int Pitch;  // bytes from one row to the next, a multiple of 4
    void* pBits;
};

struct D3DRECT {
    LONG x1;
    LONG y1;
    LONG x2;
    LONG y2;
};

struct IDirect3D9;
struct IDirect3DDevice9;

// What a device owns: it answers the device with a reference added.
struct IDirect3DResource9 : IUnknown {
    virtual HRESULT GetDevice(IDirect3DDevice9** device) = 0;
    virtual D3DRESOURCETYPE GetType() = 0;

protected:
    ~IDirect3DResource9() = default;
};

// A surface: the back buffer, a render target, an off-screen plain surface
// or a level of a texture (whose count is the texture's).
struct IDirect3DSurface9 : IDirect3DResource9 {
    static constexpr IID iid = zt_com::guid("{0CFBAF3A-9FF6-429A-99B3-A2796AF8B89B}");
    virtual HRESULT GetDesc(D3DSURFACE_DESC* desc) = 0;
    // Lockable: system-memory and managed surfaces, off-screen plain
    // surfaces, render targets made lockable. A rectangle must lie inside
    // the surface (for YUY2 and UYVY start on an even column). Locking twice
    // answers D3DERR_INVALIDCALL.
    virtual HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
    virtual HRESULT UnlockRect() = 0;

protected:
    ~IDirect3DSurface9() = default;
};

struct IDirect3DBaseTexture9 : IDirect3DResource9 {
    virtual DWORD GetLevelCount() = 0;

protected:
    ~IDirect3DBaseTexture9() = default;
};

// A texture of one level. Default-pool textures are not lockable.
struct IDirect3DTexture9 : IDirect3DBaseTexture9 {
    static constexpr IID iid = zt_com::guid("{85C31227-3DE5-4F00-9B3A-F11AC38C18B5}");
    virtual HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) = 0;
    virtual HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) = 0;
    virtual HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
    virtual HRESULT UnlockRect(UINT level) = 0;

protected:
    ~IDirect3DTexture9() = default;
};

struct IDirect3DVertexBuffer9 : IDirect3DResource9 {
    static constexpr IID iid = zt_com::guid("{B64BB1B5-FD70-4DF6-BF91-19D0A12455E3}");
    // size 0: from offset to the end.
    virtual HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) = 0;
    virtual HRESULT Unlock() = 0;

protected:
    ~IDirect3DVertexBuffer9() = default;
};

struct IDirect3DPixelShader9 : IUnknown {
    static constexpr IID iid = zt_com::guid("{6D3BDBDC-5B02-4415-B852-CE5E8BCCB289}");
    virtual HRESULT GetDevice(IDirect3DDevice9** device) = 0;
    // The code it was made from; size in bytes. Null data answers the size.
    virtual HRESULT GetFunction(void* data, UINT* size) = 0;

protected:
    ~IDirect3DPixelShader9() = default;
};

// A windowed device on one window. Every call answers D3D_OK or an error;
// while the device is lost, drawing calls do nothing and answer D3D_OK,
// Present answers D3DERR_DEVICELOST.
struct IDirect3DDevice9 : IUnknown {
    static constexpr IID iid = zt_com::guid("{D0223B96-BF7A-43FD-92BD-A43B0D82B9EB}");

    // D3D_OK; D3DERR_DEVICELOST while lost and not yet resettable;
    // D3DERR_DEVICENOTRESET once it can be reset.
    virtual HRESULT TestCooperativeLevel() = 0;
    virtual HRESULT GetDirect3D(IDirect3D9** direct3D) = 0;
    virtual HRESULT GetDeviceCaps(D3DCAPS9* caps) = 0;
    // A new back buffer (0 x 0: the window's client size, written back) and
    // every state at its default, nothing bound. D3DERR_INVALIDCALL while a
    // default-pool resource, a render target or the back buffer has a public
    // reference; D3DERR_DEVICELOST while the device cannot be reset yet.
    virtual HRESULT Reset(D3DPRESENT_PARAMETERS* parameters) = 0;
    // All four arguments null (the whole back buffer into the whole client
    // area of the device window); D3DERR_INVALIDCALL otherwise.
    virtual HRESULT Present(const RECT* source, const RECT* destination, HWND overrideWindow,
                            const void* dirtyRegion) = 0;
    virtual HRESULT GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type,
                                  IDirect3DSurface9** backBuffer) = 0;
    // levels 1, usage 0, pools SYSTEMMEM, DEFAULT and MANAGED, a format the
    // adapter takes for textures; sharedHandle null.
    virtual HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DTexture9** texture, HANDLE* sharedHandle) = 0;
    virtual HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                       IDirect3DVertexBuffer9** buffer, HANDLE* sharedHandle) = 0;
    virtual HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                       DWORD quality, BOOL lockable, IDirect3DSurface9** surface,
                                       HANDLE* sharedHandle) = 0;
    virtual HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                                IDirect3DSurface9** surface, HANDLE* sharedHandle) = 0;
    // A system-memory texture into a default-pool one of the same size and format.
    virtual HRESULT UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* destination) = 0;
    // A render target (or the back buffer) into a system-memory surface of
    // the same size and format.
    virtual HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* destination) = 0;
    // Default-pool surfaces; NONE and POINT take the nearest pixel, LINEAR
    // filters bilinearly at pixel centres; formats are converted.
    virtual HRESULT StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* destination,
                                const RECT* destinationRect, D3DTEXTUREFILTERTYPE filter) = 0;
    // A render target, the back buffer or a default-pool off-screen surface.
    virtual HRESULT ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color) = 0;
    // Index 0 only.
    virtual HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface) = 0;
    virtual HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** surface) = 0;
    // Nesting is checked: BeginScene twice or EndScene alone answers D3DERR_INVALIDCALL.
    virtual HRESULT BeginScene() = 0;
    virtual HRESULT EndScene() = 0;
    // D3DCLEAR_TARGET of render target 0 (whole, or the rectangles given).
    virtual HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) = 0;
    // The states listed at the enumerations above, with the values listed;
    // others answer D3DERR_INVALIDCALL.
    virtual HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) = 0;
    virtual HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) = 0;
    // Samplers 0 to 7: ADDRESSU/V CLAMP or WRAP, MAG/MINFILTER POINT or
    // LINEAR (NONE as POINT); defaults WRAP and POINT.
    virtual HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) = 0;
    virtual HRESULT GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) = 0;
    // Stages 0 to 7; null unbinds.
    virtual HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) = 0;
    // The texture of a stage (one reference more), or null.
    virtual HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) = 0;
    virtual HRESULT SetFVF(DWORD fvf) = 0;
    virtual HRESULT GetFVF(DWORD* fvf) = 0;
    // Stream 0 only; null unbinds.
    virtual HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) = 0;
    // The shape described at the top of this header, inside a scene.
    virtual HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) = 0;
    // Code tagged by D3DXAssembleShader, of a version the caps allow.
    virtual HRESULT CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) = 0;
    // Null: the fixed-function pass.
    virtual HRESULT SetPixelShader(IDirect3DPixelShader9* shader) = 0;
    virtual HRESULT GetPixelShader(IDirect3DPixelShader9** shader) = 0;

protected:
    ~IDirect3DDevice9() = default;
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
    // S_OK when StretchRect converts a texture or render-target format into
    // a render-target format or the display format.
    virtual HRESULT CheckDeviceFormatConversion(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT source,
                                                D3DFORMAT target) = 0;
    // The capabilities of the adapter's device of that type: an adapter
    // whose device is a reference device has no HAL capabilities
    // (D3DERR_NOTAVAILABLE), and so has one whose capabilities cannot be read.
    virtual HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE deviceType, D3DCAPS9* caps) = 0;
    // Null for an adapter out of range.
    virtual HMONITOR GetAdapterMonitor(UINT adapter) = 0;
    // A windowed device (see the top of this header) of the adapter's own
    // device type, with one vertex-processing flag; D3DERR_INVALIDCALL for
    // anything else, for a window that is not one or a back buffer of 0 x 0
    // on an empty client area; D3DERR_NOTAVAILABLE for another device type.
    virtual HRESULT CreateDevice(UINT adapter, D3DDEVTYPE deviceType, HWND focusWindow, DWORD behaviorFlags,
                                 D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice9** device) = 0;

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
// Objects of this layer that still exist (Direct3D objects, devices,
// resources, shaders and D3DX buffers), for reference-count checks.
long liveObjects();

// Faults by plan, a test hook. Calls are named as the methods are
// ("CreateTexture", "LockRect", "Present", "D3DXAssembleShader", ...); a
// call's uses are counted over the process from the moment the plan is set.
struct CallFault {
    std::string call;
    int nth = 1;                          // the first failing use, from 1
    HRESULT result = D3DERR_INVALIDCALL;  // what it answers instead
    int times = 1;                        // how many uses in a row fail
};
struct FaultPlan {
    std::vector<CallFault> calls;
    // At the lossAt-th use of lossCall (0: never) the device making it is
    // lost: TestCooperativeLevel answers D3DERR_DEVICELOST for its next
    // lostFor calls and then D3DERR_DEVICENOTRESET until a Reset succeeds.
    // A Present that finds its device lost answers D3DERR_DEVICELOST (the
    // triggering one too).
    std::string lossCall = "Present";
    int lossAt = 0;
    int lostFor = 1;
};
// Replaces the plan and starts counting again.
void setFaultPlan(const FaultPlan& plan);
// No faults; the counts go on.
void clearFaultPlan();
// The uses of a call since the last setFaultPlan (counted whether or not a
// plan is set).
int callCount(const std::string& call);

// The drawing pool's size for this module (1: every kernel on the calling
// thread); 0 goes back to ZT_D3D_THREADS or its default.
void setKernelThreads(int threads);
int kernelThreads();

}  // namespace zt_platform::d3d9
