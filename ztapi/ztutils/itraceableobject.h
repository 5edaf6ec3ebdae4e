// The trace interface: what the log service and a caller need of any object
// that can be traced, whichever of its interfaces the caller holds. The
// streams' input and output interfaces derive from it, so that a stream
// reached through JISocket or JOSocket still answers its name and traces.
#pragma once

#include <string>

namespace zt_utils {

class ITraceableObject {
public:
    virtual ~ITraceableObject() {}
    // The object's trace bit mask; null when it has none.
    virtual unsigned* getTraceMask() const = 0;
    virtual const std::string& getName() const = 0;
    // True when the object has a trace mask that shares a bit with mask.
    virtual bool isTraceEnabled(unsigned mask) const = 0;
    // Logs the formatted text at TRACE (4) with the object as context.
    virtual void trace(const char* format, ...) const __attribute__((format(printf, 2, 3))) = 0;
};

}  // namespace zt_utils
