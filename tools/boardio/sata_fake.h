// A fake SATA driver for this machine, behind the same interface as the real
// one (sata_dev.h, back end `sata_dev_fake`).
//
// It behaves as the driver does as far as the programs can see: port
// information with IDENTIFY DEVICE data for each configured disk; commands
// read from their descriptors in physical memory (physmem.h), their sectors
// moved through the region tables between physical memory and a file per
// disk; status bytes set in hand-over order when IOCTL_SATA_SYNC is issued.
// Failures can be scripted by LBA and for the sync request. A command it
// cannot carry out (bad descriptor, region table not matching the sector
// count, range past the disk's end) fails as on the board; a descriptor
// handed over again while it is still pending is refused and counted.
//
// Configuration, one of:
//   - sata_fake_setup()/sata_fake_setup_text() before opening;
//   - the environment variable ZT_SATA_FAKE in the text form
//     "PORT=FILE:SECTORS[,PORT=FILE:SECTORS...]", for example
//     "0=/tmp/disk0.img:41300,2=/tmp/disk2.img:82600", or "none" for a
//     driver that finds no disk; its presence also
//     selects this back end (sata_dev_backend()).
// Disk files must exist; bytes past a file's end read as zeros.
#pragma once

#include <stdint.h>

#include "boardio/sata_dev.h"

#define SATA_FAKE_ENV "ZT_SATA_FAKE"

struct sata_fake_disk {
    char path[256];    // empty: no disk on this port
    uint64_t sectors;  // capacity reported in IDENTIFY DEVICE
};

// One command the fake carried out, in the order they finished.
struct sata_fake_done {
    uint32_t cmd_phys;
    uint32_t port;
    uint32_t command;
    uint32_t count;
    uint64_t lba;
    uint32_t tag;
    uint32_t status;  // SATA_STATUS_OK or SATA_STATUS_FAILED
};

// Replaces the configuration and forgets everything else (pending commands,
// scripts, history). Returns 0, or -1 when a disk file cannot be opened.
int sata_fake_setup(const struct sata_fake_disk disks[SATA_PORTS]);
// The same from the text form of ZT_SATA_FAKE; -1 for text it cannot read.
int sata_fake_setup_text(const char* text);
// Drops the configuration; the next open reads ZT_SATA_FAKE again.
void sata_fake_reset(void);

// Commands on `port` whose sectors include `lba` fail the next `times` times
// they are carried out (times < 0: always).
int sata_fake_fail_lba(int port, uint64_t lba, int times);
// The next `times` IOCTL_SATA_SYNC requests fail with EIO.
void sata_fake_fail_sync(int times);

// Carries out up to `max` pending commands (max < 0: all) in hand-over
// order, as IOCTL_SATA_SYNC does; returns how many were carried out.
int sata_fake_complete(int max);
// Commands handed over and not yet carried out.
int sata_fake_pending(void);
// Copies up to `max` of the first commands carried out into out[]; returns
// how many were carried out in all since the set-up.
int sata_fake_history(struct sata_fake_done* out, int max);
// Hand-overs refused because the descriptor was still pending.
int sata_fake_refusals(void);
