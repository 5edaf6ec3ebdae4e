// The Direct3D display's device: what each stream and setting makes
// (shader kind, textures, render target, vertex format, where the decoded
// fields land, which textures sit on which samplers), the rules of a frame's
// presentations and of lost and reset devices, the backup, the shader cache,
// and the OSD overlay.
#include <gtest/gtest.h>

#include <memory>

#include "d3d_test_support.h"
#include "drawosd.h"
#include "fake_display.h"

using namespace renderer_test;

namespace {

// The display is dropped before the window whose handle it holds, and the live object count is
// read last, so a reference a test forgets to release fails that test.
class D3DDeviceTest : public ::testing::Test {
protected:
    void TearDown() override {
        display.reset();
        window.reset();
        EXPECT_EQ(zt_platform::d3d9::liveObjects(), 0);
    }
    // A display of a 64 x 48 window with the stream configured (four frames).
    void open(unsigned colour, int interlace, int mode, int version, bool weave = false, int width = 16,
              int height = 8) {
        // The window has to exist first, since the display is built on its handle. The weave
        // switch is set before start, because start makes the device and with it the choice of
        // shader.
        window = std::make_unique<TestWindow>(64, 48);
        display = std::make_unique<TestD3DDisplay>(&recipient, window->handle(), mode, version);
        display->setWeaveSwitch(weave);
        ASSERT_GT(display->start(d3dFormat(colour, width, height, 1), interlace), 0u);
        ASSERT_NE(display->device(), nullptr);
    }
    Direct3DDevice& device() { return *display->device(); }
    // The device texture on a sampler, as a slot of the twelve (-1 none,
    // -2 another texture).
    int slotOn(DWORD sampler) {
        // GetTexture adds a reference to what it returns, so it is released at once. After that
        // the pointer serves only for comparing addresses. The twelve slots are searched in order,
        // and -2 means a texture is bound that is none of them.
        IDirect3DBaseTexture9* t = nullptr;
        EXPECT_EQ(device().getDevice()->GetTexture(sampler, &t), D3D_OK);
        if (!t) return -1;
        t->Release();
        for (int i = 0; i < 12; ++i)
            if (device().texture(i) == t) return i;
        return -2;
    }

    // Members are destroyed in reverse order, so the hooks outlive the display and the window even
    // if a test ends early.
    D3DHooks hooks;
    RecordingRecipient recipient;
    std::unique_ptr<TestWindow> window;
    std::unique_ptr<TestD3DDisplay> display;
};

constexpr int kSep = ZTCI_SEPARATE_FIELDS, kProg = ZTCI_PROGRESSIVE;

}  // namespace

