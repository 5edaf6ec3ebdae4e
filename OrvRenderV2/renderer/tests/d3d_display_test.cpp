// The Direct3D display: the colours it offers, its window size, the frames
// it refuses, the picture saved across a reset, the settings a request
// changes, the factory, and recovery from the device's failures on a
// running display thread (every fault from the software Direct3D's plan).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "d3d_test_support.h"
#include "fake_display.h"
#include "gdidisplay.h"
#include "platform/graphics/win_monitor.h"

using namespace renderer_test;
namespace d3d9 = zt_platform::d3d9;

namespace {

// Display first, then window, then the count of live objects, for the display holds both the
// window's handle and Direct3D objects.
class D3DDisplayTest : public ::testing::Test {
protected:
    void TearDown() override {
        display.reset();
        window.reset();
        EXPECT_EQ(d3d9::liveObjects(), 0);
    }
    // Only builds the display. Each test calls start itself, so it can set faults or adapter
    // traits beforehand or look at a display that has no device yet. An earlier display has to be
    // dropped before this is called again, because the window is replaced first.
    void make(int version = PSV_2_0, int mode = 0) {
        window = std::make_unique<TestWindow>(64, 48);
        display = std::make_unique<TestD3DDisplay>(&recipient, window->handle(), mode, version);
    }
    // A BGR4 frame of one colour.
    bool writeColour(std::uint32_t colour) {
        // Rows are reached through the pitch, which may be wider than the 64 bytes of 16 pixels.
        // The colour is 0x00RRGGBB, as the readers below return it.
        return display->write([&](zt_ci::RawVideoFrame* top, zt_ci::RawVideoFrame*) {
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 16; ++x) std::memcpy(top->getPlane(0) + y * top->getPitch(0) + 4 * x, &colour, 4);
        });
    }
    // The picture getFrameInfo answers, top row first.
    std::vector<std::uint32_t> frameInfo() {
        // An empty result means the display had no picture to give. A negative height marks rows
        // stored from the top down, so -h is the number of rows. The top byte of a pixel carries
        // no colour and is masked off.
        int w = 0, h = 0, rowBytes = 0, bitCount = 0;
        std::uint8_t* bits = nullptr;
        bool owns = false;
        std::vector<std::uint32_t> out;
        if (!display->getFrameInfo(display->lastFrame(), w, h, bits, rowBytes, bitCount, owns)) return out;
        EXPECT_LT(h, 0);  // top-down
        EXPECT_EQ(bitCount, 32);
        for (int y = 0; y < -h; ++y)
            for (int x = 0; x < w; ++x) {
                std::uint32_t p;
                std::memcpy(&p, bits + static_cast<std::ptrdiff_t>(rowBytes) * y + 4 * x, 4);
                out.push_back(p & 0xFFFFFF);
            }
        // The display says through owns whether the caller must free the bits; when it is false
        // they are left alone.
        if (owns) delete[] bits;
        return out;
    }
    static bool allAre(const std::vector<std::uint32_t>& pixels, std::uint32_t colour) {
        // An empty picture is refused first, since all_of is true for an empty range and a failed
        // frameInfo would pass for any colour.
        return !pixels.empty() &&
               std::all_of(pixels.begin(), pixels.end(), [&](std::uint32_t p) { return p == colour; });
    }

    // Declared first and so destroyed last, after the display and the window.
    D3DHooks hooks;
    RecordingRecipient recipient;
    std::unique_ptr<TestWindow> window;
    std::unique_ptr<TestD3DDisplay> display;
};

constexpr int kProgressive = ZTCI_PROGRESSIVE;

}  // namespace

