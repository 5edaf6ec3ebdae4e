// The software device (device.h): states, bindings, resources, the lost
// and reset cycle, copies between surfaces and Present into the window.
#include "platform/d3d9/device.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/d3d9/kernels.h"
#include "platform/graphics/bgrx_scale.h"
#include "platform/graphics/surface_internal.h"

namespace zt_platform::d3d9 {

namespace {

// Edges right and bottom are exclusive, so {0, 0, 640, 480} fits a 640 by 480 image. Empty and
// inverted rectangles are refused too: {10, 10, 10, 20} fails. StretchRect and ColorFill therefore
// work with widths and heights of at least 1 after this check.
bool insideOf(const RECT& r, int width, int height) {
    return r.left >= 0 && r.top >= 0 && r.right <= width && r.bottom <= height && r.left < r.right && r.top < r.bottom;
}

RECT wholeOf(const Image& image) { return RECT{0, 0, image.width, image.height}; }

// Both formats keep red, green and blue in the same bits of a 32-bit word and differ only in the
// meaning of the top byte, so StretchRect can read their pixels as plain words.
bool isThirtyTwoBit(D3DFORMAT f) { return f == D3DFMT_X8R8G8B8 || f == D3DFMT_A8R8G8B8; }

// Copies rows of equal layout.
void copyImage(const Image& from, Image& to) {
    // The smaller pitch keeps the copy inside both rows. Only the source's height is used, so
    // callers must have checked that format, width and height match, as UpdateTexture and
    // GetRenderTargetData do.
    const std::size_t bytes = std::min(from.pitch, to.pitch);
    for (int y = 0; y < from.height; ++y) std::memcpy(to.row(y), from.row(y), bytes);
}

// A row of pixels without their X bytes, which the window does not show.
void copyColours(const std::uint32_t* __restrict in, int n, std::uint32_t* __restrict out) {
    for (int x = 0; x < n; ++x) out[x] = in[x] & 0x00FFFFFFu;
}

// Like copyColours, but output pixel x comes from column xs[x]. With xs = {0, 0, 1, 1} two source
// pixels become four. Every entry of xs must be a valid column of the source row.
void pickColours(const std::uint32_t* __restrict in, const int* __restrict xs, int n, std::uint32_t* __restrict out) {
    for (int x = 0; x < n; ++x) out[x] = in[xs[x]] & 0x00FFFFFFu;
}

}  // namespace

// A null pointer and a surface that is not a SurfaceBase both give null, so callers need a single
// null check for either case.
SurfaceBase* surfaceOf(IDirect3DSurface9* surface) { return surface ? dynamic_cast<SurfaceBase*>(surface) : nullptr; }
Texture* textureOf(IDirect3DBaseTexture9* texture) { return texture ? dynamic_cast<Texture*>(texture) : nullptr; }

// No back buffer is made here. makeBackBuffer does that as a separate step, because it can fail
// and reports so through its result.
Device::Device(IDirect3D9* direct3D, UINT adapter, D3DDEVTYPE type, HWND window)
    : m_direct3D(direct3D), m_adapter(adapter), m_type(type), m_window(window) {
    m_direct3D->AddRef();
    countObject(1);
}

// unbindAll gives back the holds taken by rebind and makeBackBuffer; without it the bound objects
// would keep holds from a device that is gone. The Release and the count match the constructor's
// AddRef and countObject(1).
Device::~Device() {
    unbindAll();
    m_direct3D->Release();
    countObject(-1);
}

// A width or height of 0 takes the client area's size, and D3DFMT_UNKNOWN takes the adapter's
// display format: width 0 over an 800 pixel wide client area gives 800. m_backBuffer is
// overwritten without giving back an old hold, so it must be null on entry; Reset runs unbindAll
// first for that reason.
HRESULT Device::makeBackBuffer(D3DPRESENT_PARAMETERS* p) {
    RECT client{};
    GetClientRect(m_window, &client);
    const int width = p->BackBufferWidth ? static_cast<int>(p->BackBufferWidth) : client.right - client.left;
    const int height = p->BackBufferHeight ? static_cast<int>(p->BackBufferHeight) : client.bottom - client.top;
    const D3DFORMAT format =
        p->BackBufferFormat == D3DFMT_UNKNOWN ? adapterTraits(m_adapter).displayFormat : p->BackBufferFormat;
    // The Create methods pass 1 and undo a failure with Release. This surface is handed to no
    // caller yet: it is made with 0, lives by the hold taken below, and a failure gives that hold
    // back with unhold.
    auto* surface = new Surface(this, 0);
    SurfaceData& d = surface->data();
    d.role = SurfaceRole::BackBuffer;
    d.pool = D3DPOOL_DEFAULT;
    d.usage = D3DUSAGE_RENDERTARGET;
    surface->hold();
    if (!d.image.allocate(format, width, height)) {
        surface->unhold();
        return D3DERR_INVALIDCALL;
    }
    // The sizes and format really used go back to the caller, but only after the allocation
    // worked; on failure the parameters and the device's members are unchanged.
    p->BackBufferWidth = static_cast<UINT>(width);
    p->BackBufferHeight = static_cast<UINT>(height);
    p->BackBufferFormat = format;
    p->BackBufferCount = 1;
    // m_backBuffer takes over the hold from above, and rebind takes a second one for the render
    // target slot. The two are given back separately, so binding another target does not free the
    // back buffer.
    m_backBuffer = surface;
    rebind(m_renderTarget, m_backBuffer);
    return D3D_OK;
}

HRESULT Device::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The result was nulled first, so a caller asking for an unsupported interface gets null along
    // with the error.
    if (iid != IUnknown::iid && iid != IDirect3DDevice9::iid) return E_NOINTERFACE;
    AddRef();
    *out = static_cast<IDirect3DDevice9*>(this);
    return S_OK;
}

ULONG Device::AddRef() { return m_refs.fetch_add(1) + 1; }

// fetch_sub returns the count before the subtraction, so just one caller can see 0 and delete. The
// result sits in a local because no member may be read after the delete.
ULONG Device::Release() {
    const ULONG left = m_refs.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
}

