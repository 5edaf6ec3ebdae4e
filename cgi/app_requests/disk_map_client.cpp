/*
 * These calls ask the recording application for a disk map through one of eight shared slots.
 * da_getmap finds the caller's slot by connection id, or takes a new id and claims a free slot,
 * posts the slot number on the queue and polls until both operation flags are set. The finished
 * slot is then copied to the caller, whose copy carries the id into the next call. Each helper
 * takes and releases semaphore 0 itself, so none of them may be called with the lock held.
 */
#include "app_requests/search_client.h"

#include "cfg/shm.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

void sleep_ms(int ms) {
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

bool slot_ok(int slot, const char* func) {
    if (slot >= 0 && slot < DA_SLOT_COUNT) return true;
    fprintf(stderr, "disk_map_client.cpp: %s: Assertion `da_slot >= 0 && da_slot < 8' failed.\n", func);
    return false;
}

}  // namespace

// 0 is returned only when the segment is missing or the lock fails, and da_occupy_empty_slot
// refuses that id, so such a failure ends in -1 from da_getmap.
uint32_t da_incr_conn_id(da_list* shm, int sem) {
    if (!shm || down(sem, 0) != 0) return 0;
    uint32_t id = shm->conn_counter == 0xffffffffu ? 1 : shm->conn_counter + 1;
    shm->conn_counter = id;
    up(sem, 0);
    return id;
}

int da_find_slot(da_list* p_da_list, uint32_t conn_id, int semid) {
    if (!p_da_list || conn_id == 0 || down(semid, 0) != 0) return -1;
    int found = -1;
    for (int n = 0; n < DA_SLOT_COUNT && found < 0; ++n)
        if (p_da_list->slots[n].conn_id == conn_id) found = n;
    up(semid, 0);
    return found;
}

int da_occupy_empty_slot(da_list* p_da_list, int semid, uint32_t conn_id) {
    if (!p_da_list || conn_id == 0 || down(semid, 0) != 0) return -1;
    int found = -1;
    // Search and claim share one lock, so two pages cannot both take the same free slot.
    for (int n = 0; n < DA_SLOT_COUNT && found < 0; ++n) {
        if (p_da_list->slots[n].conn_id == 0) {
            p_da_list->slots[n].conn_id = conn_id;
            found = n;
        }
    }
    up(semid, 0);
    return found;
}

int da_op_done(da_list* p_da_list, int da_slot, int semid) {
    if (!slot_ok(da_slot, "da_op_done") || !p_da_list || down(semid, 0) != 0) return -1;
    da_shm* s = &p_da_list->slots[da_slot];
    int done = s->da_op_started == 1 && s->da_op_done == 1;
    if (done) {
        // Clearing makes the answer good for one taking; otherwise the next request through this
        // slot would find the old flags and return at once.
        s->da_op_started = 0;
        s->da_op_done = 0;
    }
    up(semid, 0);
    return done;
}

int rw_da_map(int r0w1, da_list* p_da_list, int semid, da_shm* p_local_damap, int da_slot) {
    if (!slot_ok(da_slot, "rw_da_map") || !p_da_list || !p_local_damap || down(semid, 0) != 0) return -1;
    if (r0w1)
        memcpy(&p_da_list->slots[da_slot], p_local_damap, sizeof(da_shm));
    else
        memcpy(p_local_damap, &p_da_list->slots[da_slot], sizeof(da_shm));
    return up(semid, 0);
}

int da_getmap(da_list* p_dashm, int semid, int msgid, da_shm* p_local_dashm, int op, int zoom) {
    if (!p_dashm || !p_local_dashm) return -1;
    uint32_t id = p_local_dashm->conn_id;
    int slot = id ? da_find_slot(p_dashm, id, semid) : -1;
    if (slot >= 0) {
        if (down(semid, 0) != 0) return -1;
        da_shm* s = &p_dashm->slots[slot];
        s->conn_id = id;
        // Only the zoom target goes into the slot; the map already there stays for the application
        // to work from.
        if (zoom != 0) s->da_map.target_pos = p_local_dashm->da_map.target_pos;
        if (s->da_map.level > 9) s->da_map.level = 9;
        up(semid, 0);
    } else {
        id = da_incr_conn_id(p_dashm, semid);
        slot = da_occupy_empty_slot(p_dashm, semid, id);
        if (slot < 0) return -1;
    }
    // A non-zero op wins over zoom. With MSG_DA_MAP at 0x300, op 2 posts 0x302 and zoom 1 without
    // op posts 0x300 + 2 + 1 = 0x303.
    long type = op != 0 ? MSG_DA_MAP + op : zoom != 0 ? MSG_DA_MAP + 2 + zoom : MSG_DA_MAP;
    if (put_msg_text(msgid, type, static_cast<unsigned char>(slot)) != 0) return -1;
    // The application is outside this system: its answer is waited for a
    // bounded time, never for ever.
    for (int waited = 0; da_op_done(p_dashm, slot, semid) != 1; waited += DA_POLL_MS) {
        // Only the sleeps are counted: 30000 / 200 gives 150 of them, with a last look at the
        // flags before giving up. A failed lock in da_op_done counts as not done yet.
        if (waited >= DA_WAIT_MS) {
            // Without the id in the caller's copy, a later try would claim a second slot instead
            // of finding this one.
            p_local_dashm->conn_id = id;
            return -2;
        }
        sleep_ms(DA_POLL_MS);
    }
    return rw_da_map(0, p_dashm, semid, p_local_dashm, slot) == 0 ? slot : -1;
}
