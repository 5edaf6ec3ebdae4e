// The software Direct3D's video path: one 704 x 576 IYUV frame into a
// 1280 x 720 window (UpdateTexture of the three planes, the YUV-to-RGB
// program's pass into a 704 x 576 X8R8G8B8 render target, StretchRect
// LINEAR into the back buffer, Present), beside libswscale converting and
// scaling the same frame to bgra with SWS_BILINEAR, single-threaded (the
// drawing pool limited to one thread), rounds interleaved in the same run.
// The pooled rate and each kind of program's pass alone are printed too.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "bench_window.h"
#include "interleave.h"
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3dx9.h"
#include "platform/win_window.h"

namespace {

// IYUV stores each chroma plane at half the width and half the height, so kW and kH must stay even
// for the halvings below to be exact.
constexpr int kW = 704, kH = 576, kWinW = 1280, kWinH = 720;

// Seconds on the monotonic clock. Only differences between two calls mean anything, and a change
// of the system time cannot disturb them.
double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

LRESULT procedure(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

// Passes D3D_OK alone: another success code, such as S_FALSE, is printed and counted as a failure
// too.
bool check(HRESULT hr, const char* what) {
    if (hr != D3D_OK) std::fprintf(stderr, "%s failed: 0x%x\n", what, static_cast<unsigned>(hr));
    return hr == D3D_OK;
}

// A program of the kind's signature (the device runs its kernel).
IDirect3DPixelShader9* shaderOf(IDirect3DDevice9* device, int inputs, int samplers) {
    // Only the dcl lines differ between kinds. For 2 inputs and 3 samplers they declare t0, t1 and
    // s0 to s2, while the body samples just s0 at t0.
    std::string text = "ps_2_0\n";
    for (int i = 0; i < inputs; ++i) text += "dcl t" + std::to_string(i) + ".xy\n";
    for (int i = 0; i < samplers; ++i) text += "dcl_2d s" + std::to_string(i) + "\n";
    text += "texld r0, t0, s0\nmov oC0, r0\n";
    ID3DXBuffer* code = nullptr;
    if (!check(D3DXAssembleShader(text.c_str(), static_cast<UINT>(text.size()), nullptr, nullptr, 0, &code, nullptr),
               "D3DXAssembleShader"))
        return nullptr;
    IDirect3DPixelShader9* shader = nullptr;
    // A failure here is printed and leaves shader null, which is then what the caller gets. On
    // success the caller owns the reference. The assembled code is released either way.
    check(device->CreatePixelShader(static_cast<const DWORD*>(code->GetBufferPointer()), &shader), "CreatePixelShader");
    code->Release();
    return shader;
}

// Owns raw references to the device and all it draws with. Call open() once, frame() as often as
// wanted, then close() once.
struct Path {
    IDirect3DDevice9* device = nullptr;
    IDirect3DTexture9* system[3] = {};  // the decoder's planes
    IDirect3DTexture9* shown[3] = {};
    IDirect3DSurface9* target = nullptr;
    IDirect3DVertexBuffer9* quad = nullptr;
    IDirect3DPixelShader9* converter = nullptr;
    // Each stage's time per frame: upload, converter, StretchRect, Present.
    bench::Samples stages[4];

    // Stops at the first failure and leaves what was already created in the members, where close()
    // can release it.
    bool open(IDirect3D9* d3d, HWND window, const std::vector<std::uint8_t>& frame) {
        // The zeroed fields ask for Direct3D's defaults in windowed mode: a back buffer of the
        // window's client size in the current display format.
        D3DPRESENT_PARAMETERS p{};
        p.SwapEffect = D3DSWAPEFFECT_DISCARD;
        p.Windowed = TRUE;
        p.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
        if (!check(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window,
                                     D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED, &p, &device),
                   "CreateDevice"))
            return false;
        // Each plane gets a pair of textures because UpdateTexture copies from the system memory
        // pool into the default pool.
        const int widths[3] = {kW, kW / 2, kW / 2}, heights[3] = {kH, kH / 2, kH / 2};
        // Runs through the whole frame across the three rounds: Y starts at 0, U at 704 * 576 =
        // 405504 and V at 506880.
        const std::uint8_t* plane = frame.data();
        for (int i = 0; i < 3; ++i) {
            if (!check(device->CreateTexture(widths[i], heights[i], 1, 0, D3DFMT_L8, D3DPOOL_SYSTEMMEM, &system[i],
                                             nullptr),
                       "CreateTexture") ||
                !check(
                    device->CreateTexture(widths[i], heights[i], 1, 0, D3DFMT_L8, D3DPOOL_DEFAULT, &shown[i], nullptr),
                    "CreateTexture"))
                return false;
            D3DLOCKED_RECT locked;
            system[i]->LockRect(0, &locked, nullptr, 0);
            // Copied row by row because the texture's pitch may be larger than the plane's width,
            // whereas the frame's rows are packed.
            for (int y = 0; y < heights[i]; ++y, plane += widths[i])
                std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch, plane, widths[i]);
            system[i]->UnlockRect(0);
        }
        if (!check(device->CreateRenderTarget(kW, kH, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr),
                   "CreateRenderTarget"))
            return false;
        // The converter's vertex table: t0 over the picture, t1 half a
        // line up.
        const float w = kW, h = kH;
        // Each vertex is x, y, z, rhw, then t0 and t1, in strip order: top left, top right, bottom
        // left, bottom right. Direct3D 9 puts pixel centres at whole coordinates, so the shift by
        // -0.5 makes pixel 0 sample u = 0.5 / 704, the centre of texel 0.
        const float v[4][8] = {{-0.5f, -0.5f, 1, 1, 0, 0, 0, -0.5f / h},
                               {w - 0.5f, -0.5f, 1, 1, 1, 0, 1, -0.5f / h},
                               {-0.5f, h - 0.5f, 1, 1, 0, 1, 0, 1 - 0.5f / h},
                               {w - 0.5f, h - 0.5f, 1, 1, 1, 1, 1, 1 - 0.5f / h}};
        if (!check(device->CreateVertexBuffer(sizeof v, D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &quad, nullptr),
                   "CreateVertexBuffer"))
            return false;
        void* data = nullptr;
        quad->Lock(0, sizeof v, &data, 0);
        std::memcpy(data, v, sizeof v);
        quad->Unlock();
        converter = shaderOf(device, 2, 3);
        if (!converter) return false;
        // With culling off, the winding of the strip's triangles does not matter.
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        for (int s = 0; s < 3; ++s) {
            // Linear filtering reads past the border: t1 is at v = 0 in the first row and blends
            // in the row above it. Clamping repeats the edge row there, where wrapping would bring
            // in the bottom of the picture.
            device->SetSamplerState(s, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
            device->SetSamplerState(s, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
            // The chroma planes are enlarged to twice their size in the pass, so this filter
            // decides how their samples are interpolated.
            device->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        }
        return true;
    }

    // One frame as the display draws it.
    bool frame() {
        const double t0 = now();
        for (int i = 0; i < 3; ++i)
            if (device->UpdateTexture(system[i], shown[i]) != D3D_OK) return false;
        const double t1 = now();
        // The target has to be set, or the pass would draw into the back buffer. This and the
        // other state calls are made anew for each frame and count as converter time.
        device->SetRenderTarget(0, target);
        device->SetPixelShader(converter);
        device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX2);
        // The stride of 32 bytes is the table's 8 floats per vertex.
        device->SetStreamSource(0, quad, 0, 32);
        for (int i = 0; i < 3; ++i) device->SetTexture(i, shown[i]);
        device->BeginScene();
        if (device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2) != D3D_OK) return false;
        const double t2 = now();
        // GetBackBuffer adds a reference, hence the Release in every frame. The null rectangles
        // below stretch the whole 704 x 576 target over the whole back buffer.
        IDirect3DSurface9* bb = nullptr;
        device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
        const bool stretched = device->StretchRect(target, nullptr, bb, nullptr, D3DTEXF_LINEAR) == D3D_OK;
        bb->Release();
        device->EndScene();
        const double t3 = now();
        // Present is skipped when the stretch failed, and the frame then returns false.
        const bool presented = stretched && device->Present(nullptr, nullptr, nullptr, nullptr) == D3D_OK;
        const double t4 = now();
        // Five marks bound four stages, stage s lasting from marks[s] to marks[s + 1]. A frame
        // that returned earlier adds nothing, so the four lists keep equal lengths.
        const double marks[5] = {t0, t1, t2, t3, t4};
        for (int s = 0; s < 4; ++s) stages[s].values.push_back(marks[s + 1] - marks[s]);
        return presented;
    }

