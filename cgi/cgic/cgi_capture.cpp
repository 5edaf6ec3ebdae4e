// Capture files: a request saved by cgiWriteEnvironment can be replayed in
// place of the real one by cgiReadEnvironment, for debugging a page.
//
// Layout (native byte order): a string is a 4-byte length and its bytes, an
// int 4 bytes. "CGIP2.0"; the 20 request strings; cgiContentLength; then per
// entry attr, value (of a form field, its valueLength bytes, a NUL among
// them kept), fileName, contentType, valueLength and a file flag:
// 0 no temporary file, 1 a temporary file whose valueLength bytes follow,
// 2 a temporary file that stayed empty because the part body went to the
// upload hook (valueLength counts those body bytes; no bytes follow).
#include "cgi_internal.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum { kStrings = 20 };
const char kVersion[] = "CGIP2.0";
enum { kNoFile = 0, kFileBytes = 1, kFileStreamed = 2 };

char g_empty[1] = "";
char* g_restored[kStrings];

char** const g_string_globals[kStrings] = {
    &cgiServerSoftware, &cgiServerName, &cgiGatewayInterface, &cgiServerProtocol, &cgiServerPort,
    &cgiRequestMethod,  &cgiPathInfo,   &cgiPathTranslated,   &cgiScriptName,     &cgiQueryString,
    &cgiRemoteHost,     &cgiRemoteAddr, &cgiAuthType,         &cgiRemoteUser,     &cgiRemoteIdent,
    &cgiContentType,    &cgiAccept,     &cgiUserAgent,        &cgiReferrer,       &cgiCookie};

bool write_int(FILE* f, int v) {
    int32_t x = v;
    return fwrite(&x, sizeof x, 1, f) == 1;
}

bool write_bytes(FILE* f, const char* s, size_t len) {
    return write_int(f, (int)len) && (len == 0 || fwrite(s, 1, len, f) == len);
}

bool write_string(FILE* f, const char* s) { return write_bytes(f, s, strlen(s)); }

bool copy_file_into(FILE* f, const char* path, int len) {
    FILE* in = fopen(path, "rbe");
    if (!in) return false;
    char buf[4096];
    int left = len;
    bool ok = true;
    while (ok && left > 0) {
        size_t n = fread(buf, 1, left < (int)sizeof buf ? (size_t)left : sizeof buf, in);
        ok = n > 0 && fwrite(buf, 1, n, f) == n;
        left -= (int)n;
    }
    fclose(in);
    return ok;
}

bool write_entry(FILE* f, const cgiFormEntry* e) {
    // A form value is written whole, with any NUL it holds.
    const size_t valueBytes = cgiEntriesAreParts() ? strlen(e->value) : (size_t)e->valueLength;
    if (!write_string(f, e->attr) || !write_bytes(f, e->value, valueBytes) || !write_string(f, e->fileName) ||
        !write_string(f, e->contentType) || !write_int(f, e->valueLength))
        return false;
    if (!e->tfileName[0]) return write_int(f, kNoFile);
    struct stat st;
    if (stat(e->tfileName, &st) != 0) return false;
    if (st.st_size != e->valueLength) return write_int(f, kFileStreamed);
    return write_int(f, kFileBytes) && copy_file_into(f, e->tfileName, e->valueLength);
}

// Reading. Every length is checked against what is left of the file, so a
// damaged capture cannot make us allocate or read beyond it.
struct Reader {
    FILE* f;
    long size;
};

long left_in(const Reader& r) { return r.size - ftell(r.f); }

enum ReadResult { kOk, kEnd, kShort, kNoMemory };

ReadResult read_int(Reader& r, int* v) {
    int32_t x;
    size_t n = fread(&x, 1, sizeof x, r.f);
    if (n == 0) return kEnd;
    if (n != sizeof x) return kShort;
    *v = x;
    return kOk;
}

ReadResult read_string(Reader& r, char** out, int* length = NULL) {
    int len;
    ReadResult res = read_int(r, &len);
    if (res != kOk) return res;
    if (len < 0 || len > left_in(r)) return kShort;
    char* s = (char*)malloc((size_t)len + 1);
    if (!s) return kNoMemory;
    if (len && fread(s, 1, (size_t)len, r.f) != (size_t)len) {
        free(s);
        return kShort;
    }
    s[len] = '\0';
    *out = s;
    if (length) *length = len;
    return kOk;
}

cgiEnvironmentResultType failure(ReadResult r) { return r == kNoMemory ? cgiEnvironmentMemory : cgiEnvironmentIO; }