TEST_F(D3DDeviceTest, WhatEachStreamAndSettingMakes) {
    // Where a field's raw frame lands: a texture of its own (T), the
    // device's scratch (S), one full-height texture with the other field (W),
    // nowhere (N).
    struct Case {
        // One row is one stream with its settings, followed by what the device must have made.
        // Mode 0 weaves, 1 bobs, 2 shows top fields only and 3 bottom fields only. A field is 8
        // rows high, so 16 rows mean a target or texture that holds both.
        const char* name;
        unsigned colour;
        int interlace, mode, version;
        bool weave;
        int kind;
        unsigned slots;  // bit i: device texture i exists
        bool fullHeight;
        int renderTargetRows;  // of the 8 of a field
        DWORD fvf;
        unsigned stride;
        char top, bottom;
    };
    // The slot masks follow the planes and fields kept: 0x7 is three planes of one field, 0xFFF is
    // three planes of four fields, and 0x249 is bits 0, 3, 6 and 9, one plane for each of four
    // fields. The vertex format gives the stride: a transformed position takes 16 bytes and each
    // texture coordinate pair 8. So 0x204 with two pairs makes 32, 0x504 with five makes 56, and
    // 0x804 with eight makes 80.
    const Case cases[] = {
        {"IYUV progressive", ZTCI_IYUV, kProg, 0, PSV_2_0, false, PSK_YUV_TO_RGB, 0x7, false, 8, 0x204, 32, 'T', 'N'},
        {"IYUV fields weave mode", ZTCI_IYUV, kSep, 0, PSV_2_0, false, PSK_YUV_DEINTERLACER, 0xFFF, false, 16, 0x804,
         80, 'T', 'T'},
        {"IYUV fields weaver", ZTCI_IYUV, kSep, 0, PSV_2_0, true, PSK_YUV_WEAVER, 0xFFF, false, 16, 0x804, 80, 'T',
         'T'},
        {"IYUV fields bob, ps_3_0", ZTCI_IYUV, kSep, 1, PSV_3_0, false, PSK_YUV_DEINTERLACER, 0xFFF, false, 16, 0x804,
         80, 'T', 'T'},
        {"IYUV top fields only", ZTCI_IYUV, kSep, 2, PSV_2_0, false, PSK_YUV_TO_RGB, 0x7, false, 8, 0x204, 32, 'T',
         'S'},
        {"IYUV bottom fields only", ZTCI_IYUV, kSep, 3, PSV_2_0, false, PSK_YUV_TO_RGB, 0x7, false, 8, 0x204, 32, 'S',
         'T'},
        {"IYUV fields without shaders", ZTCI_IYUV, kSep, 0, PSV_DISABLED, false, PSK_NONE, 0x7, true, 16, 0x104, 24,
         'W', 'W'},
        {"YUY2 progressive", ZTCI_YUY2, kProg, 0, PSV_2_0, false, PSK_NONE, 0x1, false, 8, 0x104, 24, 'T', 'N'},
        {"YUY2 fields", ZTCI_YUY2, kSep, 0, PSV_2_0, false, PSK_RGB_DEINTERLACER, 0x249, false, 16, 0x504, 56, 'T',
         'T'},
        {"BGR4 fields bob weaver", ZTCI_BGR32, kSep, 1, PSV_3_0, true, PSK_RGB_WEAVER, 0x249, false, 16, 0x504, 56, 'T',
         'T'},
        {"BGR3 top fields only", ZTCI_BGR24, kSep, 2, PSV_2_0, false, PSK_NONE, 0x1, false, 8, 0x104, 24, 'T', 'S'},
        {"Y800 fields bob without shaders", ZTCI_Y800, kSep, 1, PSV_DISABLED, false, PSK_NONE, 0x9, false, 16, 0x104,
         24, 'T', 'T'},
        {"Y800 fields weave without shaders", ZTCI_Y800, kSep, 0, PSV_DISABLED, false, PSK_NONE, 0x1, true, 16, 0x104,
         24, 'W', 'W'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.colour, c.interlace, c.mode, c.version, c.weave);
        EXPECT_EQ(device().shaderKind(), c.kind);
        // The mask is built from all twelve slots, so a texture made without need fails the case
        // just as a missing one does.
        unsigned slots = 0;
        for (int i = 0; i < 12; ++i)
            if (device().texture(i)) slots |= 1u << i;
        EXPECT_EQ(slots, c.slots);
        D3DSURFACE_DESC desc{};
        ASSERT_EQ(device().texture(0)->GetLevelDesc(0, &desc), D3D_OK);
        EXPECT_EQ(desc.Height, c.fullHeight ? 16u : 8u);
        // The height the device reports and the height of the surface itself are checked apart, so
        // the two cannot drift from each other.
        EXPECT_EQ(device().getRenderTargetHeight(), static_cast<unsigned>(c.renderTargetRows));
        ASSERT_EQ(device().renderTarget()->GetDesc(&desc), D3D_OK);
        EXPECT_EQ(desc.Height, static_cast<unsigned>(c.renderTargetRows));
        EXPECT_EQ(device().vertexFormat(), c.fvf);
        EXPECT_EQ(device().vertexSize(), c.stride);
        ASSERT_TRUE(display->write([&](zt_ci::RawVideoFrame* top, zt_ci::RawVideoFrame* bottom) {
            // In a woven texture a field's pitch spans two texture rows, so the fields start half
            // a pitch apart. Both directions are tried because either field may be asked about.
            // Null and scratch are ruled out first, and only what is left counts as a texture of
            // its own.
            const auto where = [&](zt_ci::RawVideoFrame* f, zt_ci::RawVideoFrame* other) {
                if (!f) return 'N';
                if (f->getPlane(0) == device().scratch()) return 'S';
                if (other && other->getPlane(0) == f->getPlane(0) + f->getPitch(0) / 2) return 'W';
                if (other && f->getPlane(0) == other->getPlane(0) + other->getPitch(0) / 2) return 'W';
                return 'T';
            };
            EXPECT_EQ(where(top, bottom), c.top);
            EXPECT_EQ(where(bottom, top), c.bottom);
        }));
        EXPECT_EQ(display->tick(), 0);
        // The next round's open replaces the window before the display, so the old display must go
        // here while its window still exists.
        display.reset();
        window.reset();
    }
}

