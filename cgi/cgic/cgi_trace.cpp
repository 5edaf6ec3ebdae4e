// The request trace: one line per step of the request flow, for debugging
// a board in the field.
//
// Tracing is off unless the web server's environment sets CGIC_TRACE=1 (a
// request cannot set it: client headers arrive only as HTTP_* variables).
// The file is CGIC_TRACE_FILE when that is set, else the built-in path
// (CGIC_TRACE_DEFAULT_FILE, outside the web root so that it can never be
// served). It is kept below CGIC_TRACE_MAX_BYTES: a file that has reached it
// is renamed to "<path>.1" (replacing an older one) and a new file begun.
// Lines carry the flow and sizes only, never form values.
#include "cgi_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef CGIC_TRACE_DEFAULT_FILE
#define CGIC_TRACE_DEFAULT_FILE "/var/log/cgidebug"
#endif
#ifndef CGIC_TRACE_MAX_BYTES
#define CGIC_TRACE_MAX_BYTES 262144
#endif

namespace {

const char* trace_path(void) {
    const char* on = getenv("CGIC_TRACE");
    if (!on || strcmp(on, "1") != 0) return NULL;
    const char* path = getenv("CGIC_TRACE_FILE");
    if (path && *path) return path;
    return CGIC_TRACE_DEFAULT_FILE;
}

int open_trace(const char* path) { return open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640); }

}  // namespace

void cgiTrace(const char* format, ...) {
    const char* path = trace_path();
    if (!path) return;

    char line[512];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    if (n < 0) return;
    size_t len = (size_t)n < sizeof line ? (size_t)n : sizeof line - 1;
    // Header-derived text (method, content type) is printed here; keep the
    // file one line per record whatever a client sent.
    for (size_t i = 0; i < len; ++i) {
        unsigned char c = (unsigned char)line[i];
        if ((c < 0x20 && !(c == '\n' && i == len - 1)) || c == 0x7f) line[i] = '?';
    }

    int fd = open_trace(path);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size >= (off_t)CGIC_TRACE_MAX_BYTES) {
        char old[1024];
        close(fd);
        // A file that cannot be turned over is left as it is: better a trace
        // that stops than one that fills the board's storage.
        if (snprintf(old, sizeof old, "%s.1", path) >= (int)sizeof old || rename(path, old) != 0) return;
        fd = open_trace(path);
        if (fd < 0) return;
    }
    // One write per line: with O_APPEND, lines of concurrent requests may
    // interleave but never mix within a line.
    ssize_t w;
    do {
        w = write(fd, line, len);
    } while (w < 0 && errno == EINTR);
    close(fd);
}
