// The firmware upload's part handling: the part information that the CGI
// request parser gives the upload hook (cgiFormPartNumber,
// cgiFormPartFileName), on any multipart body, as the upload page uses it.
//
// Input: a byte of flags (bit 0: CONTENT_LENGTH is the body's length, else
// the next text), the boundary, the CONTENT_LENGTH text, then the body.
//
// Oracles: the page's reckoning of where a part body starts (CONTENT_LENGTH
// - cgiFormFileLength) is a place inside the body, a new one for every part;
// every new part has the next number; after a successful parse the parts
// the hook saw are the form entries with bytes, in order, of the same size
// and with the same file name.
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cgic.h"
#include "fuzz_check.h"

namespace {

struct Part {
    int start;
    int number;
    std::string file_name;
    std::string bytes;
};

std::vector<Part>* g_parts;
std::vector<std::pair<std::string, std::string>>* g_entries;  // bytes count, file name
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

extern "C" int cgiOnInit(void) { return 0; }

extern "C" int cgiOnRecvFormFile(char* buffer, int len, int) {
    const int start = cgiContentLength - cgiFormFileLength;
    FUZZ_CHECK(start >= 0 && start <= g_body_size, "part start %d outside a body of %d", start, g_body_size);
    if (g_parts->empty() || g_parts->back().start != start) {
        FUZZ_CHECK(g_parts->empty() || g_parts->back().start < start, "part start %d again", start);
        FUZZ_CHECK(g_parts->empty() || g_parts->back().number < cgiFormPartNumber, "part number %d again",
                   cgiFormPartNumber);
        g_parts->push_back({start, cgiFormPartNumber, cgiFormPartFileName, ""});
    }
    FUZZ_CHECK(g_parts->back().number == cgiFormPartNumber, "part number changed within a part");
    g_parts->back().bytes.append(buffer, (size_t)len);
    return 0;
}

extern "C" int cgiMain(void) {
    for (cgiFormEntry* e = cgiFormEntryFirst; e; e = e->next)
        if (e->valueLength > 0) g_entries->push_back({std::to_string(e->valueLength), e->fileName});
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0 || dup2(null, 1) != 1) abort();
    close(null);
    return 0;
}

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

    std::vector<Part> parts;
    std::vector<std::pair<std::string, std::string>> entries;
    g_parts = &parts;
    g_entries = &entries;
    int r;
    {
        BodyAsStdin stream(body);
        r = cgiHandleRequest();
        cgiIn = stdin;
    }
    if (r != 0) return 0;  // no entries after a failed parse
    FUZZ_CHECK(parts.size() == entries.size(), "the hook saw %zu parts, the entries are %zu", parts.size(),
               entries.size());
    for (size_t i = 0; i < parts.size(); ++i) {
        FUZZ_CHECK(std::to_string(parts[i].bytes.size()) == entries[i].first, "part %zu: size differs", i);
        FUZZ_CHECK(parts[i].file_name == entries[i].second, "part %zu: the file name differs", i);
    }
    return 0;
}
