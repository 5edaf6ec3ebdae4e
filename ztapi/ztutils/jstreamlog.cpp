// The stream family's lines go to the log service with the traced object,
// so the object's trace mask decides over its trace lines.
#include "jstreamlog.h"

#include <cstdarg>

#include "JLog.h"
#include "jerror.h"
#include "jtraceableobject.h"
#include "ztstring.h"

namespace zt_utils {

void streamLog(int level, const JTraceableObject* object, const char* className, const char* file, int line,
               const char* format, ...) {
    if (!JLog::wouldLog(level, object)) return;
    char text[2048];
    va_list args;
    va_start(args, format);
    vsnprintfTerminated(text, sizeof text, format, args);
    va_end(args);
    JLog::log(level, std::string(text), file, line, className, object);
}

void streamCaught(JError* error, const char* file, int line) { reportCaughtError(error, file, line); }

}  // namespace zt_utils