// m_children is the set that Reset searches, under m_referenceLock, for objects that forbid a
// reset. Neither adopt nor forget takes a lock itself.
void Device::adopt(Child* child) { m_children.insert(child); }
void Device::forget(Child* child) { m_children.erase(child); }

// Puts an object, or null, into a binding slot and moves the device's hold with it. The new object
// is held before the old one is let go: binding the same object again would otherwise drop its
// last hold for a moment and could destroy it. The slot already has its new value when unhold
// runs.
template <class T>
void Device::rebind(T*& slot, T* object) {
    if (object) object->hold();
    T* old = slot;
    slot = object;
    if (old) old->unhold();
}

// Empties every binding slot and drops the back buffer, leaving m_renderTarget and m_backBuffer
// null until makeBackBuffer succeeds again. States are not touched; resetStates does that. T is
// spelled out in these calls because it cannot be deduced from nullptr.
void Device::unbindAll() {
    for (auto& t : m_textures) rebind<Texture>(t, nullptr);
    rebind<VertexBuffer>(m_stream, nullptr);
    rebind<PixelShader>(m_shader, nullptr);
    rebind<Surface>(m_renderTarget, nullptr);
    if (m_backBuffer) std::exchange(m_backBuffer, nullptr)->unhold();
}

// Puts states back to the defaults of their structs and leaves the bindings alone. It also ends an
// open scene, so after a reset BeginScene is needed again before DrawPrimitive or EndScene.
void Device::resetStates() {
    m_states = RenderStates{};
    for (auto& s : m_samplers) s = SamplerStates{};
    m_fvf = 0;
    m_streamOffset = m_streamStride = 0;
    m_inScene = false;
}

// Run at the start of a counted call, with m_callLock held. A failure from countCall is for the
// caller to return at once. A loss that falls due is recorded even then, and before the caller
// asks lost(), so it already affects the current call. A lostFor above 0 starts in Lost; 0 goes
// straight to NotReset, where Reset is allowed.
HRESULT Device::enter(Call call) {
    const HRESULT hr = countCall(call);
    int lostFor = 0;
    if (lossDue(call, &lostFor)) {
        m_cooperation = lostFor > 0 ? Cooperation::Lost : Cooperation::NotReset;
        m_lostFor = lostFor;
    }
    return hr;
}

// --- cooperation, reset, present ---------------------------------------------

HRESULT Device::TestCooperativeLevel() {
    std::lock_guard<std::mutex> g(m_callLock);
    if (const HRESULT hr = enter(Call::TestCooperativeLevel); FAILED(hr)) return hr;
    // Lost lasts for m_lostFor calls of this method. With 2, the first call returns
    // D3DERR_DEVICELOST and leaves 1, the second returns it again and moves to NotReset, and the
    // third returns D3DERR_DEVICENOTRESET. Later calls repeat that until a Reset succeeds.
    switch (m_cooperation) {
        case Cooperation::Ok: return D3D_OK;
        case Cooperation::Lost:
            if (--m_lostFor <= 0) m_cooperation = Cooperation::NotReset;
            return D3DERR_DEVICELOST;
        case Cooperation::NotReset: return D3DERR_DEVICENOTRESET;
    }
    return D3D_OK;
}

HRESULT Device::GetDirect3D(IDirect3D9** direct3D) {
    if (!direct3D) return D3DERR_INVALIDCALL;
    // The caller gets a reference of its own and must release it.
    m_direct3D->AddRef();
    *direct3D = m_direct3D;
    return D3D_OK;
}

HRESULT Device::GetDeviceCaps(D3DCAPS9* caps) {
    std::lock_guard<std::mutex> g(m_callLock);
    if (const HRESULT hr = enter(Call::GetDeviceCaps); FAILED(hr)) return hr;
    // Caps depend on the adapter and device type alone, so they are answered while the device is
    // lost as well.
    return adapterCaps(m_adapter, m_type, caps);
}

// All checks come before the teardown: a refusal for a lost device, bad parameters or a blocking
// child leaves bindings, states and back buffer as they were. While the state is Lost a reset is
// refused outright; the application has to call TestCooperativeLevel until it reports
// D3DERR_DEVICENOTRESET.
HRESULT Device::Reset(D3DPRESENT_PARAMETERS* parameters) {
    std::lock_guard<std::mutex> g(m_callLock);
    if (const HRESULT hr = enter(Call::Reset); FAILED(hr)) {
        // A reset that failed leaves the device lost, to be reset again.
        m_cooperation = Cooperation::NotReset;
        return hr;
    }
    if (m_cooperation == Cooperation::Lost) return D3DERR_DEVICELOST;
    if (!parameters || !presentParametersValid(*parameters, adapterTraits(m_adapter))) return D3DERR_INVALIDCALL;
    {
        // m_referenceLock covers just the walk over m_children. The block ends before unbindAll,
        // so no unhold runs while the lock is held.
        std::lock_guard<std::mutex> r(m_referenceLock);
        for (Child* c : m_children) {
            // Direct3D 9 expects an application to release its default-pool resources before a
            // reset. One child that blocks is enough to refuse, and the device then needs a
            // successful Reset even if it was working before.
            if (c->blocksReset()) {
                m_cooperation = Cooperation::NotReset;
                return D3DERR_INVALIDCALL;
            }
        }
    }
    // From here the old bindings and states are gone. If makeBackBuffer then fails, the device has
    // neither back buffer nor render target and stays NotReset until a later Reset succeeds.
    unbindAll();
    resetStates();
    if (const HRESULT hr = makeBackBuffer(parameters); FAILED(hr)) {
        m_cooperation = Cooperation::NotReset;
        return hr;
    }
    m_cooperation = Cooperation::Ok;
    return D3D_OK;
}

