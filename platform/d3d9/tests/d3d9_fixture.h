// What the software Direct3D's tests share: a shown window with a device
// on it, textures filled from bytes, quads written as vertex tables, and
// the render target read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3dx9.h"
#include "platform/graphics/presenter.h"
#include "platform/win_window.h"

namespace d3dtest {

// These cases read surfaces in memory whatever display the machine has.
inline const bool g_headless = setenv("ZT_DISPLAY", "headless", 1) == 0;

inline LRESULT plainProcedure(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

inline const char* windowClass() {
    static const bool registered = [] {
        WNDCLASSA c{};
        c.lpfnWndProc = &plainProcedure;
        c.lpszClassName = "ZtD3DTestWindow";
        return RegisterClassA(&c) != 0;
    }();
    (void)registered;
    return "ZtD3DTestWindow";
}

inline HWND makeWindow(int x, int y, int width, int height, HWND parent = nullptr, DWORD style = WS_POPUP) {
    HWND w = CreateWindowExA(0, windowClass(), "", style | WS_VISIBLE, x, y, width, height, parent, nullptr, nullptr,
                             nullptr);
    return w;
}

inline D3DPRESENT_PARAMETERS windowedParameters() {
    D3DPRESENT_PARAMETERS p{};
    p.SwapEffect = D3DSWAPEFFECT_DISCARD;
    p.Windowed = TRUE;
    p.Flags = D3DPRESENTFLAG_VIDEO;
    p.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
    return p;
}

// A shown window of `width` x `height` with a device on it, torn down with
// every count checked.
class DeviceTest : public ::testing::Test {
protected:
    void makeDevice(int width = 64, int height = 48) {
        window = makeWindow(10, 10, width, height);
        ASSERT_NE(window, nullptr);
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d, nullptr);
        params = windowedParameters();
        ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window,
                                    D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED, &params, &device),
                  D3D_OK);
    }
    void SetUp() override { makeDevice(); }
    void TearDown() override {
        zt_platform::d3d9::clearFaultPlan();
        if (device) {
            EXPECT_EQ(device->Release(), 0u);
        }
        if (d3d) {
            EXPECT_EQ(d3d->Release(), 0u);
        }
        EXPECT_EQ(zt_platform::d3d9::liveObjects(), 0);
        if (window) DestroyWindow(window);
        zt_platform::d3d9::resetAdapterTraits();
    }

    // A texture of the pool filled row by row from `bytes` (rows of
    // `rowBytes`); a default-pool one through a system-memory copy.
    IDirect3DTexture9* texture(int width, int height, D3DFORMAT format, const std::vector<std::uint8_t>& bytes,
                               int rowBytes, D3DPOOL pool = D3DPOOL_DEFAULT) {
        IDirect3DTexture9* staging = nullptr;
        const D3DPOOL first = pool == D3DPOOL_DEFAULT ? D3DPOOL_SYSTEMMEM : pool;
        EXPECT_EQ(device->CreateTexture(width, height, 1, 0, format, first, &staging, nullptr), D3D_OK);
        if (!staging) return nullptr;
        D3DLOCKED_RECT locked;
        EXPECT_EQ(staging->LockRect(0, &locked, nullptr, 0), D3D_OK);
        for (int y = 0; y < height; ++y)
            std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch, bytes.data() + y * rowBytes,
                        rowBytes);
        EXPECT_EQ(staging->UnlockRect(0), D3D_OK);
        if (pool != D3DPOOL_DEFAULT) return staging;
        IDirect3DTexture9* made = nullptr;
        EXPECT_EQ(device->CreateTexture(width, height, 1, 0, format, pool, &made, nullptr), D3D_OK);
        EXPECT_EQ(device->UpdateTexture(staging, made), D3D_OK);
        EXPECT_EQ(staging->Release(), 0u);
        return made;
    }

    // A vertex buffer of four vertices of `sets` coordinate pairs each.
    IDirect3DVertexBuffer9* vertices(const std::vector<float>& data) {
        IDirect3DVertexBuffer9* vb = nullptr;
        const UINT bytes = static_cast<UINT>(data.size() * sizeof(float));
        EXPECT_EQ(device->CreateVertexBuffer(bytes, D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &vb, nullptr), D3D_OK);
        void* p = nullptr;
        EXPECT_EQ(vb->Lock(0, bytes, &p, 0), D3D_OK);
        std::memcpy(p, data.data(), bytes);
        EXPECT_EQ(vb->Unlock(), D3D_OK);
        return vb;
    }

    // Draws the quad of `data` (four vertices, `sets` pairs each) into the
    // current render target, inside a scene.
    void drawQuad(const std::vector<float>& data, int sets) {
        IDirect3DVertexBuffer9* vb = vertices(data);
        ASSERT_EQ(device->SetFVF(D3DFVF_XYZRHW | (static_cast<DWORD>(sets) << D3DFVF_TEXCOUNT_SHIFT)), D3D_OK);
        ASSERT_EQ(device->SetStreamSource(0, vb, 0, 16 + 8 * sets), D3D_OK);
        ASSERT_EQ(device->BeginScene(), D3D_OK);
        EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
        EXPECT_EQ(device->EndScene(), D3D_OK);
        EXPECT_EQ(device->SetStreamSource(0, nullptr, 0, 0), D3D_OK);
        EXPECT_EQ(vb->Release(), 0u);
    }

    // A render target of the format, set as target 0 (the caller releases it).
    IDirect3DSurface9* renderTarget(int width, int height, D3DFORMAT format = D3DFMT_X8R8G8B8) {
        IDirect3DSurface9* rt = nullptr;
        EXPECT_EQ(device->CreateRenderTarget(width, height, format, D3DMULTISAMPLE_NONE, 0, FALSE, &rt, nullptr),
                  D3D_OK);
        EXPECT_EQ(device->SetRenderTarget(0, rt), D3D_OK);
        return rt;
    }

    // The surface's bytes through GetRenderTargetData, rows packed
    // (width x bytes per pixel).
    std::vector<std::uint8_t> readBack(IDirect3DSurface9* rt, int bytesPerPixel) {
        D3DSURFACE_DESC desc;
        EXPECT_EQ(rt->GetDesc(&desc), D3D_OK);
        IDirect3DSurface9* copy = nullptr;
        EXPECT_EQ(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy,
                                                      nullptr),
                  D3D_OK);
        EXPECT_EQ(device->GetRenderTargetData(rt, copy), D3D_OK);
        D3DLOCKED_RECT locked;
        EXPECT_EQ(copy->LockRect(&locked, nullptr, 0), D3D_OK);
        std::vector<std::uint8_t> out(static_cast<std::size_t>(desc.Width) * desc.Height * bytesPerPixel);
        for (UINT y = 0; y < desc.Height; ++y)
            std::memcpy(out.data() + y * desc.Width * bytesPerPixel,
                        static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch, desc.Width * bytesPerPixel);
        EXPECT_EQ(copy->UnlockRect(), D3D_OK);
        EXPECT_EQ(copy->Release(), 0u);
        return out;
    }

    // 32-bit pixels of an X8R8G8B8 or A8R8G8B8 surface.
    std::vector<std::uint32_t> readPixels(IDirect3DSurface9* rt) {
        const std::vector<std::uint8_t> bytes = readBack(rt, 4);
        std::vector<std::uint32_t> out(bytes.size() / 4);
        std::memcpy(out.data(), bytes.data(), bytes.size());
        return out;
    }

    HWND window = nullptr;
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    D3DPRESENT_PARAMETERS params{};
};

