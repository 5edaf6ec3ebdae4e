// Surfaces, textures, vertex buffers and pixel shaders, and the reference
// bookkeeping they share (resources.h).
#include "platform/d3d9/resources.h"

#include <cstring>

#include "platform/d3d9/device.h"

namespace zt_platform::d3d9 {

// --- Child ------------------------------------------------------------------

Child::Child(Device* device, ULONG initialPublic) : m_device(device), m_public(initialPublic) {
    // Registers the object with its device. The public count as a whole is worth one device
    // reference, not one per AddRef, and an object created with a count of 0 takes none.
    countObject(1);
    {
        std::lock_guard<std::mutex> g(device->referenceLock());
        device->adopt(this);
    }
    if (initialPublic > 0) device->AddRef();
}

// Takes the reference lock itself, so the object must be deleted with that lock released and with
// its device still alive.
Child::~Child() {
    {
        std::lock_guard<std::mutex> g(m_device->referenceLock());
        m_device->forget(this);
    }
    countObject(-1);
}

ULONG Child::addPublic() {
    ULONG now;
    {
        std::lock_guard<std::mutex> g(m_device->referenceLock());
        now = ++m_public;
    }
    // Back from 0 (an object the device handed out while it held it only):
    // it holds its device again.
    if (now == 1) m_device->AddRef();
    return now;
}

// Drops one public reference. With one public reference and one hold, the object outlives this
// call and gives up its device reference; the later unhold deletes it.
ULONG Child::releasePublic() {
    // Kept in a local because m_device is gone once the object has been deleted.
    Device* device = m_device;
    ULONG left;
    bool destroy;
    {
        std::lock_guard<std::mutex> g(device->referenceLock());
        // A release too many changes nothing, so the device is not released a second time.
        if (m_public == 0) return 0;
        left = --m_public;
        // Decided under the lock but carried out after it: the destructor locks the same
        // std::mutex, which a thread must not lock twice.
        destroy = left == 0 && m_holds == 0;
    }
    if (destroy) delete this;
    // Comes after the delete, because the destructor still uses the device and this may be its
    // last reference.
    if (left == 0) device->Release();
    return left;
}

// Counts a use that keeps the object alive without a public reference and without holding the
// device.
void Child::hold() {
    std::lock_guard<std::mutex> g(m_device->referenceLock());
    ++m_holds;
}

// Must pair with an earlier hold. It does not release the device, since that reference went when
// the public count reached 0.
void Child::unhold() {
    bool destroy;
    {
        std::lock_guard<std::mutex> g(m_device->referenceLock());
        destroy = --m_holds == 0 && m_public == 0;
    }
    if (destroy) delete this;
}

// --- surfaces ----------------------------------------------------------------

void SurfaceData::describe(D3DSURFACE_DESC* desc) const {
    desc->Format = image.format;
    desc->Type = D3DRTYPE_SURFACE;
    desc->Usage = usage;
    desc->Pool = pool;
    desc->MultiSampleType = D3DMULTISAMPLE_NONE;
    desc->MultiSampleQuality = 0;
    desc->Width = static_cast<UINT>(image.width);
    desc->Height = static_cast<UINT>(image.height);
}

// Gives direct access to the pixels for one lock at a time; a second lock fails until unlock. The
// locked flag is set last, so a refused rectangle leaves the surface unlocked.
HRESULT SurfaceData::lock(D3DLOCKED_RECT* out, const RECT* rect) {
    if (!out || !lockable || locked) return D3DERR_INVALIDCALL;
    RECT r{0, 0, image.width, image.height};
    if (rect) {
        r = *rect;
        // Right and bottom are exclusive, so right may equal the width, while an empty rectangle
        // such as left 4, right 4 is refused.
        if (r.left < 0 || r.top < 0 || r.right > image.width || r.bottom > image.height || r.left >= r.right ||
            r.top >= r.bottom)
            return D3DERR_INVALIDCALL;
    }
    const FormatInfo* info = formatInfo(image.format);
    // For formats flagged yuv a rectangle must start on an even column: left 2 passes, left 3
    // fails.
    if (info->yuv && (r.left & 1)) return D3DERR_INVALIDCALL;
    out->Pitch = image.pitch;
    // Points at the rectangle's top left pixel, while the pitch stays that of the whole surface.
    // At 4 bytes per pixel, left 10 and top 2 give row 2 plus 40 bytes.
    out->pBits = image.row(r.top) + static_cast<std::ptrdiff_t>(info->bytesPerPixel) * r.left;
    locked = true;
    return D3D_OK;
}

// Just ends the lock; the caller wrote into the image itself, so there is nothing to copy back.
HRESULT SurfaceData::unlock() {
    if (!locked) return D3DERR_INVALIDCALL;
    locked = false;
    return D3D_OK;
}

HRESULT SurfaceBase::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The result is already null here, so a caller asking for an unknown interface does not keep a
    // stale pointer.
    if (iid != IUnknown::iid && iid != IDirect3DSurface9::iid) return E_NOINTERFACE;
    AddRef();
    *out = static_cast<IDirect3DSurface9*>(this);
    return S_OK;
}

