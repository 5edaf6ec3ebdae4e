// Until the stream family logs through the log service, its lines go
// through the library's diagnostic seam with the same gate.
#include "jstreamlog.h"

#include <cstdarg>
#include <cstdio>

#include "jdiag.h"
#include "jerror.h"
#include "jtraceableobject.h"

namespace zt_utils {

void streamLog(int level, const JTraceableObject* object, const char* className, const char* file, int line,
               const char* format, ...) {
    if (level >= 13 && object && object->getTraceMask() && !object->isTraceEnabled(1u << level)) return;
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    diagnostic(level, className, file, line, text);
}

void streamCaught(JError* error, const char* file, int line) { reportCaughtError(error, file, line); }

}  // namespace zt_utils
