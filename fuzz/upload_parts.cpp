// The firmware upload's part handling: the upload page's part filter
// (part_filter_install in front of the request body) under the CGI request
// parser, on any multipart body, as the upload page's hook uses them.
//
// Input: a byte of flags (bit 0: CONTENT_LENGTH is the body's length, else
// the next text), the boundary, the CONTENT_LENGTH text, then the body.
//
// Oracles: the filter passes the body through unchanged (the parser sees
// the same parts, byte for byte, as without it); the page's reckoning of
// where a part body starts (CONTENT_LENGTH - cgiFormFileLength) is a place
// inside the body, a new one for every part.
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cgi/pages/lodex/part_filter.h"
#include "cgic.h"
#include "fuzz_check.h"

namespace {

struct Part {
    int start;
    bool filter_says_file;
    std::string bytes;
};

bool g_filtered;
std::vector<Part>* g_parts;
std::vector<std::pair<std::string, bool>>* g_entries;  // bytes count, file name
int g_body_size;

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

}  // namespace

extern "C" int cgiOnInit(void) {
    if (g_filtered)
        FUZZ_CHECK(part_filter_install(&cgiIn, cgiMultipartBoundary, cgiContentLength) == 0,
                   "the filter refused a boundary the parser took");
    return 0;
}

extern "C" int cgiOnRecvFormFile(char* buffer, int len, int) {
    const int start = cgiContentLength - cgiFormFileLength;
    FUZZ_CHECK(start >= 0 && start <= g_body_size, "part start %d outside a body of %d", start, g_body_size);
    if (g_parts->empty() || g_parts->back().start != start) {
        FUZZ_CHECK(g_parts->empty() || g_parts->back().start < start, "part start %d again", start);
        g_parts->push_back({start, g_filtered && part_filter_is_file(start), ""});
    }
    g_parts->back().bytes.append(buffer, (size_t)len);
    return 0;
}

extern "C" int cgiMain(void) {
    for (cgiFormEntry* e = cgiFormEntryFirst; e; e = e->next)
        if (e->valueLength > 0) g_entries->push_back({std::to_string(e->valueLength), e->fileName[0] != '\0'});
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0 || dup2(null, 1) != 1) abort();
    close(null);
    return 0;
}

namespace {

int run(bool filtered, const std::string& body, std::vector<Part>& parts,
        std::vector<std::pair<std::string, bool>>& entries) {
    g_filtered = filtered;
    g_parts = &parts;
    g_entries = &entries;
    BodyAsStdin in(body);
    const int r = cgiHandleRequest();
    // The page leaves the filter's stream to the end of the process; here
    // every request gets a new one.
    if (filtered && cgiIn != stdin) fclose(cgiIn);
    cgiIn = stdin;
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    fuzz::Input in(data, size);
    const uint8_t flags = in.byte();
    const std::string boundary = in.text();
    std::string length = in.text();
    const std::string body = in.rest();
    if (flags & 1) length = std::to_string(body.size());
    g_body_size = (int)body.size();
    if (boundary.empty() || boundary.size() > cgiBoundaryMax) return 0;

    setenv("REQUEST_METHOD", "POST", 1);
    setenv("CONTENT_TYPE", ("multipart/form-data; boundary=" + boundary).c_str(), 1);
    setenv("CONTENT_LENGTH", length.c_str(), 1);

    std::vector<Part> plain, filtered;
    std::vector<std::pair<std::string, bool>> plain_entries, filtered_entries;
    const int r1 = run(false, body, plain, plain_entries);
    const int r2 = run(true, body, filtered, filtered_entries);
    FUZZ_CHECK(r1 == r2, "the filter changed the request's result (%d, %d)", r1, r2);
    FUZZ_CHECK(plain.size() == filtered.size(), "the filter changed the parts (%zu, %zu)", plain.size(),
               filtered.size());
    for (size_t i = 0; i < plain.size(); ++i)
        FUZZ_CHECK(plain[i].bytes == filtered[i].bytes && plain[i].start == filtered[i].start,
                   "the filter changed part %zu", i);
    // Whether the filter calls the same parts files as the parser is not
    // checked here: on malformed part headers the two read them differently
    // (see fuzz/README.md).
    return 0;
}
