// The software device: creation, states, resources and their locks, real
// reference counts, Reset, the fault plan's lost and not-reset cycle, and
// Present into the window surface.
#include <gtest/gtest.h>

#include <dirent.h>

#include <limits>
#include <string>

#include "d3d9_fixture.h"
#include "platform/d3d9/d3d9.h"
#include "platform/graphics/win_gdi.h"
#include "platform/graphics/win_paint.h"
#include "tests/support/temp_dir.h"

namespace {

using d3dtest::DeviceTest;
using zt_platform::d3d9::CallFault;
using zt_platform::d3d9::FaultPlan;

// Drives the software Direct3D 9 device through its public interfaces and checks the result codes,
// reference counts and pixels that come back. The fixture supplies the device, its Direct3D object
// and a window, while helpers such as texture, renderTarget and vertices make the resources a test
// binds and later releases. A count of 0 from Release does not mean the object is gone, because a
// binding in the device keeps it alive without being counted. Fault plans and adapter traits are
// set through free functions and change how later calls on the existing device answer.
class Device : public DeviceTest {};

TEST_F(Device, CreationIsWindowedOnTheClientSizeAndRefusesAnEmptyWindow) {
    // Creation writes the size it chose back into the caller's parameters: 64 by 48 here, taken
    // from the window's client area.
    EXPECT_EQ(params.BackBufferWidth, 64u);
    EXPECT_EQ(params.BackBufferHeight, 48u);
    EXPECT_EQ(params.BackBufferFormat, D3DFMT_X8R8G8B8);
    IDirect3DSurface9* bb = nullptr;
    ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
    D3DSURFACE_DESC desc;
    ASSERT_EQ(bb->GetDesc(&desc), D3D_OK);
    EXPECT_EQ(desc.Width, 64u);
    EXPECT_EQ(desc.Usage, D3DUSAGE_RENDERTARGET);
    // The device still uses its back buffer after this. Its own hold is not part of the number
    // that Release answers, so giving back the one reference from GetBackBuffer reads 0.
    EXPECT_EQ(bb->Release(), 0u);

    // A case changes one thing in parameters that would otherwise be accepted, so a refusal can be
    // put down to that change. The lambdas capture nothing, which lets them convert to plain
    // function pointers.
    struct Case {
        const char* what;
        void (*change)(D3DPRESENT_PARAMETERS&);
        DWORD flags;
        HRESULT expected;
    };
    const Case cases[] = {
        {"full screen", [](D3DPRESENT_PARAMETERS& p) { p.Windowed = FALSE; }, D3DCREATE_SOFTWARE_VERTEXPROCESSING,
         D3DERR_INVALIDCALL},
        {"flip", [](D3DPRESENT_PARAMETERS& p) { p.SwapEffect = D3DSWAPEFFECT_FLIP; },
         D3DCREATE_SOFTWARE_VERTEXPROCESSING, D3DERR_INVALIDCALL},
        {"depth buffer", [](D3DPRESENT_PARAMETERS& p) { p.EnableAutoDepthStencil = TRUE; },
         D3DCREATE_SOFTWARE_VERTEXPROCESSING, D3DERR_INVALIDCALL},
        {"other format", [](D3DPRESENT_PARAMETERS& p) { p.BackBufferFormat = D3DFMT_R5G6B5; },
         D3DCREATE_SOFTWARE_VERTEXPROCESSING, D3DERR_INVALIDCALL},
        {"no vertex processing", [](D3DPRESENT_PARAMETERS&) {}, D3DCREATE_MULTITHREADED, D3DERR_INVALIDCALL},
        {"given size", [](D3DPRESENT_PARAMETERS& p) { p.BackBufferWidth = 20, p.BackBufferHeight = 10; },
         D3DCREATE_SOFTWARE_VERTEXPROCESSING, D3D_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The parameters are built anew for each case, because creation writes into them and the
        // previous case's change would otherwise carry over.
        D3DPRESENT_PARAMETERS p = d3dtest::windowedParameters();
        c.change(p);
        IDirect3DDevice9* other = nullptr;
        EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, c.flags, &p, &other), c.expected);
        // Refused creations leave the pointer null and have nothing to release. The accepted
        // device must go, since a live device holds a reference to the Direct3D object.
        if (other) {
            EXPECT_EQ(other->Release(), 0u);
        }
    }

