// The machine inventory over monitor layouts and adapter traits, with
// renderers that record what they are told and real windows on the layout.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <algorithm>

#include <cstdio>
#include <sstream>

#include "configmanager.h"
#include "debug_switches.h"
#include "platform/d3d9/d3d9.h"
#include "renderer_test_support.h"
#include "jregistryw.h"
#include "wmmovehook.h"

using renderer_test::LogCapture;
using zt_platform::d3d9::AdapterTraits;

namespace {

// The class name is registered once per process, on the first call: the initializer of the
// function-local static runs a single time, because a second RegisterClassA with the same name
// would fail. Later calls just return the name.
const char* inventoryWindowClass() {
    static const bool registered = [] {
        WNDCLASSA c{};
        c.lpfnWndProc = &DefWindowProcA;
        c.lpszClassName = "ZtInventoryTestWindow";
        return RegisterClassA(&c) != 0;
    }();
    (void)registered;
    return "ZtInventoryTestWindow";
}

// Each setter the inventory calls is appended to `calls` as a short text, so a test can compare
// both the values it was given and their order. The object owns its window, so a test takes the
// client out of the inventory before the client is destroyed.
class InventoryClient : public ConfigClient {
public:
    InventoryClient(int x, int y, int width, int height) {
        // WS_POPUP gives a window without border or caption, so its client area is the full
        // rectangle asked for. A 1920 x 1080 window then covers a monitor of that size exactly,
        // and a 2 x 2 one really is that small.
        m_window = CreateWindowExA(0, inventoryWindowClass(), "", WS_POPUP, x, y, width, height, nullptr, nullptr,
                                   nullptr, nullptr);
    }
    ~InventoryClient() { DestroyWindow(m_window); }
    HWND window() const { return m_window; }

    HWND getWindow() override { return m_window; }
    void enableRenderer(bool enabled) override { calls.push_back(std::string("enable ") + (enabled ? "1" : "0")); }
    void useGdiMode() override { calls.push_back("gdi"); }
    void setGdiMode(int mode) override { calls.push_back("gdiMode " + std::to_string(mode)); }
    void setPixelShaderVersion(int v) override { calls.push_back("psv " + std::to_string(v)); }
    void setDeinterlacingMode(int m) override { calls.push_back("dem " + std::to_string(m)); }
    // Only whether a master was given is recorded, not which one: a null master with a false flag
    // reads "master none 0".
    void setMasterRenderer(ConfigClient* master, bool applicationMaster) override {
        calls.push_back(std::string("master ") + (master ? "set" : "none") + (applicationMaster ? " 1" : " 0"));
    }

    std::vector<std::string> calls;

private:
    HWND m_window;
};

class Inventory : public ::testing::Test {
protected:
    // ASSERT_TRUE in a helper leaves only the helper. A refused layout is reported as a fatal
    // failure, yet the test body still runs on.
    void layout(const char* text) { ASSERT_TRUE(zt_platform::setMonitorLayout(text)); }
    // Adapter traits, monitor layout and the shader switch live outside the fixture and would
    // otherwise reach the next test in the same process.
    void TearDown() override {
        zt_platform::d3d9::resetAdapterTraits();
        zt_platform::setMonitorLayout("");
        zt_renderer::setPixelShaderDisabled(false);
    }
    // The checks are EXPECT because gtest's ASSERT macros need a function returning void. When the
    // renderer is unknown, the failure is recorded and the default configuration comes back.
    static RendererConfiguration configOf(ConfigManager& m, InventoryClient& c) {
        RendererInfo info;
        EXPECT_TRUE(m.rendererInfo(&c, info));
        EXPECT_TRUE(info.configured);
        return info.configuration;
    }
};

}  // namespace

