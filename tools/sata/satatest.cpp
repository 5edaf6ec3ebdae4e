// satatest: loads the recorder's SATA disks with paced writes and continuous
// reads of 4130-sector blocks and reports the throughput.
//
// Reads are the default. Writing overwrites the first disk from the start
// LBA on, so the write test runs only when asked for with -w.
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "pmem.h"
#include "sata_queue.h"

namespace {

// Physical memory: the window for command memory, and the transfer buffers
// inside it (they lie above everything pm_alloc hands out).
constexpr uint32_t kPmemPhys = 0x0A000000;
constexpr uint32_t kPmemSize = 0x02000000;
constexpr uint32_t kWriteBuffer = 0x0B000000;
constexpr uint32_t kReadBuffer[SATA_PORTS] = {0x0B300000, 0x0B600000, 0x0B900000, 0x0BC00000};
constexpr uint32_t kReadBlock = 4130;

constexpr uint32_t kModeRead = 1;
constexpr uint32_t kModeWrite = 2;

const char kSeparator[] = "======================================================================";
const char kRule[] = "\n==================================================================== \n";

struct test_params {
    uint32_t mode;
    uint32_t read_rate;  // blocks per second per port, 0 = unlimited
    uint64_t write_lba;
    uint32_t write_block;  // sectors
    uint32_t write_rate;   // blocks per second, 0 = unlimited
    uint32_t interval;     // report interval in seconds, 0 = none
    uint32_t duration;     // seconds, 0 = until q
    uint32_t realtime;     // run the worker threads under SCHED_RR
};

// Shared by all threads. Each word has one writer: the main thread the
// credits and the stop flag, the issuing threads their issued counts (the
// completion thread may also set the stop flag). All accesses are atomic.
struct test_block {
    sata_run_flags flags;
    test_params params;
    uint32_t reads_issued[SATA_PORTS];
    uint32_t read_credit[SATA_PORTS];
    uint32_t writes_issued;
    uint32_t write_credit;
};

sata_host g_host;
test_block g_blk;
uint32_t g_frames[SATA_PORTS];  // counted by nothing in this program; reported as 0

// Wakes the threads that sleep for longer spells once the stop flag is set.
pthread_mutex_t g_stop_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_stop_cond = PTHREAD_COND_INITIALIZER;

// Set by a termination signal; the main loop turns it into a stop.
volatile sig_atomic_t g_signalled;

struct timespec g_clock_start;

uint32_t clock_ms() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint32_t)((now.tv_sec - g_clock_start.tv_sec) * 1000 + (now.tv_nsec - g_clock_start.tv_nsec) / 1000000);
}

// Division for rates: a run shorter than the unit has no rate to show.
long long per(long long amount, long long time) { return time > 0 ? amount / time : 0; }

bool stopping() { return sata_flag_get(&g_blk.flags.stop) != 0; }

void request_stop() {
    pthread_mutex_lock(&g_stop_lock);
    sata_flag_set(&g_blk.flags.stop, 1);
    pthread_cond_broadcast(&g_stop_cond);
    pthread_mutex_unlock(&g_stop_lock);
}

// Sleeps `ms`, or less when the test stops meanwhile.
void nap(long ms) {
    timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += ms / 1000;
    until.tv_nsec += (ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&g_stop_lock);
    while (!stopping())
        if (pthread_cond_timedwait(&g_stop_cond, &g_stop_lock, &until) == ETIMEDOUT) break;
    pthread_mutex_unlock(&g_stop_lock);
}

// --- terminal --------------------------------------------------------------

struct termios g_saved_tty;
volatile sig_atomic_t g_tty_raw;

void tty_restore() {
    if (g_tty_raw) {
        tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_tty);
        g_tty_raw = 0;
    }
}

// Keys without line editing, echo or signal keys. The saved settings are put
// back on every way out: the normal end, a failed start, exit() and the
// termination signals (which end the test in order, see on_signal).
void tty_raw() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &g_saved_tty) != 0) return;
    struct termios t = g_saved_tty;
    t.c_lflag &= ~(ICANON | ECHO | ISIG);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 1;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0) g_tty_raw = 1;
}

void on_signal(int) { g_signalled = 1; }