    // The null checks let it follow an open() that failed halfway. The pointers are not cleared,
    // so a second call would release them twice. The device goes last, after the resources made
    // from it.
    void close() {
        for (int i = 0; i < 3; ++i) {
            if (system[i]) system[i]->Release();
            if (shown[i]) shown[i]->Release();
        }
        if (target) target->Release();
        if (quad) quad->Release();
        if (converter) converter->Release();
        if (device) device->Release();
    }
};

// The pass of one kind alone: its fields or planes bound, into a
// render target of the picture's size, rows per second.
double kindRate(IDirect3DDevice9* device, int kind) {
    // Indexed by kind, 0 to 4, in the order of the names in main. The pair of counts is what tells
    // one kind's program from another's.
    static const int inputs[] = {2, 5, 8, 3, 6}, samplers[] = {3, 4, 8, 2, 6};
    const bool planar = kind == 0 || kind == 2 || kind == 4;
    const bool fields = kind != 0;
    IDirect3DPixelShader9* shader = shaderOf(device, inputs[kind], samplers[kind]);
    std::vector<IDirect3DTexture9*> textures;
    std::mt19937 rng(kind);
    for (int s = 0; s < samplers[kind]; ++s) {
        // Planar samplers come in groups of Y, U, V, so within the first six, s0 and s3 are luma
        // and the rest chroma. The YUV deinterlacer's s6 and s7 lie beyond the groups and get the
        // luma size.
        const bool chroma = planar && s % 3 != 0 && s < 6;
        // A field has half the picture's lines. Kind 0 thus gets luma of 704 x 576 and chroma of
        // 352 x 288, while kind 2 gets 704 x 288 and 352 x 144.
        const int tw = chroma ? kW / 2 : kW, th = (fields ? kH / 2 : kH) / (chroma ? 2 : 1);
        IDirect3DTexture9* t = nullptr;
        // The managed pool can be both locked and sampled, so no second texture and no
        // UpdateTexture are needed here.
        device->CreateTexture(tw, th, 1, 0, planar ? D3DFMT_L8 : D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &t, nullptr);
        D3DLOCKED_RECT locked;
        t->LockRect(0, &locked, nullptr, 0);
        // Fills the pitch's full width, any padding included, with one random byte each, so the
        // same loop serves one-byte and four-byte formats.
        for (int i = 0; i < locked.Pitch * th; ++i) static_cast<std::uint8_t*>(locked.pBits)[i] = rng();
        t->UnlockRect(0);
        device->SetTexture(s, t);
        device->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        textures.push_back(t);
    }
    IDirect3DSurface9* rt = nullptr;
    device->CreateRenderTarget(kW, kH, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &rt, nullptr);
    device->SetRenderTarget(0, rt);
    const int sets = inputs[kind];
    std::vector<float> v;
    for (int i = 0; i < 4; ++i) {
        // Bit 0 of i picks right over left and i < 2 picks the top, which gives the same strip
        // order as the table in Path::open.
        v.insert(v.end(), {i % 2 ? kW - 0.5f : -0.5f, i < 2 ? -0.5f : kH - 0.5f, 1, 1});
        for (int k = 0; k < sets; ++k) {
            v.push_back(i % 2 ? 1.0f : 0.0f);
            // Every coordinate set, t0 included, lies half a line up here.
            v.push_back(i < 2 ? -0.5f / kH : 1 - 0.5f / kH);
        }
    }
    IDirect3DVertexBuffer9* vb = nullptr;
    // Sizes are in bytes, 4 per float. The YUV deinterlacer has 4 vertices of 4 + 2 * 8 floats, so
    // 80 floats or 320 bytes.
    device->CreateVertexBuffer(static_cast<UINT>(v.size() * 4), 0, 0, D3DPOOL_DEFAULT, &vb, nullptr);
    void* data = nullptr;
    vb->Lock(0, 0, &data, 0);
    std::memcpy(data, v.data(), v.size() * 4);
    vb->Unlock();
    // The number of coordinate sets goes into its own bit field of the FVF; for 2 sets this equals
    // the D3DFVF_TEX2 used in Path::frame.
    device->SetFVF(D3DFVF_XYZRHW | (static_cast<DWORD>(sets) << D3DFVF_TEXCOUNT_SHIFT));
    // The stride is 16 bytes of position plus 8 per set, 80 for the YUV deinterlacer. It must
    // agree with the FVF and the floats pushed above.
    device->SetStreamSource(0, vb, 0, 16 + 8 * sets);
    device->SetPixelShader(shader);
    bench::Samples times;
    // The median of 15 passes keeps a slow first pass or a stray interruption out of the result.
    for (int round = 0; round < 15; ++round) {
        const double t0 = now();
        device->BeginScene();
        device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
        device->EndScene();
        times.values.push_back(now() - t0);
    }
    // The device holds references to what is bound. Unbinding lets the releases below be the last
    // ones, and leaves no texture behind for a following kind with fewer samplers.
    for (int s = 0; s < samplers[kind]; ++s) device->SetTexture(s, nullptr);
    device->SetPixelShader(nullptr);
    device->SetStreamSource(0, nullptr, 0, 0);
    for (IDirect3DTexture9* t : textures) t->Release();
    rt->Release();
    vb->Release();
    shader->Release();
    // Inverts the median seconds per pass into whole passes per second: 0.002 s gives 500.
    return 1.0 / times.median();
}

}  // namespace