// The shader slots of a card are shared by its videos, and when they don't suffice every video
// loses its shaders, not just the last one added.
TEST_F(Inventory, ShaderSlotsLimitTheVisibleVideosOfACard) {
    struct Case {
        const char* name;
        int ps20, ps30;
        int videos;
        int version;
    };
    // The pairs close in on the need of one video. Split evenly, 96 slots give 48 each to two
    // videos but 32 to three; 512 give about 46 each to eleven but about 42 to twelve. The first
    // of each pair keeps shaders and the second does not.
    const Case cases[] = {
        {"96 slots, 2 videos", 96, 0, 2, PSV_2_0},
        {"96 slots, 3 videos", 96, 0, 3, PSV_DISABLED},
        {"512 slots, 11 videos", 0, 512, 11, PSV_3_0},
        {"512 slots, 12 videos", 0, 512, 12, PSV_DISABLED},
    };
    layout("1920x1080+0+0");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AdapterTraits traits;
        traits.ps20InstructionSlots = c.ps20;
        traits.ps30InstructionSlots = static_cast<DWORD>(c.ps30);
        // Set before the inventory is built, so it meets this case's adapter whenever it looks.
        zt_platform::d3d9::setAdapterTraits(0, traits);
        ConfigManager inventory;
        std::vector<std::unique_ptr<InventoryClient>> clients;
        for (int i = 0; i < c.videos; ++i) {
            // Windows 90 wide at steps of 100 don't overlap, and the twelfth ends at x = 1190,
            // still on the 1920 wide monitor.
            clients.push_back(std::make_unique<InventoryClient>(i * 100, 0, 90, 90));
            inventory.addRenderer(clients.back().get());
            inventory.registerWindow(clients.back().get(), clients.back()->window());
        }
        // Checked only after all are registered, since the answer for the first clients changes as
        // more arrive: with 96 slots, two videos still have shaders until the third comes.
        for (auto& client : clients) {
            const RendererConfiguration config = configOf(inventory, *client);
            EXPECT_TRUE(config.displayEnabled);
            EXPECT_FALSE(config.useGdi);
            EXPECT_EQ(config.pixelShaderVersion, c.version);
            EXPECT_EQ(config.deinterlacingMode, c.version == PSV_DISABLED ? DEM_TOP_FIELDS_ONLY : 0);
        }
        // `clients` is declared after `inventory` and so is destroyed first. Without this loop the
        // inventory would be left holding pointers to dead clients.
        for (auto& client : clients) inventory.removeRenderer(client.get());
    }
}

TEST_F(Inventory, AFullScreenRendererTurnsOffOnlyItsMonitorsOthers) {
    layout("1920x1080+0+0,1280x1024+1920+0");
    ConfigManager inventory;
    // The second monitor begins at x = 1920, so `other` at 2000 lies on it, while `beside` and
    // `tiny` lie under the full-screen window on the first.
    InventoryClient full(0, 0, 1920, 1080), beside(100, 100, 320, 240), other(2000, 100, 320, 240),
        tiny(500, 500, 2, 2);
    for (InventoryClient* c : {&full, &beside, &other, &tiny}) {
        inventory.addRenderer(c);
        inventory.registerWindow(c, c->window());
    }
    RendererInfo info;
    ASSERT_TRUE(inventory.rendererInfo(&full, info));
    EXPECT_TRUE(info.fullScreen);
    EXPECT_EQ(info.monitorId, "\\\\.\\DISPLAY1");
    EXPECT_TRUE(configOf(inventory, full).displayEnabled);
    EXPECT_FALSE(configOf(inventory, beside).displayEnabled);
    EXPECT_TRUE(configOf(inventory, other).displayEnabled);
    // A window under 3 x 3 draws nothing either way.
    EXPECT_FALSE(configOf(inventory, tiny).displayEnabled);
    // Without the full-screen window its neighbour draws again.
    inventory.removeRenderer(&full);
    // No recomputation is asked for here: removing the full-screen renderer is enough to switch
    // its neighbour on again.
    EXPECT_TRUE(configOf(inventory, beside).displayEnabled);
    EXPECT_EQ(beside.calls.back(), "dem 0");
    // The whole list is searched, because the master call is not the last one; the deinterlacing
    // mode checked above is.
    EXPECT_NE(std::find(beside.calls.begin(), beside.calls.end(), "master none 0"), beside.calls.end());
    for (InventoryClient* c : {&beside, &other, &tiny}) inventory.removeRenderer(c);
}