    // With no size in the parameters, the back buffer would follow the client area. A client area
    // of 0 by 0 leaves nothing to create, so the call is refused and the output stays null.
    HWND empty = d3dtest::makeWindow(0, 0, 0, 0);
    D3DPRESENT_PARAMETERS p = d3dtest::windowedParameters();
    IDirect3DDevice9* other = nullptr;
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, empty, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p, &other),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(other, nullptr);
    // The ordinary window is used again here, so the device type is what decides, and it has an
    // error code of its own.
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_REF, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p, &other),
              D3DERR_NOTAVAILABLE);
    DestroyWindow(empty);
}

TEST_F(Device, StatesStartAsDirect3DsAndTakeTheListedValues) {
    DWORD v = 0;
    // Sampler 7 is the last one, as 8 is refused below. Reading its default shows that the initial
    // values reach the end of the range.
    ASSERT_EQ(device->GetSamplerState(7, D3DSAMP_ADDRESSU, &v), D3D_OK);
    EXPECT_EQ(v, static_cast<DWORD>(D3DTADDRESS_WRAP));
    ASSERT_EQ(device->GetSamplerState(0, D3DSAMP_MAGFILTER, &v), D3D_OK);
    EXPECT_EQ(v, static_cast<DWORD>(D3DTEXF_POINT));
    ASSERT_EQ(device->GetRenderState(D3DRS_CULLMODE, &v), D3D_OK);
    EXPECT_EQ(v, static_cast<DWORD>(D3DCULL_CCW));
    ASSERT_EQ(device->GetRenderState(D3DRS_ALPHABLENDENABLE, &v), D3D_OK);
    EXPECT_EQ(v, static_cast<DWORD>(FALSE));

    EXPECT_EQ(device->SetSamplerState(8, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP), D3DERR_INVALIDCALL);
    // Mirror addressing and anisotropic filtering are real Direct3D 9 values, yet this device
    // takes a narrower list and refuses the rest when they are set, not later when drawing.
    EXPECT_EQ(device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_MIRROR), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA), D3D_OK);
    EXPECT_EQ(device->SetRenderState(D3DRS_BLENDOP, 2), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->SetTexture(8, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->SetRenderTarget(1, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->EndScene(), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->BeginScene(), D3D_OK);
    // A second BeginScene fails but leaves the first scene open, which is why the EndScene after
    // it still succeeds.
    EXPECT_EQ(device->BeginScene(), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->EndScene(), D3D_OK);
    // Drawing outside a scene, or another primitive.
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3DERR_INVALIDCALL);
    // A scene is opened first so that a missing scene cannot be the reason for the two refusals
    // that follow.
    EXPECT_EQ(device->BeginScene(), D3D_OK);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), D3DERR_INVALIDCALL);
    // A strip of n triangles reads n + 2 vertices: 2 triangles make the four corners of one
    // rectangle, while 3 would need a fifth vertex.
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 3), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->EndScene(), D3D_OK);
}

