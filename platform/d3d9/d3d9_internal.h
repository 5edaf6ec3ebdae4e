// Internal to the software Direct3D: what its sources tell each other.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/d3d9/d3d9.h"

namespace zt_platform::d3d9 {

// --- the adapters (d3d9.cpp) ---
void countObject(int delta);
// The adapter's capabilities for a device type, as GetDeviceCaps answers
// them, without counting a call.
HRESULT adapterCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps);
// The parameters this device takes (windowed, discard, one back buffer of
// the display format, no multisampling or depth buffer), sizes aside.
bool presentParametersValid(const D3DPRESENT_PARAMETERS& parameters, const AdapterTraits& traits);

// --- faults by plan (faults.cpp) ---

// The calls a plan can name, in the order of kCallNames.
enum class Call : int {
    CreateDevice,
    TestCooperativeLevel,
    Reset,
    Present,
    GetBackBuffer,
    GetDeviceCaps,
    CreateTexture,
    CreateVertexBuffer,
    CreateRenderTarget,
    CreateOffscreenPlainSurface,
    UpdateTexture,
    GetRenderTargetData,
    StretchRect,
    ColorFill,
    SetRenderTarget,
    GetRenderTarget,
    BeginScene,
    EndScene,
    Clear,
    SetRenderState,
    SetSamplerState,
    SetTexture,
    SetFVF,
    SetStreamSource,
    DrawPrimitive,
    CreatePixelShader,
    SetPixelShader,
    LockRect,
    UnlockRect,
    Lock,
    Unlock,
    GetDesc,
    GetLevelDesc,
    GetSurfaceLevel,
    D3DXAssembleShader,
    Count,
};

// Counts one use of the call; S_OK, or the failure the plan gives this use.
HRESULT countCall(Call call);
// Whether this use of the call (already counted) is the one that loses
// the device, and for how many TestCooperativeLevel calls.
bool lossDue(Call call, int* lostFor);

// --- the drawing pool (row_pool.cpp) ---

// Runs body(begin, end) over bands of [0, rows) on up to kernelThreads()
// threads, the calling one among them, and returns when every band is done.
// Bands are at least minRows rows. A pool busy with another caller's work
// leaves this one to the calling thread alone.
void parallelRows(int rows, int minRows, void (*body)(void* context, int begin, int end), void* context);

template <class F>
void parallelRows(int rows, int minRows, F&& body) {
    parallelRows(
        rows, minRows, [](void* c, int b, int e) { (*static_cast<F*>(c))(b, e); },
        const_cast<void*>(static_cast<const void*>(&body)));
}

// --- pixel memory (formats.cpp) ---

// What a format's pixels are.
struct FormatInfo {
    D3DFORMAT format;
    int bytesPerPixel;            // YUY2 and UYVY: 2 (a pair of pixels in 4 bytes)
    bool yuv;                     // YUY2, UYVY
    int red, green, blue, alpha;  // bits of each channel; 0 for L8's chroma
};
// Null for a format this device does not know.
const FormatInfo* formatInfo(D3DFORMAT format);
// Rows rounded up to 4 bytes.
inline int pitchOf(const FormatInfo& f, int width) { return (f.bytesPerPixel * width + 3) & ~3; }
bool isRenderTargetFormat(D3DFORMAT format);
bool isTextureFormat(D3DFORMAT format);

// The pixels of one surface: rows of `pitch` bytes, top-down, with slack
// after the last row so that a vector load at a row's end stays inside.
struct Image {
    D3DFORMAT format = D3DFMT_UNKNOWN;
    int width = 0;
    int height = 0;
    int pitch = 0;
    std::unique_ptr<std::uint8_t[]> storage;
    std::uint8_t* bits = nullptr;

    // Allocates zeroed pixels; false when the size is out of range.
    bool allocate(D3DFORMAT format, int width, int height);
    std::uint8_t* row(int y) const { return bits + static_cast<std::ptrdiff_t>(pitch) * y; }
};

// The run [x, x + n) of row y as 0xAARRGGBB words (X channels read as
// 0xFF, L8 as grey, YUY2 and UYVY through ITU-R BT.601 video range).
void readArgb(const Image& image, int y, int x, int n, std::uint32_t* out);
// Writes 0xAARRGGBB words into the run, each channel rounded to the
// format's bits (X channels written as 0). Formats without an encoding
// here (YUY2, UYVY) are left alone: false.
bool writeArgb(Image& image, int y, int x, int n, const std::uint32_t* in);
// Fills a rectangle (inside the image) with one colour.
bool fillArgb(Image& image, const RECT& rect, D3DCOLOR color);

// ITU-R BT.601, video range, into 0..1.
inline void yuvToRgb(float y, float u, float v, float* r, float* g, float* b) {
    const float l = (y - 16.0f) * (255.0f / 219.0f);
    const float cb = (u - 128.0f) * (255.0f / 224.0f);
    const float cr = (v - 128.0f) * (255.0f / 224.0f);
    auto unit = [](float c) { return c < 0.0f ? 0.0f : c > 255.0f ? 1.0f : c * (1.0f / 255.0f); };
    *r = unit(l + 1.402f * cr);
    *g = unit(l - 0.344136286f * cb - 0.714136286f * cr);
    *b = unit(l + 1.772f * cb);
}

// --- the device's objects (device.cpp, resources.cpp) ---

class Device;

// The reference bookkeeping every object a device makes shares: a public
// count, holds of the device (bindings, the swap chain), and a public
// reference on the device while the public count is above 0.
class Child {
public:
    Child(Device* device, ULONG initialPublic);
    virtual ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    ULONG addPublic();
    ULONG releasePublic();
    // Holds by the device; the last release of both kinds destroys.
    void hold();
    void unhold();
    ULONG publicCount() const { return m_public.load(); }
    Device* device() const { return m_device; }
    // Counted by Reset's check of live default-pool objects.
    virtual bool blocksReset() const = 0;

private:
    Device* m_device;
    std::atomic<ULONG> m_public;
    int m_holds = 0;  // under the device's reference lock
};

}  // namespace zt_platform::d3d9
