// A module that holds a loader of its own, as the renderer module does: the
// tests load it from a folder of their choice and ask it to search.
#include <cstdio>
#include <string>

#include "CodecInterfaceLoader.h"

#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
int copyOut(const std::string& text, char* buffer, unsigned size) {
    if (!buffer || size == 0) return -1;
    std::snprintf(buffer, size, "%s", text.c_str());
    return 0;
}
}  // namespace

// The folder the module's loader searches first.
PROBE_EXPORT int cihostProbeFolder(char* buffer, unsigned size) {
    try {
        return copyOut(CodecInterfaceLoader::getModuleDirectory(), buffer, size);
    } catch (...) {
        return -1;
    }
}

// Searches with an empty folder, with defaultFolder as the installation's
// folder; writes the loaded modules' names (each followed by ';') and
// answers their count, -1 on failure.
PROBE_EXPORT int cihostProbeSearch(const char* defaultFolder, char* names, unsigned size) {
    try {
        CodecInterfaceLoader::s_defaultDirectory = defaultFolder ? defaultFolder : "";
        CodecInterfaceLoader loader;
        loader.load("");
        std::string joined;
        for (unsigned i = 0; i < loader.getDllCount(); ++i) joined += loader.getDll(i).sFileName + ";";
        if (copyOut(joined, names, size) != 0) return -1;
        return static_cast<int>(loader.getDllCount());
    } catch (...) {
        return -1;
    }
}