int main(int argc, char** argv) {
    // The final 0 keeps a ZT_DISPLAY already set in the environment. It comes before the window
    // and the device are made.
    setenv("ZT_DISPLAY", "headless", 0);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 60;
    const int framesPerRound = 10;

    std::vector<std::uint8_t> frame(kW * kH * 3 / 2);
    // The fixed seed gives the same picture in every run, so figures can be compared between runs.
    std::mt19937 rng(1);
    for (auto& b : frame) b = static_cast<std::uint8_t>(rng());

    HWND window = bench::visibleWindow("ZtD3DBench", kWinW, kWinH, &procedure);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    Path path;
    if (!d3d || !path.open(d3d, window, frame)) return 1;

    SwsContext* sws = sws_getContext(kW, kH, AV_PIX_FMT_YUV420P, kWinW, kWinH, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr,
                                     nullptr, nullptr);
    std::vector<std::uint8_t> out(kWinW * kWinH * 4);
    // The same packed layout that Path::open cuts up, so both sides work on identical pixels: 4/4
    // of the luma size for Y, then 1/4 each for U and V.
    const std::uint8_t* planes[3] = {frame.data(), frame.data() + kW * kH, frame.data() + kW * kH * 5 / 4};
    const int strides[3] = {kW, kW / 2, kW / 2};
    std::uint8_t* dst[1] = {out.data()};
    const int dstStride[1] = {kWinW * 4};

    // Returns the average seconds per frame of a round, or -1 for a failed frame, which no real
    // time can be.
    auto ours = [&] {
        const double t0 = now();
        for (int i = 0; i < framesPerRound; ++i)
            if (!path.frame()) return -1.0;
        return (now() - t0) / framesPerRound;
    };
    auto swscale = [&] {
        const double t0 = now();
        for (int i = 0; i < framesPerRound; ++i) sws_scale(sws, planes, strides, 0, kH, dst, dstStride);
        return (now() - t0) / framesPerRound;
    };

    zt_platform::d3d9::setKernelThreads(1);
    bench::Interleaved single;
    if (!bench::interleave(rounds, ours, swscale, single)) return 1;
    bench::report("704x576 IYUV into a 1280x720 window, one thread",
                  "Direct3D: upload, converter, StretchRect, Present", "libswscale yuv420p -> bgra SWS_BILINEAR",
                  single);
    std::printf("  frames per second: ours %.1f, libswscale %.1f\n", 1.0 / single.ours.median(),
                1.0 / single.reference.median());
    // Read before the pooled run, whose frames append to the same stage lists; printed later, the
    // medians would mix both thread settings.
    static const char* stageNames[] = {"upload", "converter", "StretchRect", "Present"};
    std::printf("  our stages (median ms):");
    for (int s = 0; s < 4; ++s) std::printf(" %s %.3f", stageNames[s], path.stages[s].median() * 1e3);
    std::printf("\n");

    zt_platform::d3d9::setKernelThreads(0);
    bench::Interleaved pooled;
    // About half the rounds, 31 for the default 60, and at least one even for a small count. The
    // reference runs again, but only our figure is printed.
    bench::interleave(rounds / 2 + 1, ours, swscale, pooled);
    std::printf("pooled (%d threads): ours %.1f frames per second\n", zt_platform::d3d9::kernelThreads(),
                1.0 / pooled.ours.median());

    // Back to one thread, as the lines printed below say.
    zt_platform::d3d9::setKernelThreads(1);
    // Must stay in the order of the inputs and samplers tables in kindRate.
    static const char* names[] = {"YUV-to-RGB converter", "RGB deinterlacer", "YUV deinterlacer", "RGB weaver",
                                  "YUV weaver"};
    for (int kind = 0; kind < 5; ++kind)
        std::printf("kernel %-22s one thread: %8.1f passes of 704x576 per second\n", names[kind],
                    kindRate(path.device, kind));
    sws_freeContext(sws);
    // The device goes before the Direct3D object that created it, and the window last, since the
    // device presents into it.
    path.close();
    d3d->Release();
    DestroyWindow(window);
    return 0;
}
