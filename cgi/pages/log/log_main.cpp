// log: prints the recorder's event log as plain text, "total:<n>" and an
// empty line, then every entry numbered from 1 with its time and text. The
// recording application holds the log; each entry is fetched through the log
// window of the configuration segment and MSG_LOG_FETCH. Arguments are
// ignored; nothing but the listing goes to standard output.
//
// Every request is marked as unanswered (total kUnanswered) before it is
// posted, and the window is polled until the application has replaced the
// mark or kAnswerWaitMs have passed. So a slow application still yields
// the whole log, and one that does not answer is reported on standard error
// with a failing result instead of passing for an empty log.
#include "cfg/cfg_shm.h"
#include "cfg/shm.h"
#include "frame/page_attach.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// A total the application never reports: the request has not been answered.
constexpr int32_t kUnanswered = INT32_MIN;
// First look after 5 ms, then every 5 ms up to this bound.
enum { kPollMs = 5, kAnswerWaitMs = 3000, kPauseMs = 10 };

cfg_shm* p_cfg_shm = nullptr;

// Queue, segment and semaphore by CFG_IPC_KEY, the segment attached by id;
// failures are named after the log's own unit.
constexpr page_attach_spec kLogAttach = {"loc.c", "loc.c", false, true};

void sleep_ms(int ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

// Copies the window under the configuration lock, in (to the segment) or out.
int copy_window(cfg_log_info* local, bool to_segment) {
    if (down(semid, 0) != 0) return -1;
    if (to_segment)
        memcpy(&p_cfg_shm->log_info, local, sizeof *local);
    else
        memcpy(local, &p_cfg_shm->log_info, sizeof *local);
    up(semid, 0);
    return 0;
}

// One exchange for entry k. 0 with the answer in *entry; -1 when the lock or
// the post failed; -2 when no answer came in time.
int fetch(int32_t k, cfg_log_info* entry) {
    cfg_log_info request;
    memset(&request, 0, sizeof request);
    request.index = k;
    request.total = kUnanswered;
    if (copy_window(&request, true) != 0 || put_msg(msgid, MSG_LOG_FETCH) != 0) return -1;
    for (int waited = 0; waited < kAnswerWaitMs; waited += kPollMs) {
        sleep_ms(kPollMs);
        if (copy_window(entry, false) != 0) return -1;
        // A window that holds another index belongs to a second listing
        // running at the same time; keep waiting for ours.
        if (entry->total != kUnanswered && entry->index == k) return 0;
    }
    return -2;
}

// The texts of the window need not be terminated: print at most their size.
void print_entry(int number, const cfg_log_info* e) {
    printf("%d. %.*s %.*s", number, static_cast<int>(strnlen(e->log_time, sizeof e->log_time)), e->log_time,
           static_cast<int>(strnlen(e->log_msg, sizeof e->log_msg)), e->log_msg);
}

int report_fetch_failure(int rc, int32_t k) {
    fflush(stdout);
    if (rc == -2)
        fprintf(stderr, "loc.c ---- no answer from the recording application for log entry %d.\n", k + 1);
    else
        fprintf(stderr, "loc.c ---- log entry %d could not be requested.\n", k + 1);
    return -1;
}

}  // namespace

int main() {
    p_cfg_shm = page_attach(&kLogAttach);
    if (p_cfg_shm == nullptr) return -1;

    cfg_log_info entry;
    int rc = fetch(0, &entry);
    if (rc != 0) return report_fetch_failure(rc, 0);
    // The first answer's total stands for the whole run.
    const int32_t total = entry.total;
    printf("total:%d\n\n", total);
    if (total > 0) print_entry(1, &entry);
    for (int32_t k = 1; k < total; ++k) {
        rc = fetch(k, &entry);
        if (rc != 0) return report_fetch_failure(rc, k);
        print_entry(k + 1, &entry);
        sleep_ms(kPauseMs);
    }
    fflush(stdout);
    return 0;
}
