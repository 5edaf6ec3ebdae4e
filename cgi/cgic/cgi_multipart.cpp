// The multipart/form-data reader. Part bodies are never kept: each is
// streamed to cgiOnRecvFormFile while it is scanned for the next boundary.
#include "cgi_internal.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

namespace {

enum { kRingSize = 1024, kTextMax = 1024 };

// The request body as the parser sees it: bytes pushed back are served
// first, then standard input, never more than cgiContentLength bytes of it.
// The ring only ever holds a partial boundary match (at most
// cgiBoundaryMax + 4 bytes) plus two look-ahead bytes, so it cannot fill.
struct mpStream {
    char putback[kRingSize];
    int readPos;    // next byte served from the ring
    int count;      // bytes in the ring
    int offset;     // bytes of the request consumed so far
    int fromInput;  // bytes taken from cgiIn so far
    bool ended;     // the request ran out while reading
};

int mp_getc(mpStream* mp) {
    if (mp->count > 0) {
        unsigned char c = (unsigned char)mp->putback[mp->readPos];
        mp->readPos = (mp->readPos + 1) % kRingSize;
        --mp->count;
        ++mp->offset;
        return c;
    }
    if (mp->fromInput >= cgiContentLength) {
        mp->ended = true;
        return -1;
    }
    int c = getc_unlocked(cgiIn);
    if (c == EOF) {
        mp->ended = true;
        return -1;
    }
    ++mp->fromInput;
    ++mp->offset;
    return c;
}

int mp_read(mpStream* mp, char* buf, int len) {
    int got = 0;
    while (got < len) {
        int c = mp_getc(mp);
        if (c < 0) break;
        buf[got++] = (char)c;
    }
    return got;
}

// Pushes bytes back so that the next reads return them, in order, before
// anything else.
bool mp_putback(mpStream* mp, const char* s, int len) {
    if (mp->count + len > kRingSize) return false;
    for (int i = len - 1; i >= 0; --i) {
        mp->readPos = (mp->readPos + kRingSize - 1) % kRingSize;
        mp->putback[mp->readPos] = s[i];
    }
    mp->count += len;
    mp->offset -= len;
    return true;
}

// Reads body bytes up to and including the delimiter `delim`. With
// `deliver` the bytes go to cgiOnRecvFormFile in pieces of at most 1024;
// one full piece is always held back until the next byte shows that more
// follows, so the last piece of every non-empty body carries end = 1.
// Without `deliver` they are dropped (preamble, parts that are no form
// fields). After the delimiter, CR LF is consumed; anything else (the
// closing "--") is left for the caller.
cgiParseResultType scan_to_boundary(mpStream* mp, const char* delim, bool deliver, int* bodyLength) {
    const int dlen = (int)strlen(delim);
    char piece[cgiUploadPieceMax];
    int held = 0;
    int total = 0;
    int matched = 0;
    for (;;) {
        int c = mp_getc(mp);
        if (c < 0) return cgiParseIO;
        if (c == (unsigned char)delim[matched]) {
            if (++matched == dlen) break;
            continue;
        }
        if (matched > 0) {
            // Not the delimiter after all: its first byte is body data, the rest
            // of the partial match and this byte are scanned again.
            char back[cgiBoundaryMax + 8];
            memcpy(back, delim + 1, (size_t)(matched - 1));
            back[matched - 1] = (char)c;
            if (!mp_putback(mp, back, matched)) return cgiParseIO;
            c = (unsigned char)delim[0];
            matched = 0;
        }
        if (held == cgiUploadPieceMax) {
            if (deliver && cgiOnRecvFormFile(piece, held, 0) < 0) return cgiParseIO;
            held = 0;
        }
        piece[held++] = (char)c;
        ++total;
    }
    cgiTrace("afterNextBoundary: end: %d bytes to write.\n", held);
    if (deliver && held > 0 && cgiOnRecvFormFile(piece, held, 1) < 0) return cgiParseIO;
    if (bodyLength) *bodyLength = total;

    char two[2];
    if (mp_read(mp, two, 2) < 2) return cgiParseIO;
    if (!(two[0] == '\r' && two[1] == '\n') && !mp_putback(mp, two, 2)) return cgiParseIO;
    return cgiParseSuccess;
}

// One header line (ending at LF or CR LF): the name without white space,
// the value after ":" without leading white space; each cut to 1023. True
// when the line was empty (the end of the headers) or the request ended.
bool read_header_line(mpStream* mp, char* name, char* value) {
    int nlen = 0, vlen = 0, seen = 0;
    bool in_name = true, leading = true;
    for (;;) {
        int c = mp_getc(mp);
        if (c < 0) {
            name[0] = value[0] = '\0';
            return true;
        }
        if (c == '\n') break;
        if (c != '\r') ++seen;
        if (in_name) {
            if (c == ':')
                in_name = false;
            else if (!isspace(c) && nlen < kTextMax - 1)
                name[nlen++] = (char)c;
            continue;
        }
        if (leading && (c == ' ' || c == '\t')) continue;
        leading = false;
        if (vlen < kTextMax - 1) value[vlen++] = (char)c;
    }
    if (vlen > 0 && value[vlen - 1] == '\r') --vlen;
    name[nlen] = '\0';
    value[vlen] = '\0';
    return seen == 0;
}

void copy_trimmed(char* out, const char* s, size_t n) {
    while (n > 0 && isspace((unsigned char)s[n - 1])) --n;
    memcpy(out, s, n);
    out[n] = '\0';
}

// Splits a header value into its main value (before the first ";") and
// the arguments "name" and "filename" (quoted, or bare up to ";").
void parse_header_value(const char* v, char* main, char* name, char* filename) {
    size_t n = strcspn(v, ";");
    copy_trimmed(main, v, n);
    const char* p = v + n;
    while (*p) {
        while (*p == ';' || isspace((unsigned char)*p)) ++p;
        if (!*p) break;
        size_t an = strcspn(p, "=;");
        char arg[kTextMax];
        copy_trimmed(arg, p, an);
        p += an;
        if (*p != '=') continue;
        ++p;
        while (*p == ' ' || *p == '\t') ++p;
        const char* val;
        size_t vn;
        if (*p == '"') {
            val = ++p;
            vn = strcspn(p, "\"");
            p += vn;
            if (*p == '"') ++p;
        } else {
            val = p;
            vn = strcspn(p, ";");
            p += vn;
        }
        char* dest = NULL;
        if (strcasecmp(arg, "name") == 0)
            dest = name;
        else if (strcasecmp(arg, "filename") == 0)
            dest = filename;
        if (dest) copy_trimmed(dest, val, vn);
    }
}

}  // namespace

