// The OSD overlay of Direct3DDevice (d3ddevice.h): a texture of the back
// buffer's size that holds the display's OSD layer, copied when the layer
// changed and blended over the whole back buffer after the picture was
// stretched into it. Blending is on only during that pass.
#include <algorithm>
#include <cstring>
#include <memory>

#include "JLog.h"
#include "d3ddevice.h"
#include "drawosd.h"

namespace {

// Throws a heap-allocated exception by pointer, so the catching code must take a pointer and
// delete it. initializeOsd does so itself; drawOsd lets it pass to its caller.
void check(HRESULT result, const char* call) {
    if (FAILED(result)) throw new Direct3DException(result, call);
}

}  // namespace

// Builds the overlay in two stages, quad then texture and blend states; a failure in either clears
// m_osdReady. Quad and texture take their size from m_backBufferDesc, so that must be filled in
// first, and both are tied to that size.
void Direct3DDevice::initializeOsd() {
    if (!m_device) {
        m_osdReady = false;
        return;
    }
    m_osdReady = true;
    const float w = static_cast<float>(m_backBufferDesc.Width), h = static_cast<float>(m_backBufferDesc.Height);
    // Each vertex is x, y, z, rhw, u, v: 24 bytes. Direct3D 9 puts pixel centres at whole
    // coordinates, so the half-pixel shift maps texels onto pixels one to one. With a width of
    // 1920, x runs from -0.5 to 1919.5 and pixel 0 samples u = 0.5/1920, the centre of texel 0.
    const float quad[4][6] = {{-0.5f, -0.5f, 1, 1, 0, 0},
                              {w - 0.5f, -0.5f, 1, 1, 1, 0},
                              {-0.5f, h - 0.5f, 1, 1, 0, 1},
                              {w - 0.5f, h - 0.5f, 1, 1, 1, 1}};
    try {
        check(m_device->CreateVertexBuffer(sizeof quad, D3DUSAGE_WRITEONLY, D3DFVF_XYZRHW | D3DFVF_TEX1,
                                           D3DPOOL_DEFAULT, &m_osdVertices, nullptr),
              "CreateVertexBuffer");
        void* p = nullptr;
        check(m_osdVertices->Lock(0, sizeof quad, &p, 0), "Lock");
        std::memcpy(p, quad, sizeof quad);
        check(m_osdVertices->Unlock(), "Unlock");
    } catch (Direct3DException* e) {
        const std::unique_ptr<Direct3DException> owned(e);
        ZT_LOG(JLOG_ERROR, "Direct3DDevice::initializeOsd - %s failed (hResult = 0x%x)", e->call().c_str(),
               static_cast<unsigned>(e->result()));
        releaseObject(m_osdVertices);
        m_osdReady = false;
        return;
    }
    try {
        check(m_device->CreateTexture(m_backBufferDesc.Width, m_backBufferDesc.Height, 1, 0, D3DFMT_A8R8G8B8,
                                      D3DPOOL_MANAGED, &m_osdTexture, nullptr),
              "CreateTexture");
        D3DLOCKED_RECT locked{};
        check(m_osdTexture->LockRect(0, &locked, nullptr, 0), "LockRect");
        // Fully transparent until the layer is copied in.
        std::memset(locked.pBits, 0, static_cast<std::size_t>(locked.Pitch) * m_backBufferDesc.Height);
        m_osdTexture->UnlockRect(0);
        // The blend operation and factors stay set on the device, so drawOsd only switches
        // blending on and off. Alpha 0 keeps the picture, 255 replaces it, and 128 mixes about
        // half of each.
        check(m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE), "SetRenderState D3DRS_ALPHABLENDENABLE");
        check(m_device->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD), "SetRenderState D3DRS_BLENDOP");
        check(m_device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA), "SetRenderState D3DRS_SRCBLEND");
        check(m_device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA), "SetRenderState D3DRS_DESTBLEND");
    } catch (Direct3DException* e) {
        const std::unique_ptr<Direct3DException> owned(e);
        ZT_LOG(JLOG_ERROR, "Direct3DDevice::initializeOsd - %s failed (hResult = 0x%x), back buffer dimensions: %d %d",
               e->call().c_str(), static_cast<unsigned>(e->result()), static_cast<int>(m_backBufferDesc.Width),
               static_cast<int>(m_backBufferDesc.Height));
        releaseObject(m_osdTexture);
        m_osdReady = false;
    }
}

// If the texture can't be locked, it keeps the layer copied before.
void Direct3DDevice::copyOsd() {
    if (!m_osdTexture || !m_osdBitmap || !m_osdLock) return;
    D3DLOCKED_RECT locked{};
    if (FAILED(m_osdTexture->LockRect(0, &locked, nullptr, 0))) return;
    {
        zt_renderer::RankedLock g(*m_osdLock);
        // Copies only the area common to both. A 1280x720 layer on a 1920x1080 back buffer fills
        // 720 rows of 5120 bytes; texels outside keep their contents.
        const int columns = std::min(static_cast<int>(m_backBufferDesc.Width), m_osdBitmap->width());
        const int rows = std::min(static_cast<int>(m_backBufferDesc.Height), m_osdBitmap->height());
        if (m_osdBitmap->bits() && rows > 0 && columns > 0) {
            // Goes row by row because the texture's pitch may be wider than its pixels.
            for (int r = 0; r < rows; ++r)
                std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + static_cast<std::ptrdiff_t>(locked.Pitch) * r,
                            m_osdBitmap->row(r), 4 * static_cast<std::size_t>(columns));
        }
        m_osdTexture->UnlockRect(0);
    }
}

// Changes device state shared with the picture pass. The vertex format, stream source and texture
// 0 stay the overlay's afterwards, so the next picture pass must set its own.
void Direct3DDevice::drawOsd(IDirect3DSurface9* backBuffer) {
    check(m_device->SetRenderTarget(0, backBuffer), "SetRenderTarget OSD 1");
    // The picture's shader would treat the overlay as field or plane data; without it, the fixed
    // pipeline samples texture 0 directly.
    if (m_pixelShader) m_device->SetPixelShader(nullptr);
    check(m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE), "SetRenderState OSD D3DRS_ALPHABLENDENABLE on");
    check(m_device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1), "SetFVF OSD");
    check(m_device->SetStreamSource(0, m_osdVertices, 0, 24), "SetStreamSource OSD");
    m_device->SetTexture(0, m_osdTexture);
    check(m_device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), "DrawPrimitive OSD");
    if (m_pixelShader) m_device->SetPixelShader(m_pixelShader);
    check(m_device->SetRenderTarget(0, m_renderTarget), "SetRenderTarget OSD 2");
    check(m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE), "SetRenderState OSD D3DRS_ALPHABLENDENABLE off");
}