// Shows the whole back buffer in the device's window. It builds tables from client columns and
// rows to back-buffer ones, then copies the part of the client area that lies in each clip
// rectangle. Partial presents and another window are not supported: all four arguments must be
// null.
HRESULT Device::Present(const RECT* source, const RECT* destination, HWND overrideWindow, const void* dirtyRegion) {
    std::lock_guard<std::mutex> g(m_callLock);
    if (const HRESULT hr = enter(Call::Present); FAILED(hr)) return hr;
    if (lost()) return D3DERR_DEVICELOST;
    if (source || destination || overrideWindow || dirtyRegion) return D3DERR_INVALIDCALL;
    if (!IsWindow(m_window)) return D3DERR_INVALIDCALL;
    ztproc::DrawTarget target;
    // A hidden window has no surface: nothing to show.
    if (!ztproc::lockWindowTarget(m_window, FALSE, &target)) return D3D_OK;
    // The window's pixels are locked from here until unlockWindowTarget, so do not add a return in
    // between.
    RECT client{};
    GetClientRect(m_window, &client);
    const int cw = client.right, ch = client.bottom;
    const Image& bb = m_backBuffer->data().image;
    const auto* bits = reinterpret_cast<const std::uint32_t*>(bb.bits);
    // Pitch is in bytes and the pixels are read as 32-bit words: a pitch of 2560 is a stride of
    // 640.
    const int bbStride = bb.pitch / 4;
    const bool same = bb.width == cw && bb.height == ch;
    // Client pixel (x, y) takes back-buffer pixel (xs[x], ys[y]): itself, or
    // the nearest when the sizes differ (the back buffer stretched over the
    // client area).
    std::vector<int> xs(static_cast<std::size_t>(std::max(cw, 0))), ys(static_cast<std::size_t>(std::max(ch, 0)));
    // An empty client area still gives axisOf a length of 1. The tables are then empty, and the
    // clip loop below skips every rectangle because x0 >= x1 or y0 >= y1.
    const scale::Axis ax = scale::axisOf(std::max(cw, 1), 0, bb.width);
    const scale::Axis ay = scale::axisOf(std::max(ch, 1), 0, bb.height);
    for (int x = 0; x < cw; ++x) xs[x] = same ? x : scale::nearestIndex(ax.at(x), bb.width);
    for (int y = 0; y < ch; ++y) ys[y] = same ? y : scale::nearestIndex(ay.at(y), bb.height);
    for (const RECT& k : target.clip) {
        // Clip rectangles are in the target's coordinates, where the client area starts at origin.
        // With origin.x 8, a client width of 640 and a clip from 0 to 300, columns 8 to 299 are
        // written, starting at client column 0.
        const int x0 = std::max<int>(k.left, target.origin.x), x1 = std::min<int>(k.right, target.origin.x + cw);
        const int y0 = std::max<int>(k.top, target.origin.y), y1 = std::min<int>(k.bottom, target.origin.y + ch);
        if (x0 >= x1 || y0 >= y1) continue;
        parallelRows(y1 - y0, 64, [&](int begin, int end) {
            // begin and end count from the top of the clipped rectangle, hence the y0. A row reads
            // only the back buffer and the tables and writes only itself, so the order of the
            // bands does not matter.
            for (int y = y0 + begin; y < y0 + end; ++y) {
                std::uint32_t* out = target.pixels + static_cast<std::ptrdiff_t>(target.stride) * y;
                // Row y of the target is client row y - origin.y, which the table turns into a
                // back-buffer row: with origin.y 30, target row 40 reads ys[10].
                const std::uint32_t* in = bits + static_cast<std::ptrdiff_t>(bbStride) * ys[y - target.origin.y];
                const int cx = x0 - target.origin.x;
                if (same) {
                    copyColours(in + cx, x1 - x0, out + x0);
                } else {
                    pickColours(in, xs.data() + cx, x1 - x0, out + x0);
                }
            }
        });
    }
    // The pixels are unlocked before presentWindow is asked to show them.
    ztproc::unlockWindowTarget(m_window, TRUE);
    ztproc::presentWindow(m_window);
    return D3D_OK;
}

HRESULT Device::GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** backBuffer) {
    std::lock_guard<std::mutex> g(m_callLock);
    if (backBuffer) *backBuffer = nullptr;
    if (const HRESULT hr = enter(Call::GetBackBuffer); FAILED(hr)) return hr;
    // makeBackBuffer makes one back buffer, so only chain 0 and index 0 exist. The result was
    // nulled before enter, so every failure leaves null with the caller.
    if (swapChain != 0 || index != 0 || type != D3DBACKBUFFER_TYPE_MONO || !backBuffer || !m_backBuffer)
        return D3DERR_INVALIDCALL;
    // addPublic counts the application's reference apart from the device's holds; the application
    // gives it back with Release.
    m_backBuffer->addPublic();
    *backBuffer = m_backBuffer;
    return D3D_OK;
}

// --- resources ---------------------------------------------------------------

HRESULT Device::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DTexture9** texture, HANDLE* sharedHandle) {
    std::lock_guard<std::mutex> g(m_callLock);
    if (texture) *texture = nullptr;
    if (const HRESULT hr = enter(Call::CreateTexture); FAILED(hr)) return hr;
    const auto traits = adapterTraits(m_adapter);
    // Textures have one level, no usage flags and sides from 1 to 8192. The format must be known
    // to formatInfo and be offered by the adapter; the first of these also makes the dereference
    // on the next check valid.
    if (!texture || sharedHandle || levels != 1 || usage != 0 || width == 0 || height == 0 || width > 8192 ||
        height > 8192 || (pool != D3DPOOL_SYSTEMMEM && pool != D3DPOOL_DEFAULT && pool != D3DPOOL_MANAGED) ||
        !formatInfo(format) ||
        std::find(traits.textureFormats.begin(), traits.textureFormats.end(), format) == traits.textureFormats.end())
        return D3DERR_INVALIDCALL;
    // Formats such as YUY2 store pixels in pairs that share their chroma, so a width of 102 is
    // accepted and 101 is refused.
    if (formatInfo(format)->yuv && (width & 1)) return D3DERR_INVALIDCALL;
    auto* made = new Texture(this, pool);
    if (!made->data().image.allocate(format, static_cast<int>(width), static_cast<int>(height))) {
        // Nobody else has seen the texture yet; Release gives up its first reference, and the
        // caller's pointer stays null.
        made->Release();
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    *texture = made;
    return D3D_OK;
}

HRESULT Device::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** buffer,
                                   HANDLE* sharedHandle) {
    std::lock_guard<std::mutex> g(m_callLock);
    if (buffer) *buffer = nullptr;
    if (const HRESULT hr = enter(Call::CreateVertexBuffer); FAILED(hr)) return hr;
    // A usage of 0 or D3DUSAGE_WRITEONLY passes, any other bit is refused. The length is not
    // compared with the vertex format here; drawLocked checks the range when it reads.
    if (!buffer || sharedHandle || length == 0 || (usage & ~D3DUSAGE_WRITEONLY) ||
        (pool != D3DPOOL_SYSTEMMEM && pool != D3DPOOL_DEFAULT && pool != D3DPOOL_MANAGED))
        return D3DERR_INVALIDCALL;
    *buffer = new VertexBuffer(this, length, fvf, pool);
    return D3D_OK;
}

