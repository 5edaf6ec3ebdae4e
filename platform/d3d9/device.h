// Internal to the software Direct3D: the device.
#pragma once

#include <mutex>
#include <set>
#include <utility>

#include "platform/d3d9/resources.h"

namespace zt_platform::d3d9 {

inline constexpr int kStages = 8;

struct SamplerStates {
    DWORD addressU = D3DTADDRESS_WRAP;
    DWORD addressV = D3DTADDRESS_WRAP;
    DWORD magFilter = D3DTEXF_POINT;
    DWORD minFilter = D3DTEXF_POINT;
};

struct RenderStates {
    DWORD zEnable = D3DZB_FALSE;
    DWORD cullMode = D3DCULL_CCW;
    DWORD lighting = TRUE;
    DWORD alphaBlendEnable = FALSE;
    DWORD srcBlend = D3DBLEND_ONE;
    DWORD destBlend = D3DBLEND_ZERO;
    DWORD blendOp = D3DBLENDOP_ADD;
};

class Device final : public IDirect3DDevice9 {
public:
    // Made by IDirect3D9::CreateDevice once the parameters are checked;
    // holds a reference to direct3D.
    Device(IDirect3D9* direct3D, UINT adapter, D3DDEVTYPE type, HWND window);
    // The back buffer of the parameters (sizes filled in); false when it
    // cannot be made (an empty client area for 0 x 0).
    HRESULT makeBackBuffer(D3DPRESENT_PARAMETERS* parameters);

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT TestCooperativeLevel() override;
    HRESULT GetDirect3D(IDirect3D9** direct3D) override;
    HRESULT GetDeviceCaps(D3DCAPS9* caps) override;
    HRESULT Reset(D3DPRESENT_PARAMETERS* parameters) override;
    HRESULT Present(const RECT* source, const RECT* destination, HWND overrideWindow, const void* dirtyRegion) override;
    HRESULT GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** backBuffer) override;
    HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                          IDirect3DTexture9** texture, HANDLE* sharedHandle) override;
    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** buffer,
                               HANDLE* sharedHandle) override;
    HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                               DWORD quality, BOOL lockable, IDirect3DSurface9** surface,
                               HANDLE* sharedHandle) override;
    HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                        IDirect3DSurface9** surface, HANDLE* sharedHandle) override;
    HRESULT UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* destination) override;
    HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* destination) override;
    HRESULT StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* destination,
                        const RECT* destinationRect, D3DTEXTUREFILTERTYPE filter) override;
    HRESULT ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color) override;
    HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface) override;
    HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** surface) override;
    HRESULT BeginScene() override;
    HRESULT EndScene() override;
    HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override;
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
    HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override;
    HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override;
    HRESULT GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) override;
    HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override;
    HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) override;
    HRESULT SetFVF(DWORD fvf) override;
    HRESULT GetFVF(DWORD* fvf) override;
    HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) override;
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) override;
    HRESULT CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) override;
    HRESULT SetPixelShader(IDirect3DPixelShader9* shader) override;
    HRESULT GetPixelShader(IDirect3DPixelShader9** shader) override;

    // Every call of the device and of its objects runs under this lock.
    std::mutex& callLock() { return m_callLock; }
    // The bookkeeping of children (their counts and the list Reset checks).
    std::mutex& referenceLock() { return m_referenceLock; }
    void adopt(Child* child);   // under referenceLock
    void forget(Child* child);  // under referenceLock

private:
    ~Device();

    enum class Cooperation { Ok, Lost, NotReset };
    bool lost() const { return m_cooperation != Cooperation::Ok; }
    // Counts a use of the call (losing the device when the plan says so);
    // the failure the plan gives it, or S_OK.
    HRESULT enter(Call call);
    // Drops every binding and state (Reset, destruction).
    void unbindAll();
    void resetStates();
    HRESULT drawLocked(UINT startVertex);
    template <class T>
    static void rebind(T*& slot, T* object);

    std::atomic<ULONG> m_refs{1};
    IDirect3D9* m_direct3D;
    UINT m_adapter;
    D3DDEVTYPE m_type;
    HWND m_window;

    std::mutex m_callLock;
    std::mutex m_referenceLock;
    std::set<Child*> m_children;

    Cooperation m_cooperation = Cooperation::Ok;
    int m_lostFor = 0;
    bool m_inScene = false;

    Surface* m_backBuffer = nullptr;    // held
    Surface* m_renderTarget = nullptr;  // held
    Texture* m_textures[kStages] = {};  // held
    VertexBuffer* m_stream = nullptr;   // held
    UINT m_streamOffset = 0;
    UINT m_streamStride = 0;
    PixelShader* m_shader = nullptr;  // held
    DWORD m_fvf = 0;
    RenderStates m_states;
    SamplerStates m_samplers[kStages];
};

// The surface behind an interface pointer of this layer, or null.
SurfaceBase* surfaceOf(IDirect3DSurface9* surface);
Texture* textureOf(IDirect3DBaseTexture9* texture);

}  // namespace zt_platform::d3d9
