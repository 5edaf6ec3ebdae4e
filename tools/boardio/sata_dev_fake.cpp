// The fake SATA driver: commands carried out against files, through the
// same physical memory the program uses.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "boardio/physmem.h"
#include "boardio/sata_fake.h"

namespace {

// Queues the descriptor addresses handed over by the command ioctl and works them off in order
// when a sync request or sata_fake_complete() asks for it. For each one, execute() reads the
// descriptor from physical memory, checks it against the port's disk, moves the sectors region by
// region, then writes the status byte and a history entry. All of it shares g_fake, and functions
// whose names end in _locked expect g_lock to be held by the caller. fake_open() needs a
// configuration, from a set-up call or the environment, and also opens the physical memory that
// commands go through.
constexpr int kMaxPending = 1024;  // more than 4 ports x 32 in flight
constexpr int kMaxScripts = 64;
constexpr int kMaxHistory = 4096;

// A script whose count has run down to 0 matches nothing but keeps its slot until clear_locked()
// empties the whole table.
struct fail_script {
    int port;
    uint64_t lba;
    int times;  // < 0: always
};

struct fake_state {
    bool configured;
    sata_fake_disk disks[SATA_PORTS];
    int disk_fd[SATA_PORTS];  // -1: no disk
    int mem_fd;               // physical memory, opened on first need
    uint32_t pending[kMaxPending];
    // The waiting addresses form a ring: with head 1020 and count 10 they fill slots 1020 to 1023
    // and 0 to 5, and the next one goes into (1020 + 10) % 1024 = 6.
    int pending_head, pending_count;
    fail_script scripts[kMaxScripts];
    int script_count;
    int sync_failures;
    sata_fake_done history[kMaxHistory];
    // Goes on counting past kMaxHistory, so it can exceed the number of entries held in history.
    int done_count;
    int refusals;
};

// g_lock guards the state; g_exec orders the carrying out of commands, so
// that a command is carried out whole before the next one starts while
// hand-overs go on meanwhile.
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
// Where both locks are needed, g_exec is taken first and g_lock inside it; the opposite order
// could deadlock with complete_some().
pthread_mutex_t g_exec = PTHREAD_MUTEX_INITIALIZER;
// Values follow the field order of fake_state. The descriptors start at -1 because 0 is a valid
// descriptor.
fake_state g_fake = {false, {}, {-1, -1, -1, -1}, -1, {}, 0, 0, {}, 0, 0, {}, 0, 0};

void close_disks_locked() {
    for (int& fd : g_fake.disk_fd) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

// Forgets the disks and everything about past commands. Physical memory
// stays open: a new set-up may come while the device is open.
void clear_locked() {
    close_disks_locked();
    g_fake.configured = false;
    memset(g_fake.disks, 0, sizeof g_fake.disks);
    g_fake.pending_head = g_fake.pending_count = 0;
    g_fake.script_count = 0;
    g_fake.sync_failures = 0;
    // Old entries stay in the history array; the zero count keeps them from being copied out.
    g_fake.done_count = 0;
    g_fake.refusals = 0;
}

// The old configuration is dropped before the new files are opened, so a failed set-up leaves no
// configuration, not the previous one.
int setup_locked(const sata_fake_disk disks[SATA_PORTS]) {
    clear_locked();
    for (int p = 0; p < SATA_PORTS; ++p) {
        if (!disks[p].path[0]) continue;
        int fd = open(disks[p].path, O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            // clear_locked() closes the files already opened for lower ports, and close() may
            // change errno, so the reason for the failed open is saved across it.
            int err = errno;
            clear_locked();
            errno = err;
            return -1;
        }
        g_fake.disk_fd[p] = fd;
        g_fake.disks[p] = disks[p];
    }
    g_fake.configured = true;
    return 0;
}

// Reads "PORT=FILE:SECTORS[,...]", or "none" for a driver without disks.
int parse_text(const char* text, sata_fake_disk disks[SATA_PORTS]) {
    memset(disks, 0, sizeof(sata_fake_disk) * SATA_PORTS);
    if (strcmp(text, "none") == 0) return 0;
    const char* p = text;
    while (*p) {
        if (p[0] < '0' || p[0] >= '0' + SATA_PORTS || p[1] != '=') return -1;
        int port = p[0] - '0';
        p += 2;
        const char* end = strchr(p, ',');
        size_t len = end ? (size_t)(end - p) : strlen(p);
        // The last colon separates the sector count, so a path may hold colons itself:
        // "0=/a:b:100" gives path "/a:b" and 100 sectors. A comma always ends the entry.
        const char* colon = (const char*)memrchr(p, ':', len);
        if (!colon || colon == p || (size_t)(colon - p) >= sizeof disks[port].path) return -1;
        char num[32];
        size_t nlen = len - (size_t)(colon + 1 - p);
        if (nlen == 0 || nlen >= sizeof num) return -1;
        memcpy(num, colon + 1, nlen);
        num[nlen] = '\0';
        char* stop;
        unsigned long long sectors = strtoull(num, &stop, 10);
        // A number too large for strtoull comes back as its maximum value and is refused here too,
        // as the limit is what 48-bit addressing can express.
        if (*stop || sectors == 0 || sectors >= (1ull << 48)) return -1;
        memcpy(disks[port].path, p, (size_t)(colon - p));
        disks[port].path[colon - p] = '\0';
        disks[port].sectors = sectors;
        p += len;
        if (*p == ',') ++p;
    }
    return 0;
}

// A configuration made by a set-up call wins: the environment is read only while there is none.
int ensure_configured_locked() {
    if (g_fake.configured) return 0;
    const char* text = getenv(SATA_FAKE_ENV);
    sata_fake_disk disks[SATA_PORTS];
    if (!text || parse_text(text, disks) != 0) {
        errno = EINVAL;
        return -1;
    }
    return setup_locked(disks);
}

// Copies between a program buffer and physical memory.
int phys_copy(uint32_t phys, void* buf, uint32_t len, bool to_phys) {
    physmem_window w{};
    if (physmem_map(g_fake.mem_fd, phys, len, 1, &w) != 0) return -1;
    if (to_phys)
        memcpy(w.virt, buf, len);
    else
        memcpy(buf, w.virt, len);
    physmem_unmap(&w);
    return 0;
}

// Moves one region between physical memory and the disk file, as the DMA
// engine would.
int move_region(int disk, uint32_t phys, uint32_t bytes, uint64_t offset, bool to_disk) {
    // The whole region is mapped at once, so the file calls below read and write physical memory
    // directly.
    physmem_window w{};
    if (physmem_map(g_fake.mem_fd, phys, bytes, 1, &w) != 0) return -1;
    int rc = 0;
    uint32_t done = 0;
    while (done < bytes) {
        ssize_t n = to_disk ? pwrite(disk, w.virt + done, bytes - done, (off_t)(offset + done))
                            : pread(disk, w.virt + done, bytes - done, (off_t)(offset + done));
        // An interrupted call has moved nothing and is repeated; a short transfer carries on from
        // `done`.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (n == 0 && to_disk)) {
            rc = -1;
            break;
        }
        if (n == 0) {  // past the file's end: the disk reads zeros there
            // If the file ends 512 bytes into a 1024-byte read, the first pread returns 512, the
            // next returns 0, and the remaining 512 bytes are cleared here.
            memset(w.virt + done, 0, bytes - done);
            break;
        }
        done += (uint32_t)n;
    }
    physmem_unmap(&w);
    return rc;
}

// Uses up one count of the first matching script and leaves later matches alone. A command at LBA
// 100 with count 8 covers 100 to 107, so a script for 107 matches and one for 108 does not.
bool scripted_failure_locked(int port, uint64_t lba, uint32_t count) {
    for (int i = 0; i < g_fake.script_count; ++i) {
        fail_script& s = g_fake.scripts[i];
        if (s.port != port || s.times == 0 || s.lba < lba || s.lba >= lba + count) continue;
        if (s.times > 0) --s.times;
        return true;
    }
    return false;
}

// Carries out the command whose descriptor lies at `phys`; called with
// g_exec held and g_lock not held.
void execute(uint32_t phys) {
    uint8_t d[sizeof(sata_cmd)];
    sata_fake_done done{};
    done.cmd_phys = phys;
    done.status = SATA_STATUS_FAILED;
    // Such a command gets neither a status byte nor a history entry, though complete_some() still
    // takes it off the queue and counts it.
    if (phys_copy(phys, d, sizeof d, false) != 0) return;  // nowhere to report to

    done.port = sata_be32_load(d + offsetof(sata_cmd, port));
    done.command = sata_be32_load(d + offsetof(sata_cmd, command));
    done.lba =
        (uint64_t)sata_be32_load(d + offsetof(sata_cmd, lba_hi)) << 32 | sata_be32_load(d + offsetof(sata_cmd, lba_lo));
    done.count = sata_be32_load(d + offsetof(sata_cmd, count));
    done.tag = sata_be32_load(d + offsetof(sata_cmd, tag));
    uint32_t prd_phys = sata_be32_load(d + offsetof(sata_cmd, prd_phys));
    uint32_t entries = sata_be32_load(d + offsetof(sata_cmd, prd_entries));

    pthread_mutex_lock(&g_lock);
    int disk = done.port < SATA_PORTS ? g_fake.disk_fd[done.port] : -1;
    uint64_t sectors = disk >= 0 ? g_fake.disks[done.port].sectors : 0;
    // The order of the range tests matters: lba <= sectors keeps the subtraction from wrapping,
    // and subtracting avoids an overflowing lba + count. With 1000 sectors and LBA 996, a count of
    // 4 passes and 5 fails. The bound on entries keeps the later copy within `table`.
    bool ok = disk >= 0 && (done.command == ATA_CMD_READ_DMA_EXT || done.command == ATA_CMD_WRITE_DMA_EXT) &&
              done.count >= 1 && done.count <= 65536 && done.lba <= sectors && done.count <= sectors - done.lba &&
              entries >= 1 && entries <= SATA_PRD_MAX;
    // Asked last, so that a command refused for other reasons does not use up a scripted failure.
    if (ok && scripted_failure_locked((int)done.port, done.lba, done.count)) ok = false;
    pthread_mutex_unlock(&g_lock);

    sata_prd table[SATA_PRD_MAX];
    if (ok) ok = phys_copy(prd_phys, table, entries * sizeof(sata_prd), false) == 0;
    uint64_t total = 0;
    // The whole table is checked before the first byte moves, so a malformed one changes neither
    // the disk nor the data buffers.
    for (uint32_t i = 0; ok && i < entries; ++i) {
        uint32_t bytes = sata_be32_load(&table[i].bytes);
        ok = bytes >= 1 && bytes <= SATA_PRD_MAX_BYTES;
        total += bytes;
    }
    ok = ok && total == (uint64_t)done.count * SATA_SECTOR_SIZE;

    uint64_t offset = done.lba * SATA_SECTOR_SIZE;
    // The regions are filled or drained back to back on the disk; if one fails, those before it
    // have already been moved.
    for (uint32_t i = 0; ok && i < entries; ++i) {
        uint32_t region = sata_be32_load(&table[i].phys);
        uint32_t bytes = sata_be32_load(&table[i].bytes);
        ok = move_region(disk, region, bytes, offset, done.command == ATA_CMD_WRITE_DMA_EXT) == 0;
        offset += bytes;
    }
    if (ok) done.status = SATA_STATUS_OK;

    uint8_t status = (uint8_t)done.status;
    // One byte is written, leaving the rest of the descriptor as the program set it, and not until
    // the data has been moved.
    phys_copy(phys + SATA_CMD_STATUS_BYTE, &status, 1, true);

    pthread_mutex_lock(&g_lock);
    if (g_fake.done_count < kMaxHistory) g_fake.history[g_fake.done_count] = done;
    ++g_fake.done_count;
    pthread_mutex_unlock(&g_lock);
}

// The count is read afresh on each pass, so with max < 0 commands handed over during the run are
// carried out too.
int complete_some(int max) {
    int n = 0;
    pthread_mutex_lock(&g_exec);
    while (max < 0 || n < max) {
        pthread_mutex_lock(&g_lock);
        if (g_fake.pending_count == 0) {
            pthread_mutex_unlock(&g_lock);
            break;
        }
        // The descriptor stays counted as pending until it is carried out, so
        // that a second hand-over of it meanwhile is still refused.
        uint32_t phys = g_fake.pending[g_fake.pending_head];
        pthread_mutex_unlock(&g_lock);

        // g_lock must be free here because execute() takes it itself.
        execute(phys);

        pthread_mutex_lock(&g_lock);
        g_fake.pending_head = (g_fake.pending_head + 1) % kMaxPending;
        --g_fake.pending_count;
        pthread_mutex_unlock(&g_lock);
        ++n;
    }
    pthread_mutex_unlock(&g_exec);
    return n;
}

// The path is ignored. Physical memory is opened once and shared by later opens, until
// sata_fake_reset() closes it.
int fake_open(const char*) {
    pthread_mutex_lock(&g_lock);
    int rc = ensure_configured_locked();
    if (rc == 0 && g_fake.mem_fd < 0) {
        int fd = physmem_open(1);
        if (fd < 0)
            rc = -1;
        else
            g_fake.mem_fd = fd;
    }
    pthread_mutex_unlock(&g_lock);
    if (rc != 0) return -1;
    // A descriptor of its own, so that the program's checks on it and its
    // close behave as with the device node.
    return open("/dev/null", O_RDWR | O_CLOEXEC);
}

int port_info(uint8_t* area) {
    uint16_t* words = (uint16_t*)area;
    // The caller passes the port in the first word of the area that receives the answer, so it has
    // to be read before the area is cleared.
    unsigned port = words[0];
    pthread_mutex_lock(&g_lock);
    bool present = port < SATA_PORTS && g_fake.disk_fd[port] >= 0;
    uint64_t sectors = present ? g_fake.disks[port].sectors : 0;
    pthread_mutex_unlock(&g_lock);
    if (!present) {
        errno = ENODEV;
        return -1;
    }
    // IDENTIFY DEVICE words as the driver hands them over: 16-bit words in
    // this processor's order; text fields two characters a word, first one
    // in the high byte.
    memset(area, 0, SATA_PORT_INFO_SIZE);
    auto put_text = [&](int first, int nwords, const char* text) {
        size_t len = strlen(text);
        for (int i = 0; i < nwords * 2; ++i) {
            uint8_t c = (size_t)i < len ? (uint8_t)text[i] : ' ';
            uint16_t& w = words[first + i / 2];
            // The high byte is assigned first, which clears the word, and the low byte is then
            // merged in: "1.0" becomes 0x312E, 0x3020 and then blanks, 0x2020.
            w = (uint16_t)(i % 2 ? (w | c) : c << 8);
        }
    };
    words[0] = 0x0040;  // fixed device
    char serial[21];
    snprintf(serial, sizeof serial, "ZTFAKE%04u", port);
    put_text(10, 10, serial);
    put_text(23, 4, "1.0");
    put_text(27, 20, "ZT FAKE SATA DISK");
    words[49] = 0x0300;  // DMA and LBA
    // The 28-bit capacity is capped, while the words at ATA_ID_LBA48_SECTORS carry the full one,
    // lowest word first. 41300 sectors give 0xA154 followed by zeros in both places.
    uint64_t lba28 = sectors < 0x0FFFFFFF ? sectors : 0x0FFFFFFF;
    words[60] = (uint16_t)lba28;
    words[61] = (uint16_t)(lba28 >> 16);
    words[83] = 0x4400;  // 48-bit addressing
    words[86] = 0x0400;
    for (int i = 0; i < 4; ++i) words[ATA_ID_LBA48_SECTORS + i] = (uint16_t)(sectors >> (16 * i));
    return 0;
}

int hand_over(const sata_command_arg* arg) {
    if (!arg || arg->one != 1) {
        errno = EINVAL;
        return -1;
    }
    pthread_mutex_lock(&g_lock);
    int rc = 0;
    // Since duplicates are refused, at most one entry can match, and a refusal is counted once. A
    // full queue is reported differently and not counted.
    for (int i = 0; i < g_fake.pending_count; ++i)
        if (g_fake.pending[(g_fake.pending_head + i) % kMaxPending] == arg->cmd_phys) {
            ++g_fake.refusals;
            errno = EBUSY;
            rc = -1;
        }
    if (rc == 0 && g_fake.pending_count == kMaxPending) {
        errno = EAGAIN;
        rc = -1;
    }
    if (rc == 0) {
        g_fake.pending[(g_fake.pending_head + g_fake.pending_count) % kMaxPending] = arg->cmd_phys;
        ++g_fake.pending_count;
    }
    pthread_mutex_unlock(&g_lock);
    return rc;
}

int fake_ioctl(int, unsigned long request, void* arg) {
    switch (request) {
        case IOCTL_SATA_PORT_INFO:
            if (!arg) break;
            return port_info((uint8_t*)arg);
        case IOCTL_SATA_SYNC: {
            pthread_mutex_lock(&g_lock);
            bool fail = g_fake.sync_failures > 0;
            if (fail) --g_fake.sync_failures;
            pthread_mutex_unlock(&g_lock);
            // A failed sync leaves the queue untouched, so a later successful one still carries
            // out the commands.
            if (fail) {
                errno = EIO;
                return -1;
            }
            complete_some(-1);
            return 0;
        }
        case IOCTL_SATA_COMMAND: return hand_over((const sata_command_arg*)arg);
    }
    errno = EINVAL;
    return -1;
}

int fake_close(int fd) { return close(fd); }

}  // namespace