HRESULT Device::CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample, DWORD,
                                   BOOL lockable, IDirect3DSurface9** surface, HANDLE* sharedHandle) {
    std::lock_guard<std::mutex> g(m_callLock);
    if (surface) *surface = nullptr;
    if (const HRESULT hr = enter(Call::CreateRenderTarget); FAILED(hr)) return hr;
    const auto traits = adapterTraits(m_adapter);
    // The format has to be a render target format for the code and also be listed by the adapter.
    // Sizes are left to allocate, whose failure is reported as an invalid call. The unnamed
    // argument is the multisample quality, which has no meaning without multisampling.
    if (!surface || sharedHandle || multiSample != D3DMULTISAMPLE_NONE || !isRenderTargetFormat(format) ||
        std::find(traits.renderTargetFormats.begin(), traits.renderTargetFormats.end(), format) ==
            traits.renderTargetFormats.end())
        return D3DERR_INVALIDCALL;
    auto* made = new Surface(this, 1);
    SurfaceData& d = made->data();
    d.role = SurfaceRole::RenderTarget;
    d.pool = D3DPOOL_DEFAULT;
    d.usage = D3DUSAGE_RENDERTARGET;
    d.lockable = lockable != FALSE;
    if (!d.image.allocate(format, static_cast<int>(width), static_cast<int>(height))) {
        made->Release();
        return D3DERR_INVALIDCALL;
    }
    *surface = made;
    return D3D_OK;
}

HRESULT Device::CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                            IDirect3DSurface9** surface, HANDLE* sharedHandle) {
    std::lock_guard<std::mutex> g(m_callLock);
    if (surface) *surface = nullptr;
    if (const HRESULT hr = enter(Call::CreateOffscreenPlainSurface); FAILED(hr)) return hr;
    // Any format known to formatInfo will do; the adapter's lists are not asked. The pool decides
    // the later use: StretchRect and ColorFill need D3DPOOL_DEFAULT, while GetRenderTargetData
    // writes only into D3DPOOL_SYSTEMMEM. D3DPOOL_MANAGED is refused.
    if (!surface || sharedHandle || !formatInfo(format) ||
        (pool != D3DPOOL_SYSTEMMEM && pool != D3DPOOL_DEFAULT && pool != D3DPOOL_SCRATCH))
        return D3DERR_INVALIDCALL;
    auto* made = new Surface(this, 1);
    SurfaceData& d = made->data();
    d.role = SurfaceRole::Offscreen;
    d.pool = pool;
    d.lockable = true;
    if (!d.image.allocate(format, static_cast<int>(width), static_cast<int>(height))) {
        made->Release();
        return D3DERR_INVALIDCALL;
    }
    *surface = made;
    return D3D_OK;
}

HRESULT Device::CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) {
    std::lock_guard<std::mutex> g(m_callLock);
    if (shader) *shader = nullptr;
    if (const HRESULT hr = enter(Call::CreatePixelShader); FAILED(hr)) return hr;
    ShaderTag tag;
    D3DCAPS9 caps{};
    if (!shader || !readShaderTag(function, &tag) || FAILED(adapterCaps(m_adapter, m_type, &caps)))
        return D3DERR_INVALIDCALL;
    // A version the device runs, within its instruction slots.
    const DWORD have = caps.PixelShaderVersion & 0xFFFF, want = tag.version & 0xFFFF;
    // The limit depends on the shader's major version. The 2.0 count is a signed field, and a
    // negative value cast to DWORD would become a huge limit, so it is raised to 0 first.
    const DWORD slots = D3DSHADER_VERSION_MAJOR(tag.version) >= 3
                            ? caps.MaxPixelShader30InstructionSlots
                            : static_cast<DWORD>(std::max(caps.PS20Caps.NumInstructionSlots, 0));
    // The low 16 bits hold the major version above the minor one, so they compare as numbers:
    // 0x0300 for ps_3_0 is above 0x0200, and a device that offers ps_2_0 refuses it.
    if (want > have || tag.instructions > slots) return D3DERR_INVALIDCALL;
    *shader = new PixelShader(this, function, tag.words, tag);
    return D3D_OK;
}

// --- copies --------------------------------------------------------------------

HRESULT Device::UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* destination) {
    std::lock_guard<std::mutex> g(m_callLock);
    if (const HRESULT hr = enter(Call::UpdateTexture); FAILED(hr)) return hr;
    Texture* from = textureOf(source);
    Texture* to = textureOf(destination);
    if (!from || !to || from->device() != this || to->device() != this) return D3DERR_INVALIDCALL;
    const Image& a = from->data().image;
    Image& b = to->data().image;
    // Upload goes one way, from system memory to the default pool, and without conversion. Equal
    // format and size are what copyImage relies on.
    if (from->data().pool != D3DPOOL_SYSTEMMEM || to->data().pool != D3DPOOL_DEFAULT || a.format != b.format ||
        a.width != b.width || a.height != b.height)
        return D3DERR_INVALIDCALL;
    copyImage(a, b);
    return D3D_OK;
}