// A draw is one axis-aligned rectangle of finite vertices; coordinates far
// off the target or the texture are only far.
TEST_F(Device, DrawingTakesOneRectangleOfFiniteVertices) {
    IDirect3DSurface9* rt = renderTarget(8, 8);
    // 4 by 4 pixels of 4 bytes are 64 bytes, in rows of 16.
    IDirect3DTexture9* tex = texture(4, 4, D3DFMT_X8R8G8B8, d3dtest::randomBytes(64, 3), 16);
    ASSERT_EQ(device->SetTexture(0, tex), D3D_OK);
    ASSERT_EQ(device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
    // Vertices top-left, top-right, bottom-left, bottom-right of x, y, z,
    // rhw, u, v each: the floats at `at` take the value.
    struct Case {
        const char* what;
        // Indexes into the 24 floats of the quad, where vertex n starts at 6n. Index 7 is the y of
        // vertex 1 alone, which breaks the rectangle; 0 and 12 are the x of both left vertices, so
        // the edge stays straight and the value itself is what is tested.
        std::vector<int> at;
        float value;
        HRESULT expected;
    };
    // NaN and infinity must be refused, but large finite values must pass. The -3e38 case is close
    // to the float limit of about 3.4e38, so merely scaling it by the texture's 4 lines would
    // overflow in float.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {"top-right corner lower", {7}, 0.25f, D3DERR_INVALIDCALL},
        {"left edge at NaN", {0, 12}, nan, D3DERR_INVALIDCALL},
        {"left u infinite", {4, 16}, inf, D3DERR_INVALIDCALL},
        {"rhw 0", {3, 9, 15, 21}, 0.0f, D3DERR_INVALIDCALL},
        {"left edge far off", {0, 12}, -1e30f, D3D_OK},
        {"right u far", {10, 22}, 1e30f, D3D_OK},
        {"top v far", {5, 11}, -3e38f, D3D_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an untouched quad, with u and v running from 0 to 1, so the values
        // written by the previous case are gone.
        std::vector<float> data = d3dtest::quad(8, 8, {{0, 1, 0, 1}});
        for (int i : c.at) data[i] = c.value;
        IDirect3DVertexBuffer9* vb = vertices(data);
        ASSERT_EQ(device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1), D3D_OK);
        // The stride of 24 bytes is six floats of 4 bytes: x, y, z, rhw, u and v.
        ASSERT_EQ(device->SetStreamSource(0, vb, 0, 24), D3D_OK);
        ASSERT_EQ(device->BeginScene(), D3D_OK);
        EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), c.expected);
        // A refused draw must not close or damage the scene, so ending it succeeds in the failing
        // cases as well.
        EXPECT_EQ(device->EndScene(), D3D_OK);
        // The buffer is unbound before its release, because a bound one would live on inside the
        // device after its count reached 0.
        EXPECT_EQ(device->SetStreamSource(0, nullptr, 0, 0), D3D_OK);
        EXPECT_EQ(vb->Release(), 0u);
    }
    EXPECT_EQ(device->SetTexture(0, nullptr), D3D_OK);
    EXPECT_EQ(tex->Release(), 0u);
    EXPECT_EQ(rt->Release(), 0u);
}