// Asking for a window another renderer holds costs the asker the window it had, while the holder
// keeps its own.
TEST_F(Inventory, AWindowInUseIsNotTakenBySecondRenderer) {
    layout("1920x1080+0+0");
    LogCapture log;
    ConfigManager inventory;
    InventoryClient first(0, 0, 200, 200), second(300, 0, 200, 200);
    inventory.addRenderer(&first);
    inventory.addRenderer(&second);
    inventory.registerWindow(&first, first.window());
    inventory.registerWindow(&second, second.window());
    // Shows that the second renderer did have a window, so the null below means it was lost, not
    // that it was never set.
    ASSERT_EQ(inventory.windowOf(&second), second.window());
    inventory.registerWindow(&second, first.window());
    EXPECT_EQ(inventory.windowOf(&second), nullptr);
    EXPECT_EQ(inventory.windowOf(&first), first.window());
    char expected[96];
    // The handle is printed as the low 32 bits in hex. It goes through uintptr_t first, as a
    // pointer can't be cast straight to a narrower integer.
    std::snprintf(expected, sizeof expected, "ConfigManager::registerWindow - Window handle already in use (0x%x)",
                  static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(first.window())));
    bool logged = false;
    for (const JLogMsg& m : log.lines()) logged = logged || m.text.find(expected) != std::string::npos;
    EXPECT_TRUE(logged);
    // The hook of this thread watches the one window still registered.
    ASSERT_NE(WmMoveHook::current(), nullptr);
    EXPECT_EQ(WmMoveHook::current()->controls(), std::set<HWND>{first.window()});
    inventory.removeRenderer(&first);
    inventory.removeRenderer(&second);
    // The hook lasts no longer than the registrations: with both renderers removed, this thread
    // has none.
    EXPECT_EQ(WmMoveHook::current(), nullptr);
}

TEST_F(Inventory, NoShadersOrNoDirect3D) {
    layout("1920x1080+0+0");
    {
        ConfigManager inventory;
        InventoryClient a(0, 0, 200, 200);
        inventory.addRenderer(&a);
        inventory.registerWindow(&a, a.window());
        EXPECT_EQ(configOf(inventory, a).pixelShaderVersion, PSV_3_0);
        // Takes effect at once on renderers already registered; the next read shows it without an
        // explicit recomputation.
        inventory.setPixelShaderDisabled(true);
        EXPECT_EQ(configOf(inventory, a).pixelShaderVersion, PSV_DISABLED);
        EXPECT_EQ(configOf(inventory, a).deinterlacingMode, DEM_TOP_FIELDS_ONLY);
        // Losing shaders alone does not lead to GDI; that takes the loss of Direct3D, as in the
        // second block.
        EXPECT_FALSE(configOf(inventory, a).useGdi);
        inventory.removeRenderer(&a);
    }
    // Put back so that the missing shaders below come from the missing Direct3D and not from this
    // switch.
    zt_renderer::setPixelShaderDisabled(false);
    zt_platform::d3d9::setDirect3DUnavailable(true);
    {
        ConfigManager inventory;
        InventoryClient a(0, 0, 200, 200), b(300, 0, 200, 200);
        for (InventoryClient* c : {&a, &b}) {
            inventory.addRenderer(c);
            inventory.registerWindow(c, c->window());
            EXPECT_TRUE(configOf(inventory, *c).useGdi);
            EXPECT_EQ(configOf(inventory, *c).pixelShaderVersion, PSV_DISABLED);
            // Besides the flag in the configuration, the renderer itself must have been told
            // through useGdiMode.
            EXPECT_NE(std::find(c->calls.begin(), c->calls.end(), "gdi"), c->calls.end());
        }
        for (InventoryClient* c : {&a, &b}) inventory.removeRenderer(c);
    }
}

TEST_F(Inventory, AConfigurationIsAppliedOnlyWhenItChangesInOrder) {
    layout("1920x1080+0+0");
    ConfigManager inventory;
    InventoryClient a(0, 0, 200, 200);
    inventory.addRenderer(&a);
    inventory.registerWindow(&a, a.window());
    // The order is part of the expectation: enabling, GDI mode, shader version, deinterlacing. The
    // 2 is the numeric value of PSV_3_0, which a lone window gets on the default adapter.
    const std::vector<std::string> first = {"enable 1", "gdiMode 0", "psv 2", "dem 0"};
    EXPECT_EQ(a.calls, first);
    // Two recomputations with nothing changed must add no call.
    inventory.computeOptimalConfiguration();
    inventory.computeOptimalConfiguration();
    EXPECT_EQ(a.calls, first);
    a.calls.clear();
    MoveWindow(a.window(), 0, 0, 2, 2, FALSE);
    inventory.computeOptimalConfiguration();
    // Only the enabled state differs, yet all four settings are sent again: a change to one of
    // them resends the whole set.
    EXPECT_EQ(a.calls, (std::vector<std::string>{"enable 0", "gdiMode 0", "psv 2", "dem 0"}));
    inventory.removeRenderer(&a);
}