HRESULT SurfaceBase::GetDevice(IDirect3DDevice9** device) {
    if (!device) return D3DERR_INVALIDCALL;
    // The caller receives a device reference of its own and must release it.
    owner()->AddRef();
    *device = owner();
    return D3D_OK;
}

HRESULT SurfaceBase::GetDesc(D3DSURFACE_DESC* desc) {
    std::lock_guard<std::mutex> g(owner()->callLock());
    // Counted under the call lock and before the arguments are checked, so invalid calls count
    // too; a failure from countCall ends the call at once.
    if (const HRESULT hr = countCall(Call::GetDesc); FAILED(hr)) return hr;
    if (!desc) return D3DERR_INVALIDCALL;
    data().describe(desc);
    return D3D_OK;
}

// The flags are ignored. Locking state lives in the data, which for a texture level belongs to the
// texture.
HRESULT SurfaceBase::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD) {
    std::lock_guard<std::mutex> g(owner()->callLock());
    if (const HRESULT hr = countCall(Call::LockRect); FAILED(hr)) return hr;
    return data().lock(locked, rect);
}

HRESULT SurfaceBase::UnlockRect() {
    std::lock_guard<std::mutex> g(owner()->callLock());
    if (const HRESULT hr = countCall(Call::UnlockRect); FAILED(hr)) return hr;
    return data().unlock();
}

// A level has no count of its own: its references are the texture's, so holding the surface keeps
// the whole texture alive.
ULONG TextureLevel::AddRef() { return m_texture->AddRef(); }
ULONG TextureLevel::Release() { return m_texture->Release(); }
SurfaceData& TextureLevel::data() { return m_texture->data(); }
Child* TextureLevel::child() { return m_texture; }

// --- textures ----------------------------------------------------------------

Texture::Texture(Device* device, D3DPOOL pool) : Child(device, 1) {
    m_data.role = SurfaceRole::TextureLevel;
    m_data.pool = pool;
    // Textures in the default pool refuse LockRect, whether called on the texture or on its level.
    m_data.lockable = pool != D3DPOOL_DEFAULT;
}

HRESULT Texture::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IUnknown::iid && iid != IDirect3DTexture9::iid) return E_NOINTERFACE;
    AddRef();
    *out = static_cast<IDirect3DTexture9*>(this);
    return S_OK;
}

HRESULT Texture::GetDevice(IDirect3DDevice9** out) {
    if (!out) return D3DERR_INVALIDCALL;
    device()->AddRef();
    *out = device();
    return D3D_OK;
}

HRESULT Texture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
    std::lock_guard<std::mutex> g(device()->callLock());
    if (const HRESULT hr = countCall(Call::GetLevelDesc); FAILED(hr)) return hr;
    // Level 0 is the only one a texture has here.
    if (level != 0 || !desc) return D3DERR_INVALIDCALL;
    m_data.describe(desc);
    return D3D_OK;
}

HRESULT Texture::GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) {
    std::lock_guard<std::mutex> g(device()->callLock());
    if (const HRESULT hr = countCall(Call::GetSurfaceLevel); FAILED(hr)) return hr;
    if (level != 0 || !surface) return D3DERR_INVALIDCALL;
    // The surface handed out is a member of this texture, so the reference is counted on the
    // texture. This takes the reference lock while the call lock is held; taking them in the
    // opposite order elsewhere could deadlock.
    addPublic();
    *surface = &m_level;
    return D3D_OK;
}