TEST_F(Device, TexturesLockByPoolAndFormatAndUpdateIntoTheDefaultPool) {
    struct Case {
        D3DFORMAT format;
        int width;
        // Bytes from one row to the next. Five pixels of 3 bytes take 15 and are rounded up to 16;
        // seven of 1 byte take 7 and become 8.
        int pitch;
    };
    // Pitches rounded up to 4 bytes.
    const Case cases[] = {{D3DFMT_L8, 7, 8},      {D3DFMT_YUY2, 6, 12},     {D3DFMT_UYVY, 2, 4},
                          {D3DFMT_R8G8B8, 5, 16}, {D3DFMT_X8R8G8B8, 3, 12}, {D3DFMT_X8B8G8R8, 1, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c.format));
        IDirect3DTexture9* t = nullptr;
        ASSERT_EQ(device->CreateTexture(c.width, 3, 1, 0, c.format, D3DPOOL_SYSTEMMEM, &t, nullptr), D3D_OK);
        D3DLOCKED_RECT locked;
        ASSERT_EQ(t->LockRect(0, &locked, nullptr, 0), D3D_OK);
        EXPECT_EQ(locked.Pitch, c.pitch);
        // A level holds one lock at a time. The refused second lock must leave the first in place,
        // so exactly one unlock succeeds after it and the next one fails.
        EXPECT_EQ(t->LockRect(0, &locked, nullptr, 0), D3DERR_INVALIDCALL);
        EXPECT_EQ(t->UnlockRect(0), D3D_OK);
        EXPECT_EQ(t->UnlockRect(0), D3DERR_INVALIDCALL);
        EXPECT_EQ(t->Release(), 0u);
    }
    IDirect3DTexture9* t = nullptr;
    // YUY2 stores two pixels together with shared chroma, so an odd width has no whole number of
    // pairs. The next two calls are refused for a second mip level and for a format that textures
    // do not take.
    EXPECT_EQ(device->CreateTexture(5, 2, 1, 0, D3DFMT_YUY2, D3DPOOL_SYSTEMMEM, &t, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->CreateTexture(4, 2, 2, 0, D3DFMT_L8, D3DPOOL_SYSTEMMEM, &t, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->CreateTexture(4, 2, 1, 0, D3DFMT_R5G6B5, D3DPOOL_SYSTEMMEM, &t, nullptr), D3DERR_INVALIDCALL);

    // The source rows are 6 bytes apart, while a locked L8 texture of this width has a pitch of 8,
    // so the two must not be copied as one block.
    const std::vector<std::uint8_t> bytes = d3dtest::randomBytes(6 * 4, 3);
    IDirect3DTexture9* shown = texture(6, 4, D3DFMT_L8, bytes, 6, D3DPOOL_DEFAULT);
    D3DLOCKED_RECT locked;
    // A default-pool texture without special usage cannot be locked, unlike the system-memory and
    // managed ones in this test.
    EXPECT_EQ(shown->LockRect(0, &locked, nullptr, 0), D3DERR_INVALIDCALL);
    IDirect3DTexture9* managed = texture(6, 4, D3DFMT_L8, bytes, 6, D3DPOOL_MANAGED);
    const RECT inner{2, 1, 4, 3};
    // Locking a part makes pBits point at the part's top-left pixel. For left 2 and top 1 that is
    // source byte 1 * 6 + 2 = 8.
    ASSERT_EQ(managed->LockRect(0, &locked, &inner, 0), D3D_OK);
    EXPECT_EQ(static_cast<std::uint8_t*>(locked.pBits)[0], bytes[6 + 2]);
    EXPECT_EQ(managed->UnlockRect(0), D3D_OK);
    IDirect3DTexture9* wrongSize = nullptr;
    ASSERT_EQ(device->CreateTexture(6, 3, 1, 0, D3DFMT_L8, D3DPOOL_SYSTEMMEM, &wrongSize, nullptr), D3D_OK);
    // The source has 3 lines and the destination 4. Format and width agree, so the height alone
    // causes the refusal.
    EXPECT_EQ(device->UpdateTexture(wrongSize, shown), D3DERR_INVALIDCALL);
    // Size and format match here, so the pool decides: the source of an update has to be in system
    // memory, and managed does not count.
    EXPECT_EQ(device->UpdateTexture(managed, shown), D3DERR_INVALIDCALL);
    IDirect3DSurface9* level = nullptr;
    // Getting the level raises the shared count from 1 to 2. AddRef then makes it 3, and the two
    // releases on the level leave the 1 that belongs to the texture pointer.
    ASSERT_EQ(managed->GetSurfaceLevel(0, &level), D3D_OK);
    // A level's count is its texture's.
    EXPECT_EQ(level->AddRef(), 3u);
    EXPECT_EQ(level->Release(), 2u);
    EXPECT_EQ(level->Release(), 1u);
    EXPECT_EQ(wrongSize->Release(), 0u);
    EXPECT_EQ(managed->Release(), 0u);
    EXPECT_EQ(shown->Release(), 0u);
}

TEST_F(Device, ReferenceCountsReachZeroInTearDownOrderAndALeakKeepsTheDeviceAlive) {
    // The renderer's order: textures, render target, vertex buffers, shader,
    // bound as they are while drawing, then released while still bound.
    IDirect3DTexture9* tex = texture(8, 8, D3DFMT_L8, std::vector<std::uint8_t>(64, 9), 8);
    IDirect3DSurface9* rt = renderTarget(8, 8);
    IDirect3DVertexBuffer9* vb = vertices(d3dtest::quad(8, 8, {{0, 1, 0, 1}}));
    ASSERT_EQ(device->SetTexture(0, tex), D3D_OK);
    // GetTexture answers a reference of its own, or null.
    IDirect3DBaseTexture9* bound = nullptr;
    // GetTexture raises the count from 1 to 2, so its release answers 1. The binding itself does
    // not show in these numbers.
    ASSERT_EQ(device->GetTexture(0, &bound), D3D_OK);
    EXPECT_EQ(bound, tex);
    EXPECT_EQ(bound->Release(), 1u);
    // An empty sampler is a success with a null result; only an index past 7 is an error.
    ASSERT_EQ(device->GetTexture(1, &bound), D3D_OK);
    EXPECT_EQ(bound, nullptr);
    EXPECT_EQ(device->GetTexture(8, &bound), D3DERR_INVALIDCALL);
    ASSERT_EQ(device->SetStreamSource(0, vb, 0, 24), D3D_OK);
    ID3DXBuffer* code = d3dtest::converterCode();
    ASSERT_TRUE(code);
    IDirect3DPixelShader9* shader = nullptr;
    ASSERT_EQ(device->CreatePixelShader(static_cast<const DWORD*>(code->GetBufferPointer()), &shader), D3D_OK);
    ASSERT_EQ(device->SetPixelShader(shader), D3D_OK);
    // Five objects are released to 0 after this, but four of them are bound. The code buffer is
    // the one that really goes, hence the drop of 1.
    const long live = zt_platform::d3d9::liveObjects();
    EXPECT_EQ(tex->Release(), 0u);
    EXPECT_EQ(rt->Release(), 0u);
    EXPECT_EQ(vb->Release(), 0u);
    EXPECT_EQ(shader->Release(), 0u);
    EXPECT_EQ(code->Release(), 0u);
    // Bound objects live on until unbound.
    EXPECT_EQ(zt_platform::d3d9::liveObjects(), live - 1);
    IDirect3DSurface9* still = nullptr;
    // A bound surface at count 0 can be handed out again: the count goes to 1, and the release
    // takes it back to 0 without destroying the surface, as it is still the render target.
    ASSERT_EQ(device->GetRenderTarget(0, &still), D3D_OK);
    EXPECT_EQ(still, rt);
    EXPECT_EQ(still->Release(), 0u);
    // The binding was the last hold on the texture, so clearing it destroys the object and the
    // live count falls by one more.
    ASSERT_EQ(device->SetTexture(0, nullptr), D3D_OK);
    EXPECT_EQ(zt_platform::d3d9::liveObjects(), live - 2);

    // One leaked texture keeps the device, and the device its Direct3D.
    IDirect3DTexture9* leaked = nullptr;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_L8, D3DPOOL_SYSTEMMEM, &leaked, nullptr), D3D_OK);
    // The 1 that remains is the leaked texture's reference to its device.
    EXPECT_EQ(device->Release(), 1u);
    // The test has given up its reference. Another release through this pointer would take the one
    // that the leaked texture relies on.
    device = nullptr;
    EXPECT_EQ(d3d->Release(), 1u);
    d3d = nullptr;
    EXPECT_GT(zt_platform::d3d9::liveObjects(), 0);
    // This drops the last reference to the device, which in turn was the last holder of the
    // Direct3D object.
    EXPECT_EQ(leaked->Release(), 0u);
}

