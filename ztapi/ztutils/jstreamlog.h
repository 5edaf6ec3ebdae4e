// Internal to the stream family: how its classes log (through JLog). Trace lines (level
// TRACE_NETWORK and the other object levels) are dropped when the object
// has a trace-flag word without the level's bit, and written otherwise; the
// text is formatted only when the line is written.
#pragma once

class JTraceableObject;
class JError;

namespace zt_utils {

enum StreamLogLevel {
    STREAM_LOG_DEBUG = 3,
    STREAM_LOG_EXCEPTION = 10,
    STREAM_LOG_ERROR = 11,
    STREAM_LOG_TRACE_NETWORK = 18,
};

// object may be null; className is the logging class's name.
void streamLog(int level, const JTraceableObject* object, const char* className, const char* file, int line,
               const char* format, ...) __attribute__((format(printf, 6, 7)));

// Logs a caught error at EXCEPTION ("Exception CATCH") and deletes it.
void streamCaught(JError* error, const char* file, int line);

}  // namespace zt_utils

#define ZT_STREAM_TRACE(object, cls, ...) \
    ::zt_utils::streamLog(::zt_utils::STREAM_LOG_TRACE_NETWORK, (object), (cls), __FILE__, __LINE__, __VA_ARGS__)
#define ZT_STREAM_ERROR(object, cls, ...) \
    ::zt_utils::streamLog(::zt_utils::STREAM_LOG_ERROR, (object), (cls), __FILE__, __LINE__, __VA_ARGS__)
