/*
 * A page's search lives in one of sixteen shared slots, and sch_update drives it. It looks the
 * slot up by the caller's connection id, then either reads it back, keeps it because the filters
 * are unchanged, or cancels it and starts a new search in a free slot. The other functions are its
 * steps; those that touch the segment lock for themselves, except sch_compare_filter, which takes
 * no lock. The id in web_user is what ties one call to the next.
 */
#include "app_requests/search_client.h"

#include "cfg/shm.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

uint32_t now_s() { return static_cast<uint32_t>(time(nullptr)); }

// 0 marks a free slot and a new caller, so the count goes from 0xffffffff to 1.
uint32_t next_id(uint32_t id) { return id == 0xffffffffu ? 1 : id + 1; }

}  // namespace

int rw_search_shm(int r0w1, sch_list* shm, int sem, sch_shm* setting, int slot) {
    if (slot < 0 || slot >= SCH_SLOT_COUNT) {
        fprintf(stderr, "search_client.cpp: rw_search_shm: Assertion `sch_slot >= 0 && sch_slot < 16' failed.\n");
        return -1;
    }
    if (!shm || !setting || down(sem, 0) != 0) return -1;
    if (r0w1)
        memcpy(&shm->slots[slot], setting, sizeof(sch_shm));
    else
        memcpy(setting, &shm->slots[slot], sizeof(sch_shm));
    return up(sem, 0);
}

uint32_t incr_conn_id(sch_list* shm, int sem) {
    if (!shm || down(sem, 0) != 0) return 0;
    uint32_t id = next_id(shm->conn_counter);
    shm->conn_counter = id;
    up(sem, 0);
    return id;
}

int sch_occupy_empty_slot(sch_list* pShm, int semid, uint32_t conn_id) {
    if (!pShm || conn_id == 0 || down(semid, 0) != 0) return -1;
    int found = -1;
    for (int n = 0; n < SCH_SLOT_COUNT && found < 0; ++n) {
        if (pShm->slots[n].web_user == 0) {
            // Claimed under the same lock as the test, so no other page can take the slot in
            // between.
            pShm->slots[n].web_user = conn_id;
            found = n;
        }
    }
    up(semid, 0);
    return found;
}

int sch_find_slot(sch_list* p_sch_list, uint32_t conn_id, int semid) {
    if (!p_sch_list || conn_id == 0 || down(semid, 0) != 0) return -1;
    int found = -1;
    for (int n = 0; n < SCH_SLOT_COUNT && found < 0; ++n)
        if (p_sch_list->slots[n].web_user == conn_id) found = n;
    up(semid, 0);
    return found;
}

void sch_update_ts(sch_shm* p_sch, int sem) {
    if (!p_sch || down(sem, 0) != 0) return;
    p_sch->sch_access_ts = now_s();
    up(sem, 0);
}

// The caller must see to it that neither side changes during the comparison; sch_update passes a
// private copy of the slot.
int sch_compare_filter(const sch_shm* p_schshm, const sch_shm* p_localsch) {
    const QZ_SEARCH_FILTERS& a = p_schshm->filters;
    const QZ_SEARCH_FILTERS& b = p_localsch->filters;
    if (a.starttime != b.starttime || a.endtime != b.endtime || a.alarmmap != b.alarmmap || a.eventmap != b.eventmap ||
        a.textlen != b.textlen)
        return 1;
    // With textlen 0 on both sides, leftover bytes in fieldtext do not count as a difference.
    if (a.textlen != 0 && strncmp(a.fieldtext, b.fieldtext, sizeof a.fieldtext) != 0) return 1;
    const QZ_MOTION_SEARCH_FILTERS& m = p_schshm->mt_filter;
    const QZ_MOTION_SEARCH_FILTERS& n = p_localsch->mt_filter;
    if (m.starttime != n.starttime || m.endtime != n.endtime || m.cameramap != n.cameramap) return 1;
    // A grid matters only when its camera's bit is set: with cameramap 1 only grid[0] is compared,
    // and a change in grid[5] is ignored.
    for (int cam = 0; cam < 16; ++cam)
        if ((m.cameramap >> cam & 1u) && memcmp(&m.grid[cam], &n.grid[cam], sizeof(ACT_GRID)) != 0) return 1;
    return 0;
}

int sch_cancel(int msgid, int sch_slot) {
    return put_msg_text(msgid, MSG_SCH_CANCEL, static_cast<unsigned char>(sch_slot));
}

void sch_on_start_search(sch_shm* p_schshm, sch_shm* p_local, uint32_t conn_id, int semid) {
    if (!p_schshm || !p_local || down(semid, 0) != 0) return;
    memset(p_schshm, 0, sizeof *p_schshm);
    // The memset has just made the slot look free; the id goes back in under the same lock, so no
    // other page can claim it.
    p_schshm->web_user = conn_id;
    p_schshm->sch_chnl = 255;
    p_schshm->sch_stop = 0;
    p_schshm->sch_stopped = 1;
    memcpy(&p_schshm->filters, &p_local->filters, sizeof p_schshm->filters);
    memcpy(&p_schshm->mt_filter, &p_local->mt_filter, sizeof p_schshm->mt_filter);
    p_schshm->camera_map = p_local->camera_map;
    up(semid, 0);
    // This is the caller's own memory, so the lock is no longer needed. The id stored here lets
    // the next sch_update find the slot.
    p_local->web_user = conn_id;
}

int sch_update(sch_list* shm, int sem, int msgid, int revisit, sch_shm* p_localsch) {
    if (!shm || !p_localsch) return -1;
    uint32_t id = p_localsch->web_user;
    int slot = id ? sch_find_slot(shm, id, sem) : -1;
    if (slot >= 0) {
        sch_update_ts(&shm->slots[slot], sem);
        if (revisit == 1) {
            // A revisit ignores the caller's filters: the slot, filters included, replaces them.
            if (rw_search_shm(0, shm, sem, p_localsch, slot) != 0) return -1;
            if (p_localsch->sch_end == 1) sch_cancel(msgid, slot);
            if (p_localsch->sch_end == 1 && p_localsch->sch_stop == 1) return -1;
            put_msg_text(msgid, MSG_SCH_UPDATE, static_cast<unsigned char>(slot));
            return slot;
        }
        // The slot is compared under the lock, in a private copy.
        sch_shm current;
        if (rw_search_shm(0, shm, sem, &current, slot) != 0) return -1;
        if (sch_compare_filter(&current, p_localsch) == 0) {
            put_msg_text(msgid, MSG_SCH_UPDATE, static_cast<unsigned char>(slot));
            return rw_search_shm(0, shm, sem, p_localsch, slot) == 0 ? slot : -1;
        }
        // The cancelled slot keeps its web_user here, so the new search goes to another slot under
        // a new id, and -1 follows when none is free.
        sch_cancel(msgid, slot);
    }
    uint32_t new_id = incr_conn_id(shm, sem);
    slot = sch_occupy_empty_slot(shm, sem, new_id);
    if (slot < 0) return -1;
    sch_on_start_search(&shm->slots[slot], p_localsch, new_id, sem);
    // The stamp must come after sch_on_start_search, which zeroes the whole slot, sch_access_ts
    // included.
    sch_update_ts(&shm->slots[slot], sem);
    put_msg_text(msgid, MSG_SCH_START, static_cast<unsigned char>(slot));
    put_msg_text(msgid, MSG_SCH_UPDATE, static_cast<unsigned char>(slot));
    return slot;
}