TEST_F(Device, ResetWaitsForDefaultPoolObjectsAndFollowsTheClientSize) {
    IDirect3DTexture9* shown = nullptr;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_L8, D3DPOOL_DEFAULT, &shown, nullptr), D3D_OK);
    IDirect3DTexture9* kept = nullptr;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_L8, D3DPOOL_SYSTEMMEM, &kept, nullptr), D3D_OK);
    // A render target bound but released does not stop it.
    IDirect3DSurface9* rt = renderTarget(4, 4);
    EXPECT_EQ(rt->Release(), 0u);
    // Both sides change from 64 by 48, so a reset that kept the old size would be noticed.
    MoveWindow(window, 10, 10, 100, 30, TRUE);
    D3DPRESENT_PARAMETERS p = d3dtest::windowedParameters();
    // The default-pool texture is still held, so the reset is refused. The attempt has a lasting
    // effect: the device reports not reset until a later one succeeds.
    EXPECT_EQ(device->Reset(&p), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    EXPECT_EQ(shown->Release(), 0u);
    // Fresh parameters ask for the client size again, without anything an earlier Reset may have
    // written into them.
    p = d3dtest::windowedParameters();
    ASSERT_EQ(device->Reset(&p), D3D_OK);
    EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
    EXPECT_EQ(p.BackBufferWidth, 100u);
    EXPECT_EQ(p.BackBufferHeight, 30u);
    // The render target is the new back buffer, every state at its default.
    IDirect3DSurface9* target = nullptr;
    IDirect3DSurface9* bb = nullptr;
    ASSERT_EQ(device->GetRenderTarget(0, &target), D3D_OK);
    ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
    // Both calls answer the same surface, each with a reference. That makes the count 2, and the
    // releases below read 1 and then 0.
    EXPECT_EQ(target, bb);
    D3DSURFACE_DESC desc;
    ASSERT_EQ(bb->GetDesc(&desc), D3D_OK);
    EXPECT_EQ(desc.Width, 100u);
    // Holding the back buffer stops a reset too.
    p = d3dtest::windowedParameters();
    EXPECT_EQ(device->Reset(&p), D3DERR_INVALIDCALL);
    EXPECT_EQ(target->Release(), 1u);
    EXPECT_EQ(bb->Release(), 0u);
    p = d3dtest::windowedParameters();
    EXPECT_EQ(device->Reset(&p), D3D_OK);
    // The system-memory texture neither blocked a reset nor was lost in one, so its count is still
    // its own.
    EXPECT_EQ(kept->Release(), 0u);
}