TEST_F(D3DDeviceTest, SamplersByKindPresentationAndJump) {
    // Slots: 0-2 current top, 3-5 current bottom, 6-8 previous top, 9-11
    // previous bottom; per sampler 0..7 in order.
    struct Case {
        // Each array gives the slot expected on samplers 0 to 7, with -1 for an empty sampler. The
        // second presentation swaps the roles of top and bottom: for YUV, 0 1 2 trades places with
        // 3 4 5, and 6 with 9. After a jump the previous slots 6 and 9 give way to 0 and 3, the
        // same planes of the current frame.
        const char* name;
        unsigned colour;
        int mode, version;
        int first[8], second[8], jumped[8];
    };
    const Case cases[] = {
        {"YUV deinterlacer",
         ZTCI_IYUV,
         1,
         PSV_2_0,
         {0, 1, 2, 3, 4, 5, 6, 9},
         {3, 4, 5, 0, 1, 2, 9, 6},
         {0, 1, 2, 3, 4, 5, 0, 3}},
        {"RGB deinterlacer",
         ZTCI_YUY2,
         1,
         PSV_2_0,
         {0, 3, 6, 9, -1, -1, -1, -1},
         {3, 0, 9, 6, -1, -1, -1, -1},
         {0, 3, 0, 3, -1, -1, -1, -1}},
        {"no shader",
         ZTCI_Y800,
         1,
         PSV_DISABLED,
         {0, -1, -1, -1, -1, -1, -1, -1},
         {3, -1, -1, -1, -1, -1, -1, -1},
         {0, -1, -1, -1, -1, -1, -1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.colour, kSep, c.mode, c.version);
        // All eight samplers are compared, so a texture left over from an earlier pass shows up
        // where -1 is wanted.
        const auto samplers = [&](const int* want, const char* when) {
            for (DWORD s = 0; s < 8; ++s) EXPECT_EQ(slotOn(s), want[s]) << when << " sampler " << s;
        };
        // Frame 1, then frame 2 following it.
        ASSERT_TRUE(display->writeEmpty());
        // Bob shows a frame in two presentations, and pending stays true while the second is still
        // to come. Frame 1 is shown in full here so that frame 2 has a direct predecessor and its
        // previous fields are real ones.
        bool pending = false;
        ASSERT_EQ(display->tick(&pending), 0);
        EXPECT_TRUE(pending);
        ASSERT_EQ(display->tick(&pending), 0);
        EXPECT_FALSE(pending);
        ASSERT_TRUE(display->writeEmpty());
        ASSERT_EQ(display->tick(&pending), 0);
        samplers(c.first, "first presentation");
        // The count is read after the first presentation, which has already brought both fields to
        // the device. The second only has to bind them the other way round.
        const int uploads = zt_platform::d3d9::callCount("UpdateTexture");
        ASSERT_EQ(display->tick(&pending), 0);
        samplers(c.second, "second presentation");
        EXPECT_EQ(zt_platform::d3d9::callCount("UpdateTexture"), uploads);  // nothing uploaded
        // Frame 4 after 2 (3 given back): a jump, the current fields stand
        // for the previous ones.
        display->skip();
        // This frame does not follow the last one shown, so its predecessor's fields are not on
        // the device, and comparing against older ones would mix pictures from different times.
        ASSERT_TRUE(display->writeEmpty());
        ASSERT_EQ(display->tick(&pending), 0);
        samplers(c.jumped, "after a jump");
        ASSERT_EQ(display->tick(&pending), 0);
        display.reset();
        window.reset();
    }
}

TEST_F(D3DDeviceTest, ASmallerFrameNumberIsAJump) {
    open(ZTCI_YUY2, kSep, 0, PSV_2_0);
    ASSERT_TRUE(display->writeEmpty());
    ASSERT_EQ(display->tick(), 0);
    // The first frame is kept by pointer, so it can be shown again after the second one. The check
    // of its number further down makes sure that the second write did not reuse it.
    IDisplay::IFrame* first = display->lastFrame();
    ASSERT_TRUE(display->writeEmpty());
    ASSERT_EQ(display->tick(), 0);
    EXPECT_EQ(slotOn(2), 6);  // previous top
    bool pending = false;
    RECT all{0, 0, 16, 16};
    ASSERT_EQ(first->getFrameNumber(), 1u);
    // The device is called directly, since the older frame has to be handed over again by choice
    // and not through the display's own tick. The sampler moving from slot 6 to slot 0 shows that
    // the step from 2 to 1 is not taken as a succession.
    EXPECT_EQ(device().updateSurface(first, &all, &all, false, false, false, true, pending), 0);
    EXPECT_EQ(slotOn(2), 0);  // 1 after 2: a jump
}

TEST_F(D3DDeviceTest, LostDevicesAnswerAndResetsRecover) {
    open(ZTCI_BGR32, kProg, 0, PSV_2_0);
    // The loss runs through three answers: the Present that loses the device, one cooperative
    // level check that still finds it lost, as lostFor is 1, and then a device that is ready for a
    // reset but has not had one.
    zt_platform::d3d9::FaultPlan plan;
    plan.lossAt = 1;  // the next Present loses the device
    plan.lostFor = 1;
    zt_platform::d3d9::setFaultPlan(plan);
    ASSERT_TRUE(display->writeEmpty());
    EXPECT_EQ(display->tick(), -3);  // Present: lost
    ASSERT_TRUE(display->writeEmpty());
    // Read after the tick whose Present lost the device, so what that tick drew is not counted.
    // The two ticks that follow must give up before drawing.
    const int draws = zt_platform::d3d9::callCount("DrawPrimitive");
    EXPECT_EQ(display->tick(), -3);  // TestCooperativeLevel: lost
    ASSERT_TRUE(display->writeEmpty());
    EXPECT_EQ(display->tick(), -2);                                   // not reset
    EXPECT_EQ(zt_platform::d3d9::callCount("DrawPrimitive"), draws);  // nothing drawn meanwhile

    // A reset that fails keeps the answers at -2 (or -1) until one succeeds.
    plan.lossAt = 0;
    // The fault names a call, which occurrence of it fails first, the result it gives and how
    // often. It is used up by one Reset, so a later one goes through.
    plan.calls = {{"Reset", 1, D3DERR_DEVICELOST, 1}};
    zt_platform::d3d9::setFaultPlan(plan);
    display->resetDisplayDevice();
    ASSERT_TRUE(display->writeEmpty());
    const int failed = display->tick();
    EXPECT_TRUE(failed == -2 || failed == -1) << failed;
    display->resetDisplayDevice();
    ASSERT_TRUE(display->writeEmpty());
    EXPECT_EQ(display->tick(), 0);
    // Only the frame that was drawn ends the state after a reset; the reset alone does not.
    EXPECT_FALSE(display->isRecentlyReset());
}

TEST_F(D3DDeviceTest, AnR5G6B5TargetIsBackedUpWithTheLowBitsZero) {
    // The adapter's traits are set before open, because the device picks its render target format
    // while it is being made.
    zt_platform::d3d9::AdapterTraits traits;
    traits.renderTargetFormats = {D3DFMT_R5G6B5};
    zt_platform::d3d9::setAdapterTraits(0, traits);
    open(ZTCI_BGR32, kProg, 0, PSV_2_0);
    EXPECT_EQ(device().renderTargetFormat(), D3DFMT_R5G6B5);
    ASSERT_TRUE(display->write([](zt_ci::RawVideoFrame* top, zt_ci::RawVideoFrame*) {
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x) {
                // Red in the top half, 0x808080 (0x8410 in 5-6-5) below.
                const std::uint32_t v = y < 4 ? 0x00FF0000u : 0x00808080u;
                std::memcpy(top->getPlane(0) + y * top->getPitch(0) + 4 * x, &v, 4);
            }
    }));
    ASSERT_EQ(display->tick(), 0);
    const std::vector<std::uint32_t> backup = renderTargetPixels(*display);
    ASSERT_EQ(backup.size(), 16u * 8u);
    // Red 0xFF keeps its upper five bits, 31, and comes back as 31 * 8 = 248, or 0xF8. The lost
    // bits are not filled from the upper ones, which would give 0xFF. 0x80 survives, since its low
    // bits are zero already. Rows 0 and 7 are read because both lie clear of the colour change at
    // row 4.
    EXPECT_EQ(backup[0], 0x00F80000u);
    EXPECT_EQ(backup[16 * 7], 0x00808080u);
}

