// A CGI program for the web-server tests, with the default hooks: answers
// with the request's fields, one per line.
#include "cgic.h"

#include <stdio.h>

int cgiMain(void) {
    cgiHeaderContentType("text/plain");
    fprintf(cgiOut, "method=%s user=%s length=%d\n", cgiRequestMethod, cgiRemoteUser, cgiContentLength);
    for (cgiFormEntry* e = cgiFormEntryFirst; e; e = e->next)
        fprintf(cgiOut, "%s=%s (%d) [%s] [%s]\n", e->attr, e->value, e->valueLength, e->fileName, e->contentType);
    return 0;
}