HRESULT Device::GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* destination) {
    std::lock_guard<std::mutex> g(m_callLock);
    if (const HRESULT hr = enter(Call::GetRenderTargetData); FAILED(hr)) return hr;
    SurfaceBase* from = surfaceOf(renderTarget);
    SurfaceBase* to = surfaceOf(destination);
    if (!from || !to || from->owner() != this || to->owner() != this) return D3DERR_INVALIDCALL;
    const SurfaceData& a = from->data();
    SurfaceData& b = to->data();
    // Reads a render target or the back buffer back into system memory. A locked destination is
    // refused because the application may be using its pixels. These checks come before lost(), so
    // wrong arguments are reported as such on a lost device too.
    if ((a.role != SurfaceRole::RenderTarget && a.role != SurfaceRole::BackBuffer) || b.pool != D3DPOOL_SYSTEMMEM ||
        b.locked || a.image.format != b.image.format || a.image.width != b.image.width ||
        a.image.height != b.image.height)
        return D3DERR_INVALIDCALL;
    // Drawing calls on a lost device return D3D_OK and do nothing, but here the caller would go on
    // to read pixels that were never copied, so the loss is reported.
    if (lost()) return D3DERR_DEVICELOST;
    copyImage(a.image, b.image);
    return D3D_OK;
}

HRESULT Device::StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* destination,
                            const RECT* destinationRect, D3DTEXTUREFILTERTYPE filter) {
    std::lock_guard<std::mutex> g(m_callLock);
    if (const HRESULT hr = enter(Call::StretchRect); FAILED(hr)) return hr;
    SurfaceBase* from = surfaceOf(source);
    SurfaceBase* to = surfaceOf(destination);
    if (!from || !to || from == to || from->owner() != this || to->owner() != this) return D3DERR_INVALIDCALL;
    const SurfaceData& a = from->data();
    SurfaceData& b = to->data();
    const RECT sr = sourceRect ? *sourceRect : wholeOf(a.image);
    const RECT dr = destinationRect ? *destinationRect : wholeOf(b.image);
    // The source may be a texture level, the destination may not, and the destination needs a
    // render target format. Rectangles must lie fully inside their surfaces; they are not clipped
    // as in Clear.
    if (a.pool != D3DPOOL_DEFAULT || b.pool != D3DPOOL_DEFAULT || b.role == SurfaceRole::TextureLevel ||
        !isRenderTargetFormat(b.image.format) || !insideOf(sr, a.image.width, a.image.height) ||
        !insideOf(dr, b.image.width, b.image.height) ||
        (filter != D3DTEXF_NONE && filter != D3DTEXF_POINT && filter != D3DTEXF_LINEAR))
        return D3DERR_INVALIDCALL;
    // A lost device accepts the call and draws nothing. The application learns of the loss from
    // Present or TestCooperativeLevel.
    if (lost()) return D3D_OK;
    const int sw = sr.right - sr.left, sh = sr.bottom - sr.top;
    const int dw = dr.right - dr.left, dh = dr.bottom - dr.top;
    // The source as 32-bit words: the surface itself when it holds them,
    // else a converted copy of its rectangle.
    std::vector<std::uint32_t> converted;
    const std::uint32_t* pixels;
    // stride is in words, and (x0, y0) is where the source rectangle starts within pixels: its own
    // corner in the surface, or (0, 0) in the converted copy, which holds nothing but the
    // rectangle.
    int stride, x0, y0;
    if (isThirtyTwoBit(a.image.format)) {
        pixels = reinterpret_cast<const std::uint32_t*>(a.image.bits);
        stride = a.image.pitch / 4;
        x0 = sr.left;
        y0 = sr.top;
    } else {
        converted.resize(static_cast<std::size_t>(sw) * sh);
        for (int y = 0; y < sh; ++y) readArgb(a.image, sr.top + y, sr.left, sw, converted.data() + std::size_t(y) * sw);
        pixels = converted.data();
        stride = sw;
        x0 = y0 = 0;
    }
    // Equal formats are required, not just 32 bits on both sides: an X8R8G8B8 source with an
    // A8R8G8B8 target still goes through writeArgb.
    const bool direct = isThirtyTwoBit(b.image.format) && a.image.format == b.image.format;
    const scale::Axis ax = scale::axisOf(dw, 0, sw);
    const scale::Axis ay = scale::axisOf(dh, 0, sh);
    // At equal sizes each target pixel falls on one source pixel, so a linear filter would change
    // nothing and the plain path is taken.
    const bool bilinear = filter == D3DTEXF_LINEAR && !(sw == dw && sh == dh);
    Image& out = b.image;
    parallelRows(dh, 32, [&](int begin, int end) {
        // The first callback finds source row sy, the second gives the memory in which to make
        // target row y, and the third receives the finished row. When the second returns null the
        // row is not in the target yet, and the third has to convert and store it.
        scale::scaleRows(
            sw, sh, ax, ay, bilinear, 0, dw, begin, end,
            [&](int sy) { return pixels + static_cast<std::ptrdiff_t>(stride) * (y0 + sy) + x0; },
            [&](int y) {
                // Words of the target's own format are made in place.
                return direct ? reinterpret_cast<std::uint32_t*>(out.row(dr.top + y)) + dr.left : nullptr;
            },
            [&](int y, const std::uint32_t* row) {
                if (!direct) writeArgb(out, dr.top + y, dr.left, dw, row);
            });
    });
    return D3D_OK;
}

HRESULT Device::ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color) {
    std::lock_guard<std::mutex> g(m_callLock);
    if (const HRESULT hr = enter(Call::ColorFill); FAILED(hr)) return hr;
    SurfaceBase* s = surfaceOf(surface);
    if (!s || s->owner() != this) return D3DERR_INVALIDCALL;
    SurfaceData& d = s->data();
    const RECT r = rect ? *rect : wholeOf(d.image);
    // Only default-pool surfaces that are not texture levels can be filled, and the rectangle must
    // lie inside the surface. A format that fillArgb cannot fill also ends as an invalid call.
    if (d.pool != D3DPOOL_DEFAULT || d.role == SurfaceRole::TextureLevel || !insideOf(r, d.image.width, d.image.height))
        return D3DERR_INVALIDCALL;
    if (lost()) return D3D_OK;
    return fillArgb(d.image, r, color) ? D3D_OK : D3DERR_INVALIDCALL;
}

// --- render target and scene --------------------------------------------------

