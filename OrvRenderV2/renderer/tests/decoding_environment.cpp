// For the whole decoding test program: an empty registry of its own, the
// virtual sound device, headless windows, and one folder of plug-ins that
// the renderer's codec host loads once, through CODECINTERFACE, as the
// renderer module would find them beside it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "CodecInterfaceLoader.h"
#include "codec_host.h"
#include "renderer_test_support.h"

namespace {

class DecodingTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        JLog::setFirstUseHook(nullptr);
        ::setenv("ZT_DISPLAY", "headless", 1);
        // The virtual device, unless a test runs the program again with
        // another back end.
        const char* audio = ::getenv("ZT_DECODING_TESTS_AUDIO");
        ::setenv("ZT_AUDIO", audio ? audio : "virtual", 1);
        m_registry = new renderer_test::DebugRegistry;
        m_folder = new zt_test::TempDir("renderer_plugins");
        const std::filesystem::path folder(m_folder->path());
        const std::pair<const char*, const char*> plugins[] = {
            {"ZTCIHostSynth.so", RENDERER_PLUGIN_SYNTH},
            {"ZTCIMpeg4ASP.so", RENDERER_PLUGIN_MPEG4},
            {"avcodec.so", RENDERER_AVCODEC},  // the FFmpeg library the MPEG-4 plug-in loads from its folder
            {"ZTCIRawConverterProduct.so", RENDERER_PLUGIN_RAW_CONVERTER},
            {"ZTCI_PCM.so", RENDERER_PLUGIN_PCM},
            {"ZTCI_MP3.so", RENDERER_PLUGIN_MP3},
        };
        for (const auto& [name, target] : plugins) std::filesystem::create_symlink(target, folder / name);
        ::setenv("CODECINTERFACE", m_folder->path().c_str(), 1);
        CodecInterfaceLoader::s_defaultDirectory.clear();
        ASSERT_EQ(zt_renderer::codecHost().getDllCount(), 5u);  // every one but the FFmpeg library
    }
    void TearDown() override {
        delete m_registry;
        m_registry = nullptr;
        // The loaded modules stay mapped without their links.
        delete m_folder;
        m_folder = nullptr;
    }

private:
    renderer_test::DebugRegistry* m_registry = nullptr;
    zt_test::TempDir* m_folder = nullptr;
};

::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new DecodingTestEnvironment);

}  // namespace
