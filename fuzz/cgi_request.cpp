// The CGI request parser as a page program drives it: the request's
// environment and body go through cgiHandleRequest, with this program's
// cgiOnInit, cgiOnRecvFormFile and cgiMain.
//
// Input: a flags byte, a length byte, then NUL-separated texts
// REQUEST_METHOD, CONTENT_TYPE, CONTENT_LENGTH, QUERY_STRING, HTTP_COOKIE;
// the rest is the body. Flags: bit 0 sets CONTENT_LENGTH to the body's true
// length instead of the text; bit 1 refuses the request in cgiOnInit; bit 2
// makes the upload hook fail on the piece numbered by the length byte.
//
// Oracles: every upload piece is 1 to 1024 bytes, only a part's last piece
// carries the end mark and every other piece is full; the bytes each part
// delivered are the byte count of its entry, in request order, and all of
// them together no more than the body and CONTENT_LENGTH allow; the pieces
// are the body's own bytes; after the request no temporary file is left;
// urlencoded values hold their stated length; the form readers stay inside
// the buffers they are given.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cgic.h"
#include "fuzz_check.h"

namespace {

struct Run {
    std::string body;
    bool refuse_init = false;
    bool fail_upload = false;
    int fail_at = 0;
    int pieces = 0;
    long part_bytes = 0;          // bytes of the part being delivered
    std::vector<long> delivered;  // per finished part
    long delivered_total = 0;
    bool main_called = false;
    std::vector<std::string> temp_files;
};
Run* g_run;

// Standard input becomes a stream over the body for one request (glibc's
// stdin is an ordinary variable); a file stream reused across requests
// could serve bytes of the one before from its buffer.
struct BodyAsStdin {
    explicit BodyAsStdin(const std::string& body) : saved(stdin) {
        f = body.empty() ? fopen("/dev/null", "re") : fmemopen(const_cast<char*>(body.data()), body.size(), "r");
        FUZZ_CHECK(f != nullptr, "cannot open the body as a stream");
        stdin = f;
    }
    ~BodyAsStdin() {
        stdin = saved;
        fclose(f);
    }
    FILE* saved;
    FILE* f;
};

void set_or_unset(const char* name, const std::string& v) {
    if (v.empty())
        unsetenv(name);
    else
        setenv(name, v.c_str(), 1);
}

bool is_multipart_request() {
    return strcasecmp(cgiRequestMethod, "post") == 0 && strcasecmp(cgiContentType, "multipart/form-data") == 0;
}

}  // namespace

extern "C" int cgiOnInit(void) { return g_run->refuse_init ? -1 : 0; }

extern "C" int cgiOnRecvFormFile(char* buffer, int len, int end) {
    Run& r = *g_run;
    FUZZ_CHECK(len >= 1 && len <= cgiUploadPieceMax, "piece of %d bytes", len);
    FUZZ_CHECK(end == 0 || end == 1, "end mark %d", end);
    FUZZ_CHECK(end == 1 || len == cgiUploadPieceMax, "a piece of %d bytes before the end of its part", len);
    FUZZ_CHECK(cgiFormFileLength >= 0 && cgiFormFileLength <= cgiContentLength, "cgiFormFileLength %d of %d",
               cgiFormFileLength, cgiContentLength);
    FUZZ_CHECK(memmem(r.body.data(), r.body.size(), buffer, (size_t)len) != nullptr, "a piece that is not in the body");
    r.part_bytes += len;
    r.delivered_total += len;
    if (end) {
        r.delivered.push_back(r.part_bytes);
        r.part_bytes = 0;
    }
    if (r.fail_upload && r.pieces++ == r.fail_at) return -1;
    return 0;
}