HRESULT Device::SetRenderTarget(DWORD index, IDirect3DSurface9* surface) {
    std::lock_guard<std::mutex> g(m_callLock);
    if (const HRESULT hr = enter(Call::SetRenderTarget); FAILED(hr)) return hr;
    auto* s = dynamic_cast<Surface*>(surfaceOf(surface));
    // A null surface is refused, so target 0 can be replaced but not unbound. The slot takes its
    // own hold, and the application may release its reference after binding.
    if (index != 0 || !s || s->device() != this ||
        (s->data().role != SurfaceRole::RenderTarget && s->data().role != SurfaceRole::BackBuffer))
        return D3DERR_INVALIDCALL;
    rebind(m_renderTarget, s);
    return D3D_OK;
}

HRESULT Device::GetRenderTarget(DWORD index, IDirect3DSurface9** surface) {
    std::lock_guard<std::mutex> g(m_callLock);
    if (surface) *surface = nullptr;
    if (const HRESULT hr = enter(Call::GetRenderTarget); FAILED(hr)) return hr;
    // Direct3D 9 has up to four targets but only slot 0 is used here: index 2 is valid and empty,
    // giving D3DERR_NOTFOUND, while index 4 is an invalid call.
    if (!surface || index > 3) return D3DERR_INVALIDCALL;
    if (index != 0 || !m_renderTarget) return D3DERR_NOTFOUND;
    m_renderTarget->addPublic();
    *surface = m_renderTarget;
    return D3D_OK;
}

HRESULT Device::BeginScene() {
    std::lock_guard<std::mutex> g(m_callLock);
    if (const HRESULT hr = enter(Call::BeginScene); FAILED(hr)) return hr;
    // Scenes do not nest. The flag matters to DrawPrimitive, which is refused outside a scene;
    // Clear, ColorFill and StretchRect do not look at it.
    if (m_inScene) return D3DERR_INVALIDCALL;
    m_inScene = true;
    return D3D_OK;
}

HRESULT Device::EndScene() {
    std::lock_guard<std::mutex> g(m_callLock);
    if (const HRESULT hr = enter(Call::EndScene); FAILED(hr)) return hr;
    if (!m_inScene) return D3DERR_INVALIDCALL;
    m_inScene = false;
    return D3D_OK;
}

HRESULT Device::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float, DWORD) {
    std::lock_guard<std::mutex> g(m_callLock);
    if (const HRESULT hr = enter(Call::Clear); FAILED(hr)) return hr;
    // No depth or stencil buffer: only the target can be cleared.
    if (flags != D3DCLEAR_TARGET || (count > 0 && !rects) || !m_renderTarget) return D3DERR_INVALIDCALL;
    if (lost()) return D3D_OK;
    Image& image = m_renderTarget->data().image;
    // A count of 0 means the whole target, whatever rects points to.
    if (count == 0) return fillArgb(image, wholeOf(image), color) ? D3D_OK : D3DERR_INVALIDCALL;
    for (DWORD i = 0; i < count; ++i) {
        // Rectangles are cut to the target instead of being refused: {-10, 0, 50, 20} becomes {0,
        // 0, 50, 20}. One that lies wholly outside ends up empty and is skipped, and the call
        // still succeeds.
        RECT r{std::max<LONG>(rects[i].x1, 0), std::max<LONG>(rects[i].y1, 0), std::min<LONG>(rects[i].x2, image.width),
               std::min<LONG>(rects[i].y2, image.height)};
        if (r.left < r.right && r.top < r.bottom) fillArgb(image, r, color);
    }
    return D3D_OK;
}

// --- states ---------------------------------------------------------------------

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
    std::lock_guard<std::mutex> g(m_callLock);
    if (const HRESULT hr = enter(Call::SetRenderState); FAILED(hr)) return hr;
    // The four blend factors accepted here. drawLocked passes the stored factors on without
    // another check, so a new factor must be supported by the kernels before it is let in.
    auto blend = [](DWORD v) {
        return v == D3DBLEND_ZERO || v == D3DBLEND_ONE || v == D3DBLEND_SRCALPHA || v == D3DBLEND_INVSRCALPHA;
    };
    switch (state) {
        // No depth buffer: the depth test never rejects a pixel.
        case D3DRS_ZENABLE: m_states.zEnable = value; return D3D_OK;
        case D3DRS_CULLMODE:
            // The cull modes are the consecutive values 1 to 3, so a range check covers them and 0
            // is refused.
            if (value < D3DCULL_NONE || value > D3DCULL_CCW) return D3DERR_INVALIDCALL;
            m_states.cullMode = value;
            return D3D_OK;
        // Pre-transformed vertices are not lit.
        case D3DRS_LIGHTING: m_states.lighting = value; return D3D_OK;
        case D3DRS_ALPHABLENDENABLE: m_states.alphaBlendEnable = value; return D3D_OK;
        case D3DRS_SRCBLEND:
            if (!blend(value)) return D3DERR_INVALIDCALL;
            m_states.srcBlend = value;
            return D3D_OK;
        case D3DRS_DESTBLEND:
            if (!blend(value)) return D3DERR_INVALIDCALL;
            m_states.destBlend = value;
            return D3D_OK;
        case D3DRS_BLENDOP:
            // Addition is the only operation, which is why drawLocked gives the job blend factors
            // but no operation.
            if (value != D3DBLENDOP_ADD) return D3DERR_INVALIDCALL;
            m_states.blendOp = value;
            return D3D_OK;
    }
    return D3DERR_INVALIDCALL;
}

// Reads the stored value without going through enter, so the call is not counted and cannot start
// a loss. GetSamplerState, GetTexture, GetFVF and GetPixelShader work the same way;
// GetRenderTarget and GetBackBuffer do count.
HRESULT Device::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) {
    std::lock_guard<std::mutex> g(m_callLock);
    if (!value) return D3DERR_INVALIDCALL;
    switch (state) {
        case D3DRS_ZENABLE: *value = m_states.zEnable; return D3D_OK;
        case D3DRS_CULLMODE: *value = m_states.cullMode; return D3D_OK;
        case D3DRS_LIGHTING: *value = m_states.lighting; return D3D_OK;
        case D3DRS_ALPHABLENDENABLE: *value = m_states.alphaBlendEnable; return D3D_OK;
        case D3DRS_SRCBLEND: *value = m_states.srcBlend; return D3D_OK;
        case D3DRS_DESTBLEND: *value = m_states.destBlend; return D3D_OK;
        case D3DRS_BLENDOP: *value = m_states.blendOp; return D3D_OK;
    }
    return D3DERR_INVALIDCALL;
}