TEST_F(D3DDeviceTest, WithoutARenderTargetFormatNothingIsDrawn) {
    zt_platform::d3d9::AdapterTraits traits;
    traits.renderTargetFormats = {};
    zt_platform::d3d9::setAdapterTraits(0, traits);
    window = std::make_unique<TestWindow>(64, 48);
    // A colour that is neither black nor the picture's, so that even a bare clear of the window
    // would be noticed.
    window->fill(RGB(1, 2, 3));
    display = std::make_unique<TestD3DDisplay>(&recipient, window->handle(), 0, PSV_2_0);
    display->start(d3dFormat(ZTCI_BGR32, 16, 8), kProg);
    // Both outcomes are accepted, no device at all or a device without a render target. That is
    // why the result of start is not checked, and why a frame is tried only when there is a
    // device.
    if (display->device()) {
        EXPECT_EQ(display->device()->renderTarget(), nullptr);
        display->writeEmpty();
        EXPECT_NE(display->tick(), 0);
    }
    for (std::uint32_t p : window->pixels()) ASSERT_EQ(p, 0x00010203u);
}

TEST_F(D3DDeviceTest, DevicesOfOneVersionAndKindShareOneProgram) {
    auto& cache = PixelShaderCache::instance();
    TestWindow a(64, 48), b(64, 48);
    auto first = std::make_unique<TestD3DDisplay>(&recipient, a.handle(), 0, PSV_3_0);
    auto second = std::make_unique<TestD3DDisplay>(&recipient, b.handle(), 0, PSV_3_0);
    first->start(d3dFormat(ZTCI_IYUV, 16, 8), kProg);
    second->start(d3dFormat(ZTCI_IYUV, 16, 8), kProg);
    // The cache counts by version and kind, so two devices with the same pair add up on one entry.
    // The exact counts also need every earlier device of this pair to have given its reference
    // back.
    EXPECT_EQ(cache.references(PSV_3_0, PSK_YUV_TO_RGB), 2);
    // Taken once both devices are running, so the comparison at the end shows that giving up
    // references assembles nothing anew.
    const int assembled = zt_platform::d3d9::callCount("D3DXAssembleShader");
    first.reset();
    EXPECT_EQ(cache.references(PSV_3_0, PSK_YUV_TO_RGB), 1);
    second.reset();
    EXPECT_EQ(cache.references(PSV_3_0, PSK_YUV_TO_RGB), 0);
    EXPECT_EQ(zt_platform::d3d9::callCount("D3DXAssembleShader"), assembled);
}

