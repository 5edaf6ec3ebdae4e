/*
 * Moves the process into a new IPC namespace, directly if allowed, otherwise together with a new
 * user namespace in which the caller's user and group are mapped to root.
 */
#include "tests/support/ipc_namespace.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zt_test {
namespace {

bool writeText(const char* path, const char* text) {
    FILE* f = fopen(path, "w");
    if (!f) return false;
    bool ok = fputs(text, f) >= 0;
    return fclose(f) == 0 && ok;
}

}  // namespace

int enterPrivateIpcNamespace() {
    if (unshare(CLONE_NEWIPC) == 0) return 0;
    int first = errno;
    // Read beforehand, because inside a still unmapped user namespace these calls return the
    // overflow ids.
    unsigned uid = getuid();
    unsigned gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWIPC) != 0) {
        fprintf(stderr, "unshare(CLONE_NEWIPC): %s; with a user namespace: %s\n", strerror(first), strerror(errno));
        return -1;
    }
    char map[64];
    snprintf(map, sizeof map, "0 %u 1\n", uid);
    bool ok = writeText("/proc/self/uid_map", map);
    // Without privileges the kernel accepts a gid_map only after setgroups is denied.
    ok = writeText("/proc/self/setgroups", "deny\n") && ok;
    snprintf(map, sizeof map, "0 %u 1\n", gid);
    ok = writeText("/proc/self/gid_map", map) && ok;
    if (!ok) fprintf(stderr, "user namespace maps not written; continuing unmapped\n");
    return 0;
}

}  // namespace zt_test