HRESULT Device::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
    std::lock_guard<std::mutex> g(m_callLock);
    if (const HRESULT hr = enter(Call::SetSamplerState); FAILED(hr)) return hr;
    if (sampler >= kStages) return D3DERR_INVALIDCALL;
    SamplerStates& s = m_samplers[sampler];
    // Both tests are made up front, and the switch uses the one that fits the state's type. State
    // types without a case, such as D3DSAMP_MIPFILTER, are refused; textures have a single level.
    const bool address = value == D3DTADDRESS_WRAP || value == D3DTADDRESS_CLAMP;
    const bool filter = value == D3DTEXF_NONE || value == D3DTEXF_POINT || value == D3DTEXF_LINEAR;
    switch (type) {
        case D3DSAMP_ADDRESSU:
            if (!address) return D3DERR_INVALIDCALL;
            s.addressU = value;
            return D3D_OK;
        case D3DSAMP_ADDRESSV:
            if (!address) return D3DERR_INVALIDCALL;
            s.addressV = value;
            return D3D_OK;
        case D3DSAMP_MAGFILTER:
            if (!filter) return D3DERR_INVALIDCALL;
            s.magFilter = value;
            return D3D_OK;
        case D3DSAMP_MINFILTER:
            if (!filter) return D3DERR_INVALIDCALL;
            s.minFilter = value;
            return D3D_OK;
    }
    return D3DERR_INVALIDCALL;
}

HRESULT Device::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) {
    std::lock_guard<std::mutex> g(m_callLock);
    if (sampler >= kStages || !value) return D3DERR_INVALIDCALL;
    const SamplerStates& s = m_samplers[sampler];
    switch (type) {
        case D3DSAMP_ADDRESSU: *value = s.addressU; return D3D_OK;
        case D3DSAMP_ADDRESSV: *value = s.addressV; return D3D_OK;
        case D3DSAMP_MAGFILTER: *value = s.magFilter; return D3D_OK;
        case D3DSAMP_MINFILTER: *value = s.minFilter; return D3D_OK;
    }
    return D3DERR_INVALIDCALL;
}

HRESULT Device::SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) {
    std::lock_guard<std::mutex> g(m_callLock);
    if (const HRESULT hr = enter(Call::SetTexture); FAILED(hr)) return hr;
    Texture* t = textureOf(texture);
    // A null texture is valid and empties the stage. A pointer that is not null but fails the cast
    // must be told apart from that, or a foreign texture would silently unbind the current one.
    if (stage >= kStages || (texture && (!t || t->device() != this))) return D3DERR_INVALIDCALL;
    rebind(m_textures[stage], t);
    return D3D_OK;
}

HRESULT Device::GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) {
    std::lock_guard<std::mutex> g(m_callLock);
    if (!texture) return D3DERR_INVALIDCALL;
    *texture = nullptr;
    if (stage >= kStages) return D3DERR_INVALIDCALL;
    // An empty stage is a success with a null result, so the caller has to test the pointer as
    // well as the return code.
    if (Texture* t = m_textures[stage]) {
        t->addPublic();
        *texture = t;
    }
    return D3D_OK;
}

HRESULT Device::SetFVF(DWORD fvf) {
    std::lock_guard<std::mutex> g(m_callLock);
    if (const HRESULT hr = enter(Call::SetFVF); FAILED(hr)) return hr;
    // Any value is stored; drawLocked refuses the layouts it cannot read at the time of drawing.
    m_fvf = fvf;
    return D3D_OK;
}

HRESULT Device::GetFVF(DWORD* fvf) {
    std::lock_guard<std::mutex> g(m_callLock);
    if (!fvf) return D3DERR_INVALIDCALL;
    *fvf = m_fvf;
    return D3D_OK;
}

HRESULT Device::SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) {
    std::lock_guard<std::mutex> g(m_callLock);
    if (const HRESULT hr = enter(Call::SetStreamSource); FAILED(hr)) return hr;
    auto* b = buffer ? dynamic_cast<VertexBuffer*>(buffer) : nullptr;
    if (stream != 0 || (buffer && (!b || b->device() != this))) return D3DERR_INVALIDCALL;
    rebind(m_stream, b);
    // Offset and stride mean nothing without a buffer and go back to 0. Otherwise they are stored
    // as given, and drawLocked checks them against the buffer's size.
    m_streamOffset = b ? offset : 0;
    m_streamStride = b ? stride : 0;
    return D3D_OK;
}

HRESULT Device::SetPixelShader(IDirect3DPixelShader9* shader) {
    std::lock_guard<std::mutex> g(m_callLock);
    if (const HRESULT hr = enter(Call::SetPixelShader); FAILED(hr)) return hr;
    auto* s = shader ? dynamic_cast<PixelShader*>(shader) : nullptr;
    if (shader && (!s || s->device() != this)) return D3DERR_INVALIDCALL;
    rebind(m_shader, s);
    return D3D_OK;
}

HRESULT Device::GetPixelShader(IDirect3DPixelShader9** shader) {
    std::lock_guard<std::mutex> g(m_callLock);
    if (!shader) return D3DERR_INVALIDCALL;
    *shader = m_shader;
    // With no shader bound the caller gets null and D3D_OK, and no reference is added.
    if (m_shader) m_shader->addPublic();
    return D3D_OK;
}

// --- drawing ----------------------------------------------------------------------

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) {
    std::lock_guard<std::mutex> g(m_callLock);
    if (const HRESULT hr = enter(Call::DrawPrimitive); FAILED(hr)) return hr;
    // The one accepted draw is a strip of two triangles, that is four vertices. On a lost device
    // the draw succeeds before drawLocked runs, so its state checks are skipped then.
    if (type != D3DPT_TRIANGLESTRIP || primitiveCount != 2 || !m_inScene) return D3DERR_INVALIDCALL;
    if (lost()) return D3D_OK;
    return drawLocked(startVertex);
}

