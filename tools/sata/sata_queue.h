// SATA command queues: the program's side of the driver's DMA interface.
//
// Each port found gets 320 command slots in persistent memory (a descriptor
// and a region table each): slots 0..31 for writes, 32..63 for high-priority
// reads, 64..319 for low-priority reads. A slot moves from its free queue to
// a waiting queue (or straight on) to DQ, the queue of commands handed to the
// driver in order, and back to its free queue when the driver is done with
// it. Synchronous requests also take one of 32 sync slots, on which the
// requester waits until its command is done.
//
// Threads: any number of requester threads and one completion thread. All
// queue and counter changes of a port happen under its port lock; a waiter
// sleeps on its sync pair outside that lock. Lock order: port lock, then a
// sync pair's mutex, then the host's work lock.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include "boardio/sata_dev.h"

#define SATA_WRITE_SLOTS 32
#define SATA_HIGH_SLOTS 32
#define SATA_LOW_SLOTS 256
#define SATA_SLOTS (SATA_WRITE_SLOTS + SATA_HIGH_SLOTS + SATA_LOW_SLOTS)  // 320
#define SATA_FIRST_HIGH SATA_WRITE_SLOTS                                  // 32
#define SATA_FIRST_LOW (SATA_WRITE_SLOTS + SATA_HIGH_SLOTS)               // 64
#define SATA_DQ_SIZE 32
#define SATA_SYNC_SLOTS 32
#define SATA_MAX_SECTORS 8260  // largest request, in sectors
#define SATA_MAX_RETRIES 3     // a command's fourth failure makes it a bad block

// Command memory of a port: the descriptors, then one region table each.
#define SATA_PRD_TABLE_SIZE 512
#define SATA_CMD_MEM_SIZE (SATA_SLOTS * (sizeof(struct sata_cmd) + SATA_PRD_TABLE_SIZE))
static_assert(SATA_CMD_MEM_SIZE == 179200, "command memory layout is shared with the driver");
static_assert(SATA_PRD_MAX * sizeof(struct sata_prd) == SATA_PRD_TABLE_SIZE);

// A ring of slot numbers; -1 marks an empty entry. A queue that starts full
// has R == W with valid entries, so emptiness is read from the entry at R.
struct sata_queue {
    uint32_t r;
    uint32_t w;
    uint32_t size;
    int32_t* entries;
};

// Where a synchronous requester waits. `state` is 0 while the command runs,
// then SATA_SYNC_DONE or SATA_SYNC_FAILED; it is set and read under `lock`.
#define SATA_SYNC_DONE 1
#define SATA_SYNC_FAILED 2
struct sata_sync {
    pthread_mutex_t lock;
    pthread_cond_t cond;
    int state;
};

struct sata_port {
    uint32_t port_no;   // the driver's port number 0..3
    uint8_t* cmd_virt;  // command memory
    uint32_t cmd_phys;
    pthread_mutex_t lock;
    struct sata_queue dq, wq, fwq, rhq, frhq, rlq, frlq, sq;
    struct sata_sync sync[SATA_SYNC_SLOTS];
    uint64_t capacity;                       // sectors; 0: no disk
    uint16_t info[SATA_PORT_INFO_SIZE / 2];  // IDENTIFY DEVICE words
    uint64_t sectors_read;
    uint64_t sectors_written;
    uint32_t cmd_errors;
    uint32_t bad_blocks;
    // Storage of the queues above.
    int32_t dq_e[SATA_DQ_SIZE], wq_e[SATA_WRITE_SLOTS], fwq_e[SATA_WRITE_SLOTS];
    int32_t rhq_e[SATA_HIGH_SLOTS], frhq_e[SATA_HIGH_SLOTS];
    int32_t rlq_e[SATA_LOW_SLOTS], frlq_e[SATA_LOW_SLOTS];
    int32_t sq_e[SATA_SYNC_SLOTS];
};

struct sata_host {
    int fd;  // the driver; -1 when not open
    char name[32];
    uint32_t ports;  // records of port[] in use, in the order the disks were found
    struct sata_port port[SATA_PORTS];
    // Work hand-over to the completion thread: bumped with every command
    // handed over or queued, so that the thread can sleep while there is none.
    pthread_mutex_t work_lock;
    pthread_cond_t work_cond;
    uint32_t work_seq;
};

// Opens the driver at `path` and sets up every port that has a disk. The
// host record is cleared first. 0, or -1 (driver not opened; or command
// memory not available, with the driver left open for sata_exit).
// Where the disk test's writer goes after a block of `block` sectors at
// `lba` on a disk of `capacity` sectors: the next block, or 0 when that one
// would end beyond the disk.
static inline uint64_t sata_next_write_lba(uint64_t lba, uint32_t block, uint64_t capacity) {
    lba += block;
    return lba + block > capacity ? 0 : lba;
}

// The same for its readers, which also start again at 0 instead of a read
// that would end exactly at the disk's end.
static inline uint64_t sata_next_read_lba(uint64_t lba, uint32_t block, uint64_t capacity) {
    lba += block;
    return lba + block >= capacity ? 0 : lba;
}

int sata_init(const char* path, struct sata_host* host);

// Closes the driver and releases the locks; the record may be set up again.
void sata_exit(struct sata_host* host);

// Queues a read of `count` sectors at `lba` on port record `port_idx` into
// the buffer at physical address `buf_phys`. With `sync`, waits until the
// command is done and answers -1 when it ended as a bad block. 0, or -1 with
// nothing changed when refused (bad arguments, no free slot).
int sata_read(struct sata_host* host, int port_idx, uint32_t buf_phys, uint32_t count, uint64_t lba, int sync,
              int high_priority, uint32_t tag);

// The same for a write from `buf_phys`; no free write slot prints
// "SATA#%d Queue Full @ Write !!".
int sata_write(struct sata_host* host, int port_idx, uint32_t buf_phys, uint32_t count, uint64_t lba, int sync,
               uint32_t tag);

// Takes finished commands from the head of the port's DQ, retrying failed
// ones, then hands waiting commands over while DQ has room. Answers 1 when
// commands remain handed over, else 0.
int sata_complete(struct sata_host* host, struct sata_port* port);

// Fills `table` (room for SATA_PRD_MAX entries; NULL only counts) with the
// regions of `bytes` bytes from physical `phys`, none crossing a 64 KiB
// boundary. Answers the number of entries, or -1 when more than SATA_PRD_MAX
// would be needed or the range leaves the 32-bit address space.
int sata_build_prd(struct sata_prd* table, uint32_t phys, uint32_t bytes);

// Flags that the program shares with the completion thread; both are
// written and read with atomic operations.
struct sata_run_flags {
    uint32_t stop;         // the whole test stops (set here on a failed sync)
    uint32_t thread_stop;  // the completion thread ends
};

struct sata_thread_arg {
    struct sata_host* host;
    struct sata_run_flags* flags;
};

// The completion thread (argument: struct sata_thread_arg). Ends after the
// pass in which it finds thread_stop set; returns "sata thread exit".
void* sata_thread(void* arg);

// Sets the completion thread's stop flag and wakes it.
void sata_thread_stop(struct sata_host* host, struct sata_run_flags* flags);

// Atomic access to the shared flag words.
static inline uint32_t sata_flag_get(const uint32_t* flag) { return __atomic_load_n(flag, __ATOMIC_ACQUIRE); }
static inline void sata_flag_set(uint32_t* flag, uint32_t v) { __atomic_store_n(flag, v, __ATOMIC_RELEASE); }