void catch_signals() {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    const int sigs[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    for (int sig : sigs) sigaction(sig, &sa, nullptr);
}

// --- counters --------------------------------------------------------------

struct port_counts {
    uint64_t read, written;
    uint32_t errors;
};

port_counts counts_of(uint32_t i) {
    port_counts c = {0, 0, 0};
    if (i >= g_host.ports) return c;  // no disk: nothing ever counted
    sata_port* p = &g_host.port[i];
    pthread_mutex_lock(&p->lock);
    c.read = p->sectors_read;
    c.written = p->sectors_written;
    c.errors = p->cmd_errors;
    pthread_mutex_unlock(&p->lock);
    return c;
}

// --- issuing threads -------------------------------------------------------

void* write_thread(void*) {
    uint64_t lba = g_blk.params.write_lba;
    uint32_t block = g_blk.params.write_block;
    printf("[W]Thread Start .....PID:%u\n", (unsigned)getpid());
    while (!stopping()) {
        uint64_t cap = g_host.ports ? g_host.port[0].capacity : 0;
        uint32_t issued = __atomic_load_n(&g_blk.writes_issued, __ATOMIC_RELAXED);
        if (cap == 0 || sata_flag_get(&g_blk.write_credit) == issued) {
            nap(50);
            continue;
        }
        if (sata_write(&g_host, 0, kWriteBuffer, block, lba, 0, 0) != 0) {
            printf("[W]SATA Write Failed @ LBA=%lld / %u sectors\n", (long long)lba, block);
            nap(50);
            continue;
        }
        lba = sata_next_write_lba(lba, block, cap);
        sata_flag_set(&g_blk.writes_issued, issued + 1);
    }
    return (void*)"write thread exit";
}

void* read_thread(void*) {
    uint64_t lba[SATA_PORTS] = {0, 0, 0, 0};
    printf("[R]Thread Start .....PID:%u\n", (unsigned)getpid());
    while (!stopping()) {
        bool all_idle = true;
        for (uint32_t i = 0; i < g_host.ports; ++i) {
            uint64_t cap = g_host.port[i].capacity;
            uint32_t issued = __atomic_load_n(&g_blk.reads_issued[i], __ATOMIC_RELAXED);
            if (cap == 0 || sata_flag_get(&g_blk.read_credit[i]) == issued) continue;
            if (sata_read(&g_host, (int)i, kReadBuffer[i], kReadBlock, lba[i], 0, 0, 0) != 0) continue;
            lba[i] = sata_next_read_lba(lba[i], kReadBlock, cap);
            sata_flag_set(&g_blk.reads_issued[i], issued + 1);
            all_idle = false;
        }
        if (all_idle) nap(100);
    }
    return (void*)"read thread exit";
}

// Sets up the DMA records a synchronous reader would use; this program
// issues no synchronous reads, so it only waits for the end.
void* sync_thread(void*) {
    nap(1000);
    printf("[S]Thread Start .....PID:%u\n", (unsigned)getpid());
    void *v1, *v2, *v3;
    uint32_t p1, p2, p3;
    if (pm_alloc(512, &v1, &p1) != 0) {
        printf("sync_thread() : pm_alloc(1) failed\n");
    } else if (pm_alloc(512, &v2, &p2) != 0) {
        printf("sync_thread() : pm_alloc(2) failed\n");
    } else if (pm_alloc(4, &v3, &p3) != 0) {
        printf("sync_thread() : pm_alloc(3) failed\n");
    } else {
        printf("sync_thread() : status - %lx %x\n", (unsigned long)(uintptr_t)v3, p3);
        memset(v1, 0, 512);
        memset(v2, 0, 512);
        while (!stopping()) nap(1000);
    }
    uint32_t reads = 0, ms = 0;
    printf("\n[S] Last Sync @ Disk#%d, LBA:%lld\n", 0, 0LL);
    printf("[S] Total Read: %u time in %u msec, Avg : %f msec/time\n\n", reads, ms, reads ? (double)ms / reads : 0.0);
    return (void*)"sync thread exit";
}

// Starts a thread with system contention scope, then (unless -p) moves it
// to SCHED_RR at the highest priority. Without the right to real-time
// scheduling it keeps the normal policy, said once.
int start_thread(pthread_t* t, void* (*fn)(void*), void* arg) {
    static bool told;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setscope(&attr, PTHREAD_SCOPE_SYSTEM);
    int rc = pthread_create(t, &attr, fn, arg);
    pthread_attr_destroy(&attr);
    if (rc != 0) return -1;
    if (!g_blk.params.realtime) return 0;
    sched_param sp;
    sp.sched_priority = sched_get_priority_max(SCHED_RR);
    if (pthread_setschedparam(*t, SCHED_RR, &sp) != 0 && !told) {
        told = true;
        printf("SCHED_RR not permitted: threads run with normal scheduling\n");
    }
    return 0;
}

// --- report ----------------------------------------------------------------

// How full a waiting queue (or DQ) is: the commands in it.
uint32_t fill_of_waiting(const sata_queue* q, bool is_dq) {
    if (q->w == q->r) return is_dq && q->entries[q->w] != -1 ? q->size : 0;
    return q->w > q->r ? q->w - q->r : q->size - q->r + q->w;
}

// How full a free queue is: the slots in it (all of them when R == W).
uint32_t fill_of_free(const sata_queue* q) { return q->r > q->w ? q->r - q->w : q->size - q->w + q->r; }

void print_queue(const char* label, const sata_queue* q, uint32_t fill) {
    printf("%s - R:%u, W:%u, Sz:%u\n", label, q->r, q->w, fill);
}

void print_ending(uint32_t test_ms) {
    port_counts c[SATA_PORTS];
    long long total_r = 0, total_w = 0;
    for (uint32_t i = 0; i < SATA_PORTS; ++i) {
        c[i] = counts_of(i);
        total_r += (long long)c[i].read;
        total_w += (long long)c[i].written;
    }
    printf("%s\n", kRule);
    printf("Total - %u.%3.3u sec\nR: %lld, %lld, %lld, %lld W: %lld, %lld, %lld, %lld sectors\n", test_ms / 1000,
           test_ms % 1000, (long long)c[0].read, (long long)c[1].read, (long long)c[2].read, (long long)c[3].read,
           (long long)c[0].written, (long long)c[1].written, (long long)c[2].written, (long long)c[3].written);
    printf("Avg - R: %lld, W: %lld\n", per(total_r * 512, test_ms), per(total_w * 512, test_ms));
    printf("Err - %u, %u, %u, %u\n", c[0].errors, c[1].errors, c[2].errors, c[3].errors);
    printf("%s\n", kRule);

    for (uint32_t i = 0; i < g_host.ports; ++i) {
        sata_port* p = &g_host.port[i];
        pthread_mutex_lock(&p->lock);
        printf("====== Port %d =====================\n", (int)i);
        print_queue("DQ  ", &p->dq, fill_of_waiting(&p->dq, true));
        print_queue("WQ  ", &p->wq, fill_of_waiting(&p->wq, false));
        print_queue("FWQ ", &p->fwq, fill_of_free(&p->fwq));
        print_queue("RHQ ", &p->rhq, fill_of_waiting(&p->rhq, false));
        print_queue("FRHQ", &p->frhq, fill_of_free(&p->frhq));
        print_queue("RLQ ", &p->rlq, fill_of_waiting(&p->rlq, false));
        print_queue("FRLQ", &p->frlq, fill_of_free(&p->frlq));
        print_queue("SQ  ", &p->sq, fill_of_free(&p->sq));
        printf("===================================\n");
        pthread_mutex_unlock(&p->lock);
    }
    long long secs = test_ms / 1000;
    printf("Total Frames : %u %u %u %u\n", g_frames[0], g_frames[1], g_frames[2], g_frames[3]);
    printf("Frames/Sec : %u %u %u %u\n", (unsigned)per(g_frames[0], secs), (unsigned)per(g_frames[1], secs),
           (unsigned)per(g_frames[2], secs), (unsigned)per(g_frames[3], secs));
}

void print_report(uint32_t now, uint32_t since_t0) {
    port_counts c[SATA_PORTS];
    for (uint32_t i = 0; i < SATA_PORTS; ++i) c[i] = counts_of(i);
    long long ms = since_t0, secs = since_t0 / 1000;
    printf("[%u]W %lld,%lld,%lld,%lld R %lld,%lld,%lld,%lld F %u,%u,%u,%u\n", now,
           per((long long)c[0].written * 512, ms), per((long long)c[1].written * 512, ms),
           per((long long)c[2].written * 512, ms), per((long long)c[3].written * 512, ms),
           per((long long)c[0].read * 512, ms), per((long long)c[1].read * 512, ms),
           per((long long)c[2].read * 512, ms), per((long long)c[3].read * 512, ms), (unsigned)per(g_frames[0], secs),
           (unsigned)per(g_frames[1], secs), (unsigned)per(g_frames[2], secs), (unsigned)per(g_frames[3], secs));
}

// --- main loop -------------------------------------------------------------

void tick() {
    const test_params& tp = g_blk.params;
    if (tp.mode & kModeWrite) {
        uint32_t credit = tp.write_rate == 0 ? __atomic_load_n(&g_blk.writes_issued, __ATOMIC_ACQUIRE) - 1
                                             : sata_flag_get(&g_blk.write_credit) + tp.write_rate;
        sata_flag_set(&g_blk.write_credit, credit);
    }
    if (tp.mode & kModeRead)
        for (int i = 0; i < SATA_PORTS; ++i) {
            uint32_t credit = tp.read_rate == 0 ? __atomic_load_n(&g_blk.reads_issued[i], __ATOMIC_ACQUIRE) - 1
                                                : sata_flag_get(&g_blk.read_credit[i]) + tp.read_rate;
            sata_flag_set(&g_blk.read_credit[i], credit);
        }
}

// Paces the test once a second and reports, until q, the duration or a
// stop from elsewhere. Between events the thread sleeps in poll(), waking
// for a key at once and at least every 100 ms to see a stop.
void main_loop() {
    const test_params& tp = g_blk.params;
    bool keys = tp.duration == 0;
    uint32_t t0 = clock_ms(), last_tick = t0, last_report = t0;
    for (;;) {
        uint32_t now = clock_ms();
        if (now - last_tick > 999) {
            last_tick = now;
            tick();
            if (tp.duration && now - t0 >= tp.duration * 1000u) {
                request_stop();
                return;
            }
        }
        if (tp.interval && now - last_report >= tp.interval * 1000u) {
            last_report = now;
            print_report(now, now - t0);
        }
        if (g_signalled) request_stop();
        if (stopping()) return;

        uint32_t next = last_tick + 1000;
        if (tp.interval && last_report + tp.interval * 1000u < next) next = last_report + tp.interval * 1000u;
        uint32_t wait = next > now ? next - now : 0;
        if (wait > 100) wait = 100;
        pollfd pfd = {STDIN_FILENO, POLLIN, 0};
        if (poll(&pfd, keys ? 1 : 0, (int)wait) > 0 && (pfd.revents & (POLLIN | POLLHUP | POLLERR))) {
            char c;
            ssize_t n = read(STDIN_FILENO, &c, 1);
            if (n == 1 && (c == 'q' || c == 'Q')) request_stop();
            // The input ended or hung up: no key can come any more, so stop
            // watching it (rather than waking at once for ever); the test runs on
            // until a signal stops it.
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) keys = false;
        }
    }
}

