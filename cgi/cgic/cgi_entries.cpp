// The entry list and the temporary upload files.
#include "cgi_internal.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// Keeps the request's form entries in a singly linked list and tracks the temporary upload files
// in a separate table of 64 slots. An entry is built by cgiEntryNew and handed to cgiEntryAppend;
// from then on the list owns it until cgiFreeResources. Entries refer to their file by name, so
// removing one goes through cgiTempRemove, which looks the name up in the table. Whatever is still
// marked there is unlinked at normal exit or from a signal handler.
cgiFormEntry* cgiFormEntryFirst = NULL;

namespace {

cgiFormEntry* g_entry_last = NULL;

// Names of the temporary files still on disk. A fixed table rather than the
// entry list, so that the signal handler can walk it without allocating or
// following pointers that the interrupted code may be changing.
enum { kTempFilesMax = 64 };
char g_temp_names[kTempFilesMax][cgiTempNameMax];
// A set flag means that the name in the same slot is complete and its file may exist. The type is
// one that a signal handler may read and write.
volatile sig_atomic_t g_temp_used[kTempFilesMax];
bool g_cleanup_installed = false;

const int kFatalSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ};
struct sigaction g_old_actions[sizeof kFatalSignals / sizeof kFatalSignals[0]];

void remove_all_temp_files(void) {
    for (int i = 0; i < kTempFilesMax; ++i) {
        if (g_temp_used[i]) {
            // The flag is cleared only after the unlink: the other way round, a signal arriving in
            // between would leave the file behind.
            unlink(g_temp_names[i]);
            g_temp_used[i] = 0;
        }
    }
}

// A request killed by the web server (time-out, client gone) must not leave
// its upload files in /tmp: remove them, then die of the same signal.
void on_fatal_signal(int sig) {
    remove_all_temp_files();
    for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i) {
        if (kFatalSignals[i] == sig) sigaction(sig, &g_old_actions[i], NULL);
    }
    // The signal is blocked while its handler runs, so this one stays pending and kills the
    // process on return, with the default action back in place.
    raise(sig);
}

void install_cleanup(void) {
    if (g_cleanup_installed) return;
    g_cleanup_installed = true;
    atexit(remove_all_temp_files);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i) {
        struct sigaction old;
        if (sigaction(kFatalSignals[i], NULL, &old) != 0) continue;
        // Saved before the handler goes in, since on_fatal_signal may need it at once.
        g_old_actions[i] = old;
        // A signal the program ignores or handles itself stays its own.
        if (old.sa_handler == SIG_DFL) sigaction(kFatalSignals[i], &sa, NULL);
    }
}

}  // namespace

char* cgiStrDupLen(const char* s, size_t len) {
    char* p = (char*)malloc(len + 1);
    if (!p) return NULL;
    if (len) memcpy(p, s, len);
    p[len] = '\0';
    return p;
}

char* cgiStrDup(const char* s) { return cgiStrDupLen(s, strlen(s)); }

void cgiEntryFree(cgiFormEntry* e) {
    if (!e) return;
    free(e->attr);
    free(e->value);
    free(e->fileName);
    free(e->contentType);
    free(e->tfileName);
    free(e);
}

cgiFormEntry* cgiEntryNew(const char* attr, const char* value, int valueBytes, int valueLength, const char* fileName,
                          const char* contentType, const char* tfileName) {
    // Zeroed memory lets cgiEntryFree clean up when one of the copies below fails, as free accepts
    // NULL.
    cgiFormEntry* e = (cgiFormEntry*)calloc(1, sizeof *e);
    if (!e) return NULL;
    e->attr = cgiStrDup(attr);
    e->value = cgiStrDupLen(value, valueBytes > 0 ? (size_t)valueBytes : 0);
    e->valueLength = valueLength;
    e->fileName = cgiStrDup(fileName);
    e->contentType = cgiStrDup(contentType);
    e->tfileName = cgiStrDup(tfileName);
    if (!e->attr || !e->value || !e->fileName || !e->contentType || !e->tfileName) {
        cgiEntryFree(e);
        return NULL;
    }
    return e;
}

void cgiEntryAppend(cgiFormEntry* e) {
    e->next = NULL;
    if (g_entry_last)
        g_entry_last->next = e;
    else
        cgiFormEntryFirst = e;
    g_entry_last = e;
}

cgiFormEntry* cgiEntryFind(const char* name) {
    for (cgiFormEntry* e = cgiFormEntryFirst; e; e = e->next) {
        if (strcmp(e->attr, name) == 0) return e;
    }
    return NULL;
}

int cgiTempCreate(char* name) {
    int slot = -1;
    for (int i = 0; i < kTempFilesMax; ++i) {
        if (!g_temp_used[i]) {
            slot = i;
            break;
        }
    }
    if (slot < 0) {
        cgiTrace("Too many upload files\n");
        return -1;
    }
    install_cleanup();
    char* path = g_temp_names[slot];
    strcpy(path, "/tmp/cgiupXXXXXX");
    int fd = mkostemp(path, O_CLOEXEC);
    if (fd < 0) return -1;
    // Marked only now that mkostemp has filled in the final name, so a failed attempt leaves the
    // slot free.
    g_temp_used[slot] = 1;
    if (fchmod(fd, 0600) != 0) {
        close(fd);
        cgiTempRemove(path);
        return -1;
    }
    strcpy(name, path);
    return fd;
}

void cgiTempRemove(const char* name) {
    if (!name || !*name) return;
    for (int i = 0; i < kTempFilesMax; ++i) {
        if (g_temp_used[i] && strcmp(g_temp_names[i], name) == 0) {
            unlink(g_temp_names[i]);
            g_temp_used[i] = 0;
            return;
        }
    }
}

void cgiFreeResources(void) {
    cgiFormEntry* e = cgiFormEntryFirst;
    while (e) {
        cgiFormEntry* next = e->next;
        // Must come before cgiEntryFree, which releases the name.
        cgiTempRemove(e->tfileName);
        cgiEntryFree(e);
        e = next;
    }
    cgiFormEntryFirst = NULL;
    g_entry_last = NULL;
    if (cgiRestored) cgiFreeRestored();
}
