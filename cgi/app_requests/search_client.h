// The client side of the recording search and of the disk analysis: slot
// protocols over segments that the recording application owns (layouts in
// cfg/request_shm.h). A page claims a slot under a connection id of its own,
// writes its request into it, posts the request on the configuration queue
// with the slot number as the text byte and reads the slot back; sem is a
// semaphore set whose semaphore 0 guards the segment.
#pragma once

#include "cfg/cfg_shm.h"
#include "app_requests/request_shm.h"

// ---- recording search ----

// The slot serving the caller's search (p_localsch->web_user holds the
// caller's connection id from an earlier call, 0 for a new caller); -1 when
// no slot is free or a revisited search has ended and stopped.
int sch_update(sch_list* shm, int sem, int msgid, int revisit, sch_shm* p_localsch);

// Copies one whole slot into the segment (r0w1 non-zero) or out of it, under
// the lock. 0; -1 for a slot outside 0 to 15 (nothing touched) or a failed
// lock.
int rw_search_shm(int r0w1, sch_list* shm, int sem, sch_shm* setting, int slot);

// The next connection id: never 0 (after the largest u32 value comes 1).
uint32_t incr_conn_id(sch_list* shm, int sem);

// The first free slot, now owned by conn_id; -1 when all 16 are taken.
int sch_occupy_empty_slot(sch_list* pShm, int semid, uint32_t conn_id);

// The slot owned by conn_id, -1 when none is (or conn_id is 0).
int sch_find_slot(sch_list* p_sch_list, uint32_t conn_id, int semid);

// Stamps the slot's sch_access_ts with the current second, under the lock.
void sch_update_ts(sch_shm* p_sch, int sem);

// 0 when slot and copy ask for the same search, 1 otherwise.
int sch_compare_filter(const sch_shm* p_schshm, const sch_shm* p_localsch);

// Posts MSG_SCH_CANCEL for the slot; 0 or -1.
int sch_cancel(int msgid, int sch_slot);

// Prepares the slot for a new search of conn_id with the caller's filters,
// and stores the id in the caller's copy.
void sch_on_start_search(sch_shm* p_schshm, sch_shm* p_local, uint32_t conn_id, int semid);

// ---- disk analysis ----

// How long da_getmap waits for the application's answer.
enum { DA_WAIT_MS = 30000, DA_POLL_MS = 200 };

// Asks for a disk map (op, or a zoom to p_local_dashm's target_pos) and waits
// for it: the slot number with the finished slot copied into p_local_dashm;
// -1 when no slot is free; -2 when no answer came within DA_WAIT_MS (the slot
// stays the caller's for a later try).
int da_getmap(da_list* p_dashm, int semid, int msgid, da_shm* p_local_dashm, int op, int zoom);

// The slot owned by conn_id (0 to 7), -1 when none.
int da_find_slot(da_list* p_da_list, uint32_t conn_id, int semid);

// The first slot whose conn_id is 0, now owned by conn_id; -1 when all 8 are
// taken.
int da_occupy_empty_slot(da_list* p_da_list, int semid, uint32_t conn_id);

// 1 when the slot's operation was started and is done (both flags then
// cleared in the same locked step); 0 otherwise; -1 for a slot outside 0 to 7.
int da_op_done(da_list* p_da_list, int da_slot, int semid);

// Copies one whole slot in (r0w1 non-zero) or out under the lock; 0, or -1
// for a slot outside 0 to 7 (nothing touched).
int rw_da_map(int r0w1, da_list* p_da_list, int semid, da_shm* p_local_damap, int da_slot);

// The next disk-analysis connection id; never 0.
uint32_t da_incr_conn_id(da_list* shm, int sem);
