// Objects the log service can name: a name, a trace-flag word whose bits
// switch the object trace levels, and an entry by name in the module's
// registry of live objects.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "itraceableobject.h"

class JTraceableObject : public zt_utils::ITraceableObject {
public:
    // The default name; an object given exactly this text is named after its
    // own address ("[%p]").
    static const std::string kUnnamed;

    struct ObjectInfo {
        std::string name;
        unsigned* flags;
        unsigned flagValue;
        std::uint64_t serial;
    };

    // copyFlags true: the object keeps its own copy of *traceFlags (0 when
    // traceFlags is null); false: it shares the caller's word (null: no trace
    // mask).
    JTraceableObject(unsigned* traceFlags, const std::string& name = kUnnamed, bool copyFlags = false);
    ~JTraceableObject() override;
    JTraceableObject(const JTraceableObject&) = delete;
    JTraceableObject& operator=(const JTraceableObject&) = delete;

    const std::string& getName() const override { return m_sName; }
    unsigned* getTraceMask() const override { return m_pFlags; }
    // One relaxed atomic read of the word: no lock, safe against a concurrent
    // setTraceMask.
    bool isTraceEnabled(unsigned mask) const override {
        return m_pFlags && (std::atomic_ref<unsigned>(*m_pFlags).load(std::memory_order_relaxed) & mask) != 0;
    }
    // A message at TRACE (4) with this object as its context.
    void trace(const char* format, ...) const override __attribute__((format(printf, 2, 3)));
    std::uint64_t getSerial() const { return m_uSerial; }

    // Appends one entry per registered object, in ascending name order.
    static void listObjects(std::vector<ObjectInfo>& out);
    // Replaces the trace word of the object registered under name; false when
    // there is none or it has no trace mask.
    static bool setTraceMask(const std::string& name, unsigned mask);
    static unsigned getTraceMaskByName(const std::string& name);

private:
    std::string m_sName;
    unsigned m_uOwnFlags;
    unsigned* m_pFlags;
    std::uint64_t m_uSerial = 0;
};