TEST_F(Device, TheFaultPlanFailsCallsAndLosesTheDeviceUntilAReset) {
    // A call fault names the call, the first occurrence to fail, the result and the number of
    // failures in a row: "Present", 2 and 2 means that the second and third fail. The loss strikes
    // at call number lossAt, and lostFor is how many times TestCooperativeLevel answers lost
    // before it answers not reset.
    FaultPlan plan;
    plan.calls.push_back(CallFault{"CreateTexture", 2, D3DERR_OUTOFVIDEOMEMORY, 1});
    plan.calls.push_back(CallFault{"Present", 2, D3DERR_DRIVERINTERNALERROR, 2});
    plan.calls.push_back(CallFault{"Reset", 1, D3DERR_DRIVERINTERNALERROR, 1});
    plan.lossCall = "Present";
    plan.lossAt = 4;
    plan.lostFor = 2;
    zt_platform::d3d9::setFaultPlan(plan);

    // Zeroed, so the slot of the failed creation stays null and is skipped when the textures are
    // released.
    IDirect3DTexture9* t[3] = {};
    const HRESULT expected[3] = {D3D_OK, D3DERR_OUTOFVIDEOMEMORY, D3D_OK};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_L8, D3DPOOL_SYSTEMMEM, &t[i], nullptr), expected[i]) << i;
    // Failed calls are counted too: three creations were asked for and two textures made.
    EXPECT_EQ(zt_platform::d3d9::callCount("CreateTexture"), 3);

    // Presents 1 to 3: drawn, then the driver's internal error twice; the
    // fourth loses the device.
    const HRESULT presents[] = {D3D_OK, D3DERR_DRIVERINTERNALERROR, D3DERR_DRIVERINTERNALERROR, D3DERR_DEVICELOST};
    for (HRESULT hr : presents) EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), hr);
    // Lost: drawing does nothing, Present answers lost, then not reset
    // until a reset succeeds (the first one fails by plan).
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00u, 1.0f, 0), D3D_OK);
    D3DPRESENT_PARAMETERS p = d3dtest::windowedParameters();
    const HRESULT cooperation[] = {D3DERR_DEVICELOST, D3DERR_DEVICELOST, D3DERR_DEVICENOTRESET, D3DERR_DEVICENOTRESET};
    // The first two answers use up lostFor = 2. After that the device can be reset, and asking
    // again does not bring it back by itself.
    for (HRESULT hr : cooperation) EXPECT_EQ(device->TestCooperativeLevel(), hr);
    // Present keeps answering lost even when TestCooperativeLevel has moved on to not reset, so a
    // caller cannot tell from Present that a reset is now possible.
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    EXPECT_EQ(device->Reset(&p), D3DERR_DRIVERINTERNALERROR);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    p = d3dtest::windowedParameters();
    EXPECT_EQ(device->Reset(&p), D3D_OK);
    EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
    // This is the sixth Present under the plan. The loss belongs to the fourth alone and does not
    // come back after the reset.
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    for (IDirect3DTexture9* x : t)
        if (x) {
            EXPECT_EQ(x->Release(), 0u);
        }

    // A reset while still lost answers lost.
    plan = FaultPlan{};
    plan.lossCall = "TestCooperativeLevel";
    plan.lossAt = 1;
    plan.lostFor = 1;
    // Setting a plan starts the counts again: TestCooperativeLevel was called many times above,
    // yet the next call is number 1. That call both loses the device and uses up lostFor = 1, so
    // the one after it answers not reset.
    zt_platform::d3d9::setFaultPlan(plan);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
}