TEST_F(D3DDisplayTest, TheColoursOfferedFollowTheAdapterAndTheShaders) {
    // A default AdapterTraits lists every texture format, and the cases take one away at a time to
    // show which colours depend on it.
    const std::vector<D3DFORMAT> all = d3d9::AdapterTraits{}.textureFormats;
    const auto without = [&](D3DFORMAT gone) {
        std::vector<D3DFORMAT> v;
        for (D3DFORMAT f : all)
            if (f != gone) v.push_back(f);
        return v;
    };
    struct Case {
        const char* name;
        std::vector<D3DFORMAT> formats;
        int version;
        std::vector<std::uint32_t> colours;
    };
    // IYUV needs both shaders and L8 textures: it goes when shaders are disabled, and also with
    // shaders when L8 is missing, which takes Y800 along. R8G8B8 and YUY2 each carry one colour
    // only. The order of the list is checked too.
    const Case cases[] = {
        {"every format", all, PSV_2_0, {ZTCI_YUY2, ZTCI_RGB32, ZTCI_BGR32, ZTCI_BGR24, ZTCI_Y800, ZTCI_IYUV}},
        {"without shaders", all, PSV_DISABLED, {ZTCI_YUY2, ZTCI_RGB32, ZTCI_BGR32, ZTCI_BGR24, ZTCI_Y800}},
        {"without L8", without(D3DFMT_L8), PSV_3_0, {ZTCI_YUY2, ZTCI_RGB32, ZTCI_BGR32, ZTCI_BGR24}},
        {"without R8G8B8", without(D3DFMT_R8G8B8), PSV_2_0, {ZTCI_YUY2, ZTCI_RGB32, ZTCI_BGR32, ZTCI_Y800, ZTCI_IYUV}},
        {"without YUY2", without(D3DFMT_YUY2), PSV_2_0, {ZTCI_RGB32, ZTCI_BGR32, ZTCI_BGR24, ZTCI_Y800, ZTCI_IYUV}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        d3d9::AdapterTraits traits;
        traits.textureFormats = c.formats;
        d3d9::setAdapterTraits(0, traits);
        // The display is made after the traits are set and is never started, so the colours are
        // answered without a device.
        make(c.version);
        std::vector<std::uint32_t> colours;
        display->retrieveSupportedColors(colours);
        EXPECT_EQ(colours, c.colours);  // no Y41P, whatever the adapter holds
        display.reset();
    }
}

TEST_F(D3DDisplayTest, WindowSizeAndFramesItRefuses) {
    make();
    int w = 0, h = 0;
    display->getWindowSize(w, h);  // no device yet: the client size
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
    // A start that is refused answers 0 frames and leaves the display usable, as the next start
    // with a valid format shows.
    EXPECT_EQ(display->start(d3dFormat(ZTCI_BGR32, 16, 8, 3), kProgressive), 0u);  // three fields
    ASSERT_GT(display->start(d3dFormat(ZTCI_BGR32, 16, 8), kProgressive), 0u);
    display->getWindowSize(w, h);  // the back buffer
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
    // Starts at a value that is not the answer, so the 0 checked below must have been written by
    // the call.
    unsigned adapter = 5;
    ASSERT_TRUE(display->windowToAdapter(window->handle(), adapter));
    EXPECT_EQ(adapter, 0u);
}

TEST_F(D3DDisplayTest, TheAdapterIsTheWindowsMonitorsAndStaysWhenNoneMatches) {
    ASSERT_TRUE(zt_platform::setMonitorLayout("1920x1080+0+0,1280x1024+1920+0"));
    make();
    // The second monitor begins at x = 1920, so a window at x = 2000 lies on it and the display
    // has to choose adapter 1.
    ASSERT_TRUE(MoveWindow(window->handle(), 2000, 100, 64, 48, TRUE));
    ASSERT_GT(display->start(d3dFormat(ZTCI_BGR32, 16, 8), kProgressive), 0u);
    EXPECT_EQ(display->adapter(), 1u);
    // No adapter's monitor to be had: the frames are made on the adapter
    // the display had.
    zt_platform::failNextCall("EnumDisplayMonitors");
    // The width changes from 16 to 32, so this start asks for different frames while the monitors
    // cannot be listed. Falling back to adapter 0 would fail the next check.
    ASSERT_GT(display->start(d3dFormat(ZTCI_BGR32, 32, 8), kProgressive), 0u);
    EXPECT_EQ(display->adapter(), 1u);
    ASSERT_TRUE(display->writeEmpty());
    EXPECT_EQ(display->tick(), 0);
    // Dropped here and not left to TearDown, so that the display is gone before the monitor layout
    // changes.
    display.reset();
    zt_platform::setMonitorLayout("");
}

TEST_F(D3DDisplayTest, AfterAResetThePictureSavedIsTheLastImageUntilADrawSucceeds) {
    make();
    ASSERT_GT(display->start(d3dFormat(ZTCI_BGR32, 16, 8), kProgressive), 0u);
    ASSERT_TRUE(writeColour(0x00C08040));
    ASSERT_EQ(display->tick(), 0);
    EXPECT_FALSE(display->isRecentlyReset());
    EXPECT_TRUE(display->hasLastImage());

    // The picture is saved as part of the reset. From here the display no longer counts as having
    // a last image on the device, yet getFrameInfo still answers, from the saved copy.
    display->resetDisplayDevice();
    EXPECT_TRUE(display->isRecentlyReset());
    EXPECT_FALSE(display->hasLastImage());
    EXPECT_TRUE(allAre(frameInfo(), 0x00C08040));
    // drawLastImage draws the backup with GDI: no Present.
    window->fill(RGB(0, 0, 0));
    const int presents = d3d9::callCount("Present");
    ASSERT_TRUE(display->drawLastImage());
    EXPECT_EQ(d3d9::callCount("Present"), presents);
    EXPECT_TRUE(allAre(window->pixels(), 0x00C08040));

    // A first draw that fails keeps the backup (and the state).
    d3d9::FaultPlan plan;
    // One Present fails. The new colour was written but never shown, so the saved picture must
    // still be the old one, and only a successful draw may replace it.
    plan.calls = {{"Present", 1, D3DERR_DRIVERINTERNALERROR, 1}};
    d3d9::setFaultPlan(plan);
    ASSERT_TRUE(writeColour(0x00204060));
    EXPECT_EQ(display->tick(), -1);
    EXPECT_TRUE(display->isRecentlyReset());
    EXPECT_TRUE(allAre(frameInfo(), 0x00C08040));

    // A draw that succeeds: the device's picture from then on.
    ASSERT_TRUE(writeColour(0x00204060));
    ASSERT_EQ(display->tick(), 0);
    EXPECT_FALSE(display->isRecentlyReset());
    EXPECT_TRUE(allAre(frameInfo(), 0x00204060));
    const int before = d3d9::callCount("Present");
    ASSERT_TRUE(display->drawLastImage());
    EXPECT_EQ(d3d9::callCount("Present"), before + 1);
}

TEST_F(D3DDisplayTest, RequestsChangeOnlyWhatTheyName) {
    make(PSV_2_0, 0);
    ASSERT_GT(display->start(d3dFormat(ZTCI_IYUV, 16, 8), ZTCI_SEPARATE_FIELDS), 0u);
    ASSERT_EQ(display->device()->shaderKind(), PSK_YUV_DEINTERLACER);
    // Sends one request through the display and returns its answer. The answer covers more than
    // what was asked: a request for deintT2 alone also brings back the display's name.
    const auto ask = [&](const char* text) {
        JParams request, result;
        request.parse(text);
        display->processParameters(request, result);
        return result;
    };
    JParams result = ask("deintT2=0.25");
    EXPECT_FLOAT_EQ(display->deintT1(), 0.03f);
    EXPECT_FLOAT_EQ(display->deintT2(), 0.25f);
    double t = 0;
    ASSERT_TRUE(result.getDouble("deintT2", t, false));
    EXPECT_NEAR(t, 0.25, 1e-6);
    std::string name;
    ASSERT_TRUE(result.getString("display", name, false));
    EXPECT_EQ(name, "Direct3D");

    // The weave it has: no program made or dropped.
    const int creations = d3d9::callCount("CreatePixelShader");
    ask("weave=false");
    EXPECT_EQ(d3d9::callCount("CreatePixelShader"), creations);
    EXPECT_EQ(display->device()->shaderKind(), PSK_YUV_DEINTERLACER);
    // The shader changes on the running device, without a new start, and the next frame must draw
    // with it.
    ask("weave=true");
    EXPECT_EQ(display->device()->shaderKind(), PSK_YUV_WEAVER);
    ASSERT_TRUE(display->writeEmpty());
    EXPECT_EQ(display->tick(), 0);
}

TEST(D3DDisplayFactory, DirectXIsDirect3DUnlessItCannotBeMade) {
    D3DHooks hooks;
    TestWindow window(64, 48);
    RecordingRecipient recipient;
    for (const bool unavailable : {false, true}) {
        SCOPED_TRACE(unavailable ? "without Direct3D" : "with Direct3D");
        d3d9::setDirect3DUnavailable(unavailable);
        int mode = VM_DIRECTX;
        // The mode is passed by reference and comes back as the kind really made, so a caller
        // learns of the fall back to GDI from it. The display lives for one round only, which is
        // why no Direct3D object may be left after the loop.
        std::unique_ptr<IDisplay> d(IDisplay::create(&recipient, window.handle(), 1.0, 0, 0, 100, 100, 0, AR_STRETCH,
                                                     DEM_WEAVE_OR_HYBRID, mode, PSV_2_0, GM_FAST));
        EXPECT_EQ(mode, unavailable ? VM_GDI : VM_DIRECTX);
        EXPECT_EQ(dynamic_cast<Direct3DDisplay*>(d.get()) != nullptr, !unavailable);
        EXPECT_EQ(dynamic_cast<GDIDisplay*>(d.get()) != nullptr, unavailable);
    }
    d3d9::setDirect3DUnavailable(false);
    EXPECT_EQ(d3d9::liveObjects(), 0);
}

// ---- recovery, each from the running display thread ----

TEST_F(D3DDisplayTest, WithoutADeviceTheWriterGetsNoFrame) {
    d3d9::FaultPlan plan;
    // The first CreateDevice fails. Start then answers 0 frames, and a writer is told that there
    // is no frame instead of being handed one without a device behind it.
    plan.calls = {{"CreateDevice", 1, D3DERR_NOTAVAILABLE, 1}};
    d3d9::setFaultPlan(plan);
    LogCapture log;
    make();
    EXPECT_EQ(display->start(d3dFormat(ZTCI_BGR32, 16, 8), kProgressive), 0u);
    EXPECT_EQ(display->device(), nullptr);
    EXPECT_FALSE(display->writeEmpty());
    EXPECT_TRUE(display->lastNoFrame());
    EXPECT_TRUE(hasLine(log, "CreateDevice failed (hResult = 0x8876086a)"));
}

TEST_F(D3DDisplayTest, ATextureRefusedGivesFewerFrames) {
    make();
    d3d9::setFaultPlan({});
    const unsigned frames = display->start(d3dFormat(ZTCI_BGR32, 16, 8), kProgressive);
    ASSERT_GT(frames, 1u);
    // This number is used below as the ordinal of the call to refuse, so both starts must be made
    // alike. If the first start gave 4 frames, the last CreateTexture belongs to the fourth, and
    // refusing it leaves 3.
    const int textures = d3d9::callCount("CreateTexture");  // the device's, then one a frame
    display.reset();

    d3d9::FaultPlan plan;
    plan.calls = {{"CreateTexture", textures, D3DERR_OUTOFVIDEOMEMORY, 1}};
    d3d9::setFaultPlan(plan);
    LogCapture log;
    make();
    EXPECT_EQ(display->start(d3dFormat(ZTCI_BGR32, 16, 8), kProgressive), frames - 1);
    EXPECT_TRUE(hasLine(log, "Could only allocate " + std::to_string(frames - 1) + " frames"));
    ASSERT_TRUE(display->writeEmpty());
    EXPECT_EQ(display->tick(), 0);
}

TEST_F(D3DDisplayTest, TwoFailedDrawsReportADisplayError) {
    struct Case {
        const char* name;
        d3d9::CallFault fault;
    };
    // A missing vertex buffer does not stop start, and shows only when a frame is drawn. Its count
    // of 100 outlasts any new attempt within the case, while Present fails exactly as often as the
    // test ticks.
    const Case cases[] = {
        {"no vertex buffer", {"CreateVertexBuffer", 1, D3DERR_OUTOFVIDEOMEMORY, 100}},
        {"Present fails twice", {"Present", 1, D3DERR_DRIVERINTERNALERROR, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingRecipient errors;
        d3d9::FaultPlan plan;
        plan.calls = {c.fault};
        d3d9::setFaultPlan(plan);
        window = std::make_unique<TestWindow>(64, 48);
        display = std::make_unique<TestD3DDisplay>(&errors, window->handle(), 0, PSV_2_0);
        ASSERT_GT(display->start(d3dFormat(ZTCI_BGR32, 16, 8), kProgressive), 0u);
        ASSERT_TRUE(display->writeEmpty());
        EXPECT_EQ(display->tick(), -1);
        // One failed draw is tolerated and not reported; the second in a row is.
        EXPECT_EQ(errors.displayErrors(), 0);
        ASSERT_TRUE(display->writeEmpty());
        EXPECT_EQ(display->tick(), -1);
        EXPECT_EQ(errors.displayErrors(), 1);
        // The display refers to this round's recipient, so it has to go before the recipient
        // leaves scope.
        display.reset();
        window.reset();
        d3d9::clearFaultPlan();
    }
}

TEST_F(D3DDisplayTest, ALostDeviceIsResetByTheThreadAndDrawsAgain) {
    make();
    ASSERT_GT(display->start(d3dFormat(ZTCI_BGR32, 16, 8), kProgressive), 0u);
    ASSERT_TRUE(writeColour(0x00102030));
    ASSERT_EQ(display->tick(), 0);
    d3d9::FaultPlan plan;
    plan.lossAt = 1;
    plan.lostFor = 1;
    d3d9::setFaultPlan(plan);
    // Both counts are read once the plan is in place and before the loss, so the checks at the end
    // cover the whole recovery.
    const int resets = d3d9::callCount("Reset");
    const int redraws = recipient.redraws();
    ASSERT_TRUE(writeColour(0x00102030));
    EXPECT_EQ(display->tick(), -3);  // Present: lost
    ASSERT_TRUE(writeColour(0x00102030));
    EXPECT_EQ(display->tick(), -3);  // still lost
    ASSERT_TRUE(writeColour(0x00102030));
    // The test never asks for a reset itself. The thread makes it in answer to this result, and so
    // the next tick can draw.
    EXPECT_EQ(display->tick(), -2);  // not reset: the thread resets it
    ASSERT_TRUE(writeColour(0x00405060));
    EXPECT_EQ(display->tick(), 0);
    // Exactly one Reset: none is tried during the two ticks that find the device still lost.
    EXPECT_EQ(d3d9::callCount("Reset"), resets + 1);
    EXPECT_GT(recipient.redraws(), redraws);
    EXPECT_FALSE(display->isRecentlyReset());
    // The last frame has a colour of its own, so this picture comes from the new draw and not from
    // the one saved at the reset.
    EXPECT_TRUE(allAre(frameInfo(), 0x00405060));
}
