#include "lodex/lodex.h"

#include "cfg/shm.h"

#include <cstddef>
#include <cstring>
#include <ctime>

namespace {

#define UL(f) offsetof(data_ul_stat, f)

uint32_t get(cfg_shm* shm, size_t word) { return cfg_ul_load(shm, word); }

void set(cfg_shm* shm, size_t word, uint32_t v) { cfg_ul_store(shm, word, v); }

uint32_t now_s() { return static_cast<uint32_t>(time(nullptr)); }

void sleep_us(long us) {
    struct timespec ts = {us / 1000000, (us % 1000000) * 1000};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

int64_t monotonic_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A transfer whose every announced byte has been moved.
bool transfer_done(cfg_shm* shm) {
    return get(shm, UL(status)) == LODEX_TRANSFERRING && get(shm, UL(cur_size)) == 0 &&
           get(shm, UL(recv_size)) >= get(shm, UL(total_size));
}

// The block as the requester finds it: what lodex_occupy may do with it.
enum occupy_step { kStepAsk, kStepLeave, kStepBusy };

occupy_step occupy_step_for(cfg_shm* shm) {
    switch (get(shm, UL(status))) {
        case LODEX_IDLE:
        case LODEX_BUF_OCCUPIED: return kStepAsk;
        case LODEX_UPLOAD_FAILED:
        case LODEX_FW_OVERSIZE:
        case LODEX_CANCELLED: return kStepLeave;
        case LODEX_TRANSFERRING: return transfer_done(shm) ? kStepLeave : kStepBusy;
        default: return kStepBusy;
    }
}

// Waits until the window is empty, the lease is gone or the time is up,
// asking the service to drain on every round. True when it is empty.
bool drain(cfg_shm* shm, int semid, int msgid, int64_t deadline_ms) {
    for (;;) {
        if (get(shm, UL(buf_id)) == 0) return false;
        if (get(shm, UL(cur_size)) == 0) return true;
        uint32_t status = get(shm, UL(status));
        if (status != LODEX_BUF_ACQUIRED && status != LODEX_TRANSFERRING) return false;
        if (monotonic_ms() > deadline_ms) return false;
        lodex_varno_recv(shm, semid, msgid, 0);
    }
}

}  // namespace

int lodex_lock(int semid) { return down(semid, 0); }

int lodex_unlock(int semid) { return up(semid, 0); }

int lodex_occupy(cfg_shm* p_cfg_shm, int semid, int msgid) {
    if (!p_cfg_shm) return -3;
    for (int round = 0; round < 2; ++round) {
        if (lodex_lock(semid) != 0) return -3;
        occupy_step step = occupy_step_for(p_cfg_shm);
        if (step == kStepBusy) {
            lodex_unlock(semid);
            return -2;
        }
        if (step == kStepAsk) {
            // A fresh request: nothing of an earlier upload stays in the block,
            // so lodex_init can tell a lease that no upload has used yet.
            memset(CFG_MEMBER_ADDR(p_cfg_shm, cfg_shm, ul_stat), 0, sizeof(data_ul_stat));
            set(p_cfg_shm, UL(status), LODEX_REQUEST);
            set(p_cfg_shm, UL(access_ts), now_s());
            lodex_unlock(semid);
            if (put_msg(msgid, MSG_FW_UPLOAD) != 0) return -3;
            int64_t deadline = monotonic_ms() + LODEX_OCCUPY_WAIT_MS;
            do {
                sleep_us(10000);
                uint32_t status = get(p_cfg_shm, UL(status));
                if (status == LODEX_BUF_ACQUIRED) return 1;
                if (status == LODEX_BUF_OCCUPIED) return -1;
            } while (monotonic_ms() < deadline);
            return -3;
        }
        // kStepLeave: the earlier upload has ended; have the service reset the
        // block and give its lease back, then ask afresh.
        set(p_cfg_shm, UL(cancel), 1);
        lodex_unlock(semid);
        if (put_msg(msgid, MSG_FW_UPLOAD) != 0) return -3;
        int64_t deadline = monotonic_ms() + LODEX_OCCUPY_WAIT_MS;
        while (get(p_cfg_shm, UL(status)) != LODEX_IDLE && monotonic_ms() < deadline) sleep_us(5000);
        if (get(p_cfg_shm, UL(status)) != LODEX_IDLE) return -3;
    }
    return -2;
}

int lodex_init(cfg_shm* p_cfg_shm, int semid, int total_size) {
    if (!p_cfg_shm || lodex_lock(semid) != 0) return -1;
    int rc = -1;
    if (get(p_cfg_shm, UL(status)) == LODEX_BUF_ACQUIRED && get(p_cfg_shm, UL(buf_id)) != 0 &&
        get(p_cfg_shm, UL(start_ts)) == 0) {
        uint32_t now = now_s();
        set(p_cfg_shm, UL(total_size), static_cast<uint32_t>(total_size < 0 ? 0 : total_size));
        set(p_cfg_shm, UL(recv_size), 0);
        set(p_cfg_shm, UL(cur_size), 0);
        // start_ts marks the lease as taken by this upload; a clock at 0
        // cannot unmark it.
        set(p_cfg_shm, UL(start_ts), now ? now : 1);
        set(p_cfg_shm, UL(access_ts), now);
        rc = 1;
    }
    lodex_unlock(semid);
    return rc;
}

int lodex_start(cfg_shm* p_cfg_shm, int semid, int msgid, int content_length) {
    if (!p_cfg_shm) return -2;
    int total = content_length > 1000 ? content_length : 0;
    if (lodex_init(p_cfg_shm, semid, total) == 1) return 1;
    int rc = lodex_occupy(p_cfg_shm, semid, msgid);
    if (rc != 1) return rc;
    return lodex_init(p_cfg_shm, semid, total) == 1 ? 1 : -2;
}

int lodex_put_piece(cfg_shm* p_cfg_shm, int semid, int msgid, const char* buf, int len, int end) {
    if (!p_cfg_shm || !buf || len <= 0 || len > LODEX_SHMBUF_SIZE) return -1;
    if (get(p_cfg_shm, UL(buf_id)) == 0) return -1;
    int64_t deadline = monotonic_ms() + LODEX_DRAIN_WAIT_MS;
    if (lodex_lock(semid) != 0) return -1;
    for (;;) {
        uint32_t status = get(p_cfg_shm, UL(status));
        if (get(p_cfg_shm, UL(buf_id)) == 0 || (status != LODEX_BUF_ACQUIRED && status != LODEX_TRANSFERRING)) {
            lodex_unlock(semid);
            return -1;
        }
        uint32_t cur = get(p_cfg_shm, UL(cur_size));
        if (cur + static_cast<uint32_t>(len) <= LODEX_SHMBUF_SIZE) break;
        // The window is full: the piece waits until the service has moved
        // it; it is never dropped, and never written past the window.
        lodex_unlock(semid);
        if (monotonic_ms() > deadline) return -1;
        lodex_varno_recv(p_cfg_shm, semid, msgid, len);
        if (lodex_lock(semid) != 0) return -1;
    }
    uint32_t cur = get(p_cfg_shm, UL(cur_size));
    if (end) set(p_cfg_shm, UL(total_size), get(p_cfg_shm, UL(recv_size)) + cur + static_cast<uint32_t>(len));
    memcpy(p_cfg_shm->ul_shmbuf + cur, buf, static_cast<size_t>(len));
    set(p_cfg_shm, UL(cur_size), cur + static_cast<uint32_t>(len));
    set(p_cfg_shm, UL(access_ts), now_s());
    bool full = cur + static_cast<uint32_t>(len) + 1024 > LODEX_SHMBUF_SIZE;
    lodex_unlock(semid);

    // A window that cannot take another whole piece is handed to the
    // service now, so that it drains while this process pauses, rather than
    // when the next piece finds no room.
    if (full && !end) put_msg(msgid, MSG_FW_UPLOAD);
    if (end && !drain(p_cfg_shm, semid, msgid, monotonic_ms() + LODEX_DRAIN_WAIT_MS)) return -1;
    sleep_us(LODEX_PIECE_PAUSE_US);
    return 0;
}

int lodex_flush(cfg_shm* p_cfg_shm, int semid, int msgid) {
    if (!p_cfg_shm || lodex_lock(semid) != 0) return -1;
    uint32_t cur = get(p_cfg_shm, UL(cur_size));
    if (cur != 0) set(p_cfg_shm, UL(total_size), get(p_cfg_shm, UL(recv_size)) + cur);
    lodex_unlock(semid);
    if (cur == 0) return 0;
    return drain(p_cfg_shm, semid, msgid, monotonic_ms() + LODEX_DRAIN_WAIT_MS) ? 0 : -1;
}

int lodex_varno_recv(cfg_shm* p_cfg_shm, int semid, int msgid, int bytes_to_send) {
    (void)bytes_to_send;
    if (!p_cfg_shm) return 0;
    // Taking the lock once waits out a move that is in progress.
    if (lodex_lock(semid) == 0) lodex_unlock(semid);
    put_msg(msgid, MSG_FW_UPLOAD);
    int tries = 0;
    while (tries < 10 && get(p_cfg_shm, UL(cur_size)) != 0 && get(p_cfg_shm, UL(buf_id)) != 0) {
        sleep_us(2000);
        ++tries;
    }
    return tries < 10 ? 1 : 0;
}

int lodex_cancel(cfg_shm* p_cfg_shm, int semid, int msgid) {
    if (!p_cfg_shm || lodex_lock(semid) != 0) return -1;
    set(p_cfg_shm, UL(cancel), 1);
    lodex_unlock(semid);
    put_msg(msgid, MSG_FW_UPLOAD);
    return 0;
}

uint32_t lodex_is_cancelled(cfg_shm* p_cfg_shm) { return p_cfg_shm ? get(p_cfg_shm, UL(cancel)) : 0; }

int lodex_get_status(cfg_shm* p_cfg_shm, int semid, data_ul_stat* p_stat) {
    if (!p_cfg_shm || !p_stat || lodex_lock(semid) != 0) return -1;
    memcpy(p_stat, CFG_MEMBER_CADDR(p_cfg_shm, cfg_shm, ul_stat), sizeof *p_stat);
    return lodex_unlock(semid);
}
