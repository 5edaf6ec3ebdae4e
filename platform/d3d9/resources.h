// Internal to the software Direct3D: surfaces, textures, vertex buffers
// and pixel shaders. Their methods lock the device they belong to.
#pragma once

#include <vector>

#include "platform/d3d9/d3d9_internal.h"
#include "platform/d3d9/d3dx9.h"

namespace zt_platform::d3d9 {

class Texture;

// What kind of surface this is, for the rules of the calls that take one.
enum class SurfaceRole {
    BackBuffer,
    RenderTarget,
    Offscreen,
    TextureLevel,
};

// The pixels and their lock, shared by stand-alone surfaces and texture
// levels.
struct SurfaceData {
    Image image;
    SurfaceRole role = SurfaceRole::Offscreen;
    D3DPOOL pool = D3DPOOL_DEFAULT;
    DWORD usage = 0;
    bool lockable = false;
    bool locked = false;

    void describe(D3DSURFACE_DESC* desc) const;
    HRESULT lock(D3DLOCKED_RECT* locked, const RECT* rect);
    HRESULT unlock();
};

// A surface as the device sees it: its pixels, its owner and the object
// whose count it keeps.
class SurfaceBase : public IDirect3DSurface9 {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override;
    HRESULT GetDevice(IDirect3DDevice9** device) override;
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_SURFACE; }
    HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
    HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect() override;

    virtual SurfaceData& data() = 0;
    virtual Child* child() = 0;
    Device* owner() { return child()->device(); }

protected:
    ~SurfaceBase() = default;
};

// The back buffer (initialPublic 0: held by the device only), a render
// target or an off-screen plain surface.
class Surface final : public SurfaceBase, public Child {
public:
    Surface(Device* device, ULONG initialPublic) : Child(device, initialPublic) {}

    ULONG AddRef() override { return addPublic(); }
    ULONG Release() override { return releasePublic(); }
    SurfaceData& data() override { return m_data; }
    Child* child() override { return this; }
    bool blocksReset() const override {
        return publicCount() > 0 && (m_data.pool == D3DPOOL_DEFAULT || m_data.role != SurfaceRole::Offscreen);
    }

private:
    SurfaceData m_data;
};

// The level of a texture: its count is the texture's.
class TextureLevel final : public SurfaceBase {
public:
    explicit TextureLevel(Texture* texture) : m_texture(texture) {}

    ULONG AddRef() override;
    ULONG Release() override;
    SurfaceData& data() override;
    Child* child() override;

private:
    Texture* m_texture;
};

class Texture final : public IDirect3DTexture9, public Child {
public:
    Texture(Device* device, D3DPOOL pool);

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return addPublic(); }
    ULONG Release() override { return releasePublic(); }
    HRESULT GetDevice(IDirect3DDevice9** device) override;
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
    DWORD GetLevelCount() override { return 1; }
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
    HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) override;
    HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect(UINT level) override;
    bool blocksReset() const override { return m_data.pool == D3DPOOL_DEFAULT && publicCount() > 0; }

    SurfaceData& data() { return m_data; }

private:
    SurfaceData m_data;
    TextureLevel m_level{this};
};

class VertexBuffer final : public IDirect3DVertexBuffer9, public Child {
public:
    VertexBuffer(Device* device, UINT length, DWORD fvf, D3DPOOL pool);

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return addPublic(); }
    ULONG Release() override { return releasePublic(); }
    HRESULT GetDevice(IDirect3DDevice9** device) override;
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_VERTEXBUFFER; }
    HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override;
    HRESULT Unlock() override;
    bool blocksReset() const override { return m_pool == D3DPOOL_DEFAULT && publicCount() > 0; }

    const std::vector<std::uint8_t>& bytes() const { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
    DWORD m_fvf;
    D3DPOOL m_pool;
    bool m_locked = false;
};

class PixelShader final : public IDirect3DPixelShader9, public Child {
public:
    PixelShader(Device* device, const DWORD* code, std::size_t words, const ShaderTag& tag);

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return addPublic(); }
    ULONG Release() override { return releasePublic(); }
    HRESULT GetDevice(IDirect3DDevice9** device) override;
    HRESULT GetFunction(void* data, UINT* size) override;
    bool blocksReset() const override { return false; }

    ShaderKind kind() const { return m_tag.kind; }

private:
    std::vector<DWORD> m_code;
    ShaderTag m_tag;
};

}  // namespace zt_platform::d3d9
