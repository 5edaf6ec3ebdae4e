/*
 * Plays the recorder application's side of its System V message queue and shared memory. A request
 * is received by type, then answered at once or parked with a due time, according to the delay set
 * for its kind. Answers are written into the shared blocks under the semaphore belonging to each
 * block, where the requester reads them. Opening must succeed before polling, running or
 * dispatching. Closing removes the search and disk-map segments but only detaches from the
 * configuration segment.
 */
#include "tests/recorder_app/recorder_app.h"

#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

// Disk-map requests carry 0x300 + op or 0x302 + zoom; the stand-in takes this
// many of those types.
const long kDaTypeLast = MSG_DA_MAP + 0x0F;

// The monotonic clock keeps due times and idle spells unaffected when the wall clock is set.
int64_t now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The result also indexes delay_ms and answered, so -1 must be filtered out before it is used that
// way.
int kind_of(long type) {
    switch (type) {
        case MSG_DHCP_QUERY: return RECAPP_DHCP_QUERY;
        case MSG_DHCP_RELEASE: return RECAPP_DHCP_RELEASE;
        case MSG_SET_TIME: return RECAPP_SET_TIME;
        case MSG_LOG_FETCH: return RECAPP_LOG_FETCH;
        case MSG_SCH_START:
        case MSG_SCH_UPDATE:
        case MSG_SCH_CANCEL: return RECAPP_SEARCH;
        default: return type >= MSG_DA_MAP && type <= kDaTypeLast ? RECAPP_DISK_MAP : -1;
    }
}

void trace(recapp* app, const char* what, long type, unsigned text, const char* detail = "") {
    if (!app->cfg.trace) return;
    fprintf(app->cfg.trace, "%s 0x%lx %u%s\n", what, type, text, detail);
    fflush(app->cfg.trace);
}

// Copies text into a fixed field, cut to fit and NUL-padded.
void put_text(char* field, size_t size, const char* text) {
    // One byte is held back so the field always ends in a NUL. A null text leaves the field empty.
    memset(field, 0, size);
    size_t n = text ? strnlen(text, size - 1) : 0;
    if (n) memcpy(field, text, n);
}

void answer_dhcp(recapp* app, bool release) {
    const recapp_config& c = app->cfg;
    cfg_rt_update_data& rt = app->shm->rt_update;
    if (down(app->semid, 0) != 0) return;
    // The fields first, the hand-shake flag last: the requester polls the
    // flag without the lock and then takes the block under it.
    rt.dhcp_lease_exp = c.dhcp_lease_exp;
    rt.dhcp_update_date = c.dhcp_update_date;
    // A release reports only its own status beside the lease dates and leaves the addresses as
    // they were.
    if (release) {
        rt.release_date_status = RT_STATUS_ANSWERED;
    } else {
        rt.ip_addr = c.ip_addr;
        rt.subnet_mask = c.subnet_mask;
        rt.gateway = c.gateway;
        rt.primary_dns = c.primary_dns;
        rt.secondary_dns = c.secondary_dns;
        rt.ip_status = RT_STATUS_ANSWERED;
    }
    up(app->semid, 0);
}

// Copies the requested time for later inspection. The system clock is not touched.
void answer_set_time(recapp* app) {
    if (down(app->semid, 0) != 0) return;
    app->last_set_time = app->shm->rt_update.cur_ts;
    up(app->semid, 0);
}

void answer_log(recapp* app) {
    cfg_log_info& w = app->shm->log_info;
    if (down(app->semid, 0) != 0) return;
    int32_t index = w.index;
    w.total = app->cfg.log_count;
    // An index outside the log blanks both texts, while total is still reported. With three
    // entries, 0 to 2 are valid and 3 gives blanks.
    const recapp_log_entry* e = index >= 0 && index < app->cfg.log_count ? &app->cfg.log[index] : nullptr;
    put_text(w.log_time, sizeof w.log_time, e ? e->time : "");
    put_text(w.log_msg, sizeof w.log_msg, e ? e->msg : "");
    up(app->semid, 0);
}

