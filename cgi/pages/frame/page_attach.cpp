/*
 * Opens the message queue, segment and semaphore set under one key, then attaches the segment,
 * stopping at the first step that fails. Ids from earlier steps stay in the globals; page_lock and
 * page_unlock later work on semid.
 */
#include "frame/page_attach.h"

#include "cfg/shm.h"

#include <cstdio>

int msgid = -1;
int shmid = -1;
int semid = -1;

namespace {

void fail(const char* unit, const char* what) {
    char line[160];
    // Cut at 159 characters; perror then appends the errno text.
    snprintf(line, sizeof line, "%s ---- %s", unit, what);
    perror(line);
}

}  // namespace

cfg_shm* page_attach(const page_attach_spec* spec) {
    msgid = spec->create_queue ? create_msg(CFG_IPC_KEY) : get_msg_id(CFG_IPC_KEY);
    if (msgid < 0) {
        fail(spec->unit, "Create message queue failed.");
        return nullptr;
    }
    shmid = get_shm_id(CFG_IPC_KEY);
    if (shmid < 0) {
        fail(spec->unit, "Create shm failed.");
        return nullptr;
    }
    semid = get_sem(CFG_IPC_KEY);
    if (semid < 0) {
        fail(spec->unit, "Create semaphore failed.");
        return nullptr;
    }
    void* p = spec->by_id ? get_shm_ptr_by_id(shmid) : get_shm_ptr(CFG_IPC_KEY);
    if (!p) {
        fail(spec->ptr_unit, "failed to get shm pointer.");
        return nullptr;
    }
    return static_cast<cfg_shm*>(p);
}
