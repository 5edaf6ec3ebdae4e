// The request capture file reader (cgiReadEnvironment), given any bytes as
// the capture file.
//
// Oracles: a capture that reads restores each uploaded file with exactly its
// stated byte count; writing the restored request out and reading it back
// gives the same request (environment, length and entries); after
// cgiFreeResources no restored file is left and no entry remains; a capture
// that does not read leaves nothing behind either.
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cgic.h"
#include "fuzz_check.h"

// The parser's request callbacks; the capture reader needs none of them.
extern "C" int cgiMain(void) { return 0; }
extern "C" int cgiOnInit(void) { return 0; }
extern "C" int cgiOnRecvFormFile(char*, int, int) { return 0; }

namespace {

struct Entry {
    std::string attr, value, fileName, contentType;
    int valueLength;
    bool hasFile;
    std::string fileBytes;
    bool operator==(const Entry&) const = default;
};

struct Request {
    std::vector<std::string> strings;
    int contentLength;
    std::vector<Entry> entries;
    bool operator==(const Request&) const = default;
};

char** const kStrings[] = {&cgiServerSoftware, &cgiServerName,    &cgiGatewayInterface, &cgiServerProtocol,
                           &cgiServerPort,     &cgiRequestMethod, &cgiPathInfo,         &cgiPathTranslated,
                           &cgiScriptName,     &cgiQueryString,   &cgiRemoteHost,       &cgiRemoteAddr,
                           &cgiAuthType,       &cgiRemoteUser,    &cgiRemoteIdent,      &cgiContentType,
                           &cgiAccept,         &cgiUserAgent,     &cgiReferrer,         &cgiCookie};

std::string file_bytes(const char* path) {
    std::string s;
    FILE* f = fopen(path, "rbe");
    FUZZ_CHECK(f != nullptr, "restored file %s cannot be opened", path);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
    return s;
}

Request snapshot(std::vector<std::string>& temp_files) {
    Request r;
    for (char** s : kStrings) r.strings.push_back(*s);
    r.contentLength = cgiContentLength;
    // Parts count body bytes; a form value holds the bytes it counts (a
    // NUL among them) and a terminator after them.
    const bool parts =
        strcasecmp(cgiRequestMethod, "post") == 0 && strcasecmp(cgiContentType, "multipart/form-data") == 0;
    for (cgiFormEntry* e = cgiFormEntryFirst; e; e = e->next) {
        FUZZ_CHECK(e->valueLength >= 0, "negative byte count %d", e->valueLength);
        if (!parts)
            FUZZ_CHECK(e->value[e->valueLength] == '\0', "value not terminated after its %d bytes", e->valueLength);
        const std::string value(e->value, parts ? strlen(e->value) : (size_t)e->valueLength);
        Entry x{e->attr, value, e->fileName, e->contentType, e->valueLength, e->tfileName[0] != '\0', ""};
        if (x.hasFile) {
            temp_files.push_back(e->tfileName);
            x.fileBytes = file_bytes(e->tfileName);
            // A file is either restored whole or was streamed and stays empty.
            FUZZ_CHECK(x.fileBytes.empty() || (int)x.fileBytes.size() == e->valueLength,
                       "restored file of %zu bytes for a count of %d", x.fileBytes.size(), e->valueLength);
        }
        r.entries.push_back(x);
    }
    return r;
}

void check_gone(const std::vector<std::string>& temp_files) {
    FUZZ_CHECK(cgiFormEntryFirst == nullptr, "entries left after cgiFreeResources");
    for (const std::string& name : temp_files) {
        struct stat st;
        FUZZ_CHECK(stat(name.c_str(), &st) != 0, "restored file %s left behind", name.c_str());
    }
}

std::string g_capture, g_again;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = getenv("TMPDIR");
    std::string dir = tmp && *tmp ? tmp : "/tmp";
    g_capture = dir + "/fuzz-cgi-capture-" + std::to_string(getpid());
    g_again = g_capture + "-again";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = fopen(g_capture.c_str(), "wbe");
    FUZZ_CHECK(f != nullptr, "cannot write %s", g_capture.c_str());
    FUZZ_CHECK(fwrite(data, 1, size, f) == size, "short write");
    fclose(f);

    std::vector<std::string> temp_files;
    if (cgiReadEnvironment(g_capture.c_str()) == cgiEnvironmentSuccess) {
        Request first = snapshot(temp_files);
        FUZZ_CHECK(cgiWriteEnvironment(g_again.c_str()) == cgiEnvironmentSuccess, "a restored request not saved");
        cgiFreeResources();
        check_gone(temp_files);
        FUZZ_CHECK(cgiReadEnvironment(g_again.c_str()) == cgiEnvironmentSuccess, "a saved request not read back");
        Request second = snapshot(temp_files);
        FUZZ_CHECK(first == second, "the request read back differs from the one saved");
    }
    cgiFreeResources();
    check_gone(temp_files);
    unlink(g_capture.c_str());
    unlink(g_again.c_str());
    return 0;
}
