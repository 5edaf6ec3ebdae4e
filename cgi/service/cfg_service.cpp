#include "service/cfg_service.h"

#include "cfg/debug.h"
#include "lodex/lodex.h"
#include "service/upload_receiver.h"
#include "service/web_passwd.h"

#include <csignal>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>

void* g_pshm = nullptr;
cfg_model g_cfgmodel;

namespace {

const int kCode = 7000;

char s_image_file[512] = "./CFG_SHM";
varno_request_hook s_hook = nullptr;
void* s_hook_ctx = nullptr;
// -1: the objects keep the group of the process that made them.
long s_ipc_group = -1;
volatile sig_atomic_t s_stop_requested = 0;
bool s_leave_application_requests = false;

const long kServiceTypes[] = {
    MSG_SRV_EXIT,     MSG_FW_UPLOAD, MSG_CFG_DISPLAY, MSG_CFG_USERS,  MSG_CFG_CAMERA,
    MSG_CFG_SCHEDULE, MSG_CFG_ALARM, MSG_CFG_NETWORK, MSG_CFG_SYSTEM, MSG_CFG_INFO,
};

// While the service takes only its own types: how long it sleeps between
// two looks when nothing came, growing from the first to the second.
enum { kPollMinMs = 1, kPollMaxMs = 20 };

struct section {
    long type;
    size_t offset;
    size_t size;
    int (*hook)(dvr_config*);
};

const section kSections[] = {
    {MSG_CFG_DISPLAY, offsetof(dvr_config, display), sizeof(display_setting), store_cfg_display},
    {MSG_CFG_USERS, offsetof(dvr_config, users), sizeof(dvr_config::users), store_cfg_users},
    {MSG_CFG_CAMERA, offsetof(dvr_config, cameras), sizeof(camera_setting), store_cfg_camera},
    {MSG_CFG_SCHEDULE, offsetof(dvr_config, schedules), sizeof(schedules_setting), store_cfg_schedule},
    {MSG_CFG_ALARM, offsetof(dvr_config, alarms), sizeof(alarm_setting), store_cfg_alarm},
    {MSG_CFG_NETWORK, offsetof(dvr_config, network), sizeof(network_setting), store_cfg_network},
    {MSG_CFG_SYSTEM, offsetof(dvr_config, system), sizeof(system_setting), store_cfg_system},
    {MSG_CFG_INFO, offsetof(dvr_config, info), sizeof(info_setting), store_cfg_info},
};

// The service's private copy of the configuration, one section of which is
// refreshed for each notice.
dvr_config s_cfg;

unsigned char* seg() { return static_cast<unsigned char*>(g_pshm); }

void sleep_ms(int ms) {
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

// Takes the oldest queued message of one of the service's own types without
// waiting: its text length, 0 when none is queued, -1 when the queue failed.
int take_service_message(int msgid, msgbuf* m) {
    for (long type : kServiceTypes) {
        ssize_t n = msgrcv(msgid, m, MSG_TEXT_MAX, type, MSG_NOERROR | IPC_NOWAIT);
        if (n >= 0) return n > 0 ? static_cast<int>(n) : 1;
        if (errno != ENOMSG && errno != EINTR) return -1;
    }
    return 0;
}

// Receives the next message (of any type, or of the service's own types
// when another process takes the application's): its text length, -1 when
// the queue failed, -2 when a stop was requested while waiting.
int next_message(int msgid, msgbuf* m) {
    if (s_leave_application_requests) {
        int wait_ms = kPollMinMs;
        for (;;) {
            if (s_stop_requested) return -2;
            int n = take_service_message(msgid, m);
            if (n != 0) return n;
            sleep_ms(wait_ms);
            if (wait_ms < kPollMaxMs) ++wait_ms;
        }
    }
    for (;;) {
        if (s_stop_requested) return -2;
        ssize_t n = msgrcv(msgid, m, MSG_TEXT_MAX, 0, MSG_NOERROR);
        if (n >= 0) return static_cast<int>(n);
        if (errno != EINTR) return -1;
    }
}

// Gives the three objects the group of the web server's user and mode
// 0660 (also objects that an earlier start made); -1 when that fails.
int set_ipc_group(int msgid, int shmid, int semid) {
    if (s_ipc_group < 0) return 0;
    const gid_t gid = static_cast<gid_t>(s_ipc_group);
    struct msqid_ds q;
    struct shmid_ds m;
    struct semid_ds sd;
    union semun arg;
    arg.buf = &sd;
    bool ok = msgctl(msgid, IPC_STAT, &q) == 0;
    if (ok) {
        q.msg_perm.gid = gid;
        q.msg_perm.mode = IPC_CREATE_MODE;
        ok = msgctl(msgid, IPC_SET, &q) == 0;
    }
    ok = ok && shmctl(shmid, IPC_STAT, &m) == 0;
    if (ok) {
        m.shm_perm.gid = gid;
        m.shm_perm.mode = SHM_CREATE_MODE;
        ok = shmctl(shmid, IPC_SET, &m) == 0;
    }
    ok = ok && semctl(semid, 0, IPC_STAT, arg) == 0;
    if (ok) {
        sd.sem_perm.gid = gid;
        sd.sem_perm.mode = IPC_CREATE_MODE;
        ok = semctl(semid, 0, IPC_SET, arg) == 0;
    }
    if (!ok) {
        _db_print(kCode, "[varno_cgi_init] Failed to give the objects group %ld: %s", s_ipc_group, strerror(errno));
        return -1;
    }
    return 0;
}

int serve_section(int semid, const section& s) {
    if (down(semid, 0) != 0) return -1;
    memcpy(reinterpret_cast<unsigned char*>(&s_cfg) + s.offset, seg() + s.offset, s.size);
    up(semid, 0);
    s.hook(&s_cfg);
    // The password file follows the users.
    if (s.type == MSG_CFG_USERS) add_all_web_pass(s_cfg.users);
    return 0;
}

}  // namespace

void varno_cgi_set_image_file(const char* path) {
    snprintf(s_image_file, sizeof s_image_file, "%s", path && *path ? path : "./CFG_SHM");
}

void varno_cgi_set_ipc_group(long gid) { s_ipc_group = gid; }

void varno_cgi_request_stop() { s_stop_requested = 1; }

void varno_cgi_leave_application_requests(bool leave) { s_leave_application_requests = leave; }

void varno_cgi_set_request_hook(varno_request_hook hook, void* ctx) {
    s_hook = hook;
    s_hook_ctx = ctx;
}

bool varno_cgi_is_application_request(long type) {
    switch (type) {
        case MSG_SCH_START:
        case MSG_SCH_UPDATE:
        case MSG_SCH_CANCEL:
        case MSG_DHCP_QUERY:
        case MSG_DHCP_RELEASE:
        case MSG_SET_TIME:
        case MSG_LOG_FETCH: return true;
        default: return type >= MSG_DA_MAP && type < MSG_DA_MAP + 0x100;
    }
}

int varno_cgi_init(int* p_msgid, int* p_shmid, int* p_semid, dvr_config* pCfg) {
    int msgid = create_msg(CFG_IPC_KEY);
    if (msgid < 0) return -1;
    int shmid = create_shm(CFG_IPC_KEY, CFG_SHM_SIZE);
    if (shmid < 0) {
        _db_print(kCode, "[varno_cgi_init] Failed to create the shared memory for orvbrowser.\n\n");
        varno_cgi_release();
        return -1;
    }
    int semid = create_sem(CFG_IPC_KEY, 1);
    if (semid < 0) {
        varno_cgi_release();
        return -1;
    }
    if (set_ipc_group(msgid, shmid, semid) != 0) {
        varno_cgi_release();
        return -1;
    }
    _db_print(kCode, "[varno_cgi_init] shmid: 0x%x, msgid: 0x%x, semid: 0x%x", shmid, msgid, semid);
    if (p_msgid) *p_msgid = msgid;
    if (p_shmid) *p_shmid = shmid;
    if (p_semid) *p_semid = semid;

    if (g_pshm) detach_shm(g_pshm);
    g_pshm = get_shm_ptr_by_id(shmid);
    if (!g_pshm) {
        varno_cgi_release();
        return -1;
    }
    _db_print(kCode, "[varno_cgi_init] cfg shm ptr: %p with size %d macro_loc %d ===========\n", g_pshm, CFG_SHM_SIZE,
              static_cast<int>(offsetof(cfg_shm, macros)));

    cfg_shm* shm = static_cast<cfg_shm*>(g_pshm);
    // The segment may be one that another process has open (a second start
    // over existing objects): it is filled under the lock.
    down(semid, 0);
    if (pCfg) {
        if (debugLevels > 0) _db_print(kCode, "Copy the configuration into shm...\n");
        memcpy(&shm->config, pCfg, sizeof(dvr_config));
        memcpy(&shm->cfgmodel, &g_cfgmodel, sizeof(cfg_model));
    } else {
        FILE* f = fopen(s_image_file, "rb");
        bool loaded = false;
        if (f) {
            _db_print(kCode, "Loading the default CFG from cfg_test.");
            dvr_config image;
            memset(&image, 0, sizeof image);
            size_t n = fread(&image, 1, sizeof image, f);
            fclose(f);
            if (n == sizeof image) {
                memcpy(&shm->config, &image, sizeof image);
                loaded = true;
            } else {
                _db_print(kCode, "%s holds %u bytes, not a configuration of %u; using zeros.", s_image_file,
                          static_cast<unsigned>(n), static_cast<unsigned>(sizeof image));
            }
        } else {
            _db_print(kCode, "No default CFG file found, set all zeros.");
        }
        if (!loaded) memset(&shm->config, 0, sizeof(dvr_config));
    }
    memcpy(&s_cfg, &shm->config, sizeof s_cfg);
    // A new start: nothing of an earlier run's upload stays in the block.
    memset(CFG_MEMBER_ADDR(shm, cfg_shm, ul_stat), 0, sizeof(data_ul_stat));
    up(semid, 0);

    add_all_web_pass(s_cfg.users);
    return 0;
}

void varno_cgi_set_permcfg(const perm_setting* pPermSetting, uint16_t disk_G_size) {
    cfg_shm* shm = static_cast<cfg_shm*>(g_pshm);
    if (!shm || !pPermSetting) return;
    memcpy(shm->perm.mac_addr, pPermSetting->mac_addr, sizeof shm->perm.mac_addr);
    memcpy(shm->perm.serial_number, pPermSetting->serial_number, sizeof shm->perm.serial_number);
    uint8_t* info_serial = shm->config.info.serial_number;
    memcpy(info_serial, pPermSetting->serial_number, 24);
    info_serial[23] = '\0';
    cfg_store_u16(shm->perm.spare, disk_G_size);
}

int varno_cgi_work_loop(int msgid, int shmid, int semid) {
    (void)shmid;
    s_stop_requested = 0;
    for (;;) {
        msgbuf m;
        memset(&m, 0, sizeof m);
        int n = next_message(msgid, &m);
        if (n == -2) {
            _db_print(kCode, "[SRV_CFG] Stop requested; the work loop ends.");
            return 0;
        }
        if (n < 0) {
            _db_print(kCode, "[SRV_CFG] Receive from the queue failed (errno %d); the work loop ends.", errno);
            return -1;
        }
        _db_print(kCode, "[SRV_CFG] Msg 0x%lx received.", m.mtype);

        if (m.mtype == MSG_SRV_EXIT) {
            printf("Exit received, exiting...\n");
            printf("exited...\n");
            fflush(stdout);
            return 0;
        }
        if (m.mtype == MSG_FW_UPLOAD) {
            lodex_recv_data(semid, g_pshm);
            continue;
        }
        bool served = false;
        for (const section& s : kSections) {
            if (s.type == m.mtype) {
                serve_section(semid, s);
                served = true;
            }
        }
        if (served) continue;
        // An application request that no hook takes is dropped like any
        // other unknown type: put back, nobody would take it but this loop.
        if (varno_cgi_is_application_request(m.mtype) && s_hook && s_hook(&m, s_hook_ctx) == 1) continue;
        printf("unknown message type: %ld\n", m.mtype);
        fflush(stdout);
    }
}

void varno_cgi_exit() {
    int msgid = get_msg_id(CFG_IPC_KEY);
    if (msgid >= 0) put_msg(msgid, MSG_SRV_EXIT);
}

void varno_cgi_release() {
    if (g_pshm) {
        detach_shm(g_pshm);
        g_pshm = nullptr;
    }
    remove_msg(CFG_IPC_KEY);
    remove_shm(CFG_IPC_KEY);
    remove_sem(CFG_IPC_KEY);
}
