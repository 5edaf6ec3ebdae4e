// A stand-in for the recorder's recording application, for tests and for
// running the web side on a machine without it. It attaches the configuration
// segment, semaphore and queue like the real application, owns the search and
// disk-analysis segments, and answers the requests that the web side posts
// for the application (DHCP query and release, clock, log entries, search,
// disk maps), each kind after a configurable delay or never. It takes only
// those message types from the queue; the configuration service's types
// (stop, section changes, firmware upload) stay queued for its work loop.
#pragma once

#include "cfg/cfg_shm.h"
#include "app_requests/request_shm.h"
#include "cfg/shm.h"

#include <csignal>
#include <cstdint>
#include <cstdio>

// A delay that means: take the request and never answer it.
enum { RECAPP_NEVER = -1 };

// Request kinds, for delays and counts.
enum recapp_kind {
    RECAPP_DHCP_QUERY,
    RECAPP_DHCP_RELEASE,
    RECAPP_SET_TIME,
    RECAPP_LOG_FETCH,
    RECAPP_SEARCH,
    RECAPP_DISK_MAP,
    RECAPP_KIND_COUNT
};

struct recapp_log_entry {
    char time[30];
    char msg[256];
};

struct recapp_config {
    // Milliseconds from taking a request to answering it, or RECAPP_NEVER.
    int delay_ms[RECAPP_KIND_COUNT];
    // The lease that DHCP requests report (addresses with the first dotted
    // part in the top byte).
    uint32_t ip_addr, subnet_mask, gateway, primary_dns, secondary_dns;
    uint32_t dhcp_lease_exp, dhcp_update_date;
    // The event log that log fetches read.
    const recapp_log_entry* log;
    int log_count;
    // Results that every search reports (at most 400).
    int search_results;
    // Blocks of the analysed disk.
    uint32_t disk_blocks;
    // A search slot whose client has not been seen for this long is freed.
    int slot_idle_s;
    // Keys of the search and disk-analysis segments.
    key_t sch_key, da_key;
    // Create the configuration objects when they do not exist yet (runs
    // without the configuration service).
    bool create_config;
    // A line per request taken, answered or ignored; nullptr for none.
    FILE* trace;
};

// Pending answer: a request taken from the queue, due at a time.
struct recapp_pending {
    long type;
    unsigned char text;
    int64_t due_ms;
};

enum { RECAPP_PENDING_MAX = 128 };

struct recapp {
    recapp_config cfg;
    int msgid, semid;
    cfg_shm* shm;
    int sch_semid, da_semid;
    sch_list* sch;
    da_list* da;
    recapp_pending pending[RECAPP_PENDING_MAX];
    int npending;
    int64_t next_reclaim_ms;
    // Requests answered per kind, and the last clock value asked for.
    unsigned answered[RECAPP_KIND_COUNT];
    uint32_t last_set_time;
};

// Defaults: every answer at once, a lease of 192.168.1.100/24, no log
// entries, 3 search results, the system's search and disk-analysis keys.
void recapp_default_config(recapp_config* cfg);

// Attaches the configuration objects (creating them if cfg asks for it) and
// creates the search and disk-analysis segments. 0, or -1 with nothing left
// attached.
int recapp_open(recapp* app, const recapp_config* cfg);

// Takes every queued request of the application's types and answers those
// that are due. The number of requests taken or answered, or -1 when the
// queue is gone.
int recapp_poll(recapp* app);

// Polls until *stop becomes non-zero or the queue is removed: 0 when
// stopped, -1 when the queue went away.
int recapp_run(recapp* app, volatile sig_atomic_t* stop);

// For a work loop that receives every type itself: takes the message when it
// is one of the application's requests (1, answered at once when its delay is
// 0) or leaves it (0).
int recapp_dispatch(recapp* app, const msgbuf* m);

// Detaches everything and removes the search and disk-analysis segments.
void recapp_close(recapp* app);