bool answer_search(recapp* app, long type, unsigned slot_no) {
    if (slot_no >= SCH_SLOT_COUNT) return false;
    if (down(app->sch_semid, 0) != 0) return false;
    sch_shm& s = app->sch->slots[slot_no];
    // A zero web_user marks a free slot. A request for one changes nothing and is reported as
    // refused.
    bool owned = s.web_user != 0;
    if (owned && type == MSG_SCH_START) {
        int n = app->cfg.search_results;
        // The configured number is clamped because results is a fixed array.
        n = n < 0 ? 0 : (n > SCH_RESULT_COUNT ? SCH_RESULT_COUNT : n);
        memset(s.results, 0, sizeof s.results);
        uint32_t t0 = s.filters.starttime;
        for (int i = 0; i < n; ++i) {
            sch_local_result& r = s.results[i];
            r.index = static_cast<uint32_t>(i);
            r.camera_map = s.camera_map;
            // Each result covers one minute, and they follow without overlap: a start of 1000
            // gives 1000 to 1059, then 1060 to 1119.
            r.start_time = t0 + static_cast<uint32_t>(i) * 60;
            r.end_time = t0 + static_cast<uint32_t>(i) * 60 + 59;
        }
        // A previous count of 0 makes all the results count as new. The search is complete in this
        // one answer.
        s.sch_prev_result_num = 0;
        s.sch_result_num = static_cast<uint32_t>(n);
        s.sch_progress = 100;
        s.sch_chnl = 0;
        s.sch_end = 1;
    } else if (owned && type == MSG_SCH_UPDATE) {
        // Nothing is found after the start, so an update only raises the previous count to the
        // current one.
        s.sch_prev_result_num = s.sch_result_num;
    } else if (owned && type == MSG_SCH_CANCEL) {
        s.sch_end = 1;
        s.sch_stop = 1;
    }
    up(app->sch_semid, 0);
    return owned;
}

bool answer_disk_map(recapp* app, long type, unsigned slot_no) {
    if (slot_no >= DA_SLOT_COUNT) return false;
    if (down(app->da_semid, 0) != 0) return false;
    da_shm& s = app->da->slots[slot_no];
    bool owned = s.conn_id != 0;
    if (owned) {
        phy_disk_map& m = s.da_map;
        // Offsets 0 and 1 from MSG_DA_MAP mean zoom 0, and from 2 on the zoom is the offset less
        // 2. Offset 15 gives zoom 13, which is stored as level 9.
        unsigned zoom = type >= MSG_DA_MAP + 2 ? static_cast<unsigned>(type - MSG_DA_MAP - 2) : 0;
        m.level = static_cast<uint8_t>(zoom > 9 ? 9 : zoom);
        m.last = 0;
        uint32_t blocks = app->cfg.disk_blocks;
        m.max_blocks = blocks;
        // Dividing first gives whole blocks per column: 36000 blocks make 1000 each, so position 5
        // targets block 5000.
        m.target_block = blocks / 36 * m.target_pos;
        // The word arrays lie at odd offsets of the packed map.
        for (int i = 0; i < 36; ++i)
            cfg_store_u32(CFG_MEMBER_ADDR(&m, phy_disk_map, timestamp) + 4 * i,
                          1700000000u + static_cast<uint32_t>(i) * 3600u);
        // A checkerboard that inverts with each step of zoom, so neighbouring levels can be told
        // apart.
        for (int r = 0; r < 20; ++r)
            for (int c = 0; c < 36; ++c) m.flag[r][c] = static_cast<uint8_t>((r + c + zoom) & 1);
        // The 36 columns have 37 borders, from 0 up to the total itself. The 64-bit product keeps
        // a large block count from overflowing before the division.
        for (int i = 0; i < 37; ++i)
            cfg_store_u32(CFG_MEMBER_ADDR(&m, phy_disk_map, logical_block) + 4 * i,
                          static_cast<uint32_t>(static_cast<uint64_t>(blocks) * i / 36));
        s.da_op_started = 1;
        s.da_op_done = 1;
    }
    up(app->da_semid, 0);
    return owned;
}

void answer(recapp* app, const recapp_pending& p) {
    int kind = kind_of(p.type);
    bool done = true;
    char detail[64] = "";
    switch (kind) {
        case RECAPP_DHCP_QUERY:
        case RECAPP_DHCP_RELEASE: answer_dhcp(app, kind == RECAPP_DHCP_RELEASE); break;
        case RECAPP_SET_TIME:
            answer_set_time(app);
            snprintf(detail, sizeof detail, " cur_ts=%u", static_cast<unsigned>(app->last_set_time));
            break;
        case RECAPP_LOG_FETCH: answer_log(app); break;
        case RECAPP_SEARCH: done = answer_search(app, p.type, p.text); break;
        case RECAPP_DISK_MAP: done = answer_disk_map(app, p.type, p.text); break;
        default: return;
    }
    // Only requests that were carried out are counted. A refused one appears in the trace alone.
    if (done) ++app->answered[kind];
    trace(app, done ? "answered" : "refused", p.type, p.text, detail);
}