HRESULT Texture::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD) {
    std::lock_guard<std::mutex> g(device()->callLock());
    if (const HRESULT hr = countCall(Call::LockRect); FAILED(hr)) return hr;
    if (level != 0) return D3DERR_INVALIDCALL;
    // Uses the same locked flag as the level's surface, so a lock made through one blocks the
    // other and either can end it.
    return m_data.lock(locked, rect);
}

HRESULT Texture::UnlockRect(UINT level) {
    std::lock_guard<std::mutex> g(device()->callLock());
    if (const HRESULT hr = countCall(Call::UnlockRect); FAILED(hr)) return hr;
    if (level != 0) return D3DERR_INVALIDCALL;
    return m_data.unlock();
}

// --- vertex buffers ----------------------------------------------------------

VertexBuffer::VertexBuffer(Device* device, UINT length, DWORD fvf, D3DPOOL pool)
    : Child(device, 1), m_bytes(length), m_fvf(fvf), m_pool(pool) {}

HRESULT VertexBuffer::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IUnknown::iid && iid != IDirect3DVertexBuffer9::iid) return E_NOINTERFACE;
    AddRef();
    *out = static_cast<IDirect3DVertexBuffer9*>(this);
    return S_OK;
}

HRESULT VertexBuffer::GetDevice(IDirect3DDevice9** out) {
    if (!out) return D3DERR_INVALIDCALL;
    device()->AddRef();
    *out = device();
    return D3D_OK;
}

HRESULT VertexBuffer::Lock(UINT offset, UINT size, void** data, DWORD) {
    std::lock_guard<std::mutex> g(device()->callLock());
    if (const HRESULT hr = countCall(Call::Lock); FAILED(hr)) return hr;
    // The size is compared with the room left, because offset + size could wrap around in a UINT.
    // In a buffer of 100 bytes, offset 96 with size 8 fails as 8 > 4. Size 0 skips that test, and
    // even offset 100 is then accepted.
    if (!data || offset > m_bytes.size() || (size && size > m_bytes.size() - offset)) return D3DERR_INVALIDCALL;
    *data = m_bytes.data() + offset;
    // A flag, not a count: a repeated Lock succeeds, and one Unlock ends them all.
    m_locked = true;
    return D3D_OK;
}

HRESULT VertexBuffer::Unlock() {
    std::lock_guard<std::mutex> g(device()->callLock());
    if (const HRESULT hr = countCall(Call::Unlock); FAILED(hr)) return hr;
    if (!m_locked) return D3DERR_INVALIDCALL;
    m_locked = false;
    return D3D_OK;
}

// --- pixel shaders -----------------------------------------------------------

PixelShader::PixelShader(Device* device, const DWORD* code, std::size_t words, const ShaderTag& tag)
    : Child(device, 1), m_code(code, code + words), m_tag(tag) {}

HRESULT PixelShader::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IUnknown::iid && iid != IDirect3DPixelShader9::iid) return E_NOINTERFACE;
    AddRef();
    *out = static_cast<IDirect3DPixelShader9*>(this);
    return S_OK;
}

HRESULT PixelShader::GetDevice(IDirect3DDevice9** out) {
    if (!out) return D3DERR_INVALIDCALL;
    device()->AddRef();
    *out = device();
    return D3D_OK;
}

// Called with null data it just reports the size in bytes, so a caller can ask first and allocate
// then. Ten words report 40.
HRESULT PixelShader::GetFunction(void* data, UINT* size) {
    if (!size) return D3DERR_INVALIDCALL;
    const auto bytes = static_cast<UINT>(m_code.size() * sizeof(DWORD));
    if (data) {
        // Returns before size is written, so the caller's value stays as it was.
        if (*size < bytes) return D3DERR_MOREDATA;
        std::memcpy(data, m_code.data(), bytes);
    }
    *size = bytes;
    return D3D_OK;
}

}  // namespace zt_platform::d3d9