TEST_F(D3DDeviceTest, WithoutShadersAPlanarPictureIsItsLumaAlone) {
    open(ZTCI_IYUV, kProg, 0, PSV_DISABLED);
    Yuv420 p = randomYuv(16, 8, 3);
    ASSERT_TRUE(display->write([&](zt_ci::RawVideoFrame* top, zt_ci::RawVideoFrame*) { writeYuv(p, top); }));
    ASSERT_EQ(display->tick(), 0);
    EXPECT_EQ(slotOn(0), 0);
    EXPECT_EQ(slotOn(1), -1);
    EXPECT_EQ(slotOn(2), -1);
    const std::vector<std::uint32_t> rt = renderTargetPixels(*display);
    ASSERT_EQ(rt.size(), 16u * 8u);
    // Each luma byte is repeated in red, green and blue without any scaling, so a luma of 0x52
    // must come out as exactly 0x00525252.
    for (std::size_t i = 0; i < rt.size(); ++i) {
        const std::uint32_t grey = p.y[i];
        ASSERT_EQ(rt[i], (grey << 16) | (grey << 8) | grey) << i;
    }
}

TEST_F(D3DDeviceTest, AFailedAssemblyIsLoggedAndTheDeviceDrawsWithoutShader) {
    zt_platform::d3d9::FaultPlan plan;
    // The plan and the log capture both come before open, since the program is assembled while the
    // device starts. The first assembly fails, once.
    plan.calls = {{"D3DXAssembleShader", 1, D3DERR_INVALIDCALL, 1}};
    zt_platform::d3d9::setFaultPlan(plan);
    LogCapture log;
    open(ZTCI_IYUV, kProg, 0, PSV_2_0);
    EXPECT_FALSE(device().hasPixelShader());
    EXPECT_EQ(device().shaderKind(), PSK_NONE);
    EXPECT_TRUE(hasLine(log,
                        "Direct3DDevice::initializePixelShader - D3DXAssembleShader failed (hResult = 0x8876086c, "
                        "error messages = (1): error: the assembler could not run"));
    // A program that could not be assembled must leave no reference behind under the kind the
    // stream would have used.
    EXPECT_EQ(PixelShaderCache::instance().references(PSV_2_0, PSK_YUV_TO_RGB), 0);
    ASSERT_TRUE(display->write([](zt_ci::RawVideoFrame*, zt_ci::RawVideoFrame*) {}));
    EXPECT_EQ(display->tick(), 0);
}

