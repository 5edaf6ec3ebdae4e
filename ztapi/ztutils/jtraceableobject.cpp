#include "jtraceableobject.h"

#include <cstdarg>
#include <cstdio>
#include <map>
#include <new>

#include "JLog.h"
#include "jthread.h"

namespace {

struct Registry {
    JMutex lock;
    std::map<std::string, JTraceableObject*> objects;
    std::uint64_t counter = 0;
};

// Never destroyed, so that objects of any static lifetime may leave it at
// exit or when a plug-in unloads; it lives in static storage, not on the heap,
// so an unloaded module leaves nothing behind (the map is empty by then).
Registry& registry() {
    alignas(Registry) static unsigned char storage[sizeof(Registry)];
    static Registry* r = new (storage) Registry;
    return *r;
}

// Trace words are read and written whole without a lock.
unsigned loadWord(unsigned* word) { return std::atomic_ref<unsigned>(*word).load(std::memory_order_relaxed); }

}  // namespace

const std::string JTraceableObject::kUnnamed = "unnamed";

JTraceableObject::JTraceableObject(unsigned* traceFlags, const std::string& name, bool copyFlags)
    : m_uOwnFlags(copyFlags && traceFlags ? *traceFlags : 0), m_pFlags(copyFlags ? &m_uOwnFlags : traceFlags) {
    // The literal default is compared too, so that a derived class's own
    // "unnamed" default string works before kUnnamed is constructed.
    if (name == "unnamed") {
        char text[32];
        std::snprintf(text, sizeof text, "[%p]", static_cast<void*>(this));
        m_sName = text;
    } else {
        m_sName = name;
    }
    Registry& r = registry();
    JAutoLock lock(r.lock);
    m_uSerial = r.counter++;
    r.objects[m_sName] = this;
}

JTraceableObject::~JTraceableObject() {
    Registry& r = registry();
    JAutoLock lock(r.lock);
    r.objects.erase(m_sName);
}

void JTraceableObject::listObjects(std::vector<ObjectInfo>& out) {
    Registry& r = registry();
    JAutoLock lock(r.lock);
    for (const auto& [name, object] : r.objects)
        out.push_back({name, object->m_pFlags, object->m_pFlags ? loadWord(object->m_pFlags) : 0u, object->m_uSerial});
}

bool JTraceableObject::setTraceMask(const std::string& name, unsigned mask) {
    Registry& r = registry();
    JAutoLock lock(r.lock);
    auto it = r.objects.find(name);
    if (it == r.objects.end() || !it->second->m_pFlags) return false;
    std::atomic_ref<unsigned>(*it->second->m_pFlags).store(mask, std::memory_order_relaxed);
    return true;
}

unsigned JTraceableObject::getTraceMaskByName(const std::string& name) {
    Registry& r = registry();
    JAutoLock lock(r.lock);
    auto it = r.objects.find(name);
    if (it == r.objects.end() || !it->second->m_pFlags) return 0;
    return loadWord(it->second->m_pFlags);
}

void JTraceableObject::trace(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    JLog::vlog(JLOG_TRACE, this, format, args);
    va_end(args);
}