// Queues the request for its answer, or answers it now when it is due now.
void take(recapp* app, const msgbuf& m) {
    int kind = kind_of(m.mtype);
    // Going through unsigned char keeps a slot number above 127 from turning negative: byte 0xC8
    // is slot 200.
    unsigned char text = static_cast<unsigned char>(m.mtext[0]);
    int delay = app->cfg.delay_ms[kind];
    // A negative delay makes this kind of request go unanswered, as if the application were not
    // listening.
    if (delay < 0) {
        trace(app, "ignored", m.mtype, text);
        return;
    }
    recapp_pending p = {m.mtype, text, now_ms() + delay};
    // Requests without a delay bypass the pending list, so they are answered even when it is full
    // and may overtake delayed ones.
    if (delay == 0) {
        answer(app, p);
        return;
    }
    if (app->npending == RECAPP_PENDING_MAX) {
        trace(app, "dropped", m.mtype, text);
        return;
    }
    trace(app, "taken", m.mtype, text);
    app->pending[app->npending++] = p;
}

int answer_due(recapp* app) {
    int64_t now = now_ms();
    int n = 0;
    // The index moves on only when nothing was removed, because a removal shifts the next request
    // into place i.
    for (int i = 0; i < app->npending;) {
        if (app->pending[i].due_ms <= now) {
            // Copied out first, since the move below overwrites the entry. The move keeps the
            // remaining requests in order of arrival.
            recapp_pending p = app->pending[i];
            memmove(&app->pending[i], &app->pending[i + 1], sizeof p * static_cast<size_t>(app->npending - i - 1));
            --app->npending;
            answer(app, p);
            ++n;
        } else {
            ++i;
        }
    }
    return n;
}

// Frees search and disk-analysis slots whose clients went away: the pages
// claim slots but never give them back.
void reclaim_idle_slots(recapp* app) {
    int64_t now = now_ms();
    // Runs at most once a second, and not at all when slot_idle_s is zero or less.
    if (now < app->next_reclaim_ms || app->cfg.slot_idle_s <= 0) return;
    app->next_reclaim_ms = now + 1000;
    uint32_t wall = static_cast<uint32_t>(time(nullptr));
    uint32_t idle = static_cast<uint32_t>(app->cfg.slot_idle_s);
    if (down(app->sch_semid, 0) == 0) {
        // A slot without an access time is left alone. With a limit of 60, one last used at 1000
        // is freed from 1061 on. Zeroing it clears the owner field, which makes it free again.
        for (sch_shm& s : app->sch->slots)
            if (s.web_user != 0 && s.sch_access_ts != 0 && wall - s.sch_access_ts > idle) memset(&s, 0, sizeof s);
        up(app->sch_semid, 0);
    }
    if (down(app->da_semid, 0) == 0) {
        for (da_shm& s : app->da->slots)
            if (s.conn_id != 0 && s.access_ts != 0 && wall - s.access_ts > idle) memset(&s, 0, sizeof s);
        up(app->da_semid, 0);
    }
}

// Creates (or opens and clears) one of the application's own segments.
template <typename T>
T* own_segment(key_t key, int* semid) {
    *semid = create_sem(key, 1);
    // On failure the caller still gets semid, so drop_segment can remove a semaphore whose segment
    // did not come about.
    if (*semid < 0) return nullptr;
    int id = create_shm(key, static_cast<int>(sizeof(T)));
    T* p = id < 0 ? nullptr : static_cast<T*>(get_shm_ptr_by_id(id));
    if (!p) return nullptr;
    // Clears what an earlier run may have left, so that all slots start out free.
    if (down(*semid, 0) == 0) {
        memset(static_cast<void*>(p), 0, sizeof(T));
        up(*semid, 0);
    }
    return p;
}

// Takes a half-made state too: a null pointer skips the segment and a negative semid skips the
// semaphore.
void drop_segment(key_t key, void* p, int semid) {
    if (p) {
        detach_shm(p);
        remove_shm(key);
    }
    if (semid >= 0) remove_sem(key);
}

}  // namespace

void recapp_default_config(recapp_config* cfg) {
    memset(cfg, 0, sizeof *cfg);
    cfg->ip_addr = 0xC0A80164;      // 192.168.1.100
    cfg->subnet_mask = 0xFFFFFF00;  // 255.255.255.0
    cfg->gateway = 0xC0A80101;      // 192.168.1.1
    cfg->primary_dns = 0xC0A80101;
    cfg->secondary_dns = 0x08080808;
    cfg->dhcp_lease_exp = 86400;
    cfg->dhcp_update_date = 1700000000;
    cfg->search_results = 3;
    cfg->disk_blocks = 36000;
    cfg->slot_idle_s = 60;
    cfg->sch_key = SCH_IPC_KEY;
    cfg->da_key = DA_IPC_KEY;
}

