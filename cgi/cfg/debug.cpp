/*
 * Formats log lines and writes them to one process-wide stream, which is standard error until a
 * log file is opened. A program calls init_debug once to set its name and choose the stream, and
 * _db_print then uses that stream through log_stream. The stream and the name are plain globals
 * without a lock.
 */
#include "cfg/debug.h"

#include <cstdarg>
#include <cstring>

int debugLevels = 0;
FILE* debug_log = nullptr;
char processName[80] = "None Yet";

namespace {

const char kRevision[] = "debug log 1.0";

FILE* log_stream() {
    if (!debug_log) debug_log = stderr;
    return debug_log;
}

}  // namespace

void _db_print(int db_section, const char* format, ...) {
    // The text is expanded first and written with one call, so that lines of
    // several processes sharing standard error interleave only line by line.
    char text[8192 - 7];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    FILE* out = log_stream();
    fprintf(out, "%d|%s\n", db_section, text);
    fflush(out);
}

int debug_open_log(const char* logfile) {
    // Standard error is not closed here, and debug_log falls back to it before fopen, so a failed
    // open leaves no closed stream behind.
    if (debug_log && debug_log != stderr) fclose(debug_log);
    debug_log = stderr;
    if (!logfile || !*logfile) return 0;
    FILE* f = fopen(logfile, "w");
    if (!f) {
        fprintf(stderr, "Can not open log file %s. stderr will be used\n", logfile);
        return -1;
    }
    debug_log = f;
    return 0;
}

void init_debug(const char* progName, const char* logfile) {
    if (!progName || !*progName) {
        fprintf(stderr, "debug.cpp: init_debug: Assertion `%s' failed.\n", progName ? "strLen > 0" : "progName");
        return;
    }
    // A path such as "bin/recd" gives "recd"; a name without a slash is kept whole.
    const char* base = strrchr(progName, '/');
    base = base ? base + 1 : progName;
    snprintf(processName, sizeof processName, "%s", base);
    debug_open_log(logfile);
    if (debugLevels >= 9) _db_print(0, "%s: %s", processName, kRevision);
}