// Makes a temporary file holding the next `len` bytes of the capture.
bool restore_file(Reader& r, int len, char* name) {
    int fd = cgiTempCreate(name);
    if (fd < 0) return false;
    char buf[4096];
    int left = len;
    while (left > 0) {
        size_t want = left < (int)sizeof buf ? (size_t)left : sizeof buf;
        size_t n = fread(buf, 1, want, r.f);
        if (n != want || write(fd, buf, n) != (ssize_t)n) {
            close(fd);
            cgiTempRemove(name);
            return false;
        }
        left -= (int)n;
    }
    close(fd);
    return true;
}

cgiEnvironmentResultType read_entries(Reader& r) {
    for (;;) {
        char* s[4] = {NULL, NULL, NULL, NULL};
        ReadResult res = read_string(r, &s[0]);
        if (res == kEnd) return cgiEnvironmentSuccess;
        int valueBytes = 0;
        for (int i = 1; res == kOk && i < 4; ++i) res = read_string(r, &s[i], i == 1 ? &valueBytes : NULL);
        int valueLength = 0, flag = 0;
        if (res == kOk) res = read_int(r, &valueLength);
        if (res == kOk) res = read_int(r, &flag);
        char tname[cgiTempNameMax] = "";
        cgiEnvironmentResultType fail = cgiEnvironmentSuccess;
        if (res != kOk) {
            fail = failure(res == kEnd ? kShort : res);
        } else if (valueLength < 0 || (flag != kNoFile && flag != kFileBytes && flag != kFileStreamed) ||
                   (flag == kFileBytes && valueLength > left_in(r)) ||
                   (!cgiEntriesAreParts() && valueLength != valueBytes)) {
            // A form value must hold the bytes its count states.
            fail = cgiEnvironmentIO;
        } else if (flag != kNoFile && !restore_file(r, flag == kFileBytes ? valueLength : 0, tname)) {
            fail = cgiEnvironmentIO;
        }
        cgiFormEntry* e = NULL;
        if (fail == cgiEnvironmentSuccess) {
            e = cgiEntryNew(s[0], s[1], valueBytes, valueLength, s[2], s[3], tname);
            if (!e) {
                cgiTempRemove(tname);
                fail = cgiEnvironmentMemory;
            }
        }
        for (int i = 0; i < 4; ++i) free(s[i]);
        if (fail != cgiEnvironmentSuccess) return fail;
        cgiEntryAppend(e);
    }
}

}  // namespace

void cgiFreeRestored(void) {
    for (int i = 0; i < kStrings; ++i) {
        free(g_restored[i]);
        g_restored[i] = NULL;
        *g_string_globals[i] = g_empty;
    }
    cgiMultipartBoundary = g_empty;
    cgiRestored = 0;
}

cgiEnvironmentResultType cgiWriteEnvironment(const char* filename) {
    FILE* f = fopen(filename, "wbe");
    if (!f) return cgiEnvironmentIO;
    bool ok = write_string(f, kVersion);
    for (int i = 0; ok && i < kStrings; ++i) ok = write_string(f, *g_string_globals[i]);
    ok = ok && write_int(f, cgiContentLength);
    for (const cgiFormEntry* e = cgiFormEntryFirst; ok && e; e = e->next) ok = write_entry(f, e);
    if (fclose(f) != 0) ok = false;
    if (!ok) {
        unlink(filename);
        return cgiEnvironmentIO;
    }
    return cgiEnvironmentSuccess;
}

cgiEnvironmentResultType cgiReadEnvironment(const char* filename) {
    cgiFreeResources();
    FILE* f = fopen(filename, "rbe");
    if (!f) return cgiEnvironmentIO;
    struct stat st;
    if (fstat(fileno(f), &st) != 0) {
        fclose(f);
        return cgiEnvironmentIO;
    }
    Reader r = {f, (long)st.st_size};

    cgiEnvironmentResultType result = cgiEnvironmentSuccess;
    char* version = NULL;
    ReadResult res = read_string(r, &version);
    if (res != kOk) {
        result = failure(res);
    } else if (strcmp(version, kVersion) != 0) {
        result = cgiEnvironmentWrongVersion;
    }
    free(version);

    // From here the restored strings are ours: cgiFreeRestored releases them.
    cgiRestored = 1;
    for (int i = 0; result == cgiEnvironmentSuccess && i < kStrings; ++i) {
        res = read_string(r, &g_restored[i]);
        if (res != kOk)
            result = failure(res == kEnd ? kShort : res);
        else
            *g_string_globals[i] = g_restored[i];
    }
    cgiMultipartBoundary = g_empty;
    if (result == cgiEnvironmentSuccess) {
        res = read_int(r, &cgiContentLength);
        if (res != kOk) result = failure(res == kEnd ? kShort : res);
    }
    if (result == cgiEnvironmentSuccess) result = read_entries(r);
    fclose(f);
    if (result != cgiEnvironmentSuccess) cgiFreeResources();
    return result;
}
