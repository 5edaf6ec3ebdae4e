#include "part_filter.h"

#include <cstring>
#include <strings.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

enum { kFilePartsMax = 64, kDelimMax = 80, kHeaderMax = 4096 };

struct part_scan {
    FILE* src;
    char delim[kDelimMax];  // "\r\n--boundary"
    int dlen;
    int matched;  // bytes of delim matched so far
    int skip;     // line break after a delimiter, not yet passed
    int offset;   // request bytes passed so far
    bool in_headers;
    char header[kHeaderMax];
    int hlen;
    int file_starts[kFilePartsMax];
    int nfile;
};

part_scan g_scan;

// True when the part headers name a file: a Content-Disposition line with a
// filename parameter.
bool headers_name_file(const char* h) {
    for (const char* line = h; *line;) {
        const char* eol = strstr(line, "\r\n");
        size_t len = eol ? static_cast<size_t>(eol - line) : strlen(line);
        if (len > 20 && strncasecmp(line, "Content-Disposition:", 20) == 0) {
            for (size_t i = 20; i + 9 <= len; ++i) {
                if (strncasecmp(line + i, "filename=", 9) == 0 &&
                    (line[i - 1] == ' ' || line[i - 1] == ';' || line[i - 1] == '\t'))
                    return true;
            }
        }
        if (!eol) break;
        line = eol + 2;
    }
    return false;
}

void scan_byte(part_scan* s, char c) {
    ++s->offset;
    if (s->skip > 0) {
        --s->skip;
        return;
    }
    if (s->in_headers) {
        if (s->hlen < kHeaderMax - 1) s->header[s->hlen++] = c;
        s->header[s->hlen] = 0;
        if (s->hlen >= 4 && memcmp(s->header + s->hlen - 4, "\r\n\r\n", 4) == 0) {
            s->in_headers = false;
            if (headers_name_file(s->header) && s->nfile < kFilePartsMax) s->file_starts[s->nfile++] = s->offset;
        } else if (s->hlen == 2 && memcmp(s->header, "\r\n", 2) == 0) {
            // No headers at all: the body follows the empty line.
            s->in_headers = false;
        }
        return;
    }
    // Boundary search; delim never repeats its first byte ('\r') inside, so
    // a mismatch restarts the match at this byte.
    if (c == s->delim[s->matched]) {
        if (++s->matched == s->dlen) {
            s->matched = 0;
            s->in_headers = true;
            s->skip = 2;
            s->hlen = 0;
            s->header[0] = 0;
        }
    } else {
        s->matched = c == s->delim[0] ? 1 : 0;
    }
}

ssize_t filter_read(void* cookie, char* buf, size_t size) {
    part_scan* s = static_cast<part_scan*>(cookie);
    size_t n = fread(buf, 1, size, s->src);
    for (size_t i = 0; i < n; ++i) scan_byte(s, buf[i]);
    return static_cast<ssize_t>(n);
}

}  // namespace

int part_filter_install(FILE** in, const char* boundary, int content_length) {
    (void)content_length;
    size_t blen = boundary ? strlen(boundary) : 0;
    if (!in || !*in || blen == 0 || blen + 4 >= kDelimMax) return -1;
    part_scan* s = &g_scan;
    memset(s, 0, sizeof *s);
    s->src = *in;
    // The first boundary has no line break before it: start as if one had
    // just been read.
    snprintf(s->delim, sizeof s->delim, "\r\n--%s", boundary);
    s->dlen = static_cast<int>(strlen(s->delim));
    s->matched = 2;
    cookie_io_functions_t io = {filter_read, nullptr, nullptr, nullptr};
    FILE* f = fopencookie(s, "r", io);
    if (!f) return -1;
    *in = f;
    return 0;
}

bool part_filter_is_file(int body_start) {
    for (int i = 0; i < g_scan.nfile; ++i)
        if (g_scan.file_starts[i] == body_start) return true;
    return false;
}
