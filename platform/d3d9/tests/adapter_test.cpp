// The adapters of the software Direct3D: one per monitor, the software
// adapter's traits, the traits a test changes, and real reference counts.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/d3d9/d3d9.h"

using zt_platform::d3d9::AdapterTraits;

// Each test starts with three monitors and one IDirect3D9 object holding a single reference. The
// layout is set before the object is created, and TearDown gives back that reference, checks that
// nothing is left alive and then undoes the settings, which live outside the fixture and would
// otherwise reach the next test.
class Adapters : public ::testing::Test {
protected:
    void SetUp() override {
        // The third monitor lies left of the first, at x = -800, so an order by position would
        // differ from the layout order the first test expects.
        ASSERT_TRUE(zt_platform::setMonitorLayout("1920x1080+0+0,1280x1024+1920+0@Second card,800x600-800+0"));
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d, nullptr);
    }
    void TearDown() override {
        if (d3d) {
            // Release returns the count that remains, so 0 shows that the test gave back every
            // reference it took on this object.
            EXPECT_EQ(d3d->Release(), 0u);
        }
        EXPECT_EQ(zt_platform::d3d9::liveObjects(), 0);
        zt_platform::d3d9::resetAdapterTraits();
        zt_platform::setMonitorLayout("");
    }
    IDirect3D9* d3d = nullptr;
};

TEST_F(Adapters, OneAdapterPerMonitorInLayoutOrder) {
    ASSERT_EQ(d3d->GetAdapterCount(), 3u);
    const char* names[] = {"\\\\.\\DISPLAY1", "\\\\.\\DISPLAY2", "\\\\.\\DISPLAY3"};
    const UINT widths[] = {1920, 1280, 800};
    // The monitor handle and the adapter identifier must name the same display for an index, and
    // the mode's width must be that monitor's: index 2 is DISPLAY3 with 800.
    for (UINT i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        HMONITOR monitor = d3d->GetAdapterMonitor(i);
        ASSERT_NE(monitor, nullptr);
        MONITORINFOEXA info{};
        info.cbSize = sizeof info;
        ASSERT_TRUE(GetMonitorInfoA(monitor, &info));
        EXPECT_STREQ(info.szDevice, names[i]);
        D3DADAPTER_IDENTIFIER9 id;
        ASSERT_EQ(d3d->GetAdapterIdentifier(i, 0, &id), S_OK);
        EXPECT_STREQ(id.DeviceName, names[i]);
        EXPECT_STREQ(id.Description, "ZT Software Display Adapter");
        // The version is four 16-bit words, highest first, so this value reads 1.0.0.0.
        EXPECT_EQ(static_cast<std::uint64_t>(id.DriverVersion.QuadPart), 0x0001000000000000ull);
        D3DDISPLAYMODE mode;
        ASSERT_EQ(d3d->GetAdapterDisplayMode(i, &mode), S_OK);
        EXPECT_EQ(mode.Width, widths[i]);
        EXPECT_EQ(mode.Format, D3DFMT_X8R8G8B8);
    }
    // Three adapters have the indices 0 to 2, so 3 is the first one out of range.
    EXPECT_EQ(d3d->GetAdapterMonitor(3), nullptr);
    D3DADAPTER_IDENTIFIER9 id;
    EXPECT_EQ(d3d->GetAdapterIdentifier(3, 0, &id), D3DERR_INVALIDCALL);
    // The pointer starts out non-null on purpose, and is never followed: the null check after the
    // failed call then proves that CreateDevice cleared it.
    IDirect3DDevice9* device = reinterpret_cast<IDirect3DDevice9*>(&id);
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_REF, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, nullptr, &device),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(device, nullptr);
}

