// The renderer's process-wide debug switches and its reads of the debug
// overrides under HKEY_LOCAL_MACHINE "SOFTWARE\Velarion\Debug".
//
// EnableFullJLog: the detailed traces (DEBUG, TRACE, most WARNING lines) of
// the renderer are written only while it is on.
// DisablePixelShader: every renderer is configured without pixel shaders.
//
// Both are read once, on the first use of either, and are atomics from then
// on: any thread may read them at any time. The machine inventory reads them
// at its construction and setPixelShaderDisabled changes the second.
#pragma once

#include <cstdint>
#include <string>

#include "JLog.h"

namespace zt_renderer {

inline constexpr const char* kDebugKeyPath = "SOFTWARE\\Velarion\\Debug";

bool fullTraceEnabled();
bool pixelShaderDisabled();
void setPixelShaderDisabled(bool disabled);

// Forgets what was read, so that the next use reads the registry again.
// For tests that seed a registry of their own.
void reloadDebugSwitches();

// One value of the debug key, opened for reading. False, leaving value
// alone, when the key or the value is missing, has another type or cannot
// be read; never throws.
bool readDebugDword(const char* name, std::uint32_t& value);
bool readDebugString(const char* name, std::string& value);

}  // namespace zt_renderer

// A detailed trace line of a member function: written only while full
// tracing is on, with the class's name and the object as every renderer
// line carries them.
#define ZT_FULL_TRACE(level, ...)                                          \
    do {                                                                   \
        if (::zt_renderer::fullTraceEnabled()) ZT_LOG(level, __VA_ARGS__); \
    } while (0)