extern "C" int cgiMain(void) {
    Run& r = *g_run;
    r.main_called = true;
    FUZZ_CHECK(r.part_bytes == 0, "a part of %ld bytes ended without its end mark", r.part_bytes);
    FUZZ_CHECK(r.delivered_total <= (long)r.body.size(), "%ld bytes delivered from a body of %zu", r.delivered_total,
               r.body.size());
    FUZZ_CHECK(r.delivered_total <= cgiContentLength, "%ld bytes delivered for CONTENT_LENGTH %d", r.delivered_total,
               cgiContentLength);

    const bool multipart = is_multipart_request();
    std::vector<long> counted;
    for (cgiFormEntry* e = cgiFormEntryFirst; e; e = e->next) {
        FUZZ_CHECK(e->attr && e->value && e->fileName && e->contentType && e->tfileName, "a null field");
        if (multipart) {
            FUZZ_CHECK(e->value[0] == '\0', "a multipart value");
            if (e->valueLength > 0) counted.push_back(e->valueLength);
        } else {
            // A decoded value may hold a NUL ("%00"): its count may pass
            // the text's first NUL, and the value holds every byte counted
            // and a terminator after them (read through the allocation).
            FUZZ_CHECK(e->valueLength >= 0 && strlen(e->value) <= (size_t)e->valueLength,
                       "value of %zu bytes counted %d", strlen(e->value), e->valueLength);
            FUZZ_CHECK(e->value[e->valueLength] == '\0', "value not terminated after its %d bytes", e->valueLength);
        }
        if (e->tfileName[0]) {
            struct stat st;
            FUZZ_CHECK(stat(e->tfileName, &st) == 0, "temporary file %s missing during the request", e->tfileName);
            r.temp_files.push_back(e->tfileName);
        }

        char small[8];
        memset(small, 'x', sizeof small);
        cgiFormResultType res = cgiFormString(e->attr, small, sizeof small);
        if (res == cgiFormSuccess || res == cgiFormTruncated || res == cgiFormEmpty)
            FUZZ_CHECK(memchr(small, '\0', sizeof small) != nullptr, "cgiFormString left no terminator");
        cgiFormStringNoNewlines(e->attr, small, sizeof small);
        int n = 0;
        cgiFormInteger(e->attr, &n, 0);
        cgiFormIntegerBounded(e->attr, &n, -5, 5, 0);
        FUZZ_CHECK(n >= -5 && n <= 5, "bounded integer %d", n);
        double d;
        cgiFormDouble(e->attr, &d, 0);
        cgiFormFileName(e->attr, small, sizeof small);
        cgiFormFileContentType(e->attr, small, sizeof small);
        char** values = nullptr;
        if (cgiFormStringMultiple(e->attr, &values) == cgiFormSuccess) cgiStringArrayFree(values);
    }
    if (multipart) FUZZ_CHECK(counted == r.delivered, "part byte counts differ from the bytes delivered");
    char** names = nullptr;
    if (cgiFormEntries(&names) == cgiFormSuccess) cgiStringArrayFree(names);
    char cookie[16];
    cgiCookieString("a", cookie, sizeof cookie);
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // What the program writes goes nowhere.
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0 || dup2(null, 1) != 1) abort();
    close(null);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    Run r;
    g_run = &r;
    const uint8_t flags = in.byte();
    r.fail_at = in.byte();
    r.refuse_init = flags & 2;
    r.fail_upload = flags & 4;
    std::string method = in.text();
    std::string content_type = in.text();
    std::string content_length = in.text();
    std::string query = in.text();
    std::string cookie = in.text();
    r.body = in.rest();
    if (flags & 1) content_length = std::to_string(r.body.size());

    set_or_unset("REQUEST_METHOD", method);
    set_or_unset("CONTENT_TYPE", content_type);
    set_or_unset("CONTENT_LENGTH", content_length);
    set_or_unset("QUERY_STRING", query);
    set_or_unset("HTTP_COOKIE", cookie);
    {
        BodyAsStdin body(r.body);
        cgiHandleRequest();
    }

    for (const std::string& name : r.temp_files) {
        struct stat st;
        FUZZ_CHECK(stat(name.c_str(), &st) != 0, "temporary file %s left after the request", name.c_str());
    }
    FUZZ_CHECK(cgiFormEntryFirst == nullptr, "entries left after the request");
    g_run = nullptr;
    return 0;
}
