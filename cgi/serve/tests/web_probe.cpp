// A CGI program for the web interface's test: prints the user that the web
// server authenticated, then runs the privilege check for administrators
// against the configuration segment.
#include "cfg/shm.h"
#include "common/privilege.h"

#include <cstdio>
#include <cstdlib>

int main() {
    const char* user = getenv("REMOTE_USER");
    printf("Content-type: text/plain\r\n\r\n");
    printf("REMOTE_USER=%s\n", user ? user : "");
    request_header_sent = 1;
    cfg_shm* shm = static_cast<cfg_shm*>(get_shm_ptr(CFG_IPC_KEY));
    int sem = get_sem(CFG_IPC_KEY);
    if (!shm || sem < 0) {
        printf("no configuration segment\n");
        return 0;
    }
    if (checkPrivilige(shm, sem, user ? user : "", ACCESS_LEVEL_ADMIN) == 0) printf("admitted\n");
    detach_shm(shm);
    return 0;
}