TEST_F(D3DDeviceTest, TheOverlayIsCutToTheBackBufferAndCopiedOnlyWhenChanged) {
    window = std::make_unique<TestWindow>(64, 48);
    // This test builds the device itself, without a display, to control the overlay's visible and
    // changed flags. It therefore owns the Direct3D object, and the device of each round has to be
    // gone before the final Release can answer 0.
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    zt_renderer::RankedMutex lock(zt_renderer::LockRank::OsdDib, "test OSD DIB");
    // The back buffer is 64 x 48. The 80 x 60 layer reaches past it on both sides and must be cut,
    // while the 32 x 24 layer covers only the upper left quarter.
    for (const int layerWidth : {80, 32}) {
        SCOPED_TRACE(layerWidth);
        const int layerHeight = layerWidth * 3 / 4;
        WindowDib layer;
        ASSERT_TRUE(layer.create(window->handle(), layerWidth, layerHeight));
        // Opaque white where the layer is, transparent nowhere.
        for (int y = 0; y < layerHeight; ++y)
            for (int x = 0; x < layerWidth; ++x) layer.row(y)[x] = 0xFFFFFFFFu;
        bool zero = false;
        auto device = std::make_unique<Direct3DDevice>(d3d, window->handle(), &lock, &layer, 0, 16, 8, ZTCI_BGR32, 1,
                                                       RGB(0, 0, 0), 0, PSV_2_0, false, 0.03f, 0.04f, zero);
        ASSERT_TRUE(device->osdReady());
        Direct3DDisplay::D3DFrame frame(device.get(), d3dFormat(ZTCI_BGR32, 16, 8), kProg, 0);
        // The frame's memory is written between lock and unlock, row by row because the pitch may
        // exceed the 64 bytes of 16 pixels. Black makes the white overlay stand out.
        frame.lock();
        for (int y = 0; y < 8; ++y)
            std::memset(frame.getTopField()->getPlane(0) + y * frame.getTopField()->getPitch(0), 0, 64);
        frame.unlock();
        RECT src{0, 0, 16, 8}, dst{0, 0, 64, 48};
        bool pending = false;
        ASSERT_EQ(device->updateSurface(&frame, &src, &dst, false, true, true, false, pending), 0);
        std::vector<std::uint32_t> shown = window->pixels();
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) {
                // The picture is stretched over the whole window, so a pixel outside the layer
                // shows black. Pixel (40, 10) is white with the 80 wide layer and black with the
                // 32 wide one.
                const bool covered = x < layerWidth && y < layerHeight;
                ASSERT_EQ(shown[y * 64 + x], covered ? 0x00FFFFFFu : 0u) << x << "," << y;
            }
        // Visible and unchanged: blended again, not copied again.
        const int locks = zt_platform::d3d9::callCount("LockRect");
        ASSERT_EQ(device->updateSurface(&frame, &src, &dst, false, true, false, false, pending), 0);
        EXPECT_EQ(zt_platform::d3d9::callCount("LockRect"), locks);
        EXPECT_EQ(window->pixels(), shown);
        // After a reset the overlay is transparent until copied again.
        device->resetDevice();
        // The flags still say visible but unchanged, so nothing is copied and the picture stays
        // black. A caller has to pass the changed flag after a reset to get its overlay back.
        ASSERT_EQ(device->updateSurface(&frame, &src, &dst, false, true, false, false, pending), 0);
        for (std::uint32_t p : window->pixels()) ASSERT_EQ(p, 0u);
    }
    EXPECT_EQ(d3d->Release(), 0u);
}