void usage(FILE* to) {
    fprintf(to,
            "usage: satatest [-w] [-n] [-p] [-s LBA] [-b SECTORS] [-W BLOCKS] [-R BLOCKS]\n"
            "                [-i SECONDS] [-t SECONDS]\n"
            "  -w  run the write test as well: OVERWRITES the first disk from the start LBA\n"
            "  -n  no read test\n"
            "  -p  keep normal scheduling (no real-time priority for the test threads)\n"
            "  -s  write start LBA (default 0)\n"
            "  -b  write block size in sectors, 1 to %u (default 4130)\n"
            "  -W  write blocks per second, 0 = unlimited (default 4)\n"
            "  -R  read blocks per second per disk, 0 = unlimited (default 0)\n"
            "  -i  report interval in seconds, 0 = no reports (default 3)\n"
            "  -t  test duration in seconds, 0 = until q is pressed (default 0)\n",
            (unsigned)SATA_MAX_SECTORS);
}

bool parse_number(const char* text, unsigned long long max, unsigned long long* out) {
    if (!text || !*text || *text == '-') return false;
    char* end;
    errno = 0;
    unsigned long long v = strtoull(text, &end, 0);
    if (errno || *end || v > max) return false;
    *out = v;
    return true;
}

// Fills the parameters from the command line. 0, 1 after -h, or -1.
int parse_args(int argc, char** argv, test_params* tp) {
    tp->mode = kModeRead;
    tp->read_rate = 0;
    tp->write_lba = 0;
    tp->write_block = kReadBlock;
    tp->write_rate = 4;
    tp->interval = 3;
    tp->duration = 0;
    tp->realtime = 1;
    int opt;
    unsigned long long v;
    while ((opt = getopt(argc, argv, "wnps:b:W:R:i:t:h")) != -1) {
        bool ok = true;
        switch (opt) {
            case 'w': tp->mode |= kModeWrite; break;
            case 'n': tp->mode &= ~kModeRead; break;
            case 'p': tp->realtime = 0; break;
            case 's':
                ok = parse_number(optarg, (1ull << 48) - 1, &v);
                tp->write_lba = v;
                break;
            case 'b':
                ok = parse_number(optarg, SATA_MAX_SECTORS, &v) && v > 0;
                tp->write_block = (uint32_t)v;
                break;
            case 'W':
                ok = parse_number(optarg, 100000, &v);
                tp->write_rate = (uint32_t)v;
                break;
            case 'R':
                ok = parse_number(optarg, 100000, &v);
                tp->read_rate = (uint32_t)v;
                break;
            case 'i':
                ok = parse_number(optarg, 86400, &v);
                tp->interval = (uint32_t)v;
                break;
            case 't':
                ok = parse_number(optarg, 365u * 86400, &v);
                tp->duration = (uint32_t)v;
                break;
            case 'h': usage(stdout); return 1;
            default: ok = false;
        }
        if (!ok) {
            if (opt != '?') fprintf(stderr, "satatest: bad value for -%c: %s\n", opt, optarg);
            usage(stderr);
            return -1;
        }
    }
    if (optind < argc) {
        fprintf(stderr, "satatest: unexpected argument: %s\n", argv[optind]);
        usage(stderr);
        return -1;
    }
    return 0;
}