TEST_F(Adapters, TheSoftwareAdaptersTraits) {
    D3DCAPS9 caps;
    ASSERT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), S_OK);
    EXPECT_EQ(caps.DeviceType, D3DDEVTYPE_HAL);
    EXPECT_EQ(D3DSHADER_VERSION_MAJOR(caps.PixelShaderVersion), 3u);
    EXPECT_EQ(D3DSHADER_VERSION_MINOR(caps.PixelShaderVersion), 0u);
    EXPECT_EQ(caps.PS20Caps.NumInstructionSlots, 512);
    EXPECT_EQ(caps.MaxPixelShader30InstructionSlots, 32768u);
    // Compared for equality, so an additional filter bit fails the test as surely as a missing
    // one.
    EXPECT_EQ(caps.StretchRectFilterCaps, D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR |
                                              D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR);
    struct FormatCase {
        DWORD usage;
        D3DRESOURCETYPE type;
        D3DFORMAT format;
        HRESULT expected;
    };
    // The answer depends on the usage as well as the format: R5G6B5 is refused as a texture but
    // accepted as a render target, and YUY2 the other way round.
    const FormatCase cases[] = {
        {0, D3DRTYPE_TEXTURE, D3DFMT_L8, S_OK},
        {0, D3DRTYPE_TEXTURE, D3DFMT_YUY2, S_OK},
        {0, D3DRTYPE_TEXTURE, D3DFMT_UYVY, S_OK},
        {0, D3DRTYPE_TEXTURE, D3DFMT_R8G8B8, S_OK},
        {0, D3DRTYPE_TEXTURE, D3DFMT_X8R8G8B8, S_OK},
        {0, D3DRTYPE_TEXTURE, D3DFMT_X8B8G8R8, S_OK},
        {0, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, S_OK},
        {0, D3DRTYPE_TEXTURE, D3DFMT_R5G6B5, D3DERR_NOTAVAILABLE},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE, D3DFMT_A8R8G8B8, S_OK},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE, D3DFMT_X8R8G8B8, S_OK},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE, D3DFMT_A1R5G5B5, S_OK},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE, D3DFMT_X1R5G5B5, S_OK},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE, D3DFMT_R5G6B5, S_OK},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE, D3DFMT_YUY2, D3DERR_NOTAVAILABLE},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c.format));
        EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, c.usage, c.type, c.format), c.expected);
    }
    // The source format comes first, then the target. YUY2 converts to X8R8G8B8 but not to L8, so
    // the target matters too.
    EXPECT_EQ(d3d->CheckDeviceFormatConversion(0, D3DDEVTYPE_HAL, D3DFMT_YUY2, D3DFMT_X8R8G8B8), S_OK);
    EXPECT_EQ(d3d->CheckDeviceFormatConversion(0, D3DDEVTYPE_HAL, D3DFMT_R5G6B5, D3DFMT_X8R8G8B8), S_OK);
    EXPECT_EQ(d3d->CheckDeviceFormatConversion(0, D3DDEVTYPE_HAL, D3DFMT_A2R10G10B10, D3DFMT_X8R8G8B8),
              D3DERR_NOTAVAILABLE);
    EXPECT_EQ(d3d->CheckDeviceFormatConversion(0, D3DDEVTYPE_HAL, D3DFMT_YUY2, D3DFMT_L8), D3DERR_NOTAVAILABLE);
    // Another display format than the adapter's own.
    EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_R5G6B5, 0, D3DRTYPE_TEXTURE, D3DFMT_L8),
              D3DERR_NOTAVAILABLE);
}

TEST_F(Adapters, ATestChangesTraitsPerAdapter) {
    // Fields not assigned here keep the defaults of AdapterTraits.
    AdapterTraits few;
    few.ps20InstructionSlots = 96;
    few.ps30InstructionSlots = 0;
    few.pixelShaderVersion = D3DPS_VERSION(2, 0);
    few.textureFormats = {D3DFMT_X8R8G8B8};
    // The IDirect3D9 object already exists from SetUp, so the checks below also show that changed
    // traits reach an object created earlier.
    zt_platform::d3d9::setAdapterTraits(1, few);
    AdapterTraits reference;
    reference.deviceType = D3DDEVTYPE_REF;
    zt_platform::d3d9::setAdapterTraits(2, reference);

    D3DCAPS9 caps;
    ASSERT_EQ(d3d->GetDeviceCaps(1, D3DDEVTYPE_HAL, &caps), S_OK);
    EXPECT_EQ(caps.PS20Caps.NumInstructionSlots, 96);
    EXPECT_EQ(caps.MaxPixelShader30InstructionSlots, 0u);
    // L8 is a texture format of the software adapter, but the list given to adapter 1 holds
    // X8R8G8B8 alone.
    EXPECT_EQ(d3d->CheckDeviceFormat(1, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, D3DFMT_L8),
              D3DERR_NOTAVAILABLE);
    // The adapter answers only for the device type in its traits: the same query fails for HAL and
    // succeeds for REF.
    EXPECT_EQ(d3d->GetDeviceCaps(2, D3DDEVTYPE_HAL, &caps), D3DERR_NOTAVAILABLE);
    ASSERT_EQ(d3d->GetDeviceCaps(2, D3DDEVTYPE_REF, &caps), S_OK);
    EXPECT_EQ(caps.DeviceType, D3DDEVTYPE_REF);
    // The first adapter keeps the software adapter's traits.
    ASSERT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), S_OK);
    EXPECT_EQ(caps.PS20Caps.NumInstructionSlots, 512);

    // The caps of adapter 0 were read successfully just before, so the refusal comes from these
    // traits. The index is valid, hence NOTAVAILABLE and not the INVALIDCALL of an index out of
    // range.
    AdapterTraits unreadable;
    unreadable.capsReadable = false;
    unreadable.identifierReadable = false;
    zt_platform::d3d9::setAdapterTraits(0, unreadable);
    EXPECT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3DERR_NOTAVAILABLE);
    D3DADAPTER_IDENTIFIER9 id;
    EXPECT_EQ(d3d->GetAdapterIdentifier(0, 0, &id), D3DERR_NOTAVAILABLE);

    // This comes last because it concerns creation: a new object is refused, while the fixture's
    // own is still released normally in TearDown.
    zt_platform::d3d9::setDirect3DUnavailable(true);
    EXPECT_EQ(Direct3DCreate9(D3D_SDK_VERSION), nullptr);
}

TEST_F(Adapters, ReferenceCountsAreReal) {
    // The count goes from 1 to 2 here, to 3 through QueryInterface, then back to 2 and 1 with the
    // two releases. The last reference is left for TearDown.
    EXPECT_EQ(d3d->AddRef(), 2u);
    IUnknown* unknown = nullptr;
    ASSERT_EQ(d3d->QueryInterface(IUnknown::iid, reinterpret_cast<void**>(&unknown)), S_OK);
    EXPECT_EQ(unknown->Release(), 2u);
    EXPECT_EQ(d3d->Release(), 1u);
    // The IUnknown pointer counted on the same object, so one object is alive and not two.
    EXPECT_EQ(zt_platform::d3d9::liveObjects(), 1);
}
