// A client module in miniature, built twice (ZtProbeA, ZtProbeB): each links
// its own hidden copy of the utility library and exports only these entry
// points, so tests can see whether module-wide state is really per module.
#include <memory>
#include <vector>

#include "jtraceableobject.h"

namespace {
int g_calls = 0;
std::vector<std::unique_ptr<JTraceableObject>> g_objects;  // freed when the module unloads
}  // namespace

extern "C" __attribute__((visibility("default"))) int zt_probe_calls() { return ++g_calls; }

// Registers one more object in this module's registry and answers how many
// objects the registry lists.
extern "C" __attribute__((visibility("default"))) int zt_probe_register(const char* name) {
    g_objects.push_back(std::make_unique<JTraceableObject>(nullptr, name));
    std::vector<JTraceableObject::ObjectInfo> objects;
    JTraceableObject::listObjects(objects);
    return static_cast<int>(objects.size());
}
