// What the host tests share: plug-in folders made for one test (links to
// the test plug-ins under the names the test chooses, so the test decides
// the listing order), the plug-ins' test hooks, and the process settings a
// search reads (the environment variable, the default folder, the current
// directory), put back when the test ends.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "CodecInterfaceLoader.h"
#include "ZTCodecInterface.h"
#include "tests/support/temp_dir.h"

namespace cihost_test {

namespace fs = std::filesystem;

// The test plug-ins (CMake gives their paths).
inline const char* const kSynth = CIHOST_PLUGIN_SYNTH;
inline const char* const kNotSupported = CIHOST_PLUGIN_NOT_SUPPORTED;
inline const char* const kWrongVersion = CIHOST_PLUGIN_WRONG_VERSION;
inline const char* const kNullInstance = CIHOST_PLUGIN_NULL_INSTANCE;
inline const char* const kNoTypes = CIHOST_PLUGIN_NO_TYPES;
inline const char* const kNoRelease = CIHOST_PLUGIN_NO_RELEASE;
inline const char* const kRawConverter = CIHOST_PLUGIN_RAW_CONVERTER;

inline const std::string kSynthMime = "video/x-zt-synth";
inline const std::string kMpeg4Mime = "video/x-zt-mp4v-es";

// A fresh folder below the temporary directory, removed with the object,
// with the ways the host tests fill it.
class TempFolder {
public:
    TempFolder() : m_oFolder("cihost"), m_oPath(m_oFolder.path()) {}

    const fs::path& path() const { return m_oPath; }
    std::string str() const { return m_oPath.string(); }

    // A link named name to target.
    void link(const std::string& name, const std::string& target) const { fs::create_symlink(target, m_oPath / name); }
    // A file of its own (not a link) with target's bytes: another module
    // image than target's.
    void copy(const std::string& name, const std::string& target) const { fs::copy_file(target, m_oPath / name); }
    void write(const std::string& name, const std::string& text) const { std::ofstream(m_oPath / name) << text; }

private:
    zt_test::TempDir m_oFolder;
    fs::path m_oPath;
};

// A folder holding the given (name, plug-in) links.
inline std::unique_ptr<TempFolder> pluginFolder(const std::vector<std::pair<std::string, std::string>>& plugins) {
    auto folder = std::make_unique<TempFolder>();
    for (const auto& [name, target] : plugins) folder->link(name, target);
    return folder;
}

// The hooks of a test plug-in, reached through another handle on the same
// module. RTLD_NODELETE keeps the module mapped once loaded, as a module
// whose log service state lives as long as its image must stay for the
// leak checker of the sanitizer build.
class Hooks {
public:
    explicit Hooks(const std::string& path) : m_pHandle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {
        EXPECT_NE(m_pHandle, nullptr) << dlerror();
    }
    ~Hooks() {
        if (m_pHandle) dlclose(m_pHandle);
    }
    Hooks(const Hooks&) = delete;
    Hooks& operator=(const Hooks&) = delete;

    template <class F>
    F get(const char* name) const {
        F f = m_pHandle ? reinterpret_cast<F>(dlsym(m_pHandle, name)) : nullptr;
        EXPECT_NE(f, nullptr) << name;
        return f;
    }
    void fault(const char* name, bool on) const {
        if (auto f = get<int (*)(const char*, int)>("ZTCITestSetFault")) {
            EXPECT_EQ(f(name, on ? 1 : 0), ZTCI_RET_OK) << name;
        }
    }
    unsigned instances() const {
        unsigned n = 999;
        if (auto f = get<int (*)(unsigned*, unsigned*)>("ZTCITestCounters")) f(&n, nullptr);
        return n;
    }
    unsigned releases() const {
        unsigned n = 999;
        if (auto f = get<int (*)(unsigned*, unsigned*)>("ZTCITestCounters")) f(nullptr, &n);
        return n;
    }
    std::pair<const void*, const void*> heldFrames() const {
        const void* a = nullptr;
        const void* b = nullptr;
        if (auto f = get<int (*)(const void**, const void**)>("ZTCITestHeldFrames")) f(&a, &b);
        return {a, b};
    }

private:
    void* m_pHandle;
};

// The synth plug-in's faults, all off again when the test ends.
class SynthFaults {
public:
    SynthFaults() : m_oHooks(kSynth) { clear(); }
    ~SynthFaults() { clear(); }
    void set(const char* name, bool on = true) const { m_oHooks.fault(name, on); }
    const Hooks& hooks() const { return m_oHooks; }

private:
    void clear() const {
        for (const char* n : {"getState", "getLastError", "getFrameFormat", "outputInfoPositive", "outputInfoBadXml"})
            m_oHooks.fault(n, false);
    }
    Hooks m_oHooks;
};

// Sets (or, with nullopt, unsets) the environment variable, the default
// folder and optionally the current directory for the test's life.
class SearchSettings {
public:
    SearchSettings() : m_sDefault(CodecInterfaceLoader::s_defaultDirectory) {
        if (const char* v = ::getenv("CODECINTERFACE")) m_oEnvironment = v;
        m_oCurrent = fs::current_path();
        environment(std::nullopt);
        CodecInterfaceLoader::s_defaultDirectory.clear();
    }
    ~SearchSettings() {
        environment(m_oEnvironment);
        CodecInterfaceLoader::s_defaultDirectory = m_sDefault;
        std::error_code ignored;
        fs::current_path(m_oCurrent, ignored);
    }
    SearchSettings(const SearchSettings&) = delete;
    SearchSettings& operator=(const SearchSettings&) = delete;

    static void environment(const std::optional<std::string>& value) {
        if (value)
            ::setenv("CODECINTERFACE", value->c_str(), 1);
        else
            ::unsetenv("CODECINTERFACE");
    }
    static void defaultFolder(const std::string& folder) { CodecInterfaceLoader::s_defaultDirectory = folder; }

private:
    std::optional<std::string> m_oEnvironment;
    std::string m_sDefault;
    fs::path m_oCurrent;
};

// The file names of the loaded modules, in load order.
inline std::vector<std::string> loadedNames(const CodecInterfaceLoader& loader) {
    std::vector<std::string> names;
    for (unsigned i = 0; i < loader.getDllCount(); ++i) names.push_back(loader.getDll(i).sFileName);
    return names;
}

// A video description of the synth type.
inline zt_ci::ZTVideoInfo synthDescription(unsigned width, unsigned height, int interlace,
                                           const std::string& mime = kSynthMime) {
    zt_ci::ZTVideoInfo info;
    info.setWidth(width);
    info.setHeight(height);
    info.setVisibleRegion(0, 0, width, height);
    info.setPictureRate(25u, 1u);
    info.setInterlace(interlace);
    info.setMIMEType(mime);
    return info;
}

}  // namespace cihost_test
