// Port set-up, read and write requests and the completion routine.
#include "sata_queue.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "pmem.h"

namespace {

// --- index rings -----------------------------------------------------------

void q_init(sata_queue* q, int32_t* entries, uint32_t size, int32_t first_value) {
    q->r = q->w = 0;
    q->size = size;
    q->entries = entries;
    for (uint32_t i = 0; i < size; ++i) entries[i] = first_value < 0 ? -1 : first_value + (int32_t)i;
}

bool q_empty(const sata_queue* q) { return q->entries[q->r] == -1; }
bool q_room(const sata_queue* q) { return q->entries[q->w] == -1; }

// The value at R, or -1 when the queue is empty.
int32_t q_take(sata_queue* q) {
    int32_t v = q->entries[q->r];
    if (v == -1) return -1;
    q->entries[q->r] = -1;
    q->r = (q->r + 1) % q->size;
    return v;
}

// Callers check q_room first where a full ring is possible; the free rings
// hold exactly as many entries as there are slots of their kind.
void q_put(sata_queue* q, int32_t v) {
    q->entries[q->w] = v;
    q->w = (q->w + 1) % q->size;
}

// --- descriptors -----------------------------------------------------------

uint8_t* cmd_of(sata_port* p, int32_t slot) { return p->cmd_virt + (size_t)slot * sizeof(sata_cmd); }
uint32_t cmd_phys_of(const sata_port* p, int32_t slot) {
    return p->cmd_phys + (uint32_t)slot * (uint32_t)sizeof(sata_cmd);
}
uint8_t* prd_of(sata_port* p, int32_t slot) {
    return p->cmd_virt + SATA_SLOTS * sizeof(sata_cmd) + (size_t)slot * SATA_PRD_TABLE_SIZE;
}
uint32_t prd_phys_of(const sata_port* p, int32_t slot) {
    return p->cmd_phys + SATA_SLOTS * (uint32_t)sizeof(sata_cmd) + (uint32_t)slot * SATA_PRD_TABLE_SIZE;
}

uint32_t cmd_get(const uint8_t* cmd, size_t field) { return sata_be32_load(cmd + field); }
void cmd_set(uint8_t* cmd, size_t field, uint32_t v) { sata_be32_store(cmd + field, v); }

// The driver writes the status byte by DMA; read it afresh each time.
uint8_t cmd_status(const uint8_t* cmd) { return __atomic_load_n(cmd + SATA_CMD_STATUS_BYTE, __ATOMIC_ACQUIRE); }

sata_queue* free_queue_of(sata_port* p, int32_t slot) {
    if (slot < SATA_FIRST_HIGH) return &p->fwq;
    if (slot < SATA_FIRST_LOW) return &p->frhq;
    return &p->frlq;
}

void wake_completion(sata_host* h) {
    pthread_mutex_lock(&h->work_lock);
    ++h->work_seq;
    pthread_cond_signal(&h->work_cond);
    pthread_mutex_unlock(&h->work_lock);
}

// Hands the command in `slot` (already in DQ) to the driver. Called with the
// port lock held. When the driver refuses it, the command is marked failed
// so that the completion routine retries it and, in the end, reports it as
// a bad block and releases its waiter; it never stays in DQ for ever.
void hand_over(sata_host* h, sata_port* p, int32_t slot) {
    sata_command_arg arg = {1, cmd_phys_of(p, slot)};
    if (sata_dev_ioctl(h->fd, IOCTL_SATA_COMMAND, &arg) < 0)
        __atomic_store_n(cmd_of(p, slot) + SATA_CMD_STATUS_BYTE, (uint8_t)SATA_STATUS_FAILED, __ATOMIC_RELEASE);
}

// Puts a finished command's slot back into its free queue. The entry at W
// of a free queue is empty unless the slot is already free, which would let
// two requests share it: such a slot is reported and dropped instead.
void release_slot(sata_port* p, int32_t slot) {
    const char* kind = slot < SATA_FIRST_HIGH ? "WQ" : slot < SATA_FIRST_LOW ? "RHQ" : "RLQ";
    if (slot < 0 || slot >= SATA_SLOTS) {
        printf("*** [%d] Wrong Free Queue Idx:%u ***\n", (int)p->port_no, (unsigned)slot);
        return;
    }
    sata_queue* q = free_queue_of(p, slot);
    if (!q_room(q)) {
        printf("*** [%d] Wrong Free Queue %u -> %s? ***\n", (int)p->port_no, (unsigned)slot, kind);
        return;
    }
    q_put(q, slot);
}

// Tells a synchronous requester that its command is done. The sync slot
// goes back into SQ only when the requester has woken (see wait_sync), so
// a new request cannot take it and clear the mark before it is seen.
void finish_sync(sata_port* p, const uint8_t* cmd, bool ok) {
    int32_t s = (int32_t)cmd_get(cmd, offsetof(sata_cmd, sync_slot));
    if (s < 0 || s >= SATA_SYNC_SLOTS) return;
    sata_sync* y = &p->sync[s];
    pthread_mutex_lock(&y->lock);
    y->state = ok ? SATA_SYNC_DONE : SATA_SYNC_FAILED;
    pthread_cond_signal(&y->cond);
    pthread_mutex_unlock(&y->lock);
}

// Waits, without the port lock, until the command of sync slot `s` is done;
// then returns the slot to SQ. 0 when the command succeeded, else -1.
int wait_sync(sata_port* p, int32_t s) {
    sata_sync* y = &p->sync[s];
    pthread_mutex_lock(&y->lock);
    while (y->state == 0) pthread_cond_wait(&y->cond, &y->lock);
    int rc = y->state == SATA_SYNC_DONE ? 0 : -1;
    y->state = 0;
    pthread_mutex_unlock(&y->lock);
    pthread_mutex_lock(&p->lock);
    q_put(&p->sq, s);
    pthread_mutex_unlock(&p->lock);
    return rc;
}

enum req_kind { kReqWrite, kReqHigh, kReqLow };

int request(sata_host* h, int port_idx, uint32_t buf_phys, uint32_t count, uint64_t lba, int sync, req_kind kind,
            uint32_t tag) {
    if (h->fd < 0 || port_idx < 0 || (uint32_t)port_idx >= h->ports) return -1;
    sata_port* p = &h->port[port_idx];
    // A sector count of 0 means 65536 sectors to the disk, far more than the
    // region table covers: refused like any count over the limit. The range
    // check is written so that it cannot wrap.
    if (count == 0 || count > SATA_MAX_SECTORS || p->capacity == 0 || lba > p->capacity || count > p->capacity - lba)
        return -1;
    uint32_t bytes = count * SATA_SECTOR_SIZE;
    int entries = sata_build_prd(nullptr, buf_phys, bytes);
    if (entries < 0) return -1;

    pthread_mutex_lock(&p->lock);
    sata_queue* freeq = kind == kReqWrite ? &p->fwq : kind == kReqHigh ? &p->frhq : &p->frlq;
    int32_t slot = q_take(freeq);
    if (slot < 0) {
        if (kind == kReqWrite) printf("SATA#%d Queue Full @ Write !!\n", (int)p->port_no);
        pthread_mutex_unlock(&p->lock);
        return -1;
    }
    int32_t s = -1;
    if (sync) {
        s = q_take(&p->sq);
        if (s < 0) {
            q_put(freeq, slot);
            printf("SATA#%d Sync Queue is Empty @ %s !!\n", (int)p->port_no, kind == kReqWrite ? "Write" : "Read");
            pthread_mutex_unlock(&p->lock);
            return -1;
        }
    }

    sata_build_prd((sata_prd*)prd_of(p, slot), buf_phys, bytes);
    uint8_t* cmd = cmd_of(p, slot);
    cmd_set(cmd, offsetof(sata_cmd, port), p->port_no);
    cmd_set(cmd, offsetof(sata_cmd, command), kind == kReqWrite ? ATA_CMD_WRITE_DMA_EXT : ATA_CMD_READ_DMA_EXT);
    cmd_set(cmd, offsetof(sata_cmd, lba_hi), (uint32_t)(lba >> 32));
    cmd_set(cmd, offsetof(sata_cmd, lba_lo), (uint32_t)lba);
    cmd_set(cmd, offsetof(sata_cmd, count), count);
    cmd_set(cmd, offsetof(sata_cmd, prd_entries), (uint32_t)entries);
    cmd_set(cmd, offsetof(sata_cmd, status), 0xFFFFFFFFu);
    cmd_set(cmd, offsetof(sata_cmd, retries), 0);
    cmd_set(cmd, offsetof(sata_cmd, sync_slot), (uint32_t)s);
    cmd_set(cmd, offsetof(sata_cmd, tag), tag);

    // Waiting commands keep their order: a new command goes straight to the
    // driver only when nothing it must not overtake is waiting. Writes pass
    // waiting reads; reads wait behind writes and higher-priority reads.
    bool now = q_room(&p->dq) && q_empty(&p->wq);
    if (kind != kReqWrite) now = now && q_empty(&p->rhq);
    if (kind == kReqLow) now = now && q_empty(&p->rlq);
    if (now) {
        q_put(&p->dq, slot);
        hand_over(h, p, slot);
    } else {
        q_put(kind == kReqWrite ? &p->wq : kind == kReqHigh ? &p->rhq : &p->rlq, slot);
    }
    pthread_mutex_unlock(&p->lock);
    wake_completion(h);

    return sync ? wait_sync(p, s) : 0;
}

}  // namespace