TEST_F(D3DDeviceTest, TheFrameAfterAnOverlayPassStillRunsTheShader) {
    window = std::make_unique<TestWindow>(64, 48);
    display = std::make_unique<TestD3DDisplay>(&recipient, window->handle(), 0, PSV_2_0);
    OsdPolygonItem box;
    box.color = RGB(255, 200, 0);
    box.penWidth = 2;
    box.points = {{2, 2}, {20, 2}, {20, 20}, {2, 20}};
    display->setOsdPolygons({box});
    ASSERT_GT(display->start(d3dFormat(ZTCI_IYUV, 16, 8), kProg), 0u);
    Yuv420 p = randomYuv(16, 8, 9);
    // Each tick ends with an overlay pass, which draws without the converting shader. The second
    // round shows that the next frame is not affected by what that pass left set.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(display->write([&](zt_ci::RawVideoFrame* top, zt_ci::RawVideoFrame*) { writeYuv(p, top); }));
        ASSERT_EQ(display->tick(), 0);
        IDirect3DPixelShader9* shader = nullptr;
        ASSERT_EQ(device().getDevice()->GetPixelShader(&shader), D3D_OK);
        EXPECT_NE(shader, nullptr);
        // GetPixelShader adds a reference, which would otherwise be counted as a live object at
        // teardown.
        if (shader) shader->Release();
        // The render target holds the converted picture, not the luma.
        const std::vector<std::uint32_t> rt = renderTargetPixels(*display);
        int grey = 0;
        // Counts pixels whose three channels are equal. Luma alone would make all 128 of them
        // grey, whereas a converted random picture has a few at most, by chance.
        for (std::uint32_t v : rt) grey += ((v >> 16) & 0xFF) == (v & 0xFF) && ((v >> 8) & 0xFF) == (v & 0xFF);
        EXPECT_LT(grey, 16);
    }
}
