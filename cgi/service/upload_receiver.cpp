#include "service/upload_receiver.h"

#include "cfg/debug.h"
#include "cfg/shm.h"
#include "lodex/lodex.h"
#include "service/fw_lease.h"

#include <cstddef>
#include <cstring>

uint8_t* gp_lodex_buf = nullptr;

namespace {

const int kCode = 7000;

#define UL(f) offsetof(data_ul_stat, f)

lodex_complete_fn s_complete = nullptr;
void* s_complete_ctx = nullptr;

uint32_t get(cfg_shm* shm, size_t word) { return cfg_ul_load(shm, word); }

void set(cfg_shm* shm, size_t word, uint32_t v) { cfg_ul_store(shm, word, v); }

int acquire(int semid, cfg_shm* shm) {
    _db_print(kCode, "[SRV_CFG] Acquiring firmware buffer.");
    uint32_t id = 0;
    gp_lodex_buf = KALDO_requestTempBuf(&id);
    if (gp_lodex_buf) {
        _db_print(kCode, "[SRV_CFG] FW buffer acquired by orvbrowser");
        _db_print(kCode, "[SRV_CFG] FW buf id: %u", id);
    } else {
        id = 0;
        _db_print(kCode, "[SRV_CFG] FW buffer occupied by orvprotocol");
    }
    if (down(semid, 0) != 0) return 0;
    // The requester may have given up and left in the meantime; only a
    // request still standing is answered.
    if (get(shm, UL(status)) == LODEX_REQUEST) {
        set(shm, UL(status), gp_lodex_buf ? LODEX_BUF_ACQUIRED : LODEX_BUF_OCCUPIED);
        set(shm, UL(buf_id), id);
        id = 0;
    }
    up(semid, 0);
    if (id != 0) KALDO_releaseTempBuf(id);
    return 0;
}

}  // namespace

void lodex_reset(data_ul_stat* p_lodex) {
    if (p_lodex) memset(p_lodex, 0, sizeof *p_lodex);
}

void lodex_set_complete_hook(lodex_complete_fn fn, void* ctx) {
    s_complete = fn;
    s_complete_ctx = ctx;
}

int lodex_recv_data(int semid, void* p_cfg_shm) {
    cfg_shm* shm = static_cast<cfg_shm*>(p_cfg_shm);
    if (!shm) return 0;
    if (get(shm, UL(status)) == LODEX_REQUEST) return acquire(semid, shm);

    // Every word that decides what is copied where is read under the lock,
    // in the same hold as the copy: a CGI process cannot change a size
    // between the check and the move.
    if (down(semid, 0) != 0) return 0;
    uint32_t status = get(shm, UL(status));
    uint32_t total = get(shm, UL(total_size));
    uint32_t recv = get(shm, UL(recv_size));
    uint32_t cur = get(shm, UL(cur_size));
    uint32_t lease = get(shm, UL(buf_id));
    uint32_t capacity = g_temp_buf_size < uint32_t(LODEX_FW_MAX_SIZE) ? g_temp_buf_size : uint32_t(LODEX_FW_MAX_SIZE);

    uint32_t cancel = get(shm, UL(cancel));
    if (status == LODEX_REQUEST) {
        // A request arrived after the look above.
        up(semid, 0);
        return acquire(semid, shm);
    }
    if (status == LODEX_IDLE && cancel == 0) {
        up(semid, 0);
        return 0;
    }

    uint32_t next = status;
    if (cancel == 1) {
        next = LODEX_CANCELLED;
    } else if (total > LODEX_FW_MAX_SIZE && status != LODEX_CANCELLED) {
        _db_print(kCode, "[SRV_CFG] total_size: %u, report LODEX_FW_OVERSIZE", total);
        next = LODEX_FW_OVERSIZE;
    } else if (status == LODEX_TRANSFERRING && total != 0 && total < recv + cur) {
        // (A total_size of 0 is a size not known yet: a small request
        // announces none and the uploader fixes it at the last piece.)
        _db_print(kCode, "[SRV_CFG] total_size: %u, recv: %u, cur: %u", total, recv, cur);
        _db_print(kCode, "[SRV_CFG] report LODEX_FW_OVLODEX_UPLOAD_FAILED");
        next = LODEX_UPLOAD_FAILED;
    } else if (status == LODEX_BUF_ACQUIRED) {
        next = LODEX_TRANSFERRING;
    }

    // A window larger than itself, or a move past the end of the buffer,
    // can only come from a broken or hostile writer: the upload fails and
    // nothing is copied.
    if (next == LODEX_TRANSFERRING &&
        (cur > LODEX_SHMBUF_SIZE || recv > capacity || cur > capacity - recv || !gp_lodex_buf || lease == 0)) {
        _db_print(kCode, "[SRV_CFG] window of %u bytes at %u does not fit the buffer", cur, recv);
        next = LODEX_UPLOAD_FAILED;
    }

    set(shm, UL(status), next);
    bool finished = false;
    uint32_t moved = 0;
    if (next == LODEX_TRANSFERRING) {
        if (debugLevels > 7) _db_print(kCode, "[SRV_CFG] Transferred %u bytes", cur);
        memcpy(gp_lodex_buf + recv, shm->ul_shmbuf, cur);
        moved = cur;
        recv += cur;
        set(shm, UL(recv_size), recv);
        set(shm, UL(cur_size), 0);
        if (debugLevels > 7) _db_print(kCode, "[SRV_CFG] Total received %u bytes", recv);
        finished = total != 0 && recv >= total;
    }
    up(semid, 0);

    if (next == LODEX_TRANSFERRING && moved > 0) {
        // The upload is alive: its lease must not expire under it.
        KALDO_renewTempBuf(lease);
    }
    if (finished && moved > 0) {
        _db_print(kCode, "[SRV_CFG] Firmware transfer finished.");
        if (s_complete) s_complete(gp_lodex_buf, recv, lease, s_complete_ctx);
    }
    if (next == LODEX_CANCELLED) {
        _db_print(kCode, "[SRV_CFG] Cancelling firmware update from browser");
        if (down(semid, 0) != 0) return -1;
        uint32_t id = get(shm, UL(buf_id));
        // The block lies off 4-byte alignment in the segment: cleared as bytes.
        memset(CFG_MEMBER_ADDR(shm, cfg_shm, ul_stat), 0, sizeof(data_ul_stat));
        up(semid, 0);
        if (id != 0) KALDO_releaseTempBuf(id);
        return -1;
    }
    return 0;
}