int recapp_open(recapp* app, const recapp_config* cfg) {
    memset(app, 0, sizeof *app);
    app->cfg = *cfg;
    // Zero can be a valid System V id, so the ids need -1 to mean not opened. recapp_close relies
    // on this.
    app->msgid = app->semid = app->sch_semid = app->da_semid = -1;
    if (cfg->create_config) {
        app->msgid = create_msg(CFG_IPC_KEY);
        // The semaphore is made only once the segment exists, so the one test of semid below
        // covers both failures.
        if (create_shm(CFG_IPC_KEY, CFG_SHM_SIZE) >= 0) app->semid = create_sem(CFG_IPC_KEY, 1);
    } else {
        app->msgid = get_msg_id(CFG_IPC_KEY);
        app->semid = get_sem(CFG_IPC_KEY);
    }
    if (app->msgid < 0 || app->semid < 0) return -1;
    app->shm = static_cast<cfg_shm*>(get_shm_ptr(CFG_IPC_KEY));
    if (!app->shm) return -1;
    app->sch = own_segment<sch_list>(cfg->sch_key, &app->sch_semid);
    app->da = app->sch ? own_segment<da_list>(cfg->da_key, &app->da_semid) : nullptr;
    // Also reached when the search segment failed, as da is then null. Closing drops whatever had
    // been made.
    if (!app->da) {
        recapp_close(app);
        return -1;
    }
    return 0;
}

int recapp_poll(recapp* app) {
    // Receiving by type leaves every other message queued in its order. The
    // search types 1 to 3 are the lowest of all, so one receive of type -3
    // takes exactly them.
    long types[5 + (kDaTypeLast - MSG_DA_MAP + 1)] = {-MSG_SCH_CANCEL, MSG_DHCP_QUERY, MSG_DHCP_RELEASE, MSG_SET_TIME,
                                                      MSG_LOG_FETCH};
    for (long t = MSG_DA_MAP; t <= kDaTypeLast; ++t) types[5 + t - MSG_DA_MAP] = t;
    // A count taken once, to spare the receives when the queue is empty. Due answers and slot
    // reclaiming still happen in that case.
    int queued = msg_count(app->msgid);
    if (queued < 0) return -1;
    int n = 0;
    msgbuf m;
    for (long want : types) {
        if (queued == 0) break;
        while (try_get_msg(app->msgid, &m, want) >= 0) {
            take(app, m);
            ++n;
        }
        // ENOMSG just means that no message of this type is left. Other errors end the poll.
        if (errno != ENOMSG) return -1;
    }
    // A delayed request adds to n twice, once when taken and once when answered, possibly in
    // different polls.
    n += answer_due(app);
    reclaim_idle_slots(app);
    return n;
}

int recapp_run(recapp* app, volatile sig_atomic_t* stop) {
    // Poll every millisecond while requests come (a log listing asks for an
    // entry every 15 ms and reads the answer after 5 ms), every 3 ms after a
    // quiet spell.
    int64_t last_busy = now_ms();
    while (!*stop) {
        int n = recapp_poll(app);
        // A signal that sets stop can also interrupt a queue call, so a failure after stop counts
        // as a normal end.
        if (n < 0) return *stop ? 0 : -1;
        int64_t now = now_ms();
        // Waiting requests keep the short interval, so their answers are not late by the longer
        // one.
        if (n > 0 || app->npending > 0) last_busy = now;
        if (n == 0) {
            long ms = now - last_busy < 200 ? 1 : 3;
            struct timespec ts = {0, ms * 1000 * 1000};
            nanosleep(&ts, nullptr);
        }
    }
    return 0;
}

// Handles a message the caller has already received, without reading the queue. It returns 1 for a
// known type, even if the request is then ignored, refused or dropped.
int recapp_dispatch(recapp* app, const msgbuf* m) {
    if (!m || kind_of(m->mtype) < 0) return 0;
    take(app, *m);
    answer_due(app);
    return 1;
}

void recapp_close(recapp* app) {
    drop_segment(app->cfg.da_key, app->da, app->da_semid);
    drop_segment(app->cfg.sch_key, app->sch, app->sch_semid);
    // With the ids and pointers reset, a second close finds nothing to drop.
    app->da_semid = app->sch_semid = -1;
    app->da = nullptr;
    app->sch = nullptr;
    if (app->shm) detach_shm(app->shm);
    app->shm = nullptr;
}