// The text after @ names the card, so monitors two and three share one card and the first monitor
// has another.
TEST_F(Inventory, TheConfigKeysOfTwoCardsAndThreeMonitors) {
    layout("1920x1080+0+0,1280x1024+1920+0@Second card,800x600+3200+0@Second card");
    AdapterTraits few;
    few.ps20InstructionSlots = 96;
    few.ps30InstructionSlots = 0;
    few.description = "Second adapter";
    // Four 16-bit fields, highest first: 0006, 000E, 000A and 0B20 give 6.14.10.2848 in the
    // expected text.
    few.driverVersion = 0x0006000E000A0B20ull;
    zt_platform::d3d9::setAdapterTraits(1, few);
    ConfigManager inventory;
    JParams request, result;
    inventory.processParameters(request, result);
    std::string text;
    result.toText(text, ',');
    // The machine's own part (system, processors, version) is checked apart.
    const char* own[] = {"configOS", "configCPUCount", "configVersion", "configEnableFullJLog", "configRendererCount"};
    // A copy is stripped, because `result` is still read for the machine's own keys further down.
    JParams cards(result);
    for (const char* name : own) cards.remove(name);
    for (unsigned i = 0; i < 64; ++i) cards.remove(("configCPU[" + std::to_string(i) + "]").c_str());
    std::string cardText;
    cards.toText(cardText, ',');
    // Here the first index is the card and the second the monitor on it. "Second card" comes out
    // as card 0, though its monitors are 1 and 2 in the layout, as configMonitorAdapter tells. In
    // the raw strings the doubled backslashes are toText's own escaping of \\.\DISPLAY2.
    EXPECT_EQ(cardText,
              R"(configMonitorAdapter[0][0]=1, configMonitorAdapter[0][1]=2, configMonitorAdapter[1][0]=0, )"
              R"(configMonitorHeight[0][0]=1024, configMonitorHeight[0][1]=600, configMonitorHeight[1][0]=1080, )"
              R"(configMonitorId[0][0]="\\\\.\\DISPLAY2", configMonitorId[0][1]="\\\\.\\DISPLAY3", )"
              R"(configMonitorId[1][0]="\\\\.\\DISPLAY1", )"
              R"(configMonitorWidth[0][0]=1280, configMonitorWidth[0][1]=800, configMonitorWidth[1][0]=1920, )"
              R"(configMonitorX[0][0]=1920, configMonitorX[0][1]=3200, configMonitorX[1][0]=0, )"
              R"(configMonitorY[0][0]=0, configMonitorY[0][1]=0, configMonitorY[1][0]=0, )"
              R"(configVideoCardD3DAvailable[0]=true, configVideoCardD3DAvailable[1]=true, )"
              R"(configVideoCardDesc[0]="Second adapter", configVideoCardDesc[1]="ZT Software Display Adapter", )"
              R"(configVideoCardDriverVersion[0]="6.14.10.2848", configVideoCardDriverVersion[1]="1.0.0.0", )"
              R"(configVideoCardId[0]="Second card", configVideoCardId[1]="ZT Display Adapter", )"
              R"(configVideoCardPSInstSlotCount[0]=96, configVideoCardPSInstSlotCount[1]=32768)")
        << text;
    // Starts at -1 so that the expected 0, no renderer having been added, must really have been
    // read.
    std::int64_t count = -1;
    ASSERT_TRUE(result.getInt64("configRendererCount", count, true));
    EXPECT_EQ(count, 0);
    std::string version;
    EXPECT_TRUE(result.getString("configVersion", version, true));
    EXPECT_FALSE(version.empty());
    std::string os;
    ASSERT_TRUE(result.getString("configOS", os, true));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(os.rfind("Linux ", 0), 0u) << os;
}