int sata_build_prd(sata_prd* table, uint32_t phys, uint32_t bytes) {
    if ((uint64_t)phys + bytes > (uint64_t)UINT32_MAX + 1) return -1;
    int n = 0;
    while (bytes > 0) {
        // Up to the next 64 KiB boundary: a whole region once phys is aligned.
        uint32_t room = SATA_PRD_MAX_BYTES - (phys & (SATA_PRD_MAX_BYTES - 1));
        uint32_t len = bytes < room ? bytes : room;
        if (n == SATA_PRD_MAX) return -1;
        if (table) {
            sata_be32_store(&table[n].phys, phys);
            sata_be32_store(&table[n].bytes, len);
        }
        ++n;
        phys += len;
        bytes -= len;
    }
    return n;
}

int sata_init(const char* path, sata_host* host) {
    memset(host, 0, sizeof *host);
    host->fd = -1;
    pthread_mutex_init(&host->work_lock, nullptr);
    pthread_cond_init(&host->work_cond, nullptr);
    int fd = sata_dev_open(path);
    if (fd < 0) return -1;
    host->fd = fd;
    snprintf(host->name, sizeof host->name, "%s", path);

    for (uint32_t port_no = 0; port_no < SATA_PORTS; ++port_no) {
        sata_port* p = &host->port[host->ports];
        memset(p, 0, sizeof *p);
        p->port_no = port_no;
        p->info[0] = (uint16_t)port_no;
        if (pthread_mutex_init(&p->lock, nullptr) != 0) {
            printf("sata_init() mutex init failed!\n");
            continue;
        }
        if (sata_dev_ioctl(fd, IOCTL_SATA_PORT_INFO, p->info) < 0) {
            pthread_mutex_destroy(&p->lock);
            p->capacity = 0;
            continue;
        }
        ++host->ports;
        const uint16_t* id = p->info + ATA_ID_LBA48_SECTORS;
        p->capacity = (uint64_t)id[0] | (uint64_t)id[1] << 16 | (uint64_t)id[2] << 32;

        void* virt;
        uint32_t phys;
        if (pm_alloc(SATA_CMD_MEM_SIZE, &virt, &phys) != 0) {
            printf("sata_init() : pm_alloc failed\n");
            p->capacity = 0;
            return -1;
        }
        printf("### CMD Queue size = %u sizeof(sata_port) = %u ###\n", (unsigned)SATA_CMD_MEM_SIZE,
               (unsigned)sizeof(sata_port));
        p->cmd_virt = (uint8_t*)virt;
        p->cmd_phys = phys;
        memset(virt, 0, SATA_CMD_MEM_SIZE);
        for (int32_t slot = 0; slot < SATA_SLOTS; ++slot) {
            cmd_set(cmd_of(p, slot), offsetof(sata_cmd, prd_phys), prd_phys_of(p, slot));
            cmd_set(cmd_of(p, slot), offsetof(sata_cmd, sync_slot), 0xFFFFFFFFu);
        }
        q_init(&p->dq, p->dq_e, SATA_DQ_SIZE, -1);
        q_init(&p->wq, p->wq_e, SATA_WRITE_SLOTS, -1);
        q_init(&p->fwq, p->fwq_e, SATA_WRITE_SLOTS, 0);
        q_init(&p->rhq, p->rhq_e, SATA_HIGH_SLOTS, -1);
        q_init(&p->frhq, p->frhq_e, SATA_HIGH_SLOTS, SATA_FIRST_HIGH);
        q_init(&p->rlq, p->rlq_e, SATA_LOW_SLOTS, -1);
        q_init(&p->frlq, p->frlq_e, SATA_LOW_SLOTS, SATA_FIRST_LOW);
        q_init(&p->sq, p->sq_e, SATA_SYNC_SLOTS, 0);
        for (sata_sync& y : p->sync) {
            pthread_mutex_init(&y.lock, nullptr);
            pthread_cond_init(&y.cond, nullptr);
            y.state = 0;
        }
    }
    return 0;
}