TEST_F(Device, AdapterTraitsDecideFormatsAndShaders) {
    zt_platform::d3d9::AdapterTraits traits;
    // The traits replace the adapter's list for a device that already exists. X8R8G8B8 is no
    // longer in it and is refused, although the device's own back buffer has that format.
    traits.renderTargetFormats = {D3DFMT_R5G6B5};
    // Version 0 stands for an adapter without pixel shaders, so the same code that is accepted
    // below at 2.0 is refused here.
    traits.pixelShaderVersion = 0;
    zt_platform::d3d9::setAdapterTraits(0, traits);
    IDirect3DSurface9* rt = nullptr;
    EXPECT_EQ(device->CreateRenderTarget(4, 4, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &rt, nullptr),
              D3DERR_INVALIDCALL);
    ASSERT_EQ(device->CreateRenderTarget(4, 4, D3DFMT_R5G6B5, D3DMULTISAMPLE_NONE, 0, FALSE, &rt, nullptr), D3D_OK);
    ID3DXBuffer* code = d3dtest::converterCode();
    ASSERT_TRUE(code);
    IDirect3DPixelShader9* shader = nullptr;
    EXPECT_EQ(device->CreatePixelShader(static_cast<const DWORD*>(code->GetBufferPointer()), &shader),
              D3DERR_INVALIDCALL);
    // ps_3_0 code on an adapter of version 2.0.
    traits.pixelShaderVersion = D3DPS_VERSION(2, 0);
    zt_platform::d3d9::setAdapterTraits(0, traits);
    ASSERT_EQ(device->CreatePixelShader(static_cast<const DWORD*>(code->GetBufferPointer()), &shader), D3D_OK);
    EXPECT_EQ(shader->Release(), 0u);
    const std::string three = std::string(
        "ps_3_0\ndcl_texcoord0 v0.xy\ndcl_texcoord1 v1.xy\ndcl_2d s0\ndcl_2d s1\n"
        "dcl_2d s2\ntexld r0, v0, s0\nmov oC0, r0\n");
    ID3DXBuffer* code3 = nullptr;
    // Assembling does not depend on the adapter, so it succeeds. The version in the finished code
    // is compared when the device is asked for the shader.
    ASSERT_EQ(D3DXAssembleShader(three.c_str(), static_cast<UINT>(three.size()), nullptr, nullptr, 0, &code3, nullptr),
              D3D_OK);
    EXPECT_EQ(device->CreatePixelShader(static_cast<const DWORD*>(code3->GetBufferPointer()), &shader),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(code3->Release(), 0u);
    EXPECT_EQ(code->Release(), 0u);
    EXPECT_EQ(rt->Release(), 0u);
}

TEST_F(Device, PresentCopiesTheBackBufferIntoTheWindowClippedAsGdiClips) {
    // A child window over part of the client area, and a sibling above it.
    HWND parent = d3dtest::makeWindow(100, 100, 80, 60, nullptr, WS_POPUP | WS_CLIPCHILDREN);
    // In parent coordinates this window covers x 10 to 49 and y 5 to 34. The sibling starts at 30,
    // 20, so it hides the video's lower right part, from its own pixel 20, 15 on.
    HWND video = d3dtest::makeWindow(10, 5, 40, 30, parent, WS_CHILD | WS_CLIPSIBLINGS);
    HWND over = d3dtest::makeWindow(30, 20, 40, 30, parent, WS_CHILD | WS_CLIPSIBLINGS);
    // Only the stacking order changes. With the sibling on top and WS_CLIPSIBLINGS set on the
    // video window, GDI leaves the shared area out of what is drawn to the video.
    SetWindowPos(over, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    // Queued messages are handled now, so that a pending paint does not change the sibling's
    // pixels after they are filled.
    zt_platform::runPendingMessages();
    // The sibling's pixels, painted before the present.
    HDC dc = GetDC(over);
    RECT all{0, 0, 40, 30};
    HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
    FillRect(dc, &all, brush);
    DeleteObject(brush);
    ReleaseDC(over, dc);

    D3DPRESENT_PARAMETERS p = d3dtest::windowedParameters();
    IDirect3DDevice9* onChild = nullptr;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, video, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p, &onChild), D3D_OK);
    IDirect3DSurface9* bb = nullptr;
    ASSERT_EQ(onChild->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
    // Every row gets its own colour, from red 0 to 29 * 8 = 232, so a picture that is flipped or
    // moved by a line fails the comparison.
    for (int y = 0; y < 30; ++y) {
        const RECT row{0, y, 40, y + 1};
        ASSERT_EQ(onChild->ColorFill(bb, &row, D3DCOLOR_XRGB(y * 8, 255 - y, 77)), D3D_OK);
    }
    EXPECT_EQ(bb->Release(), 0u);

    const zt_test::TempDir shots;
    // The variable is set around this one Present alone, so that the directory holds the picture
    // of this call.
    setenv("ZT_SCREENSHOT_DIR", shots.path().c_str(), 1);
    ASSERT_EQ(onChild->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    unsetenv("ZT_SCREENSHOT_DIR");
    // The headless presenter wrote the top-level surface.
    int pictures = 0;
    // If the directory cannot be opened, the count stays 0 and the check below fails.
    if (DIR* d = opendir(shots.path().c_str())) {
        while (dirent* e = readdir(d)) pictures += std::string(e->d_name).find(".png") != std::string::npos;
        closedir(d);
    }
    EXPECT_EQ(pictures, 1);
    zt_platform::SurfacePixels s;
    // Child windows draw into the surface of their top-level window, so the picture is read from
    // the parent, and the video's pixels are found 10 to the right and 5 down.
    ASSERT_TRUE(zt_platform::readWindowSurface(parent, &s));
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
            // Two lower bounds are enough: the sibling reaches to x 70 and y 50, past the video's
            // right and bottom edges at 50 and 35.
            const bool covered = x + 10 >= 30 && y + 5 >= 20;
            const std::uint32_t want = covered ? 0x010203u : D3DCOLOR_XRGB(y * 8, 255 - y, 77) & 0xFFFFFFu;
            ASSERT_EQ(s.pixels[(y + 5) * s.width + x + 10] & 0xFFFFFFu, want) << x << "," << y;
        }
    }
    EXPECT_EQ(onChild->Release(), 0u);
    // Destroying the parent takes both children with it, after the device that presented into one
    // of them is gone.
    DestroyWindow(parent);
}

}  // namespace