void print_start() {
    printf("%s\n", kSeparator);
    printf("%s : \n", g_host.name);
    for (int i = 0; i < SATA_PORTS; ++i) printf(" (%d) %lld sectors\n", i, (long long)g_host.port[i].capacity);
    if (g_blk.params.mode & kModeWrite) {
        printf("Write Block Size : %u\n", g_blk.params.write_block);
        if (g_blk.params.write_rate)
            printf("Write Blocks / Sec : %u\n", g_blk.params.write_rate);
        else
            printf("Write Blocks / Sec : unlimited\n");
    } else {
        printf("Write Test : off\n");
    }
    printf("%s\n", kSeparator);
}

}  // namespace

int main(int argc, char** argv) {
    clock_gettime(CLOCK_MONOTONIC, &g_clock_start);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    memset(&g_blk, 0, sizeof g_blk);
    int args = parse_args(argc, argv, &g_blk.params);
    if (args != 0) return args > 0 ? 0 : 2;

    printf("[%u]Main process start...PID:%u\n", clock_ms(), (unsigned)getpid());
    if (mm_init(kPmemPhys, kPmemSize) != 0) {
        printf("mm_init() failed!\n");
        return -1;
    }
    if (sata_init(SATA_DEVICE, &g_host) != 0) {
        if (g_host.fd < 0)
            fprintf(stderr, "satatest: cannot open %s: %s\n", SATA_DEVICE, strerror(errno));
        else
            fprintf(stderr, "satatest: cannot set up the disks of %s\n", SATA_DEVICE);
        sata_exit(&g_host);
        mm_exit();
        return 1;
    }
    print_start();

    catch_signals();
    if (g_blk.params.duration == 0) {
        tty_raw();
        atexit(tty_restore);
    }

    printf("Schedule Priority of RR: Max=%d, Min=%d\n", sched_get_priority_max(SCHED_RR),
           sched_get_priority_min(SCHED_RR));
    sata_thread_arg targ = {&g_host, &g_blk.flags};
    pthread_t th_sata, th_write, th_read, th_sync;
    bool have_sata = false, have_write = false, have_read = false, have_sync = false;
    int status = 0;
    if ((have_sata = start_thread(&th_sata, sata_thread, &targ) == 0) &&
        (have_write = start_thread(&th_write, write_thread, nullptr) == 0) &&
        (have_read = start_thread(&th_read, read_thread, nullptr) == 0)) {
        have_sync = start_thread(&th_sync, sync_thread, nullptr) == 0;
        if (!have_sync) printf("sync thread create error\n");
    } else {
        printf("read thread create error\n");
    }

    uint32_t t0 = clock_ms();
    if (have_sync)
        main_loop();
    else
        status = 1;  // threads already started are stopped below before anything is closed
    request_stop();
    uint32_t end = clock_ms();
    tty_restore();

    if (have_write) pthread_join(th_write, nullptr);
    if (have_read) pthread_join(th_read, nullptr);
    if (have_sync) pthread_join(th_sync, nullptr);
    if (have_sata) {
        sata_thread_stop(&g_host, &g_blk.flags);
        pthread_join(th_sata, nullptr);
    }
    if (have_sync) print_ending(end - t0);

    sata_exit(&g_host);
    mm_exit();
    return status;
}
