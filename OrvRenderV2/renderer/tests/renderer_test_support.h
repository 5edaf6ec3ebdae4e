// What the renderer tests share: a registry of their own (ZT_REGISTRY_DIR)
// with the debug key's values, a manual clock behind the renderer's clock
// seam, and an output that keeps every log line.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "JLog.h"
#include "debug_switches.h"
#include "jregistryw.h"
#include "platform/registry_store.h"
#include "renderer_clock.h"
#include "tests/support/jlog_capture.h"
#include "tests/support/temp_dir.h"

namespace renderer_test {

// A registry folder of the test's own for the life of the object; the debug
// switches are read again from it. Values are written under the debug key.
class DebugRegistry {
public:
    DebugRegistry() : m_dir("zt_renderer_registry") {
        if (const char* previous = ::getenv("ZT_REGISTRY_DIR")) m_previous = previous;
        ::setenv("ZT_REGISTRY_DIR", m_dir.path().c_str(), 1);
        zt_platform::reg_store_reset();
        zt_renderer::reloadDebugSwitches();
    }
    ~DebugRegistry() {
        if (m_previous.empty())
            ::unsetenv("ZT_REGISTRY_DIR");
        else
            ::setenv("ZT_REGISTRY_DIR", m_previous.c_str(), 1);
        zt_platform::reg_store_reset();
        zt_renderer::reloadDebugSwitches();
    }
    DebugRegistry(const DebugRegistry&) = delete;
    DebugRegistry& operator=(const DebugRegistry&) = delete;

    void setDword(const char* name, std::uint32_t value) {
        JSystemRegistryKey key;
        key.create(JREG_LOCAL_MACHINE, zt_renderer::kDebugKeyPath, JREG_KEY_ALL_ACCESS);
        key.writeDword(name, value);
        zt_renderer::reloadDebugSwitches();
    }
    void setString(const char* name, const std::string& value) {
        JSystemRegistryKey key;
        key.create(JREG_LOCAL_MACHINE, zt_renderer::kDebugKeyPath, JREG_KEY_ALL_ACCESS);
        key.writeString(name, value.c_str());
    }

private:
    zt_test::TempDir m_dir;
    std::string m_previous;
};

// The renderer's clocks under the test's hand, installed for the life of
// the object.
class ManualClock : public zt_renderer::RendererClock {
public:
    // A wall clock in 2026 (µs since 1601) and a performance counter that
    // starts well away from 0.
    explicit ManualClock(std::uint64_t precise = 1000000000ull, std::uint64_t wall = 13410000000000000ull)
        : m_precise(precise), m_wall(wall) {
        zt_renderer::setRendererClock(this);
    }
    ~ManualClock() { zt_renderer::setRendererClock(nullptr); }
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    std::uint64_t preciseNow() override { return m_precise.load(); }
    std::uint64_t now() override { return m_wall.load(); }
    // Both clocks move together.
    void advance(std::uint64_t us) {
        m_precise += us;
        m_wall += us;
    }
    void setPrecise(std::uint64_t us) { m_precise = us; }
    void setWall(std::uint64_t us) { m_wall = us; }

private:
    std::atomic<std::uint64_t> m_precise;
    std::atomic<std::uint64_t> m_wall;
};

// Keeps every message; the only output while it lives.
class LogCapture : public zt_test::JLogCapture {
public:
    LogCapture() : JLogCapture(Start::kNow) {}
    std::vector<JLogMsg> lines() const { return messages(); }
};

// Whether a kept line contains text.
inline bool hasLine(const LogCapture& log, const std::string& text) {
    for (const JLogMsg& m : log.lines())
        if (m.text.find(text) != std::string::npos) return true;
    return false;
}

}  // namespace renderer_test
