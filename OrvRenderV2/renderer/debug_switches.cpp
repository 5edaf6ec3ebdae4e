/*
 * Loads two registry flags on first use and serves them from atomics. Both getters and the setter
 * go through loadOnce, which takes the mutex only until g_loaded is seen set; from then on a
 * getter costs two atomic loads. The two generic readers bypass this cache and open the key anew
 * at each call. Library errors arrive as heap-allocated JError pointers, so each catch deletes its
 * own before turning it into false.
 */
#include "debug_switches.h"

#include <atomic>
#include <mutex>

#include "jerror.h"
#include "jregistryw.h"

namespace zt_renderer {

namespace {

std::atomic<bool> g_loaded{false};
std::atomic<bool> g_fullTrace{false};
std::atomic<bool> g_pixelShaderDisabled{false};
std::mutex g_loadLock;

// Opens the debug key; every failure (missing key, store unreadable, a
// thrown library error) counts as no key.
bool openDebugKey(JSystemRegistryKey& key, JRegSam access) {
    try {
        return key.open(JREG_LOCAL_MACHINE, kDebugKeyPath, access, true);
    } catch (JError* e) {
        delete e;
        return false;
    }
}

bool readFlag(JSystemRegistryKey& key, const char* name) {
    std::uint32_t value = 0;
    try {
        return key.tryReadDword(name, value) && value != 0;
    } catch (JError* e) {
        delete e;
        return false;
    }
}

void loadOnce() {
    if (g_loaded.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> guard(g_loadLock);
    // Another thread may have finished the load while this one waited for the mutex. Loading again
    // would overwrite a value set since then through setPixelShaderDisabled.
    if (g_loaded.load(std::memory_order_relaxed)) return;
    JSystemRegistryKey key;
    bool fullTrace = false;
    bool noShader = false;
    // Full access, as the inventory opens it; a missing EnableFullJLog does
    // not stop the reading of DisablePixelShader.
    if (openDebugKey(key, JREG_KEY_ALL_ACCESS) || openDebugKey(key, JREG_KEY_READ)) {
        fullTrace = readFlag(key, "EnableFullJLog");
        noShader = readFlag(key, "DisablePixelShader");
    }
    g_fullTrace.store(fullTrace, std::memory_order_relaxed);
    g_pixelShaderDisabled.store(noShader, std::memory_order_relaxed);
    // Stored last, with release, to pair with the acquire load at the top: a thread that sees true
    // also sees both flags.
    g_loaded.store(true, std::memory_order_release);
}

}  // namespace

bool fullTraceEnabled() {
    loadOnce();
    return g_fullTrace.load(std::memory_order_relaxed);
}

bool pixelShaderDisabled() {
    loadOnce();
    return g_pixelShaderDisabled.load(std::memory_order_relaxed);
}

void setPixelShaderDisabled(bool disabled) {
    // Without this, the first getter called later would run the load and replace the value set
    // here.
    loadOnce();
    g_pixelShaderDisabled.store(disabled, std::memory_order_relaxed);
}

void reloadDebugSwitches() {
    std::lock_guard<std::mutex> guard(g_loadLock);
    g_loaded.store(false, std::memory_order_release);
}

bool readDebugDword(const char* name, std::uint32_t& value) {
    JSystemRegistryKey key;
    if (!openDebugKey(key, JREG_KEY_READ)) return false;
    try {
        return key.tryReadDword(name, value);
    } catch (JError* e) {
        delete e;
        return false;
    }
}

bool readDebugString(const char* name, std::string& value) {
    JSystemRegistryKey key;
    if (!openDebugKey(key, JREG_KEY_READ)) return false;
    try {
        return key.tryReadString(name, value);
    } catch (JError* e) {
        delete e;
        return false;
    }
}

}  // namespace zt_renderer
