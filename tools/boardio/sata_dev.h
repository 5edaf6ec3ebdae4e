// The recorder's SATA driver, "/dev/sata", as the maintenance programs see it.
//
// The driver takes ATA commands as descriptors in DMA memory (physical memory
// that it and the disks reach directly), each with a table of memory regions
// to move the sectors through. A program hands a descriptor over by its
// physical address, asks the driver to bring the status words up to date,
// and reads each descriptor's status byte to learn that it finished.
//
// Two back ends implement the device: the real driver (open/ioctl/close on
// the device node) and a fake driver of our own for this machine (see
// sata_fake.h). sata_dev_open() picks one; every later call on the returned
// descriptor goes to the same back end.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define SATA_DEVICE "/dev/sata"
#define SATA_PORTS 4

// Requests and their arguments.
#define IOCTL_SATA_PORT_INFO 0  // arg: the port's 512-byte area; first 16-bit word = port number
#define IOCTL_SATA_SYNC 1       // arg: none (0)
#define IOCTL_SATA_COMMAND 5    // arg: struct sata_command_arg

#define SATA_PORT_INFO_SIZE 512

// IDENTIFY DEVICE words 100..102: the 48-bit sector count, low word first.
#define ATA_ID_LBA48_SECTORS 100

#define ATA_CMD_READ_DMA_EXT 0x25
#define ATA_CMD_WRITE_DMA_EXT 0x35

#define SATA_SECTOR_SIZE 512
#define SATA_PRD_MAX_BYTES 0x10000u  // bytes one region may hold
#define SATA_PRD_MAX 64              // regions one table may hold

// The status word is -1 while the driver owns the command; the driver then
// sets its last byte to one of these.
#define SATA_STATUS_OK 0
#define SATA_STATUS_FAILED 1

// Command descriptor in DMA memory: 32-bit big-endian words (use sata_be32_*).
struct sata_cmd {
    uint32_t port;     // driver port number 0..3
    uint32_t command;  // ATA_CMD_READ_DMA_EXT or ATA_CMD_WRITE_DMA_EXT
    uint32_t lba_hi;
    uint32_t lba_lo;
    uint32_t count;        // sectors
    uint32_t prd_phys;     // physical address of the region table
    uint32_t prd_entries;  // regions in the table
    uint32_t status;       // -1 while pending; byte 31 written by the driver
    uint32_t retries;
    uint32_t sync_slot;  // or -1
    uint32_t tag;        // the requester's
    uint32_t unused;
};
static_assert(sizeof(struct sata_cmd) == 48, "descriptor layout is shared with the driver");
static_assert(offsetof(struct sata_cmd, lba_hi) == 8);
static_assert(offsetof(struct sata_cmd, prd_phys) == 20);
static_assert(offsetof(struct sata_cmd, status) == 28);
static_assert(offsetof(struct sata_cmd, tag) == 40);
#define SATA_CMD_STATUS_BYTE 31  // offset of the byte the driver sets

// One region of a table: big-endian physical address and byte count.
struct sata_prd {
    uint32_t phys;
    uint32_t bytes;  // 1..SATA_PRD_MAX_BYTES
};
static_assert(sizeof(struct sata_prd) == 8, "region layout is shared with the driver");

// Argument of IOCTL_SATA_COMMAND, in the program's own byte order.
struct sata_command_arg {
    uint32_t one;       // always 1: one descriptor
    uint32_t cmd_phys;  // physical address of the descriptor
};
static_assert(sizeof(struct sata_command_arg) == 8);

// Big-endian words in DMA memory, whatever the byte order of this processor.
static inline uint32_t sata_be32_load(const void* p) {
    const uint8_t* b = (const uint8_t*)p;
    return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
}
static inline void sata_be32_store(void* p, uint32_t v) {
    uint8_t* b = (uint8_t*)p;
    b[0] = (uint8_t)(v >> 24);
    b[1] = (uint8_t)(v >> 16);
    b[2] = (uint8_t)(v >> 8);
    b[3] = (uint8_t)v;
}

// A back end of the device. Each function answers as open(2), ioctl(2) and
// close(2) do: a descriptor or 0 on success, -1 with errno on failure.
struct sata_dev_ops {
    const char* name;
    int (*open)(const char* path);
    int (*ioctl)(int fd, unsigned long request, void* arg);
    int (*close)(int fd);
};

extern const struct sata_dev_ops sata_dev_real;
extern const struct sata_dev_ops sata_dev_fake;

// Selects the back end for the following sata_dev_open() calls: `ops`, or,
// for NULL, the environment's choice (the fake driver when ZT_SATA_FAKE is
// set, see sata_fake.h; the real one otherwise, as on the board).
void sata_dev_use(const struct sata_dev_ops* ops);

// The back end sata_dev_open() would use now.
const struct sata_dev_ops* sata_dev_backend(void);

int sata_dev_open(const char* path);
int sata_dev_ioctl(int fd, unsigned long request, void* arg);
int sata_dev_close(int fd);