int cgiFormPartNumber = 0;
char cgiFormPartName[cgiFormPartTextMax];
char cgiFormPartFileName[cgiFormPartTextMax];

cgiParseResultType cgiParseMultipart(void) {
    cgiFormPartNumber = 0;
    cgiFormPartName[0] = cgiFormPartFileName[0] = '\0';
    if (cgiContentLength == 0) return cgiParseSuccess;
    mpStream mp;
    memset(&mp, 0, sizeof mp);
    char delim[cgiBoundaryMax + 8];
    // The caller has refused boundaries longer than cgiBoundaryMax.
    if (snprintf(delim, sizeof delim, "--%s", cgiMultipartBoundary) >= (int)sizeof delim) return cgiParseIO;

    // The preamble before the first boundary is dropped. A body that ends
    // before any boundary is an empty submission.
    cgiTrace("afterNextBoundary: first call.\n");
    cgiParseResultType r = scan_to_boundary(&mp, delim, false, NULL);
    if (r != cgiParseSuccess) return mp.ended ? cgiParseSuccess : r;

    snprintf(delim, sizeof delim, "\r\n--%s", cgiMultipartBoundary);
    for (;;) {
        char two[2];
        int got = mp_read(&mp, two, 2);
        if (got < 2 || (two[0] == '-' && two[1] == '-')) return cgiParseSuccess;
        if (!mp_putback(&mp, two, 2)) return cgiParseIO;

        char disposition[kTextMax] = "", name[kTextMax] = "", fileName[kTextMax] = "";
        char contentType[kTextMax] = "";
        for (;;) {
            char hname[kTextMax], hvalue[kTextMax];
            // Only an empty line ends the headers; a line without ":" (or
            // without a value) is not a header of ours and is passed over.
            if (read_header_line(&mp, hname, hvalue)) break;
            if (!hname[0] || !hvalue[0]) continue;
            char ignored1[kTextMax], ignored2[kTextMax];
            if (strcasecmp(hname, "Content-Disposition") == 0)
                parse_header_value(hvalue, disposition, name, fileName);
            else if (strcasecmp(hname, "Content-Type") == 0)
                parse_header_value(hvalue, contentType, ignored1, ignored2);
        }

        if (strcasecmp(disposition, "form-data") != 0) {
            // Not a form field: its body is skipped whole, never handed on.
            r = scan_to_boundary(&mp, delim, false, NULL);
            if (r != cgiParseSuccess) return r;
            continue;
        }

        char tfileName[cgiTempNameMax] = "";
        int fd = -1;
        if (fileName[0]) {
            fd = cgiTempCreate(tfileName);
            if (fd < 0) return cgiParseIO;
        }
        cgiFormFileLength = cgiContentLength - mp.offset;
        ++cgiFormPartNumber;
        snprintf(cgiFormPartName, sizeof cgiFormPartName, "%s", name);
        snprintf(cgiFormPartFileName, sizeof cgiFormPartFileName, "%s", fileName);
        cgiTrace("afterNextBoundary: 2nd call.\n");
        int bodyLength = 0;
        r = scan_to_boundary(&mp, delim, true, &bodyLength);
        if (fd >= 0) close(fd);
        if (r != cgiParseSuccess) {
            cgiTempRemove(tfileName);
            return r;
        }
        cgiFormEntry* e = cgiEntryNew(name, "", 0, bodyLength, fileName, contentType, tfileName);
        if (!e) {
            cgiTempRemove(tfileName);
            return cgiParseMemory;
        }
        cgiEntryAppend(e);
    }
}