// The quad over a W x H target, its pixel centres on the vertices'
// coordinates; each set given by its u and v at the four corners in strip
// order.
struct CornerSet {
    float u0, u1, v0, v1;  // u at the left and right, v at the top and bottom
};
inline std::vector<float> quad(float width, float height, const std::vector<CornerSet>& sets) {
    std::vector<float> out;
    const float xs[4] = {-0.5f, width - 0.5f, -0.5f, width - 0.5f};
    const float ys[4] = {-0.5f, -0.5f, height - 0.5f, height - 0.5f};
    for (int i = 0; i < 4; ++i) {
        out.insert(out.end(), {xs[i], ys[i], 1.0f, 1.0f});
        for (const CornerSet& s : sets) {
            out.push_back(i % 2 == 0 ? s.u0 : s.u1);
            out.push_back(i < 2 ? s.v0 : s.v1);
        }
    }
    return out;
}

// The code of a program with the YUV-to-RGB converter's signature (null
// when it did not assemble).
inline ID3DXBuffer* converterCode() {
    const char* text = "ps_2_0\ndcl t0.xy\ndcl t1.xy\ndcl_2d s0\ndcl_2d s1\ndcl_2d s2\ntexld r0, t0, s0\nmov oC0, r0\n";
    ID3DXBuffer* code = nullptr;
    if (D3DXAssembleShader(text, static_cast<UINT>(std::strlen(text)), nullptr, nullptr, 0, &code, nullptr) != D3D_OK)
        return nullptr;
    return code;
}

inline std::vector<std::uint8_t> randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

inline int channelOf(std::uint32_t pixel, int shift) { return static_cast<int>((pixel >> shift) & 0xFF); }

}  // namespace d3dtest
