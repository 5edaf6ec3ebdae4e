// The request flow: environment, first look by the program, form parsing,
// the program's cgiMain, clean-up.
#include "cgi_internal.h"

#include <ctype.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

namespace {

// Takes one CGI request from the environment to an exit status. cgiHandleRequest points the
// request globals at the environment, checks a POST, lets cgiOnInit look at it, then fills the
// entry list and calls cgiMain. A GET query and an urlencoded body go through the same
// cgiParseUrlencoded, while a multipart body goes to cgiParseMultipart. The POST checks must stay
// ahead of the reading, since they bound the sizes that the readers rely on. Once cgiOnInit has
// run, each way out passes through cgiFreeResources.
char g_empty[1] = "";
char g_boundary[cgiContentTypeMax];

// The result is the environment's own storage or the shared one-byte g_empty. Callers must not
// free it, and a byte written into g_empty would show in other unset variables as well.
char* env_or_empty(const char* name) {
    char* v = getenv(name);
    return v ? v : g_empty;
}

// CONTENT_LENGTH must be a plain decimal count that fits an int; anything
// else (a sign, letters, overflow) is refused. Absent or blank means 0.
bool parse_content_length(const char* s, int* out) {
    while (*s == ' ' || *s == '\t') ++s;
    long long v = 0;
    bool any = false;
    for (; *s >= '0' && *s <= '9'; ++s) {
        v = v * 10 + (*s - '0');
        // Tested after each digit, so v is at most INT_MAX before the next multiply and long long
        // cannot overflow. 2147483647 passes, 2147483648 is refused.
        if (v > INT_MAX) return false;
        any = true;
    }
    while (*s == ' ' || *s == '\t') ++s;
    // Text left over refuses the whole value, as in "12 34" or "-5". *out is then not written and
    // keeps what the caller put there.
    if (*s) return false;
    *out = any ? (int)v : 0;
    return true;
}

// Splits CONTENT_TYPE into the type (cgiContentTypeData, cut at the first
// ";") and the "boundary=" parameter.
void read_content_type(void) {
    const char* ct = env_or_empty("CONTENT_TYPE");
    // A longer header is cut to 1023 characters. strncpy adds no NUL in that case, so the next
    // line must.
    strncpy(cgiContentTypeData, ct, sizeof cgiContentTypeData - 1);
    cgiContentTypeData[sizeof cgiContentTypeData - 1] = '\0';
    cgiContentType = cgiContentTypeData;
    g_boundary[0] = '\0';
    cgiMultipartBoundary = g_boundary;

    // Cutting at the ";" overwrites just that byte, so the parameters stay readable behind it in
    // the same buffer: "multipart/form-data; boundary=xyz" leaves the type in front and p at "
    // boundary=xyz".
    char* semi = strchr(cgiContentTypeData, ';');
    if (!semi) return;
    *semi = '\0';
    const char* p = semi + 1;
    while (*p) {
        while (isspace((unsigned char)*p)) ++p;
        if (strncasecmp(p, "boundary=", 9) == 0) {
            p += 9;
            // A quoted boundary is legal; the quotes are not part of it.
            bool quoted = *p == '"';
            if (quoted) ++p;
            size_t n = 0;
            while (p[n] && (quoted ? p[n] != '"' : !isspace((unsigned char)p[n]) && p[n] != ';')) ++n;
            // n always fits: p points into cgiContentTypeData, which is as large as g_boundary and
            // ends in a NUL. The legal length is left to check_post.
            memcpy(g_boundary, p, n);
            g_boundary[n] = '\0';
            return;
        }
        // Another parameter, such as "charset=utf-8", is skipped up to its ";".
        const char* next = strchr(p, ';');
        if (!next) return;
        p = next + 1;
    }
}

// Tells a refused length from an absent one, since cgiContentLength is 0 for both. Only a POST is
// turned away for it.
bool g_length_valid = true;

void read_environment(void) {
    cgiServerSoftware = env_or_empty("SERVER_SOFTWARE");
    cgiServerName = env_or_empty("SERVER_NAME");
    cgiGatewayInterface = env_or_empty("GATEWAY_INTERFACE");
    cgiServerProtocol = env_or_empty("SERVER_PROTOCOL");
    cgiServerPort = env_or_empty("SERVER_PORT");
    cgiRequestMethod = env_or_empty("REQUEST_METHOD");
    cgiPathInfo = env_or_empty("PATH_INFO");
    cgiPathTranslated = env_or_empty("PATH_TRANSLATED");
    cgiScriptName = env_or_empty("SCRIPT_NAME");
    cgiQueryString = env_or_empty("QUERY_STRING");
    cgiRemoteHost = env_or_empty("REMOTE_HOST");
    cgiRemoteAddr = env_or_empty("REMOTE_ADDR");
    cgiAuthType = env_or_empty("AUTH_TYPE");
    cgiRemoteUser = env_or_empty("REMOTE_USER");
    cgiRemoteIdent = env_or_empty("REMOTE_IDENT");
    read_content_type();
    cgiAccept = env_or_empty("HTTP_ACCEPT");
    cgiUserAgent = env_or_empty("HTTP_USER_AGENT");
    cgiReferrer = env_or_empty("HTTP_REFERER");
    cgiCookie = env_or_empty("HTTP_COOKIE");
    // Must be reset here, because a refused length leaves the variable untouched.
    cgiContentLength = 0;
    g_length_valid = parse_content_length(env_or_empty("CONTENT_LENGTH"), &cgiContentLength);
}

// Answers a request that is refused before the program sees it.
int refuse(int status, const char* reason, const char* text) {
    cgiTrace("Request refused: %s\n", text);
    cgiHeaderSent = 1;
    fprintf(cgiOut, "Status: %d %s\r\nContent-type: text/plain\r\n\r\n%s\n", status, reason, text);
    fflush(cgiOut);
    // Negative means the answer is already written; check_post hands it on and cgiHandleRequest
    // stops.
    return -1;
}

bool is_urlencoded(void) { return strcasecmp(cgiContentType, "application/x-www-form-urlencoded") == 0; }

bool is_multipart(void) { return strcasecmp(cgiContentType, "multipart/form-data") == 0; }

// Checks a POST before anything is read from it or handed to the program:
// its length must be sound, an urlencoded body small enough to hold, and a
// multipart body must name a boundary of legal length (the parser's
// put-back ring is sized for that).
int check_post(void) {
    if (!g_length_valid) return refuse(400, "Bad Request", "Invalid request length.");
    // Urlencoded bodies are held whole in memory by post_form_input, so this limit also bounds its
    // malloc.
    if (is_urlencoded() && cgiContentLength > cgiUrlencodedMax)
        return refuse(413, "Request Entity Too Large", "Form data too large.");
    if (is_multipart()) {
        size_t n = strlen(cgiMultipartBoundary);
        if (n == 0 || n > cgiBoundaryMax) return refuse(400, "Bad Request", "Invalid multipart boundary.");
    }
    return 0;
}

cgiParseResultType post_form_input(void) {
    // An empty body is a valid form without entries.
    if (cgiContentLength <= 0) return cgiParseSuccess;
    char* data = (char*)malloc((size_t)cgiContentLength + 1);
    if (!data) return cgiParseMemory;
    size_t got = 0;
    while (got < (size_t)cgiContentLength) {
        // fread may deliver less than asked, so the loop goes on until the count is met. Zero
        // means end of input or an error; the result is then cgiParseIO and the partial body is
        // not parsed.
        size_t n = fread(data + got, 1, (size_t)cgiContentLength - got, cgiIn);
        if (n == 0) break;
        got += n;
    }
    cgiParseResultType r = cgiParseIO;
    if (got == (size_t)cgiContentLength) r = cgiParseUrlencoded(data, cgiContentLength);
    free(data);
    return r;
}

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// The method counts too: a GET that carries a multipart content type still gets its entries from
// the query string.
bool cgiEntriesAreParts(void) { return strcasecmp(cgiRequestMethod, "post") == 0 && is_multipart(); }

// These start at g_empty so that code running before read_environment finds "" and not NULL.
char* cgiServerSoftware = g_empty;
char* cgiServerName = g_empty;
char* cgiGatewayInterface = g_empty;
char* cgiServerProtocol = g_empty;
char* cgiServerPort = g_empty;
char* cgiRequestMethod = g_empty;
char* cgiPathInfo = g_empty;
char* cgiPathTranslated = g_empty;
char* cgiScriptName = g_empty;
char* cgiQueryString = g_empty;
char* cgiRemoteHost = g_empty;
char* cgiRemoteAddr = g_empty;
char* cgiAuthType = g_empty;
char* cgiRemoteUser = g_empty;
char* cgiRemoteIdent = g_empty;
char* cgiContentType = g_empty;
char cgiContentTypeData[cgiContentTypeMax];
char* cgiMultipartBoundary = g_empty;
char* cgiAccept = g_empty;
char* cgiUserAgent = g_empty;
char* cgiReferrer = g_empty;
char* cgiCookie = g_empty;
int cgiContentLength = 0;
int cgiFormFileLength = 0;
FILE* cgiIn = NULL;
FILE* cgiOut = NULL;
int cgiRestored = 0;

// Decoding never lengthens the text, so len + 1 bytes are enough. A "%" without two hex digits
// inside len is copied as it stands, so "a%4" stays "a%4". The caller frees the result, which is
// NULL when memory runs out.
char* cgiUrlDecode(const char* s, size_t len, int* decodedLength) {
    char* out = (char*)malloc(len + 1);
    if (!out) return NULL;
    size_t o = 0;
    for (size_t i = 0; i < len; ++i) {
        unsigned char c = (unsigned char)s[i];
        if (c == '+') {
            out[o++] = ' ';
        } else if (c == '%' && i + 2 < len && hex_value((unsigned char)s[i + 1]) >= 0 &&
                   hex_value((unsigned char)s[i + 2]) >= 0) {
            // "%41" gives 4 * 16 + 1 = 65, the letter "A"; the loop then skips both digits.
            out[o++] = (char)(hex_value((unsigned char)s[i + 1]) * 16 + hex_value((unsigned char)s[i + 2]));
            i += 2;
        } else {
            out[o++] = (char)c;
        }
    }
    out[o] = '\0';
    if (decodedLength) *decodedLength = (int)o;
    return out;
}

// Splits before decoding, so an encoded "%26" or "%3D" cannot act as a separator. For "a=1&b=2",
// name_end is 1 and value_end is 3, the value is 3 - 1 - 1 = 1 byte long, and the next round
// starts at 4.
cgiParseResultType cgiParseUrlencoded(const char* data, int length) {
    int pos = 0;
    while (pos < length) {
        const char* eq = (const char*)memchr(data + pos, '=', (size_t)(length - pos));
        if (!eq) break;  // a trailing name without "=" is ignored
        int name_end = (int)(eq - data);
        const char* amp = (const char*)memchr(eq + 1, '&', (size_t)(length - name_end - 1));
        int value_end = amp ? (int)(amp - data) : length;

        char* name = cgiUrlDecode(data + pos, (size_t)(name_end - pos), NULL);
        int value_length = 0;
        char* value = cgiUrlDecode(eq + 1, (size_t)(value_end - name_end - 1), &value_length);
        cgiFormEntry* e = NULL;
        // The decoded length counts every byte, also a "%00" that ends the
        // value as a C string, so that a reader can tell the two apart; the
        // entry keeps all of them, so that the count never leads a reader
        // past the value.
        if (name && value) e = cgiEntryNew(name, value, value_length, value_length, "", "", "");
        free(name);
        free(value);
        // Entries appended before the failure stay in the list; cgiHandleRequest frees them.
        if (!e) return cgiParseMemory;
        cgiEntryAppend(e);
        if (!amp) break;
        pos = value_end + 1;
    }
    return cgiParseSuccess;
}

int cgiHandleRequest(void) {
    // Drops entries left by an earlier call, so that they cannot mix with this request's.
    cgiFreeResources();
    cgiHeaderSent = 0;
    cgiRestored = 0;
    // The streams must be set before check_post, because refuse writes to cgiOut without a
    // fallback.
    cgiIn = stdin;
    cgiOut = stdout;
    read_environment();
    cgiTrace("cgiContentLength: %d\n", cgiContentLength);
    cgiTrace("%s\n", cgiRequestMethod);
    cgiTrace("%s\n", cgiContentType);

    bool post = strcasecmp(cgiRequestMethod, "post") == 0;
    if (post && check_post() < 0) return -1;

    // Runs after the POST checks but before the body is read, so the hook sees the environment and
    // no parsed form fields. A negative result counts as a normal end, with status 0.
    if (cgiOnInit() < 0) {
        cgiFreeResources();
        return 0;
    }

    if (post) {
        cgiTrace("POST recognized\n");
        if (is_urlencoded()) {
            cgiTrace("Calling PostFormInput\n");
            if (post_form_input() != cgiParseSuccess) {
                cgiTrace("PostFormInput failed\n");
                // cgiOnInit may have sent a header already; a second one would end up in the
                // response body.
                if (!cgiHeaderSent) refuse(400, "Bad Request", "The request body is incomplete.");
                cgiFreeResources();
                return -1;
            }
            cgiTrace("PostFormInput succeeded\n");
        } else if (is_multipart()) {
            cgiTrace("Calling PostMultipartInput\n");
            if (cgiParseMultipart() != cgiParseSuccess) {
                cgiTrace("PostMultipartInput failed\n");
                // Here cgiOnRecvFormFile, called during the parse, may have answered as well.
                if (!cgiHeaderSent) refuse(400, "Bad Request", "The request body is incomplete or malformed.");
                cgiFreeResources();
                return -1;
            }
            cgiTrace("PostMultipartInput succeeded\n");
        }
    } else if (strcasecmp(cgiRequestMethod, "get") == 0) {
        // For a GET this replaces whatever CONTENT_LENGTH said, even a refused value.
        cgiContentLength = (int)strlen(cgiQueryString);
        if (cgiParseUrlencoded(cgiQueryString, cgiContentLength) != cgiParseSuccess) {
            cgiTrace("GetFormInput failed\n");
            cgiFreeResources();
            return -1;
        }
        cgiTrace("GetFormInput succeeded\n");
    }

    // Other methods, and a POST of another content type, also get here, with no body read or
    // parsed by this function.
    int result = cgiMain();
    cgiFreeResources();
    return result;
}
