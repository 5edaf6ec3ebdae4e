// The completion thread: collects finished commands of every port.
#include <errno.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include "sata_queue.h"

namespace {

// How long the thread sleeps at most while no command is pending, before it
// looks at its stop flag again (it is also woken by sata_thread_stop).
constexpr long kIdleWaitMs = 100;
// Pause after a failed sync request, so that a driver failing every request
// is not asked again in a tight loop while the test winds down.
constexpr long kSyncRetryMs = 10;

void sleep_ms(long ms) {
    timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Sleeps until a command is handed over or queued after `seen` was read,
// the stop flag is set, or kIdleWaitMs passed.
void wait_for_work(sata_host* h, sata_run_flags* f, uint32_t seen) {
    timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += kIdleWaitMs * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&h->work_lock);
    while (h->work_seq == seen && !sata_flag_get(&f->thread_stop))
        if (pthread_cond_timedwait(&h->work_cond, &h->work_lock, &until) == ETIMEDOUT) break;
    pthread_mutex_unlock(&h->work_lock);
}

}  // namespace

void* sata_thread(void* arg) {
    sata_thread_arg* a = (sata_thread_arg*)arg;
    sata_host* h = a->host;
    sata_run_flags* f = a->flags;
    printf("[SATA]Thread Start .....PID:%u\n", (unsigned)getpid());
    if (h->ports == 0) {
        printf("[SATA] No HD connected!\n");
        return (void*)"sata thread exit";
    }
    if (sata_flag_get(&f->thread_stop)) return (void*)"sata thread exit";

    for (;;) {
        pthread_mutex_lock(&h->work_lock);
        uint32_t seen = h->work_seq;
        pthread_mutex_unlock(&h->work_lock);

        // Pending reflects this pass only: with nothing handed over the thread
        // sleeps instead of asking the driver to sync.
        int pending = 0;
        for (uint32_t i = 0; i < h->ports; ++i) pending |= sata_complete(h, &h->port[i]);

        if (pending) {
            if (sata_dev_ioctl(h->fd, IOCTL_SATA_SYNC, nullptr) < 0) {
                printf("IOCTL_SATA_SYNC failed\n");
                sata_flag_set(&f->stop, 1);
                if (sata_flag_get(&f->thread_stop)) break;
                sleep_ms(kSyncRetryMs);
            }
        } else if (!sata_flag_get(&f->thread_stop)) {
            wait_for_work(h, f, seen);
        }
        if (sata_flag_get(&f->thread_stop)) break;
    }
    return (void*)"sata thread exit";
}

void sata_thread_stop(sata_host* host, sata_run_flags* flags) {
    pthread_mutex_lock(&host->work_lock);
    sata_flag_set(&flags->thread_stop, 1);
    pthread_cond_broadcast(&host->work_cond);
    pthread_mutex_unlock(&host->work_lock);
}
