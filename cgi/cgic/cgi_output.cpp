// Response header writers and HTML escapes.
#include "cgi_internal.h"

#include <string.h>
#include <time.h>

namespace {

// Writes CGI response headers and escaped text to cgiOut. The header writers set cgiHeaderSent so
// that cgiHandleRequest does not add an error reply, while the four public escape functions share
// one loop that a flag switches between two sets of characters. Cookies must be written first,
// because the other header writers end with the blank line that closes the header block.
FILE* out(void) { return cgiOut ? cgiOut : stdout; }

// Writes `data`; html: "<", "&" and ">" as entities, else only the double
// quote.
cgiFormResultType escape(const char* data, int len, bool html) {
    FILE* f = out();
    for (int i = 0; i < len; ++i) {
        const char* entity = NULL;
        char c = data[i];
        if (html) {
            if (c == '<')
                entity = "&lt;";
            else if (c == '&')
                entity = "&amp;";
            else if (c == '>')
                entity = "&gt;";
        } else if (c == '"') {
            entity = "&#34;";
        }
        // fputs reports failure as a negative number and putc as EOF. Either one stops the loop,
        // and what was already written stays written.
        if (entity ? fputs(entity, f) < 0 : putc(c, f) == EOF) return cgiFormIO;
    }
    return cgiFormSuccess;
}

}  // namespace

int cgiHeaderSent = 0;

void cgiHeaderContentType(const char* mimeType) {
    cgiHeaderSent = 1;
    fprintf(out(), "Content-type: %s\r\n\r\n", mimeType);
}

void cgiHeaderLocation(const char* redirectUrl) {
    cgiHeaderSent = 1;
    fprintf(out(), "Location: %s\r\n\r\n", redirectUrl);
}

void cgiHeaderStatus(int status, const char* statusMessage) {
    cgiHeaderSent = 1;
    fprintf(out(), "Status: %d %s\r\n\r\n", status, statusMessage);
}

// Ends with a single line break, so the header block stays open and more headers can follow.
void cgiHeaderCookieSetString(const char* name, const char* value, int secondsToLive, const char* path,
                              const char* domain) {
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Zero or a negative secondsToLive gives a date that is not in the future, which makes a
    // browser drop the cookie.
    time_t then = time(NULL) + secondsToLive;
    struct tm gt;
    gmtime_r(&then, &gt);
    fprintf(out(), "Set-Cookie: %s=%s; domain=%s; expires=%s, %02d-%s-%04d %02d:%02d:%02d GMT; path=%s\r\n", name,
            value, domain, days[gt.tm_wday], gt.tm_mday, months[gt.tm_mon], gt.tm_year + 1900, gt.tm_hour, gt.tm_min,
            gt.tm_sec, path);
}

void cgiHeaderCookieSetInteger(const char* name, int value, int secondsToLive, const char* path, const char* domain) {
    // The longest int, "-2147483648", needs 12 bytes with its NUL.
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    cgiHeaderCookieSetString(name, text, secondsToLive, path, domain);
}

// Works by count, so a NUL byte is written like other bytes; cgiHtmlEscape stops at the first one.
cgiFormResultType cgiHtmlEscapeData(const char* data, int len) { return escape(data, len, true); }

cgiFormResultType cgiHtmlEscape(const char* s) { return escape(s, (int)strlen(s), true); }

cgiFormResultType cgiValueEscapeData(const char* data, int len) { return escape(data, len, false); }

cgiFormResultType cgiValueEscape(const char* s) { return escape(s, (int)strlen(s), false); }