// Needs m_callLock held by the caller. It reads four vertices, accepts them only as an
// axis-aligned rectangle, applies culling, and hands the rectangle, samplers and target to the
// kernels.
HRESULT Device::drawLocked(UINT startVertex) {
    // Pre-transformed positions with 1 to 8 coordinate pairs, nothing else.
    const int sets = static_cast<int>((m_fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT);
    if ((m_fvf & ~D3DFVF_TEXCOUNT_MASK) != D3DFVF_XYZRHW || sets < 1 || sets > kernels::kCoordinateSets)
        return D3DERR_INVALIDCALL;
    // x, y, z and rhw take 16 bytes and each coordinate pair 8 more, so two sets need 32. A larger
    // stride is fine; the extra bytes are skipped.
    const UINT size = 16 + 8 * static_cast<UINT>(sets);
    if (!m_stream || !m_renderTarget || m_streamStride < size) return D3DERR_INVALIDCALL;
    const std::vector<std::uint8_t>& bytes = m_stream->bytes();
    // The cast makes the product a size_t, so a large start vertex does not wrap at 32 bits where
    // size_t is wider.
    const std::size_t first = m_streamOffset + static_cast<std::size_t>(startVertex) * m_streamStride;
    // The last vertex needs only its size bytes, not a whole stride. With first 0, a stride of 40
    // and a size of 32, the buffer must hold 3 * 40 + 32 = 152 bytes.
    if (first + 3 * static_cast<std::size_t>(m_streamStride) + size > bytes.size()) return D3DERR_INVALIDCALL;
    kernels::QuadVertex quad[4];
    float rhw[4];
    for (int i = 0; i < 4; ++i) {
        float v[4 + 2 * kernels::kCoordinateSets];
        // Copied instead of read in place, since offset and stride need not leave the floats
        // aligned.
        std::memcpy(v, bytes.data() + first + static_cast<std::size_t>(i) * m_streamStride, size);
        // Infinities compare equal to each other and would pass the shape test below, so they are
        // refused here together with NaN. The z value is checked too but not used further, as
        // there is no depth buffer.
        for (UINT f = 0; f < size / 4; ++f)
            if (!std::isfinite(v[f])) return D3DERR_INVALIDCALL;
        quad[i].x = v[0];
        quad[i].y = v[1];
        rhw[i] = v[3];
        for (int k = 0; k < sets; ++k) {
            quad[i].u[k] = v[4 + 2 * k];
            quad[i].v[k] = v[5 + 2 * k];
        }
    }
    // One shape: an axis-aligned rectangle in strip order (top-left,
    // top-right, bottom-left, bottom-right or any mirror of it), one rhw,
    // every coordinate set running along the rectangle's axes.
    bool shape = quad[0].y == quad[1].y && quad[2].y == quad[3].y && quad[0].x == quad[2].x && quad[1].x == quad[3].x &&
                 rhw[0] > 0 && rhw[0] == rhw[1] && rhw[0] == rhw[2] && rhw[0] == rhw[3];
    // u must match down each side and v along the top and bottom, so u varies with x alone and v
    // with y alone. The comparisons are exact: a slightly rotated quad or texture is refused.
    for (int k = 0; k < sets && shape; ++k)
        shape = quad[0].v[k] == quad[1].v[k] && quad[2].v[k] == quad[3].v[k] && quad[0].u[k] == quad[2].u[k] &&
                quad[1].u[k] == quad[3].u[k];
    if (!shape) return D3DERR_INVALIDCALL;
    // The first triangle's winding decides (the strip's second one is
    // turned to match it); y grows downwards.
    const double cross = (double(quad[1].x) - quad[0].x) * (double(quad[2].y) - quad[0].y) -
                         (double(quad[1].y) - quad[0].y) * (double(quad[2].x) - quad[0].x);
    // With corners (0,0), (10,0), (0,10) the product is 10 * 10 - 0 * 0 = 100, clockwise. Mirrored
    // left to right, (10,0), (0,0), (10,10) gives -100. A rectangle without area gives 0 and
    // counts as not clockwise.
    const bool clockwise = cross > 0;
    if ((m_states.cullMode == D3DCULL_CW && clockwise) || (m_states.cullMode == D3DCULL_CCW && !clockwise))
        return D3D_OK;

    kernels::SamplerInput samplers[kernels::kSamplers];
    // The same index reaches m_samplers and m_textures, so kSamplers must not exceed kStages.
    for (int s = 0; s < kernels::kSamplers; ++s) {
        const SamplerStates& st = m_samplers[s];
        samplers[s].magLinear = st.magFilter == D3DTEXF_LINEAR;
        samplers[s].minLinear = st.minFilter == D3DTEXF_LINEAR;
        samplers[s].wrapU = st.addressU == D3DTADDRESS_WRAP;
        samplers[s].wrapV = st.addressV == D3DTADDRESS_WRAP;
        // The view points into the texture's own pixels and copies nothing; the stage's hold keeps
        // the texture alive during the draw. A stage without a texture keeps the default view.
        if (Texture* t = m_textures[s]) {
            const Image& image = t->data().image;
            samplers[s].texture =
                kernels::TextureView{image.bits, image.pitch, image.width, image.height, image.format};
        }
    }
    Image& target = m_renderTarget->data().image;
    kernels::PreparedDraw prepared;
    const int kind = m_shader ? m_shader->kind() : kNoShaderKind;
    // A false result counts as nothing to draw, not as an error. The job's x0 and y0 are read
    // below, so the target can be filled in only after this call.
    if (!kernels::prepareDraw(kind, quad, sets, samplers, target.width, target.height, &prepared)) return D3D_OK;
    kernels::DrawJob& job = prepared.job;
    // Points at the first pixel the job covers, not at the start of the surface: with x0 10 and 4
    // bytes per pixel, 40 bytes into row y0.
    job.target = target.row(job.y0) + static_cast<std::ptrdiff_t>(formatInfo(target.format)->bytesPerPixel) * job.x0;
    job.targetPitch = target.pitch;
    job.targetFormat = target.format;
    job.blend = m_states.alphaBlendEnable != FALSE;
    job.srcBlend = m_states.srcBlend;
    job.destBlend = m_states.destBlend;
    kernels::run(job);
    return D3D_OK;
}

}  // namespace zt_platform::d3d9
