// A CGI program for the web-server tests with hooks of its own, as the
// firmware upload page has: every upload piece is appended to
// "received.bin" in the working directory and its length and end mark to
// "pieces.txt"; the answer lists the entries.
#include "cgic.h"

#include <stdio.h>

namespace {
FILE* g_received;
FILE* g_pieces;
}  // namespace

int cgiOnInit(void) {
    g_received = fopen("received.bin", "wb");
    g_pieces = fopen("pieces.txt", "w");
    return g_received && g_pieces ? 1 : -1;
}

int cgiOnRecvFormFile(char* pbuffer, int len, int end) {
    if (fwrite(pbuffer, 1, (size_t)len, g_received) != (size_t)len) return -1;
    fprintf(g_pieces, "%d %d\n", len, end);
    return 0;
}

int cgiMain(void) {
    fclose(g_received);
    fclose(g_pieces);
    cgiHeaderContentType("text/plain");
    for (cgiFormEntry* e = cgiFormEntryFirst; e; e = e->next) {
        int size = -1;
        cgiFormFileSize(e->attr, &size);
        fprintf(cgiOut, "%s (%d) [%s] [%s] size=%d\n", e->attr, e->valueLength, e->fileName, e->contentType, size);
    }
    return 0;
}