void sata_exit(sata_host* host) {
    for (uint32_t i = 0; i < host->ports; ++i) {
        sata_port* p = &host->port[i];
        pthread_mutex_destroy(&p->lock);
        if (!p->cmd_virt) continue;
        for (sata_sync& y : p->sync) {
            pthread_mutex_destroy(&y.lock);
            pthread_cond_destroy(&y.cond);
        }
    }
    host->ports = 0;
    if (host->fd >= 0) sata_dev_close(host->fd);
    host->fd = -1;
    pthread_mutex_destroy(&host->work_lock);
    pthread_cond_destroy(&host->work_cond);
}

int sata_read(sata_host* host, int port_idx, uint32_t buf_phys, uint32_t count, uint64_t lba, int sync,
              int high_priority, uint32_t tag) {
    return request(host, port_idx, buf_phys, count, lba, sync, high_priority ? kReqHigh : kReqLow, tag);
}

int sata_write(sata_host* host, int port_idx, uint32_t buf_phys, uint32_t count, uint64_t lba, int sync, uint32_t tag) {
    return request(host, port_idx, buf_phys, count, lba, sync, kReqWrite, tag);
}

int sata_complete(sata_host* host, sata_port* p) {
    pthread_mutex_lock(&p->lock);
    int32_t slot;
    while ((slot = p->dq.entries[p->dq.r]) != -1) {
        uint8_t* cmd = cmd_of(p, slot);
        uint8_t st = cmd_status(cmd);
        uint32_t count = cmd_get(cmd, offsetof(sata_cmd, count));
        uint64_t lba =
            (uint64_t)cmd_get(cmd, offsetof(sata_cmd, lba_hi)) << 32 | cmd_get(cmd, offsetof(sata_cmd, lba_lo));
        if (st == SATA_STATUS_OK) {
            if (cmd_get(cmd, offsetof(sata_cmd, command)) == ATA_CMD_WRITE_DMA_EXT)
                p->sectors_written += count;
            else
                p->sectors_read += count;
            q_take(&p->dq);
            release_slot(p, slot);
            finish_sync(p, cmd, true);
        } else if (st == SATA_STATUS_FAILED) {
            printf("@@@ [%d] Command Queue #%d ERROR @ %lld, %u!! @@@ \n", (int)p->port_no, (int)slot, (long long)lba,
                   (unsigned)count);
            ++p->cmd_errors;
            uint32_t retries = cmd_get(cmd, offsetof(sata_cmd, retries));
            q_take(&p->dq);
            if (retries < SATA_MAX_RETRIES) {
                // Again, behind everything handed over since; the ring has room as
                // its head was just taken.
                cmd_set(cmd, offsetof(sata_cmd, retries), retries + 1);
                q_put(&p->dq, slot);
                cmd_set(cmd, offsetof(sata_cmd, status), 0xFFFFFFFFu);
                hand_over(host, p, slot);
            } else {
                ++p->bad_blocks;
                release_slot(p, slot);
                printf("@@@ [%d] Bad Block @ #%lld, %u sectors!! @@@ \n", (int)p->port_no, (long long)lba,
                       (unsigned)count);
                finish_sync(p, cmd, false);
            }
        } else {
            break;  // the driver finishes commands in the order they were handed over
        }
    }

    // Fill DQ again: writes first, then high-priority reads, then the rest.
    while (q_room(&p->dq)) {
        int32_t next = q_take(&p->wq);
        if (next < 0) next = q_take(&p->rhq);
        if (next < 0) next = q_take(&p->rlq);
        if (next < 0) break;
        q_put(&p->dq, next);
        hand_over(host, p, next);
    }
    int pending = !q_empty(&p->dq);
    pthread_mutex_unlock(&p->lock);
    return pending;
}