const sata_dev_ops sata_dev_fake = {"fake", fake_open, fake_ioctl, fake_close};

int sata_fake_setup(const sata_fake_disk disks[SATA_PORTS]) {
    pthread_mutex_lock(&g_lock);
    int rc = setup_locked(disks);
    pthread_mutex_unlock(&g_lock);
    return rc;
}

// Text is parsed before anything is changed, so unreadable text leaves the current configuration
// in place.
int sata_fake_setup_text(const char* text) {
    sata_fake_disk disks[SATA_PORTS];
    if (!text || parse_text(text, disks) != 0) {
        errno = EINVAL;
        return -1;
    }
    return sata_fake_setup(disks);
}

// Physical memory is closed as well, so the next fake_open() goes through physmem_open() again.
void sata_fake_reset(void) {
    pthread_mutex_lock(&g_lock);
    clear_locked();
    if (g_fake.mem_fd >= 0) physmem_close(g_fake.mem_fd);
    g_fake.mem_fd = -1;
    pthread_mutex_unlock(&g_lock);
}

int sata_fake_fail_lba(int port, uint64_t lba, int times) {
    pthread_mutex_lock(&g_lock);
    int rc = -1;
    if (g_fake.script_count < kMaxScripts) {
        // Neither port nor LBA is checked; a script that no command reaches simply stays unused.
        g_fake.scripts[g_fake.script_count++] = {port, lba, times};
        rc = 0;
    }
    pthread_mutex_unlock(&g_lock);
    return rc;
}

// Replaces the remaining count instead of adding to it; zero or a negative value means no sync
// fails.
void sata_fake_fail_sync(int times) {
    pthread_mutex_lock(&g_lock);
    g_fake.sync_failures = times;
    pthread_mutex_unlock(&g_lock);
}

int sata_fake_complete(int max) { return complete_some(max); }

int sata_fake_pending(void) {
    pthread_mutex_lock(&g_lock);
    int n = g_fake.pending_count;
    pthread_mutex_unlock(&g_lock);
    return n;
}

// With 5000 commands carried out, at most the first 4096 are copied but 5000 is returned. A `max`
// of 0 asks for the count alone and leaves `out` untouched.
int sata_fake_history(sata_fake_done* out, int max) {
    pthread_mutex_lock(&g_lock);
    int n = g_fake.done_count;
    for (int i = 0; i < max && i < n && i < kMaxHistory; ++i) out[i] = g_fake.history[i];
    pthread_mutex_unlock(&g_lock);
    return n;
}

int sata_fake_refusals(void) {
    pthread_mutex_lock(&g_lock);
    int n = g_fake.refusals;
    pthread_mutex_unlock(&g_lock);
    return n;
}