TEST(InventorySystem, CpuNamesAreTheKernelsModelNames) {
    const std::vector<std::string> names = ConfigManager::getCpuNames();
    ASSERT_FALSE(names.empty());
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    // One name per logical processor, repeated when they are alike, not one per model.
    EXPECT_EQ(names.size(), system.dwNumberOfProcessors);
    // lscpu, from util-linux, reads the same kernel tables its own way.
    FILE* pipe = ::popen("lscpu 2>/dev/null | sed -n 's/^Model name: *//p'", "r");
    ASSERT_NE(pipe, nullptr);
    char line[512] = {0};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    ::pclose(pipe);
    // Skipping comes after the pipe is closed, and it also leaves out the registry checks below.
    if (!got) GTEST_SKIP() << "lscpu names no model here";
    std::string model(line);
    while (!model.empty() && (model.back() == '\n' || model.back() == ' ')) model.pop_back();
    // Only lscpu's first model line was read, so this expects all processors of the machine to be
    // of one model.
    for (const std::string& n : names) EXPECT_EQ(n, model);
    // The keys are the machine's: nobody writes them.
    JSystemRegistryKey key;
    // Opening with full access succeeds; it is the write that is refused.
    ASSERT_TRUE(
        key.open(JREG_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", JREG_KEY_ALL_ACCESS, true));
    bool refused = false;
    try {
        key.writeString("ProcessorNameString", "other");
    } catch (JError* e) {
        refused = true;
        // The error is thrown as a pointer, so the catcher has to delete it.
        delete e;
    }
    EXPECT_TRUE(refused);
    EXPECT_EQ(ConfigManager::getCpuNames(), names);
}

// describeOs works from the structure it is handed, so systems other than the running one can be
// described from a table.
TEST(InventorySystem, TheSystemsDescription) {
    struct Case {
        const char* name;
        DWORD platform, major, minor;
        WORD spMajor, spMinor, suite;
        BYTE productType;
        const char* csd;
        const char* expected;
    };
    // A service pack's minor number appears only when it isn't zero: 2 and 1 give "SP 2.1", 3 and
    // 0 give "SP 3". On the 9x systems the letter in `csd` picks the edition, " B" for 95 OSR2 and
    // " A" for 98 SE. For Linux the text is the release taken from `csd`, not the 6 and 1.
    const Case cases[] = {
        {"NT 6.1", VER_PLATFORM_WIN32_NT, 6, 1, 0, 0, 0, VER_NT_WORKSTATION, "", "Windows NT 6.1"},
        {"XP with SP 2.1", VER_PLATFORM_WIN32_NT, 5, 1, 2, 1, 0, VER_NT_WORKSTATION, "Service Pack 2",
         "Windows XP Professional SP 2.1"},
        {"XP home SP 3", VER_PLATFORM_WIN32_NT, 5, 1, 3, 0, VER_SUITE_PERSONAL, VER_NT_WORKSTATION, "",
         "Windows XP Home Edition SP 3"},
        {"2000 datacenter", VER_PLATFORM_WIN32_NT, 5, 0, 0, 0, VER_SUITE_DATACENTER, VER_NT_SERVER, "",
         "Windows 2000 Datacenter Server"},
        {"2000 professional", VER_PLATFORM_WIN32_NT, 5, 0, 4, 0, 0, VER_NT_WORKSTATION, "",
         "Windows 2000 Professional SP 4"},
        {"Server 2003", VER_PLATFORM_WIN32_NT, 5, 2, 0, 0, 0, VER_NT_SERVER, "", "Windows Server 2003"},
        {"Vista home", VER_PLATFORM_WIN32_NT, 6, 0, 0, 0, VER_SUITE_PERSONAL, VER_NT_WORKSTATION, "",
         "Windows Vista Home Premium/Basic"},
        {"95 OSR2", VER_PLATFORM_WIN32_WINDOWS, 4, 0, 0, 0, 0, 0, " B", "Windows 95 OSR2"},
        {"98 SE", VER_PLATFORM_WIN32_WINDOWS, 4, 10, 0, 0, 0, 0, " A", "Windows 98 SE"},
        {"Me", VER_PLATFORM_WIN32_WINDOWS, 4, 90, 0, 0, 0, 0, "", "Windows Me"},
        {"9x other", VER_PLATFORM_WIN32_WINDOWS, 4, 3, 0, 0, 0, 0, "", "Windows 4.3"},
        {"this system", VER_PLATFORM_LINUX, 6, 1, 0, 0, 0, 0, "6.1.0-18-amd64", "Linux 6.1.0-18-amd64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Zeroed first, so fields the table doesn't set can't carry over from the case before.
        OSVERSIONINFOEXA v{};
        v.dwOSVersionInfoSize = sizeof v;
        v.dwPlatformId = c.platform;
        v.dwMajorVersion = c.major;
        v.dwMinorVersion = c.minor;
        v.wServicePackMajor = c.spMajor;
        v.wServicePackMinor = c.spMinor;
        v.wSuiteMask = c.suite;
        v.wProductType = c.productType;
        std::snprintf(v.szCSDVersion, sizeof v.szCSDVersion, "%s", c.csd);
        std::string text;
        ASSERT_TRUE(ConfigManager::describeOs(v, PROCESSOR_ARCHITECTURE_INTEL, text));
        EXPECT_EQ(text, c.expected);
    }
    // This machine, through GetVersionExA.
    std::string text;
    ASSERT_TRUE(ConfigManager::getOsDescription(text));
    struct utsname names {};
    ASSERT_EQ(::uname(&names), 0);
    // The release must arrive whole and unchanged, so the kernel's own answer from uname is the
    // measure.
    EXPECT_EQ(text, std::string("Linux ") + names.release);
}
